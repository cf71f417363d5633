#pragma once

#include "FieldDescription.h"
#include "FieldPool.h"
#include "FieldValue.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <vector>

// The values of one column for every record, in compact arrays: one 8-byte slot per record (a
// number as the value model gives it, or a reference into a pool), a null bitmap, the scales of
// decimals, and pools for text (UTF-16) and binary data. A value of a number kind that is kept
// as its text is marked in a bitmap that exists only once such a value is stored, and so is a value
// the driver could not deliver exactly. Replaced texts stay in the pool until the column is
// emptied.
class FieldColumn {
public:
    FieldColumn() = default;

    // Empties the column and sets the kind of values it holds.
    void Reset(TFieldType type);
    TFieldType Type() const { return type_; }
    int Count() const { return int(nulls_.size()); }

    bool IsNull(int row) const { return nulls_[std::size_t(row)]; }
    FieldValue Get(int row) const;
    // For a non-null row kept as text (text kinds, or a number kind's text), its text.
    QStringView Text(int row) const;
    // Whether any record holds a value the driver could not deliver exactly.
    bool HasInexact() const { return inexactCount_ > 0; }

    // Appending, as the fetch does.
    void AppendNull();
    void AppendNumber(qint64 bits, qint8 scale = 0);
    void AppendText(const char16_t* text, std::size_t length, bool inexact = false);
    void AppendText(const QString& text);
    void AppendBytes(const char* data, std::size_t length);
    // Appending a value written in place: room for a text of up to `units` units (or binary
    // data of up to `bytes` bytes) that the caller fills and then appends with the length it
    // wrote. A larger request keeps what was written into the room before; any other change
    // of the column ends the room.
    char16_t* TextRoom(std::size_t units);
    void AppendWrittenText(std::size_t units, bool inexact = false);
    char* BytesRoom(std::size_t bytes);
    void AppendWrittenBytes(std::size_t bytes);

    // Editing. Records keep their rows: the data set orders them.
    void Append(const FieldValue& value);
    void Set(int row, const FieldValue& value);

    // Bytes held for the values, including the arrays' spare capacity.
    std::size_t StoredBytes() const;
    // Gives back the arrays' spare capacity.
    void Squeeze();

private:
    // One record more: its null mark, slot and scale, and no text or inexact mark yet.
    void AppendSlot(bool null, qint64 slot, qint8 scale);
    bool IsText(std::size_t row) const;
    void MarkText(std::size_t row, bool text);
    void MarkInexact(std::size_t row, bool inexact);
    FieldValue Value(std::size_t row) const;  // a non-null row, leaving out the inexact mark
    void Store(std::size_t row, const FieldValue& value);
    void EndRoom();

    TFieldType type_ = TFieldType::ftUnknown;
    bool hasScale_ = false;  // decimals
    bool numberKind_ = false;  // slots hold numbers unless marked as text
    std::vector<bool> nulls_;
    FieldPool<qint64> slots_;  // a record appended to a full column moves pages, not slots
    FieldPool<qint8> scales_;
    std::vector<bool> texts_;  // number kinds: kept as text; empty until the first one
    std::vector<bool> inexact_;  // empty until the first one
    int inexactCount_ = 0;
    FieldPool<char16_t> text_;
    FieldPool<char> bytes_;
    // The room handed out last: whether it leaves space for a long value's full length in
    // front, and how much of it was asked for.
    bool roomPrefixed_ = false;
    std::size_t roomAsked_ = 0;
};
