/*
 * Runs the main window as a user would and checks its look, its closing, its command keys, its
 * saved placement and what it tells a screen reader. Most tests build their own TForm1, show it,
 * and wait for the window before they click or measure. OpenOn() connects the form's data objects
 * directly, without the login dialog, while ModalDriver answers or records the windows that the
 * form opens. The placement tests share one settings file on disk with the login dialog, so they
 * write or remove it before creating a form and remove it at the end.
 */
#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QTest>
#include <stdexcept>

#include "ModalDriver.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "Unit1.h"
#include "Unit2.h"
#include "controls/LabeledEdit.h"
#include "controls/StatusLine.h"
#include "controls/grid/DBGrid.h"
#include "controls/grid/DataSource.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"
#include "settings/IniFile.h"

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
    void commandKeys_data();
    void commandKeys();
    void placementIsKeptBetweenRuns();
    void placementFromTheFileIsChecked_data();
    void placementFromTheFileIsChecked();
    void screenReadersReadWords();
};

namespace {

// Without a result the grid still shows one blank cell with blank headers. The checks sit in a
// void helper, so a failed one is recorded but returns only from here, and the calling test goes
// on.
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
    // The wiring comes first, so that the grid follows the query from the moment it opens.
    // Provider and connection string must be set before SetConnected(true), which uses them. The
    // buttons are not touched, so a test that needs them enabled does it itself.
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
    // The global Form1 must point to this window as soon as the constructor has run.
    QCOMPARE(Form1, &form);
    form.show();
    // Active, not just exposed, because the focus check below needs the window to have the
    // keyboard focus.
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
    // The leading space belongs to the caption; screenReadersReadWords() expects the spoken name
    // without it.
    QCOMPARE(form.Button2->text(), QStringLiteral(" SQL Test"));
    QCOMPARE(form.Button3->text(), QStringLiteral("DisConnect"));
    QCOMPARE(form.Button1->geometry(), QRect(32, 6, 75, 25));
    QCOMPARE(form.Button2->geometry(), QRect(107, 6, 75, 25));
    QCOMPARE(form.Button3->geometry(), QRect(182, 6, 75, 25));
    QCOMPARE(form.font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
    QCOMPARE(form.font().pixelSize(), 12);
    // The title bar keeps its system menu but offers neither minimize nor maximize.
    QVERIFY(!(form.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowSystemMenuHint);
    QVERIFY(!form.windowIcon().isNull());
    // Japanese renders with a real Japanese font, not a fallback that draws boxes.
    const QFontInfo drawn(form.font());
    // The character is the katakana パ. The requested family may be replaced by another, so a
    // failure prints the family actually in use.
    QVERIFY2(QFontMetrics(form.font()).inFont(QChar(0x30D1)), qPrintable(drawn.family()));
}

void TestMainWindow::resizingChangesOnlyTheGrid()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.Panel1->geometry(), QRect(0, 0, 342, 36));
    // The panel takes the top 36 pixels and the grid the rest: 231 - 36 = 195.
    QCOMPARE(form.DBGrid1->geometry(), QRect(0, 36, 342, 195));
    form.resize(500, 400);
    // At a height of 400 the grid gets 400 - 36 = 364 and the full width of 500. The check is
    // retried until the layout has caught up with the resize.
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
    // The flag becomes true only if the disconnect happens while the window is still visible, that
    // is, during close() and not later in the destructor.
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
    // Records any message box that closing might raise; the empty list at the end proves there was
    // none.
    ModalDriver driver;
    QVERIFY(form.close());
    QVERIFY(!form.ADOConnection1->Connected());
    QVERIFY(driver.reports.isEmpty());
}

// An exception while disconnecting must be reported and must cancel the close. The window then
// stays usable, and a second close works.
void TestMainWindow::errorWhileClosingKeepsWindowOpen()
{
    TESTDB_REQUIRE(Kind::SQLite);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    OpenOn(form, Kind::SQLite);
    // Closing the connection closes its query first; make that fail once.
    bool fail = true;
    // std::exchange returns the old value and stores false, so the first close throws and the
    // second goes through.
    connect(form.ADOQuery1, &TDataSet::BeforeClose, this, [&fail] {
        if (std::exchange(fail, false))
            throw std::runtime_error("切断できません");
    });
    ModalDriver driver;
    form.close();
    QTRY_COMPARE(driver.reports.size(), 1);
    // The report adds a full stop to the exception's text.
    QCOMPARE(driver.reports.first().text, QStringLiteral("切断できません."));
    QVERIFY(form.isVisible());
    QVERIFY(form.close());
    QVERIFY(!form.ADOConnection1->Connected());
}

// The outcome word picks the check in commandKeys(): "dialog" for the login dialog, "rows" for an
// open query, "closed" for a dropped connection, "gone" for a hidden window.
void TestMainWindow::commandKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("Alt+C: Connect") << int(Qt::Key_C) << int(Qt::AltModifier) << "dialog";
    QTest::newRow("Alt+S: SQL Test") << int(Qt::Key_S) << int(Qt::AltModifier) << "rows";
    QTest::newRow("F5: SQL Test") << int(Qt::Key_F5) << int(Qt::NoModifier) << "rows";
    QTest::newRow("Alt+D: DisConnect") << int(Qt::Key_D) << int(Qt::AltModifier) << "closed";
    QTest::newRow("Ctrl+Q: close") << int(Qt::Key_Q) << int(Qt::ControlModifier) << "gone";
    QTest::newRow("Ctrl+W: close") << int(Qt::Key_W) << int(Qt::ControlModifier) << "gone";
}

void TestMainWindow::commandKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, outcome);
    TESTDB_REQUIRE(Kind::SQLite);
    TestDb::resetEmp(Kind::SQLite);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    ModalDriver driver;
    // F5 does nothing while SQL Test can't be used.
    QTest::keyClick(form.DBGrid1, Qt::Key_F5);
    QVERIFY(driver.reports.isEmpty());
    QVERIFY(!form.ADOQuery1->Active());
    OpenOn(form, Kind::SQLite);
    // Closed again so that the rows can only come from the key under test. The two buttons are
    // enabled by hand because OpenOn() does not go through Connect.
    form.ADOQuery1->Close();
    form.Button2->setEnabled(true);
    form.Button3->setEnabled(true);
    bool dialogShown = false;
    // Queued only for the row that opens a dialog. Cancelling it leaves the connection alone, so
    // the test needs no login.
    if (outcome == u"dialog")
        driver.expect([&](QWidget* window) {
            dialogShown = qobject_cast<TForm2*>(window);
            if (auto* dialog = qobject_cast<TForm2*>(window))
                dialog->done(mrCancel);
        });
    // The key goes to the grid, which shows that the shortcuts work while the grid has the focus.
    QTest::keyClick(form.DBGrid1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (outcome == u"dialog")
        QTRY_VERIFY(dialogShown);
    else if (outcome == u"rows")
        QTRY_COMPARE(form.DBGrid1->model()->rowCount(), 15);
    else if (outcome == u"closed")
        QTRY_VERIFY(!form.ADOConnection1->Connected());
    else
        QTRY_VERIFY(!form.isVisible());
    // value(0) yields an empty report when the list is empty, so building the message cannot index
    // out of range.
    QVERIFY2(driver.reports.isEmpty(), qPrintable(driver.reports.value(0).text));
    // The captions keep their text.
    QCOMPARE(form.Button1->text(), QStringLiteral("Connect"));
    QCOMPARE(form.Button2->text(), QStringLiteral(" SQL Test"));
    QCOMPARE(form.Button3->text(), QStringLiteral("DisConnect"));
}

namespace {

// A Login.ini as a confirmed Connect leaves it, with `window` as its window section's lines.
void WriteIni(const QByteArray& window = {})
{
    // Without an argument the [Window] section is left out altogether, as in a file from before
    // any placement was saved.
    QVERIFY(TestFiles::writeBytes(TForm2::SettingsFilePath(),
                                  "[DBInfo]\nDataBase=conntest_sqlite\nUserID=SCOTT\n"
                                      + (window.isEmpty() ? QByteArray() : "[Window]\n" + window)));
}

// Compares names without regard to case, since the header's spelling comes from the result.
// Returns -1 when no column matches, for example before the query is open.
int ColumnOf(const TForm1& form, const QString& name)
{
    const QAbstractItemModel* model = form.DBGrid1->model();
    for (int column = 0; column < model->columnCount(); ++column)
        if (model->headerData(column, Qt::Horizontal).toString().compare(name, Qt::CaseInsensitive)
            == 0)
            return column;
    return -1;
}

}  // namespace

// Plays successive runs of the program, each with its own form. The inner blocks destroy one form
// before the next is created, so only the settings file carries state across.
void TestMainWindow::placementIsKeptBetweenRuns()
{
    TESTDB_REQUIRE(Kind::SQLite);
    TestDb::resetEmp(Kind::SQLite);
    TestFiles::removeAll(TForm2::SettingsFilePath());
    int autoJob = 0;
    {
        // Without a Login.ini nothing is written, so that the first Connect offers the first-run
        // values.
        TForm1 first;
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        first.resize(600, 400);
        QVERIFY(first.close());
        QVERIFY(!QFileInfo::exists(TForm2::SettingsFilePath()));
    }
    WriteIni();
    {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The file exists but has no placement yet, so the window opens at its design size.
        QCOMPARE(form.size(), QSize(342, 231));
        OpenOn(form, Kind::SQLite);
        // Measured before any width is changed, as the automatic width that JOB must get again in
        // the next run.
        autoJob = form.DBGrid1->columnWidth(ColumnOf(form, "JOB"));
        form.resize(700, 450);
        form.move(30, 40);
        // Only ENAME is resized by hand, so only ENAME may appear in the saved list.
        form.DBGrid1->horizontalHeader()->resizeSection(ColumnOf(form, "ENAME"), 150);
        QVERIFY(form.close());
    }
    // Read after the form has closed, since closing is what writes the placement.
    const TIniFile ini(TForm2::SettingsFilePath());
    QCOMPARE(ini.ReadString("Window", "Width", {}), QStringLiteral("700"));
    QCOMPARE(ini.ReadString("Window", "Columns", {}), QStringLiteral("ENAME:150"));
    // The dialog's values stay as they were.
    QCOMPARE(ini.ReadString("DBInfo", "DataBase", {}), QStringLiteral("conntest_sqlite"));
    TForm1 again;
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.size(), QSize(700, 450));
    QCOMPARE(again.pos(), QPoint(30, 40));
    // The saved widths can be applied only now, when the query brings the columns. ENAME gets its
    // 150 and JOB, which was not saved, its automatic width.
    OpenOn(again, Kind::SQLite);
    QCOMPARE(again.DBGrid1->columnWidth(ColumnOf(again, "ENAME")), 150);
    QCOMPARE(again.DBGrid1->columnWidth(ColumnOf(again, "JOB")), autoJob);
    // Also when SQL Test runs again.
    again.ADOQuery1->Close();
    again.ADOQuery1->Open();
    QCOMPARE(again.DBGrid1->columnWidth(ColumnOf(again, "ENAME")), 150);
    TestFiles::removeAll(TForm2::SettingsFilePath());
}

// Size and place are judged separately, but a bad size discards the place too: the window gets its
// design size and is centred. With a good size and a bad place the size is kept and only the
// position is centred.
void TestMainWindow::placementFromTheFileIsChecked_data()
{
    QTest::addColumn<QByteArray>("window");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("centred");
    // The width ends in two letters O, not zeros, so it does not read as a number.
    QTest::newRow("garbled width")
        << QByteArray("Left=10\nTop=10\nWidth=5OO\nHeight=400\n") << QSize(342, 231) << true;
    QTest::newRow("too small") << QByteArray("Left=10\nTop=10\nWidth=3\nHeight=400\n")
                               << QSize(342, 231) << true;
    QTest::newRow("larger than the screen")
        << QByteArray("Left=0\nTop=0\nWidth=99999\nHeight=400\n") << QSize(342, 231) << true;
    QTest::newRow("off the screen, left")
        << QByteArray("Left=-5000\nTop=10\nWidth=500\nHeight=300\n") << QSize(500, 300) << true;
    QTest::newRow("off the screen, below")
        << QByteArray("Left=10\nTop=90000\nWidth=500\nHeight=300\n") << QSize(500, 300) << true;
    // "1e3" is no plain whole number, so the place is rejected while 500 by 300 stays.
    QTest::newRow("garbled place")
        << QByteArray("Left=1e3\nTop=10\nWidth=500\nHeight=300\n") << QSize(500, 300) << true;
    QTest::newRow("as saved") << QByteArray("Left=20\nTop=30\nWidth=500\nHeight=300\n")
                              << QSize(500, 300) << false;
}

void TestMainWindow::placementFromTheFileIsChecked()
{
    QFETCH(QByteArray, window);
    QFETCH(QSize, size);
    QFETCH(bool, centred);
    // Of the four entries only JOB:70 is usable: the others have a width that is no number, a
    // negative width, and no column name.
    WriteIni(window + "Columns=ENAME:x,JOB:70,%4A%4FB:-3,:9\n");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), size);
    const QRect screen = form.screen()->availableGeometry();
    // The frame, with title bar and borders, must fit the part of the screen that panels leave
    // free, whatever the file said.
    QVERIFY(screen.contains(form.frameGeometry()));
    if (centred)
        QCOMPARE(form.frameGeometry().center(), screen.center());
    else
        QCOMPARE(form.pos(), QPoint(20, 30));
    // Only the width that reads as one is used.
    const QMap<QString, int> widths = form.DBGrid1->ColumnWidths();
    QCOMPARE(widths, (QMap<QString, int>{{"JOB", 70}}));
    TestFiles::removeAll(TForm2::SettingsFilePath());
}

// Connects through the real dialog rather than OpenOn(), so that the descriptions and the status
// line are set the way the commands set them.
void TestMainWindow::screenReadersReadWords()
{
    TESTDB_REQUIRE(Kind::SQLite);
    TestDb::resetEmp(Kind::SQLite);
    TestFiles::removeAll(TForm2::SettingsFilePath());
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ModalDriver driver;
    // Queued before the click that opens the dialog. Closing it with mrOk makes the form go on and
    // connect.
    driver.expect([](QWidget* window) {
        auto* dialog = qobject_cast<TForm2*>(window);
        QVERIFY(dialog);
        dialog->LabeledEdit1->setText(TestDb::dsn(Kind::SQLite));
        dialog->done(mrOk);
    });
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    // Works only if Connect succeeded and enabled this button. The reports are checked first
    // below, so that a failed login shows its message and not just an inactive query.
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    QVERIFY2(driver.reports.isEmpty(), qPrintable(driver.reports.value(0).text));
    QVERIFY(form.ADOQuery1->Active());
    // Gives an empty string for an object without an accessible interface, so the comparison fails
    // with a readable difference instead of a null pointer.
    const auto read = [](QObject* object, QAccessible::Text what) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
        return accessible ? accessible->text(what) : QString();
    };
    QCOMPARE(read(form.Button1, QAccessible::Name), QStringLiteral("Connect"));
    QCOMPARE(read(form.Button2, QAccessible::Name), QStringLiteral("SQL Test"));
    QCOMPARE(read(form.Button3, QAccessible::Name), QStringLiteral("DisConnect"));
    const QString description = read(form.Button1, QAccessible::Description);
    // A screen reader would speak markup literally, so the description must be plain text without
    // tags.
    QVERIFY2(description.startsWith(u"データソース: ") && !description.contains(u'<'),
             qPrintable(description));
    QCOMPARE(read(form.DBGrid1, QAccessible::Name), QStringLiteral("結果の表"));
    QCOMPARE(read(form.StatusLine1, QAccessible::Name), QStringLiteral("状態"));
    QVERIFY(read(form.StatusLine1, QAccessible::Description).contains(u"15 行"));
    // The indicator column: the row's number and what its mark means.
    QStringList rowHeaders;
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(form.DBGrid1);
    QVERIFY(table);
    // Picks the first two row headers among the table's children by role, passing over cells and
    // column headers, and stops once it has them.
    for (int i = 0; i < table->childCount() && rowHeaders.size() < 2; ++i)
        if (QAccessibleInterface* child = table->child(i);
            child && child->role() == QAccessible::RowHeader)
            rowHeaders << child->text(QAccessible::Name);
    QCOMPARE(rowHeaders, QStringList({"1 行目、現在の行", "2 行目"}));
    const QAbstractItemModel* model = form.DBGrid1->model();
    // The same words must come straight from the model's accessible text role, where the state can
    // be checked again after a change.
    QCOMPARE(model->headerData(0, Qt::Vertical, Qt::AccessibleTextRole).toString(),
             QStringLiteral("1 行目、現在の行"));
    QCOMPARE(model->headerData(1, Qt::Vertical, Qt::AccessibleTextRole).toString(),
             QStringLiteral("2 行目"));
    // Editing changes what is said about the current row from "current" to "being edited". The
    // edit is cancelled afterwards, so that the form does not go away with an open one.
    form.DataSource1->BeginEdit();
    QCOMPARE(model->headerData(0, Qt::Vertical, Qt::AccessibleTextRole).toString(),
             QStringLiteral("1 行目、編集中"));
    form.DataSource1->CancelRecord();
    TestFiles::removeAll(TForm2::SettingsFilePath());
}

CONNTEST_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
