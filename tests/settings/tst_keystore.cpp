// Where the password's key is kept, run four ways (CONNTEST_TEST_KEYRING): "unlocked" and
// "locked" on a bus of their own with GNOME Keyring (with-keyring), "none" without a session bus,
// "noservice" with a bus address where nothing answers.
// Run as `tst_keystore --protect TEXT` or `--unprotect TEXT` it prints what DataProtection gives,
// as the next run of the program would see it.
// Before any Qt header: GLib's headers name struct members "signals", which Qt defines as a word
// of its own.
#include <libsecret/secret.h>

#include "Unit2.h"
#include "controls/LabeledEdit.h"
#include "settings/DataProtection.h"
#include "settings/KeyRing.h"
#include "settings/UserKey.h"

#include "TestFiles.h"
#include "TestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QtTest/QTest>

#include <cstdio>
#include <cstring>

namespace {

QString mode()
{
    return qEnvironmentVariable("CONNTEST_TEST_KEYRING");
}

QString keyFile()
{
    return UserKey::FilePath();
}

// DataProtection in a process of its own, as the next run; without a session bus when noBus.
QString nextRun(const char* what, const QString& text, bool noBus = false)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (noBus)
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(what), text});
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return QStringLiteral("<the child failed: %1>")
            .arg(QString::fromUtf8(child.readAllStandardError()));
    return QString::fromUtf8(child.readAllStandardOutput());
}

// Takes the key's item out of the keyring, as a user could in the keyring's own tool.
bool clearKeyRing()
{
    SecretSchema schema{};
    schema.name = "org.conntest.LoginKey";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    GError* error = nullptr;
    secret_password_clear_sync(&schema, nullptr, &error, "application", "conntest", nullptr);
    if (!error)
        return true;
    qWarning("clearing the keyring: %s", error->message);
    g_error_free(error);
    return false;
}

QString iniPath()
{
    return TForm2::SettingsFilePath();
}

// The dialog confirmed with these values over the Login.ini there is; returns what it tells.
QString confirm(const QString& userId, const QString& password)
{
    TForm2 dialog(nullptr);
    dialog.FormShow(&dialog);
    dialog.LabeledEdit2->setText(userId);
    dialog.LabeledEdit3->setText(password);
    dialog.done(mrOk);
    return dialog.SaveNotice();
}

}  // namespace

class TestKeyStore : public QObject {
    Q_OBJECT

private slots:
    void init();
    void keyInTheKeyRing();
    void keyFileMovedIntoTheKeyRing();
    void keyFileWithoutKeyRing();
    void plainPasswordGoesWhereAValueMakesTheFileUtf8();
};

void TestKeyStore::init()
{
    QFile::remove(keyFile());
    QFile::remove(iniPath());
    if (mode() == u"unlocked")
        QVERIFY(clearKeyRing());
}

// The key lands in the keyring and nowhere else; the sealed password opens in the next run, and
// only with the keyring.
void TestKeyStore::keyInTheKeyRing()
{
    if (mode() != u"unlocked")
        QSKIP("runs on the unlocked keyring (tst_keystore_unlocked)");
    QCOMPARE(KeyRing::Problem(), QString());
    const QString sealed = DataProtection::Protect(QStringLiteral("SECRET"));
    QVERIFY(!QFile::exists(keyFile()));
    unsigned char key[UserKey::kSize];
    QVERIFY(KeyRing::Read(key, sizeof key));
    QCOMPARE(UserKey::StoreName(), QStringLiteral("キーリング (Secret Service)"));
    QCOMPARE(DataProtection::Unprotect(sealed), QStringLiteral("SECRET"));
    QCOMPARE(nextRun("--unprotect", sealed), QStringLiteral("SECRET"));
    QCOMPARE(nextRun("--unprotect", sealed, true), QString());
    // The next save seals with the same key.
    const QString again = DataProtection::Protect(QStringLiteral("AGAIN"));
    QCOMPARE(nextRun("--unprotect", again), QStringLiteral("AGAIN"));
    QVERIFY(!QFile::exists(keyFile()));
}

// A key file made while there was no keyring moves into it at the first save: the keyring then
// holds that key, the file is gone, and what either sealed opens in the next run.
void TestKeyStore::keyFileMovedIntoTheKeyRing()
{
    if (mode() != u"unlocked")
        QSKIP("runs on the unlocked keyring (tst_keystore_unlocked)");
    const QString old = nextRun("--protect", QStringLiteral("OLD"), true);
    QVERIFY2(DataProtection::IsProtected(old), qPrintable(old));
    const QByteArray fileKey = TestFiles::contents(keyFile());
    QCOMPARE(fileKey.size(), qsizetype(UserKey::kSize));
    unsigned char key[UserKey::kSize];
    QVERIFY(!KeyRing::Read(key, sizeof key));
    QCOMPARE(DataProtection::Unprotect(old), QStringLiteral("OLD"));

    const QString sealed = DataProtection::Protect(QStringLiteral("NEW"));
    QVERIFY(!QFile::exists(keyFile()));
    QVERIFY(KeyRing::Read(key, sizeof key));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(key), sizeof key), fileKey);
    QCOMPARE(nextRun("--unprotect", old), QStringLiteral("OLD"));
    QCOMPARE(nextRun("--unprotect", sealed), QStringLiteral("NEW"));
}

// Without a usable keyring the key file is used as ever, and why is told.
void TestKeyStore::keyFileWithoutKeyRing()
{
    const QString why = mode() == u"locked"      ? QStringLiteral("ロック")
                        : mode() == u"none"      ? QStringLiteral("セッションバス")
                        : mode() == u"noservice" ? QStringLiteral("Secret Service")
                                                 : QString();
    if (why.isEmpty())
        QSKIP("runs without a usable keyring (tst_keystore, _locked, _noservice)");
    QVERIFY2(KeyRing::Problem().contains(why), qPrintable(KeyRing::Problem()));
    const QString sealed = DataProtection::Protect(QStringLiteral("SECRET"));
    QCOMPARE(TestFiles::modeOf(keyFile()), mode_t(0600));
    QCOMPARE(nextRun("--unprotect", sealed), QStringLiteral("SECRET"));
    const QString store = UserKey::StoreName();
    QVERIFY2(store.startsWith(QStringLiteral("鍵ファイル ") + keyFile()) && store.contains(why),
             qPrintable(store));

    // Told at the first save of the run, and only there.
    const QString told = confirm(QStringLiteral("SCOTT"), QStringLiteral("SECRET"));
    QVERIFY2(told.contains(QStringLiteral("キーリングを使えないため")) && told.contains(keyFile())
                 && told.contains(why),
             qPrintable(told));
    QVERIFY(!told.contains(u"SECRET"));
    QCOMPARE(confirm(QStringLiteral("SCOTT"), QStringLiteral("SECRET")), QString());
}

// A CP932 Login.ini with a password written by hand: a user ID the code page can't hold makes
// the whole file UTF-8, told once, and the password is sealed all the same.
void TestKeyStore::plainPasswordGoesWhereAValueMakesTheFileUtf8()
{
    QVERIFY(TestFiles::writeBytes(
        iniPath(), "; \x83\x65\x83\x58\x83\x67\r\n[DBInfo]\r\nDataBase=\x83\x65\x83\x58\x83\x67\r\n"
                   "UserID=SCOTT\r\nPassword=TIGER\r\n"));
    confirm(QStringLiteral("SCOTT"), QStringLiteral("TIGER"));  // any notice of the key told
    QVERIFY(TestFiles::writeBytes(
        iniPath(), "; \x83\x65\x83\x58\x83\x67\r\n[DBInfo]\r\nDataBase=\x83\x65\x83\x58\x83\x67\r\n"
                   "UserID=SCOTT\r\nPassword=TIGER\r\n"));
    const QString told = confirm(QStringLiteral("josé"), QStringLiteral("TIGER"));
    const QByteArray saved = TestFiles::contents(iniPath());
    QVERIFY2(saved.startsWith(
                 "\xEF\xBB\xBF; テスト\r\n[DBInfo]\r\nDataBase=テスト\r\nUserID=jos\xC3\xA9\r\n"
                 "Password=ctp1:"),
             saved.constData());
    QVERIFY(!saved.contains("TIGER"));
    QVERIFY2(told.contains(QStringLiteral("UTF-8 で保存しました")), qPrintable(told));
    TForm2 dialog(nullptr);
    dialog.FormShow(&dialog);
    QCOMPARE(dialog.LabeledEdit2->text(), QStringLiteral("josé"));
    QCOMPARE(dialog.LabeledEdit3->text(), QStringLiteral("TIGER"));
}

int main(int argc, char** argv)
{
    if (argc == 3
        && (std::strcmp(argv[1], "--protect") == 0 || std::strcmp(argv[1], "--unprotect") == 0)) {
        QCoreApplication application(argc, argv);
        application.setApplicationName(QStringLiteral("conntest"));
        const QString text = QString::fromUtf8(argv[2]);
        const QString result = std::strcmp(argv[1], "--protect") == 0
                                   ? DataProtection::Protect(text)
                                   : DataProtection::Unprotect(text);
        std::fputs(result.toUtf8().constData(), stdout);
        return 0;
    }
    TestMain::Home home;
    QStandardPaths::setTestModeEnabled(true);
    TApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("conntest"));
    TestKeyStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keystore.moc"
