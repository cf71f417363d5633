#pragma once

#include "FieldDescription.h"
#include "FieldPool.h"
#include "FieldValue.h"
#include "PoolSpans.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <vector>

// The values of one column for every record, in compact arrays: a null bitmap; for number kinds
// one 8-byte slot per record (a number as the value model gives it, or a reference into the text
// pool) and the scales of decimals (one for all while they agree); for text and binary kinds the
// values one after the other in a pool and where each record's value lies in it. A text column
// keeps its values as UTF-16, or as the UTF-8 the driver handed over (Reset's `utf8`), which is
// decoded only when a value is read (Get); both read as the same texts.
// A value of a number kind that is kept as its text is marked in a bitmap that exists only once
// such a value is stored, and so is a value the driver could not deliver exactly. Replaced values
// stay in the pool until the column is emptied.
class FieldColumn {
public:
    FieldColumn() = default;

    // Empties the column and sets the kind of values it holds; a text kind's as UTF-8 bytes
    // when `utf8`.
    void Reset(TFieldType type, bool utf8 = false);
    TFieldType Type() const { return type_; }
    bool KeepsUtf8() const { return utf8_; }
    int Count() const { return int(count_); }

    bool IsNull(int row) const { return nulls_[std::size_t(row) >> 6] >> (row & 63) & 1; }
    FieldValue Get(int row) const;
    // For a non-null row kept as text (text kinds, or a number kind's text), its text.
    QString Text(int row) const;
    // Whether any record holds a value the driver could not deliver exactly.
    bool HasInexact() const { return inexactCount_ > 0; }

    // Appending, as the fetch does.
    void AppendNull();
    void AppendNumber(qint64 bits, qint8 scale = 0);
    void AppendText(const char16_t* text, std::size_t length, bool inexact = false);
    void AppendText(const QString& text);
    // A text the driver handed over as UTF-8: kept so in a UTF-8 column, else decoded.
    void AppendUtf8(const char* data, std::size_t length, bool inexact = false);
    void AppendBytes(const char* data, std::size_t length);
    // Appending a value written in place: room for a text of up to `units` units (or binary
    // data of up to `bytes` bytes) that the caller fills and then appends with the length it
    // wrote. A larger request keeps what was written into the room before; any other change
    // of the column ends the room.
    char16_t* TextRoom(std::size_t units);
    void AppendWrittenText(std::size_t units, bool inexact = false);
    // Binary kinds, and text kinds kept as UTF-8 (the text's bytes).
    char* BytesRoom(std::size_t bytes);
    void AppendWrittenBytes(std::size_t bytes);

    // Editing. Records keep their rows: the data set orders them.
    void Append(const FieldValue& value);
    void Set(int row, const FieldValue& value);

    // Bytes held for the values, including the arrays' spare capacity.
    std::size_t StoredBytes() const;
    // Gives back the arrays' spare capacity.
    void Squeeze();
    // The column's pools have their pages made ahead by `maker` while they are filled (see
    // FieldPool::MakePagesWith); null takes it away. Squeeze takes it away too.
    void MakePagesWith(PageMaker* maker);

private:
    // One record more: its null mark, and no text or inexact mark yet.
    void AppendRecord(bool null)
    {
        if (count_ % 64 == 0)
            nulls_.Push(0);
        nulls_[count_ / 64] |= quint64(null) << (count_ % 64);
        ++count_;
        if (!texts_.empty())
            texts_.push_back(false);
        if (!inexact_.empty())
            inexact_.push_back(false);
    }
    // Number kinds: one record more with its slot and scale.
    void AppendSlot(bool null, qint64 slot, qint8 scale);
    void KeepScale(std::size_t row, qint8 scale);
    qint8 ScaleOf(std::size_t row) const { return scales_.size() > 0 ? scales_[row] : scale_; }
    bool IsText(std::size_t row) const;
    void MarkText(std::size_t row, bool text);
    void MarkInexact(std::size_t row, bool inexact);
    FieldValue Value(std::size_t row) const;  // a non-null row, leaving out the inexact mark
    void Store(std::size_t row, const FieldValue& value);
    void EndRoom();

    TFieldType type_ = TFieldType::ftUnknown;
    bool hasScale_ = false;  // decimals
    bool numberKind_ = false;  // slots hold numbers unless marked as text
    bool textKind_ = true;  // values in text_ at spans_ (else bytes_ at spans_, or slots)
    bool utf8_ = false;  // a text kind's values as UTF-8 in bytes_ at spans_
    std::size_t count_ = 0;
    FieldPool<quint64> nulls_;  // a bit for each record
    FieldPool<qint64> slots_;  // number kinds; a record appended to a full column moves pages
    // Decimals: the scale of every number while they agree; one per record once they don't.
    qint8 scale_ = 0;
    bool scaleKnown_ = false;
    FieldPool<qint8> scales_;
    std::vector<bool> texts_;  // number kinds: kept as text; empty until the first one
    std::vector<bool> inexact_;  // empty until the first one
    int inexactCount_ = 0;
    FieldPool<char16_t> text_;
    FieldPool<char> bytes_;
    PoolSpans spans_;  // text and binary kinds
    // The room handed out last: whether it leaves space for a long value's full length in
    // front (number kinds), and how much of it was asked for.
    bool roomPrefixed_ = false;
    std::size_t roomAsked_ = 0;
};
