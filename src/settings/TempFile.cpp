#include "TempFile.h"

#include "SameFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace {

constexpr int kRandomDigits = 16;

[[noreturn]] void ThrowErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Whether name is ".<stem>.<16 hex digits>.tmp", the name the constructor gives.
bool IsTempName(const char* name, const QByteArray& stem)
{
    const std::size_t length = std::strlen(name);
    const std::size_t expected = 1 + std::size_t(stem.size()) + 1 + kRandomDigits + 4;
    if (length != expected || name[0] != '.'
        || std::memcmp(name + 1, stem.constData(), std::size_t(stem.size())) != 0)
        return false;
    const char* rest = name + 1 + stem.size();
    if (rest[0] != '.' || std::strcmp(rest + 1 + kRandomDigits, ".tmp") != 0)
        return false;
    for (int i = 1; i <= kRandomDigits; ++i) {
        const char c = rest[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}  // namespace

TempFile::TempFile(const QString& folder, const QString& stem, mode_t mode)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name =
            QStringLiteral("%1/.%2.%3.tmp")
                .arg(folder, stem)
                .arg(QRandomGenerator::global()->generate64(), kRandomDigits, 16, QLatin1Char('0'));
        const QByteArray encoded = QFile::encodeName(name);
        UniqueFd fd(::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd.valid()) {
            if (errno != EEXIST)
                break;
            continue;
        }
        // Between creating and locking, RemoveStale may take the new file for a leftover and
        // remove it; then the name no longer leads to it, and another name is tried. A file
        // system without locks gets files without them, which RemoveStale then leaves alone.
        const bool locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno == EWOULDBLOCK)
            continue;
        struct stat own {
        }, named{};
        if (::fstat(fd.get(), &own) != 0 || ::stat(encoded.constData(), &named) != 0
            || !SameFile(own, named))
            continue;
        UniqueFd lock(locked ? ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0) : -1);
        if (locked && !lock.valid()) {
            ::unlink(encoded.constData());
            break;
        }
        path_ = encoded;
        fd_ = std::move(fd);
        lock_ = std::move(lock);
        return;
    }
    ThrowErrno("creating a temporary file in " + folder.toStdString());
}

TempFile::~TempFile()
{
    fd_.reset();
    if (!renamed_ && !path_.isEmpty())
        ::unlink(path_.constData());
    lock_.reset();
}

void TempFile::Write(const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_.get(), p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno("writing " + path_.toStdString());
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd_.get()) != 0)
        ThrowErrno("flushing " + path_.toStdString());
}

void TempFile::CloseChecked()
{
    // A failing close can be the first report of a failed write on some file systems.
    if (fd_.close() != 0)
        ThrowErrno("closing " + path_.toStdString());
}

void TempFile::RenameTo(const QString& path)
{
    CloseChecked();
    const QByteArray target = QFile::encodeName(path);
    if (::rename(path_.constData(), target.constData()) != 0)
        ThrowErrno("renaming " + path_.toStdString() + " to " + target.toStdString());
    renamed_ = true;
    lock_.reset();
}

bool TempFile::LinkTo(const QString& path)
{
    CloseChecked();
    const QByteArray target = QFile::encodeName(path);
    // link() never replaces an existing name, unlike rename(); the destructor drops the temporary
    // name either way.
    if (::link(path_.constData(), target.constData()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    ThrowErrno("linking " + path_.toStdString() + " to " + target.toStdString());
}

void TempFile::RemoveStale(const QString& folder, const QString& stem)
{
    const QByteArray folderName = QFile::encodeName(folder);
    const QByteArray stemName = QFile::encodeName(stem);
    DIR* dir = ::opendir(folderName.constData());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTempName(entry->d_name, stemName))
            continue;
        UniqueFd fd(::openat(dirFd, entry->d_name,
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat own {
        }, named{};
        if (!fd.valid() || ::fstat(fd.get(), &own) != 0 || !S_ISREG(own.st_mode)
            || own.st_uid != ::geteuid())
            continue;
        // A save in progress holds its lock; a killed one holds nothing.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0
            && SameFile(own, named))
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}
