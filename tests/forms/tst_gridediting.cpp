/*
 * Drives the main window's grid with simulated keys, clicks and wheel turns and checks what
 * reaches the database, the dataset and the screen. init builds a new form and dialog driver for
 * each data row and cleanup tears them down. A test sets currentKind, resets and opens the table,
 * acts through Go, Type and Key, then compares the dataset's state and record number, the grid's
 * cells and the values read by Stored. currentKind has to be set before the table is opened or
 * Stored is called, since both use it to pick the database. Dialogs raised on the way are
 * collected in the driver's reports.
 */
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <functional>

#include "ModalDriver.h"
#include "ScratchTable.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "Unit1.h"
#include "Unit2.h"
#include "controls/LabeledEdit.h"
#include "controls/grid/DBGrid.h"
#include "controls/grid/DataSource.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"

using TestDb::Kind;

// Declared ahead of its definition because Script takes a reference to it.
class TestGridEditing;
using Script = std::function<void(TestGridEditing&)>;
// QTest keeps table columns as QVariants, so a Script must be a known metatype before addColumn
// and QFETCH can carry it.
Q_DECLARE_METATYPE(Script)

// Key sequences typed into the grid of the main window, each checked in the database from a
// second connection.
class TestGridEditing : public QObject {
    Q_OBJECT
public:
    // Public, like the helpers below, because the scripts in keys_data are lambdas without
    // captures and reach the test only through the reference they are given. Valid between init
    // and cleanup.
    TForm1* form = nullptr;
    // Its reports list grows with each dialog; take() hands the list over and leaves it empty, so
    // a later isEmpty() check covers only what came after.
    ModalDriver* driver = nullptr;
    // The test object outlives a single data row, so this keeps the last row's value until a test
    // sets it again.
    Kind currentKind = Kind::SQLite;

    TDBGrid* Grid() const { return form->DBGrid1; }
    TDataSet* Data() const { return form->ADOQuery1; }
    // Row of the record with this EMPNO in the grid, -1 when it isn't there.
    int RowOf(int empno) const;
    int ColumnOf(const QString& name) const;
    void Go(int empno, const QString& column);
    void Type(const QString& text);
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    QString Cell(int row, const QString& column) const;
    QString Stored(int empno, const QString& column);
    int StoredCount();

private slots:
    // QTest runs init and cleanup around each row of a _data table, not once per function, so no
    // row sees the form of the one before.
    void init();
    void cleanup();
    void keys_data();
    void keys();
    void failedWriteKeepsTheRecord_data();
    void failedWriteKeepsTheRecord();
    void textThatDoesNotConvertStaysInTheEditor_data();
    void textThatDoesNotConvertStaysInTheEditor();
    void emptyingANumberStoresNull();
    void emptyTextAndNullAreTwoValues_data();
    void emptyTextAndNullAreTwoValues();
    void longTextIsEditedWhole_data();
    void longTextIsEditedWhole();
    void readOnlyResultSaysWhyBeforeTyping_data();
    void readOnlyResultSaysWhyBeforeTyping();
    void marksShowEditAndInsert();
    void scrollBarMovesTheRecordAndPosts();

private:
    // Whatever sql is passed must still yield fifteen rows, because the body checks that count. An
    // empty setUp means that no extra statement is run.
    void Open(const QString& sql = QStringLiteral("SELECT * FROM EMP"),
              const QString& setUp = QString());
    void OpenQuery(const QString& sql);
};

// Searches column 0 only, so it works just for results whose first column is EMPNO. The row is
// looked up anew at each call because inserts and deletes shift the rows below them.
int TestGridEditing::RowOf(int empno) const
{
    const QAbstractItemModel* model = Grid()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->data(model->index(row, 0), Qt::EditRole).toString() == QString::number(empno))
            return row;
    return -1;
}

// Ignores case because PostgreSQL folds unquoted column names to lower case, so "ENAME" has to
// match "ename" there.
int TestGridEditing::ColumnOf(const QString& name) const
{
    const QAbstractItemModel* model = Grid()->model();
    for (int column = 0; column < model->columnCount(); ++column)
        if (model->headerData(column, Qt::Horizontal).toString().compare(name, Qt::CaseInsensitive)
            == 0)
            return column;
    return -1;
}

// Moves to a cell by a real mouse click, so a pending edit is left in the same way as by a user. A
// failed check in here returns only from Go; the calling script carries on until something asks
// whether the test has failed.
void TestGridEditing::Go(int empno, const QString& column)
{
    const int row = RowOf(empno);
    QVERIFY(row >= 0);
    const QModelIndex index = Grid()->model()->index(row, ColumnOf(column));
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, Grid()->visualRect(index).center());
    // RecNo counts from 0, like the model's rows. It is compared before setCurrentIndex, so the
    // click alone must have moved the record.
    QCOMPARE(Data()->RecNo(), row);
    Grid()->setCurrentIndex(index);
}

void TestGridEditing::Type(const QString& text)
{
    for (const QChar ch : text) {
        // Looked up again for each character: the first one typed can open the cell editor, which
        // then has the focus and must receive the rest.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Grid();
        // The text travels in the event and the key code stays unknown, so characters without a Qt
        // key code, such as Japanese ones, are entered in the same way as Latin letters.
        QTest::sendKeyEvent(QTest::Press, target, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, target, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Sends the key to the editor while that has the focus and to the grid otherwise, so the same
// Escape or Down can act on either, depending on what came before.
void TestGridEditing::Key(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Grid();
    QTest::keyClick(target, key, modifiers);
}

// Asks for the edit role. The display role is the one that shows the "(NULL)" marker, so tests
// that look for the marker call the model directly.
QString TestGridEditing::Cell(int row, const QString& column) const
{
    const QAbstractItemModel* model = Grid()->model();
    return model->data(model->index(row, ColumnOf(column)), Qt::EditRole).toString();
}

// Opens its own connection at each call, so it sees what has been committed and not what is still
// pending in the form's dataset. A NULL comes back as a null QString, which the tests tell from an
// empty one with isNull().
QString TestGridEditing::Stored(int empno, const QString& column)
{
    TestDb::Direct other(currentKind);
    return other.scalar(
        QStringLiteral("SELECT %1 FROM EMP WHERE EMPNO = %2").arg(column).arg(empno));
}

int TestGridEditing::StoredCount()
{
    TestDb::Direct other(currentKind);
    return other.scalar(QStringLiteral("SELECT COUNT(*) FROM EMP")).toInt();
}

void TestGridEditing::init()
{
    // Removed before the form is created, so settings left by an earlier run can't influence it.
    TestFiles::removeAll(TForm2::SettingsFilePath());
    driver = new ModalDriver;
    form = new TForm1;
    form->resize(700, 500);
    form->show();
    // Type and Key aim at the application's focus widget, and a widget has the focus only while
    // its window is active.
    QVERIFY(QTest::qWaitForWindowActive(form));
}

// The form goes first, while the driver still exists, the reverse of the order in init. The
// settings file is removed last, so anything the form wrote up to its end goes with it.
void TestGridEditing::cleanup()
{
    delete form;
    form = nullptr;
    delete driver;
    driver = nullptr;
    TestFiles::removeAll(TForm2::SettingsFilePath());
}

// The table is reset and setUp is run before the query opens, so the dataset reads the prepared
// rows. A row count other than 15 stops the test before it types anything.
void TestGridEditing::Open(const QString& sql, const QString& setUp)
{
    TestDb::resetEmp(currentKind);
    if (!setUp.isEmpty())
        TestDb::Direct(currentKind).exec(setUp);
    OpenQuery(sql);
    QCOMPARE(Grid()->model()->rowCount(), 15);
}

// Kept apart from Open so that a test can bring its own table with another number of rows. The
// provider is the same for all kinds of database; only the connection string depends on
// currentKind.
void TestGridEditing::OpenQuery(const QString& sql)
{
    form->ADOQuery1->SetConnection(form->ADOConnection1);
    form->DataSource1->SetDataSet(form->ADOQuery1);
    form->ADOConnection1->SetProvider(QStringLiteral("OraOLEDB.Oracle.1"));
    form->ADOConnection1->SetConnectionString(TestDb::adoConnectionString(currentKind));
    form->ADOQuery1->SQLAdd(sql);
    form->ADOQuery1->Open();
    // Without this the first key would go to whichever widget had the focus when the form was
    // shown.
    Grid()->setFocus();
}

// Each row holds two lambdas: script acts, and check looks at the result afterwards. A script also
// compares values itself where a state in between matters, since check sees only the end.
void TestGridEditing::keys_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Script>("script");
    QTest::addColumn<Script>("check");
    for (const Kind k : {Kind::SQLite, Kind::PostgreSQL}) {
        const QByteArray on = QByteArray(" on ") + TestDb::name(k);
        // Down leaves the row, which posts it, so the dataset is back in browse state one record
        // further on. JOB is compared to show that the update left the other column alone.
        QTest::newRow("type then Down updates" + on) << k << Script([](TestGridEditing& t) {
            t.Go(7369, "ENAME");
            t.Type("SMYTHE");
            t.Key(Qt::Key_Down);
        }) << Script([](TestGridEditing& t) {
            QCOMPARE(t.Stored(7369, "ENAME"), QStringLiteral("SMYTHE"));
            QCOMPARE(t.Stored(7369, "JOB"), QStringLiteral("CLERK"));
            QCOMPARE(t.Data()->State(), TDataSetState::dsBrowse);
            QCOMPARE(t.Data()->RecNo(), t.RowOf(7369) + 1);
        });
        // Leaves the row upwards, so posting is also covered in the other direction.
        QTest::newRow("Japanese text is written exactly" + on)
            << k << Script([](TestGridEditing& t) {
                   t.Go(7499, "JOB");
                   t.Type("営業部長");
                   t.Key(Qt::Key_Up);
               })
            << Script([](TestGridEditing& t) {
                   QCOMPARE(t.Stored(7499, "JOB"), QStringLiteral("営業部長"));
               });
        // The first Escape takes back the cell's text and the second gives up the edit of the
        // record, so Down has nothing left to post.
        QTest::newRow("type then Escape twice writes nothing" + on)
            << k << Script([](TestGridEditing& t) {
                   t.Go(7369, "ENAME");
                   t.Type("X");
                   t.Key(Qt::Key_Escape);
                   t.Key(Qt::Key_Escape);
                   t.Key(Qt::Key_Down);
               })
            << Script([](TestGridEditing& t) {
                   QCOMPARE(t.Stored(7369, "ENAME"), QStringLiteral("SMITH"));
                   QCOMPARE(t.Cell(t.RowOf(7369), "ENAME"), QStringLiteral("SMITH"));
                   QCOMPARE(t.Data()->State(), TDataSetState::dsBrowse);
               });
        // Stops halfway through the row above: the editor is still open with the old text, and the
        // record is still in edit state.
        QTest::newRow("Escape once restores the cell and keeps the edit" + on)
            << k << Script([](TestGridEditing& t) {
                   t.Go(7369, "ENAME");
                   t.Type("X");
                   t.Key(Qt::Key_Escape);
               })
            << Script([](TestGridEditing& t) {
                   QVERIFY(t.Grid()->Editor());
                   QCOMPARE(t.Grid()->Editor()->text(), QStringLiteral("SMITH"));
                   QCOMPARE(t.Data()->State(), TDataSetState::dsEdit);
                   QCOMPARE(t.Stored(7369, "ENAME"), QStringLiteral("SMITH"));
               });
        // Tab puts "A" into the record and goes on to JOB without leaving the row, so a single
        // Down writes both cells.
        QTest::newRow("Tab moves along the record, Down writes every cell" + on)
            << k << Script([](TestGridEditing& t) {
                   t.Go(7369, "ENAME");
                   t.Type("A");
                   t.Key(Qt::Key_Tab);
                   t.Type("B");
                   t.Key(Qt::Key_Down);
               })
            << Script([](TestGridEditing& t) {
                   QCOMPARE(t.Stored(7369, "ENAME"), QStringLiteral("A"));
                   QCOMPARE(t.Stored(7369, "JOB"), QStringLiteral("B"));
               });
        // The table starts with 15 rows, so one insert makes 16, both in the database and in the
        // grid.
        QTest::newRow("Insert, type, Down inserts" + on) << k << Script([](TestGridEditing& t) {
            t.Go(7499, "EMPNO");
            t.Key(Qt::Key_Insert);
            t.Type("9001");
            t.Key(Qt::Key_Tab);
            t.Type("NEWBIE");
            t.Key(Qt::Key_Down);
        }) << Script([](TestGridEditing& t) {
            QCOMPARE(t.Stored(9001, "ENAME"), QStringLiteral("NEWBIE"));
            QCOMPARE(t.StoredCount(), 16);
            QCOMPARE(t.Grid()->model()->rowCount(), 16);
            QCOMPARE(t.Data()->State(), TDataSetState::dsBrowse);
        });
        // Moving off a new row in which nothing was typed discards it, so both counts stay at 15.
        QTest::newRow("Insert then Down with nothing typed inserts nothing" + on)
            << k << Script([](TestGridEditing& t) {
                   t.Go(7499, "EMPNO");
                   t.Key(Qt::Key_Insert);
                   t.Key(Qt::Key_Down);
               })
            << Script([](TestGridEditing& t) {
                   QCOMPARE(t.StoredCount(), 15);
                   QCOMPARE(t.Grid()->model()->rowCount(), 15);
                   QCOMPARE(t.Data()->State(), TDataSetState::dsBrowse);
               });
        QTest::newRow("Down on the last row appends" + on) << k << Script([](TestGridEditing& t) {
            t.Grid()->setFocus();
            const int last = t.Grid()->model()->rowCount() - 1;
            t.Go(t.Cell(last, "EMPNO").toInt(), "EMPNO");
            t.Key(Qt::Key_Down);
            QCOMPARE(t.Data()->State(), TDataSetState::dsInsert);
            // With 15 rows, last is 14 and the appended row gets record number 15. Up then leaves
            // it and posts it.
            QCOMPARE(t.Data()->RecNo(), last + 1);
            t.Type("9002");
            t.Key(Qt::Key_Up);
        }) << Script([](TestGridEditing& t) {
            QCOMPARE(t.StoredCount(), 16);
            QCOMPARE(t.Stored(9002, "EMPNO"), QStringLiteral("9002"));
            QCOMPARE(t.Stored(9002, "ENAME"), QString());
        });
        // The first Down appends row 15 and the second posts it and appends row 16. The stored
        // count is 16 and not 17 because that last row is still only in the grid.
        QTest::newRow("Down on an appended row typed in writes it and appends another" + on)
            << k << Script([](TestGridEditing& t) {
                   const int last = t.Grid()->model()->rowCount() - 1;
                   t.Go(t.Cell(last, "EMPNO").toInt(), "EMPNO");
                   t.Key(Qt::Key_Down);
                   t.Type("9004");
                   t.Key(Qt::Key_Down);
               })
            << Script([](TestGridEditing& t) {
                   QCOMPARE(t.StoredCount(), 16);
                   QCOMPARE(t.Stored(9004, "EMPNO"), QStringLiteral("9004"));
                   QCOMPARE(t.Data()->State(), TDataSetState::dsInsert);
                   QCOMPARE(t.Data()->RecNo(), 16);
               });
        QTest::newRow("Ctrl+Delete, OK deletes" + on) << k << Script([](TestGridEditing& t) {
            t.Go(7566, "ENAME");
            // The answer has to be in place before the key is sent, because the confirmation
            // appears while that key is still being handled.
            t.driver->answer("OK");
            t.Key(Qt::Key_Delete, Qt::ControlModifier);
        }) << Script([](TestGridEditing& t) {
            QCOMPARE(t.driver->reports.size(), 1);
            QCOMPARE(t.driver->reports[0].title, QStringLiteral("確認"));
            QCOMPARE(t.driver->reports[0].text, QStringLiteral("レコードを削除しますか？"));
            QCOMPARE(t.StoredCount(), 14);
            QCOMPARE(t.RowOf(7566), -1);
        });
        QTest::newRow("Ctrl+Delete, キャンセル keeps" + on) << k << Script([](TestGridEditing& t) {
            t.Go(7566, "ENAME");
            t.driver->answer("キャンセル");
            t.Key(Qt::Key_Delete, Qt::ControlModifier);
        }) << Script([](TestGridEditing& t) {
            QCOMPARE(t.driver->reports.size(), 1);
            QCOMPARE(t.StoredCount(), 15);
            QVERIFY(t.RowOf(7566) >= 0);
        });
        // No Return is pressed, so the click made by the second Go must take the text out of the
        // open editor and post the record as well.
        QTest::newRow("a click on another row posts" + on) << k << Script([](TestGridEditing& t) {
            t.Go(7369, "ENAME");
            t.Type("CLICKED");
            t.Go(7902, "JOB");
        }) << Script([](TestGridEditing& t) {
            QCOMPARE(t.Stored(7369, "ENAME"), QStringLiteral("CLICKED"));
            QCOMPARE(t.Data()->RecNo(), t.RowOf(7902));
        });
        QTest::newRow("a click on another cell of the record keeps the text" + on)
            << k << Script([](TestGridEditing& t) {
                   t.Go(7369, "ENAME");
                   t.Type("CLICKED");
                   t.Go(7369, "JOB");
                   // The editor object may outlive its use, so a hidden one counts as closed too.
                   QVERIFY(!t.Grid()->Editor() || !t.Grid()->Editor()->isVisible());
                   QCOMPARE(t.Cell(t.RowOf(7369), "ENAME"), QStringLiteral("CLICKED"));
                   t.Key(Qt::Key_Down);
               })
            << Script([](TestGridEditing& t) {
                   QCOMPARE(t.Stored(7369, "ENAME"), QStringLiteral("CLICKED"));
                   QCOMPARE(t.Data()->State(), TDataSetState::dsBrowse);
               });
        QTest::newRow("the mouse wheel moves the record and posts" + on)
            << k << Script([](TestGridEditing& t) {
                   t.Go(7369, "ENAME");
                   t.Type("WHEEL");
                   // Return puts the text into the record but doesn't post it, so the wheel turn
                   // is what has to write it.
                   t.Key(Qt::Key_Return);
                   const int row = t.Data()->RecNo();
                   // An angle delta of -120 is one notch towards the user in Qt's units, and one
                   // notch is expected to move the record by one row.
                   QWheelEvent wheel(
                       QPointF(20, 40), t.Grid()->viewport()->mapToGlobal(QPointF(20, 40)), {},
                       QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                   QApplication::sendEvent(t.Grid()->viewport(), &wheel);
                   QCOMPARE(t.Data()->RecNo(), row + 1);
               })
            << Script([](TestGridEditing& t) {
                   QCOMPARE(t.Stored(7369, "ENAME"), QStringLiteral("WHEEL"));
               });
        QTest::newRow("Page Down posts" + on) << k << Script([](TestGridEditing& t) {
            t.Go(7369, "ENAME");
            t.Type("PAGED");
            t.Key(Qt::Key_PageDown);
        }) << Script([](TestGridEditing& t) {
            QCOMPARE(t.Stored(7369, "ENAME"), QStringLiteral("PAGED"));
            // Only the direction is checked, since the length of a page depends on how many rows
            // fit in the view.
            QVERIFY(t.Data()->RecNo() > t.RowOf(7369));
        });
        // DEPTNO is the last column, so Tab has nowhere to go in the row and starts a new one at
        // column 0.
        QTest::newRow("Tab past the last column of the last row appends" + on)
            << k << Script([](TestGridEditing& t) {
                   const int last = t.Grid()->model()->rowCount() - 1;
                   t.Go(t.Cell(last, "EMPNO").toInt(), "DEPTNO");
                   t.Key(Qt::Key_Tab);
                   QCOMPARE(t.Data()->State(), TDataSetState::dsInsert);
                   QCOMPARE(t.Grid()->currentIndex().column(), 0);
                   t.Type("9003");
                   t.Key(Qt::Key_Tab);
                   t.Type("TABBED");
                   t.Key(Qt::Key_Up);
               })
            << Script([](TestGridEditing& t) {
                   QCOMPARE(t.Stored(9003, "ENAME"), QStringLiteral("TABBED"));
               });
        QTest::newRow("Ctrl+End moves the record and posts" + on)
            << k << Script([](TestGridEditing& t) {
                   t.Go(7369, "ENAME");
                   t.Type("ENDED");
                   // Closes the editor first; otherwise Ctrl+End would move the cursor in the text
                   // instead of reaching the grid.
                   t.Key(Qt::Key_Return);
                   t.Key(Qt::Key_End, Qt::ControlModifier);
                   QCOMPARE(t.Data()->RecNo(), t.Grid()->model()->rowCount() - 1);
                   QCOMPARE(t.Grid()->currentIndex().row(), t.Data()->RecNo());
               })
            << Script([](TestGridEditing& t) {
                   QCOMPARE(t.Stored(7369, "ENAME"), QStringLiteral("ENDED"));
               });
        // Losing the focus discards a new row only when nothing was entered. The next row shows
        // that a changed record stays in edit state, neither posted nor cancelled.
        QTest::newRow("an unchanged new row is dropped when leaving the grid" + on)
            << k << Script([](TestGridEditing& t) {
                   t.Go(7499, "EMPNO");
                   t.Key(Qt::Key_Insert);
                   QCOMPARE(t.Grid()->model()->rowCount(), 16);
                   t.form->Button1->setFocus();
               })
            << Script([](TestGridEditing& t) {
                   QCOMPARE(t.Data()->State(), TDataSetState::dsBrowse);
                   QCOMPARE(t.Grid()->model()->rowCount(), 15);
                   QCOMPARE(t.StoredCount(), 15);
               });
        QTest::newRow("leaving the grid writes nothing" + on)
            << k << Script([](TestGridEditing& t) {
                   t.Go(7369, "ENAME");
                   t.Type("LEFT");
                   t.Key(Qt::Key_Return);
                   t.form->Button1->setFocus();
               })
            << Script([](TestGridEditing& t) {
                   QCOMPARE(t.Stored(7369, "ENAME"), QStringLiteral("SMITH"));
                   QCOMPARE(t.Data()->State(), TDataSetState::dsEdit);
                   QCOMPARE(t.Cell(t.RowOf(7369), "ENAME"), QStringLiteral("LEFT"));
               });
    }
}

void TestGridEditing::keys()
{
    QFETCH(Kind, kind);
    QFETCH(Script, script);
    QFETCH(Script, check);
    // Comes before Open, which already talks to that database.
    TESTDB_REQUIRE(kind);
    currentKind = kind;
    Open();
    script(*this);
    // A failed QCOMPARE inside a lambda returns from the lambda only, so the failure has to be
    // asked for here or check would run on a broken state.
    if (QTest::currentTestFailed())
        return;
    check(*this);
    if (QTest::currentTestFailed())
        return;
    // Only the delete confirmation is ever expected here: no error reached the report.
    for (const auto& report : driver->reports)
        QCOMPARE(report.title, QStringLiteral("確認"));
}

// The two rows make the write fail in different ways: 7369 is already taken as a key, or the
// stored record no longer matches what the dataset read.
void TestGridEditing::failedWriteKeepsTheRecord_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("insert");
    for (const Kind k : {Kind::SQLite, Kind::PostgreSQL}) {
        const QByteArray on = QByteArray(" on ") + TestDb::name(k);
        QTest::newRow("duplicate key on insert" + on) << k << true;
        QTest::newRow("row changed by another connection" + on) << k << false;
    }
}

void TestGridEditing::failedWriteKeepsTheRecord()
{
    QFETCH(Kind, kind);
    QFETCH(bool, insert);
    TESTDB_REQUIRE(kind);
    currentKind = kind;
    Open();
    int row = 0;
    if (insert) {
        Go(7499, "EMPNO");
        Key(Qt::Key_Insert);
        Type("7369");
        Key(Qt::Key_Tab);
        Type("TWIN");
        row = Data()->RecNo();
    } else {
        Go(7369, "ENAME");
        row = Data()->RecNo();
        // Runs after the dataset has read "SMITH" and before Down posts "MINE". The write then
        // meets "OTHER" and must be refused instead of overwriting it.
        TestDb::Direct(kind).exec(
            QStringLiteral("UPDATE EMP SET ENAME = 'OTHER' WHERE EMPNO = 7369"));
        Type("MINE");
    }
    Key(Qt::Key_Down);
    // take() also empties the list, so the isEmpty() check at the end proves that cancelling
    // raised no further dialog.
    QCOMPARE(driver->take().size(), 1);
    // After the refusal the user is still on the same record, in the same state and with the typed
    // text, and can correct it or give up.
    QCOMPARE(Data()->RecNo(), row);
    QCOMPARE(Data()->State(), insert ? TDataSetState::dsInsert : TDataSetState::dsEdit);
    QCOMPARE(Data()->FieldByName(QStringLiteral("ENAME"))->AsString(),
             insert ? QStringLiteral("TWIN") : QStringLiteral("MINE"));
    QCOMPARE(StoredCount(), 15);
    QCOMPARE(Stored(7369, "ENAME"), insert ? QStringLiteral("SMITH") : QStringLiteral("OTHER"));

    // Cancelling goes back to the values the dataset read, not to those stored now. In the update
    // case the grid therefore shows "SMITH" while the database holds "OTHER".
    Key(Qt::Key_Escape);
    Key(Qt::Key_Escape);
    QCOMPARE(Data()->State(), TDataSetState::dsBrowse);
    QCOMPARE(Grid()->model()->rowCount(), 15);
    QCOMPARE(Cell(RowOf(7369), "ENAME"), QStringLiteral("SMITH"));
    QVERIFY(driver->reports.isEmpty());
}

void TestGridEditing::textThatDoesNotConvertStaysInTheEditor_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("text");
    QTest::newRow("letters in a number") << "SAL"
                                         << "12x";
    // The text has the form of a date, but February 1981 had 28 days, so only a check of the
    // calendar catches it.
    QTest::newRow("impossible date") << "HIREDATE"
                                     << "1981-02-30";
}

void TestGridEditing::textThatDoesNotConvertStaysInTheEditor()
{
    QFETCH(QString, column);
    QFETCH(QString, text);
    TESTDB_REQUIRE(Kind::SQLite);
    currentKind = Kind::SQLite;
    Open();
    Go(7369, column);
    Key(Qt::Key_F2);
    QVERIFY(Grid()->Editor());
    // F2 opens the editor on the present value; selecting it all makes the typed text replace it
    // instead of adding to it.
    Grid()->Editor()->selectAll();
    Type(text);
    Key(Qt::Key_Down);
    const auto reports = driver->take();
    QCOMPARE(reports.size(), 1);
    // The message has to name both the rejected text and the column, so the user can tell which
    // cell is meant.
    QVERIFY2(reports[0].text.contains(text), qPrintable(reports[0].text));
    QVERIFY2(reports[0].text.contains(column, Qt::CaseInsensitive), qPrintable(reports[0].text));
    // The editor must stay open with the bad text in it, and the record must not move, so nothing
    // typed is lost.
    QVERIFY(Grid()->Editor());
    QCOMPARE(Grid()->Editor()->text(), text);
    QCOMPARE(Data()->RecNo(), RowOf(7369));
    QCOMPARE(Stored(7369, "ENAME"), QStringLiteral("SMITH"));
}

// A number column can't hold an empty text in PostgreSQL, so clearing the cell has to be written
// as NULL. The grid must then show the marker, not a blank cell.
void TestGridEditing::emptyingANumberStoresNull()
{
    TESTDB_REQUIRE(Kind::PostgreSQL);
    currentKind = Kind::PostgreSQL;
    Open();
    Go(7499, "COMM");
    Key(Qt::Key_F2);
    QVERIFY(Grid()->Editor());
    Grid()->Editor()->selectAll();
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Down);
    QVERIFY(driver->reports.isEmpty());
    QVERIFY(Stored(7499, "COMM").isNull());
    QCOMPARE(
        Grid()->model()->data(Grid()->model()->index(RowOf(7499), ColumnOf("COMM"))).toString(),
        QStringLiteral("(NULL)"));
}

void TestGridEditing::emptyTextAndNullAreTwoValues_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("sqlite") << Kind::SQLite;
    QTest::newRow("postgresql") << Kind::PostgreSQL;
    QTest::newRow("mariadb") << Kind::MariaDB;
}

void TestGridEditing::emptyTextAndNullAreTwoValues()
{
    QFETCH(Kind, kind);
    TESTDB_REQUIRE(kind);
    currentKind = kind;
    Open(QStringLiteral("SELECT * FROM EMP"),
         QStringLiteral("UPDATE EMP SET JOB = NULL WHERE EMPNO = 7369"));
    const QAbstractItemModel* model = Grid()->model();
    // Reads the display role, where NULL appears as "(NULL)" and an empty text as nothing. The row
    // and column are found again at each call.
    auto shown = [&](int empno, const char* column) {
        return model->data(model->index(RowOf(empno), ColumnOf(column))).toString();
    };
    QCOMPARE(shown(7369, "JOB"), QStringLiteral("(NULL)"));

    // An empty text into a NULL cell.
    Go(7369, "JOB");
    Key(Qt::Key_F2);
    // Typing a letter and deleting it leaves the editor empty but touched, which is what tells an
    // intended empty text from a NULL cell that was merely opened.
    Type("a");
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Return);
    Key(Qt::Key_Down);
    QCOMPARE(Stored(7369, "JOB"), QStringLiteral(""));
    // This is the check that decides: QString treats a null and an empty string as equal, so the
    // comparison above would pass for NULL as well.
    QVERIFY(!Stored(7369, "JOB").isNull());
    QCOMPARE(shown(7369, "JOB"), QString());

    // NULL into the empty one.
    Go(7369, "JOB");
    // Shift+Delete sets the cell to NULL, while emptying the editor gives an empty text.
    Key(Qt::Key_Delete, Qt::ShiftModifier);
    Key(Qt::Key_Down);
    QVERIFY(Stored(7369, "JOB").isNull());
    QCOMPARE(shown(7369, "JOB"), QStringLiteral("(NULL)"));

    // An empty text into a new row's cell; a cell nobody typed in stays unset.
    Go(7499, "EMPNO");
    Key(Qt::Key_Insert);
    Type("9005");
    Key(Qt::Key_Tab);
    Type("a");
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Down);
    QCOMPARE(Stored(9005, "ENAME"), QStringLiteral(""));
    QVERIFY(!Stored(9005, "ENAME").isNull());
    QVERIFY(Stored(9005, "JOB").isNull());
    QVERIFY(driver->reports.isEmpty());
}

void TestGridEditing::longTextIsEditedWhole_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("type");
    QTest::newRow("sqlite") << Kind::SQLite << "TEXT";
    QTest::newRow("postgresql") << Kind::PostgreSQL << "TEXT";
    // MariaDB's TEXT ends at 65,535 bytes, too short for the million characters used here.
    QTest::newRow("mariadb") << Kind::MariaDB << "LONGTEXT";
}

// Uses OpenQuery because its own table has two rows and not fifteen. EMPNO is again the first
// column, which Go and RowOf depend on.
void TestGridEditing::longTextIsEditedWhole()
{
    QFETCH(Kind, kind);
    QFETCH(QString, type);
    TESTDB_REQUIRE(kind);
    currentKind = kind;
    QString text;
    text.reserve(1'000'000);
    while (text.size() < 1'000'000)
        text += QStringLiteral("0123456789");
    TestDb::Direct db(kind);
    // Declared after db and so destroyed before it, while the connection is still there.
    ScratchTable table(db, QStringLiteral("LT"),
                       QStringLiteral("EMPNO INTEGER PRIMARY KEY, T %1").arg(type));
    db.exec(QStringLiteral("INSERT INTO LT VALUES (1, '%1'), (2, 'short')").arg(text));
    OpenQuery(QStringLiteral("SELECT * FROM LT"));
    QCOMPARE(Grid()->model()->rowCount(), 2);

    Go(1, "T");
    Key(Qt::Key_F2);
    QVERIFY(Grid()->Editor());
    // A QLineEdit holds 32,767 characters unless its limit is raised, so a cut text would show
    // here before anything is written back.
    QCOMPARE(Grid()->Editor()->text().size(), text.size());
    // Home and End place one character at either end, so the stored text must have 1,000,002
    // characters with the old million unchanged in between.
    Key(Qt::Key_Home);
    Type("<");
    Key(Qt::Key_End);
    Type(">");
    Key(Qt::Key_Return);
    Key(Qt::Key_Down);
    QVERIFY(driver->reports.isEmpty());
    const QString stored = db.scalar(QStringLiteral("SELECT T FROM LT WHERE EMPNO = 1"));
    QCOMPARE(stored.size(), text.size() + 2);
    QVERIFY(stored == u'<' + text + u'>');
    QVERIFY(Cell(RowOf(1), "T") == u'<' + text + u'>');
}

// The join reads ENAME twice, once under the name BOSS, and the other query has a calculated
// column. Each reason has its own message, compared in full.
void TestGridEditing::readOnlyResultSaysWhyBeforeTyping_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("report");
    QTest::newRow("join on postgresql")
        << Kind::PostgreSQL
        << "SELECT e.ENAME, m.ENAME AS BOSS FROM EMP e LEFT JOIN EMP m ON e.MGR = m.EMPNO"
        << "同じ列を複数含むため更新できません.";
    QTest::newRow("computed column on sqlite")
        << Kind::SQLite << "SELECT ENAME, SAL * 2 AS TWICE FROM EMP"
        << "計算列を含むため更新できません.";
}

void TestGridEditing::readOnlyResultSaysWhyBeforeTyping()
{
    QFETCH(Kind, kind);
    QFETCH(QString, sql);
    QFETCH(QString, report);
    TESTDB_REQUIRE(kind);
    currentKind = kind;
    // Both queries keep all 15 rows that Open expects: the left join also returns employees
    // without a matching manager.
    Open(sql);
    QVERIFY(!Data()->CanModify());
    // Go can't be used here, since neither result contains EMPNO.
    Grid()->setCurrentIndex(Grid()->model()->index(0, 0));
    // A single character is enough: the report must come at the first key, with no editor opened
    // and no edit begun.
    Type("Z");
    const auto reports = driver->take();
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0].text, report);
    QVERIFY(!Grid()->Editor());
    QCOMPARE(Data()->State(), TDataSetState::dsBrowse);
    // Browsing still works.
    Key(Qt::Key_Down);
    QCOMPARE(Data()->RecNo(), 1);
    QVERIFY(driver->reports.isEmpty());
}

// The vertical header marks the current record: "▶" while browsing, "I" while editing and "*" on a
// new row.
void TestGridEditing::marksShowEditAndInsert()
{
    TESTDB_REQUIRE(Kind::SQLite);
    currentKind = Kind::SQLite;
    Open();
    const QAbstractItemModel* model = Grid()->model();
    Go(7369, "ENAME");
    const int row = Data()->RecNo();
    QCOMPARE(model->headerData(row, Qt::Vertical).toString(), QStringLiteral("▶"));
    Type("Q");
    QCOMPARE(model->headerData(row, Qt::Vertical).toString(), QStringLiteral("I"));
    // Two Escapes end the edit, so Insert starts from a record without pending changes.
    Key(Qt::Key_Escape);
    Key(Qt::Key_Escape);
    Key(Qt::Key_Insert);
    QCOMPARE(model->headerData(Data()->RecNo(), Qt::Vertical).toString(), QStringLiteral("*"));
    QCOMPARE(model->headerData(Data()->RecNo() + 1, Qt::Vertical).toString(), QString());
}

void TestGridEditing::scrollBarMovesTheRecordAndPosts()
{
    TESTDB_REQUIRE(Kind::SQLite);
    currentKind = Kind::SQLite;
    Open();
    // Makes the window too low for 15 rows, so there is something to scroll. The new range arrives
    // only once the layout has been processed, hence the retrying check.
    form->resize(700, 160);
    QTRY_VERIFY(Grid()->verticalScrollBar()->maximum() > 0);
    Go(7369, "ENAME");
    Type("SCROLLED");
    Key(Qt::Key_Return);
    // Triggers the same action as a user's move to the end, unlike a plain change of the value.
    Grid()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    QTRY_COMPARE(Data()->State(), TDataSetState::dsBrowse);
    QVERIFY(Data()->RecNo() > RowOf(7369));
    // The record has moved down with the view, so it isn't above the first visible row.
    QVERIFY(Grid()->rowAt(0) <= Data()->RecNo());
    QCOMPARE(Stored(7369, "ENAME"), QStringLiteral("SCROLLED"));
    QVERIFY(driver->reports.isEmpty());
}

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included below, after
// the class.
CONNTEST_TEST_MAIN(TestGridEditing)
#include "tst_gridediting.moc"
