// A failed Connect says where it failed: each fault, made real, names its step in the verdict that
// follows the driver's message, and the password never shows.
#include "LocalPort.h"
#include "ModalDriver.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "Unit1.h"
#include "Unit2.h"
#include "controls/Application.h"
#include "controls/LabeledEdit.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"
#include "odbc/login/LoginError.h"
#include "odbc/login/LoginVerdict.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using TestDb::Kind;
using Step = LoginFacts::Step;
using Answer = LoginFacts::Answer;

namespace {

// A wrong password for the test accounts, which log in with the one in faults_data(). It is odd
// enough that finding it in a report can only mean a leak, not chance text.
const QString kProvider = QStringLiteral("OraOLEDB.Oracle.1");
const QString kPassword = QStringLiteral("Zq7-secret-Hv4");

// A listener whose queue is full: the system drops every further handshake, so a connection gets
// no answer at all.
class FullQueue {
public:
    // Binds to port 0, so the system picks a free port on the loopback address. The constructor
    // then fills the listener's queue with its own connections, which nothing accepts.
    FullQueue()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
        // Reads the chosen port back into the address. The connects below reuse that address, and
        // without this step they would aim at port 0.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        // Linux still admits a connection with a backlog of 0, so the queue has to be filled
        // before it counts as full.
        listen(fd_, 0);
        // Non-blocking sockets let connect() return at once, even for those whose handshake is
        // dropped. They stay open for the object's lifetime, because closing them could free the
        // queue.
        for (int& waiting : waiting_) {
            waiting = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect(waiting, reinterpret_cast<sockaddr*>(&address), size);
        }
    }
    ~FullQueue()
    {
        for (const int waiting : waiting_)
            close(waiting);
        close(fd_);
    }
    // A copy would hold the same descriptors, and both destructors would close them.
    FullQueue(const FullQueue&) = delete;
    FullQueue& operator=(const FullQueue&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    int waiting_[3] = {-1, -1, -1};
};

}  // namespace

// Drives real logins against data sources that are each broken in one place, then checks the
// thrown facts, the report text, the error box and the clipboard. The ports are members, so they
// are open before initTestCase() writes their numbers into the copied odbc.ini, and they stay in
// use until the last test has run. The tests find the faults by data source name through ODBCINI,
// so initTestCase() must finish first.
class TestLoginVerdict : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void faults_data();
    void faults();
    void reportInWindow_data();
    void reportInWindow();
    void copyFromErrorBox();
    void longMessageWordForWord();

private:
    QString Section(const QString& name, const QString& driver, const QStringList& lines);

    QTemporaryDir folder_;
    // The two ports differ in how far a connection gets. The closed one refuses it, so the network
    // step fails; the silent one accepts it but sends nothing, so the login times out at the
    // server's answer.
    LocalPort closed_{false};
    LocalPort silent_{true};
    FullQueue full_;
};

QString TestLoginVerdict::Section(const QString& name, const QString& driver,
                                  const QStringList& lines)
{
    // Section("ct_x", "MariaDB", {"PORT = 1"}) gives a blank line, then "[ct_x]", "Driver =
    // MariaDB" and "PORT = 1". The leading line break keeps the header on a line of its own even
    // if the text before it has no final one. All three values go in with one arg() call, so a
    // percent sign in one is not taken for a placeholder.
    return QStringLiteral("\n[%1]\nDriver = %2\n%3\n").arg(name, driver, lines.join(u'\n'));
}

// Copies the prepared odbc.ini, appends one section for each made fault and points ODBCINI at the
// copy. The original file is only read.
void TestLoginVerdict::initTestCase()
{
    const QString original = qEnvironmentVariable("ODBCINI");
    // A skip here skips every test of the class, since none can run without the prepared data
    // sources.
    if (original.isEmpty())
        QSKIP("the test data sources are not set up: run scripts/test");
    QVERIFY(folder_.isValid());
    const QString pg = QStringLiteral("PostgreSQL Unicode");
    // Takes the text after the section header, then after the next "Port = ", up to the line end:
    // "Port = 5433" yields "5433". The match is exact in case and spacing, and the entry must have
    // such a line, or the search would run on into a later section.
    const QString pgPort = QStringLiteral("Port = %1")
                               .arg(QString::fromLatin1(TestFiles::contents(original))
                                        .section(QStringLiteral("[conntest_pg]"), 1)
                                        .section(QStringLiteral("Port = "), 1)
                                        .section(u'\n', 0, 0));
    QString ini = QString::fromUtf8(TestFiles::contents(original));
    // The next three sections break the driver step in different ways: a path to no file, a name
    // that is not defined, and a library that is there but needs another one that is not.
    ini += Section(QStringLiteral("ct_nolib"), QStringLiteral("/nonexistent/libct_nolib.so"),
                   {QStringLiteral("Servername = 127.0.0.1")});
    ini += Section(QStringLiteral("ct_nodriver"), QStringLiteral("No Such Driver"),
                   {QStringLiteral("Servername = 127.0.0.1")});
    ini += Section(QStringLiteral("ct_nodep"), QStringLiteral(CONNTEST_NEEDS_ABSENT),
                   {QStringLiteral("Servername = 127.0.0.1")});
    // The .invalid top-level domain is reserved, so no DNS server should resolve this name.
    ini += Section(QStringLiteral("ct_nohost"), pg,
                   {QStringLiteral("Servername = nohost.invalid"), QStringLiteral("Port = 5432")});
    ini += Section(QStringLiteral("ct_closed"), pg,
                   {QStringLiteral("Servername = 127.0.0.1"),
                    QStringLiteral("Port = %1").arg(closed_.Port())});
    ini += Section(QStringLiteral("ct_silent"), pg,
                   {QStringLiteral("Servername = 127.0.0.1"),
                    QStringLiteral("Port = %1").arg(silent_.Port())});
    ini += Section(
        QStringLiteral("ct_full"), pg,
        {QStringLiteral("Servername = 127.0.0.1"), QStringLiteral("Port = %1").arg(full_.Port())});
    // Uses the real server's port, so that the login gets as far as the server and only the
    // database name is wrong.
    ini += Section(
        QStringLiteral("ct_pg_nodb"), pg,
        {QStringLiteral("Servername = 127.0.0.1"), pgPort, QStringLiteral("Database = nosuchdb")});
    // The same extraction as for PostgreSQL, but this section spells its key PORT in capitals.
    const QString myPort = QString::fromLatin1(TestFiles::contents(original))
                               .section(QStringLiteral("[conntest_mariadb]"), 1)
                               .section(QStringLiteral("PORT = "), 1)
                               .section(u'\n', 0, 0);
    ini += Section(QStringLiteral("ct_my_nodb"), QStringLiteral("MariaDB"),
                   {QStringLiteral("SERVER = 127.0.0.1"), QStringLiteral("PORT = ") + myPort,
                    QStringLiteral("DATABASE = nosuchdb")});
    // A client that does not encrypt, at a server that takes encrypted connections only.
    ini += Section(QStringLiteral("ct_tls"), pg,
                   {QStringLiteral("Servername = 127.0.0.1"),
                    QStringLiteral("Port = ") + qEnvironmentVariable("CONNTEST_PG_TLS_PORT"),
                    QStringLiteral("Database = postgres"), QStringLiteral("SSLmode = disable")});
    const QString copy = folder_.filePath(QStringLiteral("odbc.ini"));
    QVERIFY(TestFiles::writeBytes(copy, ini.toUtf8()));
    // Holds for the whole process, so every later login in this program, also those through the
    // forms, sees the added sections.
    qputenv("ODBCINI", QFile::encodeName(copy));
}

// Each row names a data source, the password to try, the step that must fail, the server's answer
// and a piece of the last verdict line. The answer is None wherever the fault comes before the
// server could speak.
void TestLoginVerdict::faults_data()
{
    QTest::addColumn<QString>("dataSource");
    QTest::addColumn<QString>("password");
    QTest::addColumn<Step>("step");
    QTest::addColumn<Answer>("answer");
    // A part of the verdict's last line that says what failed.
    QTest::addColumn<QString>("says");

    // The right password where the fault lies elsewhere, so that only that fault can show.
    const QString wrong = kPassword;
    const QString right = QStringLiteral("MAPLE");
    QTest::newRow("unknown data source") << "ct_nosuch_zz" << wrong << Step::DataSource
                                         << Answer::None << "ct_nosuch_zz が見つかりません";
    // The name is conntest_pg with one letter added, near enough for the verdict to suggest the
    // real one.
    QTest::newRow("one edit away")
        << "conntest_pgx" << wrong << Step::DataSource << Answer::None << "近い名前: conntest_pg";
    // The driver manager matches names without regard to case: the entry is found, and the
    // verdict gives its own spelling.
    QTest::newRow("another case") << "CONNTEST_PG" << wrong << Step::ServerAnswer
                                  << Answer::LoginRefused << "拒否されました";
    QTest::newRow("driver library missing")
        << "ct_nolib" << wrong << Step::Driver << Answer::None << "No such file or directory";
    QTest::newRow("driver not in odbcinst.ini")
        << "ct_nodriver" << wrong << Step::Driver << Answer::None
        << "odbcinst.ini に定義されていません";
    QTest::newRow("driver's dependency missing")
        << "ct_nodep" << wrong << Step::Driver << Answer::None << "libct_absent.so";
    QTest::newRow("host does not resolve")
        << "ct_nohost" << wrong << Step::Network << Answer::None << "の名前を解決できません";
    QTest::newRow("closed port") << "ct_closed" << wrong << Step::Network << Answer::None
                                 << "TCP 接続が拒否されました";
    // Compare with the next row. Here the TCP handshake never completes, so the network step
    // fails; there it completes, the network step counts as proven, and the wait ends at the
    // server's answer.
    QTest::newRow("handshake never answered")
        << "ct_full" << wrong << Step::Network << Answer::None << "応答がありません";
    QTest::newRow("listener never answers")
        << "ct_silent" << right << Step::ServerAnswer << Answer::TimedOut << "タイムアウト";
    QTest::newRow("wrong password postgresql")
        << "conntest_pg" << wrong << Step::ServerAnswer << Answer::LoginRefused << "拒否されました";
    QTest::newRow("wrong password mariadb") << "conntest_mariadb" << wrong << Step::ServerAnswer
                                            << Answer::LoginRefused << "拒否されました";
    QTest::newRow("missing database postgresql")
        << "ct_pg_nodb" << right << Step::ServerAnswer << Answer::DatabaseMissing << "存在しません";
    QTest::newRow("missing database mariadb")
        << "ct_my_nodb" << right << Step::ServerAnswer << Answer::DatabaseMissing << "存在しません";
    QTest::newRow("encryption required")
        << "ct_tls" << right << Step::ServerAnswer << Answer::EncryptionRequired << "暗号化";
}

void TestLoginVerdict::faults()
{
    QFETCH(QString, dataSource);
    QFETCH(QString, password);
    QFETCH(Step, step);
    QFETCH(Answer, answer);
    QFETCH(QString, says);
    // The data source name tells which server the row needs; "_my_" catches ct_my_nodb. Rows that
    // fail before reaching a server go with PostgreSQL.
    if (dataSource.contains(u"mariadb") || dataSource.contains(u"_my_"))
        TESTDB_REQUIRE(Kind::MariaDB);
    else
        TESTDB_REQUIRE(Kind::PostgreSQL);
    // Only this row needs the second server, so only it is skipped when the port is not set.
    if (dataSource == u"ct_tls" && qEnvironmentVariableIsEmpty("CONNTEST_PG_TLS_PORT"))
        QSKIP("the encrypted-only server is not set up: run scripts/test");

    TADOConnection connection;
    connection.SetProvider(kProvider);
    // The silent listener would otherwise hold the login for the usual 15 s.
    connection.SetConnectionTimeout(3);
    connection.SetConnectionString(
        QStringLiteral("Data Source=%1;User ID=SCOTT;Password=%2").arg(dataSource, password));
    // An exception of another type is not caught here and fails the test as well, so the login
    // must fail with ELoginError.
    try {
        connection.SetConnected(true);
        QFAIL("the login succeeded");
    } catch (const ELoginError& error) {
        const LoginFacts& facts = error.Facts();
        const QString report = TApplication::ReportText(error);
        const QStringList lines = LoginVerdict::Lines(facts);
        QVERIFY2(facts.failedStep == step, qPrintable(report));
        QVERIFY2(facts.answer == answer, qPrintable(report));
        // The verdict stops at the failed step, so its last line carries the cross. The loop below
        // leaves that line out and does nothing when the first step is the one that failed.
        QVERIFY2(lines.last().startsWith(QStringLiteral("× ")), qPrintable(report));
        QVERIFY2(lines.last().contains(says), qPrintable(report));
        // Every step before the failed one is shown as proven.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            QVERIFY2(lines.at(i).startsWith(QStringLiteral("○ ")), qPrintable(report));
        // The driver's message first, as it came, with the report's full stop.
        QVERIFY(report.startsWith(TApplication::WithFullStop(error.Message()) + u'\n'));
        // Checks whichever password the row used, the right one included.
        QVERIFY2(!report.contains(password), qPrintable(report));
        if (dataSource == u"CONNTEST_PG")
            QVERIFY2(lines.first().contains(QStringLiteral("定義での綴り: conntest_pg")),
                     qPrintable(report));
    }
}

void TestLoginVerdict::reportInWindow_data()
{
    QTest::addColumn<QString>("dataSource");
    QTest::addColumn<QString>("says");
    QTest::newRow("unknown data source") << "ct_nosuch_zz"
                                         << "ct_nosuch_zz が見つかりません";
    QTest::newRow("driver's dependency missing") << "ct_nodep"
                                                 << "libct_absent.so";
    QTest::newRow("wrong password") << "conntest_pg"
                                    << "拒否されました";
}

// Goes the way a user does: click Connect, fill in the dialog, confirm it, and read the error box.
// The settings file is removed before and after, so no saved values carry over between tests.
void TestLoginVerdict::reportInWindow()
{
    QFETCH(QString, dataSource);
    QFETCH(QString, says);
    TESTDB_REQUIRE(Kind::PostgreSQL);
    TestFiles::removeAll(TForm2::SettingsFilePath());
    ModalDriver driver;
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The reactions are queued before the click, in the order the windows appear: first the login
    // dialog, then the error box. The click opens them, so it would be too late to queue them
    // afterwards.
    driver.expect([&](QWidget* window) {
        auto* dialog = qobject_cast<TForm2*>(window);
        QVERIFY(dialog);
        dialog->LabeledEdit1->setText(dataSource);
        dialog->LabeledEdit2->setText(QStringLiteral("SCOTT"));
        dialog->LabeledEdit3->setText(kPassword);
        QTest::mouseClick(dialog->Button1, Qt::LeftButton);
    });
    driver.answer(QStringLiteral("OK"));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    // Zero pending means that both expected windows did appear.
    QTRY_COMPARE(driver.pending(), 0);
    const QList<ModalDriver::Report> reports = driver.take();
    QCOMPARE(reports.size(), 1);
    const QString text = reports.first().text;
    // The heading stands between the driver's message and the verdict lines, set off by a blank
    // line.
    QVERIFY2(text.contains(QStringLiteral("\n\n診断:\n")), qPrintable(text));
    QVERIFY2(text.contains(says), qPrintable(text));
    QVERIFY2(!text.contains(kPassword), qPrintable(text));
    // SQL Test must stay disabled after a failed Connect.
    QVERIFY(!form.Button2->isEnabled());
    TestFiles::removeAll(TForm2::SettingsFilePath());
}

void TestLoginVerdict::copyFromErrorBox()
{
    TESTDB_REQUIRE(Kind::PostgreSQL);
    // Emptied first, so that text left from before cannot pass for the copy.
    QGuiApplication::clipboard()->clear();
    TADOConnection connection;
    connection.SetProvider(kProvider);
    connection.SetConnectionString(
        QStringLiteral("Data Source=ct_closed;User ID=SCOTT;Password=%1").arg(kPassword));
    QString shown;
    ModalDriver driver;
    driver.expect([&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        QVERIFY(box);
        // Kept for the comparison after the box is gone. Ctrl+C has to come before the click on
        // OK, which closes the box.
        shown = box->text();
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        box->button(QMessageBox::Ok)->click();
    });
    // RunHandler turns the exception from the failed login into the message box that the reaction
    // above handles.
    RunHandler([&] { connection.SetConnected(true); });
    QCOMPARE(driver.pending(), 0);
    const QString copied = QGuiApplication::clipboard()->text();
    // Contains rather than equals, because the copy also carries the application's title.
    QVERIFY2(copied.contains(shown), qPrintable(copied));
    QVERIFY(shown.contains(QStringLiteral("TCP 接続が拒否されました")));
    QVERIFY(copied.contains(Application()->Title()));
    QVERIFY(!copied.contains(kPassword));
}

void TestLoginVerdict::longMessageWordForWord()
{
    TESTDB_REQUIRE(Kind::PostgreSQL);
    TADOConnection connection;
    connection.SetProvider(kProvider);
    connection.SetConnectionString(TestDb::adoConnectionString(Kind::PostgreSQL));
    connection.SetConnected(true);
    TADOQuery query;
    query.SetConnection(&connection);
    // 3,000 characters without a line break, with characters of three bytes in UTF-8 where the
    // driver used to cut (it keeps 4,095 bytes of a message at most).
    QString long_;
    // Every tenth piece is three characters in five bytes, the others three in three: 100 × 5 +
    // 900 × 3 = 3,200 bytes for 3,000 characters, which stays under the driver's limit.
    for (int i = 0; i < 1000; ++i)
        long_ += i % 10 == 0 ? QStringLiteral("a語b") : QStringLiteral("abc");
    // The text goes into a quoted RAISE format, so it must hold no quote and no percent sign;
    // these letters have neither.
    query.SQLAdd(QStringLiteral("DO $$BEGIN RAISE EXCEPTION '") + long_
                 + QStringLiteral("'; END$$"));
    try {
        query.Open();
        QFAIL("the statement succeeded");
    } catch (const EDatabaseError& error) {
        // On failure only the first 200 characters are printed. The single record checked next
        // shows that the message was not split up.
        QVERIFY2(error.Message().contains(long_), qPrintable(error.Message().left(200)));
        QCOMPARE(error.Records().size(), 1);
    }
}

CONNTEST_TEST_MAIN(TestLoginVerdict)
#include "tst_loginverdict.moc"
