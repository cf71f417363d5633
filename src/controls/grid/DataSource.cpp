/*
 * Translates between a data set and Qt's model protocol, in both directions. The data set's
 * signals arrive in Reset and the handlers after it, which keep a cached row count, column count
 * and marked row in step and announce changes to the views. Reads go through ReadCell, which picks
 * the stored value, the typed one or none. Changes go the other way, after checks on the open data
 * set and its current record, and are not announced by the methods that ask for them. The cached
 * counts change only between a begin and an end call, as Qt requires.
 */
#include "DataSource.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <stdexcept>
#include <utility>

#include "controls/Application.h"

#include "data/DataSet.h"
#include "data/Field.h"
#include "odbc/thread/DatabaseJob.h"
#include "odbc/wrapper/DatabaseError.h"

TDataSource::TDataSource(QObject* owner) : QAbstractTableModel(owner) {}

// A data set that outlives the model must not keep the callback it was given through it.
TDataSource::~TDataSource()
{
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

// The old data set is let go before the new one is taken: its connections are cut first, so that
// none of its later signals reaches handlers that by then read the new one. Null is accepted and
// leads to the empty layout.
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
        // For RecordChanged the order counts: Qt calls slots in the order they were connected, so
        // markedRow_ is already up to date when CurrentRecordChanged reaches its listeners.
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

// Kept here as well as passed on, so that a data set presented later gets it too.
void TDataSource::SetOnFetchProgress(TDataSet::FetchProgress progress)
{
    fetchProgress_ = std::move(progress);
    if (dataSet_)
        dataSet_->SetOnFetchProgress(fetchProgress_);
}

bool TDataSource::HasRecords() const
{
    return dataSet_ && dataSet_->Active();
}

void TDataSource::ShowFirstRows(std::shared_ptr<const FirstRows> first)
{
    // Once the records are there, first rows that arrive late must not cover them.
    if (HasRecords())
        return;
    if (!first) {
        if (firstRows_)
            Reset();
        return;
    }
    beginResetModel();
    firstRows_ = std::move(first);
    // At least one row and one column, as in the empty layout, so there may be fewer texts than
    // cells: a result with 3 titles and no rows gives one row of 3 cells, for which FirstRowsText
    // returns empty texts.
    rows_ = std::max(int(firstRows_->Rows.size()), 1);
    columns_ = std::max(int(firstRows_->Titles.size()), 1);
    markedRow_ = -1;
    endResetModel();
}

QString TDataSource::FirstRowsText(int row, int column) const
{
    if (!firstRows_ || HasRecords() || row < 0 || column < 0
        || std::size_t(row) >= firstRows_->Rows.size())
        return {};
    const QStringList& texts = firstRows_->Rows[std::size_t(row)];
    return column < texts.size() ? texts.at(column) : QString();
}

// Rebuilds the cached state from the data set and ends the preview of first rows. A model reset
// makes views drop their selection and indexes, so changes to single rows or records go through
// the narrower handlers below.
void TDataSource::Reset()
{
    beginResetModel();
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

// The data set already counts the new records when this runs, but rowCount() still gives the old
// number from rows_, as beginInsertRows expects. Both ends of the range are included: first 10 and
// count 5 announce rows 10 to 14.
void TDataSource::OnRecordsInserted(int first, int count)
{
    if (!HasRecords() || count <= 0)
        return;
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
    // The marked row may have gone with the removed ones; -1 means that no row carries a mark
    // until OnCurrentChanged sets it again.
    if (markedRow_ >= rows_)
        markedRow_ = -1;
    endRemoveRows();
}

// A negative field stands for the whole record: with 4 columns, field -1 announces columns 0 to 3.
void TDataSource::OnDataChanged(int record, int field)
{
    if (!HasRecords() || record < 0 || record >= rows_ || columns_ == 0)
        return;
    const int first = field < 0 ? 0 : field;
    const int last = field < 0 ? columns_ - 1 : field;
    emit dataChanged(index(record, first), index(record, last));
}

// Moves the mark in the indicator column. The previous row is announced even when it is still the
// current one, because a change of state alone (browse to edit) changes its mark; the last test
// keeps that row from being announced twice. Going from row 2 to row 5 announces 2, then 5.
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

// Null stands both for a column out of range and for no open data set, so a caller that gets a
// field may use dataSet_ without a further test.
TField* TDataSource::FieldAt(int column) const
{
    if (!HasRecords() || column < 0 || column >= dataSet_->FieldCount())
        return nullptr;
    return dataSet_->Fields(column);
}

bool TDataSource::InBuffer(int row) const
{
    return row == dataSet_->RecNo() && dataSet_->Editing();
}

// Returns a Cell without a Field when there is no such cell, which RoleOf turns into empty
// answers.
TDataSource::Cell TDataSource::ReadCell(int row, int column) const
{
    Cell cell;
    cell.Field = FieldAt(column);
    if (!cell.Field || row < 0 || row >= rows_)
        return cell;
    const bool inBuffer = InBuffer(row);
    // What the user typed is shown as typed; a new record's cells are NULL until set, but
    // nobody has put a NULL there.
    const bool typed = inBuffer && dataSet_->FieldModified(column);
    const bool unset = inBuffer && !typed && dataSet_->State() == TDataSetState::dsInsert;
    // In an edited record, a field not yet touched still reads its stored value; in a new record a
    // default value takes its place and no stored record is read. With 1 of 3 fields typed into a
    // new record, that one shows its text and the other two stay blank instead of showing the NULL
    // text.
    const FieldValue value = typed   ? cell.Field->CurrentValue()
                             : unset ? FieldValue()
                                     : cell.Field->StoredValue(dataSet_->StorageRecord(row));
    cell.Text = cell.Field->TextOf(value);
    cell.IsNull = value.IsNull();
    // IsNull says what the value is, ShowsNull how the cell looks: SetText needs the first to
    // recognise an empty text typed over NULL, drawing and copying need the second.
    cell.ShowsNull = cell.IsNull && !unset;
    cell.Inexact = !typed && !unset && value.IsInexact();
    return cell;
}

QString TDataSource::CopyText(int row, int column) const
{
    const Cell cell = ReadCell(row, column);
    return cell.ShowsNull ? QString() : cell.Text;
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

QVariant TDataSource::RoleOf(const Cell& cell, int role)
{
    if (!cell.Field)
        return {};
    const bool grey = cell.ShowsNull || cell.Inexact;
    switch (role) {
    case Qt::DisplayRole: {
        if (cell.ShowsNull)
            return NullText();
        // One character replaces one character, so display text and edit text keep the same
        // length; GridDelegate::paint compares them position by position.
        QString text = cell.Text;
        text.replace(QChar(u'\0'), kNulMark);
        return text;
    }
    case Qt::EditRole:
        return cell.Text;
    case Qt::TextAlignmentRole:
        // Stored as Qt::Alignment, the type GridDelegate::ReadCell casts it back to.
        return QVariant::fromValue(
            Qt::AlignVCenter | (IsNumeric(cell.Field->DataType) ? Qt::AlignRight : Qt::AlignLeft));
    case Qt::ForegroundRole:
        return grey ? QVariant(QBrush(QColor(Qt::gray))) : QVariant();
    case Qt::ToolTipRole:
        return cell.Inexact ? QVariant(InexactToolTip()) : QVariant();
    case Qt::FontRole: {
        if (!grey)
            return {};
        QFont font;
        font.setItalic(true);
        return font;
    }
    default:
        return {};
    }
}

void TDataSource::multiData(const QModelIndex& index, QModelRoleDataSpan roleDataSpan) const
{
    // The first rows of a result still being read are texts, not records: as data() gives them.
    if (firstRows_ && !HasRecords()) {
        for (QModelRoleData& roleData : roleDataSpan)
            roleData.setData(data(index, roleData.role()));
        return;
    }
    // An invalid index gets a Cell without a field, so each role asked for is set to an empty
    // value instead of being left as it was.
    const Cell cell = index.isValid() ? ReadCell(index.row(), index.column()) : Cell();
    for (QModelRoleData& roleData : roleDataSpan)
        roleData.setData(RoleOf(cell, roleData.role()));
}

QVariant TDataSource::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // During the preview the other roles fall through to a Cell without a field and come back
    // empty, so its cells have no edit text, colour or alignment.
    if (firstRows_ && !HasRecords() && role == Qt::DisplayRole)
        return FirstRowsText(index.row(), index.column());
    return RoleOf(ReadCell(index.row(), index.column()), role);
}

QVariant TDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    // A row written and not read back says so in its indicator.
    if (orientation == Qt::Vertical && HasRecords() && role == Qt::ToolTipRole)
        return dataSet_->RecordReadOnlyReason(section);
    // A column the account may not update says so in its title before anything is typed.
    if (orientation == Qt::Horizontal && HasRecords() && role == Qt::ToolTipRole)
        return FieldAt(section) ? dataSet_->ChangeRefusal(TDataSet::Change::Update, section)
                                : QString();
    // A screen reader reads the row's number and what its mark means, not the mark.
    if (orientation == Qt::Vertical && role == Qt::AccessibleTextRole && HasRecords()) {
        // Sections count from 0, the spoken rows from 1, so section 0 is read as row 1. The mark
        // comes from this same method under DisplayRole, so what is read out follows what is
        // drawn.
        const QString row = QStringLiteral("%1 行目").arg(section + 1);
        const QString mark = headerData(section, orientation, Qt::DisplayRole).toString();
        if (mark == kCurrentMark)
            return row + QStringLiteral("、現在の行");
        if (mark == kEditMark)
            return row + QStringLiteral("、編集中");
        if (mark == kInsertMark)
            return row + QStringLiteral("、追加中");
        if (mark == kUnverifiedMark)
            return row + QStringLiteral("、読み戻せなかった行");
        return row;
    }
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // A result without titles still has one column, hence the bounds test.
    if (orientation == Qt::Horizontal && firstRows_ && !HasRecords())
        return section < firstRows_->Titles.size() ? firstRows_->Titles.at(section) : QString();
    if (orientation == Qt::Horizontal) {
        const TField* field = FieldAt(section);
        return field ? field->FieldName : QString();
    }
    // Without records there is no row to mark, neither in the empty layout nor in the preview.
    if (!HasRecords())
        return QString();
    // The current row takes its mark from the state below, so a current row that could not be read
    // back shows the ordinary mark; its tooltip still gives the reason.
    if (section != dataSet_->RecNo())
        return dataSet_->RecordReadOnlyReason(section).isEmpty() ? QString()
                                                                 : QString(kUnverifiedMark);
    switch (dataSet_->State()) {
    case TDataSetState::dsEdit:
        return QString(kEditMark);
    case TDataSetState::dsInsert:
        return QString(kInsertMark);
    default:
        return QString(kCurrentMark);
    }
}

Qt::ItemFlags TDataSource::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Editable says no more than that a field lies there. Whether the record and the column accept
    // a change is a separate question, answered by CheckCanChange.
    if (FieldAt(index.column()))
        result |= Qt::ItemIsEditable;
    return result;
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
    // The data set's own reason applies whatever the record, so it goes before that of the current
    // record.
    return reason.isEmpty() ? dataSet_->RecordReadOnlyReason(dataSet_->RecNo()) : reason;
}

void TDataSource::CheckCanModify() const
{
    if (!CanModify())
        throw EDatabaseError(ReadOnlyReason());
}

QString TDataSource::CellRefusal(int row, int column) const
{
    if (!HasRecords() || !FieldAt(column))
        return {};
    // The values of a record being inserted go into a new row, so they are tested against the
    // right to insert; a cell of another row is tested against the right to update.
    const bool inserting = Inserting() && row == dataSet_->RecNo();
    return dataSet_->ChangeRefusal(inserting ? TDataSet::Change::Insert : TDataSet::Change::Update,
                                   column);
}

void TDataSource::CheckCanChange(int row, int column) const
{
    CheckCanModify();
    if (const QString reason = CellRefusal(row, column); !reason.isEmpty())
        throw EDatabaseError(reason);
}

void TDataSource::CheckCanDelete() const
{
    CheckCanModify();
    // A new record is not in the database yet. DeleteRecord merely cancels it, which takes no
    // right to delete.
    if (Inserting())
        return;
    if (const QString reason = dataSet_->ChangeRefusal(TDataSet::Change::Delete); !reason.isEmpty())
        throw EDatabaseError(reason);
}

bool TDataSource::CanInsert() const
{
    return CanModify() && dataSet_->ChangeRefusal(TDataSet::Change::Insert).isEmpty();
}

// ---- changes

TDataSet& TDataSource::OpenDataSet() const
{
    // Calling without an open data set, or for another row in CurrentRecord, is a mistake in the
    // calling code, hence the standard exceptions; refusals meant for the user are EDatabaseError.
    if (!HasRecords())
        throw std::logic_error("no data set is open");
    return *dataSet_;
}

TDataSet& TDataSource::CurrentRecord(int row) const
{
    TDataSet& dataSet = OpenDataSet();
    if (row != dataSet.RecNo())
        throw std::invalid_argument("only the current record is changed");
    return dataSet;
}

// Compares before it touches the record, since leaving a cell unchanged must not put the record
// into edit. Typing 12 over 12 returns early; an empty text over NULL goes on when the field has
// an empty value, although both texts are empty.
void TDataSource::SetText(int row, int column, const QString& text)
{
    TDataSet& dataSet = CurrentRecord(row);
    const Cell cell = ReadCell(row, column);
    if (!cell.Field)
        throw std::out_of_range("no such field");
    // The text the cell holds changes nothing, but an empty text typed into a NULL cell is the
    // empty value where the field has one.
    if (text == cell.Text && !(text.isEmpty() && cell.IsNull && cell.Field->HasEmptyValue()))
        return;
    // When Edit throws, the field has not been touched. When SetAsString then refuses the text,
    // nothing here takes the edit back.
    dataSet.Edit();  // nothing when already editing
    dataSet.Fields(column)->SetAsString(text);
}

// Unlike SetText, this has no test for an unchanged cell: clearing one that is already NULL still
// asks for an edit.
void TDataSource::SetNull(int row, int column)
{
    TDataSet& dataSet = CurrentRecord(row);
    TField* field = FieldAt(column);
    if (!field)
        throw std::out_of_range("no such field");
    dataSet.Edit();
    field->Clear();
}

void TDataSource::BeginEdit()
{
    OpenDataSet().Edit();
}

void TDataSource::WriteRecord()
{
    OpenDataSet().CheckBrowseMode();
}

void TDataSource::CancelRecord()
{
    if (TDataSet& dataSet = OpenDataSet(); dataSet.Editing())
        dataSet.Cancel();
}

void TDataSource::MoveTo(int row)
{
    TDataSet& dataSet = OpenDataSet();
    // The data set moves by distance: from record 7 to row 3 is MoveBy(-4). The distance is worked
    // out before the current record is left, because dropping a new record can shift the rows.
    dataSet.MoveBy(row - dataSet.RecNo());
}

void TDataSource::InsertRecord()
{
    OpenDataSet().Insert();
}

void TDataSource::AppendRecord()
{
    OpenDataSet().Append();
}

void TDataSource::DeleteRecord()
{
    TDataSet& dataSet = OpenDataSet();
    if (dataSet.State() == TDataSetState::dsInsert)
        dataSet.Cancel();
    else
        dataSet.Delete();
}

// ---- the toolkit's entries, each a boundary where a failure goes to the error report

bool TDataSource::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // FieldAt is null without an open data set, so it must be tested before dataSet_ is used.
    // Another row is refused here with a plain false; SetText would throw, and the user would see
    // an error report.
    if (role != Qt::EditRole || !FieldAt(index.column()) || index.row() != dataSet_->RecNo())
        return false;
    return RunHandler([&] {
        if (value.isValid())
            SetText(index.row(), index.column(), value.toString());
        else
            SetNull(index.row(), index.column());
    });
}

bool TDataSource::submit()
{
    return HasRecords() && RunHandler([this] { WriteRecord(); });
}

void TDataSource::revert()
{
    if (HasRecords())
        RunHandler([this] { CancelRecord(); });
}

// New records go to two places, before the current one or at the end. With 5 rows and row 2
// current, row 5 appends, row 2 inserts and row 3 returns false. The end is tested first, so row 0
// of an empty data set appends.
bool TDataSource::insertRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || count != 1 || !HasRecords())
        return false;
    if (row == rowCount())
        return RunHandler([this] { AppendRecord(); });
    if (row == dataSet_->RecNo() || dataSet_->RecordCount() == 0)
        return RunHandler([this] { InsertRecord(); });
    return false;
}

bool TDataSource::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || count != 1 || !HasRecords() || row != dataSet_->RecNo())
        return false;
    return RunHandler([this] { DeleteRecord(); });
}
