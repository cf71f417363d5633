/*
 * Keeps the values of one column in parallel arrays, with an entry per record in nulls_ and
 * slots_, and in scales_ for decimals. The Append methods add a record at the end, while Insert,
 * Set and Remove work on a given row. Text, binary data and decimals in an unusual spelling go
 * through PoolAppend into a pool, and the slot keeps a packed reference that PoolRead unpacks.
 * Reset must fix the kind first, since it decides how a slot is read. The typed readers ignore the
 * null flag, so callers test IsNull before them.
 */
#include "FieldColumn.h"

#include "DatabaseError.h"
#include "ValueText.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <bit>
#include <cstring>
#include <utility>

namespace {

constexpr qint64 kMicrosPerDay = 86'400'000'000LL;

// A pool reference packs the offset (40 bits) and the length (24 bits) into one slot. A longer
// value stores the full length in the 8 bytes before it and marks the length as kLongLength.
constexpr int kLengthBits = 24;
// All 24 length bits set (16,777,215) is both the marker and the mask for the length, so a value
// of just that length already takes the long form.
constexpr quint64 kLongLength = (quint64(1) << kLengthBits) - 1;
constexpr quint64 kMaxOffset = (quint64(1) << (64 - kLengthBits)) - 1;

// Adds a value at the end of the pool and returns its reference. With 5 units in the pool, a text
// of 3 gives (5 << 24) | 3 = 83,886,083.
template <class T>
qint64 PoolAppend(std::vector<T>& pool, const T* data, std::size_t length)
{
    const quint64 offset = pool.size();
    if (offset > kMaxOffset)
        throw EDatabaseError(QStringLiteral("結果が大きすぎて保持できません"));
    quint64 marker = length;
    // The reference points at the prefix, which takes 4 units in the text pool and 8 in the byte
    // pool; PoolRead has to skip the same number.
    if (length >= kLongLength) {
        T prefix[sizeof(quint64) / sizeof(T)];
        const quint64 full = length;
        std::memcpy(prefix, &full, sizeof full);
        pool.insert(pool.end(), prefix, prefix + sizeof(quint64) / sizeof(T));
        marker = kLongLength;
    }
    if (length > 0)
        pool.insert(pool.end(), data, data + length);
    return qint64((offset << kLengthBits) | marker);
}

// The pointer leads into the pool and holds until the pool next grows or shrinks. An empty value,
// like the slot 0 of a NULL row, comes back as a null pointer with length 0.
template <class T>
std::pair<const T*, std::size_t> PoolRead(const std::vector<T>& pool, qint64 reference)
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

// Rounds toward minus infinity, where C++ division rounds toward zero. For -1 and kMicrosPerDay, /
// gives 0 and this gives -1, so the time left within the day is not negative.
qint64 FloorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Mantissa and scale of a decimal text whose canonical form is the text itself ("-12.50", "0",
// "0.001"); false for any other spelling, or more than 18 digits, which are kept as text.
template <class Char>
bool ParseCanonicalDecimal(const Char* text, std::size_t length, qint64& mantissa, int& scale)
{
    std::size_t i = 0;
    const bool negative = length > 0 && text[0] == Char('-');
    if (negative)
        ++i;
    const std::size_t intStart = i;
    qint64 value = 0;
    int digits = 0;
    while (i < length && text[i] >= Char('0') && text[i] <= Char('9')) {
        value = value * 10 + (text[i] - Char('0'));
        ++i;
        // 18 digits fit a qint64, so value cannot overflow. A leading 0 counts too: "0.001" uses 4
        // digits.
        if (++digits > 18)
            return false;
    }
    const std::size_t intLength = i - intStart;
    if (intLength == 0 || (intLength > 1 && text[intStart] == Char('0')))
        return false;
    int fraction = 0;
    if (i < length && text[i] == Char('.')) {
        ++i;
        while (i < length && text[i] >= Char('0') && text[i] <= Char('9')) {
            value = value * 10 + (text[i] - Char('0'));
            ++i;
            ++fraction;
            if (++digits > 18)
                return false;
        }
        if (fraction == 0)
            return false;
    }
    // Leftover characters, as in "1e5", are refused. So is a negative zero: a mantissa of 0 has no
    // sign, and "-0.0" would come back as "0.0".
    if (i != length || (negative && value == 0))
        return false;
    mantissa = negative ? -value : value;
    scale = fraction;
    return true;
}

// Undoes ParseCanonicalDecimal. Mantissa 1 with scale 3 is padded to "0001" and then gets its
// point, giving "0.001"; 1250 with scale 2 needs no padding and gives "12.50".
QString FormatDecimal(qint64 mantissa, int scale)
{
    QString digits = QString::number(mantissa < 0 ? -mantissa : mantissa);
    if (scale > 0) {
        if (digits.size() <= scale)
            digits = QString(scale + 1 - digits.size(), u'0') + digits;
        digits.insert(digits.size() - scale, u'.');
    }
    return mantissa < 0 ? u'-' + digits : digits;
}

}  // namespace

void FieldColumn::Reset(TFieldType type)
{
    type_ = type;
    nulls_ = {};
    slots_ = {};
    scales_ = {};
    text_ = {};
    bytes_ = {};
}

double FieldColumn::Double(int row) const
{
    return std::bit_cast<double>(slots_[std::size_t(row)]);
}

QString FieldColumn::Decimal(int row) const
{
    const std::size_t r = std::size_t(row);
    // A negative scale says that the slot is a reference into text_ and not a mantissa.
    if (scales_[r] < 0) {
        const auto [data, length] = PoolRead(text_, slots_[r]);
        return QString::fromUtf16(data, qsizetype(length));
    }
    return FormatDecimal(slots_[r], scales_[r]);
}

qint64 FieldColumn::TimestampDay(int row) const
{
    return FloorDiv(slots_[std::size_t(row)], kMicrosPerDay);
}

qint64 FieldColumn::TimestampMicros(int row) const
{
    return slots_[std::size_t(row)] - TimestampDay(row) * kMicrosPerDay;
}

// The view points into text_, so storing more text or calling Squeeze can invalidate it. An empty
// value gets a non-null view, which keeps it apart from a null string.
QStringView FieldColumn::Text(int row) const
{
    const auto [data, length] = PoolRead(text_, slots_[std::size_t(row)]);
    return data ? QStringView(data, qsizetype(length)) : QStringView(u"");
}

QByteArrayView FieldColumn::Bytes(int row) const
{
    const auto [data, length] = PoolRead(bytes_, slots_[std::size_t(row)]);
    return data ? QByteArrayView(data, qsizetype(length)) : QByteArrayView("", 0);
}

QVariant FieldColumn::Value(int row) const
{
    if (IsNull(row))
        return QVariant();
    switch (type_) {
    case TFieldType::ftBoolean:
        return QVariant(Integer(row) != 0);
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
        return QVariant(int(Integer(row)));
    case TFieldType::ftLargeint:
        return QVariant(qlonglong(Integer(row)));
    case TFieldType::ftFloat:
        return QVariant(Double(row));
    case TFieldType::ftBCD:
        return QVariant(Decimal(row));
    case TFieldType::ftDate:
        return QVariant(QDate::fromJulianDay(JulianDay(row)));
    case TFieldType::ftTime:
        // QTime counts milliseconds, so the last three digits are dropped: 1,234,567 microseconds
        // become 1234.
        return QVariant(QTime::fromMSecsSinceStartOfDay(int(TimeMicros(row) / 1000)));
    case TFieldType::ftDateTime:
        return QVariant(QDateTime(QDate::fromJulianDay(TimestampDay(row)),
                                  QTime::fromMSecsSinceStartOfDay(int(TimestampMicros(row) / 1000)),
                                  Qt::UTC));
    case TFieldType::ftBytes:
        return QVariant(Bytes(row).toByteArray());
    case TFieldType::ftString:
    case TFieldType::ftUnknown:
        break;
    }
    return QVariant(Text(row).toString());
}

QString FieldColumn::DisplayText(int row) const
{
    if (IsNull(row))
        return {};
    switch (type_) {
    case TFieldType::ftString:
    case TFieldType::ftUnknown:
        return Text(row).toString();
    case TFieldType::ftBCD:
        return Decimal(row);
    // Times go to the formatter straight from the slot, because Value would cut them to
    // milliseconds.
    case TFieldType::ftTime:
        return ValueText::FormatTime(TimeMicros(row));
    case TFieldType::ftDateTime:
        return ValueText::FormatDate(TimestampDay(row)) + u' '
            + ValueText::FormatTime(TimestampMicros(row));
    default:
        return ValueText::Format(type_, Value(row));
    }
}

// The zeros keep the arrays in step: without an entry here, later rows would read their
// neighbour's data.
void FieldColumn::AppendNull()
{
    nulls_.push_back(true);
    slots_.push_back(0);
    if (type_ == TFieldType::ftBCD)
        scales_.push_back(0);
}

void FieldColumn::AppendInteger(qint64 value)
{
    nulls_.push_back(false);
    slots_.push_back(value);
}

void FieldColumn::AppendDouble(double value)
{
    nulls_.push_back(false);
    slots_.push_back(std::bit_cast<qint64>(value));
}

// The row is added with placeholders first, because StoreDecimal writes by index into an existing
// row.
void FieldColumn::AppendDecimal(const char* text, std::size_t length)
{
    nulls_.push_back(false);
    slots_.push_back(0);
    scales_.push_back(0);
    StoreDecimal(slots_.size() - 1, text, length);
}

void FieldColumn::AppendDate(int year, int month, int day)
{
    const QDate date(year, month, day);
    if (!date.isValid()) {
        AppendNull();
        return;
    }
    nulls_.push_back(false);
    slots_.push_back(date.toJulianDay());
}

void FieldColumn::AppendTime(qint64 microsOfDay)
{
    nulls_.push_back(false);
    slots_.push_back(microsOfDay);
}

void FieldColumn::AppendTimestamp(int year, int month, int day, qint64 microsOfDay)
{
    const QDate date(year, month, day);
    if (!date.isValid()) {
        AppendNull();
        return;
    }
    nulls_.push_back(false);
    // Noon on 1970-01-01 (Julian day 2,440,588) is stored as 2,440,588 * 86,400,000,000 +
    // 43,200,000,000.
    slots_.push_back(date.toJulianDay() * kMicrosPerDay + microsOfDay);
}

void FieldColumn::AppendText(const char16_t* text, std::size_t length)
{
    nulls_.push_back(false);
    slots_.push_back(PoolAppend(text_, text, length));
}

void FieldColumn::AppendBytes(const char* data, std::size_t length)
{
    nulls_.push_back(false);
    slots_.push_back(PoolAppend(bytes_, data, length));
}

// Opens a NULL row, which may be at Count() to add at the end, and lets Set fill it. References in
// the slots that move up still hold, as they are offsets into an unchanged pool.
void FieldColumn::Insert(int row, const QVariant& value)
{
    const std::size_t r = std::size_t(row);
    nulls_.insert(nulls_.begin() + std::ptrdiff_t(r), true);
    slots_.insert(slots_.begin() + std::ptrdiff_t(r), 0);
    if (type_ == TFieldType::ftBCD)
        scales_.insert(scales_.begin() + std::ptrdiff_t(r), 0);
    Set(row, value);
}

void FieldColumn::Set(int row, const QVariant& value)
{
    const std::size_t r = std::size_t(row);
    if (!value.isValid() || value.isNull()) {
        nulls_[r] = true;
        slots_[r] = 0;
        if (type_ == TFieldType::ftBCD)
            scales_[r] = 0;
        return;
    }
    switch (type_) {
    case TFieldType::ftBoolean:
        slots_[r] = value.toBool() ? 1 : 0;
        break;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        slots_[r] = value.toLongLong();
        break;
    case TFieldType::ftFloat:
        slots_[r] = std::bit_cast<qint64>(value.toDouble());
        break;
    case TFieldType::ftBCD: {
        const QString text = value.toString();
        StoreDecimal(r, reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
        break;
    }
    case TFieldType::ftDate:
        slots_[r] = value.toDate().toJulianDay();
        break;
    case TFieldType::ftTime:
        slots_[r] = value.toTime().msecsSinceStartOfDay() * 1000LL;
        break;
    case TFieldType::ftDateTime: {
        const QDateTime dt = value.toDateTime();
        // The date and time are taken as dt shows them, with no time zone conversion; Value hands
        // them out in UTC.
        slots_[r] = dt.date().toJulianDay() * kMicrosPerDay + dt.time().msecsSinceStartOfDay() * 1000LL;
        break;
    }
    case TFieldType::ftBytes: {
        const QByteArray data = value.toByteArray();
        slots_[r] = PoolAppend(bytes_, data.constData(), std::size_t(data.size()));
        break;
    }
    case TFieldType::ftString:
    case TFieldType::ftUnknown:
        slots_[r] = StoreText(value.toString());
        break;
    }
    // Cleared last, so that when PoolAppend throws, the row keeps its old value and null flag.
    nulls_[r] = false;
}

// Text or bytes of the row stay in the pool, since cutting them out would shift the offsets other
// rows hold.
void FieldColumn::Remove(int row)
{
    const std::ptrdiff_t r = row;
    nulls_.erase(nulls_.begin() + r);
    slots_.erase(slots_.begin() + r);
    if (type_ == TFieldType::ftBCD)
        scales_.erase(scales_.begin() + r);
}

std::size_t FieldColumn::StoredBytes() const
{
    return nulls_.capacity() / 8 + slots_.capacity() * sizeof(qint64) + scales_.capacity()
        + text_.capacity() * sizeof(char16_t) + bytes_.capacity();
}

// Views from Text and Bytes must not be held across this call, as the pools may move.
void FieldColumn::Squeeze()
{
    nulls_.shrink_to_fit();
    slots_.shrink_to_fit();
    scales_.shrink_to_fit();
    text_.shrink_to_fit();
    bytes_.shrink_to_fit();
}

qint64 FieldColumn::StoreText(QStringView text)
{
    return PoolAppend(text_, reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
}

// The row must already have its entries, in scales_ too. "12.50" is stored as 1250 with scale 2,
// while "1e5" goes to the pool as three units with scale -1.
template <class Char>
void FieldColumn::StoreDecimal(std::size_t row, const Char* text, std::size_t length)
{
    qint64 mantissa = 0;
    int scale = 0;
    if (ParseCanonicalDecimal(text, length, mantissa, scale)) {
        slots_[row] = mantissa;
        scales_[row] = qint8(scale);
        return;
    }
    // Any other spelling is kept as the text itself (ASCII widens to UTF-16 unit by unit).
    const std::u16string wide(text, text + length);
    slots_[row] = PoolAppend(text_, wide.data(), wide.size());
    scales_[row] = -1;
}
