#pragma once

#include <QWidget>
#include <memory>

class QFrame;
class QPushButton;
class RunningCommand;
class StatusLine;
class TADOConnection;
class TADOQuery;
class TDataSource;
class TDBGrid;

namespace Ui {
class TForm1;
}

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// The main window: button bar, result grid, and the connection, query and data source they use.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    TDBGrid* DBGrid1;
    TADOConnection* ADOConnection1;
    TADOQuery* ADOQuery1;
    QFrame* Panel1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    TDataSource* DataSource1;
    // Right of the buttons: what is connected, the rows read, or the command that runs.
    StatusLine* StatusLine1;

    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender, TCloseAction& Action);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // " SQL Test" and DisConnect can be used exactly while the connection is open.
    void UpdateButtons();
    // The Connect button, the indicator column's title and the status line tell what is
    // connected.
    void ShowConnectionFacts();
    // The keys of the commands: Alt+C, Alt+S and F5, Alt+D; Ctrl+Q and Ctrl+W close the window.
    void AddShortcuts();
    // A message box of ours, shown once no other modal window is open.
    void ShowPasswordNotice(const QString& text, const QString& name = QString());

    std::unique_ptr<Ui::TForm1> ui_;
    RunningCommand* running_ = nullptr;
    bool centred_ = false;
    // Whether this run told the user already that the password can't be remembered.
    bool passwordNoticeShown_ = false;
    // What the database did otherwise than the last write said, first in the status line until
    // the next write or command.
    QString writeNotice_;
};

extern TForm1* Form1;
