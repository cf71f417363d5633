#pragma once

#include "Field.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <cstddef>
#include <vector>

// The values of one column for every record, in compact typed arrays: one 8-byte slot per record
// (integer, double bits, date, time, timestamp, decimal mantissa or a reference into a pool), a
// null bitmap, and pools for text (UTF-16) and binary data. Decimals that fit 18 digits are kept
// as mantissa and scale and give back exactly the text they were read from; others keep their
// text. Replaced texts stay in the pool until the column is emptied.
class FieldColumn {
public:
    FieldColumn() = default;

    // Empties the column and sets the kind of values it holds.
    void Reset(TFieldType type);
    TFieldType Type() const { return type_; }
    int Count() const { return int(nulls_.size()); }

    bool IsNull(int row) const { return nulls_[std::size_t(row)]; }
    // Typed readers for a non-null row of the matching kind.
    qint64 Integer(int row) const { return slots_[std::size_t(row)]; }
    double Double(int row) const;
    QString Decimal(int row) const;
    qint64 JulianDay(int row) const { return slots_[std::size_t(row)]; }
    qint64 TimeMicros(int row) const { return slots_[std::size_t(row)]; }
    // Timestamps: the day and the microseconds since its midnight.
    qint64 TimestampDay(int row) const;
    qint64 TimestampMicros(int row) const;
    QStringView Text(int row) const;
    QByteArrayView Bytes(int row) const;

    // As TField::Value and TField::AsString give it.
    QVariant Value(int row) const;
    QString DisplayText(int row) const;

    // Appending, as the fetch does.
    void AppendNull();
    void AppendInteger(qint64 value);
    void AppendDouble(double value);
    // The decimal text as the driver sent it, in ASCII.
    void AppendDecimal(const char* text, std::size_t length);
    // A date the calendar does not hold (a zero date) is stored as NULL.
    void AppendDate(int year, int month, int day);
    void AppendTime(qint64 microsOfDay);
    void AppendTimestamp(int year, int month, int day, qint64 microsOfDay);
    void AppendText(const char16_t* text, std::size_t length);
    void AppendBytes(const char* data, std::size_t length);

    // Editing, with a value of the type TField::Value gives (QVariant() is NULL).
    void Insert(int row, const QVariant& value);
    void Set(int row, const QVariant& value);
    void Remove(int row);

    // Bytes held for the values, including the arrays' spare capacity.
    std::size_t StoredBytes() const;
    // Gives back the arrays' spare capacity.
    void Squeeze();

private:
    qint64 StoreText(QStringView text);
    // Mantissa and scale when the text is a decimal's canonical spelling, else the text itself.
    template <class Char>
    void StoreDecimal(std::size_t row, const Char* text, std::size_t length);

    TFieldType type_ = TFieldType::ftUnknown;
    std::vector<bool> nulls_;
    std::vector<qint64> slots_;
    std::vector<qint8> scales_;      // decimals: digits after the point, -1 for a kept text
    std::vector<char16_t> text_;     // ftString, ftUnknown and decimals kept as text
    std::vector<char> bytes_;        // ftBytes
};
