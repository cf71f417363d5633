#pragma once

#include <QMessageBox>

// The error report's message box. Ctrl+C copies its whole text, framed as a Windows message box
// frames it: caption, text and buttons between dashed lines.
class ErrorBox : public QMessageBox {
    Q_OBJECT
public:
    ErrorBox(const QString& title, const QString& text, QWidget* owner);

    QString CopyText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
