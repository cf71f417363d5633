/*
 * Draws a header section as the style does, then lays its own shading for the pressed and hovered
 * states over it. The states come from QHeaderView's style option, and the mouse handlers only see
 * to it that the section is painted again when its pressed state changes.
 */
#include "TitleHeader.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionHeader>
#include <utility>

TitleHeader::TitleHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    // QHeaderView reports the hovered and pressed states only for clickable sections, and
    // paintSection depends on them.
    setSectionsClickable(true);
    setSectionsMovable(true);
    // Highlighted sections would draw the current column's title in bold.
    setHighlightSections(false);
    setAttribute(Qt::WA_Hover);
    viewport()->setAttribute(Qt::WA_Hover);
}

void TitleHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // The style leaves the painter clipped to the title's label.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (!rect.isValid())
        return;
    QStyleOptionHeader option;
    initStyleOptionForIndex(&option, logicalIndex);
    // Fusion and others draw a header section alike in every state.
    const QPalette& colours = palette();
    // Pressed is tested first, as a pressed title is usually under the mouse too. Both shades are
    // translucent, so the title already painted stays readable.
    if (option.state & QStyle::State_Sunken) {
        QColor shade = colours.color(QPalette::Dark);
        shade.setAlpha(90);
        painter->fillRect(rect, shade);
        painter->setPen(colours.color(QPalette::Shadow));
        painter->drawLine(rect.topLeft(), rect.topRight());
        painter->drawLine(rect.topLeft(), rect.bottomLeft());
    } else if (option.state & QStyle::State_MouseOver) {
        QColor light = colours.color(QPalette::Highlight);
        light.setAlpha(40);
        painter->fillRect(rect, light);
    }
}

void TitleHeader::mousePressEvent(QMouseEvent* event)
{
    QHeaderView::mousePressEvent(event);
    // Other buttons, and a press beyond the last section, give -1: nothing to redraw on release.
    pressed_ = event->button() == Qt::LeftButton ? logicalIndexAt(event->position().toPoint()) : -1;
    if (pressed_ >= 0)
        updateSection(pressed_);
}

void TitleHeader::mouseReleaseEvent(QMouseEvent* event)
{
    QHeaderView::mouseReleaseEvent(event);
    // The section remembered from the press is redrawn, not the one under the mouse now, which may
    // differ after a drag.
    if (pressed_ >= 0)
        updateSection(std::exchange(pressed_, -1));
}
