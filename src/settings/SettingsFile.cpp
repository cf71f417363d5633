#include "SettingsFile.h"

#include "SameFile.h"
#include "TempFile.h"
#include "UniqueFd.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace {

[[noreturn]] void Fail(int error, const char* what)
{
    throw std::system_error(error, std::generic_category(), what);
}

void CheckPlainFile(const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "not a plain file");
    if (st.st_size > SettingsFile::kMaxSize)
        Fail(EFBIG, "the file is too large");
}

bool IsPermissionError(const std::system_error& e)
{
    return e.code() == std::errc::permission_denied
           || e.code() == std::errc::operation_not_permitted;
}

// Another conntest holds the lock for the few milliseconds of a save; a lock held longer is
// someone else's, and is not waited for without end.
constexpr auto kLockWait = std::chrono::seconds(3);

bool LockWithin(int fd, int operation)
{
    const auto until = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        // A file system without locks: nothing to wait for.
        if (errno != EWOULDBLOCK)
            return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        QThread::msleep(5);
    }
}

// Opens the plain file at path for reading without waiting on a FIFO or touching a device;
// an invalid descriptor when there is no file.
UniqueFd OpenPlain(const QByteArray& name, struct stat& st)
{
    // Opening a FIFO waits for a writer, and opening a device may do something to it: only what
    // is a plain file already is opened, and never waited on.
    if (::stat(name.constData(), &st) != 0) {
        if (errno == ENOENT)
            return UniqueFd();
        Fail(errno, "reading the file's status");
    }
    CheckPlainFile(st);
    UniqueFd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return UniqueFd();
        Fail(errno, "opening the file");
    }
    if (::fstat(fd.get(), &st) != 0)
        Fail(errno, "reading the file's status");
    CheckPlainFile(st);
    return fd;
}

QByteArray ReadAll(int fd)
{
    QByteArray bytes;
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno, "reading the file");
        }
        // A file that grows while it is read stops at the limit too.
        if (bytes.size() + n > SettingsFile::kMaxSize)
            Fail(EFBIG, "the file is too large");
        bytes.append(buffer, n);
        at += n;
    }
    return bytes;
}

void CheckWritable(const QByteArray& name, const struct stat& st)
{
    // A file without write bits is read-only to everyone, root included, who passes every access
    // check; the access check covers the rest (owner, group, ACLs).
    if ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0)
        Fail(EACCES, "the file is read-only");
}

// Builds the new contents beside the file and renames them over it. False, with nothing changed,
// where that would not keep the file as it is: hard links to it, a folder that can't take a new
// file, a new file that can't be given the old one's owner or group, or a folder that refuses the
// rename (sticky).
bool ReplaceByRename(const QString& path, const struct stat& st, const QByteArray& bytes)
{
    if (st.st_nlink > 1)
        return false;
    const QFileInfo info(path);
    std::optional<TempFile> temp;
    try {
        temp.emplace(info.absolutePath(), info.fileName(), 0600);
    } catch (const std::system_error& e) {
        if (IsPermissionError(e))
            return false;
        throw;
    }
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid())
        && ::fchown(temp->Fd(), st.st_uid, st.st_gid) != 0)
        return false;
    if (::fchmod(temp->Fd(), st.st_mode & 07777) != 0)
        Fail(errno, "setting the file's mode");
    temp->Write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    try {
        temp->RenameTo(path);
    } catch (const std::system_error& e) {
        if (IsPermissionError(e))
            return false;
        throw;
    }
    return true;
}

void WriteAt(int fd, const char* p, qsizetype size, off_t offset)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, p + done, std::size_t(size - done), offset + off_t(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno, "writing the file");
        }
        done += n;
    }
}

// As the platform's profile interface saves: the same file, its owner, mode and links kept. The
// part beyond the old end is written (and so claimed on the disk) first: when that fails the
// file is cut back to its old length, every old byte still in place. A crash in the middle can
// still leave it half written, which is why renaming comes first.
void RewriteInPlace(const QByteArray& name, const struct stat& old, const QByteArray& bytes)
{
    UniqueFd fd(
        ::open(name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid())
        Fail(errno, "opening the file for writing");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        Fail(errno, "reading the file's status");
    // The new contents were made from the file that was read; another one put there meanwhile
    // is not overwritten with them.
    if (!SameFile(st, old) || st.st_size != old.st_size)
        Fail(ESTALE, "the file was replaced while saving");
    const qsizetype oldSize = qsizetype(old.st_size);
    if (bytes.size() > oldSize) {
        try {
            WriteAt(fd.get(), bytes.constData() + oldSize, bytes.size() - oldSize, off_t(oldSize));
            if (::fsync(fd.get()) != 0)
                Fail(errno, "flushing the file");
        } catch (const std::system_error&) {
            (void)::ftruncate(fd.get(), off_t(oldSize));
            (void)::fsync(fd.get());
            throw;
        }
    }
    WriteAt(fd.get(), bytes.constData(), qMin(oldSize, bytes.size()), 0);
    if (bytes.size() < oldSize && ::ftruncate(fd.get(), off_t(bytes.size())) != 0)
        Fail(errno, "truncating the file");
    if (::fsync(fd.get()) != 0)
        Fail(errno, "flushing the file");
    if (fd.close() != 0)
        Fail(errno, "closing the file");
}

}  // namespace

namespace SettingsFile {

std::optional<Contents> Read(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    Contents file;
    UniqueFd fd = OpenPlain(name, file.status);
    if (!fd.valid())
        return std::nullopt;
    // Without the lock (held for long by someone else) the file is read as it stands.
    LockWithin(fd.get(), LOCK_SH);
    file.bytes = ReadAll(fd.get());
    return file;
}

void Update(const QString& path,
            const std::function<QByteArray(const std::optional<Contents>& old)>& change)
{
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(path);
    TempFile::RemoveStale(info.absolutePath(), info.fileName());
    for (int attempt = 0; attempt < 100; ++attempt) {
        Contents old;
        UniqueFd fd = OpenPlain(name, old.status);
        if (!fd.valid()) {
            // A new file gets the usual mode less the umask, and never replaces one that another
            // save made meanwhile: that one is then updated instead.
            const QByteArray bytes = change(std::nullopt);
            TempFile temp(info.absolutePath(), info.fileName(), 0666);
            temp.Write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            bool linked = false;
            try {
                linked = temp.LinkTo(path);
            } catch (const std::system_error& e) {
                // A file system without hard links (FAT): renamed into place instead.
                if (e.code() != std::errc::operation_not_permitted
                    && e.code() != std::errc::operation_not_supported)
                    throw;
                temp.RenameTo(path);
                return;
            }
            if (linked)
                return;
            continue;
        }
        if (!LockWithin(fd.get(), LOCK_EX))
            Fail(EWOULDBLOCK, "the file is locked");
        // The file may have been replaced between opening and locking.
        struct stat now {};
        if (::stat(name.constData(), &now) != 0 || !SameFile(now, old.status))
            continue;
        if (::fstat(fd.get(), &old.status) != 0)
            Fail(errno, "reading the file's status");
        CheckPlainFile(old.status);
        CheckWritable(name, old.status);
        old.bytes = ReadAll(fd.get());
        const QByteArray bytes = change(old);
        if (!ReplaceByRename(path, old.status, bytes))
            RewriteInPlace(name, old.status, bytes);
        return;
    }
    Fail(EAGAIN, "the file kept changing while saving");
}

}  // namespace SettingsFile
