#pragma once

#include <QLabel>
#include <QStringList>

// The state of the window in a bar's free room right of its buttons: up to two lines, each cut
// with an ellipsis to the width there is; the whole text is its tooltip and what a screen reader
// reads. It follows the bar's width.
class StatusLine : public QLabel {
    Q_OBJECT
public:
    // In `bar`, from `left` to the bar's right edge.
    StatusLine(QWidget* bar, int left);

    void SetLines(const QStringList& lines);
    // The lines uncut, one under the other.
    QString FullText() const { return lines_.join(u'\n'); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Place();
    void ShowLines();

    QStringList lines_;
    int left_;
};
