#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <functional>
#include <optional>

// Reading and saving the whole of a small settings file. Nothing here blocks on what is not a
// plain file (a FIFO, a device) or reads more than kMaxSize bytes. Failures throw
// std::system_error.
namespace SettingsFile {

// Far beyond any settings file, small enough to read whole.
constexpr qsizetype kMaxSize = qsizetype(64) << 20;

struct Contents {
    QByteArray bytes;
    struct stat status {};
};

// The bytes of the plain file at path, or nothing when there is no file. Anything else at path,
// a file larger than kMaxSize or one that can't be read throws. Read under a shared lock on the
// file, so a save in progress in place is never seen half done.
std::optional<Contents> Read(const QString& path);

// Makes change(old) the contents of the file at path (no symbolic link), old being the file as
// it is (nothing when there is none), all under an exclusive lock on the file: saves never
// interleave, and none works from contents another one has replaced. A new file is linked into
// place only where there is none yet; a file whose owner, group, mode and links a new file can
// take is replaced atomically by renaming a new file over it; otherwise (a folder the user may
// not write, another user's file, a sticky folder, a file with hard links) it is rewritten in
// place and synced, its new length claimed before any old byte is overwritten, so that a full
// disk leaves it as it was. Throws when the file is read-only to the user. Temporary files that
// earlier saves left behind are removed first.
void Update(const QString& path,
            const std::function<QByteArray(const std::optional<Contents>& old)>& change);

}  // namespace SettingsFile
