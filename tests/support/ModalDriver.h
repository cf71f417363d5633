#pragma once

// Answers the modal windows a test provokes: each expected window is handed to the next queued
// handler; a message box nobody expected is recorded and closed with its default button, so a
// test never hangs on one.

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

class ModalDriver : public QObject {
public:
    struct Report {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        Qt::TextFormat format;
    };

    ModalDriver();

    // The next modal window goes to handler, which must close it: one left open fails the test
    // and is closed.
    void expect(std::function<void(QWidget*)> handler);
    // The next modal window is a message box: record it and press the button with this text.
    void answer(const QString& buttonText);
    int pending() const { return int(handlers_.size()); }

    // Message boxes seen so far, oldest first, and taking them.
    QList<Report> reports;
    // The notices of a save seen so far (where the password's key is kept, a file saved as
    // UTF-8), apart from reports.
    QList<Report> notices;
    QList<Report> take();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void poll();

    QTimer timer_;
    QList<std::function<void(QWidget*)>> handlers_;
    QList<QPointer<QWidget>> handled_;
};
