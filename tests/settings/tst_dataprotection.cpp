/*
 * Seals texts with DataProtection, opens them again, and checks the key file whose place UserKey
 * decides. initTestCase points XDG_CONFIG_HOME and the application name at a temporary folder, and
 * init deletes the key's folder before each row, so a test starts without a key and its first
 * Protect makes one. Refusals show in two ways: Protect throws std::runtime_error with a reason,
 * while Unprotect gives an empty text. The environment and the application name belong to the
 * whole process, so keyLocation and noHome put them back before they check anything.
 */
#include "settings/DataProtection.h"
#include "settings/IniFile.h"
#include "settings/UserKey.h"

#include "TestFiles.h"
#include "TestUser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sodium.h>

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

using TestFiles::contents;
using TestFiles::modeOf;
using TestFiles::writeBytes;

namespace {

// Spelled out here on purpose of comparison: a changed prefix in DataProtection fails these tests,
// as it would leave values already stored unrecognized.
const QString kPrefix = QStringLiteral("ctp1:");

// Gives a key of the right length for secretbox. The buffer starts uninitialized and
// randombytes_buf fills the whole of it; sodium_init must have run, which initTestCase sees to.
QByteArray randomKey()
{
    QByteArray key(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
    randombytes_buf(key.data(), static_cast<std::size_t>(key.size()));
    return key;
}

// What is done to the key file between protecting a value and using the key again.
enum class Damage {
    // Set as mode 0640; the owner's own rights stay as they were, so the group's read bit is the
    // only change.
    GroupReadable,
    OthersReadable,
    // One byte less than the 32 of a key; TooLong is one byte more, so both sides of the exact
    // length are tried.
    TooShort,
    TooLong,
    SymbolicLink,
    // Made with chown, which needs root; the row is skipped for an ordinary user.
    OtherOwner,
    Folder
};
// What makes a protected value fail to open.
enum class Mismatch { OtherKey, Tampered, NoKeyFile, CutBy1, CutBy2, CutBy3, StrayCharacter };

}  // namespace

class TestDataProtection : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    // QtTest calls the _data function once and then the test for each row, with init before each.
    // QFETCH finds a column by name and type, so both must match addColumn.
    void roundTrip_data();
    void roundTrip();
    void throughSettingsFile_data();
    void throughSettingsFile();
    void keyFileMadeOnFirstUse();
    void existingKeyAndFormat();
    void unsealed_data();
    void unsealed();
    void notAuthenticated_data();
    void notAuthenticated();
    void unusableKeyFile_data();
    void unusableKeyFile();

    void keyLocation_data();
    void keyLocation();
    void noHome();
    void keyCantBeReadOrMade_data();
    void keyCantBeReadOrMade();

private:
    QTemporaryDir config_;
    // Set once in initTestCase and unchanged after that: config_'s path plus the application name.
    // It may not exist when a test begins.
    QString folder_;
    QString keyFile_;
};

void TestDataProtection::initTestCase()
{
    // Keeps the key away from the real config folder.
    QVERIFY(config_.isValid());
    // Has to come before the first use of UserKey, or the key would be looked for in the user's
    // own config folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    // With an empty organization name the path has no extra level: config home, application name,
    // login.key.
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("conntest-tst-dataprotection"));
    folder_ = config_.path() + QStringLiteral("/conntest-tst-dataprotection");
    keyFile_ = folder_ + QStringLiteral("/login.key");
    // Guards the rest of the run: if the key lived elsewhere, init would clear the wrong folder
    // and the tests would use a key that isn't theirs.
    QCOMPARE(UserKey::FilePath(), keyFile_);
    // sodium_init gives 0 the first time and 1 when the library is already set up; only a negative
    // result is a failure.
    QVERIFY(sodium_init() >= 0);
}

// Runs before each data row, not just each test function, so no row sees a key or Login.ini left
// by the one before.
void TestDataProtection::init()
{
    QDir(folder_).removeRecursively();
}

void TestDataProtection::cleanupTestCase()
{
    QDir(folder_).removeRecursively();
}

void TestDataProtection::roundTrip_data()
{
    QTest::addColumn<QString>("secret");
    QTest::newRow("ASCII") << "MAPLE";
    QTest::newRow("Japanese") << "パスワード";
    // An empty password is sealed like any other: the stored form still has the prefix and isn't
    // empty itself.
    QTest::newRow("empty") << "";
    QTest::newRow("blanks kept") << "  tiger  ";
    QTest::newRow("outside the BMP") << "鍵🔑";
    // Lost if the opened bytes were decoded with U+FEFF taken for a byte order mark instead of a
    // character.
    QTest::newRow("leading U+FEFF") << QStringLiteral("\uFEFFpw");
    // 2047 * 3 = 6141 bytes of text; with 24 bytes of nonce and 16 of MAC that makes 6181 bytes,
    // 8244 characters of base64 and 8249 with the prefix.
    QTest::newRow("2047 characters of three UTF-8 bytes") << QString(2047, u'パ');
    // The limit of 2047 characters belongs to TIniFile::ReadString; Protect and Unprotect alone
    // must keep all 3000.
    QTest::newRow("longer than a value the file gives back") << QString(3000, u'x');
}

void TestDataProtection::roundTrip()
{
    QFETCH(QString, secret);
    const QString stored = DataProtection::Protect(secret);
    QVERIFY(stored.startsWith(kPrefix));
    // Each string contains the empty one, so the check can't hold for an empty secret.
    if (!secret.isEmpty())
        QVERIFY(!stored.contains(secret));
    QCOMPARE(DataProtection::Unprotect(stored), secret);
    QVERIFY(DataProtection::Protect(secret) != stored);  // a fresh nonce each time
}

void TestDataProtection::throughSettingsFile_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    QTest::newRow("2047 characters of three UTF-8 bytes")
        << QString(2047, u'鍵') << QString(2047, u'鍵');
    // All 2048 characters are sealed and stored; the last one goes only when the opened value is
    // cut on reading.
    QTest::newRow("2048 characters: 2047 come back") << QString(2048, u'x') << QString(2047, u'x');
}

// The password as the dialog saves and reads it: sealed into Login.ini, and back. The sealed form
// is longer than the password, and the read limit applies to the password.
void TestDataProtection::throughSettingsFile()
{
    QFETCH(QString, password);
    QFETCH(QString, expected);
    const QString path = folder_ + QStringLiteral("/Login.ini");
    // init removed the folder, and no Protect has run yet to make it again.
    QVERIFY(QDir().mkpath(folder_));
    TIniFile ini(path);
    ini.WriteString(QStringLiteral("DBInfo"), QStringLiteral("UserID"), QStringLiteral("SCOTT"));
    // Section and key are written in another case than they are read with below, so this also
    // relies on names that ignore case.
    ini.WriteString(QStringLiteral("DbInfo"), QStringLiteral("PassWord"),
                    DataProtection::Protect(password));
    // The start of the password is enough to look for; both rows are far longer than the 16
    // characters first() needs.
    QVERIFY(!contents(path).contains(password.first(16).toUtf8()));
    // Unprotect is handed to ReadString so that opening comes before the cut. Cutting first would
    // leave 2047 of the 8249 stored characters in the first row, which no longer open.
    QCOMPARE(ini.ReadString(QStringLiteral("DBInfo"), QStringLiteral("Password"), QString(),
                            DataProtection::Unprotect),
             expected);
}

void TestDataProtection::keyFileMadeOnFirstUse()
{
    const QString stored = DataProtection::Protect(QStringLiteral("tiger"));
    // Exact modes: nobody but the owner may enter the folder or read the key, and a wider mode
    // would make the key unusable (see unusableKeyFile).
    QCOMPARE(modeOf(folder_), mode_t(0700));
    QCOMPARE(modeOf(keyFile_), mode_t(0600));
    const QByteArray key = contents(keyFile_);
    QCOMPARE(key.size(), 32);
    // Hidden entries are listed too, so a temporary file left behind from making the key would
    // show.
    QCOMPARE(QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("login.key")});

    // A second Protect finds the key there and must use it. If it made a new one, the value sealed
    // before would no longer open and the bytes of the key file would differ.
    QCOMPARE(DataProtection::Unprotect(DataProtection::Protect(QStringLiteral("scott"))),
             QStringLiteral("scott"));
    QCOMPARE(DataProtection::Unprotect(stored), QStringLiteral("tiger"));
    QCOMPARE(contents(keyFile_), key);
}

// A key already there (made by another run or process) is used, never replaced, and the stored
// form is the prefix and base64 of nonce + secretbox of the UTF-8 text.
void TestDataProtection::existingKeyAndFormat()
{
    QVERIFY(QDir().mkpath(folder_));
    // Written before the first Protect, with the length, mode and owner a usable key has.
    const QByteArray key = randomKey();
    QVERIFY(writeBytes(keyFile_, key, 0600));

    const QString secret = QStringLiteral("tiger パス");
    const QString stored = DataProtection::Protect(secret);

    QCOMPARE(contents(keyFile_), key);
    // Taken apart with libsodium alone, not with Unprotect, so a format changed on both sides at
    // once still fails. The text is 12 bytes in UTF-8, which gives a box of 24 + 16 + 12 = 52
    // bytes.
    const QByteArray box = QByteArray::fromBase64(stored.sliced(kPrefix.size()).toLatin1());
    QVERIFY(box.size() > int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES));
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    // The ciphertext is as long as the text, so what remains after nonce and MAC is the text's
    // size: 52 - 24 - 16 = 12.
    QByteArray plain(box.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES,
                     Qt::Uninitialized);
    // The length passed counts MAC and ciphertext but not the nonce, 28 bytes here. A result of 0
    // means the MAC matched under this key.
    QCOMPARE(crypto_secretbox_open_easy(
                 reinterpret_cast<unsigned char*>(plain.data()),
                 nonce + crypto_secretbox_NONCEBYTES,
                 static_cast<unsigned long long>(box.size()) - crypto_secretbox_NONCEBYTES, nonce,
                 reinterpret_cast<const unsigned char*>(key.constData())),
             0);
    QCOMPARE(QString::fromUtf8(plain), secret);
}

void TestDataProtection::unsealed_data()
{
    // 40 bytes, the least a sealed value can have: nonce and MAC around an empty text. Its base64
    // is 56 characters and ends in two "=", so leaving out the padding does change it.
    const QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES, 'x');
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain password") << "MAPLE"
                                    << "MAPLE";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("Japanese") << "ぱすわーど"
                              << "ぱすわーど";
    // The prefix is matched exactly. In capitals it is part of an ordinary password, which comes
    // back whole.
    QTest::newRow("prefix in other case") << "CTP1:" + QString::fromLatin1(box.toBase64())
                                          << "CTP1:" + QString::fromLatin1(box.toBase64());
    // With the prefix, a value that can't be opened is never the password.
    QTest::newRow("prefix alone") << kPrefix << "";
    QTest::newRow("prefix, not base64") << kPrefix + "not base64!"
                                        << "";
    // 39 bytes give 52 characters of valid base64 without padding, so the length alone must rule
    // the value out.
    QTest::newRow("prefix, base64 too short")
        << kPrefix + QString::fromLatin1(box.chopped(1).toBase64()) << "";
    QTest::newRow("prefix, padding missing")
        << kPrefix + QString::fromLatin1(box.toBase64(QByteArray::OmitTrailingEquals)) << "";
    // Apart from the blank the value is well-formed base64, so a decoder that skips foreign
    // characters would let it through to the next step.
    QTest::newRow("prefix, trailing blank") << kPrefix + QString::fromLatin1(box.toBase64()) + " "
                                            << "";
    QTest::newRow("prefix, full-width letters") << kPrefix + "ＡＡＡＡＡＡＡＡ"
                                                << "";
}

// Values that are no sealed value of this user's: a plain password stands as it is, anything with
// the prefix gives an empty text; reading them makes no key.
void TestDataProtection::unsealed()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QCOMPARE(DataProtection::Unprotect(stored), expected);
    // init removed the key, so a file here could only come from the Unprotect above.
    QVERIFY(!QFile::exists(keyFile_));
}

void TestDataProtection::notAuthenticated_data()
{
    QTest::addColumn<Mismatch>("mismatch");
    QTest::newRow("another key") << Mismatch::OtherKey;
    QTest::newRow("tampered") << Mismatch::Tampered;
    QTest::newRow("no key file") << Mismatch::NoKeyFile;
    // "tiger" seals to 24 + 16 + 5 = 45 bytes, 60 base64 characters. Cutting one, two or three
    // leaves an incomplete group of four in each case.
    QTest::newRow("cut by one character") << Mismatch::CutBy1;
    QTest::newRow("cut by two characters") << Mismatch::CutBy2;
    QTest::newRow("cut by three characters") << Mismatch::CutBy3;
    QTest::newRow("stray character") << Mismatch::StrayCharacter;
}

// A value in the protected form that does not open gives an empty text, never the stored text.
void TestDataProtection::notAuthenticated()
{
    QFETCH(Mismatch, mismatch);
    QString stored = DataProtection::Protect(QStringLiteral("tiger"));
    switch (mismatch) {
    case Mismatch::OtherKey:
        // The new key has the right length and mode, so only the MAC can tell that it is the wrong
        // one.
        QVERIFY(writeBytes(keyFile_, randomKey(), 0600));
        break;
    case Mismatch::Tampered: {
        QByteArray box = QByteArray::fromBase64(stored.sliced(kPrefix.size()).toLatin1());
        // Flipping one bit always changes the byte. It is the last byte of the ciphertext, so
        // length and base64 stay valid and only the MAC is off.
        box[box.size() - 1] = static_cast<char>(box[box.size() - 1] ^ 1);
        stored = kPrefix + QString::fromLatin1(box.toBase64());
        break;
    }
    case Mismatch::NoKeyFile:
        QVERIFY(QFile::remove(keyFile_));
        break;
    case Mismatch::CutBy1:
    case Mismatch::CutBy2:
    case Mismatch::CutBy3:
        // Counts from the enumerators' order: CutBy3 - CutBy1 + 1 = 3. The three must stay side by
        // side and ascending in Mismatch.
        stored.chop(int(mismatch) - int(Mismatch::CutBy1) + 1);
        break;
    case Mismatch::StrayCharacter:
        // "A" is itself a base64 digit, so it can't be spotted as a foreign character; it makes 61
        // digits of 60 and shifts those after it.
        stored.insert(stored.size() / 2, u'A');
        break;
    }
    QCOMPARE(DataProtection::Unprotect(stored), QString());
    // With the key gone, opening must not make a new one; in the other cases the file has to be
    // still there.
    QCOMPARE(QFile::exists(keyFile_), mismatch != Mismatch::NoKeyFile);
}

void TestDataProtection::unusableKeyFile_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::newRow("readable by group") << Damage::GroupReadable;
    QTest::newRow("readable by others") << Damage::OthersReadable;
    QTest::newRow("31 bytes") << Damage::TooShort;
    QTest::newRow("33 bytes") << Damage::TooLong;
    QTest::newRow("symbolic link") << Damage::SymbolicLink;
    QTest::newRow("another user's") << Damage::OtherOwner;
    QTest::newRow("a folder") << Damage::Folder;
}

// An unusable key file is neither used nor replaced: Protect refuses, naming the file but never
// the password, and values protected under it give an empty text.
void TestDataProtection::unusableKeyFile()
{
    QFETCH(Damage, damage);
    if (damage == Damage::OtherOwner && ::geteuid() != 0)
        QSKIP("only root can give a file to another user");

    const QString secret = QStringLiteral("tiger");
    // Sealed while the key is still good, so the value would open if the damaged key were used.
    const QString stored = DataProtection::Protect(secret);
    const QByteArray key = contents(keyFile_);
    const QByteArray name = QFile::encodeName(keyFile_);
    switch (damage) {
    case Damage::GroupReadable:
        QVERIFY(::chmod(name.constData(), 0640) == 0);
        break;
    case Damage::OthersReadable:
        QVERIFY(::chmod(name.constData(), 0604) == 0);
        break;
    case Damage::TooShort:
        QVERIFY(writeBytes(keyFile_, key.first(31), 0600));
        break;
    case Damage::TooLong:
        QVERIFY(writeBytes(keyFile_, key + 'x', 0600));
        break;
    case Damage::SymbolicLink:
        // The real key keeps its bytes, mode and owner under another name, so the link is the only
        // thing wrong. Its target is relative and is found from the link's own folder.
        QVERIFY(QFile::rename(keyFile_, keyFile_ + ".real"));
        QVERIFY(QFile::link(QStringLiteral("login.key.real"), keyFile_));
        break;
    case Damage::OtherOwner:
        // The mode stays 0600 and root can read the file regardless, so the refusal must come from
        // the owner.
        QVERIFY(::chown(name.constData(), 65534, 65534) == 0);
        break;
    case Damage::Folder:
        QVERIFY(QFile::remove(keyFile_));
        QVERIFY(QDir().mkdir(keyFile_));
        break;
    }
    // Taken after the damage: the comparisons at the end show that neither Protect nor Unprotect
    // repaired or replaced the file.
    const QByteArray damaged = contents(keyFile_);
    const mode_t mode = modeOf(keyFile_);

    // Stays empty if Protect doesn't throw, and then the check for the file's name fails.
    QString message;
    try {
        static_cast<void>(DataProtection::Protect(secret));  // for the key it creates
    } catch (const std::runtime_error& e) {
        message = QString::fromUtf8(e.what());
    }
    QVERIFY2(message.contains(keyFile_), qPrintable(message));
    QVERIFY(!message.contains(secret));
    QCOMPARE(DataProtection::Unprotect(stored), QString());
    QCOMPARE(contents(keyFile_), damaged);
    QCOMPARE(modeOf(keyFile_), mode);
}

// Where the key lives follows the XDG rules as written, never the current folder.
void TestDataProtection::keyLocation_data()
{
    QTest::addColumn<QByteArray>("xdgConfigHome");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QString>("expected");  // "<passwd>" for the user database's home
    // The slash at the end of the variable must not appear twice in the path.
    QTest::newRow("absolute XDG_CONFIG_HOME")
        << QByteArray("/x/cfg/") << QByteArray("/h") << "/x/cfg/app/login.key";
    QTest::newRow("relative XDG_CONFIG_HOME ignored")
        << QByteArray("cfg") << QByteArray("/h") << "/h/.config/app/login.key";
    // An empty variable counts as unset, so the path falls back to .config below HOME.
    QTest::newRow("empty XDG_CONFIG_HOME")
        << QByteArray() << QByteArray("/h") << "/h/.config/app/login.key";
    QTest::newRow("relative HOME: the user database's")
        << QByteArray() << QByteArray("h") << "<passwd>";
}

void TestDataProtection::keyLocation()
{
    QFETCH(QByteArray, xdgConfigHome);
    QFETCH(QByteArray, home);
    QFETCH(QString, expected);
    const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    const QString oldName = QCoreApplication::applicationName();
    qputenv("XDG_CONFIG_HOME", xdgConfigHome);
    qputenv("HOME", home);
    QCoreApplication::setApplicationName(QStringLiteral("app"));
    // Asked while the changed values are in force. The checks wait until all three are restored,
    // since a failing QCOMPARE or QVERIFY leaves the function at once and later tests would run
    // with the wrong paths.
    const QString path = UserKey::FilePath();
    qputenv("XDG_CONFIG_HOME", oldXdg);
    qputenv("HOME", oldHome);
    QCoreApplication::setApplicationName(oldName);
    // The user database's home differs from machine to machine, so only the shape of the path is
    // checked: absolute, with the usual end.
    if (expected == u"<passwd>") {
        QVERIFY2(path.startsWith(u'/') && path.endsWith(u"/.config/app/login.key"),
                 qPrintable(path));
        QVERIFY(!path.startsWith(u"h/"));
    } else {
        QCOMPARE(path, expected);
    }
}

// No home folder at all: the password can't be sealed, and the reason says so.
void TestDataProtection::noHome()
{
    const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    // Without XDG_CONFIG_HOME the location depends on HOME alone, and "/" there counts as no home
    // folder.
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", "/");
    QString message;
    try {
        static_cast<void>(DataProtection::Protect(QStringLiteral("tiger")));
    } catch (const std::runtime_error& e) {
        message = QString::fromUtf8(e.what());
    }
    qputenv("XDG_CONFIG_HOME", oldXdg);
    qputenv("HOME", oldHome);
    // The text looked for means "home folder"; the environment is already restored if this fails.
    QVERIFY2(message.contains(u"ホームフォルダ"), qPrintable(message));
}

void TestDataProtection::keyCantBeReadOrMade_data()
{
    QTest::addColumn<QString>("setup");
    // The two reasons tell a key that can't be used ("を使用できません") from one that can't be made
    // ("を作成できません").
    QTest::addColumn<QString>("reason");  // a part of the message
    QTest::newRow("key not readable") << "unreadable"
                                      << "を使用できません";
    QTest::newRow("config home is a file") << "file"
                                           << "を使用できません";
    QTest::newRow("config home read-only") << "read-only"
                                           << "を作成できません";
}

// A key that can't be read, or a config folder that can't be made, refuses to seal with a reason
// naming the key file, never the password. Run as an ordinary user (as root, by one).
void TestDataProtection::keyCantBeReadOrMade()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString home = dir.filePath(QStringLiteral("config"));
    if (setup == u"unreadable") {
        // The folder must bear the application name set in initTestCase, or Protect would not find
        // this key and would make its own.
        const QString folder = home + QStringLiteral("/conntest-tst-dataprotection");
        QVERIFY(QDir().mkpath(folder));
        // Mode 0200 lets the owner write but not read. Root passes over mode bits, so the step has
        // to run as an ordinary user.
        QVERIFY(writeBytes(folder + QStringLiteral("/login.key"), randomKey(), 0200));
    } else if (setup == u"file") {
        QVERIFY(writeBytes(home, "not a folder"));
    } else {
        QVERIFY(QDir().mkpath(home));
        QVERIFY(::chmod(QFile::encodeName(home).constData(), 0500) == 0);
    }
    // Reports by its returned text: the exception's message, or "sealed", which contains neither
    // reason and so fails the check below. It holds its own copy of the path.
    const auto step = [home]() -> QString {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
        try {
            static_cast<void>(DataProtection::Protect(QStringLiteral("tiger")));
            return QStringLiteral("sealed");
        } catch (const std::runtime_error& e) {
            return QString::fromUtf8(e.what());
        }
    };
    QString message, error;
    if (TestUser::isRoot()) {
        // The ordinary user must own the folder and what is in it; otherwise the refusal could
        // come from the owner and not from the setup.
        QVERIFY2(TestUser::giveToOrdinaryUser(dir.path(), &error), qPrintable(error));
        QVERIFY2(TestUser::runAsOrdinaryUser(step, &message, &error), qPrintable(error));
    } else {
        // Here the step changes this process's own environment, so the old value is put back for
        // the rows that follow.
        const QByteArray old = qgetenv("XDG_CONFIG_HOME");
        message = step();
        qputenv("XDG_CONFIG_HOME", old);
    }
    QVERIFY2(message.contains(reason) && message.contains(u"login.key"), qPrintable(message));
    QVERIFY(!message.contains(u"tiger"));
}

// Needs no display, as it runs on QCoreApplication. The .moc file included after it holds the
// meta-object code of the class, which Qt needs because the class is declared in a source file.
QTEST_GUILESS_MAIN(TestDataProtection)
#include "tst_dataprotection.moc"
