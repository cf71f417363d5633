#include "IniFile.h"

#include "ProfileDocument.h"
#include "TempFile.h"
#include "UniqueFd.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace {

// The profile-string interface reads through a buffer of 2048 characters, the last one the end
// mark.
constexpr qsizetype kMaxValueChars = 2047;

QString limited(QString value)
{
    if (value.size() > kMaxValueChars) {
        qsizetype size = kMaxValueChars;
        if (value.at(size - 1).isHighSurrogate())
            --size;  // rather one character less than half of one
        value.truncate(size);
    }
    return value;
}

std::runtime_error writeError(const QString& fileName)
{
    return std::runtime_error(QStringLiteral("%1 に書き込めません").arg(fileName).toStdString());
}

[[noreturn]] void fail(int error, const char* what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// Saving renames a new file over the old one, which would turn a symbolic link into a plain file;
// save to what it points at instead.
QString saveTarget(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (info.isSymLink()) {
        const QString canonical = info.canonicalFilePath();
        if (!canonical.isEmpty())
            return canonical;
    }
    return fileName;
}

struct ExistingFile {
    QByteArray bytes;
    struct stat status {};
};

// The current contents of a file about to be replaced, or nothing when there is no file yet.
std::optional<ExistingFile> readForReplace(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    UniqueFd fd(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return std::nullopt;
        fail(errno, "opening the file");
    }
    ExistingFile file;
    if (::fstat(fd.get(), &file.status) != 0)
        fail(errno, "reading the file's status");
    if (!S_ISREG(file.status.st_mode))
        fail(S_ISDIR(file.status.st_mode) ? EISDIR : EINVAL, "not a plain file");
    // A file without write bits is read-only to everyone, root included, who passes every access
    // check; the access check covers the rest (owner, group, ACLs).
    if ((file.status.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0)
        fail(EACCES, "the file is read-only");
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, "reading the file");
        }
        file.bytes.append(buffer, n);
    }
    return file;
}

void replaceFile(const QString& path, const std::optional<ExistingFile>& old, const QByteArray& bytes)
{
    const QFileInfo info(path);
    // A new file gets the usual mode less the umask; a replacement the old file's mode.
    TempFile temp(info.absolutePath(), info.fileName(), old ? 0600 : 0666);
    temp.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (old) {
        const struct stat& st = old->status;
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
            // Root saving a user's file keeps its owner. Anyone else keeps at least the group when
            // a member of it; failing that the file becomes ours, as with any editor that saves by
            // renaming.
            if (::fchown(temp.fd(), st.st_uid, st.st_gid) != 0) {
                [[maybe_unused]] const int groupKept = ::fchown(temp.fd(), static_cast<uid_t>(-1), st.st_gid);
            }
        }
        if (::fchmod(temp.fd(), st.st_mode & 07777) != 0)
            fail(errno, "setting the file's mode");
    }
    temp.renameTo(path);
}

}  // namespace

TIniFile::TIniFile(const QString& fileName) : fileName_(fileName) {}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    QFile file(fileName_);
    if (!file.open(QIODevice::ReadOnly))
        return limited(def);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return limited(def);
    return limited(ProfileDocument(bytes).value(section, key).value_or(def));
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    if (!ProfileDocument::IsSectionName(section) || !ProfileDocument::IsKeyName(key))
        throw std::invalid_argument("TIniFile::WriteString: a section or key name a profile file can't hold");
    // A line break would end the value's line and let the rest of the value pass for lines of
    // their own (keys, sections) when the file is read again.
    if (!ProfileDocument::CanStore(value))
        throw writeError(fileName_);
    try {
        const QString target = saveTarget(fileName_);
        const std::optional<ExistingFile> old = readForReplace(target);
        const QByteArray bytes = ProfileDocument(old ? old->bytes : QByteArray()).withValue(section, key, value);
        replaceFile(target, old, bytes);
    } catch (const std::system_error&) {
        throw writeError(fileName_);
    }
}
