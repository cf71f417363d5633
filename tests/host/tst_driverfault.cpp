// A driver that crashes, aborts, exits, hangs or spins in one of its calls ends only its own
// process: the window stays up, the report names the driver and what its process died of, the
// connection is closed, and Connect and SQL Test work right after. The driver is the test's own
// (FaultDriver.cpp), which passes everything else on to sqliteodbc.
#include <QDeadlineTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <csignal>
#include <stdexcept>

#include "ModalDriver.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "Unit1.h"
#include "Unit2.h"
#include "controls/LabeledEdit.h"
#include "controls/grid/DBGrid.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"

using TestDb::Kind;

namespace {

const QStringList kCalls{QStringLiteral("SQLDriverConnect"), QStringLiteral("SQLExecDirect"),
                         QStringLiteral("SQLFetch"),         QStringLiteral("SQLGetData"),
                         QStringLiteral("SQLEndTran"),       QStringLiteral("SQLGetDiagRec")};
const QStringList kFaults{QStringLiteral("crash"), QStringLiteral("abort"), QStringLiteral("exit"),
                          QStringLiteral("hang"), QStringLiteral("spin")};

QString FaultDsn(const QString& call, const QString& fault)
{
    return QStringLiteral("fault_%1_%2").arg(call, fault);
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestDriverFault : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void faultOfTheDriverLeavesTheWindowUp_data();
    void faultOfTheDriverLeavesTheWindowUp();
    // psqlODBC meets a server process that is killed during a fetch, ten times in a row.
    void serverProcessKilledDuringALargeFetch();

private:
    void Connect(const QString& dataSource);
    // Escape on the grid every half second until the command has ended.
    void PressEscapeWhileBusy();
    void WriteEditedRow(bool stuck);
    void WaitForServer(Kind kind);

    QTemporaryDir odbc_;
    TForm1* form_ = nullptr;
    ModalDriver* driver_ = nullptr;
    QTimer escapes_;
};

void TestDriverFault::initTestCase()
{
    TESTDB_REQUIRE(Kind::SQLite);
    QVERIFY(odbc_.isValid());
    // The test's driver, registered beside the test servers' ones, and a data source for each
    // call and fault on the same SQLite database as conntest_sqlite.
    const QString system = qEnvironmentVariable("ODBCSYSINI");
    QByteArray drivers = ReadAll(system + QStringLiteral("/odbcinst.ini"));
    drivers += "\n[ConntestFault]\nDriver = " CONNTEST_FAULT_DRIVER "\n";
    QByteArray sources = ReadAll(qEnvironmentVariable("ODBCINI"));
    const QRegularExpressionMatch database =
        QRegularExpression(
            QStringLiteral("\\[conntest_sqlite\\][^\\[]*?Database\\s*=\\s*([^\\n]+)"))
            .match(QString::fromUtf8(sources));
    QVERIFY(database.hasMatch());
    // SQLite's EMP has no column read in pieces: SQLGetData's data sources read one that has.
    const QString pieces = odbc_.filePath(QStringLiteral("pieces.db"));
    {
        // The data source does not create files: an empty one is an empty database.
        QFile empty(pieces);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        TestDb::Direct sqlite(Kind::SQLite);
        sqlite.exec(QStringLiteral("ATTACH DATABASE '%1' AS pieces").arg(pieces));
        sqlite.exec(
            QStringLiteral("CREATE TABLE pieces.EMP (EMPNO INTEGER PRIMARY KEY, NOTE TEXT)"));
        sqlite.exec(QStringLiteral("INSERT INTO pieces.EMP VALUES (1, 'a long text')"));
        sqlite.exec(QStringLiteral("DETACH DATABASE pieces"));
    }
    for (const QString& call : kCalls) {
        for (const QString& fault : kFaults) {
            sources += QStringLiteral("\n[%1]\nDriver = ConntestFault\nDatabase = %2\nNoCreat = 1\n"
                                      "FaultIn = %3\nFault = %4\n")
                           .arg(FaultDsn(call, fault),
                                call == u"SQLGetData" ? pieces : database.captured(1).trimmed(),
                                call, fault)
                           .toUtf8();
        }
    }
    QFile inst(odbc_.filePath(QStringLiteral("odbcinst.ini")));
    QVERIFY(inst.open(QIODevice::WriteOnly));
    inst.write(drivers);
    inst.close();
    QFile ini(odbc_.filePath(QStringLiteral("odbc.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(sources);
    ini.close();
    qputenv("ODBCSYSINI", QFile::encodeName(odbc_.path()));
    qputenv("ODBCINI", QFile::encodeName(ini.fileName()));
    TestDb::resetEmp(Kind::SQLite);
}

void TestDriverFault::init()
{
    TestFiles::removeAll(TForm2::SettingsFilePath());
    driver_ = new ModalDriver;
    form_ = new TForm1;
    form_->resize(700, 500);
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_));
}

void TestDriverFault::cleanup()
{
    escapes_.stop();
    delete form_;
    form_ = nullptr;
    delete driver_;
    driver_ = nullptr;
    TestFiles::removeAll(TForm2::SettingsFilePath());
}

void TestDriverFault::Connect(const QString& dataSource)
{
    driver_->expect([=](QWidget* window) {
        auto* dialog = qobject_cast<TForm2*>(window);
        QVERIFY(dialog);
        dialog->LabeledEdit1->setText(dataSource);
        dialog->LabeledEdit2->setText(QStringLiteral("SCOTT"));
        dialog->LabeledEdit3->setText(QStringLiteral("MAPLE"));
        QTest::mouseClick(dialog->Button1, Qt::LeftButton);
    });
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(driver_->pending(), 0);
}

void TestDriverFault::PressEscapeWhileBusy()
{
    escapes_.disconnect();
    connect(&escapes_, &QTimer::timeout, this, [this] {
        QCoreApplication::postEvent(form_->DBGrid1,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, {}));
    });
    escapes_.start(500);
}

// ENAME of the second row changed, and Down: the row is written in a transaction of its own.
void TestDriverFault::WriteEditedRow(bool stuck)
{
    TDBGrid* grid = form_->DBGrid1;
    QAbstractItemModel* model = grid->model();
    int ename = -1;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (model->headerData(c, Qt::Horizontal).toString().compare(u"ENAME", Qt::CaseInsensitive)
            == 0)
            ename = c;
    }
    QVERIFY(ename >= 0);
    const QModelIndex index = model->index(1, ename);
    grid->setFocus();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
    QCOMPARE(form_->ADOQuery1->RecNo(), 1);
    grid->setCurrentIndex(index);
    const auto target = [grid] {
        return QApplication::focusWidget() ? QApplication::focusWidget() : grid;
    };
    for (const QChar ch : QStringLiteral("WRITTEN")) {
        QTest::sendKeyEvent(QTest::Press, target(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, target(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    if (stuck)
        PressEscapeWhileBusy();
    QTest::keyClick(target(), Qt::Key_Down);
}

void TestDriverFault::faultOfTheDriverLeavesTheWindowUp_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("fault");
    // What the report says besides the driver's library.
    QTest::addColumn<QString>("told");
    const QString segv = QStringLiteral("シグナル 11 (SIGSEGV");
    const QString abrt = QStringLiteral("シグナル 6 (SIGABRT");
    const QString exit3 = QStringLiteral("終了コード 3 で終了しました");
    const QString noAnswer = QStringLiteral("中止に 5 秒以内に応答しなかったため");
    const QString givenUp = QStringLiteral("接続の試行を中止しました.");
    const auto row = [](const QString& call, const QString& fault, const QString& told) {
        QTest::addRow("%s, %s", qPrintable(call), qPrintable(fault)) << call << fault << told;
    };
    row(QStringLiteral("SQLDriverConnect"), QStringLiteral("crash"), segv);
    row(QStringLiteral("SQLDriverConnect"), QStringLiteral("exit"), exit3);
    row(QStringLiteral("SQLDriverConnect"), QStringLiteral("hang"), givenUp);
    row(QStringLiteral("SQLExecDirect"), QStringLiteral("crash"), segv);
    row(QStringLiteral("SQLExecDirect"), QStringLiteral("abort"), abrt);
    row(QStringLiteral("SQLExecDirect"), QStringLiteral("hang"), noAnswer);
    row(QStringLiteral("SQLFetch"), QStringLiteral("crash"), segv);
    row(QStringLiteral("SQLFetch"), QStringLiteral("spin"), noAnswer);
    row(QStringLiteral("SQLGetData"), QStringLiteral("abort"), abrt);
    row(QStringLiteral("SQLGetDiagRec"), QStringLiteral("crash"), segv);
    row(QStringLiteral("SQLEndTran"), QStringLiteral("crash"), segv);
    row(QStringLiteral("SQLEndTran"), QStringLiteral("spin"), noAnswer);
}

void TestDriverFault::faultOfTheDriverLeavesTheWindowUp()
{
    QFETCH(QString, call);
    QFETCH(QString, fault);
    QFETCH(QString, told);
    const bool stuck = fault == u"hang" || fault == u"spin";
    const bool connecting = call == u"SQLDriverConnect";
    const bool writing = call == u"SQLEndTran";
    const QString dsn = FaultDsn(call, fault);

    if (stuck && connecting)
        PressEscapeWhileBusy();
    Connect(dsn);
    if (!connecting) {
        QVERIFY2(driver_->reports.isEmpty(), qPrintable(driver_->reports.value(0).text));
        QVERIFY(form_->ADOConnection1->Connected());
        if (writing) {
            QTest::mouseClick(form_->Button2, Qt::LeftButton);
            QVERIFY2(driver_->reports.isEmpty(), qPrintable(driver_->reports.value(0).text));
            WriteEditedRow(stuck);
        } else {
            if (stuck)
                PressEscapeWhileBusy();
            QTest::mouseClick(form_->Button2, Qt::LeftButton);
        }
    }
    escapes_.stop();

    QVERIFY(form_->isVisible());
    QCOMPARE(driver_->reports.size(), 1);
    const QString report = driver_->reports.first().text;
    QVERIFY2(report.contains(told), qPrintable(report));
    if (!(connecting && stuck))
        QVERIFY2(report.contains(QStringLiteral(CONNTEST_FAULT_DRIVER)), qPrintable(report));
    if (writing) {
        // The commit was sent and its answer never came.
        QVERIFY2(report.contains(QStringLiteral("書き込みが確定したかどうか分かりません")),
                 qPrintable(report));
    }
    driver_->reports.clear();
    // Closed: SQL Test and DisConnect are not offered; a record being written keeps its text.
    QVERIFY(!form_->ADOConnection1->Connected());
    QVERIFY(!form_->Button2->isEnabled());
    QVERIFY(!form_->Button3->isEnabled());
    QVERIFY(form_->Button1->isEnabled());
    if (writing) {
        QVERIFY(form_->ADOQuery1->Active());
        QVERIFY(form_->ADOQuery1->State() == TDataSetState::dsEdit);
    }

    // The next Connect starts a new host, and SQL Test reads every row.
    Connect(TestDb::dsn(Kind::SQLite));
    QVERIFY2(driver_->reports.isEmpty(), qPrintable(driver_->reports.value(0).text));
    QVERIFY(form_->ADOConnection1->Connected());
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    QVERIFY2(driver_->reports.isEmpty(), qPrintable(driver_->reports.value(0).text));
    QVERIFY(form_->ADOQuery1->Active());
    QCOMPARE(form_->DBGrid1->model()->rowCount(), 15);
    if (writing)
        TestDb::resetEmp(Kind::SQLite);
}

void TestDriverFault::WaitForServer(Kind kind)
{
    // After a server process is killed, PostgreSQL ends the others and recovers before it takes
    // connections again.
    QDeadlineTimer deadline(60000);
    for (;;) {
        try {
            TestDb::Direct(kind).scalar(QStringLiteral("SELECT 1"));
            return;
        } catch (const std::runtime_error& e) {
            if (deadline.hasExpired())
                QFAIL(e.what());
        }
        QTest::qWait(200);
    }
}

void TestDriverFault::serverProcessKilledDuringALargeFetch()
{
    TESTDB_REQUIRE(Kind::PostgreSQL);
    constexpr int kRuns = 10;
    constexpr int kExtraRows = 500000;
    TestDb::resetEmp(Kind::PostgreSQL);
    {
        // Flushed at its commit: the test servers commit without waiting for the log, and a
        // killed server process takes the log not yet written with it.
        TestDb::Direct rows(Kind::PostgreSQL);
        rows.exec(QStringLiteral("SET synchronous_commit = on"));
        rows.exec(QStringLiteral("INSERT INTO EMP SELECT 100000 + g, 'N' || g, 'CLERK', 7902, "
                                 "DATE '1981-01-01' + g % 1000, 800 + g % 100, NULL, 20 "
                                 "FROM generate_series(1, %1) g")
                      .arg(kExtraRows));
    }
    for (int run = 0; run < kRuns; ++run) {
        WaitForServer(Kind::PostgreSQL);
        Connect(TestDb::dsn(Kind::PostgreSQL));
        QVERIFY2(driver_->reports.isEmpty(), qPrintable(driver_->reports.value(0).text));
        QVERIFY(form_->ADOConnection1->Connected());
        // Once the window's connection has fetched its first block, its server process is
        // killed as the out-of-memory killer would.
        TestDb::Direct watcher(Kind::PostgreSQL);
        bool killed = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (killed)
                return;
            const QString pid = watcher.scalar(
                QStringLiteral("SELECT pid FROM pg_stat_activity WHERE usename = 'SCOTT' "
                               "AND pid <> pg_backend_pid() AND query ILIKE 'fetch%'"));
            if (!pid.isEmpty())
                killed = ::kill(pid_t(pid.toInt()), SIGKILL) == 0;
        });
        watch.start(20);
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        watch.stop();
        QVERIFY2(killed, qPrintable(QStringLiteral("run %1 not killed; %2 reports: %3, rows %4")
                                        .arg(run)
                                        .arg(driver_->reports.size())
                                        .arg(driver_->reports.value(0).text)
                                        .arg(form_->DBGrid1->model()->rowCount())));
        QVERIFY(form_->isVisible());
        QCOMPARE(driver_->reports.size(), 1);
        QVERIFY(!driver_->reports.first().text.isEmpty());
        driver_->reports.clear();
        QVERIFY(!form_->ADOQuery1->Active());
        if (form_->ADOConnection1->Connected())
            QTest::mouseClick(form_->Button3, Qt::LeftButton);
        driver_->reports.clear();
        QVERIFY(form_->Button1->isEnabled());
    }
    WaitForServer(Kind::PostgreSQL);
    Connect(TestDb::dsn(Kind::PostgreSQL));
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    QVERIFY2(driver_->reports.isEmpty(), qPrintable(driver_->reports.value(0).text));
    QCOMPARE(form_->DBGrid1->model()->rowCount(), 15 + kExtraRows);
    TestDb::resetEmp(Kind::PostgreSQL);
}

CONNTEST_TEST_MAIN(TestDriverFault)
#include "tst_driverfault.moc"
