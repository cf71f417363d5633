#include "ResultFetcher.h"

#include "DatabaseError.h"
#include "Field.h"
#include "FieldColumn.h"
#include "OdbcConnection.h"
#include "OdbcStatement.h"

#include <sqlext.h>
#include <algorithm>
#include <cstring>

namespace {

// TimeText: a TIME with fractions of a second, which SQL_TIME_STRUCT has no room for.
enum class Kind { Integer, Double, Decimal, Date, Time, TimeText, Timestamp, Text, Bytes };

// Beyond these sizes a column is fetched in pieces rather than bound.
constexpr SQLULEN kMaxBoundChars = 4000;
constexpr SQLULEN kMaxBoundBytes = 8000;

struct Plan {
    Kind kind = Kind::Text;
    SQLSMALLINT cType = SQL_C_WCHAR;
    SQLLEN elementBytes = 0;   // per row in the bound buffer
    bool isLong = false;
    std::vector<char> buffer;
    std::vector<SQLLEN> indicators;
};

struct Retry {
    int column;
    SQLLEN neededBytes;   // SQL_NO_TOTAL when unknown
};

QString StringAttribute(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT attribute)
{
    std::vector<SQLWCHAR> text(256);
    SQLSMALLINT bytes = 0;
    SQLRETURN rc = SQLColAttributeW(stmt, column, attribute, text.data(),
                                    SQLSMALLINT(text.size() * sizeof(SQLWCHAR)), &bytes, nullptr);
    if (rc == SQL_SUCCESS_WITH_INFO && std::size_t(bytes) >= text.size() * sizeof(SQLWCHAR)) {
        text.resize(std::size_t(bytes) / sizeof(SQLWCHAR) + 1);
        rc = SQLColAttributeW(stmt, column, attribute, text.data(),
                              SQLSMALLINT(text.size() * sizeof(SQLWCHAR)), &bytes, nullptr);
    }
    // These attributes only help writing back; a driver that lacks one leaves it empty.
    if (!SQL_SUCCEEDED(rc))
        return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text.data()));
}

SQLLEN NumericAttribute(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT attribute, SQLLEN fallback)
{
    SQLLEN value = 0;
    if (!SQL_SUCCEEDED(SQLColAttributeW(stmt, column, attribute, nullptr, 0, nullptr, &value)))
        return fallback;
    return value;
}

void Describe(OdbcStatement& stmt, int columns, TDataSet* dataSet,
              std::vector<std::unique_ptr<TField>>& fields, std::vector<ColumnOrigin>& origins,
              std::vector<Plan>& plans)
{
    const SQLHSTMT h = stmt.Handle();
    for (int i = 0; i < columns; ++i) {
        const SQLUSMALLINT c = SQLUSMALLINT(i + 1);
        std::vector<SQLWCHAR> name(256);
        SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
        SQLULEN size = 0;
        SQLRETURN rc = SQLDescribeColW(h, c, name.data(), SQLSMALLINT(name.size()), &nameLength,
                                       &sqlType, &size, &digits, &nullable);
        if (rc == SQL_SUCCESS_WITH_INFO && std::size_t(nameLength) >= name.size()) {
            name.resize(std::size_t(nameLength) + 1);
            rc = SQLDescribeColW(h, c, name.data(), SQLSMALLINT(name.size()), &nameLength, &sqlType,
                                 &size, &digits, &nullable);
        }
        stmt.Check(rc, QStringLiteral("結果の列を調べられません"));

        auto field = std::make_unique<TField>(dataSet, i);
        field->FieldName = QString::fromUtf16(reinterpret_cast<const char16_t*>(name.data()));
        field->SqlType = sqlType;
        field->Size = qint64(size);
        field->Precision = int(NumericAttribute(h, c, SQL_DESC_PRECISION, SQLLEN(size)));
        field->Scale = digits;
        field->Nullable = nullable != SQL_NO_NULLS;
        field->BaseTableName = StringAttribute(h, c, SQL_DESC_BASE_TABLE_NAME);
        field->BaseColumnName = StringAttribute(h, c, SQL_DESC_BASE_COLUMN_NAME);
        field->ReadOnly =
            NumericAttribute(h, c, SQL_DESC_UPDATABLE, SQL_ATTR_READWRITE_UNKNOWN) == SQL_ATTR_READONLY;
        const bool isUnsigned = NumericAttribute(h, c, SQL_DESC_UNSIGNED, SQL_FALSE) == SQL_TRUE;

        ColumnOrigin origin;
        origin.Catalog = StringAttribute(h, c, SQL_DESC_CATALOG_NAME);
        origin.Schema = StringAttribute(h, c, SQL_DESC_SCHEMA_NAME);
        origin.Table = StringAttribute(h, c, SQL_DESC_TABLE_NAME);

        Plan plan;
        switch (sqlType) {
        case SQL_BIT:
            field->DataType = TFieldType::ftBoolean;
            plan.kind = Kind::Integer;
            break;
        case SQL_TINYINT:
        case SQL_SMALLINT:
            field->DataType = TFieldType::ftSmallint;
            plan.kind = Kind::Integer;
            break;
        case SQL_INTEGER:
            field->DataType = isUnsigned ? TFieldType::ftLargeint : TFieldType::ftInteger;
            plan.kind = Kind::Integer;
            break;
        case SQL_BIGINT:
            // An unsigned BIGINT does not fit a signed 64-bit integer: it is kept as its text.
            field->DataType = isUnsigned ? TFieldType::ftBCD : TFieldType::ftLargeint;
            plan.kind = isUnsigned ? Kind::Decimal : Kind::Integer;
            break;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            field->DataType = TFieldType::ftFloat;
            plan.kind = Kind::Double;
            break;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            field->DataType = TFieldType::ftBCD;
            plan.kind = Kind::Decimal;
            break;
        case SQL_TYPE_DATE:
        case SQL_DATE:
            field->DataType = TFieldType::ftDate;
            plan.kind = Kind::Date;
            break;
        case SQL_TYPE_TIME:
        case SQL_TIME:
            field->DataType = TFieldType::ftTime;
            plan.kind = digits > 0 ? Kind::TimeText : Kind::Time;
            break;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            field->DataType = TFieldType::ftDateTime;
            plan.kind = Kind::Timestamp;
            break;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            field->DataType = TFieldType::ftBytes;
            plan.kind = Kind::Bytes;
            plan.isLong = sqlType == SQL_LONGVARBINARY || size == 0 || size > kMaxBoundBytes;
            break;
        default:
            field->DataType = TFieldType::ftString;
            plan.kind = Kind::Text;
            plan.isLong = sqlType == SQL_LONGVARCHAR || sqlType == SQL_WLONGVARCHAR || size == 0
                || size > kMaxBoundChars;
            break;
        }
        switch (plan.kind) {
        case Kind::Integer:
            plan.cType = SQL_C_SBIGINT;
            plan.elementBytes = sizeof(SQLBIGINT);
            break;
        case Kind::Double:
            plan.cType = SQL_C_DOUBLE;
            plan.elementBytes = sizeof(SQLDOUBLE);
            break;
        case Kind::Decimal:
            // As text, so that the value is the one the server sent: sign, point, a leading zero.
            plan.cType = SQL_C_CHAR;
            plan.elementBytes = SQLLEN(std::max<SQLULEN>(size + 4, 48));
            break;
        case Kind::Date:
            plan.cType = SQL_C_TYPE_DATE;
            plan.elementBytes = sizeof(SQL_DATE_STRUCT);
            break;
        case Kind::Time:
            plan.cType = SQL_C_TYPE_TIME;
            plan.elementBytes = sizeof(SQL_TIME_STRUCT);
            break;
        case Kind::TimeText:
            plan.cType = SQL_C_CHAR;
            plan.elementBytes = 32;
            break;
        case Kind::Timestamp:
            plan.cType = SQL_C_TYPE_TIMESTAMP;
            plan.elementBytes = sizeof(SQL_TIMESTAMP_STRUCT);
            break;
        case Kind::Text:
            // Column sizes count characters; a character outside the BMP takes two UTF-16 units.
            plan.cType = SQL_C_WCHAR;
            plan.elementBytes = SQLLEN((2 * std::min(size, kMaxBoundChars) + 1) * sizeof(SQLWCHAR));
            break;
        case Kind::Bytes:
            plan.cType = SQL_C_BINARY;
            plan.elementBytes = SQLLEN(std::max<SQLULEN>(std::min(size, kMaxBoundBytes), 1));
            break;
        }
        origin.Long = plan.isLong;
        field->Column().Reset(field->DataType);
        fields.push_back(std::move(field));
        origins.push_back(origin);
        plans.push_back(std::move(plan));
    }
}

// "HH:MM:SS" with an optional fraction, as PostgreSQL and MariaDB send a time; microseconds of
// the day, or -1 for any other text.
qint64 ParseTimeText(const char* text, std::size_t length)
{
    std::size_t i = 0;
    auto number = [&](std::size_t maxDigits, qint64& value) {
        const std::size_t start = i;
        value = 0;
        while (i < length && i - start < maxDigits && text[i] >= '0' && text[i] <= '9')
            value = value * 10 + (text[i++] - '0');
        return i > start;
    };
    qint64 h = 0, m = 0, sec = 0, fraction = 0;
    if (!number(4, h) || i >= length || text[i++] != ':' || !number(2, m) || i >= length
        || text[i++] != ':' || !number(2, sec) || m > 59 || sec > 59)
        return -1;
    if (i < length && text[i] == '.') {
        ++i;
        int digits = 0;
        for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
            if (digits < 6)
                fraction = fraction * 10 + (text[i] - '0');
        }
        if (digits == 0)
            return -1;
        for (; digits < 6; ++digits)
            fraction *= 10;
    }
    if (i != length)
        return -1;
    return ((h * 60 + m) * 60 + sec) * 1'000'000 + fraction;
}

// One value into storage; a value that did not fit the bound buffer throws Retry with the size
// it needs.
void StoreCell(int index, const Plan& plan, FieldColumn& column, const char* cell, SQLLEN indicator)
{
    if (indicator == SQL_NULL_DATA) {
        column.AppendNull();
        return;
    }
    switch (plan.kind) {
    case Kind::Integer: {
        SQLBIGINT value;
        std::memcpy(&value, cell, sizeof value);
        column.AppendInteger(value);
        break;
    }
    case Kind::Double: {
        SQLDOUBLE value;
        std::memcpy(&value, cell, sizeof value);
        column.AppendDouble(value);
        break;
    }
    case Kind::Decimal:
        if (indicator == SQL_NO_TOTAL || indicator >= plan.elementBytes)
            throw Retry{index, indicator == SQL_NO_TOTAL ? SQL_NO_TOTAL : indicator + 1};
        column.AppendDecimal(cell, std::size_t(indicator));
        break;
    case Kind::Date: {
        SQL_DATE_STRUCT d;
        std::memcpy(&d, cell, sizeof d);
        column.AppendDate(d.year, d.month, d.day);
        break;
    }
    case Kind::Time: {
        SQL_TIME_STRUCT t;
        std::memcpy(&t, cell, sizeof t);
        column.AppendTime(((t.hour * 60LL + t.minute) * 60 + t.second) * 1'000'000);
        break;
    }
    case Kind::TimeText: {
        if (indicator == SQL_NO_TOTAL || indicator >= plan.elementBytes)
            throw Retry{index, indicator == SQL_NO_TOTAL ? SQL_NO_TOTAL : indicator + 1};
        const qint64 micros = ParseTimeText(cell, std::size_t(indicator));
        if (micros < 0)
            throw EDatabaseError(QStringLiteral("時刻の値 '%1' を読めません")
                                     .arg(QString::fromLatin1(cell, qsizetype(indicator))));
        column.AppendTime(micros);
        break;
    }
    case Kind::Timestamp: {
        SQL_TIMESTAMP_STRUCT t;
        std::memcpy(&t, cell, sizeof t);
        column.AppendTimestamp(t.year, t.month, t.day,
                               ((t.hour * 60LL + t.minute) * 60 + t.second) * 1'000'000
                                   + t.fraction / 1000);
        break;
    }
    case Kind::Text:
        if (indicator == SQL_NO_TOTAL || indicator > plan.elementBytes - SQLLEN(sizeof(SQLWCHAR)))
            throw Retry{index, indicator == SQL_NO_TOTAL ? SQL_NO_TOTAL
                                                         : indicator + SQLLEN(sizeof(SQLWCHAR))};
        column.AppendText(reinterpret_cast<const char16_t*>(cell),
                          std::size_t(indicator) / sizeof(SQLWCHAR));
        break;
    case Kind::Bytes:
        if (indicator == SQL_NO_TOTAL || indicator > plan.elementBytes)
            throw Retry{index, indicator};
        column.AppendBytes(cell, std::size_t(indicator));
        break;
    }
}

// One fetched block of a bound column.
void StoreBlock(int index, const Plan& plan, FieldColumn& column, SQLULEN rows)
{
    for (SQLULEN r = 0; r < rows; ++r)
        StoreCell(index, plan, column, plan.buffer.data() + std::size_t(r) * std::size_t(plan.elementBytes),
                  plan.indicators[r]);
}

// One value of an unbound column of the current row: variable-length values in pieces of any
// length, fixed-size ones whole.
void StoreUnbound(OdbcStatement& stmt, SQLUSMALLINT column, const Plan& plan, FieldColumn& storage)
{
    if (plan.kind != Kind::Text && plan.kind != Kind::Bytes && plan.kind != Kind::Decimal) {
        std::vector<char> cell(std::size_t(plan.elementBytes));
        SQLLEN indicator = 0;
        stmt.Check(SQLGetData(stmt.Handle(), column, plan.cType, cell.data(), plan.elementBytes,
                              &indicator),
                   QStringLiteral("列の値を読めません"));
        StoreCell(column - 1, plan, storage, cell.data(), indicator);
        return;
    }
    constexpr SQLLEN kPieceBytes = 64 * 1024;
    std::vector<char> piece(std::size_t(kPieceBytes) + sizeof(SQLWCHAR));
    std::vector<char> value;
    const SQLLEN terminator = plan.kind == Kind::Text ? SQLLEN(sizeof(SQLWCHAR))
        : plan.kind == Kind::Decimal                  ? 1
                                                      : 0;
    for (bool first = true;; first = false) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt.Handle(), column, plan.cType, piece.data(),
                                        kPieceBytes + terminator, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        stmt.Check(rc, QStringLiteral("列の値を読めません"));
        if (indicator == SQL_NULL_DATA) {
            if (first) {
                storage.AppendNull();
                return;
            }
            break;
        }
        const bool more = indicator == SQL_NO_TOTAL || indicator > kPieceBytes;
        const SQLLEN got = more ? kPieceBytes : indicator;
        value.insert(value.end(), piece.data(), piece.data() + got);
        if (!more)
            break;
    }
    if (plan.kind == Kind::Text)
        storage.AppendText(reinterpret_cast<const char16_t*>(value.data()), value.size() / sizeof(char16_t));
    else if (plan.kind == Kind::Decimal)
        storage.AppendDecimal(value.data(), value.size());
    else
        storage.AppendBytes(value.data(), value.size());
}

}  // namespace

ResultFetcher::ResultFetcher(OdbcConnection& connection, TDataSet* dataSet)
    : connection_(connection), dataSet_(dataSet)
{
}

void ResultFetcher::Run(const QString& sql, std::vector<std::unique_ptr<TField>>& fields,
                        std::vector<ColumnOrigin>& origins,
                        const std::function<bool(qint64 rowsRead)>& progress)
{
    fields.clear();
    origins.clear();
    std::vector<Plan> plans;
    try {
        // A value longer than its column's reported size (SQLite does not hold columns to their
        // declared size) can't be read again from a bulk-fetched block: the query is then run
        // again with a buffer that fits, or that column read in pieces.
        for (int attempt = 0;; ++attempt) {
            SQLULEN fetched = 0;
            std::vector<SQLUSMALLINT> status(kBlockRows);
            OdbcStatement stmt(connection_);
            if (!stmt.ExecDirect(sql))
                throw EDatabaseError(QStringLiteral("コマンドが結果セットを返しませんでした"));
            const int columns = stmt.ResultColumns();
            if (columns == 0)
                throw EDatabaseError(QStringLiteral("コマンドが結果セットを返しませんでした"));
            if (attempt == 0) {
                Describe(stmt, columns, dataSet_, fields, origins, plans);
            } else {
                for (auto& field : fields)
                    field->Column().Reset(field->DataType);
            }

            // Columns after the first one read in pieces are read in pieces too: drivers need
            // not allow SQLGetData before a bound column, nor on a block of more than one row.
            int bound = 0;
            while (bound < columns && !plans[std::size_t(bound)].isLong)
                ++bound;
            const SQLULEN blockRows = bound == columns ? kBlockRows : 1;
            stmt.SetAttribute(SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN));
            stmt.SetAttribute(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(blockRows));
            stmt.SetAttribute(SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
            stmt.SetAttribute(SQL_ATTR_ROW_STATUS_PTR, status.data());
            for (int c = 0; c < bound; ++c) {
                Plan& plan = plans[std::size_t(c)];
                plan.buffer.assign(std::size_t(plan.elementBytes) * blockRows, 0);
                plan.indicators.assign(blockRows, 0);
                stmt.Check(SQLBindCol(stmt.Handle(), SQLUSMALLINT(c + 1), plan.cType,
                                      plan.buffer.data(), plan.elementBytes, plan.indicators.data()),
                           QStringLiteral("結果の列を結び付けられません"));
            }

            try {
                qint64 rowsRead = 0;
                for (;;) {
                    const SQLRETURN rc = SQLFetch(stmt.Handle());
                    if (rc == SQL_NO_DATA)
                        break;
                    stmt.Check(rc, QStringLiteral("行を取得できません"));
                    for (SQLULEN r = 0; r < fetched; ++r) {
                        if (status[r] == SQL_ROW_ERROR)
                            stmt.Fail(QStringLiteral("行を取得できません"));
                    }
                    for (int c = 0; c < bound; ++c)
                        StoreBlock(c, plans[std::size_t(c)], fields[std::size_t(c)]->Column(), fetched);
                    if (bound < columns && fetched == 1) {
                        for (int c = bound; c < columns; ++c)
                            StoreUnbound(stmt, SQLUSMALLINT(c + 1), plans[std::size_t(c)],
                                      fields[std::size_t(c)]->Column());
                    }
                    rowsRead += qint64(fetched);
                    if (progress && !progress(rowsRead)) {
                        // Closed rather than cancelled: after SQLCancel between two fetches
                        // unixODBC refuses the next call on the statement.
                        SQLFreeStmt(stmt.Handle(), SQL_CLOSE);
                        throw EDatabaseError(QStringLiteral("行の取得を中止しました"));
                    }
                }
            } catch (const Retry& retry) {
                if (attempt >= 2 * columns)
                    throw EDatabaseError(QStringLiteral("列 %1 の値を読めません")
                                             .arg(fields[std::size_t(retry.column)]->FieldName));
                Plan& plan = plans[std::size_t(retry.column)];
                const SQLLEN limit = plan.kind == Kind::Text
                    ? SQLLEN((2 * kMaxBoundChars + 1) * sizeof(SQLWCHAR))
                    : plan.kind == Kind::Decimal ? SQLLEN(4096)
                                                 : SQLLEN(kMaxBoundBytes);
                if (retry.neededBytes == SQL_NO_TOTAL || retry.neededBytes > limit)
                    plan.isLong = true;
                else
                    plan.elementBytes = std::min(std::max(retry.neededBytes, 2 * plan.elementBytes), limit);
                origins[std::size_t(retry.column)].Long = plan.isLong;
                continue;
            }
            break;
        }
        for (auto& field : fields)
            field->Column().Squeeze();
    } catch (...) {
        fields.clear();
        origins.clear();
        throw;
    }
}
