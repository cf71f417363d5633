#include "FetchPump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>

#include "data/DatabaseJob.h"

FetchPump::FetchPump(QObject* parent) : QObject(parent) {}

bool FetchPump::Wait(DatabaseJob& job)
{
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [this, &job] { Show(job); });
    tick.start(IntervalMs);
    job_ = &job;
    loop_ = &loop;
    gaveUp_ = false;
    // Called on the database thread; the event it posts ends the loop on this one.
    job.SetOnFinished([&loop] {
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    QCoreApplication* application = QCoreApplication::instance();
    application->installEventFilter(this);
    loop.exec();
    application->removeEventFilter(this);
    job.SetOnFinished({});
    job_ = nullptr;
    loop_ = nullptr;
    if (show_)
        show_(QString());
    // Rows shown early go: what the command ends with shows next, the result or nothing.
    if (firstRows_)
        firstRows_(nullptr);
    return !gaveUp_;
}

void FetchPump::Show(DatabaseJob& job)
{
    if (std::shared_ptr<const FirstRows> first = job.TakeFirstRows(); first && firstRows_)
        firstRows_(first);
    if (!show_)
        return;
    const qint64 rows = job.RowsRead();
    const qint64 seconds = job.ElapsedMs() / 1000;
    if (rows >= 0)
        show_(QString::number(rows));
    else if (seconds > 0)
        show_(QStringLiteral("%1 秒").arg(seconds));
}

bool FetchPump::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && job_) {
            if (job_->JobKind() == DatabaseJob::Kind::Connect) {
                gaveUp_ = true;
                loop_->quit();
            } else {
                job_->Cancel();
            }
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
    case QEvent::Close:
    case QEvent::Quit:
        return true;
    default:
        return false;
    }
}
