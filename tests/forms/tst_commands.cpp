/*
 * Clicks through the main window and its login dialog as a user would, against live databases, and
 * checks what connecting, cancelling, querying and disconnecting leave in the grid, the buttons,
 * the settings file and the reports. Each test gets a new form and no settings file. Connect hands
 * the dialog's answer to the ModalDriver before the click that opens the dialog, and the reports
 * shown on the way are read from the driver afterwards. TESTDB_REQUIRE comes before a test first
 * touches its database, and resetEmp before a test that counts rows. The long fetch is tested with
 * events queued ahead of the click, so that they arrive while it runs.
 */
#include <QAbstractButton>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "ModalDriver.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "Unit1.h"
#include "Unit2.h"
#include "controls/LabeledEdit.h"
#include "controls/RunningCommand.h"
#include "controls/grid/DBGrid.h"
#include "controls/grid/DataSource.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"

using TestDb::Kind;

// QtTest runs init and cleanup around each data row, not only around each function, so no form,
// connection or report carries over from one row to the next.
class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void blanksAroundValuesAreTrimmedForTheLogin_data();
    void blanksAroundValuesAreTrimmedForTheLogin();
    void failedLoginShowsDriverMessage_data();
    void failedLoginShowsDriverMessage();
    void reconnectClosesTheOldConnectionFirst_data();
    void reconnectClosesTheOldConnectionFirst();
    void sqlTestShowsCurrentRows_data();
    void sqlTestShowsCurrentRows();
    void disconnectThenConnectKeepsGridEmpty_data();
    void disconnectThenConnectKeepsGridEmpty();
    void missingTableIsReportedAndConnectionStays_data();
    void missingTableIsReportedAndConnectionStays();
    void readOnlySettingsFileDoesNotStopTheLogin();
    void escapeStopsALongFetch();

private:
    // Clicks Connect and answers the dialog with these values, OK or CANCEL.
    void Connect(const QString& dataSource, const QString& user, const QString& password,
                 bool ok = true);
    // Logs in with the values the tests count as good. It does not check that the login worked;
    // callers look at Connected() or at the grid.
    void ConnectTo(Kind kind) { Connect(TestDb::dsn(kind), "SCOTT", "MAPLE"); }
    void AddKinds();
    bool GridEmpty() const;
    QStringList Column(int column) const;
    void RemoveIni();

    TForm1* form_ = nullptr;
    // Created before the form and deleted after it, so it is there for as long as the form can
    // open a window.
    ModalDriver* driver_ = nullptr;
};

void TestCommands::RemoveIni()
{
    TestFiles::removeAll(TForm2::SettingsFilePath());
}

// The settings file goes before the form is made, so that values left by an earlier run cannot
// turn up in the dialog. A failed check here keeps the test function from running.
void TestCommands::init()
{
    RemoveIni();
    driver_ = new ModalDriver;
    form_ = new TForm1;
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_));
}

void TestCommands::cleanup()
{
    delete form_;
    form_ = nullptr;
    delete driver_;
    driver_ = nullptr;
    // Removed once the form is gone, so that nothing the form wrote in its lifetime is left for
    // the next test.
    RemoveIni();
}

void TestCommands::AddKinds()
{
    // QFETCH finds the column by this name and checks its type, so both must stay as the test
    // functions have them.
    QTest::addColumn<Kind>("kind");
    QTest::newRow("sqlite") << Kind::SQLite;
    QTest::newRow("postgresql") << Kind::PostgreSQL;
}

// The click on Button1 comes back only after the dialog has closed, so the answer has to be
// registered first. A check that fails in here or in the lambda leaves only that function: the
// failure is recorded, but the calling test goes on.
void TestCommands::Connect(const QString& dataSource, const QString& user, const QString& password,
                           bool ok)
{
    driver_->expect([=](QWidget* window) {
        auto* dialog = qobject_cast<TForm2*>(window);
        QVERIFY(dialog);
        // Form2 must point to the dialog while it is open and be null again once the click has
        // returned.
        QCOMPARE(Form2, dialog);
        dialog->LabeledEdit1->setText(dataSource);
        dialog->LabeledEdit2->setText(user);
        dialog->LabeledEdit3->setText(password);
        QTest::mouseClick(ok ? dialog->Button1 : dialog->Button2, Qt::LeftButton);
    });
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    // Zero means that the dialog came and took its answer. One left over could be taken by a later
    // window.
    QCOMPARE(driver_->pending(), 0);
    QCOMPARE(Form2, nullptr);
}

// An empty grid still has one row and one column, with a blank title and a blank cell, so a row
// count of 0 is not the sign to look for. The sizes are compared first, so the cell is read only
// when it exists.
bool TestCommands::GridEmpty() const
{
    const QAbstractItemModel* model = form_->DBGrid1->model();
    return model->rowCount() == 1 && model->columnCount() == 1
           && model->headerData(0, Qt::Horizontal).toString().isEmpty()
           && model->data(model->index(0, 0)).toString().isEmpty();
}

// For an empty grid this gives a list of one empty string, not an empty list, because the blank
// row is counted too.
QStringList TestCommands::Column(int column) const
{
    QStringList values;
    const QAbstractItemModel* model = form_->DBGrid1->model();
    for (int row = 0; row < model->rowCount(); ++row)
        values << model->data(model->index(row, column)).toString();
    return values;
}

void TestCommands::cancelChangesNothing_data()
{
    QTest::addColumn<bool>("connectedBefore");
    QTest::newRow("not connected") << false;
    QTest::newRow("connected with rows shown") << true;
}

void TestCommands::cancelChangesNothing()
{
    QFETCH(bool, connectedBefore);
    TESTDB_REQUIRE(Kind::SQLite);
    TestDb::resetEmp(Kind::SQLite);
    if (connectedBefore) {
        ConnectTo(Kind::SQLite);
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        QVERIFY(form_->ADOQuery1->Active());
    }
    // Taken after the optional login, so the file that login may have written belongs to the state
    // to be kept. The row count is 1 for the empty grid and 15 after SQL Test.
    const int rows = form_->DBGrid1->model()->rowCount();
    const QString ini = TForm2::SettingsFilePath();
    // Existence is noted apart from the bytes, so that a missing file and an empty one are told
    // apart.
    const bool iniBefore = QFile::exists(ini);
    const QByteArray bytesBefore = TestFiles::contents(ini);
    // Were CANCEL taken for OK, this data source would fail to open and leave a report, which the
    // check on the reports would catch.
    Connect(QStringLiteral("nosuch"), QStringLiteral("x"), QStringLiteral("y"), false);
    // connectedBefore is also the expected value from here on: whatever was connected, active or
    // enabled must still be so, and nothing else may be.
    QCOMPARE(form_->ADOConnection1->Connected(), connectedBefore);
    QCOMPARE(form_->ADOQuery1->Active(), connectedBefore);
    QCOMPARE(form_->DBGrid1->model()->rowCount(), rows);
    QCOMPARE(form_->Button2->isEnabled(), connectedBefore);
    QCOMPARE(form_->Button3->isEnabled(), connectedBefore);
    QVERIFY(driver_->reports.isEmpty());
    // CANCEL neither creates nor changes Login.ini.
    QCOMPARE(QFile::exists(ini), iniBefore);
    QCOMPARE(TestFiles::contents(ini), bytesBefore);
}

void TestCommands::blanksAroundValuesAreTrimmedForTheLogin_data()
{
    AddKinds();
}

void TestCommands::blanksAroundValuesAreTrimmedForTheLogin()
{
    QFETCH(Kind, kind);
    TESTDB_REQUIRE(kind);
    Connect(QStringLiteral("  ") + TestDb::dsn(kind) + QStringLiteral("\t"),
            QStringLiteral(" SCOTT"), QStringLiteral("MAPLE  "));
    // value(0) gives a default report when the list is empty, where first() would not be allowed.
    // That matters because the message may be built even when the check holds.
    QVERIFY2(driver_->reports.isEmpty(), qPrintable(driver_->reports.value(0).text));
    QVERIFY(form_->ADOConnection1->Connected());
    QCOMPARE(form_->ADOConnection1->Provider(), QStringLiteral("OraOLEDB.Oracle.1"));
    // Typed as two blanks, the name and a tab, the data source appears here as the bare name. The
    // user and the password have lost their blanks too.
    QCOMPARE(form_->ADOConnection1->ConnectionString(),
             QStringLiteral("Data Source=%1;User ID=SCOTT;Password=MAPLE").arg(TestDb::dsn(kind)));
    QVERIFY(form_->Button2->isEnabled());
    QVERIFY(form_->Button3->isEnabled());
    // Connecting runs no query.
    QVERIFY(GridEmpty());

    // The settings file keeps the values as typed.
    QStringList shown;
    // Opens the dialog a second time just to read its fields, then cancels so that no second login
    // starts. Capturing shown by reference works because the click below returns only after this
    // has run.
    driver_->expect([&](QWidget* window) {
        auto* dialog = qobject_cast<TForm2*>(window);
        QVERIFY(dialog);
        shown = {dialog->LabeledEdit1->text(), dialog->LabeledEdit2->text(),
                 dialog->LabeledEdit3->text()};
        dialog->done(mrCancel);
    });
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(shown, (QStringList{"  " + TestDb::dsn(kind) + "\t", " SCOTT", "MAPLE  "}));
}

void TestCommands::failedLoginShowsDriverMessage_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("dataSource");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    // This message already ends in a full stop, so the row shows that the report does not add a
    // second one.
    QTest::newRow("empty fields")
        << Kind::SQLite << QString() << QString()
        << "[unixODBC][Driver Manager]Data source name not found and no default driver specified.";
    // The driver's text ends in a quotation mark, which takes no full stop.
    QTest::newRow("wrong password") << Kind::PostgreSQL << "conntest_pg"
                                    << "WRONG-PW"
                                    << "FATAL:  password authentication failed for user \"SCOTT\"";
}

void TestCommands::failedLoginShowsDriverMessage()
{
    QFETCH(Kind, kind);
    QFETCH(QString, dataSource);
    QFETCH(QString, password);
    QFETCH(QString, message);
    TESTDB_REQUIRE(kind);
    // The row without a data source sends an empty user as well, so all three fields are empty
    // there.
    Connect(dataSource, dataSource.isEmpty() ? QString() : QStringLiteral("SCOTT"), password);
    QCOMPARE(driver_->reports.size(), 1);
    const QString report = driver_->reports.first().text;
    // The driver's message comes first, the verdict on where the login failed after it.
    const QString text = report.section(QStringLiteral("\n\n診断:\n"), 0, 0);
    // section() returns the whole text when the separator is missing. A shorter result therefore
    // proves that the verdict part was there.
    QVERIFY2(text.size() < report.size(), qPrintable(report));
    QVERIFY2(text.endsWith(message), qPrintable(text));
    QVERIFY(!text.endsWith(QStringLiteral("..")));
    QVERIFY(!text.endsWith(QLatin1Char('\n')));
    // Every string contains the empty string, so the check would fail for the row without a
    // password.
    if (!password.isEmpty())
        QVERIFY(!report.contains(password));
    QCOMPARE(driver_->reports.first().title, QStringLiteral("Tst_commands"));
    QVERIFY(!form_->ADOConnection1->Connected());
    QVERIFY(!form_->Button2->isEnabled());
    QVERIFY(!form_->Button3->isEnabled());
}

void TestCommands::reconnectClosesTheOldConnectionFirst_data()
{
    AddKinds();
}

void TestCommands::reconnectClosesTheOldConnectionFirst()
{
    QFETCH(Kind, kind);
    TESTDB_REQUIRE(kind);
    TestDb::resetEmp(kind);
    ConnectTo(kind);
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    // resetEmp leaves fifteen rows in EMP: the usual fourteen and one with a Japanese name.
    QCOMPARE(form_->DBGrid1->model()->rowCount(), 15);

    // Holds what was true at the moment of the disconnect, not after the whole attempt. It starts
    // as false, so a signal that never comes fails the test too.
    bool emptyWhenClosed = false;
    connect(form_->ADOConnection1, &TADOConnection::AfterDisconnect, this,
            [&] { emptyWhenClosed = GridEmpty() && !form_->ADOQuery1->Active(); });
    // The new opening fails: the old connection is gone and stays gone.
    Connect(QStringLiteral("nosuch_dsn"), QStringLiteral("SCOTT"), QStringLiteral("MAPLE"));
    QVERIFY(emptyWhenClosed);
    QCOMPARE(driver_->take().size(), 1);
    QVERIFY(!form_->ADOConnection1->Connected());
    QVERIFY(GridEmpty());
    QVERIFY(!form_->Button2->isEnabled());

    ConnectTo(kind);
    QVERIFY(form_->ADOConnection1->Connected());
    // The rows shown before the failed attempt must not come back with the new connection; only
    // SQL Test fills the grid.
    QVERIFY(GridEmpty());
    QVERIFY(form_->Button2->isEnabled());
}

void TestCommands::sqlTestShowsCurrentRows_data()
{
    AddKinds();
}

void TestCommands::sqlTestShowsCurrentRows()
{
    QFETCH(Kind, kind);
    TESTDB_REQUIRE(kind);
    TestDb::resetEmp(kind);
    ConnectTo(kind);
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    QVERIFY(driver_->reports.isEmpty());
    const QAbstractItemModel* model = form_->DBGrid1->model();
    QStringList titles;
    // Compared in upper case because PostgreSQL folds unquoted column names to lower case.
    for (int column = 0; column < model->columnCount(); ++column)
        titles << model->headerData(column, Qt::Horizontal).toString().toUpper();
    QCOMPARE(titles,
             (QStringList{"EMPNO", "ENAME", "JOB", "MGR", "HIREDATE", "SAL", "COMM", "DEPTNO"}));
    QCOMPARE(model->rowCount(), 15);
    QVERIFY(Column(1).contains(QStringLiteral("SMITH")));

    // A second session changes the table behind the form's back. One update and one delete turn 15
    // rows into 14 and SMITH into SMYTHE, so the next click passes only if it runs the query again
    // instead of showing the rows it had.
    TestDb::Direct other(kind);
    other.exec(QStringLiteral("UPDATE EMP SET ENAME = 'SMYTHE' WHERE EMPNO = 7369"));
    other.exec(QStringLiteral("DELETE FROM EMP WHERE EMPNO = 7934"));
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    QVERIFY(driver_->reports.isEmpty());
    QCOMPARE(form_->DBGrid1->model()->rowCount(), 14);
    QVERIFY(Column(1).contains(QStringLiteral("SMYTHE")));
    // The list compares whole cell texts, so this asks for a cell that is exactly SMITH.
    QVERIFY(!Column(1).contains(QStringLiteral("SMITH")));
    QVERIFY(Column(1).contains(QStringLiteral("山田太郎")));
    QVERIFY(form_->ADOConnection1->Connected());
}

void TestCommands::disconnectThenConnectKeepsGridEmpty_data()
{
    AddKinds();
}

void TestCommands::disconnectThenConnectKeepsGridEmpty()
{
    QFETCH(Kind, kind);
    TESTDB_REQUIRE(kind);
    TestDb::resetEmp(kind);
    ConnectTo(kind);
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    // Makes sure that there are rows to lose; otherwise the empty grid after DisConnect would
    // prove nothing.
    QVERIFY(!GridEmpty());
    QTest::mouseClick(form_->Button3, Qt::LeftButton);
    QVERIFY(!form_->ADOConnection1->Connected());
    QVERIFY(GridEmpty());
    QVERIFY(!form_->Button2->isEnabled());
    QVERIFY(!form_->Button3->isEnabled());
    ConnectTo(kind);
    QVERIFY(form_->ADOConnection1->Connected());
    QVERIFY(GridEmpty());
    // The new connection has to be able to query as well, and the whole round must pass without a
    // report.
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    QCOMPARE(form_->DBGrid1->model()->rowCount(), 15);
    QVERIFY(driver_->reports.isEmpty());
}

void TestCommands::missingTableIsReportedAndConnectionStays_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("dataSource");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("message");
    // SQLite gets a data source of its own for the missing table, while PostgreSQL keeps the usual
    // one and logs in as another user.
    QTest::newRow("sqlite") << Kind::SQLite << "conntest_sqlite_noemp"
                            << "SCOTT"
                            << "[SQLite]no such table: EMP (1)";
    QTest::newRow("postgresql") << Kind::PostgreSQL << "conntest_pg"
                                << "NOEMP"
                                << "does not exist";
}

void TestCommands::missingTableIsReportedAndConnectionStays()
{
    QFETCH(Kind, kind);
    QFETCH(QString, dataSource);
    QFETCH(QString, user);
    QFETCH(QString, message);
    TESTDB_REQUIRE(kind);
    Connect(dataSource, user, QStringLiteral("MAPLE"));
    // Checked before SQL Test, so that a failed login is not mistaken for the missing table.
    QVERIFY(form_->ADOConnection1->Connected());
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    QCOMPARE(driver_->reports.size(), 1);
    QVERIFY2(driver_->reports.first().text.contains(message),
             qPrintable(driver_->reports.first().text));
    QVERIFY(!form_->ADOQuery1->Active());
    QVERIFY(GridEmpty());
    // A failed query, unlike a failed login, costs only the query: the connection stays and
    // DisConnect stays enabled.
    QVERIFY(form_->ADOConnection1->Connected());
    QVERIFY(form_->Button3->isEnabled());
}

void TestCommands::readOnlySettingsFileDoesNotStopTheLogin()
{
    TESTDB_REQUIRE(Kind::SQLite);
    const QString path = TForm2::SettingsFilePath();
    // The old user and password differ from those typed below, so a rewrite of the file would
    // change its bytes.
    const QByteArray before = "[DBInfo]\nDataBase=conntest_sqlite\nUserID=OLD\nPassword=OLD\n";
    {
        // The inner block closes the file, so that its bytes are written out before the
        // permissions change and the login begins.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    Connect(TestDb::dsn(Kind::SQLite), QStringLiteral("SCOTT"), QStringLiteral("MAPLE"));
    QVERIFY(driver_->reports.isEmpty());
    QVERIFY(form_->ADOConnection1->Connected());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Unchanged bytes together with an empty report list show that the refused write neither
    // harmed the file nor bothered the user.
    QCOMPARE(file.readAll(), before);
}

namespace {

// Runs while the window is pumped during a fetch (a posted event that is not input) and notes
// what the user sees then.
class FetchProbe : public QObject {
public:
    explicit FetchProbe(TForm1* form) : form_(form) {}
    bool ran = false;
    bool waitCursor = false;
    QImage cornerDuring;

protected:
    bool event(QEvent* event) override
    {
        // The type of the one event the test posts to the probe. Everything else goes on to
        // QObject, which needs its own events.
        if (event->type() != QEvent::User)
            return QObject::event(event);
        ran = true;
        // Null when no override cursor is set, so the pointer is tested before its shape is read.
        const QCursor* cursor = QGuiApplication::overrideCursor();
        waitCursor = cursor && cursor->shape() == Qt::WaitCursor;
        if (auto* corner = form_->DBGrid1->findChild<QAbstractButton*>())
            cornerDuring = corner->grab().toImage();
        return true;
    }

private:
    TForm1* form_;
};

}  // namespace

void TestCommands::escapeStopsALongFetch()
{
    TESTDB_REQUIRE(Kind::SQLite);
    // Back to the fifteen rows first; the insert then adds 600000 with EMPNO from 100001 to
    // 700000, so numbers such as 7369 are not used twice.
    TestDb::resetEmp(Kind::SQLite);
    // Enough rows that reading them takes well over the time between two repaints.
    TestDb::Direct(Kind::SQLite)
        .exec(QStringLiteral(
            "INSERT INTO EMP (EMPNO, ENAME, JOB, MGR, HIREDATE, SAL, COMM, DEPTNO) "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600000) "
            "SELECT 100000 + i, 'E' || i, 'CLERK', 7902, '1981-12-03', 1000, NULL, 20 FROM n"));
    ConnectTo(Kind::SQLite);
    QVERIFY(form_->Button3->isEnabled());
    // Both spies start before anything is queued. One would count a click that reached the button,
    // the other a disconnect from whatever cause.
    QSignalSpy disconnectClicks(form_->Button3, &QPushButton::clicked);
    QSignalSpy disconnects(form_->ADOConnection1, &TADOConnection::AfterDisconnect);

    // Waiting in the queue when SQL Test starts: a click on DisConnect, a close of the window,
    // a key for the grid, the probe, then Escape.
    QPushButton* button = form_->Button3;
    const QPointF at = QRectF(button->rect()).center();
    // A click needs both the press and the release. They are posted, not sent, because a sent
    // event would be handled at once, before the fetch starts. The queue owns posted events, hence
    // new without delete.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(button, new QMouseEvent(type, at, button->mapToGlobal(at),
                                                            Qt::LeftButton, Qt::LeftButton, {}));
    QCoreApplication::postEvent(form_, new QCloseEvent);
    QCoreApplication::postEvent(form_->DBGrid1,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Insert, {}));
    FetchProbe probe(form_);
    // Posted events of equal priority arrive in the order they were posted, so the probe looks at
    // the window before the Escape behind it can stop the fetch.
    QCoreApplication::postEvent(&probe, new QEvent(QEvent::User));
    QCoreApplication::postEvent(form_->DBGrid1,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, {}));
    // The whole fetch runs inside this call and takes the queued events from there. It returns
    // once Escape has ended the command and the report has been answered.
    QTest::mouseClick(form_->Button2, Qt::LeftButton);

    // Without this, a fetch that never handled events would show up only as a wrong cursor.
    QVERIFY(probe.ran);
    QVERIFY(probe.waitCursor);
    // The close asked whether to stop the command and close (unless the stop was under way
    // before the question came), and took the question's default, no.
    driver_->reports.removeIf([](const ModalDriver::Report& report) {
        return report.text == RunningCommand::CloseQuestion();
    });
    QCOMPARE(driver_->reports.size(), 1);
    QCOMPARE(driver_->reports.first().text, QStringLiteral("行の取得を中止しました."));
    QCOMPARE(driver_->reports.first().icon, QMessageBox::Critical);
    QVERIFY(!form_->ADOQuery1->Active());
    QVERIFY(GridEmpty());
    // The wait cursor has to be taken back on the way out of a stopped command too.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    // Nothing that waited ran, then or afterwards: the input was dropped, not put off.
    QCoreApplication::processEvents();
    QCOMPARE(disconnectClicks.size(), 0);
    QCOMPARE(disconnects.size(), 0);
    QVERIFY(form_->isVisible());
    // Escape ends the command only: the connection stays, and SQL Test can be used again without a
    // new login.
    QVERIFY(form_->ADOConnection1->Connected());
    QVERIFY(form_->Button2->isEnabled());
    // The cursor is closed: the table can be dropped, and the connection runs the next query.
    TestDb::resetEmp(Kind::SQLite);
    // Gives 15 rows again, with nothing left of the stopped fetch. The report count stays at 1
    // because this second run adds none.
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    QCOMPARE(form_->DBGrid1->model()->rowCount(), 15);
    QCOMPARE(driver_->reports.size(), 1);
}

// A class with Q_OBJECT in a .cpp file needs its moc output included in that same file, after the
// class.
CONNTEST_TEST_MAIN(TestCommands)
#include "tst_commands.moc"
