#include "DBGrid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSet>
#include <QStyleOptionHeader>
#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include "GridDelegate.h"
#include "TabText.h"
#include "TitleHeader.h"
#include "controls/Application.h"
#include "controls/FetchPump.h"
#include "controls/WaitCursor.h"

namespace {
// Columns are sized from their title and the first records when a result opens, so that opening
// a large result costs the same as opening a small one; rows scrolled into view later widen
// them as needed.
constexpr int kSampledRecords = 200;
constexpr int kMaxColumnWidth = 320;
constexpr int kMinColumnWidth = 24;
constexpr int kCellPadding = 4;
constexpr int kIndicatorWidth = 14;
// One notch of a mouse wheel; touchpads and fine wheels send parts of it.
constexpr int kWheelNotch = 120;
}  // namespace

TDBGrid::TDBGrid(QWidget* parent)
    : QTableView(parent), delegate_(new GridDelegate(this)), pump_(new FetchPump(this))
{
    setItemDelegate(delegate_);
    setHorizontalHeader(new TitleHeader(this));
    // Ranges are selected for the clipboard; the current cell stays the one being edited.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setTabKeyNavigation(true);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A row's indicator selects the row.
    verticalHeader()->setSectionsClickable(true);
    verticalHeader()->setHighlightSections(false);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    verticalHeader()->setMinimumWidth(kIndicatorWidth);
    setShowGrid(true);
    corner_ = findChild<QAbstractButton*>();
    if (corner_)
        corner_->installEventFilter(this);

    pump_->SetOnShow([this](const QString& text) { ShowWaitText(text); });
    pump_->SetOnFirstRows([this](std::shared_ptr<const FirstRows> first) {
        if (dataSource_)
            dataSource_->ShowFirstRows(std::move(first));
    });

    connect(delegate_, &GridDelegate::EditorCreated, this, &TDBGrid::OnEditorCreated);
    connect(delegate_, &GridDelegate::EditorTextEdited, this, &TDBGrid::OnEditorTextEdited);
    connect(delegate_, &GridDelegate::EditorKeyPressed, this, &TDBGrid::OnEditorKey);
    connect(delegate_, &GridDelegate::EditorFocusOut, this, &TDBGrid::OnEditorFocusOut);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { scrollAction_ = action != QAbstractSlider::SliderNoAction; });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TDBGrid::OnScrolled);
    connect(
        horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
            if (sizing_)
                return;
            userSized_.insert(column);
            if (HasRecords())
                keptWidths_.insert(model()->headerData(column, Qt::Horizontal).toString(), width);
        });
}

TDBGrid::~TDBGrid() = default;

QString TDBGrid::DeleteQuestion()
{
    return QStringLiteral("レコードを削除しますか？");
}
QString TDBGrid::DeleteCaption()
{
    return QStringLiteral("確認");
}

void TDBGrid::SetIndicatorTitleToolTip(const QString& text)
{
    // That cell is the view's corner button, its only button child.
    if (auto* corner = findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        corner->setToolTip(text);
}

bool TDBGrid::HasRecords() const
{
    return dataSource_ && dataSource_->HasRecords();
}

void TDBGrid::SetDataSource(TDataSource* dataSource)
{
    if (dataSource == dataSource_)
        return;
    if (dataSource_)
        disconnect(dataSource_, nullptr, this, nullptr);
    dataSource_ = dataSource;
    setModel(dataSource);
    if (dataSource) {
        // The view submits its model at every change of the current row; the grid writes a
        // record itself, and only where a move asks for it.
        disconnect(selectionModel(), SIGNAL(currentRowChanged(QModelIndex, QModelIndex)),
                   dataSource, SLOT(submit()));
        connect(dataSource, &QAbstractItemModel::modelReset, this, &TDBGrid::OnModelReset);
        connect(dataSource, &TDataSource::CurrentRecordChanged, this, &TDBGrid::OnRecordChanged);
    }
    OnModelReset();
}

void TDBGrid::OnModelReset()
{
    wheelRemainder_ = 0;
    userSized_.clear();
    SizeColumns();
    OnRecordChanged();
    // A closed result leaves the screen at once: the command that closed it (SQL Test opening
    // the next one, say) may keep the window from painting for a long time.
    if (!HasRecords() && isVisible())
        repaint();
}

int TDBGrid::CurrentColumn() const
{
    return std::max(currentIndex().column(), 0);
}

void TDBGrid::OnRecordChanged()
{
    // A move of the grid's own places the cursor itself; this follows moves made elsewhere.
    if (moving_ || !HasRecords())
        return;
    const int row = dataSource_->CurrentRow();
    if (row < 0 || row >= model()->rowCount() || currentIndex().row() == row)
        return;
    setCurrentIndex(model()->index(row, std::min(CurrentColumn(), model()->columnCount() - 1)));
}

void TDBGrid::SizeColumns()
{
    if (!model())
        return;
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    const int rows = std::min(model()->rowCount(), kSampledRecords);
    sizing_ = true;
    for (int column = 0; column < model()->columnCount(); ++column) {
        if (!HasRecords()) {
            setColumnWidth(column, horizontalHeader()->defaultSectionSize());
            continue;
        }
        int width = horizontalHeader()->sectionSizeHint(column);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        for (int row = 0; row < rows; ++row)
            width = std::max(width,
                             itemDelegate()->sizeHint(option, model()->index(row, column)).width());
        setColumnWidth(column, std::clamp(width + kCellPadding, kMinColumnWidth, kMaxColumnWidth));
        const auto kept =
            keptWidths_.constFind(model()->headerData(column, Qt::Horizontal).toString());
        if (kept != keptWidths_.cend()) {
            setColumnWidth(column, kept.value());
            userSized_.insert(column);
        }
    }
    sizing_ = false;
}

bool TDBGrid::RowsInView(int& first, int& last) const
{
    first = rowAt(0);
    last = rowAt(viewport()->height() - 1);
    if (first < 0)
        return false;
    if (last < 0)
        last = model()->rowCount() - 1;
    return true;
}

void TDBGrid::WidenToRowsInView()
{
    if (!HasRecords() || model()->rowCount() <= kSampledRecords)
        return;
    int first = 0, last = 0;
    if (!RowsInView(first, last))
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    sizing_ = true;
    for (int column = 0; column < model()->columnCount(); ++column) {
        if (userSized_.contains(column))
            continue;
        int width = 0;
        for (int row = first; row <= last; ++row)
            width = std::max(width,
                             itemDelegate()->sizeHint(option, model()->index(row, column)).width());
        width = std::min(width + kCellPadding, kMaxColumnWidth);
        if (width > columnWidth(column))
            setColumnWidth(column, width);
    }
    sizing_ = false;
}

void TDBGrid::ShowWaitText(const QString& text)
{
    // The count or the seconds stand in the title cell of the indicator column while a command
    // waits, and are gone when it ends.
    if (text == progressText_)
        return;
    progressText_ = text;
    const int width = progressText_.isEmpty()
                          ? kIndicatorWidth
                          : std::max(kIndicatorWidth, fontMetrics().horizontalAdvance(progressText_)
                                                          + 2 * kCellPadding);
    if (verticalHeader()->minimumWidth() != width) {
        verticalHeader()->setMinimumWidth(width);
        updateGeometries();
    }
    if (corner_)
        corner_->update();
}

bool TDBGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == corner_ && event->type() == QEvent::Paint && !progressText_.isEmpty()) {
        QPainter painter(corner_);
        QStyleOptionHeader option;
        option.initFrom(corner_);
        option.rect = corner_->rect();
        option.text = progressText_;
        option.textAlignment = Qt::AlignCenter;
        option.position = QStyleOptionHeader::OnlyOneSection;
        option.orientation = Qt::Horizontal;
        option.state |= QStyle::State_Raised;
        corner_->style()->drawControl(QStyle::CE_Header, &option, &painter, corner_);
        return true;
    }
    return QTableView::eventFilter(watched, event);
}

// ---- the editor

void TDBGrid::OnEditorCreated(QLineEdit* editor, const QModelIndex& index)
{
    editor_ = editor;
    editorIndex_ = index;
}

void TDBGrid::OnEditorTextEdited(QLineEdit* editor)
{
    // The record goes into edit at the first keystroke that changes the text.
    if (editor != editor_ || !HasRecords() || dataSource_->Editing())
        return;
    RunHandler([this] { dataSource_->BeginEdit(); });
}

void TDBGrid::OnEditorKey(QLineEdit* editor, QKeyEvent* event)
{
    if (editor != editor_)
        return;
    const int key = event->key();
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    bool handled = true;
    RunHandler([&] {
        switch (key) {
        case Qt::Key_Escape: {
            const QString held = currentIndex().data(Qt::EditRole).toString();
            if (editor->text() != held || editor->isModified()) {
                // First Escape: the cell's text comes back, the record stays as it is.
                editor->setText(held);
                editor->setModified(false);
                editor->selectAll();
            } else {
                CloseEditor();
                CancelRecord();
            }
            break;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter only hands the text to the field.
            CommitEditor();
            setFocus();
            break;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            handled = HandleKey(key, modifiers);
            break;
        case Qt::Key_Delete:
            handled = modifiers == Qt::ControlModifier && HandleKey(key, modifiers);
            break;
        default:
            handled = false;
            break;
        }
    });
    if (handled)
        event->accept();
}

void TDBGrid::OnEditorFocusOut(QLineEdit* editor)
{
    if (editor != editor_)
        return;
    // Focus that goes to a message box or another window comes back: keep the editor as it is.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || QApplication::activeModalWidget() || focus->window() != window()
        || isAncestorOf(focus) || focus == this)
        return;
    RunHandler([this] { CommitEditor(); });
}

void TDBGrid::CommitEditor()
{
    if (!editor_)
        return;
    QLineEdit* editor = editor_;
    // A text that does not convert throws before the editor closes, so it stays with the text.
    HandOverText(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TDBGrid::HandOverText(QLineEdit* editor)
{
    if (dataSource_ && editor->isModified() && editorIndex_.isValid())
        dataSource_->SetText(editorIndex_.row(), editorIndex_.column(), editor->text());
}

void TDBGrid::commitData(QWidget* editor)
{
    // Straight to the data source, as CommitEditor does; the view closes the editor afterwards.
    if (editor && editor == editor_)
        RunHandler([this] { HandOverText(editor_); });
}

void TDBGrid::CloseEditor()
{
    if (!editor_)
        return;
    closeEditor(editor_, QAbstractItemDelegate::NoHint);
}

void TDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // The view deletes an editor it closes later: from now on it is not the grid's open editor.
    if (editor == editor_)
        editor_ = nullptr;
    QTableView::closeEditor(editor, hint);
}

void TDBGrid::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    // An unchanged new row is dropped when the focus leaves the grid for another control.
    QWidget* focus = QApplication::focusWidget();
    if (!HasRecords() || !focus || QApplication::activeModalWidget() || isAncestorOf(focus)
        || focus->window() != window())
        return;
    if (dataSource_->Inserting() && !dataSource_->Modified() && !editor_)
        RunHandler([this] { dataSource_->CancelRecord(); });
}

void TDBGrid::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    WidenToRowsInView();
}

bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    const bool opens = trigger == AllEditTriggers || (editTriggers() & trigger);
    // Say why a record can't be changed before anything is typed away.
    if (opens && index.isValid() && HasRecords() && !editor_
        && !RunHandler([&] { dataSource_->CheckCanChange(index.row(), index.column()); }))
        return false;
    return QTableView::edit(index, trigger, event);
}

// ---- moving and changing records

void TDBGrid::AskDataSource(bool writes, const std::function<void()>& change)
{
    std::optional<WaitCursor> wait;
    if (writes)
        wait.emplace();
    const QScopedValueRollback<bool> moving(moving_, true);
    change();
}

void TDBGrid::TryMoveTo(int row, int column, bool place)
{
    CommitEditor();
    // The data source counts the move in the rows as they were before it.
    AskDataSource(dataSource_->Modified(), [&] { dataSource_->MoveTo(row); });
    if (!place)
        return;
    setCurrentIndex(model()->index(dataSource_->CurrentRow(),
                                   std::clamp(column, 0, model()->columnCount() - 1)));
}

void TDBGrid::NextRowOrAppend(int column)
{
    const int current = dataSource_->CurrentRow();
    if (current < model()->rowCount() - 1) {
        TryMoveTo(current + 1, column);
        return;
    }
    CommitEditor();
    // On the last row: a new row is appended, unless the last row is already an unchanged one.
    if ((dataSource_->Inserting() && !dataSource_->Modified()) || !dataSource_->CanInsert())
        return;
    // The record being left is written first, then one is appended after it.
    AskDataSource(dataSource_->Modified(), [this] {
        dataSource_->WriteRecord();
        dataSource_->AppendRecord();
    });
    setCurrentIndex(model()->index(dataSource_->CurrentRow(), column));
}

void TDBGrid::InsertRecord()
{
    CommitEditor();
    AskDataSource(dataSource_->Modified(), [this] { dataSource_->InsertRecord(); });
    setCurrentIndex(model()->index(dataSource_->CurrentRow(), CurrentColumn()));
}

void TDBGrid::DeleteRecord()
{
    if (model()->rowCount() == 0)
        return;
    dataSource_->CheckCanDelete();
    QMessageBox box(QMessageBox::Question, DeleteCaption(), DeleteQuestion(), QMessageBox::NoButton,
                    this);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == cancel)
        return;
    CloseEditor();
    AskDataSource(!dataSource_->Inserting(), [this] { dataSource_->DeleteRecord(); });
}

void TDBGrid::CancelRecord()
{
    if (HasRecords() && dataSource_->Editing())
        dataSource_->CancelRecord();
}

QList<int> TDBGrid::SelectedColumns() const
{
    QSet<int> columns;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int column = range.left(); column <= range.right(); ++column)
            columns.insert(column);
    QList<int> ordered(columns.begin(), columns.end());
    std::sort(ordered.begin(), ordered.end(), [this](int a, int b) {
        return horizontalHeader()->visualIndex(a) < horizontalHeader()->visualIndex(b);
    });
    return ordered;
}

QList<int> TDBGrid::SelectedRows() const
{
    // Ranges, not indexes: a selection of every row of a large result stays one range.
    QList<std::pair<int, int>> spans;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        spans.append({range.top(), range.bottom()});
    std::sort(spans.begin(), spans.end());
    QList<int> rows;
    int next = 0;  // the first row not listed yet
    for (const auto& [top, bottom] : spans) {
        for (int row = std::max(top, next); row <= bottom; ++row)
            rows.append(row);
        next = std::max(next, bottom + 1);
    }
    return rows;
}

QString TDBGrid::SelectionText(bool titles) const
{
    if (!HasRecords() || model()->rowCount() == 0)
        return {};
    // Counted by ranges: a selection of every row of a large result stays one range.
    const QItemSelection selection = selectionModel()->selection();
    qint64 cells = 0;
    for (const QItemSelectionRange& range : selection)
        cells += qint64(range.width()) * range.height();
    if (cells <= 1) {
        const QModelIndex single =
            cells == 1 ? QModelIndex(selection.first().topLeft()) : currentIndex();
        return single.isValid() ? dataSource_->CopyText(single.row(), single.column()) : QString();
    }
    const QList<int> columns = SelectedColumns();
    const bool whole = selection.size() == 1;
    QList<QStringList> rows;
    if (titles) {
        QStringList names;
        for (int column : columns)
            names << model()->headerData(column, Qt::Horizontal).toString();
        rows << names;
    }
    for (int row : SelectedRows()) {
        QStringList values;
        for (int column : columns)
            values << (whole || selectionModel()->isSelected(model()->index(row, column))
                           ? dataSource_->CopyText(row, column)
                           : QString());
        rows << values;
    }
    return TabText::Join(rows);
}

void TDBGrid::CopySelection(bool titles)
{
    if (!HasRecords())
        return;
    const WaitCursor wait;
    QGuiApplication::clipboard()->setText(SelectionText(titles));
}

void TDBGrid::PasteText(const QString& text)
{
    if (!HasRecords())
        return;
    const QList<QStringList> rows = TabText::Split(text);
    if (rows.isEmpty())
        return;
    int top = dataSource_->CurrentRow();
    int left = horizontalHeader()->visualIndex(CurrentColumn());
    if (const QItemSelection selection = selectionModel()->selection(); !selection.isEmpty()) {
        top = model()->rowCount();
        left = model()->columnCount();
        for (const QItemSelectionRange& range : selection) {
            top = std::min(top, range.top());
            for (int column = range.left(); column <= range.right(); ++column)
                left = std::min(left, horizontalHeader()->visualIndex(column));
        }
    }
    qsizetype width = 0;
    for (const QStringList& row : rows)
        width = std::max(width, row.size());
    if (left < 0 || left + width > model()->columnCount())
        throw std::runtime_error(QStringLiteral("貼り付ける値が %1 列あり、右端の列を越えます")
                                     .arg(width)
                                     .toStdString());
    dataSource_->CheckCanModify();
    const int firstColumn = horizontalHeader()->logicalIndex(left);
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const int target = top + int(r);
        if (target < model()->rowCount()) {
            TryMoveTo(target, firstColumn);
        } else {
            CommitEditor();
            AskDataSource(dataSource_->Modified(), [this] {
                dataSource_->WriteRecord();
                dataSource_->AppendRecord();
            });
            setCurrentIndex(model()->index(dataSource_->CurrentRow(), firstColumn));
        }
        const int row = dataSource_->CurrentRow();
        const QStringList& values = rows.at(r);
        for (qsizetype c = 0; c < values.size(); ++c) {
            const int column = horizontalHeader()->logicalIndex(left + int(c));
            // As an edit hands its text over; the model reports a value it refuses.
            if (!model()->setData(model()->index(row, column), values.at(c), Qt::EditRole))
                return;
        }
        AskDataSource(dataSource_->Modified(), [this] { dataSource_->WriteRecord(); });
    }
}

void TDBGrid::LeaveGrid(bool next)
{
    for (QWidget* widget = next ? nextInFocusChain() : previousInFocusChain();
         widget && widget != this;
         widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain()) {
        if (isAncestorOf(widget) || widget->window() != window() || !widget->isVisible()
            || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return;
    }
}

bool TDBGrid::HandleKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Ctrl+Tab leaves the grid, which uses Tab itself.
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && (modifiers & Qt::ControlModifier)) {
        LeaveGrid(key == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier));
        return true;
    }
    if (!HasRecords())
        return false;
    const int row = dataSource_->CurrentRow();
    const int column = CurrentColumn();
    const int lastColumn = model()->columnCount() - 1;
    const int pageRows = std::max(1, viewport()->height() / std::max(1, rowHeight(0)) - 1);
    switch (key) {
    case Qt::Key_Up:
        if (modifiers != Qt::NoModifier)
            return false;
        TryMoveTo(row - 1, column);
        return true;
    case Qt::Key_Down:
        if (modifiers != Qt::NoModifier)
            return false;
        NextRowOrAppend(column);
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // Shift extends the selection, as the view's own keys do.
        if (modifiers & Qt::ShiftModifier)
            return false;
        TryMoveTo(key == Qt::Key_PageUp ? row - pageRows : row + pageRows, column);
        return true;
    case Qt::Key_Tab:
        if (column < lastColumn) {
            CommitEditor();
            setCurrentIndex(model()->index(row, column + 1));
        } else {
            NextRowOrAppend(0);
        }
        return true;
    case Qt::Key_Backtab:
        if (column > 0) {
            CommitEditor();
            setCurrentIndex(model()->index(row, column - 1));
        } else if (row > 0) {
            TryMoveTo(row - 1, lastColumn);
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
        if (modifiers == Qt::ShiftModifier && currentIndex().isValid() && model()->rowCount() > 0) {
            // Shift+Delete sets the cell to NULL; a read-only result says why it can't.
            dataSource_->SetNull(currentIndex().row(), currentIndex().column());
            return true;
        }
        return false;
    case Qt::Key_Escape:
        CancelRecord();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
        if (currentIndex().isValid() && model()->rowCount() > 0)
            edit(currentIndex(), AllEditTriggers, nullptr);
        return true;
    default:
        return false;
    }
}

void TDBGrid::keyPressEvent(QKeyEvent* event)
{
    const bool copyBare =
        event->key() == Qt::Key_C
        && (event->modifiers() & ~Qt::KeypadModifier) == (Qt::ControlModifier | Qt::ShiftModifier);
    if (event->matches(QKeySequence::Copy) || copyBare) {
        CopySelection(!copyBare);
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        RunHandler([this] { PasteText(QGuiApplication::clipboard()->text()); });
        event->accept();
        return;
    }
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    bool handled = true;
    RunHandler([&] { handled = HandleKey(event->key(), modifiers); });
    if (handled) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

QModelIndex TDBGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex target = QTableView::moveCursor(action, modifiers);
    if (!HasRecords() || !target.isValid() || target.row() == dataSource_->CurrentRow())
        return target;
    if (!RunHandler([&] { TryMoveTo(target.row(), target.column(), false); }))
        return currentIndex();
    return model()->index(dataSource_->CurrentRow(), target.column());
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    if (moving_ || keepingCursor_ || !HasRecords() || !current.isValid()
        || current.row() == dataSource_->CurrentRow() || dataSource_->CurrentRow() < 0)
        return;
    const QScopedValueRollback<bool> keeping(keepingCursor_, true);
    selectionModel()->setCurrentIndex(model()->index(dataSource_->CurrentRow(), current.column()),
                                      QItemSelectionModel::NoUpdate);
}

void TDBGrid::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (HasRecords() && index.isValid() && index.row() != dataSource_->CurrentRow()) {
        // The view places the cursor itself, so that the click is not taken for a second click
        // on the current cell, which would open an editor.
        if (!RunHandler([&] { TryMoveTo(index.row(), index.column(), false); })) {
            event->accept();
            return;
        }
        if (dataSource_->CurrentRow() != index.row()) {
            // A dropped new row above the target moved the rows up.
            setCurrentIndex(model()->index(dataSource_->CurrentRow(), index.column()));
            event->accept();
            return;
        }
    }
    QTableView::mousePressEvent(event);
}

void TDBGrid::wheelEvent(QWheelEvent* event)
{
    if (!HasRecords()) {
        QTableView::wheelEvent(event);
        return;
    }
    const int delta = event->angleDelta().y();
    // Parts of a notch add up; turning back starts afresh.
    if ((delta > 0) != (wheelRemainder_ > 0))
        wheelRemainder_ = 0;
    wheelRemainder_ += delta;
    const int steps = wheelRemainder_ / kWheelNotch;
    wheelRemainder_ -= steps * kWheelNotch;
    if (steps != 0)
        RunHandler(
            [this, steps] { TryMoveTo(dataSource_->CurrentRow() - steps, CurrentColumn()); });
    event->accept();
}

void TDBGrid::OnScrolled()
{
    WidenToRowsInView();
    if (!std::exchange(scrollAction_, false) || !HasRecords() || model()->rowCount() == 0)
        return;
    // The scroll bar moves the current record too: bring it into the rows now shown.
    int first = 0, last = 0;
    if (!RowsInView(first, last))
        return;
    const int current = dataSource_->CurrentRow();
    if (current >= first && current <= last)
        return;
    if (!RunHandler([&] { TryMoveTo(current < first ? first : last, CurrentColumn()); }))
        scrollTo(currentIndex());
}
