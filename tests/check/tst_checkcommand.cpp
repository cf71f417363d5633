// conntest --check, run as a user runs it: the program itself in a process of its own, with no
// display and no platform plugin named. A good login prints the facts and how the connection is
// protected; each failed step of the verdict has its own exit status and its own last line; the
// password shows nowhere, and --json says the same as one object.
#include "LocalPort.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "CheckCommand.h"
#include "ConnectionSummary.h"
#include "odbc/wrapper/ConnectionProtection.h"
#include "settings/DataProtection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using TestDb::Kind;
using Route = ConnectionProtection::Route;
using ServerCheck = ConnectionProtection::Check;
// Makes the two enums storable in a QVariant, which is how QTest::addColumn and QFETCH carry them
// in protectionWords. The macro has to stand at global scope, outside the anonymous namespace
// below.
Q_DECLARE_METATYPE(Route)
Q_DECLARE_METATYPE(ServerCheck)

namespace {

// Works as the login that succeeds and as the text searched for in the output, so no legitimate
// output of the program may contain this word.
const QString kPassword = QStringLiteral("MAPLE");
const QString kWrongPassword = QStringLiteral("Zq7-secret-Hv4");

// What one run of the program left behind. A status of -1 means there was no normal exit (not
// started, timed out or crashed); a real exit code is 0 to 255 on Unix, so the two cannot be
// confused.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// The value of `keyword` in the section of an odbc.ini text.
QString IniValue(const QString& ini, const QString& section, const QString& keyword)
{
    // Cuts from the outside in: everything after the header, then up to the next '[', then after
    // "keyword = ", then up to the line's end. From "[a]\nPort = 5433\n[b]" section a and keyword
    // Port give "5433". The match is case-sensitive and wants exactly one space on each side of
    // the equals sign, hence "Port" for one data source and "PORT" for another. A section or
    // keyword that is not there gives an empty string.
    return ini.section(QStringLiteral("[%1]").arg(section), 1)
        .section(u'[', 0, 0)
        .section(keyword + QStringLiteral(" = "), 1)
        .section(u'\n', 0, 0)
        .trimmed();
}

}  // namespace

// Qt Test runs the slots in the order declared, and that order matters: initTestCase builds the
// program copy and the odbc.ini that Check needs, and rememberedValues deletes the key folder and
// its Login.ini before the later slots start the program again.
class TestCheckCommand : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void goodLogin_data();
    void goodLogin();
    void failedStep_data();
    void failedStep();
    void rememberedValues();
    void commandLine_data();
    void commandLine();
    void protectionWords_data();
    void protectionWords();

private:
    // Runs the program with `arguments`, `input` on its standard input, without a display.
    Run Check(const QStringList& arguments, const QByteArray& input = {}) const;
    static QString Section(const QString& name, const QString& driver, const QStringList& lines);

    // Holds the program copy, the link to the driver host, odbc.ini and, for a while, Login.ini.
    // The folder is deleted with the suite object.
    QTemporaryDir folder_;
    QString program_;
    // Each run gets this path as ODBCINI, and goodLogin expects to read the same path back in the
    // data source line.
    QString odbcIni_;
    // A member rather than a local, because its number is written into ct_closed at the start and
    // failedStep expects the refused connection much later.
    LocalPort closed_{false};
    // The counterpart for ct_silent: the login there must run into the time-out instead of being
    // refused.
    LocalPort silent_{true};
};

QString TestCheckCommand::Section(const QString& name, const QString& driver,
                                  const QStringList& lines)
{
    return QStringLiteral("\n[%1]\nDriver = %2\n%3\n").arg(name, driver, lines.join(u'\n'));
}

// Extends the environment's odbc.ini with one section per fault. The working sections stay in
// front unchanged, so good and failing logins use one and the same file.
void TestCheckCommand::initTestCase()
{
    const QString original = qEnvironmentVariable("ODBCINI");
    // A skip in initTestCase skips the whole suite, not just this function.
    if (original.isEmpty())
        QSKIP("the test data sources are not set up: run scripts/test");
    QVERIFY(folder_.isValid());
    // The program reads Login.ini beside itself: a copy of its own in the suite's folder, with
    // the driver host it starts found beside it too.
    program_ = folder_.filePath(QStringLiteral("conntest"));
    // QFile::copy carries the file's permissions over, so the copy can be executed. It does not
    // overwrite, which is no problem in a fresh temporary folder.
    QVERIFY(QFile::copy(QStringLiteral(CONNTEST_PROGRAM), program_));
    QVERIFY(QFile::link(QStringLiteral(CONNTEST_DRIVER_HOST),
                        folder_.filePath(QStringLiteral("conntest-driverhost"))));

    const QString ini = QString::fromUtf8(TestFiles::contents(original));
    const QString pg = QStringLiteral("PostgreSQL Unicode");
    const QString local = QStringLiteral("Servername = 127.0.0.1");
    // The sections are added to a second string so that IniValue goes on searching the text as it
    // was read.
    QString faults = ini;
    faults +=
        Section(QStringLiteral("ct_nolib"), QStringLiteral("/nonexistent/libct_nolib.so"), {local});
    // A Driver value that is a path is loaded directly, while a plain name is looked up in
    // odbcinst.ini. This section and ct_nolib therefore fail in different ways, though both end in
    // DriverNotLoaded.
    faults += Section(QStringLiteral("ct_nodriver"), QStringLiteral("No Such Driver"), {local});
    faults += Section(QStringLiteral("ct_closed"), pg,
                      {local, QStringLiteral("Port = %1").arg(closed_.Port())});
    faults += Section(QStringLiteral("ct_silent"), pg,
                      {local, QStringLiteral("Port = %1").arg(silent_.Port())});
    // Points at the working server's own port, so that the connection itself succeeds and only the
    // database name is at fault.
    faults += Section(QStringLiteral("ct_pg_nodb"), pg,
                      {local, QStringLiteral("Port = ") + IniValue(ini, "conntest_pg", "Port"),
                       QStringLiteral("Database = nosuchdb")});
    // The same fault for MariaDB, whose driver spells its keywords differently: SERVER and PORT
    // instead of Servername and Port.
    faults += Section(QStringLiteral("ct_my_nodb"), QStringLiteral("MariaDB"),
                      {QStringLiteral("SERVER = 127.0.0.1"),
                       QStringLiteral("PORT = ") + IniValue(ini, "conntest_mariadb", "PORT"),
                       QStringLiteral("DATABASE = nosuchdb")});
    // A client that does not encrypt, at the server that takes encrypted connections only.
    faults +=
        Section(QStringLiteral("ct_tls"), pg,
                {local, QStringLiteral("Port = ") + qEnvironmentVariable("CONNTEST_PG_TLS_PORT"),
                 QStringLiteral("Database = conntest"), QStringLiteral("SSLmode = disable")});
    odbcIni_ = folder_.filePath(QStringLiteral("odbc.ini"));
    QVERIFY(TestFiles::writeBytes(odbcIni_, faults.toUtf8()));
}

// Runs the program to its end and collects both streams. It does not fail the test itself:
// whatever goes wrong comes back as status -1, which the caller's comparison then reports.
Run TestCheckCommand::Check(const QStringList& arguments, const QByteArray& input) const
{
    QProcess process;
    // Starts from the test's own environment, so the program shares the home folder in which
    // rememberedValues has its password sealed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Nothing to draw on, and no platform plugin asked for.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("ODBCINI"), odbcIni_);
    process.setProcessEnvironment(environment);
    process.start(program_, arguments);
    if (!process.waitForStarted())
        return {};
    // write() only buffers the bytes. closeWriteChannel() lets them go out first and then closes
    // the pipe, so the program sees the end of its input. With the default empty input it sees
    // that end at once, which the "nothing on standard input" row relies on.
    process.write(input);
    process.closeWriteChannel();
    // The limit in milliseconds must stay well above the 15 s login time-out that ct_silent waits
    // out, or that row would end with -1 instead of ServerTimedOut.
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed process to be gone, so that the QProcess is not destroyed while it
        // is still running.
        process.waitForFinished();
        return {};
    }
    Run run;
    // exitCode() means nothing after a crash, so a crash is turned into -1 too.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

void TestCheckCommand::goodLogin_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("dataSource");
    // The protection line, and the certificate's line after it where the connection encrypts.
    QTest::addColumn<QString>("protection");
    // An empty certificate marks a connection without encryption; goodLogin derives its
    // expectation from that.
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("serverCheck");

    QTest::newRow("sqlite") << Kind::SQLite << "conntest_sqlite"
                            << "接続の保護: ローカルファイル (ネットワークを通りません)"
                            << QString() << QString();
    QTest::newRow("postgresql plain")
        << Kind::PostgreSQL << "conntest_pg"
        << "接続の保護: 暗号化なし (このコンピューター内: 127.0.0.1)" << QString() << QString();
    // Only the start of the protocol is given, since goodLogin accepts TLS 1.2 and 1.3 alike. The
    // certificate line is compared in full.
    QTest::newRow("postgresql tls")
        << Kind::PostgreSQL << "conntest_pg_tls"
        << "接続の保護: TLSv1."
        << "サーバー証明書: 検証していません (どの証明書も受け入れます) (SSLmode=require)"
        << "none";
    QTest::newRow("mariadb plain")
        << Kind::MariaDB << "conntest_mariadb"
        << "接続の保護: 暗号化なし (このコンピューター内: 127.0.0.1)" << QString() << QString();
    QTest::newRow("mariadb tls")
        << Kind::MariaDB << "conntest_mariadb_tls"
        << "接続の保護: TLSv1."
        << "サーバー証明書: 認証局とサーバー名を検証しています (SSLVERIFY=1)"
        << "certificateAndName";
}

// Logs in twice with the same values, once for text and once for JSON, and holds the two outputs
// against each other.
void TestCheckCommand::goodLogin()
{
    QFETCH(Kind, kind);
    QFETCH(QString, dataSource);
    QFETCH(QString, protection);
    QFETCH(QString, certificate);
    QFETCH(QString, serverCheck);
    TESTDB_REQUIRE(kind);
    // TESTDB_REQUIRE looks at the kind of database only. The encrypting data sources are known by
    // their section being present in the copied odbc.ini.
    if (!TestFiles::contents(odbcIni_).contains(("[" + dataSource + "]").toUtf8()))
        QSKIP("the encrypting data sources are not set up: run scripts/test");

    const Run text = Check({"--check", dataSource, "--user", "SCOTT", "--password-stdin"},
                           kPassword.toUtf8() + '\n');
    QVERIFY2(text.status == CheckCommand::LoggedIn, qPrintable(text.out + text.err));
    // Trimming first drops the final newline, which would otherwise give an empty last element and
    // upset the line count compared with the JSON below.
    const QStringList lines = text.out.trimmed().split(u'\n');
    QCOMPARE(lines.value(0), QStringLiteral("○ 接続しました: %1 / SCOTT").arg(dataSource));
    QCOMPARE(lines.value(1), QStringLiteral("データソース: %1 (%2)").arg(dataSource, odbcIni_));
    // indexOf with a regular expression wants the whole string to match, hence the trailing ".*".
    // The test for an index above 0 also covers -1, the answer when no line matches.
    const qsizetype at = lines.indexOf(QRegularExpression("^接続の保護: .*"));
    QVERIFY2(at > 0 && lines.at(at).startsWith(protection), qPrintable(text.out));
    const bool encrypted = !certificate.isEmpty();
    if (encrypted) {
        // The protocol and the cipher as the server names them.
        QVERIFY2(QRegularExpression("^接続の保護: TLSv1\\.[23] で暗号化 \\(\\S+\\)$")
                     .match(lines.at(at))
                     .hasMatch(),
                 qPrintable(lines.at(at)));
        // value() gives an empty string past the end, so a missing certificate line fails the
        // comparison instead of asserting.
        QCOMPARE(lines.value(at + 1), certificate);
    }
    QVERIFY(!text.out.contains(kPassword) && !text.err.contains(kPassword));

    // Written as --user=SCOTT here and as two arguments above, so both forms are exercised.
    const Run json = Check({"--check", dataSource, "--user=SCOTT", "--json", "--password-stdin"},
                           kPassword.toUtf8() + '\n');
    QCOMPARE(json.status, int(CheckCommand::LoggedIn));
    QJsonParseError error{};
    // fromJson takes the whole output as one document, so a stray line before or after the object
    // shows up as a parse error.
    const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8(), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(json.out));
    QCOMPARE(object.value("ok").toBool(), true);
    QCOMPARE(object.value("status").toInt(), 0);
    QCOMPARE(object.value("dataSource").toString(), dataSource);
    QCOMPARE(object.value("user").toString(), QStringLiteral("SCOTT"));
    // The same lines as the text, but for the opening's time.
    QStringList jsonLines;
    for (const QJsonValue& line : object.value("lines").toArray())
        jsonLines << line.toString();
    QCOMPARE(jsonLines.size(), lines.size());
    QCOMPARE(jsonLines.value(at), lines.at(at));
    const QJsonObject shield = object.value("protection").toObject();
    if (kind == Kind::SQLite) {
        QCOMPARE(shield.value("route").toString(), QStringLiteral("localFile"));
        // For a local file the key is absent altogether, not false: there is no network connection
        // to encrypt.
        QVERIFY(!shield.contains("encrypted"));
    } else {
        QCOMPARE(shield.value("route").toString(), QStringLiteral("thisMachine"));
        QCOMPARE(shield.value("encrypted").toBool(), encrypted);
        // Holds for the unencrypted rows as well: a connection within this machine does not count
        // as in the clear. Only protectionWords has a case where this is true.
        QCOMPARE(shield.value("inTheClear").toBool(), false);
        // Compares two booleans, so it checks both directions: a TLS protocol where the connection
        // encrypts, and none where it does not. A missing key reads as an empty string.
        QCOMPARE(shield.value("protocol").toString().startsWith("TLSv1."), encrypted);
        QCOMPARE(shield.value("serverCheck").toString(), serverCheck);
    }
    QVERIFY(object.value("facts").toObject().value("dbms").toString().size() > 0);
    QVERIFY(!json.out.contains(kPassword));
}

void TestCheckCommand::failedStep_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("dataSource");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("step");
    // A part of the verdict's last line that says what failed.
    QTest::addColumn<QString>("says");

    // The right password where the fault lies elsewhere, so that only that fault can show.
    const QString right = kPassword;
    // Also given in the rows that stop before a server could judge a password (unknown data
    // source, driver, closed port), where it must make no difference to the status.
    const QString wrong = kWrongPassword;
    // No server is involved here; the kind is only there because failedStep passes it to
    // TESTDB_REQUIRE.
    QTest::newRow("unknown data source") << Kind::PostgreSQL << "ct_nosuch_zz" << wrong
                                         << int(CheckCommand::DataSourceNotFound) << "dataSource"
                                         << "ct_nosuch_zz が見つかりません";
    QTest::newRow("driver library missing")
        << Kind::PostgreSQL << "ct_nolib" << wrong << int(CheckCommand::DriverNotLoaded) << "driver"
        << "No such file or directory";
    QTest::newRow("driver not in odbcinst.ini") << Kind::PostgreSQL << "ct_nodriver" << wrong
                                                << int(CheckCommand::DriverNotLoaded) << "driver"
                                                << "odbcinst.ini に定義されていません";
    QTest::newRow("closed port") << Kind::PostgreSQL << "ct_closed" << wrong
                                 << int(CheckCommand::ServerUnreachable) << "network"
                                 << "TCP 接続が拒否されました";
    QTest::newRow("wrong password postgresql") << Kind::PostgreSQL << "conntest_pg" << wrong
                                               << int(CheckCommand::LoginRefused) << "serverAnswer"
                                               << "拒否されました";
    QTest::newRow("wrong password mariadb") << Kind::MariaDB << "conntest_mariadb" << wrong
                                            << int(CheckCommand::LoginRefused) << "serverAnswer"
                                            << "拒否されました";
    // Needs the right password: the missing database must be what is reported, and not a refused
    // login.
    QTest::newRow("missing database postgresql")
        << Kind::PostgreSQL << "ct_pg_nodb" << right << int(CheckCommand::DatabaseMissing)
        << "serverAnswer"
        << "存在しません";
    QTest::newRow("missing database mariadb")
        << Kind::MariaDB << "ct_my_nodb" << right << int(CheckCommand::DatabaseMissing)
        << "serverAnswer"
        << "存在しません";
    QTest::newRow("encryption required") << Kind::PostgreSQL << "ct_tls" << right
                                         << int(CheckCommand::EncryptionRequired) << "serverAnswer"
                                         << "暗号化";
    // Waits out the whole login time-out of the dialog's Connect (15 s).
    QTest::newRow("listener never answers") << Kind::PostgreSQL << "ct_silent" << right
                                            << int(CheckCommand::ServerTimedOut) << "serverAnswer"
                                            << "タイムアウト";
}

// Checks the shape of the verdict as well as its status: a heading, any number of proven steps,
// then exactly one failed step at the end.
void TestCheckCommand::failedStep()
{
    QFETCH(Kind, kind);
    QFETCH(QString, dataSource);
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(QString, step);
    QFETCH(QString, says);
    TESTDB_REQUIRE(kind);
    // Without this variable the port in ct_tls was written empty, so the row could not reach the
    // server it is about.
    if (dataSource == u"ct_tls" && qEnvironmentVariableIsEmpty("CONNTEST_PG_TLS_PORT"))
        QSKIP("the encrypted-only server is not set up: run scripts/test");

    const Run text = Check({"--check", dataSource, "--user", "SCOTT", "--password-stdin"},
                           password.toUtf8() + '\n');
    QVERIFY2(text.status == status, qPrintable(QString::number(text.status) + '\n' + text.out));
    const QStringList lines = text.out.trimmed().split(u'\n');
    const qsizetype verdict = lines.indexOf(QStringLiteral("診断:"));
    // The heading must have a line before it, which is read next, and at least one step after it,
    // which lines.last() relies on.
    QVERIFY2(verdict > 0 && verdict + 1 < lines.size(), qPrintable(text.out));
    // The driver's message, then the verdict: the steps proven, then the one that failed.
    QCOMPARE(lines.value(verdict - 1), QString());
    for (qsizetype i = verdict + 1; i + 1 < lines.size(); ++i)
        QVERIFY2(lines.at(i).startsWith(QStringLiteral("○ ")), qPrintable(text.out));
    // The loop above stops short of the last line, so if the very first step fails it checks
    // nothing and this line is the whole verdict.
    QVERIFY2(lines.last().startsWith(QStringLiteral("× ")) && lines.last().contains(says),
             qPrintable(text.out));
    QVERIFY2(!text.out.contains(password) && !text.err.contains(password), qPrintable(text.out));

    const Run json = Check({"--json", "--check", dataSource, "--user", "SCOTT", "--password-stdin"},
                           password.toUtf8() + '\n');
    QCOMPARE(json.status, status);
    QJsonParseError error{};
    const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8(), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(json.out));
    QCOMPARE(object.value("ok").toBool(), false);
    QCOMPARE(object.value("status").toInt(), status);
    QCOMPARE(object.value("failedStep").toString(), step);
    const QJsonArray steps = object.value("verdict").toArray();
    // The JSON holds the steps without the heading: with 8 lines and the heading at index 4, 8 - 4
    // - 1 = 3 steps, at indexes 5 to 7.
    QCOMPARE(steps.size(), lines.size() - verdict - 1);
    QCOMPARE(steps.last().toString(), lines.last());
    QVERIFY(!object.value("message").toString().isEmpty());
    QVERIFY(!json.out.contains(password));
}

// The steps build on each other: the first three runs need the sealed password to be readable,
// then the key is removed, and the last two show what still works without it.
void TestCheckCommand::rememberedValues()
{
    TESTDB_REQUIRE(Kind::PostgreSQL);
    // Sealed under the key the program finds: the suite's home, not Qt's test folders.
    QStandardPaths::setTestModeEnabled(false);
    const QString sealed = DataProtection::Protect(kPassword);
    // Switched back at once; the program runs in its own process and is not affected by this
    // process's test mode.
    QStandardPaths::setTestModeEnabled(true);
    // Placed beside the program copy, which is where the program looks for it.
    const QString ini = folder_.filePath(QStringLiteral("Login.ini"));
    QVERIFY(TestFiles::writeBytes(
        ini, QStringLiteral("[DBInfo]\nDataBase= conntest_pg \nUserID=SCOTT\nPassWord=%1\n")
                 .arg(sealed)
                 .toUtf8()));

    // Everything as remembered, trimmed as Connect trims it.
    Run run = Check({"--check"});
    QVERIFY2(run.status == CheckCommand::LoggedIn, qPrintable(run.out + run.err));
    QVERIFY2(run.out.startsWith(QStringLiteral("○ 接続しました: conntest_pg / SCOTT\n")),
             qPrintable(run.out));
    // A value given replaces the remembered one alone: the sealed password goes to the data
    // source named.
    run = Check({"--check", "conntest_mariadb"});
    // The run happens either way, but its result counts only where this database is promised.
    if (TestDb::promised(Kind::MariaDB))
        QVERIFY2(run.status == CheckCommand::LoggedIn, qPrintable(run.out + run.err));
    // The other way round: only the user is replaced, and the data source and password come from
    // Login.ini.
    run = Check({"--check", "--user", "NOEMP"});
    QVERIFY2(run.status == CheckCommand::LoggedIn, qPrintable(run.out + run.err));
    QVERIFY(run.out.startsWith(QStringLiteral("○ 接続しました: conntest_pg / NOEMP\n")));
    // A password given needs no key: with the key gone, only the remembered one fails.
    TestFiles::removeAll(QDir::home().filePath(QStringLiteral(".config/conntest")));
    // As in the dialog, the field is then empty; here that is said first.
    run = Check({"--check"});
    // The exact status is left open; it only has to lie above Usage, so neither a successful login
    // nor a command line fault passes.
    QVERIFY2(run.status > CheckCommand::Usage, qPrintable(run.out + run.err));
    QVERIFY2(run.out.startsWith(QStringLiteral("注意: %1 に記憶されたパスワードを").arg(ini)),
             qPrintable(run.out));
    // Login.ini still holds the password that can no longer be opened, yet the login works because
    // one is given. The line ends in "\r\n" here, so it also shows that the carriage return is not
    // taken as part of the password.
    run = Check({"--check", "conntest_pg", "--user", "SCOTT", "--password-stdin"},
                kPassword.toUtf8() + "\r\n");
    QVERIFY2(run.status == CheckCommand::LoggedIn, qPrintable(run.out + run.err));
    // Removed so that the command line tests that follow do not find remembered values.
    TestFiles::removeAll(ini);
}

void TestCheckCommand::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    // Where the words go (the output for --help, the error output for a fault) and a part of
    // them.
    QTest::addColumn<bool>("toError");
    QTest::addColumn<QString>("says");

    QTest::newRow("help") << QStringList{"--help"} << QByteArray() << 0 << false << "使い方:";
    QTest::newRow("unknown option") << QStringList{"--check", "--verbose"} << QByteArray() << 2
                                    << true << "不明なオプションです: --verbose";
    // Uses the real password on purpose: the check at the end of commandLine then proves that the
    // refused argument is not echoed in the error text.
    QTest::newRow("password on the command line")
        << QStringList{"--check", "conntest_pg", "--password=" + kPassword} << QByteArray() << 2
        << true << "--password-stdin";
    QTest::newRow("two data sources")
        << QStringList{"--check", "a", "b"} << QByteArray() << 2 << true << "一つだけ";
    QTest::newRow("user without a value")
        << QStringList{"--check", "--user"} << QByteArray() << 2 << true << "--user";
    // Differs from the rows above: the command line is valid, so the status is 1 rather than 2 and
    // the message goes to the output, without the usage text being required.
    QTest::newRow("nothing on standard input")
        << QStringList{"--check", "conntest_pg", "--user", "SCOTT", "--password-stdin"}
        << QByteArray() << 1 << false << "標準入力からパスワードを読めません";
}

void TestCheckCommand::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(bool, toError);
    QFETCH(QString, says);
    const Run run = Check(arguments, input);
    QCOMPARE(run.status, status);
    QVERIFY2((toError ? run.err : run.out).contains(says), qPrintable(run.out + run.err));
    // A command line fault must bring the usage text on the error output and leave the standard
    // output empty, so a script reading the output gets nothing to misread.
    if (toError)
        QVERIFY2(run.err.contains(QStringLiteral("使い方:")) && run.out.isEmpty(),
                 qPrintable(run.out + run.err));
    QVERIFY(!run.out.contains(kPassword) && !run.err.contains(kPassword));
}

void TestCheckCommand::protectionWords_data()
{
    // What no test server can show: a server elsewhere, a socket, a product not known.
    QTest::addColumn<Route>("where");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<ServerCheck>("check");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("inTheClear");
    const QString plain = QStringLiteral("接続の保護: 暗号化なし");
    // The one row that is in the clear: it takes a network route, an answered question and no
    // encryption together. Each of the other rows lacks one of these.
    QTest::newRow("plain to another machine")
        << Route::Network << true << false << ServerCheck::None
        << QStringList{plain, "注意: 暗号化されていない接続です。パスワードとデータが暗号化されずに"
                              "ネットワーク上の db.example.com へ送られています"}
        << true;
    QTest::newRow("encrypted to another machine")
        << Route::Network << true << true << ServerCheck::Certificate
        << QStringList{"接続の保護: TLSv1.2 で暗号化 (ECDHE-RSA-AES256-GCM-SHA384)",
                       "サーバー証明書: 認証局 (または指紋) を検証、サーバー名は検証していません "
                       "(TLSPEERFP=ab:cd)"}
        << false;
    // Unencrypted like the first row, but the socket stays within this machine, so there is no
    // warning line and inTheClear is false.
    QTest::newRow("plain on a socket")
        << Route::LocalSocket << true << false << ServerCheck::None
        << QStringList{plain + " (このコンピューター内のソケット db.example.com)"} << false;
    // Not asked, so not claimed to be in the clear.
    QTest::newRow("unknown product")
        << Route::Network << false << false << ServerCheck::Unknown
        << QStringList{"接続の保護: 不明 (この製品の暗号化の調べ方がわかりません)、接続先は"
                       "ネットワーク上の db.example.com"}
        << false;
}

// Fills the structure by hand and calls the formatting functions directly, so no process or server
// is needed.
void TestCheckCommand::protectionWords()
{
    QFETCH(Route, where);
    QFETCH(bool, asked);
    QFETCH(bool, encrypted);
    QFETCH(ServerCheck, check);
    QFETCH(QStringList, lines);
    QFETCH(bool, inTheClear);
    ConnectionProtection protection;
    protection.Where = where;
    protection.Server = QStringLiteral("db.example.com");
    protection.Asked = asked;
    // The reason is set only where the question was not asked; the "unknown product" row expects
    // it back in brackets within the protection line.
    protection.Problem =
        asked ? QString() : QStringLiteral("この製品の暗号化の調べ方がわかりません");
    protection.Encrypted = encrypted;
    // Protocol, cipher and setting keep their defaults on an unencrypted connection, and the
    // expected lines then name none of them.
    if (encrypted) {
        protection.Protocol = QStringLiteral("TLSv1.2");
        protection.Cipher = QStringLiteral("ECDHE-RSA-AES256-GCM-SHA384");
        protection.CheckSetting = QStringLiteral("TLSPEERFP=ab:cd");
    }
    protection.ServerCheck = check;
    QCOMPARE(ProtectionLines(protection), lines);
    const QJsonObject json = ProtectionJson(protection);
    QCOMPARE(json.value("inTheClear").toBool(), inTheClear);
    // Three states in one key: true, false, and null for not asked. The key has to be present even
    // then, because a missing one reads as undefined, for which isNull() is false.
    QCOMPARE(json.value("encrypted").isNull(), !asked);
}

// Supplies the program's main function. The moc output is included after it because the Q_OBJECT
// class is defined in this .cpp and not in a header.
CONNTEST_TEST_MAIN(TestCheckCommand)
#include "tst_checkcommand.moc"
