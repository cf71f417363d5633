/*
 * Keeps a table view's cursor and a data set's current record on the same row, and edits cells in
 * place. Keys, clicks, the wheel and the scroll bar change the record through MoveTo or a record
 * command, which work on the data set first and take the cursor's row from its RecNo() afterwards.
 * Changes coming from the data set arrive the other way, through OnModelReset and OnRecordChanged.
 * editor_ holds the open cell editor, and CommitEditor has to run before the record changes. The
 * event handlers wrap this work in RunHandler, since it can throw.
 */
#include "DBGrid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>

#include "Application.h"
#include "GridDelegate.h"
#include "data/DataSet.h"
#include "data/DatabaseError.h"

namespace {
// Columns are sized from their title and the first records only, so that opening a large
// result costs the same as opening a small one.
constexpr int SampledRecords = 200;
constexpr int MaxColumnWidth = 320;
constexpr int MinColumnWidth = 24;
constexpr int CellPadding = 4;
}  // namespace

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {
    setItemDelegate(new GridDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // With this on, the view turns Tab and Shift+Tab into key presses instead of moving the focus
    // to the next widget; HandleKey depends on receiving them.
    setTabKeyNavigation(true);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionsClickable(false);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    verticalHeader()->setMinimumWidth(14);
    setShowGrid(true);
    // actionTriggered reports the user's scrolling. Scrolling done by the code sets the bar's
    // value and does not emit it, so placing the cursor does not lead back into OnScrolled.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &TDBGrid::OnScrolled);
}

TDBGrid::~TDBGrid() = default;

QString TDBGrid::DeleteQuestion() { return QStringLiteral("レコードを削除しますか？"); }
QString TDBGrid::DeleteCaption() { return QStringLiteral("確認"); }

void TDBGrid::SetIndicatorTitleToolTip(const QString& text) {
    // That cell is the view's corner button, its only button child.
    if (auto* corner = findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        corner->setToolTip(text);
}

TDataSet* TDBGrid::DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }

// True for an open result even when it holds no rows, so code that needs a record also checks
// RecordCount() or the index.
bool TDBGrid::HasRecords() const { return dataSource_ && dataSource_->HasRecords(); }

void TDBGrid::SetDataSource(TDataSource* dataSource) {
    if (dataSource == dataSource_)
        return;
    // The old source may live on; without this its resets would still reach OnModelReset.
    if (dataSource_)
        disconnect(dataSource_, nullptr, this, nullptr);
    dataSource_ = dataSource;
    setModel(dataSource);
    // Connected after setModel, so that the view's own reset handling, connected there, runs first
    // and OnModelReset finds the view already reset.
    if (dataSource)
        connect(dataSource, &QAbstractItemModel::modelReset, this, &TDBGrid::OnModelReset);
    OnModelReset();
}

void TDBGrid::OnModelReset() {
    // The data set may be the same as before; without this each reset would add one more
    // connection to it.
    disconnect(recordConnection_);
    // Queued, so that the cursor follows only once control is back in the event loop. moveCursor
    // and mousePressEvent count on this: they move the record first and let the view place the
    // cursor afterwards.
    if (TDataSet* dataSet = DataSet())
        recordConnection_ = connect(dataSet, &TDataSet::RecordChanged, this,
                                    &TDBGrid::OnRecordChanged, Qt::QueuedConnection);
    SizeColumns();
    OnRecordChanged();
}

// Without a current cell the index has column -1, which becomes 0.
int TDBGrid::CurrentColumn() const { return std::max(currentIndex().column(), 0); }

void TDBGrid::OnRecordChanged() {
    if (!HasRecords())
        return;
    const int row = DataSet()->RecNo();
    // A cursor already on the row is left alone, and a row outside the model is ignored.
    if (row < 0 || row >= model()->rowCount() || currentIndex().row() == row)
        return;
    setCurrentIndex(model()->index(row, std::min(CurrentColumn(), model()->columnCount() - 1)));
}

// Gives each column the widest size hint among its title and the sampled rows. Without an open
// result the columns get the header's default width.
void TDBGrid::SizeColumns() {
    if (!model())
        return;
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    const int rows = std::min(model()->rowCount(), SampledRecords);
    for (int column = 0; column < model()->columnCount(); ++column) {
        if (!HasRecords()) {
            setColumnWidth(column, horizontalHeader()->defaultSectionSize());
            continue;
        }
        int width = horizontalHeader()->sectionSizeHint(column);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        for (int row = 0; row < rows; ++row)
            width = std::max(width, itemDelegate()->sizeHint(option, model()->index(row, column)).width());
        // A widest hint of 10 becomes 14 and is raised to 24; one of 500 is cut to 320.
        setColumnWidth(column, std::clamp(width + CellPadding, MinColumnWidth, MaxColumnWidth));
    }
}

void TDBGrid::EditorCreated(QLineEdit* editor, const QModelIndex& index) {
    editor_ = editor;
    // Kept as a persistent index, so it follows its cell when rows are inserted or removed above
    // it.
    editorIndex_ = index;
    // The record goes into edit at the first keystroke that changes the text.
    connect(editor, &QLineEdit::textEdited, this, [this] {
        RunHandler([this] {
            if (HasRecords() && DataSet()->State() == TDataSetState::dsBrowse)
                DataSet()->Edit();
        });
    });
}

// An editor whose text the user has not touched writes nothing, so opening and leaving a cell does
// not put the record into edit.
void TDBGrid::CommitEditor() {
    if (!editor_)
        return;
    QLineEdit* editor = editor_;
    // Straight to the model: a text that does not convert throws here and the editor stays.
    if (editor->isModified())
        model()->setData(editorIndex_, editor->text(), Qt::EditRole);
    // Cleared before closeEditor, so that the focus loss caused by closing fails the editor test
    // in EditorFocusOut and does not commit a second time.
    editor_ = nullptr;
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TDBGrid::DiscardEditor() {
    if (!editor_)
        return;
    QLineEdit* editor = editor_;
    editor_ = nullptr;
    // With this hint the view calls TDataSource::revert(), which also cancels the record when the
    // data set is editing.
    closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

bool TDBGrid::EditorKeyPress(QLineEdit* editor, QKeyEvent* event) {
    // Stays true when EditorKey throws, so a key whose command failed still counts as used.
    bool handled = true;
    RunHandler([&] { handled = EditorKey(editor, event); });
    return handled;
}

// Sorts the keys of an open editor: Escape and Enter are dealt with here, keys that leave the cell
// go to HandleKey, and false leaves the rest, such as Left, Home or a plain Delete, to the line
// edit.
bool TDBGrid::EditorKey(QLineEdit* editor, QKeyEvent* event) {
    if (editor != editor_)
        return false;
    const int key = event->key();
    // Keypad keys carry this extra flag; left in, it would make the comparisons with NoModifier
    // and ControlModifier fail for them.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (key) {
    case Qt::Key_Escape: {
        const QString held = currentIndex().data(Qt::EditRole).toString();
        if (editor->text() != held || editor->isModified()) {
            // First Escape: the cell's text comes back, the record stays as it is.
            editor->setText(held);
            editor->setModified(false);
            editor->selectAll();
        } else {
            // Reached at once when nothing was typed, otherwise by the second Escape, because the
            // first one restored the text and cleared the modified flag.
            DiscardEditor();
            CancelRecord();
        }
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter only hands the text to the field.
        CommitEditor();
        setFocus();
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return HandleKey(key, modifiers);
    case Qt::Key_Delete:
        if (modifiers == Qt::ControlModifier)
            return HandleKey(key, modifiers);
        return false;
    default:
        return false;
    }
}

void TDBGrid::EditorFocusOut(QLineEdit* editor) {
    if (editor != editor_)
        return;
    // Focus that goes to a message box or another window comes back: keep the editor as it is.
    QWidget* focus = QApplication::focusWidget();
    // Focus on the grid itself or on a child of it also keeps the editor; a later move to another
    // record commits it through MoveTo.
    if (!focus || QApplication::activeModalWidget() || focus->window() != window() ||
        isAncestorOf(focus) || focus == this)
        return;
    RunHandler([this] { CommitEditor(); });
}

void TDBGrid::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    // An unchanged new row is dropped when the focus leaves the grid for another control.
    QWidget* focus = QApplication::focusWidget();
    if (!HasRecords() || !focus || QApplication::activeModalWidget() || isAncestorOf(focus) ||
        focus->window() != window())
        return;
    TDataSet* dataSet = DataSet();
    // A new row that has changes or an open editor is kept.
    if (dataSet->State() == TDataSetState::dsInsert && !dataSet->Modified() && !editor_)
        RunHandler([dataSet] { dataSet->Cancel(); });
}

bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // The view also calls edit with triggers that are not enabled here, such as a mere change of
    // the current cell. Those must pass without a message, or every step through a read-only
    // result would raise one.
    const bool opens = trigger == AllEditTriggers || (editTriggers() & trigger);
    if (opens && index.isValid() && HasRecords() && !editor_ && !DataSet()->CanModify()) {
        // Say why before anything is typed away.
        Application()->ShowException(EDatabaseError(DataSet()->ReadOnlyReason()));
        return false;
    }
    return QTableView::edit(index, trigger, event);
}

// Lets the view work out where the key leads, then takes the record there. place is false because
// the view puts the cursor on the index returned from here; after a failed move that is the
// present cell, so the cursor stays.
QModelIndex TDBGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex target = QTableView::moveCursor(action, modifiers);
    if (!HasRecords() || !target.isValid() || target.row() == DataSet()->RecNo())
        return target;
    if (!RunHandler([&] { MoveTo(target.row(), target.column(), false); }))
        return currentIndex();
    // The row is read again, because leaving an unchanged new row drops it and a target below it
    // moves up by one.
    return model()->index(DataSet()->RecNo(), target.column());
}

// The target is absolute while the data set moves by a distance: from record 2 to row 5 it is
// MoveBy(3). Callers make sure that a result is open, as DataSet() is used unchecked.
void TDBGrid::MoveTo(int row, int column, bool place) {
    TDataSet* dataSet = DataSet();
    // Has to come before the move, because TDataSource::setData refuses a cell that is not in the
    // current record.
    CommitEditor();
    // The data set writes or drops the record being left, and counts the move in the rows as
    // they were before it.
    dataSet->MoveBy(row - dataSet->RecNo());
    if (!place)
        return;
    // RecNo() is used instead of row, since the record reached has another number when a dropped
    // new row stood above it.
    setCurrentIndex(model()->index(dataSet->RecNo(),
                                   std::clamp(column, 0, model()->columnCount() - 1)));
}

void TDBGrid::MoveBy(int distance) { MoveTo(DataSet()->RecNo() + distance, CurrentColumn()); }

// With 5 records, record 3 moves on to 4, while on record 4 a new row is appended. A read-only
// result stays on its last row without an error. Tab in the last column passes column 0, so that
// the next row starts at its first field.
void TDBGrid::NextRowOrAppend(int column) {
    TDataSet* dataSet = DataSet();
    if (dataSet->RecNo() < dataSet->RecordCount() - 1) {
        MoveTo(dataSet->RecNo() + 1, column);
        return;
    }
    CommitEditor();
    // On the last row: a new row is appended, unless the last row is already an unchanged one.
    if ((dataSet->State() == TDataSetState::dsInsert && !dataSet->Modified()) || !dataSet->CanModify())
        return;
    dataSet->Append();
    setCurrentIndex(model()->index(dataSet->RecNo(), column));
}

void TDBGrid::InsertRecord() {
    TDataSet* dataSet = DataSet();
    CommitEditor();
    dataSet->Insert();
    setCurrentIndex(model()->index(dataSet->RecNo(), CurrentColumn()));
}

void TDBGrid::DeleteRecord() {
    TDataSet* dataSet = DataSet();
    if (dataSet->RecordCount() == 0)
        return;
    // Tested before the question, so that nobody confirms a deletion that is then refused.
    if (!dataSet->CanModify())
        throw EDatabaseError(dataSet->ReadOnlyReason());
    QMessageBox box(QMessageBox::Question, DeleteCaption(), DeleteQuestion(), QMessageBox::NoButton,
                    this);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    // Closing the box without pressing a button counts as this one, so the test after exec covers
    // that too.
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == cancel)
        return;
    DiscardEditor();
    if (dataSet->State() == TDataSetState::dsInsert)
        dataSet->Cancel();
    else
        dataSet->Delete();
}

void TDBGrid::CancelRecord() {
    if (HasRecords() && DataSet()->Editing())
        DataSet()->Cancel();
}

// Carries out a key on the current record and returns whether it was used; false passes it on to
// the view or to the line edit. It may throw, so both ways into it run under RunHandler.
bool TDBGrid::HandleKey(int key, Qt::KeyboardModifiers modifiers) {
    if (!HasRecords())
        return false;
    TDataSet* dataSet = DataSet();
    const int column = CurrentColumn();
    const int lastColumn = model()->columnCount() - 1;
    // One less than the rows that fit: a height of 200 with rows of 20 gives 9. The inner max
    // prevents a division by zero when there is no row, the outer one keeps the step at 1 or more.
    const int pageRows = std::max(1, viewport()->height() / std::max(1, rowHeight(0)) - 1);
    switch (key) {
    case Qt::Key_Up:
        if (modifiers != Qt::NoModifier)
            return false;
        MoveBy(-1);
        return true;
    case Qt::Key_Down:
        if (modifiers != Qt::NoModifier)
            return false;
        NextRowOrAppend(column);
        return true;
    case Qt::Key_PageUp:
        MoveBy(-pageRows);
        return true;
    case Qt::Key_PageDown:
        MoveBy(pageRows);
        return true;
    case Qt::Key_Tab:
        if (column < lastColumn) {
            CommitEditor();
            setCurrentIndex(model()->index(dataSet->RecNo(), column + 1));
        } else {
            NextRowOrAppend(0);
        }
        return true;
    case Qt::Key_Backtab:
        if (column > 0) {
            CommitEditor();
            setCurrentIndex(model()->index(dataSet->RecNo(), column - 1));
        } else if (dataSet->RecNo() > 0) {
            // From the first column the cursor goes to the end of the previous row; on the very
            // first cell the key is used up without effect.
            MoveTo(dataSet->RecNo() - 1, lastColumn);
        }
        return true;
    case Qt::Key_Insert:
        if (modifiers != Qt::NoModifier)
            return false;
        InsertRecord();
        return true;
    case Qt::Key_Delete:
        if (modifiers == Qt::ControlModifier) {
            DeleteRecord();
            return true;
        }
        if (modifiers == Qt::ShiftModifier && currentIndex().isValid() && dataSet->RecordCount()) {
            // Shift+Delete sets the cell to NULL; Edit says why a read-only result can't.
            dataSet->Edit();
            dataSet->Fields(column)->Clear();
            return true;
        }
        return false;
    case Qt::Key_Escape:
        CancelRecord();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
        // AllEditTriggers opens the editor whichever triggers are enabled.
        if (currentIndex().isValid() && dataSet->RecordCount() > 0)
            edit(currentIndex(), AllEditTriggers, nullptr);
        return true;
    default:
        return false;
    }
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Stays true when HandleKey throws: the error has been reported, and the view must not act on
    // the key as well.
    bool handled = true;
    RunHandler([&] { handled = HandleKey(event->key(), modifiers); });
    if (handled) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// Moves the record before the view sees the click. When the move fails the click is swallowed, so
// the cursor stays on the old record.
void TDBGrid::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (HasRecords() && index.isValid() && index.row() != DataSet()->RecNo()) {
        // The view places the cursor itself, so that the click is not taken for a second click
        // on the current cell, which would open an editor.
        if (!RunHandler([&] { MoveTo(index.row(), index.column(), false); })) {
            event->accept();
            return;
        }
        if (DataSet()->RecNo() != index.row()) {
            // A dropped new row above the target moved the rows up.
            setCurrentIndex(model()->index(DataSet()->RecNo(), index.column()));
            event->accept();
            return;
        }
    }
    QTableView::mousePressEvent(event);
}

void TDBGrid::wheelEvent(QWheelEvent* event) {
    if (!HasRecords()) {
        QTableView::wheelEvent(event);
        return;
    }
    // One notch is 120 units, positive when turned away from the user: 240 gives 2 steps and moves
    // two records up.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        RunHandler([this, steps] { MoveBy(-steps); });
    event->accept();
}

// Works from the rows in view after scrolling: with rows 10 to 19 shown, record 3 gives way to 10
// and record 40 to 19, while 15 stays current.
void TDBGrid::OnScrolled(int action) {
    if (!HasRecords() || action == QAbstractSlider::SliderNoAction || DataSet()->RecordCount() == 0)
        return;
    // The scroll bar moves the current record too: once the scroll position has been applied,
    // bring the current record into the rows shown.
    QMetaObject::invokeMethod(this, [this] {
        // The result may have been closed while the call waited in the event queue.
        if (!HasRecords())
            return;
        const int first = rowAt(0);
        int last = rowAt(viewport()->height() - 1);
        if (first < 0)
            return;
        // Negative when the rows end above the lower edge; the model's last row is then the lowest
        // one shown.
        if (last < 0)
            last = model()->rowCount() - 1;
        const int current = DataSet()->RecNo();
        if (current >= first && current <= last)
            return;
        // When the record can't be left, the view scrolls back to it.
        if (!RunHandler([&] { MoveTo(current < first ? first : last, CurrentColumn()); }))
            scrollTo(currentIndex());
    }, Qt::QueuedConnection);
}
