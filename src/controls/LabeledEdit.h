#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>

#include <QLabel>

// A one-line edit with its caption label standing to its left: the label's right edge 3 pixels
// left of the edit, vertically centred on it, 12 pixels high. The label is a sibling of the edit
// and follows it when the edit moves or resizes.
class TLabeledEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString labelText READ LabelText WRITE setLabelText)
public:
    explicit TLabeledEdit(QWidget* parent = nullptr);
    ~TLabeledEdit() override;

    QLabel* EditLabel() const { return label_; }
    QString LabelText() const;
    // Spelled as uic calls the setter of the property labelText in the forms.
    void setLabelText(const QString& text);

protected:
    bool event(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceLabel();

    QPointer<QLabel> label_;
};
