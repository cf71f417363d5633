#pragma once

// What the suites of Login.ini share: the files they make and read, and another user.

#include "settings/IniFile.h"
#include "settings/SettingsFile.h"

#include "TestFiles.h"
#include "TestUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

using TestFiles::contents;
using TestFiles::modeOf;
using TestFiles::writeBytes;

namespace SettingsTest {

const QString kDefault = QStringLiteral("<default>");

// What stands at the path of Login.ini when a write is tried.
enum class Setup {
    ReadOnlyFile,
    FolderNamedLoginIni,
    MissingFolder,
    ReadOnlyFolderNoFile,
    UnreadableFile,
    PlainFile,
    Fifo,
    LinkToDevice,
    TooLarge,
};
// Who may write what when a file is saved that the saving user may write.
enum class Access { OwnFile, OtherUsersFileAsRoot, ReadOnlyFolder, OtherUsersFile, StickyFolder };

constexpr uid_t kNobody = 65534;

inline QString dataFile(const QString& name)
{
    return QStringLiteral(CONNTEST_TEST_DATA "/") + name;
}

inline QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot);
}

inline bool isRoot()
{
    return ::geteuid() == 0;
}

// Makes a suite run as root act as another user (nobody) while it lives; does nothing for an
// ordinary user, who is another user already.
class AsOtherUser {
public:
    AsOtherUser()
    {
        if (isRoot())
            active_ = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
    }
    ~AsOtherUser()
    {
        if (active_) {
            [[maybe_unused]] const bool back = ::seteuid(0) == 0 && ::setegid(0) == 0;
        }
    }
    AsOtherUser(const AsOtherUser&) = delete;
    AsOtherUser& operator=(const AsOtherUser&) = delete;
    bool active() const { return active_ || !isRoot(); }

private:
    bool active_ = false;
};

inline bool chmodPath(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

inline bool chownPath(const QString& path, uid_t owner, gid_t group)
{
    return ::chown(QFile::encodeName(path).constData(), owner, group) == 0;
}

inline struct stat statOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// ".Login.ini.<16 hex digits>.tmp", as a save names its temporary file.
inline QString tempName(const char* digits)
{
    return QStringLiteral(".Login.ini.%1.tmp").arg(QLatin1String(digits));
}

}  // namespace SettingsTest
