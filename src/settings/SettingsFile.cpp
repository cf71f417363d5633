#include "SettingsFile.h"

#include "TempFile.h"
#include "UniqueFd.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

[[noreturn]] void fail(int error, const char* what)
{
    throw std::system_error(error, std::generic_category(), what);
}

void checkPlainFile(const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "not a plain file");
    if (st.st_size > SettingsFile::MaxSize)
        fail(EFBIG, "the file is too large");
}

bool isPermissionError(const std::system_error& e)
{
    return e.code() == std::errc::permission_denied
           || e.code() == std::errc::operation_not_permitted;
}

// Builds the new contents beside the file and renames them over it. False, with nothing changed,
// where that would not keep the file as it is: the folder can't take a new file, the new file
// can't be given the old one's owner or group, or the folder refuses the rename (sticky).
bool replaceByRename(const QString& path, const SettingsFile::Contents& old,
                     const QByteArray& bytes)
{
    const QFileInfo info(path);
    std::optional<TempFile> temp;
    try {
        temp.emplace(info.absolutePath(), info.fileName(), 0600);
    } catch (const std::system_error& e) {
        if (isPermissionError(e))
            return false;
        throw;
    }
    const struct stat& st = old.status;
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid())
        && ::fchown(temp->fd(), st.st_uid, st.st_gid) != 0)
        return false;
    if (::fchmod(temp->fd(), st.st_mode & 07777) != 0)
        fail(errno, "setting the file's mode");
    temp->write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    try {
        temp->renameTo(path);
    } catch (const std::system_error& e) {
        if (isPermissionError(e))
            return false;
        throw;
    }
    return true;
}

// As the platform's profile interface saves: the same file, its owner, mode and links kept. A
// crash in the middle can leave it half written, which is why renaming comes first.
void rewriteInPlace(const QString& path, const SettingsFile::Contents& old, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    UniqueFd fd(
        ::open(name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid())
        fail(errno, "opening the file for writing");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail(errno, "reading the file's status");
    // The new contents were made from the file that was read; another one put there meanwhile
    // is not overwritten with them.
    if (st.st_dev != old.status.st_dev || st.st_ino != old.status.st_ino)
        fail(ESTALE, "the file was replaced while saving");
    const char* p = bytes.constData();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd.get(), p + done, std::size_t(bytes.size() - done), off_t(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, "writing the file");
        }
        done += n;
    }
    if (::ftruncate(fd.get(), off_t(bytes.size())) != 0)
        fail(errno, "truncating the file");
    if (::fsync(fd.get()) != 0)
        fail(errno, "flushing the file");
    if (fd.close() != 0)
        fail(errno, "closing the file");
}

}  // namespace

namespace SettingsFile {

std::optional<Contents> Read(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    Contents file;
    // Opening a FIFO waits for a writer, and opening a device may do something to it: only what
    // is a plain file already is opened, and never waited on.
    if (::stat(name.constData(), &file.status) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail(errno, "reading the file's status");
    }
    checkPlainFile(file.status);
    UniqueFd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return std::nullopt;
        fail(errno, "opening the file");
    }
    if (::fstat(fd.get(), &file.status) != 0)
        fail(errno, "reading the file's status");
    checkPlainFile(file.status);
    file.bytes.reserve(file.status.st_size);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, "reading the file");
        }
        // A file that grows while it is read stops at the limit too.
        if (file.bytes.size() + n > MaxSize)
            fail(EFBIG, "the file is too large");
        file.bytes.append(buffer, n);
    }
    return file;
}

void CheckWritable(const QString& path, const Contents& old)
{
    // A file without write bits is read-only to everyone, root included, who passes every access
    // check; the access check covers the rest (owner, group, ACLs).
    if ((old.status.st_mode & 0222) == 0
        || ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) != 0)
        fail(EACCES, "the file is read-only");
}

void Save(const QString& path, const std::optional<Contents>& old, const QByteArray& bytes)
{
    const QFileInfo info(path);
    TempFile::RemoveStale(info.absolutePath(), info.fileName());
    if (!old) {
        // A new file gets the usual mode less the umask.
        TempFile temp(info.absolutePath(), info.fileName(), 0666);
        temp.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        temp.renameTo(path);
        return;
    }
    if (!replaceByRename(path, *old, bytes))
        rewriteInPlace(path, *old, bytes);
}

}  // namespace SettingsFile
