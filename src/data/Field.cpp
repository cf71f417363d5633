#include "Field.h"

#include "DataSet.h"
#include "DatabaseError.h"
#include "FieldColumn.h"
#include "ValueText.h"

TField::TField(TDataSet* dataSet, int index)
    : dataSet_(dataSet), index_(index), column_(std::make_unique<FieldColumn>())
{
}

TField::~TField() = default;

bool TField::IsNull() const
{
    return dataSet_->BufferIsNull(index_);
}

QVariant TField::Value() const
{
    return dataSet_->BufferValue(index_);
}

QString TField::AsString() const
{
    if (dataSet_->FieldModified(index_))
        return ValueText::Format(DataType, dataSet_->BufferValue(index_));
    if (dataSet_->RecNo() < 0)
        return {};
    // Stored values are shown from storage, which keeps what a QVariant can't (microseconds).
    const int record = dataSet_->StorageRecord(dataSet_->RecNo());
    return record < 0 ? QString() : column_->DisplayText(record);
}

void TField::SetAsString(const QString& text)
{
    if (ReadOnly)
        throw EDatabaseError(QStringLiteral("フィールド %1 は変更できません").arg(FieldName));
    const auto value = ValueText::Parse(DataType, text, Nullable);
    if (!value)
        throw EDatabaseError(
            QStringLiteral("'%1' はフィールド %2 の値として正しくありません").arg(text, FieldName));
    dataSet_->SetBufferValue(index_, *value);
}

void TField::SetValue(const QVariant& value)
{
    if (ReadOnly)
        throw EDatabaseError(QStringLiteral("フィールド %1 は変更できません").arg(FieldName));
    const auto converted = ValueText::Convert(DataType, value, Nullable);
    if (!converted)
        throw EDatabaseError(QStringLiteral("'%1' はフィールド %2 の値として正しくありません")
                                 .arg(value.toString(), FieldName));
    dataSet_->SetBufferValue(index_, *converted);
}

void TField::Clear()
{
    SetValue(QVariant());
}

bool TField::IsNullAt(int record) const
{
    return column_->IsNull(record);
}

QVariant TField::ValueAt(int record) const
{
    return column_->Value(record);
}

QString TField::TextAt(int record) const
{
    return column_->DisplayText(record);
}
