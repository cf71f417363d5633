#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

class FetchPump;
class StatusLine;
class QWidget;

// Shows on a window that a database command runs, for as long as its pump waits: the command
// controls disabled (each gets back the state it had), the status line saying what runs, for how
// many seconds, and that Escape stops it. The window's close box meanwhile asks whether to stop
// the command and close; on yes the command is stopped as Escape stops it and the window closes
// once its report is answered.
class RunningCommand : public QObject {
    Q_OBJECT
public:
    RunningCommand(FetchPump* pump, QWidget* window, StatusLine* status, QList<QWidget*> controls);

    // What the status line shows while no command runs.
    void SetIdleLines(const QStringList& lines);
    bool Running() const { return running_; }

    // The question the close box asks while a command runs, and its answers.
    static QString CloseQuestion();
    static QString YesText();
    static QString NoText();
    // What the status line says while a command has run for `seconds`.
    static QStringList RunningLines(bool connecting, qint64 seconds);

private:
    void OnBegan(bool connecting);
    void OnTicked(qint64 elapsedMs);
    void OnEnded();
    void OnCloseRequested(QWidget* window);
    void CloseWhenIdle();

    FetchPump* pump_;
    QPointer<QWidget> window_;
    StatusLine* status_;
    QList<QPointer<QWidget>> controls_;
    QList<bool> enabled_;
    QPointer<QWidget> focus_;
    QStringList idleLines_;
    bool running_ = false;
    bool connecting_ = false;
    bool asking_ = false;
    bool closeAfter_ = false;
};
