// The main window's grid following what the logged-in account may do with EMP: what it may not
// change is refused as the edit begins, with the reason, and what it may is written.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QtTest/QTest>

#include "ModalDriver.h"
#include "TestAccount.h"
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
using Grant = TestAccount::Grant;

// Each data row logs in as one restricted account through the real connection dialog, then tries
// what the grid has to answer from that account's rights: a key in ENAME, Ctrl+Delete and, where
// some columns are granted, a new SAL. init() and cleanup() give each row its own form and modal
// driver. Results are read back with Stored(), past the form, so a check does not rest on what the
// grid shows.
class TestGridRights : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void gridFollowsTheRights_data();
    void gridFollowsTheRights();

private:
    TDBGrid* Grid() const { return form_->DBGrid1; }
    TDataSet* Data() const { return form_->ADOQuery1; }
    int ColumnOf(const QString& name) const;
    void Go(int row, const QString& column);
    void Type(const QString& text);
    // Asks the database of kind_, so the test has to set that first.
    QString Stored(const QString& sql) const { return TestDb::Direct(kind_).scalar(sql); }

    TForm1* form_ = nullptr;
    ModalDriver* driver_ = nullptr;
    Kind kind_ = Kind::PostgreSQL;
};

// Titles are compared without regard to case because the same column is empno on PostgreSQL and
// EMPNO on MariaDB. Gives -1 when no title matches.
int TestGridRights::ColumnOf(const QString& name) const
{
    const QAbstractItemModel* model = Grid()->model();
    for (int column = 0; column < model->columnCount(); ++column)
        if (model->headerData(column, Qt::Horizontal).toString().compare(name, Qt::CaseInsensitive)
            == 0)
            return column;
    return -1;
}

void TestGridRights::Go(int row, const QString& column)
{
    const QModelIndex index = Grid()->model()->index(row, ColumnOf(column));
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, Grid()->visualRect(index).center());
    // Makes the cell current whatever the click led to.
    Grid()->setCurrentIndex(index);
}

// The focus is looked up again for each character, since the first one may open an editor that
// takes the focus. With no focus widget at all the grid gets the key. The character travels as the
// event's text; the key code says nothing.
void TestGridRights::Type(const QString& text)
{
    for (const QChar ch : text) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Grid();
        QTest::sendKeyEvent(QTest::Press, target, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, target, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

void TestGridRights::init()
{
    // Before the form is made, so that it cannot find settings saved by an earlier run.
    TestFiles::removeAll(TForm2::SettingsFilePath());
    driver_ = new ModalDriver;
    form_ = new TForm1;
    form_->resize(900, 500);
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_));
}

void TestGridRights::cleanup()
{
    delete form_;
    form_ = nullptr;
    delete driver_;
    driver_ = nullptr;
    TestFiles::removeAll(TForm2::SettingsFilePath());
}

void TestGridRights::gridFollowsTheRights_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Grant>("grant");
    // A word of the reason, and of the line the connection's tooltip shows.
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("factLine");
    for (Kind kind : {Kind::PostgreSQL, Kind::MariaDB}) {
        const QString name = QLatin1String(TestDb::name(kind));
        // The fact line shows the table with its schema or database, in the spelling of each
        // server, so the expected text is built per kind.
        const QString emp = kind == Kind::PostgreSQL ? QStringLiteral("public.emp")
                                                     : QStringLiteral("conntest.EMP");
        QTest::newRow(qPrintable(name + QStringLiteral(" select only")))
            << kind << Grant::SelectOnly << QStringLiteral("権限")
            << QStringLiteral("EMP の権限 (%1): SELECT; なし: INSERT, UPDATE, DELETE").arg(emp);
        // UPDATE is granted here, but on sal and comm only, so the refusal for ENAME has to speak
        // of UPDATE. The column names differ in case between the servers, hence two whole texts.
        QTest::newRow(qPrintable(name + QStringLiteral(" some columns")))
            << kind << Grant::SomeColumns << QStringLiteral("UPDATE")
            << (kind == Kind::PostgreSQL
                    ? QStringLiteral("EMP の権限 (public.emp): SELECT, INSERT (empno, ename のみ), "
                                     "UPDATE (sal, comm のみ); なし: DELETE")
                    : QStringLiteral(
                        "EMP の権限 (conntest.EMP): SELECT, INSERT (EMPNO, ENAME のみ), "
                        "UPDATE (SAL, COMM のみ); なし: DELETE"));
    }
    // Here the session or the server is what forbids writing, so the same word is expected for the
    // edit and for the delete.
    QTest::newRow("postgresql read-only session")
        << Kind::PostgreSQL << Grant::ReadOnlySession << QStringLiteral("読み取り専用")
        << QStringLiteral(
               "読み取り専用: セッションが読み取り専用（default_transaction_read_only）です");
    QTest::newRow("mariadb read-only server")
        << Kind::MariaDB << Grant::ReadOnlyServer << QStringLiteral("読み取り専用")
        << QStringLiteral("読み取り専用: サーバが読み取り専用（read_only）です");
}

void TestGridRights::gridFollowsTheRights()
{
    QFETCH(Kind, kind);
    QFETCH(Grant, grant);
    QFETCH(QString, reason);
    QFETCH(QString, factLine);
    TESTDB_REQUIRE(kind);
    kind_ = kind;
    TestAccount account(kind, grant);
    // Connect as the user does, then " SQL Test".
    driver_->expect([=](QWidget* window) {
        // Any other window gives null here. The return inside QVERIFY then leaves only this
        // lambda, but the row still counts as failed.
        auto* dialog = qobject_cast<TForm2*>(window);
        QVERIFY(dialog);
        dialog->LabeledEdit1->setText(TestDb::dsn(kind));
        dialog->LabeledEdit2->setText(TestAccount::kUser);
        dialog->LabeledEdit3->setText(TestAccount::kPassword);
        QTest::mouseClick(dialog->Button1, Qt::LeftButton);
    });
    // The handler above has to be registered before this click, which is what brings up the
    // dialog. Nothing pending afterwards means that the dialog did appear.
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(driver_->pending(), 0);
    // value(0) rather than an index, because the message may be built even when the list is empty.
    QVERIFY2(driver_->reports.isEmpty(), qPrintable(driver_->reports.value(0).text));
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    QVERIFY2(driver_->reports.isEmpty(), qPrintable(driver_->reports.value(0).text));
    QCOMPARE(Grid()->model()->rowCount(), 15);
    Grid()->setFocus();

    // The facts name what the account may do.
    QTextDocument tip;
    tip.setHtml(form_->Button1->toolTip());
    // The tooltip is rich text, so it is turned into plain lines first. The fact has to equal a
    // whole line: one privilege too many or too few fails.
    QVERIFY2(tip.toPlainText().split(u'\n').contains(factLine), qPrintable(tip.toPlainText()));

    // ENAME may not be changed by any of these accounts: refused at the first key, with why.
    Go(0, QStringLiteral("ENAME"));
    Type(QStringLiteral("Z"));
    // take() also has to empty the list, as the next one is expected to bring a single report
    // again.
    auto reports = driver_->take();
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports[0].text.contains(reason), qPrintable(reports[0].text));
    // No editor and still browsing: the refusal came before the record went into edit, so there is
    // nothing to cancel before the next step.
    QVERIFY(!Grid()->Editor());
    QCOMPARE(Data()->State(), TDataSetState::dsBrowse);
    // The column's title says so before anything is typed.
    const QString title =
        Grid()
            ->model()
            ->headerData(ColumnOf(QStringLiteral("ENAME")), Qt::Horizontal, Qt::ToolTipRole)
            .toString();
    QVERIFY2(title.contains(reason), qPrintable(title));

    // Ctrl+Delete: refused before the question.
    QTest::keyClick(Grid(), Qt::Key_Delete, Qt::ControlModifier);
    reports = driver_->take();
    QCOMPARE(reports.size(), 1);
    // The account with some columns has no DELETE at all, so its report names DELETE, not the
    // UPDATE that ENAME's refusal named.
    QVERIFY2(
        reports[0].text.contains(grant == Grant::SomeColumns ? QStringLiteral("DELETE") : reason),
        qPrintable(reports[0].text));
    QCOMPARE(Stored(QStringLiteral("SELECT COUNT(*) FROM EMP")), QStringLiteral("15"));
    // The other accounts have no column they may write.
    if (grant != Grant::SomeColumns)
        return;

    // What the account may change is written.
    const QString empno =
        Grid()->model()->index(0, ColumnOf(QStringLiteral("EMPNO"))).data().toString();
    // The key of row 0 was read above, so the last query asks for the very record edited,
    // whichever comes first.
    Go(0, QStringLiteral("SAL"));
    // The counterpart of ENAME's title: a column that may be written gives no reason.
    QVERIFY(Grid()
                ->model()
                ->headerData(ColumnOf(QStringLiteral("SAL")), Qt::Horizontal, Qt::ToolTipRole)
                .toString()
                .isEmpty());
    Type(QStringLiteral("4"));
    QLineEdit* editor = Grid()->Editor();
    QVERIFY(editor);
    // Offscreen, the focus does not come back to the window after a message box: the keys go to
    // the editor itself.
    for (const QChar ch : QStringLiteral("321")) {
        QTest::sendKeyEvent(QTest::Press, editor, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, editor, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    // The first key replaced the old salary instead of adding to it: 4, then 321, makes 4321.
    QCOMPARE(editor->text(), QStringLiteral("4321"));
    // Leaving the record is what writes it.
    QTest::keyClick(editor, Qt::Key_Down);
    QVERIFY2(driver_->reports.isEmpty(), qPrintable(driver_->reports.value(0).text));
    QCOMPARE(Stored(QStringLiteral("SELECT SAL FROM EMP WHERE EMPNO = %1").arg(empno)),
             QStringLiteral("4321.00"));
}

CONNTEST_TEST_MAIN(TestGridRights)
#include "tst_gridrights.moc"
