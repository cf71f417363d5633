// The grid under keyboard, mouse and touchpad: title looks, focus, the wheel, new rows, column
// widths and the clipboard, on the main window's grid.
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMap>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionHeader>
#include <QWheelEvent>
#include <QtTest/QTest>

#include "ModalDriver.h"
#include "ScratchTable.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "Unit1.h"
#include "Unit2.h"
#include "controls/StatusLine.h"
#include "controls/grid/DBGrid.h"
#include "controls/grid/DataSource.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"

using TestDb::Kind;

namespace {

// Records the state of every header section the header paints, by section number.
class HeaderStates : public QProxyStyle {
public:
    // A fixed base style, so that the title looks compared do not hang on the platform's own.
    HeaderStates() : QProxyStyle(QStringLiteral("Fusion")) {}
    // Holds the state of the latest paint only. A section not painted yet has no entry.
    QMap<int, QStyle::State> states;
    // QProxyStyle declares this const, hence the cast to record the state. The drawing itself is
    // passed on unchanged.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_Header)
            if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option))
                const_cast<HeaderStates*>(this)->states[header->section] = header->state;
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

}  // namespace

// Open() connects the form's components in code, without the connection dialog, and shows a fresh
// EMP or another query. Go() then clicks the cell to start from, and the tests send keys, mouse
// and wheel events. Results are checked in the grid's model, in the data set and, for writes, in
// the database through TestDb::Direct. cleanup() fails a test that leaves a message box report
// behind, so a test that expects one has to clear it.
class TestGridView : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void titleHighlightsUnderTheMouseAndLooksPressed();
    void ctrlTabLeavesTheGrid_data();
    void ctrlTabLeavesTheGrid();
    void wheelPartsAddUpToRecords_data();
    void wheelPartsAddUpToRecords();
    void newRowCellsAreEmptyUntilSet();
    void columnWidensWhenAWiderValueScrollsIntoView();
    void ctrlCCopiesTheCell_data();
    void ctrlCCopiesTheCell();
    void rangesCopyWithTheirTitles_data();
    void rangesCopyWithTheirTitles();
    void ctrlAAndCtrlShiftCCopyEveryRowWithoutTitles();
    void valuesWithTabsAndLineBreaksCopyAndPasteBack();
    void pasteWritesRowByRow_data();
    void pasteWritesRowByRow();
    void nulCharacterShowsAsAMark();
    void standInValuesShowAsWhatTheyAre();
    void statusLineTellsWhatTheDatabaseChanged();

private:
    TDBGrid* Grid() const { return form_->DBGrid1; }
    TDataSet* Data() const { return form_->ADOQuery1; }
    // Opens the query on EMP made afresh, and with `change` made to it when given.
    void Open(Kind kind, const QString& sql = QStringLiteral("SELECT * FROM EMP"),
              const QString& change = QString());
    int ColumnOf(const QString& name) const;
    int RowOf(int empno) const;
    void Go(int empno, const QString& column);
    void Wheel(int delta);

    TForm1* form_ = nullptr;
    ModalDriver* driver_ = nullptr;
};

void TestGridView::init()
{
    // Removed before the form exists, so that it starts without settings from an earlier run.
    TestFiles::removeAll(TForm2::SettingsFilePath());
    driver_ = new ModalDriver;
    form_ = new TForm1;
    form_->resize(700, 400);
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_));
}

void TestGridView::cleanup()
{
    // The form goes before the reports are looked at, so a message raised while it is being
    // destroyed fails the test too.
    delete form_;
    form_ = nullptr;
    if (driver_)
        QVERIFY2(driver_->reports.isEmpty(), qPrintable(driver_->reports.value(0).text));
    delete driver_;
    driver_ = nullptr;
    TestFiles::removeAll(TForm2::SettingsFilePath());
}

// Meant for one call per test: SQLAdd() is given the whole statement and relies on the query text
// of a new form. The defaults read all of EMP unchanged.
void TestGridView::Open(Kind kind, const QString& sql, const QString& change)
{
    // The order matters: the reset would undo `change`, and the query has to open after it to read
    // its result.
    TestDb::resetEmp(kind);
    if (!change.isEmpty())
        TestDb::Direct(kind).exec(change);
    form_->ADOQuery1->SetConnection(form_->ADOConnection1);
    form_->DataSource1->SetDataSet(form_->ADOQuery1);
    // The provider is the same for each kind; the connection string is what differs.
    form_->ADOConnection1->SetProvider(QStringLiteral("OraOLEDB.Oracle.1"));
    form_->ADOConnection1->SetConnectionString(TestDb::adoConnectionString(kind));
    form_->ADOQuery1->SQLAdd(sql);
    form_->ADOQuery1->Open();
    // Keys sent to the focus widget have to reach the grid, not a button.
    Grid()->setFocus();
}

// Gives the model's column, which stays the same when the titles are moved about on the screen.
// Case is ignored, as PostgreSQL gives its names in small letters. -1 when no title matches.
int TestGridView::ColumnOf(const QString& name) const
{
    for (int column = 0; column < Grid()->model()->columnCount(); ++column)
        if (Grid()
                ->model()
                ->headerData(column, Qt::Horizontal)
                .toString()
                .compare(name, Qt::CaseInsensitive)
            == 0)
            return column;
    return -1;
}

// Looks in the first column only, so a query used with this or with Go() has to select EMPNO
// first. It reads the edit value, not the text made for display. -1 when the number is not there.
int TestGridView::RowOf(int empno) const
{
    for (int row = 0; row < Grid()->model()->rowCount(); ++row)
        if (Grid()->model()->index(row, 0).data(Qt::EditRole).toString() == QString::number(empno))
            return row;
    return -1;
}

// Clicks where the cell is drawn and does not scroll to it first, so the cell has to be in view.
// The check catches a click that landed elsewhere; its return leaves only this function, and the
// test runs on, marked as failed.
void TestGridView::Go(int empno, const QString& column)
{
    const QModelIndex index = Grid()->model()->index(RowOf(empno), ColumnOf(column));
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, Grid()->visualRect(index).center());
    QCOMPARE(Grid()->currentIndex(), index);
}

// A notch of a common mouse wheel is 120. A negative delta turns the wheel towards the user and
// moves down the records. Only the angle is given, no pixel distance and no scroll phase, as with
// a plain mouse.
void TestGridView::Wheel(int delta)
{
    const QPointF at(20, 20);
    QWheelEvent wheel(at, Grid()->viewport()->mapToGlobal(at), {}, QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Grid()->viewport(), &wheel);
}

void TestGridView::titleHighlightsUnderTheMouseAndLooksPressed()
{
    TESTDB_REQUIRE(Kind::SQLite);
    Open(Kind::SQLite);
    QHeaderView* header = Grid()->horizontalHeader();
    HeaderStates style;
    header->setStyle(&style);
    // Makes JOB the current column, to be compared with ENAME, which gets the mouse.
    Go(7369, "JOB");
    const int job = ColumnOf("JOB");
    const int ename = ColumnOf("ENAME");
    const QPoint over(header->sectionViewportPosition(ename) + header->sectionSize(ename) / 2,
                      header->height() / 2);

    // The grab paints the whole header, which fills `states` and gives the picture the later ones
    // are compared with.
    const QImage rest = header->viewport()->grab().toImage();
    // Without this, reading states[job] would add an empty state for a title never painted, and
    // the next check would pass for nothing.
    QVERIFY(style.states.contains(job));
    // The current column's title is drawn like the others (no bold, no highlight).
    QVERIFY(
        !(style.states[job] & (QStyle::State_On | QStyle::State_Sunken | QStyle::State_MouseOver)));

    // Each change repaints the title by itself (the states come from the header's own paints).
    QTest::mouseMove(header->viewport(), over);
    // A repaint asked for by the mouse move waits in the event queue; this lets it happen.
    QCoreApplication::processEvents();
    QVERIFY(style.states[ename] & QStyle::State_MouseOver);
    QVERIFY(!(style.states[job] & QStyle::State_MouseOver));
    QVERIFY(!(style.states[ename] & QStyle::State_Sunken));
    // Grabbed only after the states are checked, because a grab paints the header itself and would
    // hide a missing repaint.
    const QImage hovered = header->viewport()->grab().toImage();

    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, over);
    QCoreApplication::processEvents();
    QVERIFY(style.states[ename] & QStyle::State_Sunken);
    const QImage pressed = header->viewport()->grab().toImage();
    // And each state looks different, whatever the style draws for it.
    QVERIFY(hovered != rest);
    // Pressed has to differ from both: looking like the title at rest would be as wrong as looking
    // hovered.
    QVERIFY(pressed != hovered && pressed != rest);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, over);
    QCoreApplication::processEvents();
    QVERIFY(!(style.states[ename] & QStyle::State_Sunken));
    // A click on a title does not move the record.
    QCOMPARE(Data()->RecNo(), RowOf(7369));
    // The header outlives this local style and does not own it, so it must let go of it before the
    // style is destroyed.
    header->setStyle(nullptr);
}

// The targets are object names. Forwards the focus goes to Button1, backwards to Button3, and an
// open editor has to let it go just as the grid does.
void TestGridView::ctrlTabLeavesTheGrid_data()
{
    QTest::addColumn<bool>("editing");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<QString>("target");
    QTest::newRow("Ctrl+Tab from the grid") << false << false << "Button1";
    QTest::newRow("Ctrl+Shift+Tab from the grid") << false << true << "Button3";
    QTest::newRow("Ctrl+Tab from an open editor") << true << false << "Button1";
}

void TestGridView::ctrlTabLeavesTheGrid()
{
    QFETCH(bool, editing);
    QFETCH(bool, shift);
    QFETCH(QString, target);
    TESTDB_REQUIRE(Kind::SQLite);
    Open(Kind::SQLite);
    // Tab passes over disabled buttons, so both are enabled to make the next and the previous stop
    // certain.
    form_->Button2->setEnabled(true);
    form_->Button3->setEnabled(true);
    Go(7369, "ENAME");
    // Plain Tab stays in the grid and moves to the next column.
    QTest::keyClick(Grid(), Qt::Key_Tab);
    QCOMPARE(Grid()->currentIndex().column(), ColumnOf("JOB"));
    QCOMPARE(QApplication::focusWidget(), Grid());
    if (editing) {
        // The Tab above moved to JOB, so the editor opens there and takes the focus. The next key
        // then goes to the editor, not to the grid.
        QTest::keyClick(Grid(), Qt::Key_F2);
        QVERIFY(Grid()->Editor());
        QCOMPARE(QApplication::focusWidget(), Grid()->Editor());
    }

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab,
                    Qt::ControlModifier | (shift ? Qt::ShiftModifier : Qt::NoModifier));
    QCOMPARE(QApplication::focusWidget()->objectName(), target);
    // Leaving the grid must not move the record.
    QCOMPARE(Data()->RecNo(), RowOf(7369));
}

// Deltas add up across events, and each full 120 moves one record: -60 and -60 make one down, four
// times 30 makes one up. Back and forth leaves -60, too little to move.
void TestGridView::wheelPartsAddUpToRecords_data()
{
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<int>("moved");
    QTest::newRow("two half notches") << QList<int>{-60, -60} << 1;
    QTest::newRow("four quarter notches up") << QList<int>{30, 30, 30, 30} << -1;
    QTest::newRow("one half notch") << QList<int>{-60} << 0;
    QTest::newRow("half a notch back and forth") << QList<int>{-60, 60, -60} << 0;
    // The rest has to carry over. -180 moves one and leaves -60, which with the next -180 makes
    // -240 and moves two more, three in all. Dropping the rest each time would give two.
    QTest::newRow("a notch and a half, twice") << QList<int>{-180, -180} << 3;
}

void TestGridView::wheelPartsAddUpToRecords()
{
    QFETCH(QList<int>, deltas);
    QFETCH(int, moved);
    TESTDB_REQUIRE(Kind::SQLite);
    Open(Kind::SQLite);
    // A record with room both ways, as the rows move up by one and down by up to three. At an end
    // of the table the move would be cut short.
    Go(7566, "ENAME");
    const int row = Data()->RecNo();
    for (const int delta : deltas)
        Wheel(delta);
    QCOMPARE(Data()->RecNo(), row + moved);
    // The data set and the grid's current cell have to move together.
    QCOMPARE(Grid()->currentIndex().row(), row + moved);
}

void TestGridView::newRowCellsAreEmptyUntilSet()
{
    TESTDB_REQUIRE(Kind::SQLite);
    Open(Kind::SQLite);
    Go(7499, "ENAME");
    QTest::keyClick(Grid(), Qt::Key_Insert);
    // The insert makes the new record current, so its number is also its row in the model.
    const int row = Data()->RecNo();
    const QAbstractItemModel* model = Grid()->model();
    for (int column = 0; column < model->columnCount(); ++column) {
        QCOMPARE(model->index(row, column).data().toString(), QString());
        // No colour of its own means that the cell is not drawn as a NULL, although nothing has
        // been put in it.
        QVERIFY(!model->index(row, column).data(Qt::ForegroundRole).isValid());
    }
    // A NULL the user sets shows as one.
    QTest::keyClick(Grid(), Qt::Key_Delete, Qt::ShiftModifier);
    // The insert kept the column, so Shift+Delete set ENAME. JOB, which nobody touched, has to
    // stay empty.
    QCOMPARE(model->index(row, ColumnOf("ENAME")).data().toString(), QStringLiteral("(NULL)"));
    QCOMPARE(model->index(row, ColumnOf("JOB")).data().toString(), QString());
    // A NULL read from the database still shows as one.
    QCOMPARE(model->index(RowOf(7369), ColumnOf("COMM")).data().toString(),
             QStringLiteral("(NULL)"));
    // Gives up the new record.
    QTest::keyClick(Grid(), Qt::Key_Escape);
}

void TestGridView::columnWidensWhenAWiderValueScrollsIntoView()
{
    TESTDB_REQUIRE(Kind::SQLite);
    TestDb::Direct db(Kind::SQLite);
    // Declared after `db`, which it uses, so it is destroyed first.
    ScratchTable table(db, QStringLiteral("WIDE"),
                       QStringLiteral("ID INTEGER PRIMARY KEY, NAME VARCHAR(60)"));
    // Makes the IDs 1 to 400, with the one long name at 390: far below the first screen, but near
    // enough to the end to be in view from the last record.
    db.exec(QStringLiteral(
        "INSERT INTO WIDE WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
        "SELECT i, CASE WHEN i = 390 THEN 'a name far wider than any of the first rows' ELSE 'n' END FROM n"));
    Open(Kind::SQLite, QStringLiteral("SELECT * FROM WIDE ORDER BY ID"));
    const int name = ColumnOf("NAME");
    const int before = Grid()->columnWidth(name);
    // The width of the bare text, without cell margins, so the column may come out wider.
    const int wanted = Grid()->fontMetrics().horizontalAdvance(
        QStringLiteral("a name far wider than any of the first rows"));
    // If the column were wide enough from the start, the rest would prove nothing.
    QVERIFY(before < wanted);
    QTest::keyClick(Grid(), Qt::Key_End, Qt::ControlModifier);
    // Record numbers start at 0, so the last of 400 is 399. ID 390 is row 389, ten rows above.
    QCOMPARE(Data()->RecNo(), 399);
    const int after = Grid()->columnWidth(name);
    QVERIFY2(after >= wanted, qPrintable(QStringLiteral("%1 < %2").arg(after).arg(wanted)));
    // Narrower rows coming back into view leave it as wide.
    QTest::keyClick(Grid(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(Data()->RecNo(), 0);
    QCOMPARE(Grid()->columnWidth(name), after);
    // Closes the query on WIDE before `table` and `db` go out of scope.
    Data()->Close();
}

void TestGridView::ctrlCCopiesTheCell_data()
{
    QTest::addColumn<int>("empno");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("copied");
    QTest::newRow("text") << 7369 << "ENAME"
                          << "SMITH";
    QTest::newRow("Japanese text") << 8001 << "ENAME"
                                   << "山田太郎";
    QTest::newRow("NULL copies as empty") << 7369 << "COMM"
                                          << "";
}

void TestGridView::ctrlCCopiesTheCell()
{
    QFETCH(int, empno);
    QFETCH(QString, column);
    QFETCH(QString, copied);
    TESTDB_REQUIRE(Kind::SQLite);
    Open(Kind::SQLite);
    Go(empno, column);
    // Something else is on the clipboard first, so that the empty text expected for a NULL can
    // only come from the copy.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(Grid(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    // The C must act as a command and not open an editor as a typed character would.
    QVERIFY(!Grid()->Editor());
}

namespace {

// Both cells have to be in view, since the points come from where they are drawn.
void Drag(TDBGrid* grid, const QModelIndex& from, const QModelIndex& to)
{
    QWidget* viewport = grid->viewport();
    const QPoint start = grid->visualRect(from).center();
    const QPoint end = grid->visualRect(to).center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // The move changes no button but reports the left one as held. Without that the view would see
    // a mouse passing over, not a drag.
    QMouseEvent move(QEvent::MouseMove, end, viewport->mapToGlobal(end), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
}

}  // namespace

void TestGridView::rangesCopyWithTheirTitles_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QString>("copied");
    // Fields are parted by tabs, and each line ends in a line feed, the last one too. The keys and
    // the drag select the same block, so they share the text.
    const QString twoByThree = QStringLiteral("ENAME\tJOB\tMGR\nSMITH\tCLERK\t7902\n"
                                              "ALLEN\tSALESMAN\t7698\n");
    QTest::newRow("Shift+arrows") << "keys" << twoByThree;
    QTest::newRow("a drag") << "drag" << twoByThree;
    // COMM is NULL for 7369, which leaves two tabs in a row between 800 and 20.
    QTest::newRow("a row's indicator, NULL as empty")
        << "indicator"
        << "EMPNO\tENAME\tJOB\tMGR\tHIREDATE\tSAL\tCOMM\tDEPTNO\n"
           "7369\tSMITH\tCLERK\t7902\t1980-12-17\t800\t\t20\n";
    // JOB comes first because the test moves its title in front of ENAME before selecting.
    QTest::newRow("two titles, in the order shown")
        << "titles"
        << "JOB\tENAME\nCLERK\tSMITH\nSALESMAN\tALLEN\n";
}

void TestGridView::rangesCopyWithTheirTitles()
{
    QFETCH(QString, gesture);
    QFETCH(QString, copied);
    TESTDB_REQUIRE(Kind::SQLite);
    // Two records only, so the text of whole columns stays short enough to spell out.
    Open(Kind::SQLite, QStringLiteral("SELECT * FROM EMP WHERE EMPNO IN (7369, 7499) ORDER BY 1"));
    QAbstractItemModel* model = Grid()->model();
    Go(7369, "ENAME");
    if (gesture == u"keys") {
        // Two to the right and one down from SMITH's ENAME: three columns by two rows.
        QTest::keyClick(Grid(), Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(Grid(), Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(Grid(), Qt::Key_Down, Qt::ShiftModifier);
    } else if (gesture == u"drag") {
        Drag(Grid(), model->index(0, ColumnOf("ENAME")), model->index(1, ColumnOf("MGR")));
        // Selecting leaves the current record where it was.
        QCOMPARE(form_->DataSource1->CurrentRow(), 0);
        QCOMPARE(Grid()->currentIndex().row(), 0);
    } else if (gesture == u"indicator") {
        QHeaderView* rows = Grid()->verticalHeader();
        // The row headings have a viewport of their own. Three pixels below the top of row 0 is
        // still inside that row.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                          QPoint(rows->width() / 2, rows->sectionViewportPosition(0) + 3));
    } else {
        QHeaderView* titles = Grid()->horizontalHeader();
        // moveSection() takes positions on the screen, not model columns, hence visualIndex(). The
        // model's order does not change, so ColumnOf() still finds both.
        titles->moveSection(titles->visualIndex(ColumnOf("JOB")),
                            titles->visualIndex(ColumnOf("ENAME")));
        // Takes a model column and gives a point in its title where it stands now. Five pixels in
        // keeps off the border, where a header takes a press for resizing.
        const auto at = [titles](int column) {
            return QPoint(titles->sectionViewportPosition(column) + 5, titles->height() / 2);
        };
        QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, at(ColumnOf("JOB")));
        // Shift extends the selection from the title clicked before to this one.
        QTest::mouseClick(titles->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          at(ColumnOf("ENAME")));
        QCOMPARE(form_->DataSource1->CurrentRow(), 0);
    }
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(Grid(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    QVERIFY(!Grid()->Editor());
    // Selecting and copying must not put the record into edit.
    QVERIFY(!form_->DataSource1->Editing());
}

void TestGridView::ctrlAAndCtrlShiftCCopyEveryRowWithoutTitles()
{
    TESTDB_REQUIRE(Kind::SQLite);
    Open(Kind::SQLite, QStringLiteral("SELECT EMPNO, ENAME FROM EMP ORDER BY 1"));
    // Starts on a record that is not the first, so that a jump to the top or to the end would show
    // below.
    Go(7499, "ENAME");
    QTest::keyClick(Grid(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Grid(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const QStringList lines = QGuiApplication::clipboard()->text().split(u'\n');
    // 15 records, each ending in a line feed, split into 16 parts, the last of them empty. A title
    // line would make it 17.
    QCOMPARE(lines.size(), 16);
    QCOMPARE(lines.first(), QStringLiteral("7369\tSMITH"));
    QCOMPARE(lines.at(14), QStringLiteral("8001\t山田太郎"));
    QCOMPARE(lines.last(), QString());
    QCOMPARE(form_->DataSource1->CurrentRow(), RowOf(7499));
}

void TestGridView::valuesWithTabsAndLineBreaksCopyAndPasteBack()
{
    TESTDB_REQUIRE(Kind::SQLite);
    // Gives three neighbouring records a name that is hard to copy as tabbed text: one with a tab,
    // one with CR LF inside, one with quotes. The order by EMPNO keeps them together for the drag.
    Open(Kind::SQLite, QStringLiteral("SELECT * FROM EMP ORDER BY 1"),
         QStringLiteral("UPDATE EMP SET ENAME = CASE EMPNO WHEN 7369 THEN 'a' || char(9) || 'b' "
                        "WHEN 7499 THEN 'l1' || char(13, 10) || 'l2' WHEN 7521 THEN '\"q\" x' "
                        "ELSE ENAME END"));
    QAbstractItemModel* model = Grid()->model();
    const int ename = ColumnOf("ENAME");
    Drag(Grid(), model->index(RowOf(7369), ename), model->index(RowOf(7521), ename));
    QTest::keyClick(Grid(), Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    // A value holding a tab, a line break or a quote is put in quotes, and its own quotes are
    // doubled: "q" x becomes """q"" x".
    QCOMPARE(copied, QStringLiteral("ENAME\n\"a\tb\"\n\"l1\r\nl2\"\n\"\"\"q\"\" x\"\n"));
    // Back without the title, from 7654 on (the keys move from the record the drag began on,
    // where a click so soon after the drag would be a double click): the same values arrive.
    QGuiApplication::clipboard()->setText(copied.mid(copied.indexOf(u'\n') + 1));
    QCOMPARE(form_->DataSource1->CurrentRow(), RowOf(7369));
    // One Down for each row between the first record and 7654.
    for (int row = RowOf(7369); row < RowOf(7654); ++row)
        QTest::keyClick(Grid(), Qt::Key_Down);
    QTest::keyClick(Grid(), Qt::Key_V, Qt::ControlModifier);
    // Not editing any more means that the last pasted record was written too, not only those
    // before it.
    QVERIFY(!form_->DataSource1->Editing());
    QVERIFY2(driver_->reports.isEmpty(), qPrintable(driver_->reports.value(0).text));
    const QList<QStringList> stored =
        TestDb::Direct(Kind::SQLite)
            .rows(QStringLiteral("SELECT ENAME FROM EMP WHERE EMPNO "
                                 "IN (7654, 7698, 7782) ORDER BY EMPNO"));
    // Read from the database, not from the grid. The line break inside l1/l2 must not have been
    // taken for the end of a record.
    QCOMPARE(stored, QList<QStringList>({{"a\tb"}, {"l1\r\nl2"}, {"\"q\" x"}}));
}

void TestGridView::pasteWritesRowByRow_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("empno");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("pasted");
    // What the table holds afterwards in EMPNO, ENAME, SAL of the rows from 7844 on, and the
    // report, if any.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("report");
    // The table before any paste, and so the expectation when nothing may change. Six records; a
    // seventh in an expected list means that one was appended.
    const QStringList untouched{"7844 TURNER 15000", "7876 ADAMS 11000",  "7900 JAMES 9500",
                                "7902 FORD 30000",   "7934 MILLER 13000", "8001 山田太郎 9505"};
    for (const Kind kind : {Kind::SQLite, Kind::PostgreSQL}) {
        const QByteArray name = TestDb::name(kind);
        // Two values per line go to ENAME and JOB. SAL is not pasted and has to keep its value.
        QTest::newRow(name + ": a block, each row written")
            << kind << 7844 << "ENAME"
            << "T1\tSALESMAN\nT2\tCLERK\n"
            << QStringList{"7844 T1 15000",   "7876 T2 11000",     "7900 JAMES 9500",
                           "7902 FORD 30000", "7934 MILLER 13000", "8001 山田太郎 9505"}
            << QString();
        // 8001 is the last record, so the second line needs a new one. The lines end once in LF
        // and once in CR LF, and both have to work. The new record has no SAL, which leaves the
        // space at the end of "9001 NEW ".
        QTest::newRow(name + ": rows past the last one appended")
            << kind << 8001 << "EMPNO"
            << "8001\t山田\n9001\tNEW\r\n"
            << QStringList{"7844 TURNER 15000", "7876 ADAMS 11000",  "7900 JAMES 9500",
                           "7902 FORD 30000",   "7934 MILLER 13000", "8001 山田 9505",
                           "9001 NEW "}
            << QString();
        // The 1 is written to 7844 and reads 10 after the multiplication below. 2x is no number
        // and is refused at 7876, so the 3 never reaches 7900. "refused" only marks the case; the
        // wording of that report is not compared.
        QTest::newRow(name + ": stops at the first value refused")
            << kind << 7844 << "SAL"
            << "1\n2x\n3\n"
            << QStringList{"7844 TURNER 10",  "7876 ADAMS 11000",  "7900 JAMES 9500",
                           "7902 FORD 30000", "7934 MILLER 13000", "8001 山田太郎 9505"}
            << "refused";
        // Only DEPTNO follows COMM, so three values do not fit. The width has to be checked before
        // the first write, or 7844 would already have changed.
        QTest::newRow(name + ": too wide, nothing changes")
            << kind << 7844 << "COMM"
            << "1\t2\t3\n"
            << untouched << "貼り付ける値が 3 列あり、右端の列を越えます.";
    }
}

void TestGridView::pasteWritesRowByRow()
{
    QFETCH(Kind, kind);
    QFETCH(int, empno);
    QFETCH(QString, column);
    QFETCH(QString, pasted);
    QFETCH(QStringList, rows);
    QFETCH(QString, report);
    TESTDB_REQUIRE(kind);
    Open(kind, QStringLiteral("SELECT * FROM EMP ORDER BY EMPNO"));
    Go(empno, column);
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(Grid(), Qt::Key_V, Qt::ControlModifier);
    if (report.isEmpty()) {
        QVERIFY(!form_->DataSource1->Editing());
    } else {
        QCOMPARE(driver_->reports.size(), 1);
        if (report != u"refused")
            QCOMPARE(driver_->reports.first().text, report);
        // cleanup() fails on any report left, so the expected one is removed once it is checked.
        driver_->reports.clear();
    }
    if (report == u"refused") {
        // The record refused stays in edit with what it was given before the refusal.
        QVERIFY(form_->DataSource1->Editing());
        // 7876 is the second record of the paste: the grid stays where the value was refused.
        QCOMPARE(form_->DataSource1->CurrentRow(), RowOf(7876));
        // Drops the record still in edit before the table is read, so that only what was written
        // counts.
        QTest::keyClick(Grid(), Qt::Key_Escape);
    }
    // A row appended is counted in the status line at once.
    if (rows.size() > 6)
        QVERIFY2(form_->StatusLine1->FullText().contains(QStringLiteral("\n16 行 / ")),
                 qPrintable(form_->StatusLine1->FullText()));
    QStringList stored;
    // SAL is multiplied by ten and cast to a whole number so that one expected text serves both
    // databases, whatever decimals they give: 950.5 reads 9505.
    for (
        const QStringList& row : TestDb::Direct(kind).rows(QStringLiteral(
            "SELECT EMPNO, ENAME, CAST(SAL * 10 AS INTEGER) FROM EMP WHERE EMPNO >= 7844 ORDER BY 1")))
        stored << row.join(u' ');
    QCOMPARE(stored, rows);
}

void TestGridView::nulCharacterShowsAsAMark()
{
    // The drivers at hand cut a text read at a NUL, so the value is typed into the record.
    TESTDB_REQUIRE(Kind::SQLite);
    Open(Kind::SQLite);
    // Three characters: the NUL counts as part of the string and does not end it.
    const QString real = QStringLiteral("A") + QChar(u'\0') + QStringLiteral("B");
    Go(7369, "ENAME");
    QTest::keyClick(Grid(), Qt::Key_F2);
    QVERIFY(Grid()->Editor());
    Grid()->Editor()->selectAll();
    // With everything selected, insert() replaces the old name and needs no key for the NUL.
    Grid()->Editor()->insert(real);
    QTest::keyClick(Grid()->Editor(), Qt::Key_Return);
    QVERIFY(!Grid()->Editor());

    const QModelIndex cell = Grid()->currentIndex();
    // The mark is for display only. The edit value just below, the clipboard and a reopened editor
    // all have to give the real NUL.
    QCOMPARE(cell.data().toString(), QStringLiteral("A␀B"));
    QCOMPARE(cell.data(Qt::EditRole).toString(), real);
    // The mark is drawn in the NULL style, the cell itself is not a NULL.
    QVERIFY(!cell.data(Qt::ForegroundRole).isValid());
    // Nothing is compared here: the grab makes the grid draw the cell with its mark once.
    Grid()->viewport()->grab();

    QTest::keyClick(Grid(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), real);
    QTest::keyClick(Grid(), Qt::Key_F2);
    QVERIFY(Grid()->Editor());
    QCOMPARE(Grid()->Editor()->text(), real);
    QTest::keyClick(Grid()->Editor(), Qt::Key_Escape);
    QTest::keyClick(Grid()->Editor(), Qt::Key_Escape);
    // The record has to be out of edit when the test ends.
    QCOMPARE(Data()->State(), TDataSetState::dsBrowse);
}

void TestGridView::standInValuesShowAsWhatTheyAre()
{
    TESTDB_REQUIRE(Kind::PostgreSQL);
    TestDb::Direct db(Kind::PostgreSQL);
    // EMPNO comes first because RowOf() searches the first column.
    ScratchTable table(db, QStringLiteral("SI"),
                       QStringLiteral("EMPNO INTEGER PRIMARY KEY, D DATE, T TIMESTAMP"));
    // Record 1 holds both infinities and record 3 a year of five digits, while record 2 has
    // ordinary values for comparison. The NULL in record 3 is not looked at.
    db.exec(QStringLiteral("INSERT INTO SI VALUES (1, 'infinity', '-infinity'), "
                           "(2, '2024-02-29', '2024-02-29 10:00'), (3, '20000-01-01', NULL)"));
    Open(Kind::PostgreSQL, QStringLiteral("SELECT * FROM SI"));
    const QAbstractItemModel* model = Grid()->model();
    // "grey": grey italics and the tooltip; "plain": none of them.
    auto look = [&](int empno, const char* column) {
        const QModelIndex cell = model->index(RowOf(empno), ColumnOf(column));
        const bool grey = cell.data(Qt::ForegroundRole).isValid();
        const bool italic = cell.data(Qt::FontRole).value<QFont>().italic();
        const QString tip = cell.data(Qt::ToolTipRole).toString();
        // Colour, italics and tooltip have to agree. If only some of them are set the answer is
        // "mixed", which matches neither expectation.
        if (grey && italic && tip == TDataSource::InexactToolTip())
            return QStringLiteral("grey");
        if (!grey && !italic && tip.isEmpty())
            return QStringLiteral("plain");
        return QStringLiteral("mixed");
    };
    QCOMPARE(look(1, "D"), QStringLiteral("grey"));
    QCOMPARE(look(1, "T"), QStringLiteral("grey"));
    QCOMPARE(look(3, "D"), QStringLiteral("grey"));
    QCOMPARE(look(2, "D"), QStringLiteral("plain"));
    QCOMPARE(look(2, "T"), QStringLiteral("plain"));
    // What the user types shows as typed.
    Go(1, "D");
    // The focus is asked for at each key: the first goes to the grid and opens the editor, which
    // then gets the rest.
    for (const char ch : QByteArray("2024-01-01"))
        QTest::keyClick(QApplication::focusWidget(), ch);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(look(1, "D"), QStringLiteral("plain"));
    // The look belongs to the cell, not to the record: T was not typed and stays grey.
    QCOMPARE(look(1, "T"), QStringLiteral("grey"));
    QTest::keyClick(Grid(), Qt::Key_Escape);
}

void TestGridView::statusLineTellsWhatTheDatabaseChanged()
{
    // A trigger stores the name in capitals: the cell shows what is stored, and the status line
    // says which column the database changed until the next command.
    TESTDB_REQUIRE(Kind::SQLite);
    // The trigger is made after EMP is reset and before the query opens. It fires on changes to
    // ENAME only, and its own update does not set it off again, as SQLite triggers are not
    // recursive by default.
    Open(Kind::SQLite, QStringLiteral("SELECT * FROM EMP ORDER BY EMPNO"),
         QStringLiteral("CREATE TRIGGER GV_UPPER AFTER UPDATE OF ENAME ON EMP BEGIN UPDATE EMP "
                        "SET ENAME = upper(ENAME) WHERE EMPNO = NEW.EMPNO; END"));
    Go(7369, "ENAME");
    for (const char ch : QByteArray("smyth"))
        QTest::keyClick(QApplication::focusWidget(), ch);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Return only ends the typing in the cell; moving down is what writes the record.
    QTest::keyClick(Grid(), Qt::Key_Down);
    QVERIFY(!form_->DataSource1->Editing());
    const QString notice =
        QStringLiteral("データベースが次の列に入力と異なる値を保存しました: ENAME");
    // The notice stands on a line of its own before the usual text, hence the line feed in the
    // comparison.
    QVERIFY2(form_->StatusLine1->FullText().startsWith(notice + u'\n'),
             qPrintable(form_->StatusLine1->FullText()));
    // smyth was typed, so capitals can only have come back from the database.
    QCOMPARE(Grid()->model()->index(RowOf(7369), ColumnOf("ENAME")).data().toString(),
             QStringLiteral("SMYTH"));
    // A write the database took as it was written clears it.
    Go(7499, "JOB");
    // JOB is not a column the trigger watches, so CLERK is stored just as typed.
    for (const char ch : QByteArray("CLERK"))
        QTest::keyClick(QApplication::focusWidget(), ch);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(Grid(), Qt::Key_Down);
    // The notice must be gone from the whole text, not just from its start.
    QVERIFY(!form_->StatusLine1->FullText().contains(notice));
}

CONNTEST_TEST_MAIN(TestGridView)
#include "tst_gridview.moc"
