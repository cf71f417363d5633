#include "FetchPump.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <utility>

FetchPump::FetchPump(QObject* parent) : QObject(parent) {}

bool FetchPump::Progress(qint64 rowsRead, const std::function<void(qint64)>& show)
{
    // The count starts again with every fetch.
    if (rowsRead <= lastRows_ || !sincePump_.isValid()) {
        stop_ = false;
        sincePump_.start();
    }
    lastRows_ = rowsRead;
    if (sincePump_.elapsed() < kIntervalMs)
        return true;
    if (show)
        show(rowsRead);
    QCoreApplication* application = QCoreApplication::instance();
    application->installEventFilter(this);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    application->removeEventFilter(this);
    if (show)
        show(-1);
    sincePump_.start();
    // One Escape stops one fetch.
    return !std::exchange(stop_, false);
}

bool FetchPump::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            stop_ = true;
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
