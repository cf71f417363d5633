#include "Unit2.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTimer>

#include <QScopedValueRollback>
#include <algorithm>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "LoginFields.h"
#include "controls/Application.h"
#include "controls/DataSourceCompleter.h"
#include "controls/LabeledEdit.h"
#include "settings/DataProtection.h"
#include "settings/IniFile.h"
#include "settings/KeyRing.h"
#include "settings/UserKey.h"
#include "ui_Unit2.h"

TForm2* Form2 = nullptr;

namespace {

const QString kSection = QStringLiteral("DBInfo");

// Each notice of a save is told once a run.
bool keyFileTold = false;
bool utf8Told = false;
// How often the dialog looks whether a large Login.ini has been read.
constexpr int kReaderPollMs = 20;

// Distance of the edits' right edges from the dialog's right edge, kept when it is resized.
constexpr int kEditRightMargin = 284 - (83 + 186);

}  // namespace

TForm2::TForm2(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                         | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::TForm2>())
{
    ui_->setupUi(this);
    LabeledEdit1 = ui_->LabeledEdit1;
    LabeledEdit2 = ui_->LabeledEdit2;
    LabeledEdit3 = ui_->LabeledEdit3;
    Button1 = ui_->Button1;
    Button2 = ui_->Button2;

    setFont(TApplication::FormFont());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    // An asterisk for every character, whatever the style would draw.
    LabeledEdit3->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    dataSources_ = new DataSourceCompleter(LabeledEdit1);
    // Alt+O and Alt+C, the captions left as they are.
    Button1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_O));
    Button2->setShortcut(QKeySequence(Qt::ALT | Qt::Key_C));
    connect(Button1, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(Button2, &QPushButton::clicked, this, [this] { done(mrCancel); });
    LabeledEdit1->setFocus();
    readerPoll_ = new QTimer(this);
    readerPoll_->setInterval(kReaderPollMs);
    connect(readerPoll_, &QTimer::timeout, this, [this] { TakeFields(false); });
    int field = 0;
    for (TLabeledEdit* edit : {LabeledEdit1, LabeledEdit2, LabeledEdit3}) {
        connect(edit, &QLineEdit::textChanged, this, [this, field] {
            if (!filling_)
                touched_[field] = true;
        });
        ++field;
    }
}

// A reading still under way ends first (the reader waits for its thread).
TForm2::~TForm2() = default;

QString TForm2::SettingsFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Login.ini");
}

int TForm2::ShowModal()
{
    modalResult_ = mrNone;
    exec();
    return modalResult_;
}

void TForm2::done(int result)
{
    // The close box and the system menu reject the dialog, which counts as Cancel.
    modalResult_ = result == mrOk ? mrOk : mrCancel;
    // What is confirmed is what the file holds where nobody typed, never a field not read yet.
    if (modalResult_ == mrOk)
        TakeFields(true);
    TCloseAction action = TCloseAction::caHide;
    // An error escaping the close handler keeps the dialog open.
    if (!RunHandler([this, &action] { FormClose(this, action); }))
        return;
    QDialog::done(modalResult_);
}

void TForm2::showEvent(QShowEvent* event)
{
    if (!event->spontaneous()) {
        // The dialog opens even when filling it fails; the report says what went wrong.
        RunHandler([this] { FormShow(this); });
        // Without the list the field still takes any name; the report says why it is missing.
        RunHandler([this] { dataSources_->Reload(); });
        if (QScreen* where = screen())
            move(where->availableGeometry().center() - frameGeometry().center() + pos());
    }
    QDialog::showEvent(event);
}

void TForm2::keyPressEvent(QKeyEvent* event)
{
    // Escape leaves the dialog open: neither button is the cancel button.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
        return;
    QDialog::keyPressEvent(event);
}

void TForm2::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    for (TLabeledEdit* edit : {LabeledEdit1, LabeledEdit2, LabeledEdit3})
        edit->setGeometry(edit->x(), edit->y(), width() - edit->x() - kEditRightMargin,
                          edit->height());
}

void TForm2::FormShow(QObject*)
{
    IniFileName = SettingsFilePath();
    std::fill(std::begin(touched_), std::end(touched_), false);
    const LoginFields firstRun = LoginFields::FirstRun();
    if (QFileInfo(IniFileName).size() <= LoginFields::kReadAtOnceBytes) {
        FillFields(LoginFields::Read(IniFileName, firstRun));
        return;
    }
    // Read meanwhile, so that the dialog shows at once and keeps what is typed into it.
    reader_ = std::make_unique<LoginFieldsReader>(IniFileName, firstRun);
    readerPoll_->start();
}

void TForm2::FillFields(const LoginFields& fields)
{
    const QScopedValueRollback<bool> filling(filling_, true);
    const QString* values[] = {&fields.DataBase, &fields.UserID, &fields.Password};
    int field = 0;
    for (TLabeledEdit* edit : {LabeledEdit1, LabeledEdit2, LabeledEdit3}) {
        if (!touched_[field]) {
            edit->setText(*values[field]);
            // As when the field is entered from the keyboard: what is typed next replaces it.
            if (edit->hasFocus())
                edit->selectAll();
        }
        ++field;
    }
}

void TForm2::TakeFields(bool wait)
{
    if (!reader_ || (!wait && !reader_->Ready()))
        return;
    readerPoll_->stop();
    const std::unique_ptr<LoginFieldsReader> reader = std::move(reader_);
    // As a failure of the show handler: reported, and the dialog stays.
    RunHandler([this, &reader] { FillFields(reader->Take()); });
}

void TForm2::FormClose(QObject*, TCloseAction&)
{
    if (ModalResult() != mrOk)
        return;
    TIniFile ini(IniFileName);
    // Sealed first, so that without a usable key the password is known to be lost before the
    // writes begin.
    std::optional<QString> sealed;
    passwordNotRemembered_.clear();
    saveNotice_.clear();
    try {
        sealed = DataProtection::Protect(LabeledEdit3->text());
    } catch (const std::runtime_error& e) {
        passwordNotRemembered_ = QString::fromUtf8(e.what());
    }
    // Saving is a convenience: a settings file that can't be written must not stop the login,
    // which goes on with the values in the fields. Each value is tried whatever became of the one
    // before, so that a value the file refuses never leaves a password in plain text behind.
    const auto write = [&ini](const QString& section, const QString& key, const QString& value) {
        try {
            ini.WriteString(section, key, value);
        } catch (...) {
        }
    };
    write(QStringLiteral("DBInfo"), QStringLiteral("DataBase"), LabeledEdit1->text());
    write(QStringLiteral("DBInfo"), QStringLiteral("UserID"), LabeledEdit2->text());
    // Without the key no password is stored: a plain one the file held goes, a sealed one stays
    // for when the key is back. The spelling DbInfo/PassWord is deliberate and must stay: the
    // program has always written these names while it reads DBInfo/Password (the profile's names
    // are not case-sensitive), and Login.ini files written so rely on it.
    if (sealed
        || !DataProtection::IsProtected(ini.ReadString(kSection, QStringLiteral("Password"), {})))
        write(QStringLiteral("DbInfo"), QStringLiteral("PassWord"), sealed.value_or(QString()));

    QStringList notices;
    const QString keyRing = KeyRing::Problem();
    if (sealed && !keyRing.isEmpty() && !keyFileTold) {
        keyFileTold = true;
        notices << QStringLiteral("キーリングを使えないため、パスワードの鍵を鍵ファイル %1 に置いて"
                                  "います: %2")
                       .arg(UserKey::FilePath(), keyRing);
    }
    if (ini.TurnedToUtf8() && !utf8Told) {
        utf8Told = true;
        notices << QStringLiteral("%1 の文字コードで書けない値があるため、ファイルを UTF-8 で保存"
                                  "しました。")
                       .arg(IniFileName);
    }
    saveNotice_ = notices.join(u'\n');
}
