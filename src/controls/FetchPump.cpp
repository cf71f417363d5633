/*
 * Blocks the caller until a database job ends, while its thread goes on handling paint and timer
 * events. Wait installs this object as a filter on the whole application and runs a nested event
 * loop; a timer calls Show for progress, and the job's finish callback wakes the loop. The filter
 * drops input, turns Escape into StopJob and a close into a queued signal. StopJob either sets
 * gaveUp_, which ends the loop, or cancels the job, which the loop then still waits out.
 */
#include "FetchPump.h"

#include "ControlsMessages.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "odbc/thread/DatabaseJob.h"

FetchPump::FetchPump(QObject* parent) : QObject(parent) {}

bool FetchPump::Wait(DatabaseJob& job)
{
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, this, [this, &job] { Show(job); });
    tick.start(kIntervalMs);
    // Set before WaitBegan and cleared before WaitEnded, so that Waiting() is already right for
    // whoever handles those signals. gaveUp_ may still be true from an earlier wait.
    job_ = &job;
    gaveUp_ = false;
    emit WaitBegan(job.JobKind() == DatabaseJob::Kind::Connect);
    // The database thread only wakes this one; whether the job has ended is read from the job.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    job.SetOnFinished([dispatcher] { dispatcher->wakeUp(); });
    QCoreApplication* application = QCoreApplication::instance();
    application->installEventFilter(this);
    // Sleeps between events; the timer wakes it too, so the job's state is read again at least
    // about every 250 ms.
    while (!gaveUp_ && !job.Finished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    application->removeEventFilter(this);
    job.SetOnFinished({});
    job_ = nullptr;
    letThrough_ = nullptr;
    emit WaitEnded();
    if (show_)
        show_(QString());
    // Rows shown early go: what the command ends with shows next, the result or nothing.
    if (firstRows_)
        firstRows_(nullptr);
    // False only for a connection attempt given up, whose job may still be running; a cancelled
    // statement gives true, as the loop ran until it finished.
    return !gaveUp_;
}

void FetchPump::Show(DatabaseJob& job)
{
    if (std::shared_ptr<const FirstRows> first = job.TakeFirstRows(); first && firstRows_)
        firstRows_(first);
    emit WaitTicked(job.RowsRead(), job.ElapsedMs());
    if (!show_)
        return;
    const qint64 rows = job.RowsRead();
    const qint64 seconds = job.ElapsedMs() / 1000;
    // From 0 rows on the count shows; at -1 the seconds do, but nothing during the first one (999
    // ms / 1000 is 0).
    if (rows >= 0)
        show_(QString::number(rows));
    else if (seconds > 0)
        show_(ControlsMessages::Seconds(seconds));
}

void FetchPump::StopJob()
{
    if (!job_)
        return;
    if (job_->JobKind() == DatabaseJob::Kind::Connect)
        gaveUp_ = true;
    else
        job_->Cancel();
}

namespace {

// The widget a window of the toolkit stands for, or the widget itself.
QWidget* WidgetOf(QObject* watched)
{
    if (auto* widget = qobject_cast<QWidget*>(watched))
        return widget;
    if (auto* window = qobject_cast<QWindow*>(watched)) {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->windowHandle() == window)
                return top;
    }
    return nullptr;
}

}  // namespace

bool FetchPump::eventFilter(QObject* watched, QEvent* event)
{
    // Input reaches the native QWindow before the widget, so both must be recognised as the box's
    // for it to get any.
    if (letThrough_) {
        if (QWidget* widget = WidgetOf(watched); widget && widget->window() == letThrough_)
            return false;
    }
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            StopJob();
        return true;
    case QEvent::Close:
        if (QWidget* widget = WidgetOf(watched); widget && widget->isWindow() && job_) {
            // Asked after this event, from the loop the wait runs.
            QMetaObject::invokeMethod(
                this,
                [this, window = QPointer<QWidget>(widget)] {
                    // The window may have been deleted before the queued call came.
                    if (window)
                        emit CloseRequested(window);
                },
                Qt::QueuedConnection);
        }
        return true;
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
    case QEvent::InputMethod:
    case QEvent::Quit:
        return true;
    default:
        return false;
    }
}
