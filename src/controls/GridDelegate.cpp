#include "GridDelegate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "Application.h"
#include "DBGrid.h"

GridDelegate::GridDelegate(TDBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                    const QModelIndex& index) const {
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    grid_->EditorCreated(editor, index);
    return editor;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* line = qobject_cast<QLineEdit*>(editor);
    // A refresh of the record must not overwrite what the user has typed.
    if (!line || line->isModified())
        return;
    line->setText(index.data(Qt::EditRole).toString());
    line->selectAll();
}

void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                const QModelIndex& index) const {
    // The grid hands edited text to the model itself; this path is the view's own and must not
    // let an error unwind through it.
    if (auto* line = qobject_cast<QLineEdit*>(editor); line && line->isModified())
        RunHandler([&] { model->setData(index, line->text(), Qt::EditRole); });
}

bool GridDelegate::eventFilter(QObject* object, QEvent* event) {
    auto* editor = qobject_cast<QLineEdit*>(object);
    if (!editor)
        return QStyledItemDelegate::eventFilter(object, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        return grid_->EditorKeyPress(editor, static_cast<QKeyEvent*>(event));
    case QEvent::ShortcutOverride: {
        // Keep the keys the grid handles away from window shortcuts while editing.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            return true;
        }
        return false;
    }
    case QEvent::FocusOut:
        grid_->EditorFocusOut(editor);
        return false;
    default:
        return false;
    }
}
