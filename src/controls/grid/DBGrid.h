#pragma once

#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QTableView>
#include <functional>

#include "DataSource.h"

class FetchPump;
class GridDelegate;
class QAbstractButton;

// A grid over a data source: title row, indicator column (the vertical header) marking the current
// record and whether it is being edited or inserted, one row per record. The grid's current row
// is the data set's current record: every way of moving to another row (keys, a click, the wheel,
// the scroll bar) goes through TryMoveTo, which first writes a changed record and does not move
// when the write fails. The grid changes records only by asking its data source.
//
// A failure is thrown up to the grid's entry from the toolkit (an event handler, an editor's
// signal, an override the view calls) and reported there, through RunHandler.
class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* dataSource);

    // The tooltip of the title cell above the indicator column, as QWidget::setToolTip takes it.
    void SetIndicatorTitleToolTip(const QString& text);

    // Widths by column title: given, they size the columns of those titles in every result
    // opened, as if the user had sized them; the widths the user gives columns are kept here
    // too.
    void SetColumnWidths(const QMap<QString, int>& widths) { keptWidths_ = widths; }
    const QMap<QString, int>& ColumnWidths() const { return keptWidths_; }

    // What keeps the window alive while the database works.
    FetchPump* Pump() const { return pump_; }

    // The open in-place editor, if any.
    QLineEdit* Editor() const { return editor_; }

    // The text Ctrl+C (with the titles) and Ctrl+Shift+C (without) put on the clipboard: the
    // selected cells as tab-separated rows in the order shown, the column titles first, each
    // value as its cell's edit text (empty for NULL), an unselected cell inside the rows and
    // columns of the selection empty. One cell alone is its value, without a title.
    QString SelectionText(bool titles) const;
    // Ctrl+V: tab-separated rows into the cells from the top left one of the selection (or the
    // current cell) on, rows past the last one appended. Each row is typed into its record as an
    // edit types it and written before the next one; the first value or write refused stops the
    // paste, that record kept in edit, and throws. Rows that do not fit the columns are refused
    // before anything changes.
    void PasteText(const QString& text);

    // The delete confirmation: "レコードを削除しますか？" in a box captioned "確認".
    static QString DeleteQuestion();
    static QString DeleteCaption();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    // The view's own commits (when the current cell changes under an open editor) report a text
    // that does not convert; the grid's own go through CommitEditor.
    void commitData(QWidget* editor) override;
    // Every way an editor closes, the view's own included.
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    // The view's own cursor keys (Home, End, Ctrl+End, ...) move the record as well.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    // Selecting (a drag, a title, a row's indicator) moves the view's current cell; the cursor
    // stays on the current record.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    bool HasRecords() const;
    void OnModelReset();
    void OnRecordChanged();
    void OnScrolled();
    void SizeColumns();
    // Widens (never narrows) the columns the user has not sized to fit the rows in view.
    // The first and last rows the viewport shows; false when it shows none.
    bool RowsInView(int& first, int& last) const;
    void WidenToRowsInView();
    void ShowWaitText(const QString& text);

    // The editor's signals.
    void OnEditorCreated(QLineEdit* editor, const QModelIndex& index);
    void OnEditorTextEdited(QLineEdit* editor);
    void OnEditorKey(QLineEdit* editor, QKeyEvent* event);
    void OnEditorFocusOut(QLineEdit* editor);

    // Hands the editor's text to the field and closes the editor; a text that does not convert
    // throws and leaves the editor open with the text.
    void CommitEditor();
    // Hands a changed text of the editor to the field of its cell; throws when it does not
    // convert.
    void HandOverText(QLineEdit* editor);
    void CloseEditor();
    // The one way to another record: hands an open editor's text to the field, makes record
    // `row` current (the data source writes or drops the record being left) and places the
    // cursor on it in `column` unless place is false. Throws when any of that fails, and the
    // cursor stays where it was.
    void TryMoveTo(int row, int column, bool place = true);
    // A change through the data source, under the wait cursor when it writes to the database;
    // the grid places the cursor itself afterwards. Throws the data source's error.
    void AskDataSource(bool writes, const std::function<void()>& change);
    void NextRowOrAppend(int column);
    void InsertRecord();
    void DeleteRecord();
    void CancelRecord();
    void CopySelection(bool titles);
    // The logical columns the selection touches, in the order shown, and its rows, in order.
    QList<int> SelectedColumns() const;
    QList<int> SelectedRows() const;
    // Ctrl+Tab and Ctrl+Shift+Tab: the focus to the next or previous control outside the grid.
    void LeaveGrid(bool next);
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers);
    int CurrentColumn() const;

    QPointer<TDataSource> dataSource_;
    GridDelegate* delegate_;
    FetchPump* pump_;
    QAbstractButton* corner_ = nullptr;
    QString progressText_;
    QPointer<QLineEdit> editor_;
    QPersistentModelIndex editorIndex_;
    bool moving_ = false;  // the grid places the cursor itself
    bool scrollAction_ = false;  // the scroll bar was used, not scrolled to the record
    bool sizing_ = false;
    bool keepingCursor_ = false;
    QSet<int> userSized_;
    QMap<QString, int> keptWidths_;
    int wheelRemainder_ = 0;
};
