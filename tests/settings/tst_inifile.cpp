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

namespace {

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

QString dataFile(const QString& name)
{
    return QStringLiteral(CONNTEST_TEST_DATA "/") + name;
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot);
}

bool isRoot()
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

bool chmodPath(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool chownPath(const QString& path, uid_t owner, gid_t group)
{
    return ::chown(QFile::encodeName(path).constData(), owner, group) == 0;
}

struct stat statOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// ".Login.ini.<16 hex digits>.tmp", as a save names its temporary file.
QString tempName(const char* digits)
{
    return QStringLiteral(".Login.ini.%1.tmp").arg(QLatin1String(digits));
}

}  // namespace

class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void readLimit_data();
    void readLimit();
    void writeGolden_data();
    void writeGolden();
    void newFile_data();
    void newFile();
    void storedValue_data();
    void storedValue();
    void invalidNames_data();
    void invalidNames();
    void writeFails_data();
    void writeFails();
    void savesWhereAllowed_data();
    void savesWhereAllowed();
    void removesLeftovers();
    void followsSymlink();
    void linksKept_data();
    void linksKept();
    void valueReadBackExactly_data();
    void valueReadBackExactly();
    void encodingNotFlippedByAStrayByte_data();
    void encodingNotFlippedByAStrayByte();
    void utf8StaysUtf8WhenItsLastCharactersGo();
    void codePageKeptOrFileTurnedToUtf8_data();
    void codePageKeptOrFileTurnedToUtf8();
    void fullDiskKeepsTheOldFile_data();
    void fullDiskKeepsTheOldFile();
    void racingSavesStayWhole_data();
    void racingSavesStayWhole();
};

void TestIniFile::read_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // The same hand-written file in each line end and encoding.
    for (const char* variant : {"lf", "crlf", "cr", "utf8bom", "utf16le", "utf16be", "cp932"}) {
        const QString file = QStringLiteral("basic-%1.ini").arg(QLatin1String(variant));
        QTest::addRow("%s: blanks around =", variant) << file << "DBInfo"
                                                      << "DataBase"
                                                      << "ORACLEDB";
        QTest::addRow("%s: Japanese value", variant) << file << "DBInfo"
                                                     << "UserID"
                                                     << "スコット";
        QTest::addRow("%s: last key of section", variant) << file << "DBInfo"
                                                          << "Password"
                                                          << "tiger";
        QTest::addRow("%s: same key, other section", variant) << file << "Other"
                                                              << "Password"
                                                              << "unrelated";
        QTest::addRow("%s: key of another section", variant) << file << "General"
                                                             << "Password" << kDefault;
    }

    const QString mixed = QStringLiteral("mixed.ini");
    QTest::newRow("tabs and blanks around names and value") << mixed << "DBInfo"
                                                            << "DataBase"
                                                            << "ORACLEDB";
    QTest::newRow("names ignore case") << mixed << "dbINFO"
                                       << "DATABASE"
                                       << "ORACLEDB";
    QTest::newRow("comment skipped, double quotes keep blanks") << mixed << "DBInfo"
                                                                << "Password"
                                                                << "  spaced secret  ";
    QTest::newRow("single quotes") << mixed << "DBInfo"
                                   << "Single"
                                   << "quoted";
    QTest::newRow("mismatched quotes stay") << mixed << "DBInfo"
                                            << "Mismatched"
                                            << "\"abc'";
    QTest::newRow("lone quote stays") << mixed << "DBInfo"
                                      << "LoneQuote"
                                      << "\"abc";
    QTest::newRow("inner quotes stay") << mixed << "DBInfo"
                                       << "Inner"
                                       << "say \"hi\"";
    QTest::newRow("first = splits") << mixed << "DBInfo"
                                    << "Equals"
                                    << "a=b = c";
    QTest::newRow("empty value is no default") << mixed << "DBInfo"
                                               << "Empty"
                                               << "";
    QTest::newRow("line without = is no key") << mixed << "DBInfo"
                                              << "NoEquals line" << kDefault;
    QTest::newRow("first of duplicate keys") << mixed << "DBInfo"
                                             << "UserID"
                                             << "first";
    QTest::newRow("ideographic space is no blank") << mixed << "DBInfo"
                                                   << "Japanese"
                                                   << "日本語の値　";
    QTest::newRow("key before any section") << mixed << "DBInfo"
                                            << "Stray" << kDefault;
    QTest::newRow("key of the next section") << mixed << "DBInfo"
                                             << "Key" << kDefault;
    QTest::newRow("next section") << mixed << "Other"
                                  << "Key"
                                  << "other";
    QTest::newRow("duplicate section ignored") << mixed << "DBInfo"
                                               << "Extra" << kDefault;
    QTest::newRow("missing section") << mixed << "Nowhere"
                                     << "Key" << kDefault;
    // A second byte of a CP932 character can be '\\', '[' or ']'.
    QTest::newRow("CP932: second bytes that look like ASCII") << "cp932.ini"
                                                              << "DBInfo"
                                                              << "DataBase"
                                                              << "表示ソース";
    QTest::newRow("CP932: ']' as a second byte in a section name") << "cp932.ini"
                                                                   << "ゾーン"
                                                                   << "Key"
                                                                   << "～①ｶﾅ";
    QTest::newRow("empty file") << "empty.ini"
                                << "DBInfo"
                                << "DataBase" << kDefault;
    QTest::newRow("missing file") << "missing.ini"
                                  << "DBInfo"
                                  << "DataBase" << kDefault;
}

void TestIniFile::read()
{
    QFETCH(QString, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(TIniFile(dataFile(file)).ReadString(section, key, kDefault), expected);
}

void TestIniFile::readLimit_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("2047 kept") << QString(2047, u'x') << QString(2047, u'x');
    QTest::newRow("2048 cut") << QString(2048, u'x') << QString(2047, u'x');
    QTest::newRow("pair across the limit")
        << QString(2046, u'x') + QStringLiteral("😀") << QString(2046, u'x');
    QTest::newRow("quotes taken off first")
        << "\"" + QString(2047, u'x') + "\"" << QString(2047, u'x');
}

void TestIniFile::readLimit()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(writeBytes(path, "[DBInfo]\nDataBase=" + value.toUtf8() + "\n"));
    QCOMPARE(
        TIniFile(path).ReadString(QStringLiteral("DBInfo"), QStringLiteral("DataBase"), kDefault),
        expected);
}

void TestIniFile::writeGolden_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    const QString password = QStringLiteral("PassWord");
    const QString secret = QStringLiteral("NewSecret");
    for (const char* variant : {"lf", "crlf", "cr", "utf8bom", "utf16le", "utf16be", "cp932"})
        QTest::addRow("replace, %s", variant)
            << QStringLiteral("basic-%1").arg(QLatin1String(variant)) << password << secret;
    QTest::newRow("replace quoted value in first section") << "mixed" << password << secret;
    QTest::newRow("insert after last key, before comment") << "insert-crlf" << password << secret;
    QTest::newRow("insert after unterminated last line") << "insert-noeol" << password << secret;
    QTest::newRow("insert into section without keys, CR")
        << "insert-emptysection-cr" << password << secret;
    QTest::newRow("new section, UTF-16, unterminated")
        << "newsection-utf16le" << password << secret;
    QTest::newRow("Japanese value written back in CP932") << "cp932"
                                                          << "UserID"
                                                          << "新しい名前～";
}

// Each source holds a hand-written file; its golden twin differs from it only in the line of the
// value written, under the names the dialog uses.
void TestIniFile::writeGolden()
{
    QFETCH(QString, source);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(QFile::copy(dataFile(source + ".ini"), path));

    TIniFile ini(path);
    ini.WriteString(QStringLiteral("DbInfo"), key, value);

    QCOMPARE(contents(path), contents(dataFile(source + ".golden")));
    QCOMPARE(ini.ReadString(QStringLiteral("DBInfo"), key, kDefault), value);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Login.ini")});
}

void TestIniFile::newFile_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("no file") << false;
    QTest::newRow("empty file") << true;
}

void TestIniFile::newFile()
{
    QFETCH(bool, exists);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    if (exists)
        QVERIFY(writeBytes(path, {}));

    TIniFile ini(path);
    ini.WriteString(QStringLiteral("DBInfo"), QStringLiteral("DataBase"),
                    QStringLiteral("ORACLEDB"));
    ini.WriteString(QStringLiteral("DBInfo"), QStringLiteral("UserID"), QStringLiteral("スコット"));
    ini.WriteString(QStringLiteral("DbInfo"), QStringLiteral("PassWord"), QStringLiteral("MAPLE"));

    QCOMPARE(
        contents(path),
        QByteArray(
            "[DBInfo]\nDataBase=ORACLEDB\nUserID=\xE3\x82\xB9\xE3\x82\xB3\xE3\x83\x83\xE3\x83\x88\n"
            "PassWord=MAPLE\n"));
    QCOMPARE(ini.ReadString(QStringLiteral("DBInfo"), QStringLiteral("Password"), kDefault),
             QStringLiteral("MAPLE"));
    if (!exists) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QCOMPARE(modeOf(path), 0666 & ~mask);
    }
}

void TestIniFile::storedValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain") << "tiger"
                           << "tiger";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("leading blank") << " tiger"
                                   << "\" tiger\"";
    QTest::newRow("trailing tab") << "tiger\t"
                                  << "\"tiger\t\"";
    QTest::newRow("blanks only") << "   "
                                 << "\"   \"";
    QTest::newRow("in double quotes") << "\"tiger\""
                                      << "\"\"tiger\"\"";
    QTest::newRow("in single quotes") << "'tiger'"
                                      << "\"'tiger'\"";
    QTest::newRow("two quotes") << "\"\""
                                << "\"\"\"\"";
    QTest::newRow("lone quote") << "\"tiger"
                                << "\"tiger";
    QTest::newRow("mismatched quotes") << "'tiger\""
                                       << "'tiger\"";
    QTest::newRow("equals and inner quotes") << "a=\"b\""
                                             << "a=\"b\"";
    QTest::newRow("looks like a section") << "[Other]"
                                          << "[Other]";
    QTest::newRow("looks like a comment") << ";x"
                                          << ";x";
    QTest::newRow("Japanese, ideographic spaces") << "　パスワード　"
                                                  << "　パスワード　";
}

// The value replaces an existing one and must read back exactly as given.
void TestIniFile::storedValue()
{
    QFETCH(QString, value);
    QFETCH(QString, stored);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(writeBytes(path, "[S]\nK=old\n[T]\nK=other\n"));

    TIniFile ini(path);
    ini.WriteString(QStringLiteral("S"), QStringLiteral("K"), value);

    QCOMPARE(contents(path), "[S]\nK=" + stored.toUtf8() + "\n[T]\nK=other\n");
    QCOMPARE(ini.ReadString(QStringLiteral("S"), QStringLiteral("K"), kDefault), value);
}

void TestIniFile::invalidNames_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::newRow("empty section") << ""
                                   << "K";
    QTest::newRow("] in section") << "A]B"
                                  << "K";
    QTest::newRow("line break in section") << "A\nB"
                                           << "K";
    QTest::newRow("empty key") << "S"
                               << "";
    QTest::newRow("= in key") << "S"
                              << "A=B";
    QTest::newRow("key starting with ;") << "S"
                                         << ";K";
    QTest::newRow("key starting with [") << "S"
                                         << "[K";
    QTest::newRow("blank around key") << "S"
                                      << " K";
    QTest::newRow("line break in key") << "S"
                                       << "K\r\n[X]";
}

void TestIniFile::invalidNames()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             TIniFile(path).WriteString(section, key, QStringLiteral("v")));
    QVERIFY(entries(dir.path()).isEmpty());
}

void TestIniFile::writeFails_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("value");
    QTest::newRow("read-only file") << Setup::ReadOnlyFile << "v";
    QTest::newRow("folder named Login.ini") << Setup::FolderNamedLoginIni << "v";
    QTest::newRow("missing folder") << Setup::MissingFolder << "v";
    QTest::newRow("read-only folder, no file yet") << Setup::ReadOnlyFolderNoFile << "v";
    QTest::newRow("unreadable file") << Setup::UnreadableFile << "v";
    QTest::newRow("LF in value") << Setup::PlainFile << "a\n[Other]\nKey=injected";
    QTest::newRow("CR LF in value") << Setup::PlainFile << "a\r\nb";
    QTest::newRow("CR in value") << Setup::PlainFile << "a\rb";
    // Neither may hang or fill the memory, when saving or when reading.
    QTest::newRow("FIFO") << Setup::Fifo << "v";
    QTest::newRow("link to /dev/zero") << Setup::LinkToDevice << "v";
    QTest::newRow("larger than 64 MiB") << Setup::TooLarge << "v";
}

// A failed write raises the one message, with the path, and leaves the file and its folder as
// they were: no half-written file, no temporary file left behind. What is not a plain file reads
// as a missing key.
void TestIniFile::writeFails()
{
    QFETCH(Setup, setup);
    QFETCH(QString, value);
    QTemporaryDir dir;
    const QString folder =
        setup == Setup::MissingFolder ? dir.filePath(QStringLiteral("missing")) : dir.path();
    const QString path = folder + QStringLiteral("/Login.ini");
    const QByteArray original = contents(dataFile(QStringLiteral("basic-crlf.ini")));
    const QByteArray name = QFile::encodeName(path);
    switch (setup) {
    case Setup::FolderNamedLoginIni:
        QVERIFY(QDir().mkdir(path));
        break;
    case Setup::MissingFolder:
    case Setup::ReadOnlyFolderNoFile:
        break;
    case Setup::Fifo:
        QVERIFY(::mkfifo(name.constData(), 0644) == 0);
        break;
    case Setup::LinkToDevice:
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        break;
    case Setup::TooLarge:
        QVERIFY(writeBytes(path, original));
        QVERIFY(::truncate(name.constData(), (off_t(64) << 20) + 1) == 0);  // sparse: costs no disk
        break;
    default:
        QVERIFY(writeBytes(path, original));
    }
    const bool plainFile =
        setup != Setup::TooLarge && QFileInfo(path).isFile() && !QFileInfo(path).isSymLink();
    const mode_t mode = setup == Setup::ReadOnlyFile     ? 0444
                        : setup == Setup::UnreadableFile ? 0200
                                                         : 0644;
    if (plainFile)
        QVERIFY(chmodPath(path, mode));
    if (setup == Setup::ReadOnlyFolderNoFile)
        QVERIFY(chmodPath(folder, 0555));
    const QStringList before = entries(dir.path());
    const struct stat statusBefore = statOf(path);

    if (!plainFile)
        QCOMPARE(
            TIniFile(path).ReadString(QStringLiteral("DBInfo"), QStringLiteral("UserID"), kDefault),
            kDefault);
    const auto write = [&] {
        try {
            TIniFile(path).WriteString(QStringLiteral("DbInfo"), QStringLiteral("PassWord"), value);
        } catch (const std::runtime_error& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    QString message;
    if (isRoot() && (setup == Setup::ReadOnlyFolderNoFile || setup == Setup::UnreadableFile)) {
        // Root reads and writes regardless of these modes: the write is an ordinary user's.
        QString error;
        QVERIFY2(TestUser::giveToOrdinaryUser(dir.path(), &error), qPrintable(error));
        QVERIFY2(TestUser::runAsOrdinaryUser(write, &message, &error), qPrintable(error));
    } else {
        message = write();
    }
    chmodPath(folder, 0700);

    QCOMPARE(message, path + QStringLiteral(" に書き込めません"));
    QCOMPARE(entries(dir.path()), before);
    const struct stat statusAfter = statOf(path);
    QCOMPARE(statusAfter.st_ino, statusBefore.st_ino);
    QCOMPARE(statusAfter.st_size, statusBefore.st_size);
    if (setup == Setup::FolderNamedLoginIni) {
        QVERIFY(entries(path).isEmpty());
    } else if (plainFile) {
        QCOMPARE(modeOf(path), mode);
        QVERIFY(chmodPath(path, 0600));
        QCOMPARE(contents(path), original);
    }
}

void TestIniFile::savesWhereAllowed_data()
{
    QTest::addColumn<Access>("access");
    QTest::addColumn<bool>("renamed");
    QTest::newRow("own file: replaced atomically") << Access::OwnFile << true;
    QTest::newRow("root saves another user's file: replaced, owner kept")
        << Access::OtherUsersFileAsRoot << true;
    QTest::newRow("read-only folder, writable file: rewritten") << Access::ReadOnlyFolder << false;
    QTest::newRow("another user's writable file: rewritten, owner kept")
        << Access::OtherUsersFile << false;
    QTest::newRow("sticky folder, another user's file: rewritten") << Access::StickyFolder << false;
}

// A file the user may write is saved wherever it lies, keeping its owner, group and mode: by
// renaming a new file over it where the folder allows that and the new file can take the old
// one's owner, otherwise in place.
void TestIniFile::savesWhereAllowed()
{
    QFETCH(Access, access);
    QFETCH(bool, renamed);
    const bool needsRoot = access == Access::OtherUsersFileAsRoot
                           || access == Access::OtherUsersFile || access == Access::StickyFolder;
    if (needsRoot && !isRoot())
        QSKIP("needs root to give the file to another user");

    QTemporaryDir dir;
    const QString folder = dir.path();
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(QFile::copy(dataFile(QStringLiteral("basic-lf.ini")), path));
    // Saved as root, the file is nobody's; saved as nobody (or an ordinary user), it is root's.
    mode_t mode = 0640;
    mode_t folderMode = 0700;
    uid_t owner = ::geteuid();
    gid_t group = ::getegid();
    switch (access) {
    case Access::OwnFile:
        break;
    case Access::OtherUsersFileAsRoot:
        owner = group = kNobody;
        break;
    case Access::ReadOnlyFolder:
        folderMode = 0555;
        if (isRoot())
            owner = group = kNobody;  // saved by nobody
        mode = 0644;
        break;
    case Access::OtherUsersFile:
        folderMode = 0777;
        mode = 0666;
        break;
    case Access::StickyFolder:
        folderMode = 01777;
        mode = 0666;
        break;
    }
    QVERIFY(chownPath(path, owner, group));
    QVERIFY(chmodPath(path, mode));
    QVERIFY(chmodPath(folder, folderMode));
    const ino_t inode = statOf(path).st_ino;

    {
        const bool asOther = access != Access::OwnFile && access != Access::OtherUsersFileAsRoot;
        std::optional<AsOtherUser> other;
        if (asOther)
            other.emplace();
        QVERIFY(!other || other->active());
        TIniFile(path).WriteString(QStringLiteral("DbInfo"), QStringLiteral("PassWord"),
                                   QStringLiteral("NewSecret"));
    }
    chmodPath(folder, 0700);

    QCOMPARE(contents(path), contents(dataFile(QStringLiteral("basic-lf.golden"))));
    const struct stat st = statOf(path);
    QCOMPARE(st.st_mode & 07777, mode);
    QCOMPARE(st.st_uid, owner);
    QCOMPARE(st.st_gid, group);
    QCOMPARE(st.st_ino != inode, renamed);
    QCOMPARE(entries(folder), QStringList{QStringLiteral("Login.ini")});
}

// A save removes the temporary files that killed saves left, and only those: not one a save in
// progress holds, not another user's, not a name of another pattern.
void TestIniFile::removesLeftovers()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(QFile::copy(dataFile(QStringLiteral("basic-lf.ini")), path));
    const QString stale1 = tempName("0123456789abcdef");
    const QString stale2 = tempName("fedcba9876543210");
    const QString held = tempName("00000000000000aa");
    const QString othersStale = tempName("00000000000000bb");
    const QString otherPattern = QStringLiteral(".Login.ini.notmine.tmp");
    const QString otherFile =
        tempName("00000000000000cc")
            .replace(QStringLiteral("Login.ini"), QStringLiteral("Other.ini"));
    for (const QString& name : {stale1, stale2, held, othersStale, otherPattern, otherFile})
        QVERIFY(writeBytes(dir.filePath(name), "[DBInfo]\nPassWord=half"));
    if (isRoot())
        QVERIFY(chownPath(dir.filePath(othersStale), kNobody, kNobody));
    QFile holder(dir.filePath(held));
    QVERIFY(holder.open(QIODevice::ReadOnly));
    QVERIFY(::flock(holder.handle(), LOCK_EX | LOCK_NB) == 0);

    TIniFile(path).WriteString(QStringLiteral("DbInfo"), QStringLiteral("PassWord"),
                               QStringLiteral("NewSecret"));

    QStringList expected{QStringLiteral("Login.ini"), held, otherPattern, otherFile};
    if (isRoot())
        expected << othersStale;
    expected.sort();
    QStringList left = entries(dir.path());
    left.sort();
    QCOMPARE(left, expected);
    QCOMPARE(contents(path), contents(dataFile(QStringLiteral("basic-lf.golden"))));
}

void TestIniFile::followsSymlink()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
    const QString target = dir.filePath(QStringLiteral("real/Login.ini"));
    const QString link = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(QFile::copy(dataFile(QStringLiteral("basic-lf.ini")), target));
    QVERIFY(QFile::link(QStringLiteral("real/Login.ini"), link));

    TIniFile(link).WriteString(QStringLiteral("DbInfo"), QStringLiteral("PassWord"),
                               QStringLiteral("NewSecret"));

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(contents(target), contents(dataFile(QStringLiteral("basic-lf.golden"))));
    QCOMPARE(entries(dir.filePath(QStringLiteral("real"))),
             QStringList{QStringLiteral("Login.ini")});
}

void TestIniFile::linksKept_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("hard link") << "hard";
    QTest::newRow("dangling symbolic link") << "dangling";
}

// A hard link stays a link to the same file; a dangling symbolic link gets its target made and
// stays a link.
void TestIniFile::linksKept()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("Login.ini"));
    const QString target = dir.filePath(QStringLiteral("elsewhere.ini"));
    if (kind == u"hard") {
        QVERIFY(writeBytes(target, "[DBInfo]\nDataBase=old\n"));
        QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData())
                == 0);
    } else {
        QVERIFY(QFile::link(QStringLiteral("elsewhere.ini"), link));
    }
    TIniFile(link).WriteString(QStringLiteral("DBInfo"), QStringLiteral("DataBase"),
                               QStringLiteral("new"));
    QCOMPARE(TIniFile(target).ReadString(QStringLiteral("DBInfo"), QStringLiteral("DataBase"), {}),
             QStringLiteral("new"));
    if (kind == u"hard")
        QCOMPARE(statOf(link).st_ino, statOf(target).st_ino);
    else
        QVERIFY(QFileInfo(link).isSymLink());
}

void TestIniFile::valueReadBackExactly_data()
{
    QTest::addColumn<QByteArray>("file");  // what the file holds before the save
    QTest::addColumn<QString>("value");
    const QByteArray utf8 = "[DBInfo]\nDataBase=x\n";
    const QByteArray cp932 = "[DBInfo]\nDataBase=\x83\x65\x83\x58\x83\x67\n";
    const QByteArray utf16 = QByteArray("\xFF\xFE[\0D\0]\0\n\0", 10);
    const QStringList values{QStringLiteral("\uFEFFfeff"),  QStringLiteral("\u200Bzero width"),
                             QStringLiteral("\u00A0nbsp"),  QStringLiteral("\u3000ideographic"),
                             QStringLiteral("\x01control"), QStringLiteral("\"quoted\""),
                             QStringLiteral("'x'"),         QStringLiteral(" blank "),
                             QStringLiteral(";semicolon"),  QStringLiteral("=equals"),
                             QStringLiteral("[bracket]"),   QStringLiteral("\"")};
    for (const QString& value : values) {
        QTest::addRow("UTF-8: %s", qPrintable(value.toUtf8().toPercentEncoding())) << utf8 << value;
        QTest::addRow("UTF-16: %s", qPrintable(value.toUtf8().toPercentEncoding()))
            << utf16 << value;
        if (!value.contains(QChar(0xFEFF)) && !value.contains(QChar(0x200B))
            && !value.contains(QChar(0xA0)))
            QTest::addRow("CP932: %s", qPrintable(value.toUtf8().toPercentEncoding()))
                << cp932 << value;
    }
}

// A value is stored and read back exactly, whatever its first character.
void TestIniFile::valueReadBackExactly()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, value);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(writeBytes(path, file));
    TIniFile ini(path);
    ini.WriteString(QStringLiteral("DBInfo"), QStringLiteral("UserID"), value);
    QCOMPARE(ini.ReadString(QStringLiteral("DBInfo"), QStringLiteral("UserID"), kDefault), value);
}

void TestIniFile::encodingNotFlippedByAStrayByte_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");  // DataBase as read
    QTest::newRow("UTF-8, stray byte in a comment")
        << QByteArray("; copied from \x93\xFA\n[DBInfo]\nDataBase=\xE3\x83\x86\n")
        << QStringLiteral("テ");
    QTest::newRow("UTF-8, ASCII values, stray byte in a comment")
        << QByteArray("; \xFF\n[DBInfo]\nDataBase=abc\n") << QStringLiteral("abc");
    QTest::newRow("UTF-8, one stray byte in another value")
        << QByteArray("[DBInfo]\nDataBase=\xE3\x83\x86\xE3\x82\xB9\nUserID=a\xFF\n")
        << QStringLiteral("テス");
    QTest::newRow("CP932 stays CP932")
        << QByteArray("[DBInfo]\nDataBase=\x83\x65\x83\x58\x83\x67\n") << QStringLiteral("テスト");
}

// One foreign byte does not decide the file's encoding, and reading never makes a file that
// can't be saved: the values read are saved again, and a value of the file's own encoding too.
void TestIniFile::encodingNotFlippedByAStrayByte()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(writeBytes(path, file));
    TIniFile ini(path);
    const QString section = QStringLiteral("DBInfo");
    QCOMPARE(ini.ReadString(section, QStringLiteral("DataBase"), kDefault), expected);
    for (const QString& key : {QStringLiteral("DataBase"), QStringLiteral("UserID")})
        ini.WriteString(section, key, ini.ReadString(section, key, QString()));
    QCOMPARE(contents(path).first(file.size()), file);
    ini.WriteString(section, QStringLiteral("PassWord"), QStringLiteral("パス"));
    QCOMPARE(ini.ReadString(section, QStringLiteral("Password"), kDefault), QStringLiteral("パス"));
    QCOMPARE(ini.ReadString(section, QStringLiteral("DataBase"), kDefault), expected);
}

// Replacing the only non-ASCII characters of a UTF-8 file that also holds a stray byte would leave
// a file read as CP932: the save marks it as UTF-8 instead.
void TestIniFile::utf8StaysUtf8WhenItsLastCharactersGo()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(writeBytes(path, "[DBInfo]\nDataBase=\xE3\x83\x86\xE3\x82\xB9\nUserID=a\xFF\n"));
    TIniFile ini(path);
    const QString section = QStringLiteral("DBInfo");
    const QString userId = ini.ReadString(section, QStringLiteral("UserID"), kDefault);
    ini.WriteString(section, QStringLiteral("DataBase"), QStringLiteral("ascii"));
    QCOMPARE(ini.ReadString(section, QStringLiteral("UserID"), kDefault), userId);
    QVERIFY(contents(path).startsWith("\xEF\xBB\xBF[DBInfo]\nDataBase=ascii\n"));
    ini.WriteString(section, QStringLiteral("PassWord"), QStringLiteral("é"));
    QCOMPARE(ini.ReadString(section, QStringLiteral("Password"), kDefault), QStringLiteral("é"));
}

void TestIniFile::codePageKeptOrFileTurnedToUtf8_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("value");  // saved as UserID
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<bool>("turned");  // saved as UTF-8 in place of the file's code page
    const QByteArray bom = "\xEF\xBB\xBF";
    const QByteArray test = "\x83\x65\x83\x58\x83\x67";  // テスト in CP932
    QTest::newRow("CP932, a value it can hold: kept in CP932")
        << "[DBInfo]\r\nDataBase=" + test + "\r\nUserID=SCOTT\r\nPassWord=TIGER\r\n"
        << "スコット"
        << "[DBInfo]\r\nDataBase=" + test
               + "\r\nUserID=\x83\x58\x83\x52\x83\x62\x83\x67\r\n"
                 "PassWord=TIGER\r\n"
        << false;
    QTest::newRow("CP932, a value it can't hold: the whole file in UTF-8")
        << "[DBInfo]\r\nDataBase=" + test + "\r\nUserID=SCOTT\r\nPassWord=TIGER\r\n"
        << "josé" << bom + "[DBInfo]\r\nDataBase=テスト\r\nUserID=jos\xC3\xA9\r\nPassWord=TIGER\r\n"
        << true;
    QTest::newRow("CP932 left with ASCII only: plain, no mark")
        << "[DBInfo]\nUserID=" + test + "\nPassWord=TIGER\n"
        << "SCOTT" << QByteArray("[DBInfo]\nUserID=SCOTT\nPassWord=TIGER\n") << false;
    // é in UTF-8 (one valid character) against foreign bytes in the user ID.
    QTest::newRow("tie: read and saved as UTF-8")
        << QByteArray("[DBInfo]\nDataBase=\xC3\xA9\nUserID=\xFF\n") << "テ"
        << QByteArray("[DBInfo]\nDataBase=\xC3\xA9\nUserID=\xE3\x83\x86\n") << false;
    // Read as CP932; テ saved in CP932 (83 65) would leave one foreign byte against one valid
    // character, a file then read as UTF-8, and the user ID as U+FFFD and "e".
    QTest::newRow("one past the tie: CP932 that a save would tip into UTF-8")
        << QByteArray("[DBInfo]\nDataBase=\xC3\xA9\nUserID=\xFF\xFF\n") << "テ"
        << bom + "[DBInfo]\nDataBase=ﾃｩ\nUserID=テ\n"
        << true;
}

// A save keeps the file's code page where the file then reads back so; otherwise the whole file
// is saved as UTF-8 with its mark, every value as it read before.
void TestIniFile::codePageKeptOrFileTurnedToUtf8()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, value);
    QFETCH(QByteArray, saved);
    QFETCH(bool, turned);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(writeBytes(path, file));
    const QString section = QStringLiteral("DBInfo");
    const QStringList keys{QStringLiteral("DataBase"), QStringLiteral("Password")};
    QStringList before;
    for (const QString& key : keys)
        before << TIniFile(path).ReadString(section, key, kDefault);

    TIniFile ini(path);
    ini.WriteString(section, QStringLiteral("UserID"), value);

    QCOMPARE(contents(path), saved);
    QCOMPARE(ini.TurnedToUtf8(), turned);
    const TIniFile again(path);
    QCOMPARE(again.ReadString(section, QStringLiteral("UserID"), kDefault), value);
    for (qsizetype i = 0; i < keys.size(); ++i)
        QCOMPARE(again.ReadString(section, keys[i], kDefault), before[i]);
}

namespace {

// Runs step in a child process with a mount namespace of its own in which folder is a tmpfs of
// the given size; the child's exit status is step's result (0: passed). A reason to skip when
// that can't be had.
QString inSmallFileSystem(const QString& folder, const char* size, const std::function<int()>& step,
                          int* status)
{
    if (!isRoot())
        return QStringLiteral("mounting a small file system needs root");
    const pid_t child = ::fork();
    if (child < 0)
        return QStringLiteral("fork failed");
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(100);
        const QByteArray options = QByteArray("size=") + size;
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData())
            != 0)
            ::_exit(100);
        ::_exit(step());
    }
    int raw = 0;
    ::waitpid(child, &raw, 0);
    if (!WIFEXITED(raw))
        return QStringLiteral("the child did not finish");
    if (WEXITSTATUS(raw) == 100)
        return QStringLiteral("no private mount namespace here (unshare or mount refused)");
    *status = WEXITSTATUS(raw);
    return QString();
}

}  // namespace

void TestIniFile::fullDiskKeepsTheOldFile_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("renamed into place") << false;
    QTest::newRow("rewritten in place (a hard link)") << true;
}

// A save on a full disk leaves the old file whole, every round, on either path.
void TestIniFile::fullDiskKeepsTheOldFile()
{
    QFETCH(bool, inPlace);
    QTemporaryDir dir;
    const QString folder = dir.path();
    int status = -1;
    const QString skip = inSmallFileSystem(
        folder, "256k",
        [&]() -> int {
            const QString path = folder + QStringLiteral("/Login.ini");
            QByteArray old = "[DBInfo]\nDataBase=db\nUserID=u\n[Other]\n";
            old += "Big=" + QByteArray(60000, 'x') + "\n";
            if (!writeBytes(path, old))
                return 1;
            if (inPlace
                && ::link(QFile::encodeName(path).constData(),
                          QFile::encodeName(folder + "/link.ini").constData())
                       != 0)
                return 2;
            // Fill the rest of the file system.
            QFile filler(folder + QStringLiteral("/filler"));
            if (!filler.open(QIODevice::WriteOnly))
                return 3;
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
            filler.close();
            for (int round = 0; round < 20; ++round) {
                try {
                    TIniFile(path).WriteString(QStringLiteral("DBInfo"), QStringLiteral("DataBase"),
                                               QString(20000 + round * 1000, u'n'));
                    return 4;  // it fitted: the test did not fill the disk
                } catch (const std::runtime_error&) {
                }
                if (contents(path) != old)
                    return 5;
            }
            // Once there is room again, the save goes through.
            QFile::remove(folder + QStringLiteral("/filler"));
            TIniFile(path).WriteString(QStringLiteral("DBInfo"), QStringLiteral("DataBase"),
                                       QStringLiteral("new"));
            return TIniFile(path)
                               .ReadString(QStringLiteral("Other"), QStringLiteral("Big"), {})
                               .size()
                           == 2047
                       ? 0
                       : 6;
        },
        &status);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    QCOMPARE(status, 0);
}

void TestIniFile::racingSavesStayWhole_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("renamed into place") << false;
    QTest::newRow("rewritten in place (a hard link)") << true;
}

// Two processes saving at once, and one reading meanwhile, over many rounds: every read sees a
// whole file, and each key holds the last value its writer saved.
void TestIniFile::racingSavesStayWhole()
{
    QFETCH(bool, inPlace);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(writeBytes(path, "[DBInfo]\nA=start\nB=start\n"));
    if (inPlace)
        QVERIFY(::link(QFile::encodeName(path).constData(),
                       QFile::encodeName(dir.filePath("link.ini")).constData())
                == 0);
    constexpr int kRounds = 150;
    const auto valueOf = [](char key, int round) {
        // Lengths that go up and down, so the file grows and shrinks.
        return QString(1 + (round * 37) % 300, QLatin1Char(key)) + QString::number(round);
    };
    const auto run = [&](const std::function<int()>& work) {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(work());
        return child;
    };
    std::vector<pid_t> children;
    for (const char key : {'A', 'B'}) {
        children.push_back(run([&, key]() -> int {
            for (int round = 0; round < kRounds; ++round) {
                try {
                    TIniFile(path).WriteString(QStringLiteral("DBInfo"), QString(QLatin1Char(key)),
                                               valueOf(key, round));
                } catch (const std::exception&) {
                    return 1;
                }
            }
            return 0;
        }));
    }
    children.push_back(run([&]() -> int {
        for (int round = 0; round < kRounds * 4; ++round) {
            // As the program reads: under the lock that in-place saves take.
            const auto file = SettingsFile::Read(path);
            const QByteArray bytes = file ? file->bytes : QByteArray();
            if (!bytes.startsWith("[DBInfo]\n") || !bytes.endsWith('\n') || bytes.contains('\0')
                || bytes.count('\n') != 3)
                return 2;
            for (const QString& key : {QStringLiteral("A"), QStringLiteral("B")}) {
                const QString value = TIniFile(path).ReadString(QStringLiteral("DBInfo"), key, {});
                if (value != u"start" && !value.startsWith(key))
                    return 3;
            }
        }
        return 0;
    }));
    for (const pid_t child : children) {
        int raw = 0;
        QCOMPARE(::waitpid(child, &raw, 0), child);
        QVERIFY(WIFEXITED(raw));
        QCOMPARE(WEXITSTATUS(raw), 0);
    }
    TIniFile ini(path);
    QCOMPARE(ini.ReadString(QStringLiteral("DBInfo"), QStringLiteral("A"), {}),
             valueOf('A', kRounds - 1));
    QCOMPARE(ini.ReadString(QStringLiteral("DBInfo"), QStringLiteral("B"), {}),
             valueOf('B', kRounds - 1));
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
