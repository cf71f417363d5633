/*
 * Drives the connection dialog TForm2 the way a user does, with real key presses and clicks, and
 * checks its layout, the ways it closes, and what it reads from and writes to the settings file.
 * Between tests the shared state is that file, the key file below the home folder and the form
 * main_, so init and cleanup reset the file and the form, and the tests that put a bad key in
 * place remove its folder at their end. Modal calls block, so what should happen inside a dialog
 * is queued with a ModalDriver first; Run wraps that order for a single dialog. Results are
 * checked after the dialog has closed, mostly by reading the file again.
 */
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest/QTest>
#include <functional>

#include "ModalDriver.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "Unit1.h"
#include "Unit2.h"
#include "controls/LabeledEdit.h"
#include "settings/DataProtection.h"
#include "settings/IniFile.h"

// QTest keeps table values in a QVariant, which needs the type registered. The alias Action names
// the same type, so the registration covers addColumn and QFETCH with Action too.
Q_DECLARE_METATYPE(std::function<void(TForm2*)>)

using Action = std::function<void(TForm2*)>;

// QTest runs the private slots as tests. A slot ending in _data supplies the rows for the slot of
// the same name, and init and cleanup run around each row, not just once per function.
class TestConnectionDialog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void layout();
    void closing_data();
    void closing();
    void escapeLeavesDialogOpen();
    void wideningWidensTheEdits();
    void passwordIsNeverReadable();

    void startingFields_data();
    void startingFields();
    void cancelNeverWritesTheFile_data();
    void cancelNeverWritesTheFile();
    void firstOkCreatesTheFile();
    void valuesKeepTheirBlanksAndShowAgain();
    void plainPasswordIsReadThenProtected();
    void tamperedPasswordGivesEmptyField();
    void unusableKeyLeavesNoPlainPassword_data();
    void unusableKeyLeavesNoPlainPassword();
    void unusableKeyToldOnceAfterTheLogin();
    void unusableKeyNoticeCopiesWithCtrlC();
    void keysTypedBeforeALargeFileIsReadAreKept();

private:
    // Shows a dialog modally, runs action on it once it is up, and returns the modal result.
    int Run(const Action& action);
    QString IniPath() const { return TForm2::SettingsFilePath(); }
    void RemoveIni();

    // Parent of the dialogs made here, new for each test. The two notice tests click its Button1
    // instead, to go through the form's own connect path.
    TForm1* main_ = nullptr;
};

// The path may hold a folder instead of a file, because startingFields makes one there, so
// removing a plain file would not be enough.
void TestConnectionDialog::RemoveIni()
{
    TestFiles::removeAll(IniPath());
}

// The file is removed here as well as in cleanup, so values left by a run that was killed halfway
// can't reach the next one. It has to go before a dialog is built.
void TestConnectionDialog::init()
{
    RemoveIni();
    main_ = new TForm1;
    main_->show();
}

void TestConnectionDialog::cleanup()
{
    delete main_;
    main_ = nullptr;
    RemoveIni();
}

// The action is queued before ShowModal, since that call doesn't return until the dialog has
// closed. The lambda may hold references to the locals because they are still alive for the whole
// modal run.
int TestConnectionDialog::Run(const Action& action)
{
    TForm2 dialog(main_);
    ModalDriver driver;
    bool ran = false;
    driver.expect([&](QWidget* window) {
        // If another modal window comes up instead, the action is not run on it and ran stays
        // false.
        if (window != &dialog)
            return;
        ran = true;
        action(&dialog);  // the driver fails and closes a dialog the action left open
    });
    const int result = dialog.ShowModal();
    // -1 stands for "the action never ran", so a test that compares the result can tell this from
    // a dialog that closed by itself.
    return ran ? result : -1;
}

void TestConnectionDialog::layout()
{
    // This dialog is never shown: sizes, texts and fonts have to be right straight after
    // construction.
    TForm2 dialog(main_);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Form2"));
    QCOMPARE(dialog.size(), QSize(284, 117));
    QCOMPARE(dialog.font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
    QCOMPARE(dialog.font().pixelSize(), 12);
    const struct {
        TLabeledEdit* edit;
        QRect geometry;
        QString label;
    } edits[] = {
        {dialog.LabeledEdit1, QRect(83, 10, 186, 20), QStringLiteral("データベース")},
        {dialog.LabeledEdit2, QRect(83, 33, 186, 20), QStringLiteral("ユーザID")},
        {dialog.LabeledEdit3, QRect(83, 55, 186, 20), QStringLiteral("パスワード")},
    };
    for (const auto& e : edits) {
        QCOMPARE(e.edit->geometry(), e.geometry);
        QCOMPARE(e.edit->LabelText(), e.label);
        const QRect label = e.edit->EditLabel()->geometry();
        // QRect::right() is the last pixel inside, so adding 1 gives the first one past the label.
        // With the edit at 83 that has to be 80, a gap of 3 pixels.
        QCOMPARE(label.right() + 1, e.geometry.left() - 3);
        QCOMPARE(label.height(), 12);
        // QRect::center() rounds down. The first edit covers rows 10 to 29, so its centre is 19; a
        // label 12 high then has to cover rows 14 to 25, with 4 rows free above and below.
        QCOMPARE(label.center().y(), e.geometry.center().y());
        QCOMPARE(e.edit->maxLength(), 32767);
    }
    QCOMPARE(dialog.Button1->text(), QStringLiteral("OK"));
    QCOMPARE(dialog.Button2->text(), QStringLiteral("CANCEL"));
    QCOMPARE(dialog.Button1->geometry(), QRect(70, 82, 75, 25));
    QCOMPARE(dialog.Button2->geometry(), QRect(147, 82, 75, 25));
    QVERIFY(dialog.Button1->isDefault());
    QVERIFY(!dialog.Button2->isDefault());
    QCOMPARE(dialog.LabeledEdit3->echoMode(), QLineEdit::Password);

    // Focus is settled when a window is shown, so a second dialog is run for this. A missing focus
    // widget gives an empty name and fails the comparison instead of crashing.
    QString focus;
    Run([&focus](TForm2* d) {
        focus = d->focusWidget() ? d->focusWidget()->objectName() : QString();
        d->done(mrCancel);
    });
    QCOMPARE(focus, QStringLiteral("LabeledEdit1"));
}

void TestConnectionDialog::closing_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("result");
    // The rows are built before a dialog exists, so they hold a function that finds the widget
    // later, not the widget. Capturing by value matters, as the Action outlives this function.
    auto key = [](QWidget* (*target)(TForm2*), Qt::Key k) {
        return Action([=](TForm2* d) {
            QWidget* w = target(d);
            w->setFocus();
            QTest::keyClick(w, k);
        });
    };
    // The return type is spelled out because the lambda would otherwise return a pointer to the
    // derived class and not convert to the function pointer that key takes.
    auto edit1 = [](TForm2* d) -> QWidget* { return d->LabeledEdit1; };
    auto edit2 = [](TForm2* d) -> QWidget* { return d->LabeledEdit2; };
    auto edit3 = [](TForm2* d) -> QWidget* { return d->LabeledEdit3; };
    auto ok = [](TForm2* d) -> QWidget* { return d->Button1; };
    auto cancel = [](TForm2* d) -> QWidget* { return d->Button2; };
    QTest::newRow("OK clicked") << Action([](TForm2* d) {
        QTest::mouseClick(d->Button1, Qt::LeftButton);
    }) << int(mrOk);
    QTest::newRow("Enter in data source") << key(edit1, Qt::Key_Return) << int(mrOk);
    QTest::newRow("Enter in user") << key(edit2, Qt::Key_Return) << int(mrOk);
    // Key_Enter is the key on the numeric pad and Key_Return the one on the main block; this row
    // covers the former.
    QTest::newRow("Enter in password") << key(edit3, Qt::Key_Enter) << int(mrOk);
    QTest::newRow("Enter on OK") << key(ok, Qt::Key_Return) << int(mrOk);
    QTest::newRow("Space on OK") << key(ok, Qt::Key_Space) << int(mrOk);
    QTest::newRow("CANCEL clicked")
        << Action([](TForm2* d) { QTest::mouseClick(d->Button2, Qt::LeftButton); })
        << int(mrCancel);
    QTest::newRow("Enter on CANCEL") << key(cancel, Qt::Key_Return) << int(mrCancel);
    QTest::newRow("Space on CANCEL") << key(cancel, Qt::Key_Space) << int(mrCancel);
    QTest::newRow("close box") << Action([](TForm2* d) { d->close(); }) << int(mrCancel);
    // A button's key presses it as a click would, shown pressed a moment first.
    auto alt = [](Qt::Key k) {
        return Action([=](TForm2* d) {
            // Shortcuts reach just the active window, so the key must wait for activation. The key
            // goes to a field, not to the button, to show that the shortcut works from anywhere
            // the user is typing.
            QVERIFY(QTest::qWaitForWindowActive(d));
            QTest::keyClick(d->LabeledEdit2, k, Qt::AltModifier);
            // The button is released a moment after keyClick returns. Leaving the action before
            // the dialog has closed would make the driver count it as left open.
            QTRY_VERIFY(!d->isVisible());
        });
    };
    QTest::newRow("Alt+O") << alt(Qt::Key_O) << int(mrOk);
    QTest::newRow("Alt+C") << alt(Qt::Key_C) << int(mrCancel);
}

void TestConnectionDialog::closing()
{
    QFETCH(Action, action);
    QFETCH(int, result);
    QCOMPARE(Run(action), result);
}

// QDialog normally rejects on Escape, so the key is tried in a field and on a button. Visibility
// is read before done() closes the dialog, and the flag starts as false, so an action that didn't
// run fails as well.
void TestConnectionDialog::escapeLeavesDialogOpen()
{
    bool openAfterEscape = false;
    const int result = Run([&](TForm2* d) {
        QTest::keyClick(d->LabeledEdit1, Qt::Key_Escape);
        QTest::keyClick(d->Button2, Qt::Key_Escape);
        openAfterEscape = d->isVisible();
        d->done(mrCancel);
    });
    QVERIFY(openAfterEscape);
    QCOMPARE(result, int(mrCancel));
}

void TestConnectionDialog::wideningWidensTheEdits()
{
    TForm2 dialog(main_);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // 100 pixels wider: the edits grow from 186 to 286 and keep their right margin of 15 (384 - 83
    // - 286). Labels and buttons stay where they were.
    dialog.resize(384, 117);
    // The new layout may arrive through the event loop, hence the wait. Once one edit has its new
    // size the others can be compared directly.
    QTRY_COMPARE(dialog.LabeledEdit1->geometry(), QRect(83, 10, 286, 20));
    QCOMPARE(dialog.LabeledEdit3->geometry(), QRect(83, 55, 286, 20));
    QCOMPARE(dialog.LabeledEdit2->EditLabel()->geometry().right() + 1, 80);
    QCOMPARE(dialog.Button1->geometry(), QRect(70, 82, 75, 25));
    QCOMPARE(dialog.Button2->geometry(), QRect(147, 82, 75, 25));
    dialog.done(mrCancel);
}

// Four characters, two of them wide, must show as four asterisks. The two pictures then check the
// painting itself: if the masked one equalled the one in Normal mode, the text would be visible on
// screen.
void TestConnectionDialog::passwordIsNeverReadable()
{
    TForm2 dialog(main_);
    dialog.LabeledEdit3->setText(QStringLiteral("秘密pw"));
    QCOMPARE(dialog.LabeledEdit3->displayText(), QStringLiteral("****"));
    const QImage shown = dialog.LabeledEdit3->grab().toImage();
    dialog.LabeledEdit3->setEchoMode(QLineEdit::Normal);
    QVERIFY(shown != dialog.LabeledEdit3->grab().toImage());
}

// What the fields hold when the dialog opens, by what stands at the path of Login.ini; nothing
// there is created or changed, and nothing is reported.
void TestConnectionDialog::startingFields_data()
{
    // atPath says what to put at the path, confirm whether the dialog ends with OK or CANCEL, and
    // fields what the three edits must show.
    QTest::addColumn<QString>("atPath");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QStringList>("fields");
    const QStringList defaults{"ORACLEDB", "SCOTT", CONNTEST_DEFAULT_PASSWORD};
    QTest::newRow("no file: the defaults") << "nothing" << false << defaults;
    // This row ends with OK, since the point is that a save which can't succeed causes no message.
    QTest::newRow("a folder: the defaults, and OK saves nothing silently")
        << "folder" << true << defaults;
    // The defaults stand in for a missing file, not for missing values: a file that exists but has
    // no keys gives empty fields.
    QTest::newRow("an empty file: three empty fields")
        << "empty file" << false << QStringList{"", "", ""};
}

void TestConnectionDialog::startingFields()
{
    QFETCH(QString, atPath);
    QFETCH(bool, confirm);
    QFETCH(QStringList, fields);
    if (atPath == u"folder")
        QVERIFY(QDir().mkpath(IniPath()));
    else if (atPath == u"empty file")
        QVERIFY(TestFiles::writeBytes(IniPath(), {}));
    // This driver outlives the one inside Run, so its list of reports can still be read after the
    // dialog has gone.
    ModalDriver reports;
    QStringList shown;
    const int result = Run([&](TForm2* d) {
        shown = {d->LabeledEdit1->text(), d->LabeledEdit2->text(), d->LabeledEdit3->text()};
        QTest::mouseClick(confirm ? d->Button1 : d->Button2, Qt::LeftButton);
    });
    QCOMPARE(shown, fields);
    QCOMPARE(result, confirm ? int(mrOk) : int(mrCancel));
    // Whatever stood at the path must still be there in the same form: the folder stays a folder
    // even after OK, and a path with nothing stays that way.
    QCOMPARE(QFileInfo(IniPath()).isDir(), atPath == u"folder");
    QCOMPARE(QFileInfo::exists(IniPath()), atPath != u"nothing");
    if (atPath == u"empty file")
        QCOMPARE(TestFiles::contents(IniPath()), QByteArray());
    QVERIFY(reports.reports.isEmpty());
}

void TestConnectionDialog::cancelNeverWritesTheFile_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("no file, CANCEL") << false << false;
    QTest::newRow("no file, close box") << false << true;
    QTest::newRow("file, CANCEL") << true << false;
    QTest::newRow("file, close box") << true << true;
}

void TestConnectionDialog::cancelNeverWritesTheFile()
{
    QFETCH(bool, fileExists);
    QFETCH(bool, closeBox);
    // The file has one key and bare line feeds, so a rewrite that added the other keys or changed
    // the line ends would show in the byte comparison below.
    const QByteArray before = "[DBInfo]\nDataBase=old\n";
    if (fileExists) {
        // The QFile belongs to this block, so it is closed and its data flushed before the dialog
        // opens the path.
        QFile file(IniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    Run([&](TForm2* d) {
        d->LabeledEdit1->setText(QStringLiteral("changed"));
        // close() returns bool and mouseClick nothing; the cast gives both branches the type void,
        // which the conditional operator needs.
        closeBox ? void(d->close()) : QTest::mouseClick(d->Button2, Qt::LeftButton);
    });
    QCOMPARE(QFile::exists(IniPath()), fileExists);
    if (fileExists) {
        QFile file(IniPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
}

void TestConnectionDialog::firstOkCreatesTheFile()
{
    Run([](TForm2* d) {
        d->LabeledEdit1->setText(QStringLiteral("conntest_pg"));
        d->LabeledEdit2->setText(QStringLiteral("ユーザ"));
        d->LabeledEdit3->setText(QStringLiteral("pw;1"));
        QTest::mouseClick(d->Button1, Qt::LeftButton);
    });
    QFile file(IniPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // SkipEmptyParts drops the piece after the last line feed, which leaves the section line and
    // three keys. trimmed() below takes off a carriage return if there is one.
    const QStringList lines =
        QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0].trimmed(), QStringLiteral("[DBInfo]"));
    QCOMPARE(lines[1].trimmed(), QStringLiteral("DataBase=conntest_pg"));
    QCOMPARE(lines[2].trimmed(), QStringLiteral("UserID=ユーザ"));
    QVERIFY(lines[3].startsWith(QStringLiteral("PassWord=")));
    QVERIFY(!lines[3].contains(QStringLiteral("pw;1")));
    // Read afresh from disk. The file spells the key PassWord and the lookup asks for Password, so
    // this also depends on key names ignoring case.
    const TIniFile ini(IniPath());
    QCOMPARE(DataProtection::Unprotect(ini.ReadString("DBInfo", "Password", {})),
             QStringLiteral("pw;1"));
}

// Blanks at the ends and quotes around a value are what INI readers tend to strip. The second
// dialog has just the file to go by, so what it shows has survived both writing and reading.
void TestConnectionDialog::valuesKeepTheirBlanksAndShowAgain()
{
    Run([](TForm2* d) {
        d->LabeledEdit1->setText(QStringLiteral("  conntest_pg "));
        d->LabeledEdit2->setText(QStringLiteral("\"SCOTT\""));
        d->LabeledEdit3->setText(QStringLiteral(" MAPLE"));
        QTest::keyClick(d->LabeledEdit3, Qt::Key_Return);
    });
    QStringList second;
    Run([&](TForm2* d) {
        second = {d->LabeledEdit1->text(), d->LabeledEdit2->text(), d->LabeledEdit3->text()};
        d->done(mrCancel);
    });
    // The extra parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    QCOMPARE(second, (QStringList{"  conntest_pg ", "\"SCOTT\"", " MAPLE"}));
}

void TestConnectionDialog::plainPasswordIsReadThenProtected()
{
    {
        QFile file(IniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A hand-written file: Windows line ends and the password in the clear, under a key
        // spelled differently from the PassWord that the dialog writes.
        file.write("[DBInfo]\r\nDataBase=ORACLEDB\r\nUserID=SCOTT\r\nPassword=TIGER\r\n");
    }
    QString shown;
    Run([&](TForm2* d) {
        shown = d->LabeledEdit3->text();
        QTest::mouseClick(d->Button1, Qt::LeftButton);
    });
    QCOMPARE(shown, QStringLiteral("TIGER"));
    QFile file(IniPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(!content.contains("TIGER"));
    // Leaving out the first letter and ignoring nothing else, "assword=" matches Password= as well
    // as PassWord=. A count of 1 shows that the old line was replaced, not joined by a second one.
    QCOMPARE(content.count("assword="), 1);
    const TIniFile ini(IniPath());
    QCOMPARE(DataProtection::Unprotect(ini.ReadString("DBInfo", "Password", {})),
             QStringLiteral("TIGER"));
}

void TestConnectionDialog::tamperedPasswordGivesEmptyField()
{
    QString stored = DataProtection::Protect(QStringLiteral("MAPLE"));
    // Change one character of the sealed part: it still decodes but no longer authenticates.
    const qsizetype at = stored.size() - 6;
    // An A becomes B and everything else becomes A, so the character is sure to change.
    stored[at] = stored[at] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    {
        TIniFile ini(IniPath());
        ini.WriteString("DBInfo", "DataBase", "ORACLEDB");
        ini.WriteString("DBInfo", "Password", stored);
    }
    // The expected result is an empty string, so the start value must be something else; otherwise
    // an action that never ran would pass.
    QString shown = QStringLiteral("unset");
    Run([&](TForm2* d) {
        shown = d->LabeledEdit3->text();
        d->done(mrCancel);
    });
    QCOMPARE(shown, QString());
}

void TestConnectionDialog::unusableKeyLeavesNoPlainPassword_data()
{
    // damage selects the branch in the test. The first three rows spoil the key file, while "home"
    // leaves it alone and changes HOME around the dialog run.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");  // a part of what the user is told
    QTest::newRow("wrong size") << "size"
                                << "バイトではありません";
    QTest::newRow("a symbolic link") << "link"
                                     << "シンボリックリンク";
    QTest::newRow("open to others") << "mode"
                                    << "0600";
    QTest::newRow("no home folder") << "home"
                                    << "ホームフォルダ";
}

// With a key that can't be used, OK still saves the other values, says why the password is not
// remembered, and leaves no plain password in the file; a sealed one stays for the key's return.
void TestConnectionDialog::unusableKeyLeavesNoPlainPassword()
{
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    const QString keyFile = QDir::homePath() + QStringLiteral("/.config/conntest/login.key");
    // Protect comes before the damage: it gives a value sealed with a good key, and the next line
    // relies on the key file being there afterwards.
    const QString sealed = DataProtection::Protect(QStringLiteral("OLD"));
    QVERIFY(QFile::exists(keyFile));
    const QByteArray home = qgetenv("HOME");
    // "size" leaves 5 bytes with correct permissions. "link" points at the untouched key, so the
    // link itself is the reason for refusal. "mode" gives 0604, which differs from 0600 just by
    // the read bit for others.
    if (damage == u"size")
        QVERIFY(TestFiles::writeBytes(keyFile, "short", 0600));
    else if (damage == u"link")
        QVERIFY(QFile::rename(keyFile, keyFile + ".real")
                && QFile::link(keyFile + ".real", keyFile));
    else if (damage == u"mode")
        QVERIFY(QFile::setPermissions(keyFile,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    // Two starting points: a plain password, which has to go, and a sealed one, which has to stay.
    for (const QByteArray& stored : {QByteArray("TIGER"), sealed.toLatin1()}) {
        QVERIFY(TestFiles::writeBytes(IniPath(),
                                      "[DBInfo]\nDataBase=A\nUserID=B\nPassword=" + stored + "\n"));
        if (damage == u"home")
            qputenv("HOME", "/");
        QString told;
        Run([&](TForm2* d) {
            d->LabeledEdit1->setText(QStringLiteral("NEWDB"));
            d->LabeledEdit3->setText(QStringLiteral("NEWPASS"));
            QTest::mouseClick(d->Button1, Qt::LeftButton);
            told = d->PasswordNotRemembered();
        });
        // Restored before the first check, because a failing QVERIFY returns at once and would
        // leave the changed HOME to later tests. In the other rows this sets the value it already
        // has.
        qputenv("HOME", home);
        QVERIFY2(told.contains(reason), qPrintable(told));
        QVERIFY(!told.contains(u"NEWPASS"));
        const QByteArray content = TestFiles::contents(IniPath());
        QVERIFY2(content.contains("DataBase=NEWDB"), content.constData());
        QVERIFY(!content.contains("TIGER") && !content.contains("NEWPASS"));
        // With TIGER stored the sealed text was never in the file, so both sides are false; with
        // the sealed text stored both must be true.
        QCOMPARE(content.contains(sealed.toLatin1()), stored != "TIGER");
    }
    // Without this the spoiled key would still be there for the next row, whose Protect call needs
    // a usable one.
    TestFiles::removeAll(QDir::homePath() + QStringLiteral("/.config/conntest"));
}

// The reason comes after the login's own report, and once a run however often the user connects.
void TestConnectionDialog::unusableKeyToldOnceAfterTheLogin()
{
    const QString folder = QDir::homePath() + QStringLiteral("/.config/conntest");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(TestFiles::writeBytes(folder + QStringLiteral("/login.key"), "short", 0600));
    ModalDriver driver;
    for (int connect = 0; connect < 2; ++connect) {
        driver.expect([](QWidget* window) {
            auto* dialog = qobject_cast<TForm2*>(window);
            QVERIFY(dialog);
            // No data source has this name, so the login fails and gives its own report, which the
            // notice has to follow.
            dialog->LabeledEdit1->setText(QStringLiteral("ct_no_such_data_source"));
            dialog->LabeledEdit3->setText(QStringLiteral("SECRET"));
            QTest::mouseClick(dialog->Button1, Qt::LeftButton);
        });
        QTest::mouseClick(main_->Button1, Qt::LeftButton);
        // The notice comes up after the click has been handled. The wait gives it time to appear,
        // and in the second round would let an unwanted repeat appear too.
        QTest::qWait(200);
    }
    // Two login failures and one notice make 3. A notice told on both connects would make 4.
    QTRY_COMPARE(driver.reports.size(), 3);
    QCOMPARE(driver.reports[0].icon, QMessageBox::Critical);  // the login's failure
    QCOMPARE(driver.reports[1].icon, QMessageBox::Warning);
    QVERIFY2(driver.reports[1].text.contains(u"パスワードを記憶できませんでした")
                 && driver.reports[1].text.contains(u"login.key"),
             qPrintable(driver.reports[1].text));
    QVERIFY(!driver.reports[1].text.contains(u"SECRET"));
    QCOMPARE(driver.reports[2].icon, QMessageBox::Critical);
    TestFiles::removeAll(folder);
}

void TestConnectionDialog::unusableKeyNoticeCopiesWithCtrlC()
{
    const QString folder = QDir::homePath() + QStringLiteral("/.config/conntest");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(TestFiles::writeBytes(folder + QStringLiteral("/login.key"), "short", 0600));
    ModalDriver driver;
    driver.expect([](QWidget* window) {
        auto* dialog = qobject_cast<TForm2*>(window);
        QVERIFY(dialog);
        dialog->LabeledEdit1->setText(QStringLiteral("ct_no_such_data_source"));
        QTest::mouseClick(dialog->Button1, Qt::LeftButton);
    });
    QTest::mouseClick(main_->Button1, Qt::LeftButton);
    // Just the login's report has come by the time the click returns. The notice is still to come,
    // so there is time to queue the action for it below.
    QCOMPARE(driver.reports.size(), 1);  // the login's failure
    QString copied;
    QString shown;
    driver.expect([&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        QVERIFY(box);
        shown = box->text();
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        // The clipboard is read while the box is still open, before accept() closes it.
        copied = QGuiApplication::clipboard()->text();
        box->accept();
    });
    // The notice appears from the event loop, which QTRY_COMPARE keeps running until the queued
    // action has been used up.
    QTRY_COMPARE(driver.pending(), 0);
    QVERIFY(shown.contains(u"パスワードを記憶できませんでした"));
    // Title, text and buttons between rules, as Windows copies a message box, including the blanks
    // after OK. Passing both values to one arg() call keeps a percent sign in the title from being
    // taken as a placeholder.
    QCOMPARE(copied, QStringLiteral("---------------------------\n%1\n"
                                    "---------------------------\n%2\n"
                                    "---------------------------\nOK   \n"
                                    "---------------------------\n")
                         .arg(Application()->Title(), shown));
    TestFiles::removeAll(folder);
}

void TestConnectionDialog::keysTypedBeforeALargeFileIsReadAreKept()
{
    // 60 MB of comments after the values, as a file that grew by hand or by a tool might.
    QByteArray text = "[DBInfo]\nDataBase=FILEDB\nUserID=FILEUSER\nPassWord=FILEPW\n";
    // 2 + 97 + 1 = 100 bytes a line, so the loop adds about 629,000 lines to reach 60 << 20 bytes.
    const QByteArray comment = "; " + QByteArray(97, 'x') + '\n';
    text.reserve(60 << 20);
    while (text.size() < (60 << 20))
        text += comment;
    QVERIFY(TestFiles::writeBytes(IniPath(), text));
    QString filledLater;
    const int result = Run([&](TForm2* d) {
        // Shown before the file is read, and typing into it meanwhile works.
        QVERIFY(QTest::qWaitForWindowActive(d));
        QCOMPARE(QApplication::focusWidget(), d->LabeledEdit1);
        QTest::keyClicks(d->LabeledEdit1, QStringLiteral("TYPED"));
        // The user field is still empty, which shows that the keys above arrived before the file's
        // values did.
        QCOMPARE(d->LabeledEdit2->text(), QString());
        // Waiting runs the event loop, through which the values arrive. The user field serves as
        // the sign that the file has been read; the limit is a minute because slow machines need
        // time for 60 MB.
        QTRY_COMPARE_WITH_TIMEOUT(d->LabeledEdit2->text(), QStringLiteral("FILEUSER"), 60000);
        filledLater = d->LabeledEdit1->text();
        QCOMPARE(d->LabeledEdit3->text(), QStringLiteral("FILEPW"));
        QTest::keyClick(d->LabeledEdit1, Qt::Key_Return);
    });
    QCOMPARE(result, int(mrOk));
    QCOMPARE(filledLater, QStringLiteral("TYPED"));
    const TIniFile ini(IniPath());
    // The saved file mixes both sources: the typed name replaces FILEDB, while the user name
    // nobody touched is written back as it was read.
    QCOMPARE(ini.ReadString("DBInfo", "DataBase", {}), QStringLiteral("TYPED"));
    QCOMPARE(ini.ReadString("DBInfo", "UserID", {}), QStringLiteral("FILEUSER"));
}

CONNTEST_TEST_MAIN(TestConnectionDialog)
#include "tst_connectiondialog.moc"
