/*
 * Turns field values into ODBC input parameters and binds them to a statement. AddStored reads a
 * record's typed storage and AddValue takes a QVariant; both pick the Add method by the field's
 * kind and send NULL to AddNull. Each value becomes one Param holding its C type, SQL type, size
 * and bytes, and the order of the calls is the order of the statement's markers. Bind gives the
 * driver addresses inside the list, so the list must stay alive and unchanged until the statement
 * has run.
 */
#include "ParameterList.h"

#include "DatabaseError.h"
#include "Field.h"
#include "FieldColumn.h"
#include "OdbcStatement.h"
#include "ValueText.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <sqlext.h>
#include <algorithm>
#include <cstring>

namespace {

// Copies the raw bytes of value, so that a Param can hold any C type in one byte vector. T has to
// be trivially copyable for memcpy.
template <class T>
std::vector<char> Bytes(const T& value)
{
    std::vector<char> data(sizeof value);
    std::memcpy(data.data(), &value, sizeof value);
    return data;
}

// The SQL type follows the column even though most integers are sent as 64-bit values; the driver
// converts between the two.
SQLSMALLINT IntegerSqlType(TFieldType type)
{
    switch (type) {
    case TFieldType::ftBoolean:
        return SQL_BIT;
    case TFieldType::ftSmallint:
        return SQL_SMALLINT;
    case TFieldType::ftInteger:
        return SQL_INTEGER;
    default:
        return SQL_BIGINT;
    }
}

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

}  // namespace

// Reads the typed slots, so times keep their microseconds. longData is false here, which leaves
// the size alone to make a text or binary value long.
void ParameterList::AddStored(const TField& field, int record)
{
    const FieldColumn& column = field.Column();
    if (column.IsNull(record)) {
        AddNull(field, false);
        return;
    }
    switch (field.DataType) {
    case TFieldType::ftBoolean:
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        AddInteger(field, column.Integer(record));
        break;
    case TFieldType::ftFloat:
        AddDouble(column.Double(record));
        break;
    case TFieldType::ftBCD:
        AddDecimal(field, column.Decimal(record));
        break;
    case TFieldType::ftDate:
        AddDate(column.JulianDay(record));
        break;
    case TFieldType::ftTime:
        AddTime(column.TimeMicros(record));
        break;
    case TFieldType::ftDateTime:
        AddTimestamp(field, column.TimestampDay(record), column.TimestampMicros(record));
        break;
    case TFieldType::ftBytes: {
        const QByteArrayView bytes = column.Bytes(record);
        AddBytes(bytes.data(), std::size_t(bytes.size()), false);
        break;
    }
    case TFieldType::ftString:
    case TFieldType::ftUnknown:
        AddText(field, column.Text(record), false);
        break;
    }
}

// Times arrive from Qt in milliseconds and are multiplied to the microseconds that AddTime and
// AddTimestamp expect. longData matters only to NULL, text and binary values.
void ParameterList::AddValue(const TField& field, const QVariant& value, bool longData)
{
    if (!value.isValid() || value.isNull()) {
        AddNull(field, longData);
        return;
    }
    switch (field.DataType) {
    case TFieldType::ftBoolean:
        AddInteger(field, value.toBool() ? 1 : 0);
        break;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        AddInteger(field, value.toLongLong());
        break;
    case TFieldType::ftFloat:
        AddDouble(value.toDouble());
        break;
    case TFieldType::ftBCD:
        AddDecimal(field, value.toString());
        break;
    case TFieldType::ftDate:
        AddDate(value.toDate().toJulianDay());
        break;
    case TFieldType::ftTime:
        AddTime(value.toTime().msecsSinceStartOfDay() * 1000LL);
        break;
    case TFieldType::ftDateTime: {
        const QDateTime dt = value.toDateTime();
        AddTimestamp(field, dt.date().toJulianDay(), dt.time().msecsSinceStartOfDay() * 1000LL);
        break;
    }
    case TFieldType::ftBytes: {
        const QByteArray bytes = value.toByteArray();
        AddBytes(bytes.constData(), std::size_t(bytes.size()), longData);
        break;
    }
    case TFieldType::ftString:
    case TFieldType::ftUnknown:
        AddText(field, value.toString(), longData);
        break;
    }
}

// The closing zero byte is stored but not counted: "12.50" gives 6 bytes of data and an indicator
// of 5.
void ParameterList::SetText(Param& p, const QByteArray& text)
{
    p.data.assign(text.constData(), text.constData() + text.size());
    p.data.push_back('\0');
    p.indicator = SQLLEN(text.size());
}

// The copied parameters take the marker numbers after those already here, so lists must be joined
// in the order of the statement.
void ParameterList::Append(const ParameterList& other)
{
    params_.insert(params_.end(), other.params_.begin(), other.params_.end());
}

// A NULL is still bound with a C type and an SQL type, chosen from the field. A columnSize of 1
// fills in where the size would otherwise come from the value.
void ParameterList::AddNull(const TField& field, bool longData)
{
    Param p;
    switch (field.DataType) {
    case TFieldType::ftBoolean:
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        p.cType = SQL_C_SBIGINT;
        p.sqlType = IntegerSqlType(field.DataType);
        break;
    case TFieldType::ftFloat:
        p.cType = SQL_C_DOUBLE;
        p.sqlType = SQL_DOUBLE;
        break;
    case TFieldType::ftBCD:
        p.cType = SQL_C_CHAR;
        p.sqlType = SQL_NUMERIC;
        p.columnSize = 1;
        break;
    case TFieldType::ftDate:
        p.cType = SQL_C_TYPE_DATE;
        p.sqlType = SQL_TYPE_DATE;
        p.columnSize = 10;
        break;
    case TFieldType::ftTime:
        p.cType = SQL_C_TYPE_TIME;
        p.sqlType = SQL_TYPE_TIME;
        p.columnSize = 8;
        break;
    case TFieldType::ftDateTime:
        p.cType = SQL_C_TYPE_TIMESTAMP;
        p.sqlType = SQL_TYPE_TIMESTAMP;
        p.columnSize = 19;
        break;
    case TFieldType::ftBytes:
        p.cType = SQL_C_BINARY;
        p.sqlType = longData ? SQL_LONGVARBINARY : SQL_VARBINARY;
        p.columnSize = 1;
        break;
    case TFieldType::ftString:
    case TFieldType::ftUnknown:
        p.cType = SQL_C_WCHAR;
        p.sqlType = IsCharType(field.SqlType) ? field.SqlType : SQLSMALLINT(SQL_WVARCHAR);
        p.columnSize = 1;
        break;
    }
    // SQL_NULL_DATA is what marks the NULL; the data stays empty, so Bind passes a null pointer
    // for it.
    p.indicator = SQL_NULL_DATA;
    params_.push_back(std::move(p));
}

void ParameterList::AddInteger(const TField& field, qint64 value)
{
    Param p;
    // SQL_C_BIT takes a single byte of 0 or 1, so any other non-zero value is sent as 1.
    if (field.DataType == TFieldType::ftBoolean) {
        p.cType = SQL_C_BIT;
        p.data = Bytes(static_cast<unsigned char>(value != 0));
    } else {
        p.cType = SQL_C_SBIGINT;
        p.data = Bytes(static_cast<SQLBIGINT>(value));
    }
    p.sqlType = IntegerSqlType(field.DataType);
    p.indicator = 0;
    params_.push_back(std::move(p));
}

void ParameterList::AddDouble(double value)
{
    Param p;
    p.cType = SQL_C_DOUBLE;
    p.sqlType = SQL_DOUBLE;
    p.columnSize = 15;
    p.data = Bytes(value);
    params_.push_back(std::move(p));
}

void ParameterList::AddDecimal(const TField& field, const QString& text)
{
    // Decimals travel as their text, so that no digit is lost on the way.
    Param p;
    p.cType = SQL_C_CHAR;
    p.sqlType = (field.SqlType == SQL_DECIMAL || field.SqlType == SQL_NUMERIC) ? field.SqlType
                                                                                : SQLSMALLINT(SQL_NUMERIC);
    const QByteArray ascii = text.toLatin1();
    const qsizetype point = ascii.indexOf('.');
    qsizetype digits = 0;
    for (char c : ascii)
        digits += (c >= '0' && c <= '9') ? 1 : 0;
    // Precision and scale come from the value: "-12.50" has 4 digits and 6 - 3 - 1 = 2 after the
    // point. A text without digits still declares a precision of 1.
    p.columnSize = SQLULEN(std::max<qsizetype>(digits, 1));
    p.digits = SQLSMALLINT(point < 0 ? 0 : ascii.size() - point - 1);
    SetText(p, ascii);
    params_.push_back(std::move(p));
}

void ParameterList::AddDate(qint64 julianDay)
{
    const QDate date = QDate::fromJulianDay(julianDay);
    SQL_DATE_STRUCT d{};
    d.year = SQLSMALLINT(date.year());
    d.month = SQLUSMALLINT(date.month());
    d.day = SQLUSMALLINT(date.day());
    Param p;
    p.cType = SQL_C_TYPE_DATE;
    p.sqlType = SQL_TYPE_DATE;
    p.columnSize = 10;
    p.data = Bytes(d);
    params_.push_back(std::move(p));
}

void ParameterList::AddTime(qint64 microsOfDay)
{
    if (microsOfDay % 1'000'000 != 0) {
        // SQL_TIME_STRUCT has no fraction of a second: a time with one travels as text for the
        // server to convert (MariaDB's driver refuses text with a fraction as SQL_TYPE_TIME).
        const QByteArray text = ValueText::FormatTime(microsOfDay).toLatin1();
        Param p;
        p.cType = SQL_C_CHAR;
        p.sqlType = SQL_VARCHAR;
        p.columnSize = SQLULEN(text.size());
        SetText(p, text);
        params_.push_back(std::move(p));
        return;
    }
    // For 45,296 seconds the hour is 45,296 / 3600 = 12, the minute 754 % 60 = 34 and the second
    // 45,296 % 60 = 56.
    const qint64 seconds = microsOfDay / 1'000'000;
    SQL_TIME_STRUCT t{};
    t.hour = SQLUSMALLINT(seconds / 3600);
    t.minute = SQLUSMALLINT(seconds / 60 % 60);
    t.second = SQLUSMALLINT(seconds % 60);
    Param p;
    p.cType = SQL_C_TYPE_TIME;
    p.sqlType = SQL_TYPE_TIME;
    p.columnSize = 8;
    p.data = Bytes(t);
    params_.push_back(std::move(p));
}

void ParameterList::AddTimestamp(const TField& field, qint64 julianDay, qint64 microsOfDay)
{
    const QDate date = QDate::fromJulianDay(julianDay);
    const qint64 seconds = microsOfDay / 1'000'000;
    const qint64 micros = microsOfDay % 1'000'000;
    SQL_TIMESTAMP_STRUCT t{};
    t.year = SQLSMALLINT(date.year());
    t.month = SQLUSMALLINT(date.month());
    t.day = SQLUSMALLINT(date.day());
    t.hour = SQLUSMALLINT(seconds / 3600);
    t.minute = SQLUSMALLINT(seconds / 60 % 60);
    t.second = SQLUSMALLINT(seconds % 60);
    // The fraction field counts nanoseconds, so 250,000 microseconds become 250,000,000.
    t.fraction = SQLUINTEGER(micros * 1000);
    // The fraction travels with as many digits as the value or the column has.
    int digits = std::clamp(field.Scale, 0, 9);
    // With a Scale of 0, 250,000 microseconds declare 3 digits and 250,001 declare 6. A larger
    // Scale is kept.
    if (micros % 1000 != 0)
        digits = std::max(digits, 6);
    else if (micros != 0)
        digits = std::max(digits, 3);
    Param p;
    p.cType = SQL_C_TYPE_TIMESTAMP;
    p.sqlType = SQL_TYPE_TIMESTAMP;
    // 19 characters hold yyyy-mm-dd hh:mm:ss, and a fraction adds the point and its digits, so 3
    // digits make 23.
    p.columnSize = SQLULEN(digits > 0 ? 20 + digits : 19);
    p.digits = SQLSMALLINT(digits);
    p.data = Bytes(t);
    params_.push_back(std::move(p));
}

// Keeps the column's own character type and uses SQL_WVARCHAR for other columns. longData, or more
// than 4000 UTF-16 units, turns the short types into SQL_WLONGVARCHAR; the long types stay as they
// are.
void ParameterList::AddText(const TField& field, QStringView text, bool longData)
{
    Param p;
    p.cType = SQL_C_WCHAR;
    const bool isLong = longData || text.size() > 4000;
    if (IsCharType(field.SqlType))
        p.sqlType = field.SqlType;
    else
        p.sqlType = SQL_WVARCHAR;
    if (isLong && (p.sqlType == SQL_VARCHAR || p.sqlType == SQL_WVARCHAR || p.sqlType == SQL_CHAR
                   || p.sqlType == SQL_WCHAR))
        p.sqlType = SQL_WLONGVARCHAR;
    // columnSize counts UTF-16 units but the indicator counts bytes: "abc" gives 3 and 6, with 8
    // bytes of data including the terminator. An empty text has size 1 and indicator 0, so it is
    // sent as empty and not as NULL.
    p.columnSize = SQLULEN(std::max<qsizetype>(text.size(), 1));
    const std::size_t bytes = std::size_t(text.size()) * sizeof(char16_t);
    p.data.resize(bytes + sizeof(char16_t), 0);
    if (bytes > 0)
        std::memcpy(p.data.data(), text.utf16(), bytes);
    p.indicator = SQLLEN(bytes);
    params_.push_back(std::move(p));
}

// Binary becomes SQL_LONGVARBINARY when longData is set or above 8000 bytes; exactly 8000 bytes
// can still go as SQL_VARBINARY.
void ParameterList::AddBytes(const char* data, std::size_t length, bool longData)
{
    Param p;
    p.cType = SQL_C_BINARY;
    p.sqlType = (longData || length > 8000) ? SQL_LONGVARBINARY : SQL_VARBINARY;
    p.columnSize = SQLULEN(std::max<std::size_t>(length, 1));
    p.data.assign(data, data + length);
    // One filler byte lets Bind pass a real pointer for an empty value, while the indicator of 0
    // still says that it has no bytes.
    if (p.data.empty())
        p.data.push_back(0);
    p.indicator = SQLLEN(length);
    params_.push_back(std::move(p));
}

// SQLBindParameter keeps the addresses of the data and the indicator, and the driver reads them at
// execution. Adding parameters between Bind and execution can move the indicators inside params_,
// so the list has to be complete first. Markers are numbered from 1, hence i + 1.
void ParameterList::Bind(OdbcStatement& stmt)
{
    for (std::size_t i = 0; i < params_.size(); ++i) {
        Param& p = params_[i];
        stmt.Check(SQLBindParameter(stmt.Handle(), SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, p.cType,
                                    p.sqlType, p.columnSize, p.digits,
                                    p.data.empty() ? nullptr : p.data.data(), SQLLEN(p.data.size()),
                                    &p.indicator),
                   QStringLiteral("パラメーターを設定できません"));
    }
}
