/*
 * Checks what the program tells the user about data sources and connections: the completion list
 * in the dialog's first field, and the tooltip shown both on the main form's Button1 and on the
 * grid's top left title cell. Each test gets a new form and a ModalDriver shared by its helpers.
 * RunDialog works on a TForm2 made here and connects to nothing, while Connect goes through the
 * form's Button1 and so makes a real connection. The tooltip is followed from there through
 * fetching, disconnecting and failing, with a direct database connection supplying the expected
 * version.
 */
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCompleter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocument>
#include <QtTest/QTest>
#include <algorithm>
#include <functional>

#include "ModalDriver.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "Unit1.h"
#include "Unit2.h"
#include "controls/LabeledEdit.h"
#include "controls/StatusLine.h"
#include "controls/grid/DBGrid.h"

using TestDb::Kind;

namespace {

// The data sources that scripts/test-servers writes, with their drivers.
const QStringList TestSources = {"conntest_sqlite", "conntest_sqlite_noemp",
                                 "conntest_pg",     "conntest_mariadb",
                                 "conntest_pg_tls", "conntest_mariadb_tls"};
// Matched to TestSources by position, so an entry added to one list needs its partner at the same
// index in the other.
const QStringList TestDrivers = {
    "SQLite3", "SQLite3", "PostgreSQL Unicode", "MariaDB", "PostgreSQL Unicode", "MariaDB"};

const QString NothingConnected = QStringLiteral("接続していません");

// What a user reads in the tooltip.
QString Shown(const QString& toolTip)
{
    // The tooltip is HTML. Letting QTextDocument parse it resolves entities and turns line breaks
    // into line feeds, which is what lets the tests split it into lines.
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// The numbers of a version, without the zero parts drivers pad it with (psqlODBC gives 15.18 as
// 15.0.18, MariaDB's driver 10.11.19 as 10.11.000019).
QList<int> VersionNumbers(const QString& text)
{
    QList<int> numbers;
    // The first digits in the text must start the version, and at least one dot is required, so a
    // lone number gives no match.
    const QRegularExpression version(QStringLiteral("^\\D*(\\d+(?:\\.\\d+)+)"));
    const QRegularExpressionMatch match = version.match(text);
    // Comparing as numbers removes the padding: 15.0.18 and 15.18 both give 15, 18, and
    // 10.11.000019 gives 10, 11, 19. Text without a version gives an empty list, which the caller
    // has to rule out before comparing two results.
    for (const QString& part : match.captured(1).split(u'.', Qt::SkipEmptyParts))
        if (const int number = part.toInt(); number != 0)
            numbers << number;
    return numbers;
}

}  // namespace

class TestConnectionFacts : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void downListsEveryDataSourceWithItsDriver_data();
    void downListsEveryDataSourceWithItsDriver();
    void typingCompletesWhatIsTypedIsUsed();
    void toolTipNamesWhatIsConnected_data();
    void toolTipNamesWhatIsConnected();
    void failedConnectLeavesNothingConnected();

private:
    // Shows a connection dialog and runs action on it; returns the modal result.
    int RunDialog(const std::function<void(TForm2*)>& action);
    void Connect(const QString& dataSource);
    QString ButtonTip() const { return Shown(form_->Button1->toolTip()); }
    // The tooltip where the user points: the title cell above the indicator column.
    QString IndicatorTitleTip() const;
    static QStringList Listed(QCompleter* completer, int role);

    TForm1* form_ = nullptr;
    // Shared by RunDialog and Connect. Its list of reports grows until a test reads or takes it.
    ModalDriver* driver_ = nullptr;
};

// With the settings file gone, dialogs start from the defaults. The driver exists before the form,
// so it is there for whatever the form shows.
void TestConnectionFacts::init()
{
    TestFiles::removeAll(TForm2::SettingsFilePath());
    driver_ = new ModalDriver;
    form_ = new TForm1;
    form_->show();
    // IndicatorTitleTip looks up a child by position, which needs the grid laid out on screen.
    QVERIFY(QTest::qWaitForWindowExposed(form_));
}

// The reverse of init: the form goes first, so the driver is still there while it is being
// destroyed.
void TestConnectionFacts::cleanup()
{
    delete form_;
    form_ = nullptr;
    delete driver_;
    driver_ = nullptr;
    TestFiles::removeAll(TForm2::SettingsFilePath());
}

// The dialog lives on this stack frame, so the action must copy out what the test wants to check
// later. Focus is put in the first field beforehand, as a user about to type a name would have it.
int TestConnectionFacts::RunDialog(const std::function<void(TForm2*)>& action)
{
    TForm2 dialog(form_);
    driver_->expect([&](QWidget* window) {
        QCOMPARE(window, &dialog);
        dialog.LabeledEdit1->setFocus();
        action(&dialog);
    });
    const int result = dialog.ShowModal();
    // QCOMPARE contains a plain return, which doesn't compile in a function returning int. Inside
    // a lambda it does; a failure is still recorded, and the result is returned all the same.
    [&] { QCOMPARE(driver_->pending(), 0); }();
    return result;
}

// The action is queued first because the click doesn't return while the dialog is open. Nothing
// pending afterwards shows that the dialog did come up. A failed login is not checked here: its
// report stays with the driver for the caller.
void TestConnectionFacts::Connect(const QString& dataSource)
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

QString TestConnectionFacts::IndicatorTitleTip() const
{
    auto* cell = qobject_cast<QAbstractButton*>(form_->DBGrid1->childAt(QPoint(3, 3)));
    // Where no button lies at that point the cast gives null, and the text returned then matches
    // no expected tooltip, so the test fails with a readable message.
    return cell ? Shown(cell->toolTip()) : QStringLiteral("(no title cell there)");
}

// Reads the model of the popup, which holds the matches on offer, not the completer's full source
// model. Role Qt::UserRole + 1 gives the bare name and DisplayRole the line the user sees.
QStringList TestConnectionFacts::Listed(QCompleter* completer, int role)
{
    QStringList values;
    const QAbstractItemModel* model = completer->popup()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        values << model->index(row, 0).data(role).toString();
    return values;
}

void TestConnectionFacts::downListsEveryDataSourceWithItsDriver_data()
{
    QTest::addColumn<Qt::KeyboardModifier>("modifier");
    QTest::newRow("Down") << Qt::NoModifier;
    QTest::newRow("Alt+Down") << Qt::AltModifier;
}

void TestConnectionFacts::downListsEveryDataSourceWithItsDriver()
{
    QFETCH(Qt::KeyboardModifier, modifier);
    TESTDB_REQUIRE(Kind::SQLite);
    QStringList names;
    QStringList shown;
    QString text;
    const int result = RunDialog([&](TForm2* dialog) {
        TLabeledEdit* edit = dialog->LabeledEdit1;
        // Whatever the field holds, the whole list.
        edit->setText(QStringLiteral("conntest_pg"));
        // The field holds a full name that would narrow the list if it were used as a prefix; Down
        // has to ignore it and show the whole list.
        QTest::keyClick(edit, Qt::Key_Down, modifier);
        QCompleter* completer = edit->completer();
        QVERIFY(completer && completer->popup()->isVisible());
        names = Listed(completer, Qt::UserRole + 1);
        shown = Listed(completer, Qt::DisplayRole);
        // While the list is open it receives the keys. Escape must close the list alone and leave
        // both the dialog and the text as they were.
        QTest::keyClick(completer->popup(), Qt::Key_Escape);
        QVERIFY(!completer->popup()->isVisible());
        QVERIFY(dialog->isVisible());
        text = edit->text();
        dialog->done(mrCancel);
    });
    QCOMPARE(result, int(mrCancel));
    // Each once, though the test's user and system odbc.ini are the same file.
    QStringList sorted = names;
    // A copy is sorted, because names has to keep its order: row i of names and row i of shown
    // describe the same data source.
    sorted.sort();
    QStringList expected = TestSources;
    expected.sort();
    QCOMPARE(sorted, expected);
    for (int i = 0; i < TestSources.size(); ++i) {
        // indexOf finds a row here, as the comparison above has already established that the names
        // are the expected ones.
        const qsizetype row = names.indexOf(TestSources[i]);
        QVERIFY2(shown.value(row).startsWith(TestSources[i])
                     && shown.value(row).contains(TestDrivers[i]),
                 qPrintable(shown.value(row)));
    }
    QCOMPARE(text, QStringLiteral("conntest_pg"));
}

void TestConnectionFacts::typingCompletesWhatIsTypedIsUsed()
{
    TESTDB_REQUIRE(Kind::SQLite);
    QStringList offered;
    // A name picked from the list goes in; Enter then confirms.
    int result = RunDialog([&](TForm2* dialog) {
        TLabeledEdit* edit = dialog->LabeledEdit1;
        edit->clear();
        // Typed in capitals while the names are in small letters, so this also shows that matching
        // ignores case. The prefix leaves just the two SQLite sources.
        QTest::keyClicks(edit, QStringLiteral("CONNTEST_S"));
        QAbstractItemView* list = edit->completer()->popup();
        QVERIFY(list->isVisible());
        offered = Listed(edit->completer(), Qt::UserRole + 1);
        // Down highlights the first entry and Return takes it. The field must then hold the bare
        // name, not the displayed line with the driver.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(!list->isVisible());
        QVERIFY2(dialog->isVisible(), "picking from the list is not confirming the dialog");
        QCOMPARE(edit->text(), offered.value(0));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    QCOMPARE(result, int(mrOk));
    offered.sort();
    QCOMPARE(offered, (QStringList{"conntest_sqlite", "conntest_sqlite_noemp"}));

    // Enter with the list open and nothing picked confirms the text as typed.
    QString text;
    result = RunDialog([&](TForm2* dialog) {
        TLabeledEdit* edit = dialog->LabeledEdit1;
        edit->clear();
        QTest::keyClicks(edit, QStringLiteral("conntest_p"));
        QAbstractItemView* list = edit->completer()->popup();
        QVERIFY(list->isVisible());
        // Nothing is highlighted, so Return counts for the dialog, and conntest_p stays as typed
        // although conntest_pg would complete it.
        QTest::keyClick(list, Qt::Key_Return);
        text = edit->text();
    });
    QCOMPARE(result, int(mrOk));
    QCOMPARE(text, QStringLiteral("conntest_p"));

    // A name no data source has is kept; Tab moves on, with the list open too.
    QString focus;
    QString typed;
    result = RunDialog([&](TForm2* dialog) {
        TLabeledEdit* edit = dialog->LabeledEdit1;
        edit->clear();
        QTest::keyClicks(edit, QStringLiteral("conntest_"));
        QAbstractItemView* list = edit->completer()->popup();
        QVERIFY(list->isVisible());
        // conntest_x begins no name, so the list closes. The backspace below makes the text
        // conntest_ again, which fits all the test sources, and the list comes back.
        QTest::keyClicks(edit, QStringLiteral("x"));
        QVERIFY(!list->isVisible());
        typed = edit->text();
        QTest::keyClicks(edit, QStringLiteral("\b"));
        QVERIFY(list->isVisible());
        // Tab is sent to the list, because that has the keyboard while open. It must close the
        // list, keep the typed text and move the focus in a single press.
        QTest::keyClick(list, Qt::Key_Tab);
        QVERIFY(!list->isVisible());
        focus = dialog->focusWidget() ? dialog->focusWidget()->objectName() : QString();
        text = edit->text();
        dialog->done(mrCancel);
    });
    QCOMPARE(typed, QStringLiteral("conntest_x"));
    QCOMPARE(text, QStringLiteral("conntest_"));
    QCOMPARE(focus, QStringLiteral("LabeledEdit2"));
}

void TestConnectionFacts::toolTipNamesWhatIsConnected_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("versionQuery");
    // What the program adds to the data source's settings (none of the test data sources sets
    // the option itself).
    QTest::addColumn<QString>("fetchSettings");
    QTest::addColumn<QString>("dataSource");
    // How the connection is protected: the tooltip's lines, and the end of the status line's
    // second line.
    QTest::addColumn<QString>("protection");
    QTest::addColumn<QString>("status");
    // These two and the protection column are regular expressions, hence the escaped dots and
    // brackets. The text for TLS ends in a line feed because a line about the server certificate
    // follows it. The status column, by contrast, is plain text.
    const QString tls = QStringLiteral("接続の保護: TLSv1\\.[23] で暗号化 \\(\\S+\\)\n");
    const QString here =
        QStringLiteral("接続の保護: 暗号化なし \\(このコンピューター内: 127\\.0\\.0\\.1\\)");
    // An empty fetchSettings means the tooltip has no such line, and the lines after it move up by
    // one.
    QTest::newRow("sqlite") << Kind::SQLite << "SQLite"
                            << "sqlite3odbc.so"
                            << "SELECT sqlite_version()" << QString() << "conntest_sqlite"
                            << "接続の保護: ローカルファイル \\(ネットワークを通りません\\)"
                            << " ms";
    QTest::newRow("postgresql") << Kind::PostgreSQL << "PostgreSQL"
                                << "psqlodbcw.so"
                                << "SHOW server_version"
                                << "取得の設定: UseDeclareFetch=1"
                                << "conntest_pg" << here << " ms / 暗号化なし";
    // With SSLmode=require the driver encrypts without checking who is at the other end, so the
    // tooltip has to state both.
    QTest::newRow("postgresql tls")
        << Kind::PostgreSQL << "PostgreSQL"
        << "psqlodbcw.so"
        << "SHOW server_version"
        << "取得の設定: UseDeclareFetch=1"
        << "conntest_pg_tls"
        << tls + "サーバー証明書: 検証していません \\(どの証明書も受け入れます\\) \\(SSLmode=require\\)"
        << " で暗号化";
    QTest::newRow("mariadb") << Kind::MariaDB << "MariaDB"
                             << "libmaodbc.so"
                             << "SELECT VERSION()" << QString() << "conntest_mariadb" << here
                             << " ms / 暗号化なし";
    QTest::newRow("mariadb tls")
        << Kind::MariaDB << "MariaDB"
        << "libmaodbc.so"
        << "SELECT VERSION()" << QString() << "conntest_mariadb_tls"
        << tls + "サーバー証明書: 認証局とサーバー名を検証しています \\(SSLVERIFY=1\\)"
        << " で暗号化";
}

void TestConnectionFacts::toolTipNamesWhatIsConnected()
{
    QFETCH(Kind, kind);
    QFETCH(QString, product);
    QFETCH(QString, driver);
    QFETCH(QString, versionQuery);
    QFETCH(QString, fetchSettings);
    QFETCH(QString, dataSource);
    QFETCH(QString, protection);
    QFETCH(QString, status);
    TESTDB_REQUIRE(kind);
    // The plain data sources can be set up without the encrypting ones. Looking for the section
    // header in the file ODBCINI names turns that case into a skip, not a failure.
    if (!TestFiles::contents(qEnvironmentVariable("ODBCINI"))
             .contains(("[" + dataSource + "]").toUtf8()))
        QSKIP("the encrypting data sources are not set up: run scripts/test");
    // Puts EMP into its known state, on which the row count checked below depends.
    TestDb::resetEmp(kind);
    QCOMPARE(ButtonTip(), NothingConnected);

    Connect(dataSource);
    QVERIFY2(driver_->reports.isEmpty(), qPrintable(driver_->reports.value(0).text));
    const QString tip = ButtonTip();
    const QStringList lines = tip.split(u'\n');
    QCOMPARE(
        lines.value(0),
        QStringLiteral("データソース: %1 (%2)").arg(dataSource, qEnvironmentVariable("ODBCINI")));
    QVERIFY2(lines.value(1).startsWith("DBMS: " + product + ' '), qPrintable(tip));
    // The version is asked of the server over a separate connection, so the tooltip is compared
    // with the database and not with the program's own idea of it.
    const QString server = TestDb::Direct(kind).scalar(versionQuery);
    QVERIFY2(!VersionNumbers(server).isEmpty(), qPrintable(server));
    // "DBMS: " is 6 characters, so for SQLite the text from position 12 on is parsed, which leaves
    // the product name out.
    QVERIFY2(VersionNumbers(lines.value(1).mid(6 + product.size())) == VersionNumbers(server),
             qPrintable(lines.value(1) + " / " + server));
    QVERIFY2(
        QRegularExpression("^ドライバ: " + QRegularExpression::escape(driver) + " \\d+(\\.\\d+)+$")
            .match(lines.value(2))
            .hasMatch(),
        qPrintable(tip));
    QVERIFY2(QRegularExpression(QStringLiteral("^ODBC バージョン: 03\\.\\d\\d$"))
                 .match(lines.value(3))
                 .hasMatch(),
             qPrintable(tip));
    QVERIFY2(QRegularExpression(QStringLiteral("^接続時間: \\d+(\\.\\d)? ms$"))
                 .match(lines.value(4))
                 .hasMatch(),
             qPrintable(tip));
    // The first five lines are fixed. The fetch settings, when present, take index 5 and push the
    // protection to 6.
    qsizetype next = 5;
    if (!fetchSettings.isEmpty())
        QCOMPARE(lines.value(next++), fetchSettings);
    // The remaining lines are joined again because the protection takes two lines with TLS and one
    // without. The pattern must start at the first of them and end at a line end.
    QVERIFY2(QRegularExpression(QStringLiteral("^") + protection + QStringLiteral("(\n|$)"))
                 .match(lines.mid(next).join(u'\n'))
                 .hasMatch(),
             qPrintable(tip));
    const QString second = form_->StatusLine1->FullText().section(u'\n', 1, 1);
    // " ms" also occurs in the longer endings, so for SQLite containing it proves nothing; there
    // it must be the very end, which shows that no protection is mentioned.
    QVERIFY2(second.startsWith(QStringLiteral("接続時間: ")) && second.contains(status)
                 && (status != u" ms" || second.endsWith(status)),
             qPrintable(form_->StatusLine1->FullText()));
    // The suites run without a session bus, so the key is in the key file; it comes last.
    const int facts = int(lines.size());
    // SCOTT owns EMP everywhere.
    QVERIFY2(lines.value(facts - 2).startsWith(QStringLiteral("EMP の権限 (")), qPrintable(tip));
    QVERIFY2(lines.value(facts - 2).endsWith(QStringLiteral("): SELECT, INSERT, UPDATE, DELETE")),
             qPrintable(tip));
    QVERIFY2(lines.last().startsWith(QStringLiteral("パスワードの鍵: 鍵ファイル ")),
             qPrintable(tip));
    QVERIFY(!tip.contains(QStringLiteral("MAPLE")));
    QCOMPARE(IndicatorTitleTip(), tip);

    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    QVERIFY2(driver_->reports.isEmpty(), qPrintable(driver_->reports.value(0).text));
    const QStringList fetched = ButtonTip().split(u'\n');
    // Fetching adds to the tooltip and changes nothing in it: the lines from connecting come
    // first, then the row count and the fetch time.
    QCOMPARE(fetched.mid(0, facts), lines);
    QCOMPARE(fetched.value(facts), QStringLiteral("行数: 15"));
    QVERIFY2(QRegularExpression(QStringLiteral("^取得時間: \\d+(\\.\\d)? ms$"))
                 .match(fetched.value(facts + 1))
                 .hasMatch(),
             qPrintable(fetched.join(u'\n')));
    QCOMPARE(IndicatorTitleTip(), fetched.join(u'\n'));

    // Disconnecting must clear the tooltip in both places, fetch lines included.
    QTest::mouseClick(form_->Button3, Qt::LeftButton);
    QCOMPARE(ButtonTip(), NothingConnected);
    QCOMPARE(IndicatorTitleTip(), NothingConnected);
}

void TestConnectionFacts::failedConnectLeavesNothingConnected()
{
    TESTDB_REQUIRE(Kind::SQLite);
    Connect(TestDb::dsn(Kind::SQLite));
    // The blank after the name matters: without it conntest_sqlite_noemp would match too.
    QVERIFY(ButtonTip().startsWith(QStringLiteral("データソース: conntest_sqlite ")));
    // A failed SQL Test leaves the connection and drops the rows.
    Connect(QStringLiteral("conntest_sqlite_noemp"));
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    // Exactly one report for the failed fetch. Taking it empties the list, so the count after the
    // next failure starts from zero.
    QCOMPARE(driver_->take().size(), 1);
    QVERIFY(ButtonTip().startsWith(QStringLiteral("データソース: conntest_sqlite_noemp ")));
    QVERIFY(!ButtonTip().contains(QStringLiteral("行数")));

    // Tried while conntest_sqlite_noemp is connected: a login that fails must not leave the
    // earlier connection on display.
    Connect(QStringLiteral("nosuch_dsn"));
    QCOMPARE(driver_->take().size(), 1);
    QCOMPARE(ButtonTip(), NothingConnected);
    QCOMPARE(IndicatorTitleTip(), NothingConnected);
}

// A class with Q_OBJECT defined in a source file needs its moc output included in that same file,
// after the class.
CONNTEST_TEST_MAIN(TestConnectionFacts)
#include "tst_connectionfacts.moc"
