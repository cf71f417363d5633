#include "FieldColumn.h"

#include "ValueModel.h"
#include "odbc/DatabaseError.h"

#include <cstring>
#include <utility>

namespace {

// A pool reference packs the offset (40 bits) and the length (24 bits) into one slot. A longer
// value stores the full length in the 8 bytes before it and marks the length as kLongLength.
constexpr int kLengthBits = 24;
constexpr quint64 kLongLength = (quint64(1) << kLengthBits) - 1;
constexpr quint64 kMaxOffset = (quint64(1) << (64 - kLengthBits)) - 1;

template <class T>
qint64 PoolAppend(FieldPool<T>& pool, const T* data, std::size_t length)
{
    const quint64 offset = pool.size();
    if (offset > kMaxOffset)
        throw EDatabaseError(QStringLiteral("結果が大きすぎて保持できません"));
    quint64 marker = length;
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
    if (prefixed && !wasPrefixed && written > 0)
        std::memmove(room + prefix, room, written * sizeof(T));
    return prefixed ? room + prefix : room;
}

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
    if (length == 0)
        return {nullptr, 0};
    return {pool.data() + offset, std::size_t(length)};
}

}  // namespace

void FieldColumn::Reset(TFieldType type)
{
    type_ = type;
    hasScale_ = type == TFieldType::ftBCD;
    numberKind_ = ValueModel::StorageOf(type) == ValueModel::Storage::Number;
    nulls_ = {};
    slots_.Clear();
    scales_.Clear();
    texts_ = {};
    inexact_ = {};
    inexactCount_ = 0;
    text_.Clear();
    bytes_.Clear();
    EndRoom();
}

void FieldColumn::EndRoom()
{
    roomPrefixed_ = false;
    roomAsked_ = 0;
}

bool FieldColumn::IsText(std::size_t row) const
{
    if (!numberKind_)
        return ValueModel::StorageOf(type_) == ValueModel::Storage::Text;
    return !texts_.empty() && texts_[row];
}

void FieldColumn::MarkText(std::size_t row, bool text)
{
    if (!numberKind_)
        return;
    if (texts_.empty()) {
        if (!text)
            return;
        texts_.assign(nulls_.size(), false);
    }
    texts_[row] = text;
}

void FieldColumn::MarkInexact(std::size_t row, bool inexact)
{
    if (inexact_.empty()) {
        if (!inexact)
            return;
        inexact_.assign(nulls_.size(), false);
    }
    if (inexact_[row] != inexact)
        inexactCount_ += inexact ? 1 : -1;
    inexact_[row] = inexact;
}

FieldValue FieldColumn::Get(int row) const
{
    const std::size_t r = std::size_t(row);
    if (nulls_[r])
        return FieldValue();
    if (!inexact_.empty() && inexact_[r])
        return Value(r).AsInexact();
    return Value(r);
}

FieldValue FieldColumn::Value(std::size_t r) const
{
    if (IsText(r))
        return FieldValue::Text(Text(int(r)).toString());
    if (!numberKind_) {
        const auto [data, length] = PoolRead(bytes_, slots_[r]);
        return FieldValue::Bytes(data ? QByteArray(data, qsizetype(length)) : QByteArray(""));
    }
    return FieldValue::Number(slots_[r], hasScale_ ? scales_[r] : qint8(0));
}

QStringView FieldColumn::Text(int row) const
{
    const auto [data, length] = PoolRead(text_, slots_[std::size_t(row)]);
    return data ? QStringView(data, qsizetype(length)) : QStringView(u"");
}

void FieldColumn::AppendSlot(bool null, qint64 slot, qint8 scale)
{
    nulls_.push_back(null);
    slots_.Push(slot);
    if (hasScale_)
        scales_.Push(scale);
    if (!texts_.empty())
        texts_.push_back(false);
    if (!inexact_.empty())
        inexact_.push_back(false);
}

void FieldColumn::AppendNull()
{
    AppendSlot(true, 0, 0);
}

void FieldColumn::AppendNumber(qint64 bits, qint8 scale)
{
    AppendSlot(false, bits, scale);
}

void FieldColumn::AppendText(const char16_t* text, std::size_t length, bool inexact)
{
    EndRoom();
    AppendSlot(false, PoolAppend(text_, text, length), 0);
    MarkText(slots_.size() - 1, true);
    MarkInexact(slots_.size() - 1, inexact);
}

void FieldColumn::AppendText(const QString& text)
{
    AppendText(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
}

void FieldColumn::AppendBytes(const char* data, std::size_t length)
{
    EndRoom();
    const qint64 reference = PoolAppend(bytes_, data, length);
    nulls_.push_back(false);
    slots_.Push(reference);
    if (!inexact_.empty())
        inexact_.push_back(false);
}

char16_t* FieldColumn::TextRoom(std::size_t units)
{
    return PoolRoom(text_, units, roomPrefixed_, roomAsked_);
}

void FieldColumn::AppendWrittenText(std::size_t units, bool inexact)
{
    AppendSlot(false, PoolCommit(text_, std::min(units, roomAsked_), roomPrefixed_, roomAsked_), 0);
    MarkText(slots_.size() - 1, true);
    MarkInexact(slots_.size() - 1, inexact);
}

char* FieldColumn::BytesRoom(std::size_t bytes)
{
    return PoolRoom(bytes_, bytes, roomPrefixed_, roomAsked_);
}

void FieldColumn::AppendWrittenBytes(std::size_t bytes)
{
    const qint64 reference =
        PoolCommit(bytes_, std::min(bytes, roomAsked_), roomPrefixed_, roomAsked_);
    nulls_.push_back(false);
    slots_.Push(reference);
    if (!inexact_.empty())
        inexact_.push_back(false);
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
    EndRoom();
    if (hasScale_)
        scales_[r] = 0;
    MarkText(r, false);
    MarkInexact(r, value.IsInexact());
    nulls_[r] = value.IsNull();
    slots_[r] = 0;
    switch (value.GetForm()) {
    case FieldValue::Form::Null:
        break;
    case FieldValue::Form::Number:
        slots_[r] = value.Bits();
        if (hasScale_)
            scales_[r] = value.Scale();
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

std::size_t FieldColumn::StoredBytes() const
{
    return nulls_.capacity() / 8 + slots_.capacity() * sizeof(qint64) + scales_.capacity()
           + texts_.capacity() / 8 + inexact_.capacity() / 8 + text_.capacity() * sizeof(char16_t)
           + bytes_.capacity();
}

void FieldColumn::Squeeze()
{
    nulls_.shrink_to_fit();
    slots_.Squeeze();
    scales_.Squeeze();
    texts_.shrink_to_fit();
    inexact_.shrink_to_fit();
    text_.Squeeze();
    bytes_.Squeeze();
}
