#include "DataSource.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include "data/DataSet.h"
#include "data/Field.h"

TDataSource::TDataSource(QObject* owner) : QAbstractTableModel(owner) {}

TDataSource::~TDataSource() = default;

QString TDataSource::NullText() { return QStringLiteral("(NULL)"); }

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_)
        return;
    for (const auto& connection : connections_)
        disconnect(connection);
    connections_.clear();
    dataSet_ = dataSet;
    if (dataSet) {
        connections_ = {
            connect(dataSet, &TDataSet::AfterOpen, this, &TDataSource::Reset),
            connect(dataSet, &TDataSet::AfterClose, this, &TDataSource::Reset),
            connect(dataSet, &TDataSet::RecordsInserted, this, &TDataSource::OnRecordsInserted),
            connect(dataSet, &TDataSet::RecordsRemoved, this, &TDataSource::OnRecordsRemoved),
            connect(dataSet, &TDataSet::DataChanged, this, &TDataSource::OnDataChanged),
            connect(dataSet, &TDataSet::RecordChanged, this, &TDataSource::OnCurrentChanged),
            connect(dataSet, &TDataSet::StateChanged, this, &TDataSource::OnCurrentChanged),
            connect(dataSet, &QObject::destroyed, this, [this] { SetDataSet(nullptr); }),
        };
    }
    Reset();
}

bool TDataSource::HasRecords() const { return dataSet_ && dataSet_->Active(); }

void TDataSource::Reset() {
    beginResetModel();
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

void TDataSource::OnRecordsInserted(int first, int count) {
    if (!HasRecords() || count <= 0)
        return;
    beginInsertRows({}, first, first + count - 1);
    rows_ = dataSet_->RecordCount();
    endInsertRows();
}

void TDataSource::OnRecordsRemoved(int first, int count) {
    if (!HasRecords() || count <= 0)
        return;
    beginRemoveRows({}, first, first + count - 1);
    rows_ = dataSet_->RecordCount();
    if (markedRow_ >= rows_)
        markedRow_ = -1;
    endRemoveRows();
}

void TDataSource::OnDataChanged(int record, int field) {
    if (!HasRecords() || record < 0 || record >= rows_ || columns_ == 0)
        return;
    const int first = field < 0 ? 0 : field;
    const int last = field < 0 ? columns_ - 1 : field;
    emit dataChanged(index(record, first), index(record, last));
}

void TDataSource::OnCurrentChanged() {
    if (!HasRecords())
        return;
    const int previous = markedRow_;
    markedRow_ = dataSet_->RecNo();
    if (previous >= 0 && previous < rows_)
        emit headerDataChanged(Qt::Vertical, previous, previous);
    if (markedRow_ >= 0 && markedRow_ < rows_ && markedRow_ != previous)
        emit headerDataChanged(Qt::Vertical, markedRow_, markedRow_);
}

TField* TDataSource::FieldAt(int column) const {
    if (!HasRecords() || column < 0 || column >= dataSet_->FieldCount())
        return nullptr;
    return dataSet_->Fields(column);
}

bool TDataSource::InBuffer(int row) const {
    return row == dataSet_->RecNo() && dataSet_->Editing();
}

bool TDataSource::IsNull(int row, int column) const {
    const TField* field = FieldAt(column);
    if (!field || row < 0 || row >= rows_)
        return false;
    return InBuffer(row) ? field->IsNull() : field->IsNullAt(dataSet_->StorageRecord(row));
}

QString TDataSource::EditText(int row, int column) const {
    const TField* field = FieldAt(column);
    if (!field || row < 0 || row >= rows_)
        return {};
    return InBuffer(row) ? field->AsString() : field->TextAt(dataSet_->StorageRecord(row));
}

QString TDataSource::DisplayText(int row, int column) const {
    return IsNull(row, column) ? NullText() : EditText(row, column);
}

int TDataSource::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TDataSource::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

namespace {
bool IsNumeric(TFieldType type) {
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

QVariant TDataSource::data(const QModelIndex& index, int role) const {
    const TField* field = FieldAt(index.column());
    if (!field || !index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return DisplayText(index.row(), index.column());
    case Qt::EditRole:
        return EditText(index.row(), index.column());
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter |
                                   (IsNumeric(field->DataType) ? Qt::AlignRight : Qt::AlignLeft));
    case Qt::ForegroundRole:
        if (IsNull(index.row(), index.column()))
            return QBrush(QColor(Qt::gray));
        return {};
    case Qt::FontRole:
        if (IsNull(index.row(), index.column())) {
            QFont font;
            font.setItalic(true);
            return font;
        }
        return {};
    default:
        return {};
    }
}

QVariant TDataSource::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal) {
        const TField* field = FieldAt(section);
        return field ? field->FieldName : QString();
    }
    if (!HasRecords() || section != dataSet_->RecNo())
        return QString();
    switch (dataSet_->State()) {
    case TDataSetState::dsEdit:
        return QString(EditMark);
    case TDataSetState::dsInsert:
        return QString(InsertMark);
    default:
        return QString(CurrentMark);
    }
}

Qt::ItemFlags TDataSource::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (FieldAt(index.column()))
        result |= Qt::ItemIsEditable;
    return result;
}

bool TDataSource::setData(const QModelIndex& index, const QVariant& value, int role) {
    TField* field = FieldAt(index.column());
    if (role != Qt::EditRole || !field || index.row() != dataSet_->RecNo())
        return false;
    const QString text = value.toString();
    if (text == EditText(index.row(), index.column()))
        return true;
    dataSet_->Edit();   // nothing when already editing
    field->SetAsString(text);
    return true;
}
