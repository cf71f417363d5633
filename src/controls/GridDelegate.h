#pragma once

#include <QStyledItemDelegate>

class TDBGrid;

// The in-place editor of a grid cell: a frameless line edit whose navigation keys and focus
// changes are handled by the grid, so that the grid decides when typed text reaches the field and
// when the record is written.
class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GridDelegate(TDBGrid* grid);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    TDBGrid* grid_;
};
