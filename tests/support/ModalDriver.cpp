#include "ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QtTest/QTest>

ModalDriver::ModalDriver()
{
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &ModalDriver::poll);
    timer_.start();
    qApp->installEventFilter(this);
}

bool ModalDriver::eventFilter(QObject* watched, QEvent* event)
{
    // The notices of a save come once a run, whenever no other window is modal, also inside an
    // event loop this driver's own handler runs (where its timer does not fire again): kept
    // apart and closed from the box's own loop, so that they never take a handler meant for the
    // window a test provoked.
    if (event->type() == QEvent::Show) {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && box->objectName() == u"SaveNotice") {
            notices.append({box->windowTitle(), box->text(), box->icon(), box->textFormat()});
            QMetaObject::invokeMethod(box, &QDialog::accept, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

void ModalDriver::expect(std::function<void(QWidget*)> handler)
{
    handlers_.append(std::move(handler));
}

void ModalDriver::answer(const QString& buttonText)
{
    expect([this, buttonText](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        // Returning without a click leaves the window open, which poll() then turns into a test
        // failure; a button text that matches nothing ends the same way.
        if (!box)
            return;
        reports.append({box->windowTitle(), box->text(), box->icon(), box->textFormat()});
        for (QAbstractButton* button : box->buttons())
            if (button->text() == buttonText) {
                button->click();
                return;
            }
    });
}

QList<ModalDriver::Report> ModalDriver::take()
{
    QList<Report> result;
    // The swap empties reports, so the next call returns only later boxes.
    result.swap(reports);
    return result;
}

void ModalDriver::poll()
{
    QWidget* window = QApplication::activeModalWidget();
    if (!window || !window->isVisible())
        return;
    if (window->objectName() == u"SaveNotice")
        return;  // eventFilter() closes it
    for (const auto& seen : handled_)
        if (seen == window)
            return;
    handled_.append(window);
    if (!handlers_.isEmpty()) {
        auto handler = handlers_.takeFirst();
        QPointer<QWidget> guarded(window);
        handler(window);
        // A handler that failed or answered the wrong window leaves it open: fail and close it,
        // rather than leave the suite waiting on it.
        if (guarded && guarded->isVisible() && QApplication::activeModalWidget() == guarded) {
            QTest::qFail(qPrintable(QStringLiteral("the modal window \"%1\" was left open")
                                        .arg(guarded->windowTitle())),
                         __FILE__, __LINE__);
            if (auto* dialog = qobject_cast<QDialog*>(guarded.data()))
                dialog->reject();
            else
                guarded->close();
        }
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
        reports.append({box->windowTitle(), box->text(), box->icon(), box->textFormat()});
        QAbstractButton* button = box->defaultButton();
        if (!button)
            button = box->buttons().value(0);
        if (button)
            button->click();
    }
}
