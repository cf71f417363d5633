/*
 * Builds the message box and turns Ctrl+C into a copy of the whole report, while other keys keep
 * the toolkit's handling.
 */
#include "ErrorBox.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

ErrorBox::ErrorBox(const QString& title, const QString& text, QWidget* owner,
                   QMessageBox::Icon icon)
    : QMessageBox(icon, title, text, QMessageBox::Ok, owner)
{
    // Word for word: a driver's message that looks like markup ("<b>", "&lt;") is not markup.
    setTextFormat(Qt::PlainText);
}

QString ErrorBox::CopyText() const
{
    const QString rule = QStringLiteral("---------------------------\n");
    QString buttonTexts;
    // Button texts carry the mnemonic mark, so "&OK" is copied as "OK" followed by three spaces.
    for (const QAbstractButton* button : buttons())
        buttonTexts += button->text().remove(u'&') + QStringLiteral("   ");
    return rule + windowTitle() + u'\n' + rule + text() + u'\n' + rule + buttonTexts + u'\n' + rule;
}

void ErrorBox::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(CopyText());
        // Returning here keeps the base class from handling the same key press.
        event->accept();
        return;
    }
    QMessageBox::keyPressEvent(event);
}
