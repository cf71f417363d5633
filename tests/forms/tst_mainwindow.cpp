/*
 * Checks the main form from the outside: its state at start, its captions and geometry, how it
 * follows a resize, and what closing it does to the ADO connection and query. Each test builds its
 * own TForm1 on the stack, so no form state carries over to the next. Two closing tests first call
 * OpenOn to reach the connected state on the SQLite test database, and those that watch for
 * messages read them from a ModalDriver created before the close.
 */
#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QtTest/QTest>
#include <stdexcept>

#include "ModalDriver.h"
#include "TestDb.h"
#include "TestMain.h"
#include "Unit1.h"
#include "controls/DBGrid.h"
#include "controls/DataSource.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"

using TestDb::Kind;

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void startsWithOnlyConnectAndEmptyGrid();
    void layout();
    void resizingChangesOnlyTheGrid();
    void closingWhileConnectedClosesTheConnection();
    void closingWhileNotConnectedDoesNothing();
    void errorWhileClosingKeepsWindowOpen();
};

namespace {

// An empty grid still has one row and one column, all blank. A failed check returns from this
// helper only, not from the calling test, so call it last.
void ExpectEmptyLayout(TForm1& form)
{
    const QAbstractItemModel* model = form.DBGrid1->model();
    QVERIFY(model);
    QCOMPARE(model->columnCount(), 1);
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QString());
    QCOMPARE(model->headerData(0, Qt::Vertical).toString(), QString());
    QCOMPARE(model->data(model->index(0, 0)).toString(), QString());
}

// Opens the form's connection and query the way the commands do.
void OpenOn(TForm1& form, Kind kind)
{
    // The query gets its connection and the data source its data set before anything opens;
    // provider and connection string precede SetConnected(true), and the SQL text precedes Open().
    form.ADOQuery1->SetConnection(form.ADOConnection1);
    form.DataSource1->SetDataSet(form.ADOQuery1);
    form.ADOConnection1->SetProvider(QStringLiteral("OraOLEDB.Oracle.1"));
    form.ADOConnection1->SetConnectionString(TestDb::adoConnectionString(kind));
    form.ADOConnection1->SetConnected(true);
    form.ADOQuery1->SQLAdd(QStringLiteral("SELECT * FROM EMP"));
    form.ADOQuery1->Open();
}

}  // namespace

void TestMainWindow::startsWithOnlyConnectAndEmptyGrid()
{
    TForm1 form;
    QCOMPARE(Form1, &form);
    form.show();
    // Waits for activation, not just exposure, because focusWidget() is null while no window of
    // the application has the focus.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The grid is first in the tab order and has the focus, so Space does not click Connect.
    QCOMPARE(QApplication::focusWidget(), form.DBGrid1);
    QVERIFY(form.Button1->isEnabled());
    QVERIFY(!form.Button2->isEnabled());
    QVERIFY(!form.Button3->isEnabled());
    QVERIFY(!form.ADOConnection1->Connected());
    ExpectEmptyLayout(form);
}

void TestMainWindow::layout()
{
    TForm1 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(form.size(), QSize(342, 231));
    QCOMPARE(form.Button1->text(), QStringLiteral("Connect"));
    QCOMPARE(form.Button2->text(), QStringLiteral(" SQL Test"));
    QCOMPARE(form.Button3->text(), QStringLiteral("DisConnect"));
    // The buttons touch without a gap: 32 + 75 = 107 and 107 + 75 = 182.
    QCOMPARE(form.Button1->geometry(), QRect(32, 6, 75, 25));
    QCOMPARE(form.Button2->geometry(), QRect(107, 6, 75, 25));
    QCOMPARE(form.Button3->geometry(), QRect(182, 6, 75, 25));
    // family() returns the name asked for, even where that font is not installed; the QFontInfo
    // below tells which font was matched.
    QCOMPARE(form.font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
    QCOMPARE(form.font().pixelSize(), 12);
    QVERIFY(!(form.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowSystemMenuHint);
    QVERIFY(!form.windowIcon().isNull());
    // Japanese renders with a real Japanese font, not a fallback that draws boxes.
    const QFontInfo drawn(form.font());
    QVERIFY2(QFontMetrics(form.font()).inFont(QChar(0x30D1)), qPrintable(drawn.family()));
}

void TestMainWindow::resizingChangesOnlyTheGrid()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.Panel1->geometry(), QRect(0, 0, 342, 36));
    QCOMPARE(form.DBGrid1->geometry(), QRect(0, 36, 342, 195));
    form.resize(500, 400);
    // The panel keeps its 36 pixels, so the grid gets 400 - 36 = 364. The check is retried because
    // the resize may arrive later through the event loop.
    QTRY_COMPARE(form.DBGrid1->geometry(), QRect(0, 36, 500, 364));
    QCOMPARE(form.Panel1->height(), 36);
    QCOMPARE(form.Button1->geometry(), QRect(32, 6, 75, 25));
    QCOMPARE(form.Button3->geometry(), QRect(182, 6, 75, 25));
}

void TestMainWindow::closingWhileConnectedClosesTheConnection()
{
    TESTDB_REQUIRE(Kind::SQLite);
    TestDb::resetEmp(Kind::SQLite);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    OpenOn(form, Kind::SQLite);
    QVERIFY(form.ADOQuery1->Active());
    bool closedBeforeDestroyed = false;
    // A widget is hidden only after its close event is accepted, so a form still visible here
    // shows that the disconnect happened during the close handling.
    connect(form.ADOConnection1, &TADOConnection::AfterDisconnect, this,
            [&] { closedBeforeDestroyed = form.isVisible(); });
    QVERIFY(form.close());
    QVERIFY(closedBeforeDestroyed);
    QVERIFY(!form.ADOConnection1->Connected());
    QVERIFY(!form.ADOQuery1->Active());
}

void TestMainWindow::closingWhileNotConnectedDoesNothing()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ModalDriver driver;
    QVERIFY(form.close());
    QVERIFY(!form.ADOConnection1->Connected());
    QVERIFY(driver.reports.isEmpty());
}

void TestMainWindow::errorWhileClosingKeepsWindowOpen()
{
    TESTDB_REQUIRE(Kind::SQLite);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    OpenOn(form, Kind::SQLite);
    // Closing the connection closes its query first; make that fail once.
    bool fail = true;
    connect(form.ADOQuery1, &TDataSet::BeforeClose, this, [&fail] {
        // std::exchange clears the flag as it reads it, so the first close throws and the second
        // goes through.
        if (std::exchange(fail, false))
            throw std::runtime_error("切断できません");
    });
    ModalDriver driver;
    form.close();
    QTRY_COMPARE(driver.reports.size(), 1);
    // The report is the exception's text with a full stop added.
    QCOMPARE(driver.reports.first().text, QStringLiteral("切断できません."));
    QVERIFY(form.isVisible());
    // The failed attempt must leave the form able to close and disconnect normally.
    QVERIFY(form.close());
    QVERIFY(!form.ADOConnection1->Connected());
}

CONNTEST_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
