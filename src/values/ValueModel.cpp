#include "ValueModel.h"

#include "FieldColumn.h"
#include "Utf8Decoder.h"
#include "ValueSpelling.h"

#include <QDate>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <sql.h>
#include <sqlext.h>
#include <string>

namespace {

using ValueModel::Storage;
using namespace ValueSpelling;

// ---- the table of kinds ----------------------------------------------------------------------

// A kind that keeps canonical numbers: its canonical reader, its spelling of a number, and the
// normaliser of typed text into the database's spelling.
struct NumberKind {
    bool (*canonical)(const FieldDescription&, QStringView, qint64& bits, qint8& scale);
    QString (*format)(const FieldDescription&, qint64 bits, qint8 scale);
    std::optional<QString> (*normalize)(const FieldDescription&, QStringView typed);
    short bindCType;  // SQL_C_CHAR: bound as its text
    short bindSqlType;
};

struct Kind {
    TFieldType type;
    Storage storage;
    short fetchCType;
    long fetchBytes;  // bound element size for fixed-size and textual kinds
    const NumberKind* number;
};

const NumberKind kIntegerKind{
    [](const FieldDescription& f, QStringView t, qint64& bits, qint8&) {
        return CanonicalInteger(t, f.Unsigned, bits);
    },
    [](const FieldDescription& f, qint64 bits, qint8) { return FormatInteger(bits, f.Unsigned); },
    [](const FieldDescription& f, QStringView t) { return NormalizeInteger(t, f.Unsigned); },
    SQL_C_SBIGINT, SQL_BIGINT};

const NumberKind kBooleanKind{[](const FieldDescription&, QStringView t, qint64& bits, qint8&) {
                                  if (t != u"0" && t != u"1")
                                      return false;
                                  bits = t == u"1" ? 1 : 0;
                                  return true;
                              },
                              [](const FieldDescription&, qint64 bits, qint8) {
                                  return bits ? QStringLiteral("1") : QStringLiteral("0");
                              },
                              [](const FieldDescription&, QStringView t) -> std::optional<QString> {
                                  const QString lower = t.toString().toLower();
                                  if (lower == u"1" || lower == u"true" || lower == u"t")
                                      return QStringLiteral("1");
                                  if (lower == u"0" || lower == u"false" || lower == u"f")
                                      return QStringLiteral("0");
                                  return std::nullopt;
                              },
                              SQL_C_BIT, SQL_BIT};

const NumberKind kFloatKind{
    [](const FieldDescription& f, QStringView t, qint64& bits, qint8&) {
        return CanonicalDouble(t, f.Single, f.Dynamic, bits);
    },
    [](const FieldDescription& f, qint64 bits, qint8) {
        return FormatDouble(std::bit_cast<double>(bits), f.Single);
    },
    [](const FieldDescription& f, QStringView t) { return NormalizeDouble(t, f.Single); },
    SQL_C_DOUBLE, SQL_DOUBLE};

const NumberKind kDecimalKind{
    [](const FieldDescription&, QStringView t, qint64& bits, qint8& scale) {
        return CanonicalDecimal(t, bits, scale);
    },
    [](const FieldDescription&, qint64 bits, qint8 scale) { return FormatDecimal(bits, scale); },
    [](const FieldDescription&, QStringView t) { return NormalizeDecimal(t); }, SQL_C_CHAR,
    SQL_DECIMAL};

const NumberKind kDateKind{
    [](const FieldDescription&, QStringView t, qint64& bits, qint8&) {
        return CanonicalDate(t, bits);
    },
    [](const FieldDescription&, qint64 bits, qint8) { return FormatDate(bits); },
    [](const FieldDescription& f, QStringView t) { return NormalizeDate(t, f.ZeroInDates); },
    SQL_C_CHAR, SQL_VARCHAR};

const NumberKind kTimeKind{
    [](const FieldDescription&, QStringView t, qint64& bits, qint8&) {
        return CanonicalTime(t, false, bits);
    },
    [](const FieldDescription&, qint64 bits, qint8) { return FormatTime(bits); },
    [](const FieldDescription&, QStringView t) { return NormalizeTime(t, false); }, SQL_C_CHAR,
    SQL_VARCHAR};

// A timestamp of a UTC session is shown with "+00" and taken back so spelled.
QStringView WithoutUtcOffset(const FieldDescription& field, QStringView text)
{
    if (!field.UtcOffset)
        return text;
    if (text.endsWith(u"+00:00"))
        return text.chopped(6);
    if (text.endsWith(u"+00"))
        return text.chopped(3);
    return text;
}

const NumberKind kTimestampKind{
    [](const FieldDescription&, QStringView t, qint64& bits, qint8&) {
        return CanonicalTimestamp(t, bits);
    },
    [](const FieldDescription&, qint64 bits, qint8) { return FormatTimestamp(bits); },
    [](const FieldDescription& f, QStringView t) {
        return NormalizeTimestamp(WithoutUtcOffset(f, t), f.ZeroInDates);
    },
    SQL_C_CHAR, SQL_VARCHAR};

// Indexed by TFieldType.
const Kind kKinds[] = {
    {TFieldType::ftUnknown, Storage::Text, SQL_C_WCHAR, 0, nullptr},
    {TFieldType::ftString, Storage::Text, SQL_C_WCHAR, 0, nullptr},
    {TFieldType::ftBoolean, Storage::Number, SQL_C_CHAR, 8, &kBooleanKind},
    {TFieldType::ftSmallint, Storage::Number, SQL_C_CHAR, 32, &kIntegerKind},
    {TFieldType::ftInteger, Storage::Number, SQL_C_CHAR, 32, &kIntegerKind},
    {TFieldType::ftLargeint, Storage::Number, SQL_C_CHAR, 32, &kIntegerKind},
    {TFieldType::ftFloat, Storage::Number, SQL_C_CHAR, 64, &kFloatKind},
    {TFieldType::ftBCD, Storage::Number, SQL_C_CHAR, 48, &kDecimalKind},
    {TFieldType::ftDate, Storage::Number, SQL_C_CHAR, 32, &kDateKind},
    {TFieldType::ftTime, Storage::Number, SQL_C_CHAR, 40, &kTimeKind},
    {TFieldType::ftDateTime, Storage::Number, SQL_C_CHAR, 48, &kTimestampKind},
    {TFieldType::ftBytes, Storage::Bytes, SQL_C_BINARY, 0, nullptr},
    {TFieldType::ftGuid, Storage::Bytes, SQL_C_GUID, long(sizeof(SQLGUID)), nullptr},
    {TFieldType::ftBits, Storage::Bytes, SQL_C_BINARY, 0, nullptr},
};
static_assert(std::size(kKinds) == std::size_t(TFieldType::ftBits) + 1);

const Kind& KindOf(TFieldType type)
{
    return kKinds[std::size_t(type)];
}

// Beyond these sizes a column is fetched in pieces rather than bound.
constexpr SQLULEN kMaxBoundChars = 4000;
constexpr SQLULEN kMaxBoundBytes = 8000;

bool IsCharType(SQLSMALLINT sqlType)
{
    switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        return true;
    default:
        return false;
    }
}

// UTF-8 from a driver as a string of its own (a leading U+FEFF is text like any other).
QString Utf8Text(const char* data, std::size_t bytes)
{
    QString text;
    const std::size_t units = Utf8Decoder::DecodeInto(data, bytes, [&text](std::size_t room) {
        text.resize(qsizetype(room));
        return reinterpret_cast<char16_t*>(text.data());
    });
    text.resize(qsizetype(units));
    return text;
}

// The text of a cell of a number kind, widened unit by unit for the canonical check (a byte
// beyond ASCII, alone, is never part of a canonical spelling).
QStringView Widen(const char* data, std::size_t bytes)
{
    thread_local std::vector<char16_t> buffer;
    // Grown only: resizing cell by cell would fill the buffer each time.
    if (buffer.size() < bytes)
        buffer.resize(std::max<std::size_t>(bytes, 64));
    for (std::size_t i = 0; i < bytes; ++i)
        buffer[i] = char16_t(quint8(data[i]));
    return QStringView(buffer.data(), qsizetype(bytes));
}

QByteArray GuidBytes(const char* data)
{
    SQLGUID g;
    std::memcpy(&g, data, sizeof g);
    QByteArray bytes(16, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(g.Data1 >> (24 - 8 * i));
    bytes[4] = char(g.Data2 >> 8);
    bytes[5] = char(g.Data2);
    bytes[6] = char(g.Data3 >> 8);
    bytes[7] = char(g.Data3);
    std::memcpy(bytes.data() + 8, g.Data4, 8);
    return bytes;
}

template <class T>
std::vector<char> RawBytes(const T& value)
{
    std::vector<char> data(sizeof value);
    std::memcpy(data.data(), &value, sizeof value);
    return data;
}

ValueModel::Binding TextBinding(QStringView text, short sqlType)
{
    ValueModel::Binding b;
    b.CType = SQL_C_WCHAR;
    b.SqlType = sqlType;
    b.ColumnSize = static_cast<unsigned long long>(std::max<qsizetype>(text.size(), 1));
    const std::size_t bytes = std::size_t(text.size()) * sizeof(char16_t);
    b.Data.assign(bytes + sizeof(char16_t), 0);
    if (bytes > 0)
        std::memcpy(b.Data.data(), text.utf16(), bytes);
    b.Indicator = qint64(bytes);
    return b;
}

ValueModel::Binding NullBinding(const FieldDescription& field, bool longData)
{
    ValueModel::Binding b;
    const Kind& kind = KindOf(field.DataType);
    b.Indicator = SQL_NULL_DATA;
    b.ColumnSize = 1;
    if (kind.number && kind.number->bindCType != SQL_C_CHAR) {
        b.CType = kind.number->bindCType;
        b.SqlType = kind.number->bindSqlType;
    } else if (kind.storage == Storage::Bytes && field.DataType != TFieldType::ftGuid) {
        b.CType = SQL_C_BINARY;
        b.SqlType = longData ? SQL_LONGVARBINARY : SQL_VARBINARY;
    } else if (kind.storage == Storage::Text) {
        b.CType = SQL_C_WCHAR;
        b.SqlType = IsCharType(field.SqlType) ? field.SqlType : SQLSMALLINT(SQL_WVARCHAR);
    } else {
        // A text-bound kind: the server types the NULL from the column.
        b.CType = SQL_C_CHAR;
        b.SqlType = kind.number ? kind.number->bindSqlType : SQLSMALLINT(SQL_VARCHAR);
    }
    return b;
}

// SQLite's affinity of a declared type, by its rules: 'I'nteger, 'T'ext, 'B'lob (none),
// 'R'eal or 'N'umeric. (The empty type and STRICT tables' ANY have none.)
char SQLiteAffinity(const QString& declared)
{
    const QString type = declared.toUpper();
    if (type.contains(u"INT"))
        return 'I';
    if (type.contains(u"CHAR") || type.contains(u"CLOB") || type.contains(u"TEXT"))
        return 'T';
    if (type.isEmpty() || type.contains(u"BLOB") || type == u"ANY")
        return 'B';
    if (type.contains(u"REAL") || type.contains(u"FLOA") || type.contains(u"DOUB"))
        return 'R';
    return 'N';
}

// sqliteodbc reports a declared type it has no name for as text (DECIMAL(10,2), NUMBER,
// UNSIGNED BIG INT), where SQLite reads a number's text into a number as for NUMERIC or INTEGER:
// such a column is of the kind its affinity gives. A numeric type that names no number (JSON,
// STRING, UUID) keeps taking any text, which SQLite keeps as text.
std::optional<TFieldType> SQLiteNumberKind(const QString& declared)
{
    switch (SQLiteAffinity(declared)) {
    case 'I':
        return TFieldType::ftLargeint;
    case 'R':
        return TFieldType::ftFloat;
    case 'N': {
        const QString type = declared.toUpper();
        if (type.startsWith(u"DEC") || type.startsWith(u"NUM"))
            return TFieldType::ftFloat;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace

namespace ValueModel {

void Describe(FieldDescription& field, bool isUnsigned, const Driver& driver)
{
    const QString typeName = field.TypeName.toLower();
    field.Dynamic = driver.SQLite;
    field.Unsigned = false;
    field.Single = false;
    TFieldType type = TFieldType::ftString;
    switch (field.SqlType) {
    case SQL_BIT:
        type =
            driver.MySqlFamily && typeName == u"bit" ? TFieldType::ftBits : TFieldType::ftBoolean;
        break;
    case SQL_TINYINT:
    case SQL_SMALLINT:
        type = TFieldType::ftSmallint;
        break;
    case SQL_INTEGER:
        // sqliteodbc reports INTEGER so, yet its values are 64 bits wide.
        type = driver.SQLite || isUnsigned ? TFieldType::ftLargeint : TFieldType::ftInteger;
        break;
    case SQL_BIGINT:
        type = TFieldType::ftLargeint;
        field.Unsigned = isUnsigned;
        break;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        type = TFieldType::ftFloat;
        // SQLite's reals are all doubles, whatever the declared type.
        field.Single = field.SqlType == SQL_REAL && !driver.SQLite;
        break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        type = TFieldType::ftBCD;
        break;
    case SQL_TYPE_DATE:
    case SQL_DATE:
        type = TFieldType::ftDate;
        break;
    case SQL_TYPE_TIME:
    case SQL_TIME:
        type = TFieldType::ftTime;
        break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        type = TFieldType::ftDateTime;
        break;
    case SQL_GUID:
        type = TFieldType::ftGuid;
        break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        type = driver.MySqlFamily && typeName == u"bit" ? TFieldType::ftBits : TFieldType::ftBytes;
        break;
    default:
        type = TFieldType::ftString;
        break;
    }
    if (driver.SQLite && IsCharType(field.SqlType))
        type = SQLiteNumberKind(field.TypeName).value_or(type);
    field.DataType = type;
    // Text as UTF-8 where the driver hands it over so whatever the locale, which the column then
    // keeps as those bytes (MariaDB's driver also cuts UTF-16 text at a NUL character).
    // psqlODBC converts narrow text into the character set of its process's locale (under the
    // POSIX locale it fails on Japanese), so its text stays UTF-16.
    field.NarrowText =
        (driver.MySqlFamily || driver.NarrowOnly) && KindOf(type).storage == Storage::Text;
    // sqliteodbc cuts a bound text at a NUL character.
    field.NulAllowed = !driver.PostgreSQL && !driver.SQLite;
    field.ZeroInDates = driver.MySqlFamily;
    // MariaDB's text for FLOAT has six significant digits; a double carries all of them.
    // (Connector/ODBC fills bound SQL_C_FLOAT arrays eight bytes apart, past their end.)
    field.FetchCType = driver.MySqlFamily && type == TFieldType::ftFloat && field.Single
                           ? SQLSMALLINT(SQL_C_DOUBLE)
                           : SQLSMALLINT(0);
    // Connector/ODBC prints an integer handed out as text with its own printf, the most of
    // what a fetch of numbers costs there; a C integer is the same value. Only signed ones: a
    // zero-filled column (and YEAR) is unsigned, and its text keeps its zeros.
    if (driver.MySqlFamily && !isUnsigned
        && (field.SqlType == SQL_TINYINT || field.SqlType == SQL_SMALLINT
            || field.SqlType == SQL_INTEGER || field.SqlType == SQL_BIGINT))
        field.FetchCType = SQL_C_SBIGINT;
    // psqlODBC drops the offset of a timestamptz, and MariaDB gives a TIMESTAMP in the session's
    // zone: the session runs in UTC (OdbcConnection), so the text is the instant, shown with
    // "+00". MariaDB's DATETIME, like PostgreSQL's timestamp, has no zone.
    field.UtcOffset =
        type == TFieldType::ftDateTime
        && ((driver.PostgreSQL
             && (typeName == u"timestamptz" || typeName == u"timestamp with time zone"))
            || (driver.MySqlFamily && typeName == u"timestamp"));
    field.MangledDates =
        driver.PostgreSQL && (type == TFieldType::ftDate || type == TFieldType::ftDateTime);
}

Storage StorageOf(TFieldType type)
{
    return KindOf(type).storage;
}

bool StoresUtf8(const FieldDescription& field)
{
    // What Convert hands to the sink's Utf8 as it is.
    return KindOf(field.DataType).storage == Storage::Text && field.NarrowText;
}

FetchPlan Plan(const FieldDescription& field)
{
    const Kind& kind = KindOf(field.DataType);
    FetchPlan plan;
    if (field.FetchCType == SQL_C_DOUBLE || field.FetchCType == SQL_C_SBIGINT) {
        plan.CType = field.FetchCType;
        plan.ElementBytes = plan.MaxElementBytes = long(sizeof(qint64));
        plan.Variable = false;
        return plan;
    }
    const SQLULEN size = SQLULEN(std::max<qint64>(field.Size, 0));
    switch (kind.fetchCType) {
    case SQL_C_WCHAR:
        // Column sizes count characters; a character outside the BMP takes two UTF-16 units, or
        // four bytes of UTF-8.
        if (field.NarrowText) {
            plan.CType = SQL_C_CHAR;
            plan.ElementBytes = long(4 * std::min(size, kMaxBoundChars) + 1);
            plan.MaxElementBytes = long(4 * kMaxBoundChars + 1);
        } else {
            plan.CType = SQL_C_WCHAR;
            plan.ElementBytes = long((2 * std::min(size, kMaxBoundChars) + 1) * sizeof(SQLWCHAR));
            plan.MaxElementBytes = long((2 * kMaxBoundChars + 1) * sizeof(SQLWCHAR));
        }
        // psqlODBC and sqliteodbc call a varchar(400) long too: its size decides. A longer value
        // than the size makes the fetch bind a larger buffer or read the column in pieces.
        plan.Long = size == 0 || size > kMaxBoundChars;
        break;
    case SQL_C_BINARY:
        plan.CType = SQL_C_BINARY;
        plan.MaxElementBytes = long(kMaxBoundBytes);
        if (field.DataType == TFieldType::ftBits) {
            plan.ElementBytes = long(std::max<SQLULEN>((size + 7) / 8, 8));
        } else {
            plan.ElementBytes = long(std::max<SQLULEN>(std::min(size, kMaxBoundBytes), 1));
            plan.Long = field.SqlType == SQL_LONGVARBINARY || size == 0 || size > kMaxBoundBytes;
        }
        break;
    case SQL_C_GUID:
        plan.CType = SQL_C_GUID;
        plan.ElementBytes = plan.MaxElementBytes = kind.fetchBytes;
        plan.Variable = false;
        break;
    default:
        // Textual numbers, dates and times: as the server spells them.
        plan.CType = SQL_C_CHAR;
        plan.ElementBytes =
            std::max<long>(kind.fetchBytes, long(std::min<SQLULEN>(size, kMaxBoundChars)) + 8);
        plan.MaxElementBytes = long(kMaxBoundChars) + 96;
        break;
    }
    return plan;
}

namespace {

// psqlODBC's spellings of values beyond its range: infinity and years past 9999 as a zero month
// or day, timestamp infinity as the last second of 9999 (which a real value may hold too), and
// -infinity as a year 9999 BC no date can have.
bool MangledDate(const FieldDescription& field, QStringView text)
{
    if (text.size() < 10 || text.mid(5, 2) == u"00" || text.mid(8, 2) == u"00")
        return true;
    if (field.DataType != TFieldType::ftDateTime)
        return false;
    return text == u"9999-12-31 23:59:59"
           || (text.startsWith(u"9999-01-01 00:00:00") && text.endsWith(u" BC"));
}

// MariaDB's zero timestamp names no instant, and has no offset.
bool ZeroDate(QStringView text)
{
    return text.size() >= 10 && (text.mid(5, 2) == u"00" || text.mid(8, 2) == u"00");
}

// A UTC session's timestamp with its offset, before the era as the server spells it.
QString WithUtcOffset(QStringView text)
{
    if (text.endsWith(u" BC"))
        return text.chopped(3).toString() + QStringLiteral("+00 BC");
    return text.toString() + QStringLiteral("+00");
}

// The one conversion of a fetched cell: a sink takes it as a number, a text (UTF-16, or UTF-8 for
// the sink to decode) or bytes.
template <class Sink>
void Convert(const FieldDescription& field, const char* data, std::size_t bytes, Sink& sink)
{
    const Kind& kind = KindOf(field.DataType);
    switch (kind.storage) {
    case Storage::Text:
        if (StoresUtf8(field))
            sink.Utf8(data, bytes);
        else
            sink.Text(QStringView(reinterpret_cast<const char16_t*>(data),
                                  qsizetype(bytes / sizeof(char16_t))));
        return;
    case Storage::Bytes:
        if (kind.fetchCType == SQL_C_GUID) {
            const QByteArray guid = GuidBytes(data);
            sink.Bytes(QByteArrayView(guid));
        } else {
            sink.Bytes(QByteArrayView(data, qsizetype(bytes)));
        }
        return;
    case Storage::Number:
        break;
    }
    if (field.FetchCType == SQL_C_SBIGINT) {
        SQLBIGINT n = 0;
        std::memcpy(&n, data, sizeof n);
        sink.Number(qint64(n), 0);
        return;
    }
    if (field.FetchCType == SQL_C_DOUBLE) {
        SQLDOUBLE d = 0;
        std::memcpy(&d, data, sizeof d);
        if (std::isfinite(d))
            sink.Number(std::bit_cast<qint64>(d), 0);
        else
            sink.Text(FormatDouble(d, field.Single));
        return;
    }
    const QStringView text = Widen(data, bytes);
    if (field.MangledDates && MangledDate(field, text)) {
        sink.Utf8(data, bytes, true);
        return;
    }
    qint64 bits = 0;
    qint8 scale = 0;
    if (kind.number->canonical(field, text, bits, scale))
        sink.Number(bits, scale);
    else
        sink.Utf8(data, bytes);
}

struct ColumnSink {
    FieldColumn& column;
    void Number(qint64 bits, qint8 scale) { column.AppendNumber(bits, scale); }
    void Text(QStringView text, bool inexact = false)
    {
        column.AppendText(text.utf16(), std::size_t(text.size()), inexact);
    }
    // Kept as it came in a column of UTF-8 text, else decoded once, into its place in the pool.
    void Utf8(const char* data, std::size_t bytes, bool inexact = false)
    {
        column.AppendUtf8(data, bytes, inexact);
    }
    void Bytes(QByteArrayView bytes)
    {
        column.AppendBytes(bytes.data(), std::size_t(bytes.size()));
    }
};

struct ValueSink {
    FieldValue value;
    void Number(qint64 bits, qint8 scale) { value = FieldValue::Number(bits, scale); }
    void Text(QStringView text, bool inexact = false)
    {
        value = FieldValue::Text(text.toString());
        if (inexact)
            value = value.AsInexact();
    }
    void Utf8(const char* data, std::size_t bytes, bool inexact = false)
    {
        Text(Utf8Text(data, bytes), inexact);
    }
    void Bytes(QByteArrayView bytes) { value = FieldValue::Bytes(bytes.toByteArray()); }
};

}  // namespace

void Store(const FieldDescription& field, FieldColumn& column, const char* data, std::size_t bytes)
{
    ColumnSink sink{column};
    Convert(field, data, bytes, sink);
}

FieldValue FromFetched(const FieldDescription& field, const char* data, std::size_t bytes)
{
    ValueSink sink;
    Convert(field, data, bytes, sink);
    return sink.value;
}

QString Format(const FieldDescription& field, const FieldValue& value)
{
    switch (value.GetForm()) {
    case FieldValue::Form::Null:
        return {};
    case FieldValue::Form::Text:
        // The value keeps the server's text, which it reads back as the same instant.
        if (field.UtcOffset && !value.IsInexact() && !ZeroDate(value.TextValue()))
            return WithUtcOffset(value.TextValue());
        return value.TextValue();
    case FieldValue::Form::Number: {
        const Kind& kind = KindOf(field.DataType);
        if (!kind.number)
            return {};
        const QString text = kind.number->format(field, value.Bits(), value.Scale());
        return field.UtcOffset ? WithUtcOffset(text) : text;
    }
    case FieldValue::Form::Bytes:
        break;
    }
    switch (field.DataType) {
    case TFieldType::ftGuid:
        return FormatGuid(value.BytesValue());
    case TFieldType::ftBits:
        return FormatBits(field, value.BytesValue());
    default:
        return QString::fromLatin1(value.BytesValue().toHex());
    }
}

namespace {

// psqlODBC's money: an amount in the server's own spelling of its currency, which only the
// server reads exactly.
bool ServerSpelledAmount(const FieldDescription& field)
{
    return field.DataType == TFieldType::ftFloat && field.TypeName.compare(u"money") == 0;
}

// On SQLite a typed date, time or timestamp is kept as typed only in a spelling SQLite's own date
// functions read; any other is stored as the other rows spell it.
bool SQLiteTimeValue(QStringView text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4}-\d{2}-\d{2}([ T]\d{2}:\d{2}(:\d{2}(\.\d+)?)?)?|\d{2}:\d{2}(:\d{2}(\.\d+)?)?)$)"));
    return pattern.match(text).hasMatch();
}

// SQLite has no NaN, and keeps the text of an infinity as text, even in a number column.
bool SQLiteNumber(const FieldDescription& field, QStringView spelled)
{
    if (field.DataType != TFieldType::ftFloat && field.DataType != TFieldType::ftBCD)
        return true;
    return spelled != u"NaN" && spelled != u"Infinity" && spelled != u"-Infinity";
}

}  // namespace

std::optional<FieldValue> Parse(const FieldDescription& field, const QString& text)
{
    const Kind& kind = KindOf(field.DataType);
    if (kind.storage == Storage::Text)
        return FieldValue::Text(text);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        // Binary has an empty value of its own, as text has.
        if (field.DataType == TFieldType::ftBytes)
            return FieldValue::Bytes(QByteArray());
        if (field.Nullable)
            return FieldValue();
        return std::nullopt;
    }
    if (ServerSpelledAmount(field))
        return std::nullopt;
    if (kind.storage == Storage::Bytes) {
        std::optional<QByteArray> bytes;
        if (field.DataType == TFieldType::ftGuid)
            bytes = ParseGuid(trimmed);
        else if (field.DataType == TFieldType::ftBits)
            bytes = ParseBits(field, trimmed);
        else
            bytes = ParseHex(trimmed);
        if (!bytes)
            return std::nullopt;
        return FieldValue::Bytes(*bytes);
    }
    qint64 bits = 0;
    qint8 scale = 0;
    const std::optional<QString> spelled = kind.number->normalize(field, trimmed);
    if (field.Dynamic) {
        // SQLite keeps a value as it is typed, and reads a number's text into a number column
        // itself, exactly; text that is no value of the kind is refused all the same. Truth
        // values, and dates and times SQLite can't read, take the column's own spelling.
        if (kind.number->canonical(field, trimmed, bits, scale))
            return FieldValue::Number(bits, scale);
        if (!spelled || !SQLiteNumber(field, *spelled))
            return std::nullopt;
        // An integer's own spelling is the value exactly ("1e5" is 100000 also in a column
        // SQLite does not convert).
        const bool respell =
            kind.number == &kIntegerKind || field.DataType == TFieldType::ftBoolean
            || ((field.DataType == TFieldType::ftDate || field.DataType == TFieldType::ftTime
                 || field.DataType == TFieldType::ftDateTime)
                && !SQLiteTimeValue(trimmed));
        if (!respell)
            return FieldValue::Text(trimmed);
    } else if (!spelled) {
        return std::nullopt;
    }
    if (kind.number->canonical(field, *spelled, bits, scale))
        return FieldValue::Number(bits, scale);
    return FieldValue::Text(*spelled);
}

bool ServerRespellsText(const QString& typeName)
{
    return typeName == u"jsonb";
}

namespace {

// SQLite's own text of a real, as sqliteodbc hands it out: fifteen significant digits, always
// with a point ("7.0", "1.0e+300", "1.23e-05").
QString SQLiteRealText(double value)
{
    char buffer[64];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15).ptr;
    QString text = QString::fromLatin1(buffer, qsizetype(end - buffer));
    if (!text.contains(u'.')) {
        const qsizetype e = text.indexOf(u'e');
        text.insert(e < 0 ? text.size() : e, QStringLiteral(".0"));
    }
    return text;
}

// A text typed for a column where SQLite keeps every value's storage class: the spelling a
// number of that column is shown in (an integer's "7", "-12"; a real's as SQLite spells it,
// "1.5", "7.0", "1.0e+300") is that number, as the cell shows it back; any other text ("007",
// "+7", "1e5", "1.50", "7 ") is text, as typed.
std::optional<ValueModel::Binding> NumberWithoutAffinity(const FieldValue& value)
{
    if (!value.IsText())
        return std::nullopt;
    const QString& text = value.TextValue();
    ValueModel::Binding b;
    qint64 bits = 0;
    if (CanonicalInteger(text, false, bits)) {
        b.CType = SQL_C_SBIGINT;
        b.SqlType = SQL_BIGINT;
        b.Data = RawBytes(bits);
        return b;
    }
    const std::optional<double> real = ReadDouble(text, false);
    if (real && !text.startsWith(u'+') && SQLiteRealText(*real) == text) {
        b.CType = SQL_C_DOUBLE;
        b.SqlType = SQL_DOUBLE;
        b.ColumnSize = 15;
        b.Data = RawBytes(*real);
        return b;
    }
    return std::nullopt;
}

}  // namespace

Binding Bind(const FieldDescription& field, const FieldValue& value, bool longData)
{
    const Kind& kind = KindOf(field.DataType);
    switch (value.GetForm()) {
    case FieldValue::Form::Null:
        return NullBinding(field, longData);
    case FieldValue::Form::Text: {
        if (kind.storage == Storage::Text) {
            // ANY in a STRICT table. (sqliteodbc names a column declared without a type after
            // its first value: only the table's own description tells those.)
            if (field.Dynamic && SQLiteAffinity(field.TypeName) == 'B') {
                if (auto number = NumberWithoutAffinity(value))
                    return *number;
            }
            SQLSMALLINT sqlType =
                IsCharType(field.SqlType) ? field.SqlType : SQLSMALLINT(SQL_WVARCHAR);
            if ((longData || value.TextValue().size() > 4000)
                && (sqlType == SQL_VARCHAR || sqlType == SQL_WVARCHAR || sqlType == SQL_CHAR
                    || sqlType == SQL_WCHAR))
                sqlType = SQL_WLONGVARCHAR;
            return TextBinding(value.TextValue(), sqlType);
        }
        // A value kept as the server's text goes back as that text, for the server to read.
        return TextBinding(value.TextValue(), SQL_WVARCHAR);
    }
    case FieldValue::Form::Bytes: {
        if (field.DataType == TFieldType::ftGuid)
            return TextBinding(FormatGuid(value.BytesValue()), SQL_WVARCHAR);
        Binding b;
        const QByteArray& bytes = value.BytesValue();
        b.CType = SQL_C_BINARY;
        b.SqlType = (longData || bytes.size() > 8000) ? SQL_LONGVARBINARY : SQL_VARBINARY;
        b.ColumnSize = static_cast<unsigned long long>(std::max<qsizetype>(bytes.size(), 1));
        b.Data.assign(bytes.constData(), bytes.constData() + bytes.size());
        if (b.Data.empty())
            b.Data.push_back(0);
        b.Indicator = bytes.size();
        return b;
    }
    case FieldValue::Form::Number:
        break;
    }
    const NumberKind& number = *kind.number;
    Binding b;
    b.SqlType = number.bindSqlType;
    switch (number.bindCType) {
    case SQL_C_SBIGINT:
        b.CType = field.Unsigned ? SQL_C_UBIGINT : SQL_C_SBIGINT;
        b.Data = RawBytes(value.Bits());
        return b;
    case SQL_C_BIT:
        b.CType = SQL_C_BIT;
        b.Data = RawBytes(static_cast<unsigned char>(value.Bits() != 0));
        return b;
    case SQL_C_DOUBLE:
        b.CType = SQL_C_DOUBLE;
        b.ColumnSize = 15;
        b.Data = RawBytes(std::bit_cast<double>(value.Bits()));
        return b;
    default:
        break;
    }
    // Bound as the canonical text, which the server reads exactly; a decimal as a decimal so
    // that the server compares it as a number.
    const QByteArray text = number.format(field, value.Bits(), value.Scale()).toLatin1();
    b.CType = SQL_C_CHAR;
    b.Data.assign(text.constData(), text.constData() + text.size());
    b.Data.push_back('\0');
    b.Indicator = text.size();
    b.ColumnSize = static_cast<unsigned long long>(std::max<qsizetype>(text.size(), 1));
    if (field.DataType == TFieldType::ftBCD) {
        b.SqlType = (field.SqlType == SQL_DECIMAL || field.SqlType == SQL_NUMERIC)
                        ? field.SqlType
                        : SQLSMALLINT(SQL_NUMERIC);
        qsizetype digits = 0;
        for (char c : text)
            digits += (c >= '0' && c <= '9') ? 1 : 0;
        b.ColumnSize = static_cast<unsigned long long>(std::max<qsizetype>(digits, 1));
        b.Digits = value.Scale();
    }
    return b;
}

Binding BindWithoutAffinity(const FieldDescription& field, const FieldValue& value, bool longData)
{
    if (StorageOf(field.DataType) == Storage::Text) {
        if (auto number = NumberWithoutAffinity(value))
            return *number;
    }
    return Bind(field, value, longData);
}

Binding BindText(const QString& text)
{
    return TextBinding(text, SQL_WVARCHAR);
}

Binding Utf8Binding(const Binding& wide)
{
    Binding b = wide;
    b.CType = SQL_C_CHAR;
    switch (wide.SqlType) {
    case SQL_WCHAR:
        b.SqlType = SQL_CHAR;
        break;
    case SQL_WVARCHAR:
        b.SqlType = SQL_VARCHAR;
        break;
    case SQL_WLONGVARCHAR:
        b.SqlType = SQL_LONGVARCHAR;
        break;
    default:
        break;
    }
    if (wide.Indicator < 0)
        return b;  // NULL
    const QByteArray utf8 = QStringView(reinterpret_cast<const char16_t*>(wide.Data.data()),
                                        qsizetype(std::size_t(wide.Indicator) / sizeof(char16_t)))
                                .toUtf8();
    b.Data.assign(utf8.constData(), utf8.constData() + utf8.size() + 1);
    b.Indicator = utf8.size();
    b.ColumnSize = static_cast<unsigned long long>(std::max<qsizetype>(utf8.size(), 1));
    return b;
}

bool ExactEquality(const FieldDescription& field, bool isLong)
{
    if (isLong)
        return false;
    switch (field.DataType) {
    case TFieldType::ftFloat:
    case TFieldType::ftUnknown:
    case TFieldType::ftTime:
    case TFieldType::ftBits:
        return false;
    case TFieldType::ftString: {
        // SQLite compares any text exactly; elsewhere only the character types are sure to
        // have an "=" (json, xml, point have none).
        if (field.Dynamic)
            return true;
        static const QStringList characterTypes{
            QStringLiteral("char"),      QStringLiteral("varchar"),
            QStringLiteral("character"), QStringLiteral("character varying"),
            QStringLiteral("bpchar"),    QStringLiteral("text"),
            QStringLiteral("name"),      QStringLiteral("nchar"),
            QStringLiteral("nvarchar"),  QStringLiteral("varchar2"),
            QStringLiteral("nvarchar2")};
        return characterTypes.contains(field.TypeName.toLower());
    }
    default:
        return true;
    }
}

}  // namespace ValueModel
