#pragma once

#include <QStyledItemDelegate>

class QKeyEvent;
class QLineEdit;

// The in-place editor of a grid cell: a frameless line edit whose keys and focus changes go to
// the view as signals, so that the view decides when typed text reaches the field and when the
// record is written. Cells are drawn as the model gives them, every role read in one call, except
// that NUL characters (shown as ␀) are drawn in the style of a NULL.
class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GridDelegate(QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // As the base class measures, without asking for a size hint the grid's model never gives.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

signals:
    void EditorCreated(QLineEdit* editor, const QModelIndex& index);
    // The first and every later keystroke that changed the text.
    void EditorTextEdited(QLineEdit* editor);
    // A key pressed in the editor; a receiver that handles it accepts the event, and the editor
    // then never sees it.
    void EditorKeyPressed(QLineEdit* editor, QKeyEvent* event);
    void EditorFocusOut(QLineEdit* editor);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    // As the base class fills the option, from the roles the grid's model gives, read at once.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    // initStyleOption, giving back the cell's edit text as well.
    QString ReadCell(QStyleOptionViewItem* option, const QModelIndex& index) const;
};
