#include "FieldColumn.h"

#include "Utf8Decoder.h"
#include "ValueModel.h"
#include "odbc/wrapper/DatabaseError.h"

#include <cstring>
#include <utility>

namespace {

// A number kind's text: a pool reference packs the offset (40 bits) and the length (24 bits) into
// one slot. A longer value stores the full length in the 8 bytes before it and marks the length
// as kLongLength.
constexpr int kLengthBits = 24;
constexpr quint64 kLongLength = (quint64(1) << kLengthBits) - 1;
constexpr quint64 kMaxOffset = (quint64(1) << (64 - kLengthBits)) - 1;

// Copies a value to the pool's end and returns the reference for its slot. Offsets count values of
// T, not bytes: a text of 5 units placed at unit 3 gives (3 << 24) | 5 = 50331653. The offset is
// taken before a prefix is written, so for a long value it leads to the prefix, where PoolRead
// expects it.
template <class T>
qint64 PoolAppend(FieldPool<T>& pool, const T* data, std::size_t length)
{
    const quint64 offset = pool.size();
    if (offset > kMaxOffset)
        throw EDatabaseError(QStringLiteral("結果が大きすぎて保持できません"));
    quint64 marker = length;
    // Equality counts as long too: a length of exactly 16777215 would otherwise read back as the
    // marker.
    if (length >= kLongLength) {
        T prefix[sizeof(quint64) / sizeof(T)];
        const quint64 full = length;
        std::memcpy(prefix, &full, sizeof full);
        pool.Append(prefix, sizeof(quint64) / sizeof(T));
        marker = kLongLength;
    }
    pool.Append(data, length);
    return qint64((offset << kLengthBits) | marker);
}

// Room at the pool's end for a value of up to `length` values. A value that may reach
// kLongLength gets the full length's place in front; when a larger request turns a room into
// such a one, what was written moves up behind that place.
template <class T>
T* PoolRoom(FieldPool<T>& pool, std::size_t length, bool& prefixed, std::size_t& asked)
{
    constexpr std::size_t prefix = sizeof(quint64) / sizeof(T);
    if (pool.size() > kMaxOffset)
        throw EDatabaseError(QStringLiteral("結果が大きすぎて保持できません"));
    const bool wasPrefixed = prefixed;
    const std::size_t written = asked;
    prefixed = prefixed || length >= kLongLength;
    asked = std::max(asked, length);
    T* room = pool.Room(asked + (prefixed ? prefix : 0));
    // How much the caller really wrote isn't known here, so everything asked for earlier moves.
    // After requests for 1000 and then 20000000 UTF-16 units, the first 1000 units shift up by 4;
    // the ranges overlap, hence memmove.
    if (prefixed && !wasPrefixed && written > 0)
        std::memmove(room + prefix, room, written * sizeof(T));
    return prefixed ? room + prefix : room;
}

// Turns the pending room into a value and ends the room. The choice made by PoolRoom stands even
// if little was written: 10 UTF-16 units in a prefixed room still get the marker, with 10 stored
// in front, and 14 units are committed. Dropping the prefix would mean moving the text back down.
template <class T>
qint64 PoolCommit(FieldPool<T>& pool, std::size_t length, bool& prefixed, std::size_t& asked)
{
    constexpr std::size_t prefix = sizeof(quint64) / sizeof(T);
    const quint64 offset = pool.size();
    const bool wasPrefixed = std::exchange(prefixed, false);
    std::exchange(asked, 0);
    T* room = pool.Room(0);
    quint64 marker = length;
    if (wasPrefixed) {
        const quint64 full = length;
        std::memcpy(room, &full, sizeof full);
        marker = kLongLength;
        length += prefix;
    }
    pool.Commit(length);
    return qint64((offset << kLengthBits) | marker);
}

template <class T>
std::pair<const T*, std::size_t> PoolRead(const FieldPool<T>& pool, qint64 reference)
{
    std::size_t offset = std::size_t(quint64(reference) >> kLengthBits);
    quint64 length = quint64(reference) & kLongLength;
    if (length == kLongLength) {
        std::memcpy(&length, pool.data() + offset, sizeof length);
        offset += sizeof(quint64) / sizeof(T);
    }
    // A null pointer stands for an empty value, prefixed or not; callers turn it into an empty
    // text that is not null.
    if (length == 0)
        return {nullptr, 0};
    return {pool.data() + offset, std::size_t(length)};
}

}  // namespace

void FieldColumn::Reset(TFieldType type, bool utf8)
{
    type_ = type;
    hasScale_ = type == TFieldType::ftBCD;
    numberKind_ = ValueModel::StorageOf(type) == ValueModel::Storage::Number;
    textKind_ = ValueModel::StorageOf(type) == ValueModel::Storage::Text;
    utf8_ = utf8 && textKind_;
    count_ = 0;
    nulls_.Clear();
    slots_.Clear();
    scale_ = 0;
    scaleKnown_ = false;
    scales_.Clear();
    texts_ = {};
    inexact_ = {};
    inexactCount_ = 0;
    text_.Clear();
    bytes_.Clear();
    spans_.Clear();
    EndRoom();
}

// Forgets the pending room. The pool needs no undoing, as its size grows at Commit and not at
// Room.
void FieldColumn::EndRoom()
{
    roomPrefixed_ = false;
    roomAsked_ = 0;
}

bool FieldColumn::IsText(std::size_t row) const
{
    if (!numberKind_)
        return textKind_;
    return !texts_.empty() && texts_[row];
}

// The bitmap is created at the first true mark and sized by count_, so the record must have been
// added before its row is marked. If row 2 of three is the first text, three false bits are made
// and the last is then set.
void FieldColumn::MarkText(std::size_t row, bool text)
{
    if (!numberKind_)
        return;
    if (texts_.empty()) {
        if (!text)
            return;
        texts_.assign(count_, false);
    }
    texts_[row] = text;
}

void FieldColumn::MarkInexact(std::size_t row, bool inexact)
{
    if (inexact_.empty()) {
        if (!inexact)
            return;
        inexact_.assign(count_, false);
    }
    // Counting changes rather than calls keeps HasInexact() right when a row is marked the same
    // way twice.
    if (inexact_[row] != inexact)
        inexactCount_ += inexact ? 1 : -1;
    inexact_[row] = inexact;
}

// Moves from no scale, to one shared scale, to one per record. With scale 2 in rows 0 to 2 and
// scale 4 arriving in row 3, count_ is already 4: four entries are filled with 2, then the last
// becomes 4. There is no way back to the shared form before Reset.
void FieldColumn::KeepScale(std::size_t row, qint8 scale)
{
    if (scales_.size() > 0) {
        scales_[row] = scale;
    } else if (!scaleKnown_) {
        scale_ = scale;
        scaleKnown_ = true;
    } else if (scale != scale_) {
        std::fill_n(scales_.Room(count_), count_, scale_);
        scales_.Commit(count_);
        scales_[row] = scale;
    }
}

FieldValue FieldColumn::Get(int row) const
{
    const std::size_t r = std::size_t(row);
    // Nulls are sorted out first because a null row of a number kind has slot 0, which Value would
    // return as the number zero.
    if (IsNull(row))
        return FieldValue();
    if (!inexact_.empty() && inexact_[r])
        return Value(r).AsInexact();
    return Value(r);
}

FieldValue FieldColumn::Value(std::size_t r) const
{
    if (IsText(r))
        return FieldValue::Text(Text(int(r)));
    if (!numberKind_) {
        const PoolSpans::Span span = spans_.At(r);
        return FieldValue::Bytes(
            span.length > 0 ? QByteArray(bytes_.data() + span.offset, qsizetype(span.length))
                            : QByteArray(""));
    }
    return FieldValue::Number(slots_[r], hasScale_ ? ScaleOf(r) : qint8(0));
}

QString FieldColumn::Text(int row) const
{
    const std::size_t r = std::size_t(row);
    if (utf8_) {
        // Decoded as the fetch of a UTF-16 column would have decoded it.
        const PoolSpans::Span span = spans_.At(r);
        if (span.length == 0)
            return QStringLiteral("");
        QString text;
        const std::size_t units = Utf8Decoder::DecodeInto(
            bytes_.data() + span.offset, span.length, [&text](std::size_t room) {
                text.resize(qsizetype(room));
                return reinterpret_cast<char16_t*>(text.data());
            });
        text.resize(qsizetype(units));
        return text;
    }
    if (!numberKind_) {
        const PoolSpans::Span span = spans_.At(r);
        return span.length > 0 ? QString(reinterpret_cast<const QChar*>(text_.data() + span.offset),
                                         qsizetype(span.length))
                               : QStringLiteral("");
    }
    const auto [data, length] = PoolRead(text_, slots_[r]);
    return data ? QString(reinterpret_cast<const QChar*>(data), qsizetype(length))
                : QStringLiteral("");
}

// The record is added first, so that count_ - 1 is its row and KeepScale's fill covers it. Once
// scales are kept per record, nulls push one too, or later rows would read their neighbour's
// scale.
void FieldColumn::AppendSlot(bool null, qint64 slot, qint8 scale)
{
    AppendRecord(null);
    slots_.Push(slot);
    if (scales_.size() > 0)
        scales_.Push(scale);
    else if (hasScale_ && !null && (!scaleKnown_ || scale != scale_))
        KeepScale(count_ - 1, scale);
}

void FieldColumn::AppendNull()
{
    EndRoom();
    if (numberKind_) {
        AppendSlot(true, 0, 0);
        return;
    }
    AppendRecord(true);
    spans_.Append(0, 0);
}

void FieldColumn::AppendNumber(qint64 bits, qint8 scale)
{
    AppendSlot(false, bits, scale);
}

void FieldColumn::AppendText(const char16_t* text, std::size_t length, bool inexact)
{
    if (utf8_) {
        const QByteArray bytes = QStringView(text, qsizetype(length)).toUtf8();
        AppendUtf8(bytes.constData(), std::size_t(bytes.size()), inexact);
        return;
    }
    EndRoom();
    if (numberKind_) {
        AppendSlot(false, PoolAppend(text_, text, length), 0);
        MarkText(count_ - 1, true);
    } else {
        AppendRecord(false);
        spans_.Append(text_.size(), length);
        text_.Append(text, length);
    }
    if (inexact)
        MarkInexact(count_ - 1, true);
}

void FieldColumn::AppendText(const QString& text)
{
    AppendText(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
}

void FieldColumn::AppendUtf8(const char* data, std::size_t length, bool inexact)
{
    if (!utf8_) {
        const std::size_t units = Utf8Decoder::DecodeInto(
            data, length, [this](std::size_t room) { return TextRoom(room); });
        AppendWrittenText(units, inexact);
        return;
    }
    EndRoom();
    AppendRecord(false);
    spans_.Append(bytes_.size(), length);
    bytes_.Append(data, length);
    if (inexact)
        MarkInexact(count_ - 1, true);
}

void FieldColumn::AppendBytes(const char* data, std::size_t length)
{
    EndRoom();
    AppendRecord(false);
    spans_.Append(bytes_.size(), length);
    bytes_.Append(data, length);
}

char16_t* FieldColumn::TextRoom(std::size_t units)
{
    if (numberKind_)
        return PoolRoom(text_, units, roomPrefixed_, roomAsked_);
    // Text kinds need no prefix, since the span holds the full length. Taking the larger request
    // means a later, smaller one never shrinks the room.
    roomAsked_ = std::max(roomAsked_, units);
    return text_.Room(roomAsked_);
}

void FieldColumn::AppendWrittenText(std::size_t units, bool inexact)
{
    // A reported length may exceed the room, so it is cut to what was asked for: 500 units
    // reported for a room of 256 give a text of 256. This must come before the room is ended,
    // which sets roomAsked_ to 0.
    const std::size_t length = std::min(units, roomAsked_);
    if (numberKind_) {
        AppendSlot(false, PoolCommit(text_, length, roomPrefixed_, roomAsked_), 0);
        MarkText(count_ - 1, true);
    } else {
        EndRoom();
        AppendRecord(false);
        spans_.Append(text_.size(), length);
        text_.Commit(length);
    }
    if (inexact)
        MarkInexact(count_ - 1, true);
}

char* FieldColumn::BytesRoom(std::size_t bytes)
{
    roomAsked_ = std::max(roomAsked_, bytes);
    return bytes_.Room(roomAsked_);
}

void FieldColumn::AppendWrittenBytes(std::size_t bytes)
{
    const std::size_t length = std::min(bytes, roomAsked_);
    EndRoom();
    AppendRecord(false);
    spans_.Append(bytes_.size(), length);
    bytes_.Commit(length);
}

void FieldColumn::Append(const FieldValue& value)
{
    AppendNull();
    Set(Count() - 1, value);
}

void FieldColumn::Set(int row, const FieldValue& value)
{
    Store(std::size_t(row), value);
}

void FieldColumn::Store(std::size_t r, const FieldValue& value)
{
    // A text kind holds texts and a binary kind bytes; anything else is refused before the record
    // changes, never kept as NULL.
    if (!numberKind_ && !value.IsNull() && (textKind_ ? !value.IsText() : !value.IsBytes()))
        throw EDatabaseError(QStringLiteral("列の種類に合わない値は保持できません"));
    EndRoom();
    MarkText(r, false);
    MarkInexact(r, value.IsInexact());
    const quint64 bit = quint64(1) << (r % 64);
    nulls_[r / 64] = value.IsNull() ? nulls_[r / 64] | bit : nulls_[r / 64] & ~bit;
    if (!numberKind_) {
        if (value.IsText() && utf8_) {
            const QByteArray bytes = value.TextValue().toUtf8();
            spans_.Set(r, bytes_.size(), std::size_t(bytes.size()));
            bytes_.Append(bytes.constData(), std::size_t(bytes.size()));
        } else if (value.IsText()) {
            const QString& text = value.TextValue();
            spans_.Set(r, text_.size(), std::size_t(text.size()));
            text_.Append(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
        } else if (value.IsBytes()) {
            const QByteArray& bytes = value.BytesValue();
            spans_.Set(r, bytes_.size(), std::size_t(bytes.size()));
            bytes_.Append(bytes.constData(), std::size_t(bytes.size()));
        } else {
            spans_.Set(r, 0, 0);
        }
        return;
    }
    slots_[r] = 0;
    switch (value.GetForm()) {
    case FieldValue::Form::Null:
        break;
    case FieldValue::Form::Number:
        slots_[r] = value.Bits();
        if (hasScale_)
            KeepScale(r, value.Scale());
        break;
    case FieldValue::Form::Text: {
        const QString& text = value.TextValue();
        slots_[r] = PoolAppend(text_, reinterpret_cast<const char16_t*>(text.utf16()),
                               std::size_t(text.size()));
        MarkText(r, true);
        break;
    }
    case FieldValue::Form::Bytes: {
        const QByteArray& bytes = value.BytesValue();
        slots_[r] = PoolAppend(bytes_, bytes.constData(), std::size_t(bytes.size()));
        break;
    }
    }
}

// The two std::vector<bool> bitmaps are counted at eight records to the byte.
std::size_t FieldColumn::StoredBytes() const
{
    return nulls_.capacity() * sizeof(quint64) + slots_.capacity() * sizeof(qint64)
           + scales_.capacity() + texts_.capacity() / 8 + inexact_.capacity() / 8
           + text_.capacity() * sizeof(char16_t) + bytes_.capacity() + spans_.StoredBytes();
}

void FieldColumn::MakePagesWith(PageMaker* maker)
{
    nulls_.MakePagesWith(maker);
    slots_.MakePagesWith(maker);
    scales_.MakePagesWith(maker);
    text_.MakePagesWith(maker);
    bytes_.MakePagesWith(maker);
    spans_.MakePagesWith(maker);
}

void FieldColumn::Squeeze()
{
    nulls_.Squeeze();
    slots_.Squeeze();
    scales_.Squeeze();
    texts_.shrink_to_fit();
    inexact_.shrink_to_fit();
    text_.Squeeze();
    bytes_.Squeeze();
    spans_.Squeeze();
}
