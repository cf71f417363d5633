#pragma once

#include <QPointer>
#include <QTableView>

#include "DataSource.h"

#include <QLineEdit>

// A grid over a data source: title row, indicator column (the vertical header) marking the current
// record and whether it is being edited or inserted, one row per record. The grid's current row
// is the data set's current record: every way of moving to another row (keys, a click, the wheel,
// the scroll bar) first writes a changed record, and does not move when the write fails.
class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* dataSource);

    // The tooltip of the title cell above the indicator column, as QWidget::setToolTip takes it.
    void SetIndicatorTitleToolTip(const QString& text);

    // The open in-place editor, if any.
    QLineEdit* Editor() const { return editor_; }

    // For the cell editor.
    void EditorCreated(QLineEdit* editor, const QModelIndex& index);
    bool EditorKeyPress(QLineEdit* editor, QKeyEvent* event);
    void EditorFocusOut(QLineEdit* editor);

    // The delete confirmation: "レコードを削除しますか？" in a box captioned "確認".
    static QString DeleteQuestion();
    static QString DeleteCaption();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    // The view's own cursor keys (Home, End, Ctrl+End, ...) move the record as well.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    TDataSet* DataSet() const;
    bool HasRecords() const;
    void OnModelReset();
    void OnRecordChanged();
    void OnScrolled(int action);
    void SizeColumns();

    // Hands the editor's text to the field and closes the editor; a text that does not convert
    // throws and leaves the editor open with the text.
    void CommitEditor();
    void DiscardEditor();
    // Makes record `row` current, writing or dropping the record being left first, and places
    // the cursor on it unless place is false.
    void MoveTo(int row, int column, bool place = true);
    void MoveBy(int distance);
    void NextRowOrAppend(int column);
    void InsertRecord();
    void DeleteRecord();
    void CancelRecord();
    bool EditorKey(QLineEdit* editor, QKeyEvent* event);
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers);
    int CurrentColumn() const;

    QPointer<TDataSource> dataSource_;
    QPointer<QLineEdit> editor_;
    QPersistentModelIndex editorIndex_;
    QMetaObject::Connection recordConnection_;
};
