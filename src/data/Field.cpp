/*
 * Reads and writes one column of a data set by two routes. Accessors without a record number ask
 * the RecordBuffer for index_, so they see values typed into the current record, while those with
 * one read column_ directly. Text turns into a FieldValue in SetAsString, through ValueModel or
 * the server, and each setter that stores something ends in SetBufferValue, after the ReadOnly
 * check.
 */
#include "Field.h"

#include "RecordBuffer.h"
#include "odbc/wrapper/DatabaseError.h"
#include "values/FieldColumn.h"
#include "values/ValueModel.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <bit>

TField::TField(RecordBuffer* dataSet, int index)
    : dataSet_(dataSet), index_(index), column_(std::make_unique<FieldColumn>())
{}

// Defined here because the header only forward-declares FieldColumn, and unique_ptr needs the
// complete type to delete it.
TField::~TField() = default;

bool TField::IsNull() const
{
    return dataSet_->BufferValue(index_).IsNull();
}

FieldValue TField::CurrentValue() const
{
    return dataSet_->BufferValue(index_);
}

QString TField::AsString() const
{
    return ValueModel::Format(*this, dataSet_->BufferValue(index_));
}

void TField::SetAsString(const QString& text)
{
    if (ReadOnly)
        throw EDatabaseError(QStringLiteral("フィールド %1 は変更できません").arg(FieldName));
    // What is shown, typed back, is the value shown, also where the server's text can't be read
    // back as that value (SQLite's rounded reals).
    if (!IsNull() && text == AsString()) {
        // This branch returns before SetBufferValue, so it checks the edit state itself; otherwise
        // retyping the shown text outside edit state would pass silently.
        if (!dataSet_->Editing())
            throw EDatabaseError(QStringLiteral("データセットが編集状態ではありません"));
        return;
    }
    const QString refusal =
        QStringLiteral("'%1' はフィールド %2 の値として正しくありません").arg(text, FieldName);
    auto value = ValueModel::Parse(*this, text);
    // Any text is a value of a text kind here; the server may still have a reader of its own.
    if (!value || ValueModel::StorageOf(DataType) == ValueModel::Storage::Text) {
        try {
            // An empty answer leaves what Parse gave, so a text kind keeps the typed text. A throw
            // leaves the record's value untouched, since nothing has been stored yet.
            if (auto read = dataSet_->ReadOnServer(*this, text))
                value = std::move(read);
        } catch (const EDatabaseError& e) {
            throw EDatabaseError(refusal + QStringLiteral("（%1）").arg(e.Message()), e.Records());
        }
    }
    if (!value)
        throw EDatabaseError(refusal);
    dataSet_->SetBufferValue(index_, *value);
}

bool TField::HasEmptyValue() const
{
    const auto value = ValueModel::Parse(*this, QString());
    return value && !value->IsNull();
}

void TField::SetFieldValue(const FieldValue& value)
{
    if (ReadOnly)
        throw EDatabaseError(QStringLiteral("フィールド %1 は変更できません").arg(FieldName));
    dataSet_->SetBufferValue(index_, value);
}

void TField::Clear()
{
    SetFieldValue(FieldValue());
}

QVariant TField::Value() const
{
    return ToVariant(CurrentValue());
}

void TField::SetValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        Clear();
        return;
    }
    // Bytes for a binary field skip the text route, as toString would decode them as UTF-8 and
    // alter binary data.
    if (value.metaType().id() == QMetaType::QByteArray
        && ValueModel::StorageOf(DataType) == ValueModel::Storage::Bytes) {
        SetFieldValue(FieldValue::Bytes(value.toByteArray()));
        return;
    }
    SetAsString(value.toString());
}

bool TField::IsNullAt(int record) const
{
    return column_->IsNull(record);
}

FieldValue TField::StoredValue(int record) const
{
    return column_->Get(record);
}

QVariant TField::ValueAt(int record) const
{
    return ToVariant(column_->Get(record));
}

QString TField::TextAt(int record) const
{
    return ValueModel::Format(*this, column_->Get(record));
}

QString TField::TextOf(const FieldValue& value) const
{
    return ValueModel::Format(*this, value);
}

QVariant TField::ToVariant(const FieldValue& value) const
{
    // The form alone decides for NULL, text and bytes; DataType matters only for numbers, whose 64
    // bits are read by the field's kind.
    switch (value.GetForm()) {
    case FieldValue::Form::Null:
        return QVariant();
    case FieldValue::Form::Text:
        return QVariant(value.TextValue());
    case FieldValue::Form::Bytes:
        return QVariant(value.BytesValue());
    case FieldValue::Form::Number:
        break;
    }
    switch (DataType) {
    case TFieldType::ftBoolean:
        return QVariant(value.Bits() != 0);
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        // With all 64 bits set this gives 18446744073709551615 when Unsigned, else -1.
        return Unsigned ? QVariant(qulonglong(value.Bits())) : QVariant(qlonglong(value.Bits()));
    case TFieldType::ftFloat:
        return QVariant(std::bit_cast<double>(value.Bits()));
    case TFieldType::ftDate:
        return QVariant(QDate::fromJulianDay(value.Bits()));
    case TFieldType::ftDateTime: {
        constexpr qint64 kMicrosPerDay = 86'400'000'000LL;
        // Bits counts microseconds from the midnight of Julian day 0: 172'801'500'999 splits into
        // day 2 and 1'500'999, which gives 1500 ms and drops the last 999 microseconds.
        return QVariant(QDateTime(
            QDate::fromJulianDay(value.Bits() / kMicrosPerDay),
            QTime::fromMSecsSinceStartOfDay(int(value.Bits() % kMicrosPerDay / 1000)), Qt::UTC));
    }
    default:
        return QVariant(ValueModel::Format(*this, value));
    }
}
