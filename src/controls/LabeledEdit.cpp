#include "LabeledEdit.h"

#include <QEvent>
#include <QLabel>

namespace {
constexpr int kLabelSpacing = 3;
constexpr int kLabelHeight = 12;
}  // namespace

TLabeledEdit::TLabeledEdit(QWidget* parent) : QLineEdit(parent), label_(new QLabel(parent))
{
    label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label_->setBuddy(this);
    PlaceLabel();
}

// The label goes with its edit; when the parent deletes both, whichever goes first clears the
// other's entry, and the QPointer knows whether the label is still there.
TLabeledEdit::~TLabeledEdit()
{
    delete label_;
}

QString TLabeledEdit::LabelText() const
{
    return label_ ? label_->text() : QString();
}

void TLabeledEdit::setLabelText(const QString& text)
{
    if (!label_)
        return;
    label_->setText(text);
    PlaceLabel();
}

bool TLabeledEdit::event(QEvent* event)
{
    // The label lives in the edit's parent, so it has to follow a change of parent.
    if (event->type() == QEvent::ParentChange && label_) {
        label_->setParent(parentWidget());
        PlaceLabel();
        if (isVisibleTo(parentWidget()))
            label_->show();
    } else if ((event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
               && label_) {
        label_->setVisible(event->type() == QEvent::ShowToParent);
    } else if (event->type() == QEvent::FontChange && label_) {
        label_->setFont(font());
        PlaceLabel();
    }
    return QLineEdit::event(event);
}

void TLabeledEdit::moveEvent(QMoveEvent* event)
{
    QLineEdit::moveEvent(event);
    PlaceLabel();
}

void TLabeledEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    PlaceLabel();
}

void TLabeledEdit::PlaceLabel()
{
    if (!label_)
        return;
    const int width = label_->sizeHint().width();
    const int top = y() + (height() - kLabelHeight) / 2;
    label_->setGeometry(x() - kLabelSpacing - width, top, width, kLabelHeight);
}
