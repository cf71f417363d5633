/*
 * Presents a data set as an item model with a row for each record and a column for each field. The
 * data set's signals set off the model's own; rows_, columns_ and markedRow_ cache what the views
 * have been told. Cell texts come from the edit buffer for the record being edited and from
 * storage for the others. Without an open result the model has one blank cell, or the rows handed
 * to ShowFirstRows. Changes requested by a view run through Try, which turns an exception into
 * false and keeps it for TakeError.
 */
#include "DataSource.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <stdexcept>
#include <utility>

#include "data/DataSet.h"
#include "data/Field.h"
#include "odbc/DatabaseJob.h"

TDataSource::TDataSource(QObject* owner) : QAbstractTableModel(owner) {}

TDataSource::~TDataSource()
{
    // The data set may outlive the source and would otherwise go on calling the callback installed
    // through it.
    if (dataSet_ && fetchProgress_)
        dataSet_->SetOnFetchProgress({});
}

QString TDataSource::NullText()
{
    return QStringLiteral("(NULL)");
}

QString TDataSource::InexactToolTip()
{
    return QStringLiteral("ドライバーが正確に返さない値です（保存されている値とは異なります）");
}

// Takes the progress callback back from the old data set, moves the connections to the new one and
// resets the model, so that views never mix rows of the two.
void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == dataSet_)
        return;
    for (const auto& connection : connections_)
        disconnect(connection);
    connections_.clear();
    if (dataSet_ && fetchProgress_)
        dataSet_->SetOnFetchProgress({});
    dataSet_ = dataSet;
    if (dataSet) {
        if (fetchProgress_)
            dataSet->SetOnFetchProgress(fetchProgress_);
        // Slots run in the order of connecting, so OnCurrentChanged has updated markedRow_ before
        // CurrentRecordChanged reaches its listeners.
        connections_ = {
            connect(dataSet, &TDataSet::AfterOpen, this, &TDataSource::Reset),
            connect(dataSet, &TDataSet::AfterClose, this, &TDataSource::Reset),
            connect(dataSet, &TDataSet::RecordsInserted, this, &TDataSource::OnRecordsInserted),
            connect(dataSet, &TDataSet::RecordsRemoved, this, &TDataSource::OnRecordsRemoved),
            connect(dataSet, &TDataSet::DataChanged, this, &TDataSource::OnDataChanged),
            connect(dataSet, &TDataSet::RecordChanged, this, &TDataSource::OnCurrentChanged),
            connect(dataSet, &TDataSet::RecordChanged, this, &TDataSource::CurrentRecordChanged),
            connect(dataSet, &TDataSet::StateChanged, this, &TDataSource::OnCurrentChanged),
            connect(dataSet, &QObject::destroyed, this, [this] { SetDataSet(nullptr); }),
        };
    }
    Reset();
}

void TDataSource::SetOnFetchProgress(TDataSet::FetchProgress progress)
{
    // Kept here as well, so that SetDataSet can install it in a data set assigned later.
    fetchProgress_ = std::move(progress);
    if (dataSet_)
        dataSet_->SetOnFetchProgress(fetchProgress_);
}

// True for an open result, even one without rows.
bool TDataSource::HasRecords() const
{
    return dataSet_ && dataSet_->Active();
}

// Shows ready-made texts until the result opens; once it is open the call does nothing. A null
// pointer takes the shown rows away again.
void TDataSource::ShowFirstRows(std::shared_ptr<const FirstRows> first)
{
    if (HasRecords())
        return;
    if (!first) {
        if (firstRows_)
            Reset();
        return;
    }
    beginResetModel();
    firstRows_ = std::move(first);
    // At least one row and one column, like the single blank cell that Reset leaves for a closed
    // data set.
    rows_ = std::max(int(firstRows_->Rows.size()), 1);
    columns_ = std::max(int(firstRows_->Titles.size()), 1);
    markedRow_ = -1;
    endResetModel();
}

// A row may hold fewer texts than there are titles, and row 0 may have nothing behind it when Rows
// is empty; both give an empty text.
QString TDataSource::FirstRowsText(int row, int column) const
{
    if (!firstRows_ || HasRecords() || row < 0 || column < 0
        || std::size_t(row) >= firstRows_->Rows.size())
        return {};
    const QStringList& texts = firstRows_->Rows[std::size_t(row)];
    return column < texts.size() ? texts.at(column) : QString();
}

void TDataSource::Reset()
{
    beginResetModel();
    // Dropped in either case: an open result replaces these rows, and a closed one goes back to
    // the blank cell.
    firstRows_.reset();
    if (HasRecords()) {
        rows_ = dataSet_->RecordCount();
        columns_ = dataSet_->FieldCount();
        markedRow_ = dataSet_->RecNo();
    } else {
        rows_ = 1;
        columns_ = 1;
        markedRow_ = -1;
    }
    endResetModel();
}

void TDataSource::OnRecordsInserted(int first, int count)
{
    if (!HasRecords() || count <= 0)
        return;
    // rowCount() answers from rows_ and not from the data set, so the views still see the old
    // count here, as Qt requires. A first of 5 and a count of 3 announce rows 5 to 7.
    beginInsertRows({}, first, first + count - 1);
    rows_ = dataSet_->RecordCount();
    endInsertRows();
}

void TDataSource::OnRecordsRemoved(int first, int count)
{
    if (!HasRecords() || count <= 0)
        return;
    beginRemoveRows({}, first, first + count - 1);
    rows_ = dataSet_->RecordCount();
    // A mark past the new end is forgotten, so that OnCurrentChanged does not announce a row that
    // is gone.
    if (markedRow_ >= rows_)
        markedRow_ = -1;
    endRemoveRows();
}

// A negative field means the whole record: with 4 columns the change covers columns 0 to 3.
void TDataSource::OnDataChanged(int record, int field)
{
    if (!HasRecords() || record < 0 || record >= rows_ || columns_ == 0)
        return;
    const int first = field < 0 ? 0 : field;
    const int last = field < 0 ? columns_ - 1 : field;
    emit dataChanged(index(record, first), index(record, last));
}

// Serves moves and state changes. After a move both the row left and the row reached are
// announced; when only the state changes the row is the same, and one signal is enough to redraw
// its mark.
void TDataSource::OnCurrentChanged()
{
    if (!HasRecords())
        return;
    const int previous = markedRow_;
    markedRow_ = dataSet_->RecNo();
    if (previous >= 0 && previous < rows_)
        emit headerDataChanged(Qt::Vertical, previous, previous);
    if (markedRow_ >= 0 && markedRow_ < rows_ && markedRow_ != previous)
        emit headerDataChanged(Qt::Vertical, markedRow_, markedRow_);
}

// Null for a closed data set or a column out of range. data(), flags() and setData() use this as
// their test for an open result.
TField* TDataSource::FieldAt(int column) const
{
    if (!HasRecords() || column < 0 || column >= dataSet_->FieldCount())
        return nullptr;
    return dataSet_->Fields(column);
}

// Uses dataSet_ unchecked, so callers first make sure that FieldAt gave a field.
bool TDataSource::InBuffer(int row) const
{
    return row == dataSet_->RecNo() && dataSet_->Editing();
}

bool TDataSource::IsNull(int row, int column) const
{
    const TField* field = FieldAt(column);
    if (!field || row < 0 || row >= rows_)
        return false;
    // The field's own value belongs to the record in the buffer; other rows are read from storage,
    // where StorageRecord gives the record to look up for a row.
    return InBuffer(row) ? field->IsNull() : field->IsNullAt(dataSet_->StorageRecord(row));
}

QString TDataSource::EditText(int row, int column) const
{
    const TField* field = FieldAt(column);
    if (!field || row < 0 || row >= rows_)
        return {};
    return InBuffer(row) ? field->AsString() : field->TextAt(dataSet_->StorageRecord(row));
}

bool TDataSource::ShowsNull(int row, int column) const
{
    if (!IsNull(row, column))
        return false;
    // A new record's cells are NULL until set, but nobody has put a NULL there.
    return !(InBuffer(row) && dataSet_->State() == TDataSetState::dsInsert
             && !dataSet_->FieldModified(column));
}

bool TDataSource::ShowsInexact(int row, int column) const
{
    const TField* field = FieldAt(column);
    if (!field || row < 0 || row >= rows_)
        return false;
    // What the user typed is shown as typed.
    if (InBuffer(row) && dataSet_->FieldModified(column))
        return false;
    // A new record has no stored value that could be inexact.
    if (InBuffer(row) && dataSet_->State() == TDataSetState::dsInsert)
        return false;
    return field->StoredValue(dataSet_->StorageRecord(row)).IsInexact();
}

// Meant for showing only: NUL characters are replaced here, while EditText and CopyText leave them
// in, so the mark does not get into an edited or copied text.
QString TDataSource::DisplayText(int row, int column) const
{
    if (ShowsNull(row, column))
        return NullText();
    QString text = EditText(row, column);
    text.replace(QChar(u'\0'), NulMark);
    return text;
}

// NULL is copied as an empty text and not as the mark that the cell shows.
QString TDataSource::CopyText(int row, int column) const
{
    return ShowsNull(row, column) ? QString() : EditText(row, column);
}

int TDataSource::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int TDataSource::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columns_;
}

namespace {
bool IsNumeric(TFieldType type)
{
    switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
    case TFieldType::ftFloat:
    case TFieldType::ftBCD:
        return true;
    default:
        return false;
    }
}
}  // namespace

// The first rows have no fields, so their texts are answered before the field test. For their
// other roles FieldAt gives null and the result is empty.
QVariant TDataSource::data(const QModelIndex& index, int role) const
{
    if (firstRows_ && !HasRecords() && role == Qt::DisplayRole)
        return FirstRowsText(index.row(), index.column());
    const TField* field = FieldAt(index.column());
    if (!field || !index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return DisplayText(index.row(), index.column());
    case Qt::EditRole:
        return EditText(index.row(), index.column());
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter
                                   | (IsNumeric(field->DataType) ? Qt::AlignRight : Qt::AlignLeft));
    case Qt::ForegroundRole:
        if (ShowsNull(index.row(), index.column()) || ShowsInexact(index.row(), index.column()))
            return QBrush(QColor(Qt::gray));
        return {};
    case Qt::ToolTipRole:
        if (ShowsInexact(index.row(), index.column()))
            return InexactToolTip();
        return {};
    // Italic and gray together tell a NULL from a real text that happens to read "(NULL)".
    case Qt::FontRole:
        if (ShowsNull(index.row(), index.column()) || ShowsInexact(index.row(), index.column())) {
            QFont font;
            font.setItalic(true);
            return font;
        }
        return {};
    default:
        return {};
    }
}

QVariant TDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    // A row written and not read back says so in its indicator.
    if (orientation == Qt::Vertical && HasRecords() && role == Qt::ToolTipRole)
        return dataSet_->RecordReadOnlyReason(section);
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal && firstRows_ && !HasRecords())
        return section < firstRows_->Titles.size() ? firstRows_->Titles.at(section) : QString();
    if (orientation == Qt::Horizontal) {
        const TField* field = FieldAt(section);
        return field ? field->FieldName : QString();
    }
    if (!HasRecords())
        return QString();
    // Only rows other than the current one show UnverifiedMark. On the current row the mark of the
    // state takes its place, and the tooltip still gives the reason.
    if (section != dataSet_->RecNo())
        return dataSet_->RecordReadOnlyReason(section).isEmpty() ? QString()
                                                                 : QString(UnverifiedMark);
    switch (dataSet_->State()) {
    case TDataSetState::dsEdit:
        return QString(EditMark);
    case TDataSetState::dsInsert:
        return QString(InsertMark);
    default:
        return QString(CurrentMark);
    }
}

// The cells of a read-only result are flagged editable too; TDBGrid::edit is where opening an
// editor is refused, with the reason shown.
Qt::ItemFlags TDataSource::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (FieldAt(index.column()))
        result |= Qt::ItemIsEditable;
    return result;
}

// False has two meanings: the change threw, and error_ holds the exception, or no result is open,
// and error_ is null. An early return inside the change counts as success. An error of an earlier
// call is discarded at the start.
template <typename Change>
bool TDataSource::Try(Change&& change)
{
    error_ = nullptr;
    try {
        if (!HasRecords())
            return false;
        change();
        return true;
    } catch (...) {
        error_ = std::current_exception();
        return false;
    }
}

// Hands the error over once; after that it gives null until another change fails.
std::exception_ptr TDataSource::TakeError()
{
    return std::exchange(error_, nullptr);
}

int TDataSource::CurrentRow() const
{
    return HasRecords() ? dataSet_->RecNo() : -1;
}
bool TDataSource::Editing() const
{
    return HasRecords() && dataSet_->Editing();
}
bool TDataSource::Inserting() const
{
    return HasRecords() && dataSet_->State() == TDataSetState::dsInsert;
}
bool TDataSource::Modified() const
{
    return Editing() && dataSet_->Modified();
}
// The result as a whole and the current record must both accept changes.
bool TDataSource::CanModify() const
{
    return HasRecords() && dataSet_->CanModify()
           && dataSet_->RecordReadOnlyReason(dataSet_->RecNo()).isEmpty();
}
QString TDataSource::ReadOnlyReason() const
{
    if (!dataSet_)
        return {};
    const QString reason = dataSet_->ReadOnlyReason();
    // The reason for the whole result goes before the one for the current record.
    return reason.isEmpty() ? dataSet_->RecordReadOnlyReason(dataSet_->RecNo()) : reason;
}

// Only the current record takes a value, and FieldAt is tested before RecNo() because that needs a
// data set. An invalid QVariant sets the field to NULL. Writing "5" over "5" returns true without
// starting an edit.
bool TDataSource::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TField* field = FieldAt(index.column());
    if (role != Qt::EditRole || !field || index.row() != dataSet_->RecNo())
        return false;
    return Try([&] {
        if (!value.isValid()) {
            dataSet_->Edit();
            field->Clear();
            return;
        }
        const QString text = value.toString();
        // The text the cell holds changes nothing, but an empty text typed into a NULL cell is
        // the empty value where the field has one.
        if (text == EditText(index.row(), index.column())
            && !(text.isEmpty() && IsNull(index.row(), index.column()) && field->HasEmptyValue()))
            return;
        dataSet_->Edit();  // nothing when already editing
        field->SetAsString(text);
    });
}

// A refusal by the data set comes back as false, with its exception waiting in TakeError.
bool TDataSource::submit()
{
    return Try([this] { dataSet_->CheckBrowseMode(); });
}

// The view calls this when an editor closes with RevertModelCache, as TDBGrid::DiscardEditor asks.
// It changes nothing when no edit is under way.
void TDataSource::revert()
{
    Try([this] {
        if (dataSet_->Editing())
            dataSet_->Cancel();
    });
}

bool TDataSource::MoveTo(int row)
{
    // The row is absolute, the data set takes a distance: from record 3 to row 7 it is 4.
    return Try([&] { dataSet_->MoveBy(row - dataSet_->RecNo()); });
}

bool TDataSource::BeginEdit()
{
    return Try([this] { dataSet_->Edit(); });
}

// Takes one row, at the end or at the current record; another position throws inside Try and so
// comes back as false. beginInsertRows is not called here, because OnRecordsInserted does that
// when the data set reports the new row.
bool TDataSource::insertRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || count != 1)
        return false;
    return Try([&] {
        if (row == rowCount())
            dataSet_->Append();
        else if (row == dataSet_->RecNo() || dataSet_->RecordCount() == 0)
            dataSet_->Insert();
        else
            throw std::invalid_argument("a record is inserted at the current one or at the end");
    });
}

// Removes the current record and no other. One still being inserted is dropped with Cancel, and an
// existing one is deleted; as with inserting, the views hear of it through OnRecordsRemoved.
bool TDataSource::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || count != 1 || !HasRecords() || row != dataSet_->RecNo())
        return false;
    return Try([this] {
        if (dataSet_->State() == TDataSetState::dsInsert)
            dataSet_->Cancel();
        else
            dataSet_->Delete();
    });
}
