#include "Unit1.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>

#include "ConnectionSummary.h"
#include "LoginFields.h"
#include "Unit2.h"
#include "WindowPlacement.h"
#include "controls/Application.h"
#include "controls/ErrorBox.h"
#include "controls/FetchPump.h"
#include "controls/LabeledEdit.h"
#include "controls/RunningCommand.h"
#include "controls/StatusLine.h"
#include "controls/WaitCursor.h"
#include "controls/grid/DBGrid.h"
#include "controls/grid/DataSource.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"
#include "ui_Unit1.h"

TForm1* Form1 = nullptr;

namespace {

const QString kTestQuery = QStringLiteral("SELECT * FROM EMP");
// How often a notice that has to wait looks again whether it may show.
constexpr int kNoticeRetryMs = 50;
// The status line starts a little right of DisConnect.
constexpr int kStatusLeft = 182 + 75 + 8;

// Runs a clean-up step when the scope ends, also when an error passes through it.
template <typename F>
class Finally {
public:
    explicit Finally(F step) : step_(std::move(step)) {}
    ~Finally() { step_(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

private:
    F step_;
};

}  // namespace

TForm1::TForm1(QWidget* parent)
try : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
    ui_(std::make_unique<Ui::TForm1>()) {
    Form1 = this;
    Q_INIT_RESOURCE(conntest);
    ui_->setupUi(this);
    DBGrid1 = ui_->DBGrid1;
    ADOConnection1 = new TADOConnection(this);
    ADOConnection1->SetLoginPrompt(false);
    // The grid keeps the window alive while the database works.
    ADOConnection1->SetWait(DBGrid1->Pump());
    ADOQuery1 = new TADOQuery(this);
    Panel1 = ui_->Panel1;
    Button1 = ui_->Button1;
    Button2 = ui_->Button2;
    Button3 = ui_->Button3;
    DataSource1 = new TDataSource(this);
    DBGrid1->SetDataSource(DataSource1);
    StatusLine1 = new StatusLine(Panel1, kStatusLeft);

    setFont(TApplication::FormFont());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setWindowIcon(QIcon(QStringLiteral(":/conntest.png")));

    // The grid comes first in the tab order and has the focus when the window opens.
    DBGrid1->setFocus();

    connect(Button1, &QPushButton::clicked, this,
            [this] { RunHandler([this] { Button1Click(Button1); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { RunHandler([this] { Button2Click(Button2); }); });
    connect(Button3, &QPushButton::clicked, this,
            [this] { RunHandler([this] { Button3Click(Button3); }); });
    running_ = new RunningCommand(DBGrid1->Pump(), this, StatusLine1, {Button1, Button2, Button3});
    // Rows inserted or deleted from the grid change the count.
    for (const auto rowsChanged :
         {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(DataSource1, rowsChanged, this, [this] { ShowConnectionFacts(); });
    connect(ADOQuery1, &TDataSet::WriteNoticed, this, [this](const QString& text) {
        writeNotice_ = text;
        ShowConnectionFacts();
    });
    AddShortcuts();

    // Read as the buttons say, without the blank " SQL Test" starts with.
    Button1->setAccessibleName(Button1->text());
    Button2->setAccessibleName(Button2->text().trimmed());
    Button3->setAccessibleName(Button3->text());
    DBGrid1->setAccessibleName(QStringLiteral("結果の表"));
    // Also when the connection closes under a command (its driver's process ended).
    connect(ADOConnection1, &TADOConnection::AfterDisconnect, this, [this] {
        UpdateButtons();
        ShowConnectionFacts();
    });
    ShowConnectionFacts();
} catch (...) {
    Form1 = nullptr;
}

TForm1::~TForm1()
{
    // The grid goes before the connection.
    ADOConnection1->SetWait(nullptr);
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // The first time: as the last run left it, or in the middle of the screen.
    if (!centred_ && screen()) {
        centred_ = true;
        if (!WindowPlacement::Restore(TForm2::SettingsFilePath(), *this, *DBGrid1))
            move(screen()->availableGeometry().center() - frameGeometry().center() + pos());
    }
    RunHandler([this] { FormShow(this); });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    TCloseAction action = TCloseAction::caFree;
    // The window stays open when the connection can't be closed; the report shows why.
    if (!RunHandler([this, &action] { FormClose(this, action); })) {
        event->ignore();
        return;
    }
    WindowPlacement::Save(TForm2::SettingsFilePath(), *this, *DBGrid1);
    QWidget::closeEvent(event);
}

void TForm1::FormShow(QObject*)
{
    Button2->setEnabled(false);
    Button3->setEnabled(false);
}

void TForm1::FormClose(QObject*, TCloseAction&)
{
    const WaitCursor wait;
    ADOConnection1->SetConnected(false);
}

void TForm1::UpdateButtons()
{
    Button2->setEnabled(ADOConnection1->Connected());
    Button3->setEnabled(ADOConnection1->Connected());
}

void TForm1::ShowConnectionFacts()
{
    // Escaped, so that a name or a version from outside is never read as markup; unbroken, so
    // that a long path stays on its line.
    const QString text = QStringLiteral("<p style='white-space:pre'>%1</p>")
                             .arg(ConnectionSummary(*ADOConnection1, *ADOQuery1).toHtmlEscaped());
    Button1->setToolTip(text);
    DBGrid1->SetIndicatorTitleToolTip(text);
    // A screen reader reads the words, not the markup around them.
    Button1->setAccessibleDescription(ConnectionSummary(*ADOConnection1, *ADOQuery1));
    QStringList lines = ConnectionStatus(*ADOConnection1, *ADOQuery1);
    if (!writeNotice_.isEmpty())
        lines.prepend(writeNotice_);
    running_->SetIdleLines(lines);
}

void TForm1::AddShortcuts()
{
    // The captions keep their text; the keys come without a mark in them.
    Button1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_C));
    Button2->setShortcut(QKeySequence(Qt::ALT | Qt::Key_S));
    Button3->setShortcut(QKeySequence(Qt::ALT | Qt::Key_D));
    auto* sqlTest = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(sqlTest, &QShortcut::activated, this, [this] {
        if (Button2->isEnabled())
            Button2->click();
    });
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* quit = new QShortcut(keys, this);
        connect(quit, &QShortcut::activated, this, &QWidget::close);
    }
}

void TForm1::Button1Click(QObject*)
{
    writeNotice_.clear();
    // Also after a failed opening: the buttons never offer a closed connection.
    Finally buttons([this] { UpdateButtons(); });
    Form2 = new TForm2(this);
    Finally release([] {
        TForm2* dialog = Form2;
        Form2 = nullptr;
        delete dialog;
    });
    if (Form2->ShowModal() != mrOk)
        return;
    // Also after a failed opening, which leaves nothing connected.
    Finally facts([this] { ShowConnectionFacts(); });
    // Told once a run, after the login and the report of its failure, if any.
    const QString notRemembered = Form2->PasswordNotRemembered();
    const QString saveNotice = Form2->SaveNotice();
    Finally notice([this, notRemembered, saveNotice] {
        if (!saveNotice.isEmpty())
            ShowPasswordNotice(saveNotice, QStringLiteral("SaveNotice"));
        if (notRemembered.isEmpty() || passwordNoticeShown_)
            return;
        passwordNoticeShown_ = true;
        ShowPasswordNotice(QStringLiteral("パスワードを記憶できませんでした。次回はパスワードを"
                                          "入力し直してください。\n%1")
                               .arg(notRemembered));
    });
    repaint();
    const WaitCursor wait;
    if (ADOConnection1->Connected())
        ADOConnection1->SetConnected(false);
    const LoginFields typed{Form2->LabeledEdit1->text(), Form2->LabeledEdit2->text(),
                            Form2->LabeledEdit3->text()};
    ADOQuery1->SetConnection(ADOConnection1);
    DataSource1->SetDataSet(ADOQuery1);
    DBGrid1->SetDataSource(DataSource1);
    typed.Connect(*ADOConnection1);
}

void TForm1::ShowPasswordNotice(const QString& text, const QString& name)
{
    QTimer::singleShot(0, this, [this, text, name] {
        // The error report of a failed login is shown first. A command that runs (the wait
        // cursor) ends first too: its wait drops input and closing, so a box shown inside it
        // could never be closed.
        if (QApplication::activeModalWidget() || QGuiApplication::overrideCursor()) {
            QTimer::singleShot(kNoticeRetryMs, this,
                               [this, text, name] { ShowPasswordNotice(text, name); });
            return;
        }
        // Plain text (the key's path is not markup, whatever it holds) that Ctrl+C copies, as an
        // error report's.
        ErrorBox box(Application()->Title(), text, this, QMessageBox::Warning);
        if (!name.isEmpty())
            box.setObjectName(name);
        box.exec();
    });
}

void TForm1::Button2Click(QObject*)
{
    writeNotice_.clear();
    Finally facts([this] { ShowConnectionFacts(); });
    const WaitCursor wait;
    ADOQuery1->Close();
    ADOQuery1->SQLClear();
    ADOQuery1->SQLAdd(kTestQuery);
    ADOQuery1->Open();
}

void TForm1::Button3Click(QObject*)
{
    writeNotice_.clear();
    const WaitCursor wait;
    ADOConnection1->SetConnected(false);
    UpdateButtons();
    ShowConnectionFacts();
}
