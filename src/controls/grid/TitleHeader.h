#pragma once

#include <QHeaderView>

// The title row of a grid: titles in the grid's own font (the current column's is not set off),
// a title under the mouse highlighted and a pressed one drawn sunken, whatever the style draws
// for those states.
class TitleHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit TitleHeader(QWidget* parent = nullptr);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    // Movable titles are not redrawn when pressed and released; these redraw them.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int pressed_ = -1;
};
