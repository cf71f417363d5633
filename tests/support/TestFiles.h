#pragma once

// Small file helpers for the suites that look at what the program leaves on disk.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

namespace TestFiles {

// The file's bytes; empty when it can't be read.
inline QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file with bytes, then gives it mode when one is given.
inline bool writeBytes(const QString& path, const QByteArray& bytes, mode_t mode = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    return mode == 0 || ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The permission bits of the path itself (a symbolic link's own, not its target's); 0 when
// there is nothing there.
inline mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Whatever a test left at path: a file, read-only or not, or a folder with its contents.
inline void removeAll(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) {
        QDir(path).removeRecursively();
        return;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(path);
}

}  // namespace TestFiles
