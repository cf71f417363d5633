/*
 * Puts a window into a busy state while the pump waits for a job and restores it afterwards,
 * driven by the pump's signals. OnBegan saves the focus and the enabled states, OnTicked renews
 * the status lines, and OnEnded puts back what was saved. A close asked for meanwhile opens a
 * question; a yes sets closeAfter_ and stops the job, and the window closes through CloseWhenIdle
 * once the wait is over.
 */
#include "RunningCommand.h"

#include "ControlsMessages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "Application.h"
#include "FetchPump.h"
#include "StatusLine.h"

namespace {
// How often a close decided during a command looks whether the command and its report are over.
constexpr int kCloseRetryMs = 50;
}  // namespace

RunningCommand::RunningCommand(FetchPump* pump, QWidget* window, StatusLine* status,
                               QList<QWidget*> controls)
    : QObject(window), pump_(pump), window_(window), status_(status)
{
    for (QWidget* control : controls)
        controls_ << control;
    connect(pump, &FetchPump::WaitBegan, this, &RunningCommand::OnBegan);
    connect(pump, &FetchPump::WaitTicked, this,
            [this](qint64, qint64 elapsedMs) { OnTicked(elapsedMs); });
    connect(pump, &FetchPump::WaitEnded, this, &RunningCommand::OnEnded);
    connect(pump, &FetchPump::CloseRequested, this, &RunningCommand::OnCloseRequested);
}

QString RunningCommand::CloseQuestion()
{
    return ControlsMessages::CloseQuestion();
}
QString RunningCommand::YesText()
{
    return ControlsMessages::Yes();
}
QString RunningCommand::NoText()
{
    return ControlsMessages::No();
}

QStringList RunningCommand::RunningLines(bool connecting, qint64 seconds)
{
    return {ControlsMessages::Running(connecting, seconds), ControlsMessages::EscapeStops()};
}

void RunningCommand::SetIdleLines(const QStringList& lines)
{
    // Kept while a command runs and shown by OnEnded, so the running lines aren't overwritten.
    idleLines_ = lines;
    if (!running_)
        status_->SetLines(lines);
}

void RunningCommand::OnBegan(bool connecting)
{
    if (running_)
        return;
    running_ = true;
    connecting_ = connecting;
    // Read before the controls are disabled, which can move the focus away.
    focus_ = QApplication::focusWidget();
    enabled_.clear();
    for (const QPointer<QWidget>& control : controls_) {
        // A deleted control still adds an entry, false, so enabled_ keeps the same indexes as
        // controls_.
        enabled_ << (control && control->isEnabled());
        if (control)
            control->setEnabled(false);
    }
    status_->SetLines(RunningLines(connecting, 0));
}

void RunningCommand::OnTicked(qint64 elapsedMs)
{
    if (running_)
        status_->SetLines(RunningLines(connecting_, elapsedMs / 1000));
}

void RunningCommand::OnEnded()
{
    if (!running_)
        return;
    running_ = false;
    for (qsizetype i = 0; i < controls_.size(); ++i)
        if (controls_[i])
            controls_[i]->setEnabled(enabled_.value(i));
    // Disabling the focused button moved the focus on; it comes back.
    if (focus_ && focus_->isEnabled() && focus_->isVisible() && window_
        && window_->isActiveWindow())
        focus_->setFocus();
    focus_ = nullptr;
    status_->SetLines(idleLines_);
    if (closeAfter_)
        CloseWhenIdle();
}

void RunningCommand::OnCloseRequested(QWidget* window)
{
    // One question at a time, and none once a close is decided; a queued request that arrives
    // after the wait is dropped.
    if (window != window_ || asking_ || closeAfter_ || !pump_->Waiting())
        return;
    asking_ = true;
    QMessageBox box(QMessageBox::Question, Application() ? Application()->Title() : QString(),
                    CloseQuestion(), QMessageBox::NoButton, window);
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(YesText(), QMessageBox::YesRole);
    QPushButton* no = box.addButton(NoText(), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    // The pump drops all input while the command runs, but the question's.
    pump_->LetThrough(&box);
    // Runs its own loop inside the pump's, so Wait can't return before the answer, even when the
    // job finishes meanwhile.
    box.exec();
    pump_->LetThrough(nullptr);
    asking_ = false;
    if (box.clickedButton() != yes)
        return;
    closeAfter_ = true;
    if (pump_->Waiting())
        pump_->StopJob();
    else
        CloseWhenIdle();
}

void RunningCommand::CloseWhenIdle()
{
    // Looks again every 50 ms instead of closing at once, because WaitEnded is emitted from inside
    // Wait, whose caller has yet to go on.
    QTimer::singleShot(kCloseRetryMs, this, [this] {
        // The command's report of the stop is answered first.
        if (running_ || pump_->Waiting() || QApplication::activeModalWidget()) {
            CloseWhenIdle();
            return;
        }
        // Cleared first, so that if the window refuses to close, a later request can ask again.
        closeAfter_ = false;
        if (window_)
            window_->close();
    });
}
