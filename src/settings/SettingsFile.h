#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <optional>

// Reading and saving the whole of a small settings file. Nothing here blocks on what is not a
// plain file (a FIFO, a device) or reads more than MaxSize bytes. Failures throw
// std::system_error.
namespace SettingsFile {

// Far beyond any settings file, small enough to read whole.
constexpr qsizetype MaxSize = qsizetype(64) << 20;

struct Contents {
    QByteArray bytes;
    struct stat status {};
};

// The bytes of the plain file at path, or nothing when there is no file. Anything else at path,
// a file larger than MaxSize or one that can't be read throws.
std::optional<Contents> Read(const QString& path);

// Throws unless the current user may write the file that old was read from.
void CheckWritable(const QString& path, const Contents& old);

// Makes bytes the contents of the file at path (no symbolic link), old being what Read() gave.
// A new file, or one whose owner, group and mode a new file can take, is replaced atomically by
// renaming a new file over it; otherwise (a folder the user may not write, another user's file, a
// sticky folder) the file is rewritten in place and synced. Temporary files that earlier saves
// left behind are removed first.
void Save(const QString& path, const std::optional<Contents>& old, const QByteArray& bytes);

}  // namespace SettingsFile
