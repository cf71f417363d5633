/*
 * Draws a grid's cells and runs their in-place line editor. Measuring and painting both start from
 * ReadCell, which fetches the needed roles in one call and fills the style option. For editing,
 * the view asks for an editor, loads it and later has its text handed to the model, while the
 * event filter passes keys and focus loss on as signals, so that the listener decides what they
 * do. The line edit's modified flag ties these steps together: typing sets it, and it decides
 * whether a text may be reloaded or handed over.
 */
#include "GridDelegate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <array>
#include <limits>

#include "DataSource.h"

GridDelegate::GridDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// EditorCreated is emitted before the editor is returned, so listeners get it while it is still
// empty; the view loads the text through setEditorData afterwards.
QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                    const QModelIndex& index) const
{
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    // A text of any length is edited whole: Qt's line edit otherwise cuts it at 32,767.
    editor->setMaxLength(std::numeric_limits<int>::max());
    // Signals are not const, but the view calls this method through a const interface.
    auto* self = const_cast<GridDelegate*>(this);
    connect(editor, &QLineEdit::textEdited, self,
            [self, editor] { emit self->EditorTextEdited(editor); });
    emit self->EditorCreated(editor, index);
    return editor;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* line = qobject_cast<QLineEdit*>(editor);
    // A refresh of the record must not overwrite what the user has typed.
    if (!line || line->isModified())
        return;
    // setText clears the modified flag, so later refreshes go on loading the text until the user
    // types.
    line->setText(index.data(Qt::EditRole).toString());
    line->selectAll();
}

// An untouched editor hands over nothing. Otherwise opening and leaving a NULL cell would pass an
// empty text to the model, which may take it for the empty value.
void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                const QModelIndex& index) const
{
    // The model reports a failure itself.
    if (auto* line = qobject_cast<QLineEdit*>(editor); line && line->isModified())
        model->setData(index, line->text(), Qt::EditRole);
}

void GridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    ReadCell(option, index);
}

// Returns the edit text besides filling the option, because paint needs both from the same
// reading.
QString GridDelegate::ReadCell(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    // The base class asks for each role on its own, and each asking reads the record again.
    std::array<QModelRoleData, 5> roles{
        QModelRoleData(Qt::DisplayRole), QModelRoleData(Qt::EditRole), QModelRoleData(Qt::FontRole),
        QModelRoleData(Qt::TextAlignmentRole), QModelRoleData(Qt::ForegroundRole)};
    index.multiData(roles);
    const auto& [display, edit, font, alignment, foreground] = roles;
    option->index = index;
    if (const QVariant& value = font.data(); value.isValid() && !value.isNull()) {
        // The model's font sets italic alone; resolve takes the rest from the view's font.
        option->font = qvariant_cast<QFont>(value).resolve(option->font);
        option->fontMetrics = QFontMetrics(option->font);
    }
    if (const QVariant& value = alignment.data(); value.isValid() && !value.isNull())
        option->displayAlignment = qvariant_cast<Qt::Alignment>(value);
    if (const QVariant& value = foreground.data(); value.canConvert<QBrush>())
        option->palette.setBrush(QPalette::Text, qvariant_cast<QBrush>(value));
    if (const QVariant& value = display.data(); value.isValid() && !value.isNull()) {
        option->features |= QStyleOptionViewItem::HasDisplay;
        option->text = displayText(value, option->locale);
    }
    option->backgroundBrush = QBrush();
    // No style animations inside an item view, as the base class has it.
    option->styleObject = nullptr;
    return edit.data().toString();
}

QSize GridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QWidget* widget = cell.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    return style->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), widget);
}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const
{
    // As the base class paints; the edit text tells a NUL from a ␀ the data holds.
    QStyleOptionViewItem cell = option;
    const QString raw = ReadCell(&cell, index);
    const QWidget* widget = cell.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Both tests are needed: a ␀ in the shown text may be a character of the data, which is
    // painted like the rest.
    if (!cell.text.contains(TDataSource::kNulMark) || !raw.contains(QChar(u'\0'))) {
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        return;
    }
    // The cell without its text, then the text in runs: ␀ in grey italics, the rest as usual.
    const QString shown = cell.text;
    cell.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    area.adjust(margin, 0, -margin, 0);

    QFont markFont = cell.font;
    markFont.setItalic(true);
    const QFontMetrics plainMetrics(cell.font);
    const QFontMetrics markMetrics(markFont);
    struct Run {
        QString Text;
        bool Mark;
    };
    QList<Run> runs;
    int width = 0;
    for (qsizetype i = 0; i < shown.size();) {
        // Positions in raw and shown match, since the model swaps each NUL for one ␀. An edit text
        // of a, NUL, NUL, b gives three runs: a, ␀␀ and b. The inner loop takes in at least
        // position i, so the outer one ends.
        const bool mark = raw.at(i) == QChar(u'\0');
        qsizetype end = i;
        while (end < shown.size() && (raw.at(end) == QChar(u'\0')) == mark)
            ++end;
        runs.append({shown.mid(i, end - i), mark});
        width += (mark ? markMetrics : plainMetrics).horizontalAdvance(runs.last().Text);
        i = end;
    }
    painter->save();
    painter->setClipRect(area);
    // Right-aligned text wider than the cell starts at the left edge, so that its beginning is
    // seen and the clip cuts its end. With edges at 10 and 109, a width of 40 starts at 69 and a
    // width of 150 at 10.
    int x = (cell.displayAlignment & Qt::AlignRight) ? std::max(area.left(), area.right() - width)
                                                     : area.left();
    const QColor text = cell.palette.color(
        (cell.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text);
    for (const Run& run : runs) {
        painter->setFont(run.Mark ? markFont : cell.font);
        painter->setPen(run.Mark ? QColor(Qt::gray) : text);
        const QFontMetrics& metrics = run.Mark ? markMetrics : plainMetrics;
        const int advance = metrics.horizontalAdvance(run.Text);
        painter->drawText(QRect(x, area.top(), advance, area.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, run.Text);
        x += advance;
    }
    painter->restore();
}

// Line edits bypass the base class's filter, which would commit or close the editor by itself on
// keys such as Enter and Tab and on focus loss.
bool GridDelegate::eventFilter(QObject* object, QEvent* event)
{
    auto* editor = qobject_cast<QLineEdit*>(object);
    if (!editor)
        return QStyledItemDelegate::eventFilter(object, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // The flag is cleared first, so that finding it set after the signal means a listener used
        // the key and the editor must not see it. This needs a listener that is called directly,
        // not through a queue. An unused key is marked accepted again before the line edit gets
        // it.
        key->ignore();
        emit EditorKeyPressed(editor, key);
        if (key->isAccepted())
            return true;
        key->accept();
        return false;
    }
    case QEvent::ShortcutOverride: {
        // Keep the keys the grid handles away from window shortcuts while editing.
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Accepting the override makes Qt deliver the key as an ordinary KeyPress, which then goes
        // through the case above, instead of firing a shortcut.
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            return true;
        }
        return false;
    }
    case QEvent::FocusOut:
        emit EditorFocusOut(editor);
        return false;
    default:
        return false;
    }
}
