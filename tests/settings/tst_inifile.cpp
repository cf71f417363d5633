#include "settings/IniFile.h"

#include "TestFiles.h"
#include "TestUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

using TestFiles::contents;
using TestFiles::modeOf;
using TestFiles::writeBytes;

namespace {

const QString kDefault = QStringLiteral("<default>");

// What stands at the path of Login.ini when a write is tried.
enum class Setup { ReadOnlyFile, FolderNamedLoginIni, MissingFolder, ReadOnlyFolder, UnreadableFile, PlainFile };

QString dataFile(const QString& name)
{
    return QStringLiteral(CONNTEST_TEST_DATA "/") + name;
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool isRoot()
{
    return ::geteuid() == 0;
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
    void keepsModeAndOwner();
    void followsSymlink();
};

void TestIniFile::read_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // The same hand-written file in each line end and encoding.
    for (const char* variant : {"lf", "crlf", "cr", "utf8bom", "utf16le", "utf16be"}) {
        const QString file = QStringLiteral("basic-%1.ini").arg(QLatin1String(variant));
        QTest::addRow("%s: blanks around =", variant) << file << "DBInfo" << "DataBase" << "ORACLEDB";
        QTest::addRow("%s: Japanese value", variant) << file << "DBInfo" << "UserID" << "スコット";
        QTest::addRow("%s: last key of section", variant) << file << "DBInfo" << "Password" << "tiger";
        QTest::addRow("%s: same key, other section", variant) << file << "Other" << "Password" << "unrelated";
        QTest::addRow("%s: key of another section", variant) << file << "General" << "Password" << kDefault;
    }

    const QString mixed = QStringLiteral("mixed.ini");
    QTest::newRow("tabs and blanks around names and value") << mixed << "DBInfo" << "DataBase" << "ORACLEDB";
    QTest::newRow("names ignore case") << mixed << "dbINFO" << "DATABASE" << "ORACLEDB";
    QTest::newRow("comment skipped, double quotes keep blanks") << mixed << "DBInfo" << "Password" << "  spaced secret  ";
    QTest::newRow("single quotes") << mixed << "DBInfo" << "Single" << "quoted";
    QTest::newRow("mismatched quotes stay") << mixed << "DBInfo" << "Mismatched" << "\"abc'";
    QTest::newRow("lone quote stays") << mixed << "DBInfo" << "LoneQuote" << "\"abc";
    QTest::newRow("inner quotes stay") << mixed << "DBInfo" << "Inner" << "say \"hi\"";
    QTest::newRow("first = splits") << mixed << "DBInfo" << "Equals" << "a=b = c";
    QTest::newRow("empty value is no default") << mixed << "DBInfo" << "Empty" << "";
    QTest::newRow("line without = is no key") << mixed << "DBInfo" << "NoEquals line" << kDefault;
    QTest::newRow("first of duplicate keys") << mixed << "DBInfo" << "UserID" << "first";
    QTest::newRow("ideographic space is no blank") << mixed << "DBInfo" << "Japanese" << "日本語の値　";
    QTest::newRow("key before any section") << mixed << "DBInfo" << "Stray" << kDefault;
    QTest::newRow("key of the next section") << mixed << "DBInfo" << "Key" << kDefault;
    QTest::newRow("next section") << mixed << "Other" << "Key" << "other";
    QTest::newRow("duplicate section ignored") << mixed << "DBInfo" << "Extra" << kDefault;
    QTest::newRow("missing section") << mixed << "Nowhere" << "Key" << kDefault;
    QTest::newRow("empty file") << "empty.ini" << "DBInfo" << "DataBase" << kDefault;
    QTest::newRow("missing file") << "missing.ini" << "DBInfo" << "DataBase" << kDefault;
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
    QTest::newRow("pair across the limit") << QString(2046, u'x') + QStringLiteral("😀") << QString(2046, u'x');
    QTest::newRow("quotes taken off first") << "\"" + QString(2047, u'x') + "\"" << QString(2047, u'x');
}

void TestIniFile::readLimit()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(writeBytes(path, "[DBInfo]\nDataBase=" + value.toUtf8() + "\n"));
    QCOMPARE(TIniFile(path).ReadString(QStringLiteral("DBInfo"), QStringLiteral("DataBase"), kDefault), expected);
}

void TestIniFile::writeGolden_data()
{
    QTest::addColumn<QString>("source");
    for (const char* variant : {"lf", "crlf", "cr", "utf8bom", "utf16le", "utf16be"})
        QTest::addRow("replace, %s", variant) << QStringLiteral("basic-%1").arg(QLatin1String(variant));
    QTest::newRow("replace quoted value in first section") << "mixed";
    QTest::newRow("insert after last key, before comment") << "insert-crlf";
    QTest::newRow("insert after unterminated last line") << "insert-noeol";
    QTest::newRow("insert into section without keys, CR") << "insert-emptysection-cr";
    QTest::newRow("new section, UTF-16, unterminated") << "newsection-utf16le";
}

// Each source holds a hand-written file; its golden twin differs from it only in the password
// line, written under the names the dialog uses.
void TestIniFile::writeGolden()
{
    QFETCH(QString, source);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(QFile::copy(dataFile(source + ".ini"), path));

    TIniFile ini(path);
    ini.WriteString(QStringLiteral("DbInfo"), QStringLiteral("PassWord"), QStringLiteral("NewSecret"));

    QCOMPARE(contents(path), contents(dataFile(source + ".golden")));
    QCOMPARE(ini.ReadString(QStringLiteral("DBInfo"), QStringLiteral("Password"), kDefault), QStringLiteral("NewSecret"));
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
    ini.WriteString(QStringLiteral("DBInfo"), QStringLiteral("DataBase"), QStringLiteral("ORACLEDB"));
    ini.WriteString(QStringLiteral("DBInfo"), QStringLiteral("UserID"), QStringLiteral("スコット"));
    ini.WriteString(QStringLiteral("DbInfo"), QStringLiteral("PassWord"), QStringLiteral("MAPLE"));

    QCOMPARE(contents(path), QByteArray("[DBInfo]\nDataBase=ORACLEDB\nUserID=\xE3\x82\xB9\xE3\x82\xB3\xE3\x83\x83\xE3\x83\x88\n"
                                        "PassWord=MAPLE\n"));
    QCOMPARE(ini.ReadString(QStringLiteral("DBInfo"), QStringLiteral("Password"), kDefault), QStringLiteral("MAPLE"));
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
    QTest::newRow("plain") << "tiger" << "tiger";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("leading blank") << " tiger" << "\" tiger\"";
    QTest::newRow("trailing tab") << "tiger\t" << "\"tiger\t\"";
    QTest::newRow("blanks only") << "   " << "\"   \"";
    QTest::newRow("in double quotes") << "\"tiger\"" << "\"\"tiger\"\"";
    QTest::newRow("in single quotes") << "'tiger'" << "\"'tiger'\"";
    QTest::newRow("two quotes") << "\"\"" << "\"\"\"\"";
    QTest::newRow("lone quote") << "\"tiger" << "\"tiger";
    QTest::newRow("mismatched quotes") << "'tiger\"" << "'tiger\"";
    QTest::newRow("equals and inner quotes") << "a=\"b\"" << "a=\"b\"";
    QTest::newRow("looks like a section") << "[Other]" << "[Other]";
    QTest::newRow("looks like a comment") << ";x" << ";x";
    QTest::newRow("Japanese, ideographic spaces") << "　パスワード　" << "　パスワード　";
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
    QTest::newRow("empty section") << "" << "K";
    QTest::newRow("] in section") << "A]B" << "K";
    QTest::newRow("line break in section") << "A\nB" << "K";
    QTest::newRow("empty key") << "S" << "";
    QTest::newRow("= in key") << "S" << "A=B";
    QTest::newRow("key starting with ;") << "S" << ";K";
    QTest::newRow("key starting with [") << "S" << "[K";
    QTest::newRow("blank around key") << "S" << " K";
    QTest::newRow("line break in key") << "S" << "K\r\n[X]";
}

void TestIniFile::invalidNames()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TIniFile(path).WriteString(section, key, QStringLiteral("v")));
    QVERIFY(entries(dir.path()).isEmpty());
}

void TestIniFile::writeFails_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("value");
    QTest::newRow("read-only file") << Setup::ReadOnlyFile << "v";
    QTest::newRow("folder named Login.ini") << Setup::FolderNamedLoginIni << "v";
    QTest::newRow("missing folder") << Setup::MissingFolder << "v";
    QTest::newRow("read-only folder") << Setup::ReadOnlyFolder << "v";
    QTest::newRow("unreadable file") << Setup::UnreadableFile << "v";
    QTest::newRow("LF in value") << Setup::PlainFile << "a\n[Other]\nKey=injected";
    QTest::newRow("CR LF in value") << Setup::PlainFile << "a\r\nb";
    QTest::newRow("CR in value") << Setup::PlainFile << "a\rb";
}

// A failed write raises the one message, with the path, and leaves the file and its folder as
// they were: no half-written file, no temporary file left behind.
void TestIniFile::writeFails()
{
    QFETCH(Setup, setup);
    QFETCH(QString, value);
    QTemporaryDir dir;
    const QString folder = setup == Setup::MissingFolder ? dir.filePath(QStringLiteral("missing")) : dir.path();
    const QString path = folder + QStringLiteral("/Login.ini");
    const QByteArray original = contents(dataFile(QStringLiteral("basic-crlf.ini")));
    if (setup == Setup::FolderNamedLoginIni)
        QVERIFY(QDir().mkdir(path));
    else if (setup != Setup::MissingFolder)
        QVERIFY(writeBytes(path, original));
    const mode_t mode = setup == Setup::ReadOnlyFile ? 0444 : setup == Setup::UnreadableFile ? 0200 : 0644;
    if (QFileInfo(path).isFile())
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
    if (setup == Setup::ReadOnlyFolder)
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
    const QStringList before = entries(dir.path());

    const auto write = [&] {
        try {
            TIniFile(path).WriteString(QStringLiteral("DbInfo"), QStringLiteral("PassWord"), value);
        } catch (const std::runtime_error& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    QString message;
    if (isRoot() && (setup == Setup::ReadOnlyFolder || setup == Setup::UnreadableFile)) {
        // Root reads and writes regardless of these modes: the write is an ordinary user's.
        QString error;
        QVERIFY2(TestUser::giveToOrdinaryUser(dir.path(), &error), qPrintable(error));
        QVERIFY2(TestUser::runAsOrdinaryUser(write, &message, &error), qPrintable(error));
    } else {
        message = write();
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);

    QCOMPARE(message, path + QStringLiteral(" に書き込めません"));
    QCOMPARE(entries(dir.path()), before);
    if (setup == Setup::FolderNamedLoginIni) {
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(entries(path).isEmpty());
    } else if (setup != Setup::MissingFolder) {
        QCOMPARE(modeOf(path), mode);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
        QCOMPARE(contents(path), original);
    }
}

void TestIniFile::keepsModeAndOwner()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(QFile::copy(dataFile(QStringLiteral("basic-lf.ini")), path));
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(::chmod(name.constData(), 0640) == 0);
    // Root saving another user's file (nobody) must leave it that user's.
    const uid_t owner = isRoot() ? 65534 : ::geteuid();
    const gid_t group = isRoot() ? 65534 : ::getegid();
    QVERIFY(::chown(name.constData(), owner, group) == 0);

    TIniFile(path).WriteString(QStringLiteral("DbInfo"), QStringLiteral("PassWord"), QStringLiteral("NewSecret"));

    QCOMPARE(contents(path), contents(dataFile(QStringLiteral("basic-lf.golden"))));
    struct stat st {};
    QVERIFY(::stat(name.constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    QCOMPARE(st.st_uid, owner);
    QCOMPARE(st.st_gid, group);
}

void TestIniFile::followsSymlink()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
    const QString target = dir.filePath(QStringLiteral("real/Login.ini"));
    const QString link = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(QFile::copy(dataFile(QStringLiteral("basic-lf.ini")), target));
    QVERIFY(QFile::link(QStringLiteral("real/Login.ini"), link));

    TIniFile(link).WriteString(QStringLiteral("DbInfo"), QStringLiteral("PassWord"), QStringLiteral("NewSecret"));

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(contents(target), contents(dataFile(QStringLiteral("basic-lf.golden"))));
    QCOMPARE(entries(dir.filePath(QStringLiteral("real"))), QStringList{QStringLiteral("Login.ini")});
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
