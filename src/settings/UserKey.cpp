#include "UserKey.h"

#include "KeyRing.h"
#include "SettingsMessages.h"
#include "Sodium.h"
#include "TempFile.h"
#include "UniqueFd.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

const QString kFileName = QStringLiteral("login.key");

enum class KeyFile { Usable, Missing, Unusable };

KeyFile ReadKeyFile(const QString& path, unsigned char* key, std::string& problem)
{
    // O_NOFOLLOW: a link could point at a file someone else controls. O_NONBLOCK: a FIFO put in
    // its place must not hang the program; fstat() then turns it away.
    UniqueFd fd(::open(QFile::encodeName(path).constData(),
                       O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return KeyFile::Missing;
        problem = errno == ELOOP ? SettingsMessages::kSymbolicLink : std::strerror(errno);
        return KeyFile::Unusable;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = SettingsMessages::kNotPlainFile;
    else if (st.st_uid != ::geteuid())
        problem = SettingsMessages::kOtherUsersFile;
    else if ((st.st_mode & 077) != 0)
        problem = SettingsMessages::kOpenToOthers;
    else if (st.st_size != static_cast<off_t>(UserKey::kSize))
        problem = SettingsMessages::KeyFileWrongSize(UserKey::kSize);
    if (!problem.empty())
        return KeyFile::Unusable;
    std::size_t got = 0;
    while (got < UserKey::kSize) {
        const ssize_t n = ::read(fd.get(), key + got, UserKey::kSize - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            problem = n < 0 ? std::strerror(errno) : SettingsMessages::kShortRead;
            sodium_memzero(key, UserKey::kSize);
            return KeyFile::Unusable;
        }
        got += static_cast<std::size_t>(n);
    }
    return KeyFile::Usable;
}

// Makes folder and any missing parent with mode 0700 (less the umask), as XDG wants for the
// config folder; existing folders are left as they are.
void MakeFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const QByteArray prefix = path.first(i);
        struct stat st {};
        if (::stat(prefix.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(),
                                    "making the folder " + prefix.toStdString());
    }
}

std::runtime_error Unusable(const QString& path, const std::string& problem)
{
    return std::runtime_error(SettingsMessages::KeyFileUnusable(path, problem));
}

// An absolute path from the environment variable, or nothing: a relative one would put the key
// wherever the program happens to be started.
QString AbsoluteFromEnvironment(const char* name)
{
    const QString value = QFile::decodeName(qgetenv(name));
    return value.startsWith(QLatin1Char('/')) ? QDir::cleanPath(value) : QString();
}

// The user's config home as the XDG rules give it: XDG_CONFIG_HOME when absolute, else the home
// folder's .config; the home folder from HOME when absolute, else from the user database.
QString ConfigHome()
{
    const QString xdg = AbsoluteFromEnvironment("XDG_CONFIG_HOME");
    if (!xdg.isEmpty())
        return xdg;
    QString home = AbsoluteFromEnvironment("HOME");
    if (home.isEmpty()) {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found
            && found->pw_dir && found->pw_dir[0] == '/')
            home = QDir::cleanPath(QFile::decodeName(found->pw_dir));
    }
    // "/" is where a process without a home is put, not a home.
    if (home.isEmpty() || home == QLatin1String("/"))
        return QString();
    return home + QStringLiteral("/.config");
}

}  // namespace

QString UserKey::FilePath()
{
    const QString home = ConfigHome();
    if (home.isEmpty())
        return QString();
    QString folder = home;
    for (const QString& part :
         {QCoreApplication::organizationName(), QCoreApplication::applicationName()}) {
        if (!part.isEmpty())
            folder += QLatin1Char('/') + part;
    }
    return folder + QLatin1Char('/') + kFileName;
}

UserKey::UserKey(UserKey&& other) noexcept : bytes_(other.bytes_)
{
    sodium_memzero(other.bytes_.data(), kSize);
}

UserKey::~UserKey()
{
    sodium_memzero(bytes_.data(), kSize);
}

QString UserKey::StoreName()
{
    const QString problem = KeyRing::Problem();
    if (problem.isEmpty())
        return SettingsMessages::KeyInKeyring();
    const QString path = FilePath();
    return SettingsMessages::KeyInFile(path, problem);
}

std::vector<UserKey> UserKey::ReadAll()
{
    Sodium::Require();
    std::vector<UserKey> keys;
    if (KeyRing::Problem().isEmpty()) {
        UserKey key;
        try {
            if (KeyRing::Read(key.bytes_.data(), kSize))
                keys.push_back(std::move(key));
        } catch (const std::runtime_error&) {
            // Reading reports nothing: the key file's key may still open it, and the next save
            // tells why the keyring was not used.
        }
    }
    const QString path = FilePath();
    UserKey key;
    std::string problem;
    if (!path.isEmpty() && ReadKeyFile(path, key.bytes_.data(), problem) == KeyFile::Usable)
        keys.push_back(std::move(key));
    return keys;
}

UserKey UserKey::MoveIntoKeyRing(const QString& path)
{
    UserKey key;
    if (KeyRing::Read(key.bytes_.data(), kSize))
        return key;
    std::string problem;
    // A key file that can't be used stays as it is, for its owner to see to.
    const bool fromFile =
        !path.isEmpty() && ReadKeyFile(path, key.bytes_.data(), problem) == KeyFile::Usable;
    if (!fromFile)
        randombytes_buf(key.bytes_.data(), kSize);
    KeyRing::Store(key.bytes_.data(), kSize);
    UserKey kept;
    if (!KeyRing::Read(kept.bytes_.data(), kSize)
        || sodium_memcmp(kept.bytes_.data(), key.bytes_.data(), kSize) != 0) {
        const QString why = QString::fromUtf8(SettingsMessages::kKeyNotReadBack);
        KeyRing::GiveUp(why);
        throw std::runtime_error(why.toStdString());
    }
    if (fromFile)
        ::unlink(QFile::encodeName(path).constData());
    return key;
}

UserKey UserKey::ReadOrCreate()
{
    Sodium::Require();
    const QString path = FilePath();
    if (KeyRing::Problem().isEmpty()) {
        try {
            return MoveIntoKeyRing(path);
        } catch (const std::runtime_error&) {
            // The keyring is unusable from now on, and the key file takes its place, as it does
            // where there is no keyring; KeyRing::Problem() says why.
        }
    }
    if (path.isEmpty())
        throw std::runtime_error(SettingsMessages::kNoHomeFolder);
    const QString folder = QFileInfo(path).absolutePath();
    UserKey key;
    std::string problem;
    switch (ReadKeyFile(path, key.bytes_.data(), problem)) {
    case KeyFile::Usable:
        return key;
    case KeyFile::Unusable:
        throw Unusable(path, problem);
    case KeyFile::Missing:
        break;
    }
    try {
        MakeFolder(folder);
        randombytes_buf(key.bytes_.data(), kSize);
        // Written in full under a temporary name and then linked, so no one ever sees a partial
        // key, and a key another process made meanwhile is never replaced: theirs is used.
        TempFile temp(folder, kFileName, 0600);
        temp.Write(key.bytes_.data(), kSize);
        if (temp.LinkTo(path))
            return key;
    } catch (const std::system_error& e) {
        throw std::runtime_error(
            SettingsMessages::KeyFileNotCreated(path, std::strerror(e.code().value())));
    }
    if (ReadKeyFile(path, key.bytes_.data(), problem) != KeyFile::Usable)
        throw Unusable(path, problem.empty() ? std::string(SettingsMessages::kNotFound) : problem);
    return key;
}
