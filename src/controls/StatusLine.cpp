/*
 * Keeps the uncut lines and cuts the shown text from them afresh whenever the lines or the label's
 * size change, so widening the bar brings cut text back.
 */
#include "StatusLine.h"

#include "ControlsMessages.h"

#include <QEvent>
#include <QFontMetrics>

namespace {
constexpr int kRightMargin = 4;
constexpr int kMaxLines = 2;
}  // namespace

StatusLine::StatusLine(QWidget* bar, int left) : QLabel(bar), left_(left)
{
    // With automatic detection, a line holding tags could be taken for rich text.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setAccessibleName(ControlsMessages::StatusLineName());
    // Qt does not resize a child along with its parent, so the bar's resize events drive Place().
    bar->installEventFilter(this);
    Place();
}

void StatusLine::SetLines(const QStringList& lines)
{
    if (lines == lines_)
        return;
    lines_ = lines.mid(0, kMaxLines);
    setToolTip(FullText());
    setAccessibleDescription(FullText());
    ShowLines();
}

bool StatusLine::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        Place();
    return QLabel::eventFilter(watched, event);
}

void StatusLine::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    ShowLines();
}

void StatusLine::Place()
{
    const QWidget* bar = parentWidget();
    // With left_ 200, a bar 500 wide gives 296; a bar too narrow gives 0, not a negative width.
    setGeometry(left_, 0, std::max(0, bar->width() - left_ - kRightMargin), bar->height());
}

void StatusLine::ShowLines()
{
    const QFontMetrics metrics(font());
    QStringList shown;
    // Each line is cut by itself, so a long first line leaves the second whole.
    for (const QString& line : lines_)
        shown << metrics.elidedText(line, Qt::ElideRight, width());
    setText(shown.join(u'\n'));
}
