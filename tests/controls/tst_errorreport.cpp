/*
 * Checks how an error becomes what the user reads: its text, the title above it, and what happens
 * when it escapes an event handler. The table-driven cases call the static functions of
 * TApplication directly, while the last test sends real mouse clicks to a button whose slot runs
 * its work through RunHandler. There ModalDriver collects the reports shown, so the test can
 * compare their text, title, icon and format.
 */
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <stdexcept>

#include "ModalDriver.h"
#include "TestMain.h"
#include "controls/Application.h"

// Qt Test runs each test slot once per row of the table that the slot of the same name ending in
// _data fills; QFETCH reads the row by column name and exact type.
class TestErrorReport : public QObject {
    Q_OBJECT
private slots:
    void fullStop_data();
    void fullStop();
    void innermostMessage_data();
    void innermostMessage();
    void title_data();
    void title();
    void handlerErrorIsReportedAndProgramGoesOn_data();
    void handlerErrorIsReportedAndProgramGoesOn();
};

// A full stop is added by the last character alone: a letter, digit, colon, question mark, slash
// or Japanese character gets one, even the Japanese full stop. After ". ! , )", a blank or a line
// break the text stays as it is, and an empty text stays empty.
void TestErrorReport::fullStop_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "abc"
                            << "abc.";
    QTest::newRow("full stop") << "abc."
                               << "abc.";
    QTest::newRow("exclamation") << "x!"
                                 << "x!";
    QTest::newRow("comma") << "x,"
                           << "x,";
    QTest::newRow("parenthesis") << "x)"
                                 << "x)";
    QTest::newRow("blank") << "a "
                           << "a ";
    QTest::newRow("line break") << "line\n"
                                << "line\n";
    QTest::newRow("digit") << "code 42"
                           << "code 42.";
    QTest::newRow("colon") << "see:"
                           << "see:.";
    QTest::newRow("question") << "why?"
                              << "why?.";
    QTest::newRow("slash") << "a/"
                           << "a/.";
    QTest::newRow("japanese") << "書き込めません"
                              << "書き込めません.";
    QTest::newRow("japanese full stop") << "完了。"
                                        << "完了。.";
    QTest::newRow("empty") << ""
                           << "";
}

void TestErrorReport::fullStop()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // The message travels as UTF-8 bytes in what(), so the Japanese rows also check that it is
    // decoded as UTF-8.
    QCOMPARE(TApplication::ReportText(std::runtime_error(message.toStdString())), shown);
}

namespace {
// Builds the nested exception pass by pass. For {"inner", "outer"} the first pass throws a plain
// "inner", and the second rethrows it and throws "outer" with "inner" nested inside. The list must
// not be empty, or the result is a null pointer that the caller may not rethrow.
std::exception_ptr Chain(const QStringList& messages)
{
    // messages[0] is the innermost error, each later one raised while handling the one before.
    std::exception_ptr current;
    for (const QString& message : messages) {
        try {
            if (current) {
                try {
                    std::rethrow_exception(current);
                } catch (...) {
                    // Must run inside this catch block, because throw_with_nested stores the
                    // exception being handled at that moment. The new exception leaves for the
                    // outer catch.
                    std::throw_with_nested(std::runtime_error(message.toStdString()));
                }
            }
            // Reached in the first pass only, when there is nothing to nest.
            throw std::runtime_error(message.toStdString());
        } catch (...) {
            current = std::current_exception();
        }
    }
    return current;
}
}  // namespace

// The innermost message that is not empty wins, and then gets its full stop: {"", "middle",
// "outer"} skips the empty one and shows "middle.".
void TestErrorReport::innermostMessage_data()
{
    QTest::addColumn<QStringList>("chain");
    QTest::addColumn<QString>("shown");
    QTest::newRow("single") << QStringList{"outer"} << "outer.";
    QTest::newRow("nested") << QStringList{"inner", "outer"} << "inner.";
    QTest::newRow("three deep") << QStringList{"root cause", "middle", "outer"} << "root cause.";
    QTest::newRow("empty inner") << QStringList{"", "outer"} << "outer.";
    QTest::newRow("empty innermost") << QStringList{"", "middle", "outer"} << "middle.";
}

void TestErrorReport::innermostMessage()
{
    QFETCH(QStringList, chain);
    QFETCH(QString, shown);
    try {
        std::rethrow_exception(Chain(chain));
    } catch (const std::exception& error) {
        QCOMPARE(TApplication::ReportText(error), shown);
    }
}

// The title is the file name up to its first dot, with the first letter in upper case and the rest
// in lower case: "/opt/My.App.bin" gives "My", and "TOOL.EXE" gives "Tool".
void TestErrorReport::title_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("windows name") << "C:/tools/TOOL.EXE"
                                  << "Tool";
    QTest::newRow("program") << "/usr/local/bin/conntest"
                             << "Conntest";
    QTest::newRow("two dots") << "/opt/My.App.bin"
                              << "My";
    QTest::newRow("one letter") << "/bin/X"
                                << "X";
    QTest::newRow("mixed case") << "/bin/ConnTest"
                                << "Conntest";
}

void TestErrorReport::title()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(TApplication::TitleFromFileName(path), title);
}

// What every handler of the program runs in: an error escaping the handler is reported in the
// standard error report and goes no further, never into Qt's signal delivery, and the next event
// is handled as usual.
void TestErrorReport::handlerErrorIsReportedAndProgramGoesOn_data()
{
    QTest::addColumn<bool>("standardError");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("message");
    QTest::newRow("std::exception") << true << "データベースに接続できません."
                                    << "データベースに接続できません";
    // The handler throws an int here, which carries no text, so the message column stays empty and
    // a fixed text is expected.
    QTest::newRow("anything else") << false << "不明なエラーが発生しました."
                                   << "";
    // Shown word for word, never as markup.
    QTest::newRow("looks like markup") << true << "<b>syntax error</b> at or near &lt;<."
                                       << "<b>syntax error</b> at or near &lt;<";
}

void TestErrorReport::handlerErrorIsReportedAndProgramGoesOn()
{
    QFETCH(bool, standardError);
    QFETCH(QString, shown);
    QFETCH(QString, message);
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("go"), &window);
    int clicks = 0;
    QList<bool> ranClean;
    connect(button, &QPushButton::clicked, &window, [&] {
        ranClean << RunHandler([&] {
            // Counted before the throw, so the failing click counts too; only the first click
            // fails.
            if (++clicks > 1)
                return;
            if (standardError)
                throw std::runtime_error(message.toStdString());
            throw 42;
        });
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    ModalDriver driver;
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(driver.reports.size(), 1);
    const auto report = driver.reports.first();
    QCOMPARE(report.text, shown);
    QCOMPARE(report.title, QStringLiteral("Tst_errorreport"));
    QCOMPARE(report.icon, QMessageBox::Critical);
    QCOMPARE(report.format, Qt::PlainText);

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks, 2);
    // RunHandler returns false for the click whose error it reported and true for the one that ran
    // through.
    QCOMPARE(ranClean, (QList<bool>{false, true}));
    // Still the one report of the first click: the second added none.
    QCOMPARE(driver.reports.size(), 1);
}

CONNTEST_TEST_MAIN(TestErrorReport)
#include "tst_errorreport.moc"
