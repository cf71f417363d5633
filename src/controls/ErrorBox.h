#pragma once

#include <QMessageBox>

// The error report's message box (and any other box of one plain text and OK). Ctrl+C copies its
// whole text, framed as a Windows message box frames it: caption, text and buttons between dashed
// lines.
class ErrorBox : public QMessageBox {
    Q_OBJECT
public:
    ErrorBox(const QString& title, const QString& text, QWidget* owner,
             QMessageBox::Icon icon = QMessageBox::Critical);

    QString CopyText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
