#include "ResultFetcher.h"

#include "Field.h"
#include "StoreThreads.h"
#include "TextBlockParts.h"
#include "odbc/DatabaseError.h"
#include "odbc/OdbcConnection.h"
#include "odbc/OdbcStatement.h"
#include "odbc/SharedBuffer.h"
#include "values/FieldColumn.h"
#include "values/Utf8Decoder.h"
#include "values/ValueModel.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <sqlext.h>

namespace {

struct Plan {
    ValueModel::FetchPlan fetch;  // Long turns true when a value outgrows any bound buffer
    // Two sets of bound buffers: the driver fetches a block into one while the other is stored.
    std::array<SharedBuffer<char>, 2> buffer;
    std::array<SharedBuffer<SQLLEN>, 2> indicators;
    // A column read in place: the longest of its values so far, in bytes, the room the next
    // one gets at first (a value that fits is read in one call).
    std::size_t longestBytes = 0;
    // A bound column of decoded text whose blocks several storing threads share (StoredInParts).
    std::unique_ptr<TextBlockParts> parts;
};

struct Retry {
    int column;
    SQLLEN neededBytes;  // SQL_NO_TOTAL when unknown
};

// A name or text a driver without wide entry points gave in UTF-8 (a leading U+FEFF kept).
QString FromUtf8(const std::vector<SQLCHAR>& text, std::size_t bytes)
{
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decode(QByteArrayView(text.data(), qsizetype(std::min(bytes, text.size() - 1))));
}

// The driver manager widens the names of a driver without wide entry points byte by byte, so
// they are asked of such a driver in its own UTF-8.
QString NarrowStringAttribute(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT attribute)
{
    std::vector<SQLCHAR> text(512);
    SQLSMALLINT bytes = 0;
    SQLRETURN rc = SQLColAttribute(stmt, column, attribute, text.data(), SQLSMALLINT(text.size()),
                                   &bytes, nullptr);
    if (rc == SQL_SUCCESS_WITH_INFO && std::size_t(bytes) >= text.size()) {
        text.resize(std::size_t(bytes) + 1);
        rc = SQLColAttribute(stmt, column, attribute, text.data(), SQLSMALLINT(text.size()), &bytes,
                             nullptr);
    }
    if (!SQL_SUCCEEDED(rc))
        return {};
    return FromUtf8(text, std::size_t(std::max<SQLSMALLINT>(bytes, 0)));
}

QString StringAttribute(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT attribute, bool wide)
{
    if (!wide)
        return NarrowStringAttribute(stmt, column, attribute);
    std::vector<SQLWCHAR> text(256);
    SQLSMALLINT bytes = 0;
    SQLRETURN rc = SQLColAttributeW(stmt, column, attribute, text.data(),
                                    SQLSMALLINT(text.size() * sizeof(SQLWCHAR)), &bytes, nullptr);
    if (rc == SQL_SUCCESS_WITH_INFO && std::size_t(bytes) >= text.size() * sizeof(SQLWCHAR)) {
        text.resize(std::size_t(bytes) / sizeof(SQLWCHAR) + 1);
        rc = SQLColAttributeW(stmt, column, attribute, text.data(),
                              SQLSMALLINT(text.size() * sizeof(SQLWCHAR)), &bytes, nullptr);
    }
    // These attributes only help describing and writing back; a driver that lacks one leaves
    // it empty.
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

// Bytes a driver puts after a variable-length value of this C type.
SQLLEN Terminator(SQLSMALLINT cType)
{
    return cType == SQL_C_WCHAR ? SQLLEN(sizeof(SQLWCHAR)) : cType == SQL_C_CHAR ? 1 : 0;
}

void Describe(OdbcStatement& stmt, int columns, RecordBuffer* dataSet,
              const ValueModel::Driver& driver, std::vector<std::unique_ptr<TField>>& fields,
              std::vector<ColumnOrigin>& origins, std::vector<Plan>& plans)
{
    const SQLHSTMT h = stmt.Handle();
    const bool wide = stmt.WideText();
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
        field->FieldName = wide ? QString::fromUtf16(reinterpret_cast<const char16_t*>(name.data()))
                                : StringAttribute(h, c, SQL_DESC_NAME, false);
        field->SqlType = sqlType;
        field->TypeName = StringAttribute(h, c, SQL_DESC_TYPE_NAME, wide);
        field->Size = qint64(size);
        field->Precision = int(NumericAttribute(h, c, SQL_DESC_PRECISION, SQLLEN(size)));
        field->Scale = digits;
        field->Nullable = nullable != SQL_NO_NULLS;
        field->BaseTableName = StringAttribute(h, c, SQL_DESC_BASE_TABLE_NAME, wide);
        field->BaseColumnName = StringAttribute(h, c, SQL_DESC_BASE_COLUMN_NAME, wide);
        field->ReadOnly = NumericAttribute(h, c, SQL_DESC_UPDATABLE, SQL_ATTR_READWRITE_UNKNOWN)
                          == SQL_ATTR_READONLY;
        const bool isUnsigned = NumericAttribute(h, c, SQL_DESC_UNSIGNED, SQL_FALSE) == SQL_TRUE;
        ValueModel::Describe(*field, isUnsigned, driver);

        ColumnOrigin origin;
        origin.Catalog = StringAttribute(h, c, SQL_DESC_CATALOG_NAME, wide);
        origin.Schema = StringAttribute(h, c, SQL_DESC_SCHEMA_NAME, wide);
        origin.Table = StringAttribute(h, c, SQL_DESC_TABLE_NAME, wide);

        Plan plan;
        plan.fetch = ValueModel::Plan(*field);
        // Written back as long data when the driver calls it long, however it is fetched.
        origin.Long = plan.fetch.Long || sqlType == SQL_LONGVARCHAR || sqlType == SQL_WLONGVARCHAR;
        field->Column().Reset(field->DataType);
        fields.push_back(std::move(field));
        origins.push_back(origin);
        plans.push_back(std::move(plan));
    }
}

// The bytes of a bound variable-length value that is not NULL; a value that did not fit the
// bound buffer throws Retry with the size it needs.
std::size_t CellBytes(int index, const Plan& plan, SQLLEN indicator)
{
    const SQLLEN room = SQLLEN(plan.fetch.ElementBytes) - Terminator(plan.fetch.CType);
    if (indicator == SQL_NO_TOTAL || indicator > room)
        throw Retry{index, indicator == SQL_NO_TOTAL ? SQL_NO_TOTAL
                                                     : indicator + Terminator(plan.fetch.CType)};
    return std::size_t(indicator);
}

// One value into storage.
void StoreCell(int index, const TField& field, const Plan& plan, FieldColumn& column,
               const char* cell, SQLLEN indicator)
{
    if (indicator == SQL_NULL_DATA) {
        column.AppendNull();
        return;
    }
    if (!plan.fetch.Variable) {
        ValueModel::Store(field, column, cell, std::size_t(plan.fetch.ElementBytes));
        return;
    }
    ValueModel::Store(field, column, cell, CellBytes(index, plan, indicator));
}

// One fetched block of a bound column, from buffer set `set`.
void StoreBlock(int index, const TField& field, const Plan& plan, FieldColumn& column, int set,
                SQLULEN rows)
{
    const SharedBuffer<char>& buffer = plan.buffer[std::size_t(set)];
    const SharedBuffer<SQLLEN>& indicators = plan.indicators[std::size_t(set)];
    for (SQLULEN r = 0; r < rows; ++r)
        StoreCell(index, field, plan, column,
                  buffer.data() + std::size_t(r) * std::size_t(plan.fetch.ElementBytes),
                  indicators[r]);
}

// A bound text column whose values are only decoded (ValueModel::StoresDecodedUtf8) and may be
// this long: from the second block on, several storing threads share its blocks, each taking a
// part of the rows. Shorter texts are no more work than the other columns.
constexpr long kPartedElementBytes = 512;

bool StoredInParts(const TField& field, const Plan& plan)
{
    return ValueModel::StoresDecodedUtf8(field) && plan.fetch.Variable && !plan.fetch.Long
           && plan.fetch.ElementBytes >= kPartedElementBytes;
}

// A part of a block of such a column, from buffer set `set`: what StoreBlock makes of those rows.
void DecodePart(int index, const Plan& plan, int set, int part)
{
    const SharedBuffer<char>& buffer = plan.buffer[std::size_t(set)];
    const SharedBuffer<SQLLEN>& indicators = plan.indicators[std::size_t(set)];
    plan.parts->Decode(part, [&](std::size_t row, auto&& room) -> qint64 {
        const SQLLEN indicator = indicators[row];
        if (indicator == SQL_NULL_DATA)
            return -1;
        return qint64(
            Utf8Decoder::DecodeInto(buffer.data() + row * std::size_t(plan.fetch.ElementBytes),
                                    CellBytes(index, plan, indicator), room));
    });
}

// The bound buffers of set `set` written once in every cache line, just before the driver fetches
// a block into them. A storing thread on another core read them last: a line the driver writes is
// then first taken over from that core's cache, one after the other as the driver goes (the
// driver's fetch of EMP's shape on MariaDB took 0.44 to 0.51 s so, against 0.27 s with nothing
// stored beside it). These stores take them all over at once, the processor overlapping them.
void ClaimBuffers(std::vector<Plan>& plans, int bound, int set)
{
    constexpr std::size_t kLineBytes = 64;
    const auto claim = [](char* bytes, std::size_t size) {
        for (std::size_t at = 0; at < size; at += kLineBytes)
            bytes[at] = 0;
    };
    for (int c = 0; c < bound; ++c) {
        Plan& plan = plans[std::size_t(c)];
        SharedBuffer<char>& buffer = plan.buffer[std::size_t(set)];
        SharedBuffer<SQLLEN>& indicators = plan.indicators[std::size_t(set)];
        claim(buffer.data(), buffer.size());
        claim(reinterpret_cast<char*>(indicators.data()), indicators.size() * sizeof(SQLLEN));
    }
}

// Every driver here tells the whole length at the first piece of a value it cuts short, and
// sqliteodbc copies the value again for every piece: a value is read in a first piece of this size
// and, when that is cut short, the rest in one more call.
constexpr std::size_t kFirstPieceBytes = 64 * 1024;

// A variable-length value of the current row through SQLGetData into the buffer that
// room(bytes) hands out (room for `bytes` bytes in all, what was read into it before kept): a
// first piece of about `first` bytes and, when the driver cuts that short, the rest in one more
// call. false for NULL; `length` is the value's bytes.
template <class Room>
bool ReadPieces(OdbcStatement& stmt, SQLUSMALLINT column, SQLSMALLINT cType, std::size_t first,
                Room&& room, std::size_t& length)
{
    const std::size_t terminator = std::size_t(Terminator(cType));
    length = 0;
    // Bytes asked for in all, the terminator left out: text is cut at whole UTF-16 units.
    std::size_t wanted = (first + 1) / 2 * 2;
    for (bool firstPiece = true;; firstPiece = false) {
        char* buffer = room(wanted + terminator);
        const std::size_t given = wanted + terminator - length;
        SQLLEN indicator = 0;
        const SQLRETURN rc =
            SQLGetData(stmt.Handle(), column, cType, buffer + length, SQLLEN(given), &indicator);
        if (rc == SQL_NO_DATA)
            break;
        stmt.Check(rc, QStringLiteral("列の値を読めません"));
        if (indicator == SQL_NULL_DATA) {
            if (firstPiece)
                return false;
            break;
        }
        const std::size_t space = given - terminator;
        if (indicator != SQL_NO_TOTAL && std::size_t(indicator) <= space) {
            length += std::size_t(indicator);
            break;
        }
        length += space;
        wanted = indicator == SQL_NO_TOTAL ? 2 * wanted
                                           : length + (std::size_t(indicator) - space + 1) / 2 * 2;
    }
    return true;
}

// One value of the current row through SQLGetData into `value`, whose size only grows from cell
// to cell: fixed-size values whole, variable-length ones in pieces (ReadPieces). false for NULL;
// `length` is the value's bytes.
bool GetValue(OdbcStatement& stmt, SQLUSMALLINT column, const ValueModel::FetchPlan& plan,
              SharedBuffer<char>& value, std::size_t& length)
{
    length = 0;
    if (!plan.Variable) {
        if (value.size() < std::size_t(plan.ElementBytes))
            value.resize(std::size_t(plan.ElementBytes));
        SQLLEN indicator = 0;
        stmt.Check(SQLGetData(stmt.Handle(), column, plan.CType, value.data(), plan.ElementBytes,
                              &indicator),
                   QStringLiteral("列の値を読めません"));
        length = std::size_t(plan.ElementBytes);
        return indicator != SQL_NULL_DATA;
    }
    // The whole buffer as the first piece: it is as large as the longest value before.
    const std::size_t first =
        std::max(kFirstPieceBytes, value.size() - std::min(value.size(), sizeof(SQLWCHAR)));
    return ReadPieces(
        stmt, column, plan.CType, first,
        [&value](std::size_t bytes) {
            if (value.size() < bytes)
                value.resize(bytes);
            return value.data();
        },
        length);
}

// Whether the value model keeps a fetched value of this column as the very bytes the driver
// delivers: UTF-16 text, and binary data but GUIDs (which come as a structure). Such a value
// can be read straight into the column's storage.
bool KeepsFetchedBytes(const TField& field, const ValueModel::FetchPlan& plan)
{
    switch (ValueModel::StorageOf(field.DataType)) {
    case ValueModel::Storage::Text:
        return !field.NarrowText && plan.CType == SQL_C_WCHAR;
    case ValueModel::Storage::Bytes:
        return plan.CType == SQL_C_BINARY;
    case ValueModel::Storage::Number:
        break;
    }
    return false;
}

// One value of the current row read in place at the end of the column's storage (see
// KeepsFetchedBytes), the first piece as large as the longest value before.
void ReadInPlace(OdbcStatement& stmt, SQLUSMALLINT column, const ValueModel::FetchPlan& plan,
                 std::size_t& longestBytes, FieldColumn& storage)
{
    const bool text = plan.CType == SQL_C_WCHAR;
    std::size_t length = 0;
    const bool read = ReadPieces(
        stmt, column, plan.CType, std::max(kFirstPieceBytes, longestBytes),
        [&](std::size_t bytes) {
            return text ? reinterpret_cast<char*>(storage.TextRoom((bytes + 1) / 2))
                        : storage.BytesRoom(bytes);
        },
        length);
    if (!read) {
        storage.AppendNull();
        return;
    }
    longestBytes = std::max(longestBytes, length);
    if (text)
        storage.AppendWrittenText(length / sizeof(char16_t));
    else
        storage.AppendWrittenBytes(length);
}

void StoreUnbound(OdbcStatement& stmt, SQLUSMALLINT column, const TField& field, Plan& plan,
                  FieldColumn& storage, SharedBuffer<char>& value)
{
    if (KeepsFetchedBytes(field, plan.fetch)) {
        ReadInPlace(stmt, column, plan.fetch, plan.longestBytes, storage);
        return;
    }
    std::size_t length = 0;
    if (!GetValue(stmt, column, plan.fetch, value, length))
        storage.AppendNull();
    else
        ValueModel::Store(field, storage, value.data(), length);
}

// The bound columns in the order the storing threads take them: the costlier first (text, then
// numbers the driver spells out, then values of a fixed size; wider before narrower), so that no
// costly column is left to start last.
std::vector<int> StoreOrder(const std::vector<std::unique_ptr<TField>>& fields,
                            const std::vector<Plan>& plans, int bound)
{
    const auto rank = [&](int c) {
        const ValueModel::FetchPlan& plan = plans[std::size_t(c)].fetch;
        if (!plan.Variable)
            return 0;
        return ValueModel::StorageOf(fields[std::size_t(c)]->DataType)
                       == ValueModel::Storage::Number
                   ? 1
                   : 2;
    };
    std::vector<int> order(std::size_t(bound), 0);
    for (int c = 0; c < bound; ++c)
        order[std::size_t(c)] = c;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (rank(a) != rank(b))
            return rank(a) > rank(b);
        return plans[std::size_t(a)].fetch.ElementBytes > plans[std::size_t(b)].fetch.ElementBytes;
    });
    return order;
}

// The long column of a row read value by value whose values a storing thread decodes and stores
// while the next row is read, or -1: the first one decoded before it is stored, when the first
// column is bound or is that one.
int OverlappedColumn(const std::vector<std::unique_ptr<TField>>& fields,
                     const std::vector<Plan>& plans, int bound)
{
    for (std::size_t c = std::size_t(bound); c < fields.size(); ++c) {
        const Plan& plan = plans[c];
        if (plan.fetch.Long && !KeepsFetchedBytes(*fields[c], plan.fetch)
            && ValueModel::StorageOf(fields[c]->DataType) == ValueModel::Storage::Text)
            return bound > 0 || c == 0 ? int(c) : -1;
    }
    return -1;
}

// Waits for the storing threads when the scope that holds what they use is left.
struct Settling {
    StoreThreads& threads;
    ~Settling() { threads.Settle(); }
};

// At most this many storing threads beside the database thread.
constexpr int kStoreThreads = 4;

}  // namespace

ResultFetcher::ResultFetcher(OdbcConnection& connection, RecordBuffer* dataSet)
    : connection_(connection), dataSet_(dataSet), driver_(DriverOf(connection))
{}

ValueModel::Driver ResultFetcher::DriverOf(const OdbcConnection& connection)
{
    ValueModel::Driver driver;
    const DriverProfile& profile = connection.Driver();
    driver.SQLite = profile.IsSQLite();
    driver.MySqlFamily = profile.IsMySqlFamily();
    driver.PostgreSQL = profile.IsPostgreSQL();
    driver.NarrowOnly = !connection.WideText();
    return driver;
}

std::vector<std::vector<FieldValue>>
ResultFetcher::ReadRows(OdbcStatement& stmt, const std::vector<const TField*>& fields, int maxRows)
{
    std::vector<ValueModel::FetchPlan> plans;
    for (const TField* field : fields)
        plans.push_back(ValueModel::Plan(*field));
    std::vector<std::vector<FieldValue>> rows;
    SharedBuffer<char> value;
    std::size_t length = 0;
    while (int(rows.size()) < maxRows) {
        const SQLRETURN rc = SQLFetch(stmt.Handle());
        if (rc == SQL_NO_DATA)
            break;
        stmt.Check(rc, QStringLiteral("行を取得できません"));
        std::vector<FieldValue> row;
        for (std::size_t c = 0; c < fields.size(); ++c) {
            if (GetValue(stmt, SQLUSMALLINT(c + 1), plans[c], value, length))
                row.push_back(ValueModel::FromFetched(*fields[c], value.data(), length));
            else
                row.emplace_back();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void ResultFetcher::Run(const QString& sql, std::vector<std::unique_ptr<TField>>& fields,
                        std::vector<ColumnOrigin>& origins,
                        const std::function<bool(qint64 rowsRead)>& progress)
{
    fields.clear();
    origins.clear();
    std::vector<Plan> plans;
    SharedBuffer<char> value;  // a value read in pieces
    try {
        // Made for the first block they store; joined on every way out.
        std::optional<StoreThreads> storing;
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
                Describe(stmt, columns, dataSet_, driver_, fields, origins, plans);
            } else {
                for (auto& field : fields)
                    field->Column().Reset(field->DataType);
            }

            // Columns after the first one read in pieces are read in pieces too: drivers need
            // not allow SQLGetData before a bound column, nor on a block of more than one row.
            int bound = 0;
            while (bound < columns && !plans[std::size_t(bound)].fetch.Long)
                ++bound;
            const SQLULEN blockRows = bound == columns ? kBlockRows : 1;
            stmt.SetAttribute(SQL_ATTR_ROW_BIND_TYPE,
                              reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN));
            stmt.SetAttribute(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(blockRows));
            stmt.SetAttribute(SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
            stmt.SetAttribute(SQL_ATTR_ROW_STATUS_PTR, status.data());
            const std::size_t sets = blockRows == kBlockRows ? 2 : 1;
            for (int c = 0; c < bound; ++c) {
                Plan& plan = plans[std::size_t(c)];
                for (std::size_t set = 0; set < 2; ++set) {
                    plan.buffer[set].assign(
                        set < sets ? std::size_t(plan.fetch.ElementBytes) * blockRows : 0, 0);
                    plan.indicators[set].assign(set < sets ? blockRows : 0, 0);
                }
            }
            const auto bind = [&](int set) {
                for (int c = 0; c < bound; ++c) {
                    Plan& plan = plans[std::size_t(c)];
                    stmt.Check(SQLBindCol(stmt.Handle(), SQLUSMALLINT(c + 1), plan.fetch.CType,
                                          plan.buffer[std::size_t(set)].data(),
                                          plan.fetch.ElementBytes,
                                          plan.indicators[std::size_t(set)].data()),
                               QStringLiteral("結果の列を結び付けられません"));
                }
            };
            // false at the end of the result.
            const auto fetch = [&] {
                const SQLRETURN rc = SQLFetch(stmt.Handle());
                if (rc == SQL_NO_DATA)
                    return false;
                stmt.Check(rc, QStringLiteral("行を取得できません"));
                for (SQLULEN r = 0; r < fetched; ++r) {
                    if (status[r] == SQL_ROW_ERROR)
                        stmt.Fail(QStringLiteral("行を取得できません"));
                }
                return true;
            };
            const auto store = [&](int set, SQLULEN rows) {
                for (int c = 0; c < bound; ++c)
                    StoreBlock(c, *fields[std::size_t(c)], plans[std::size_t(c)],
                               fields[std::size_t(c)]->Column(), set, rows);
            };
            const auto report = [&](qint64 rowsRead) {
                if (progress && !progress(rowsRead)) {
                    // Closed rather than cancelled: after SQLCancel between two fetches
                    // unixODBC refuses the next call on the statement.
                    SQLFreeStmt(stmt.Handle(), SQL_CLOSE);
                    throw EDatabaseError(QStringLiteral("行の取得を中止しました"));
                }
            };
            bind(0);

            try {
                qint64 rowsRead = 0;
                if (blockRows == 1) {
                    // From the second row on, the value of one long column that is decoded before
                    // it is stored is stored on a storing thread while the next row is read, into
                    // a second buffer. The row before is reported once that value is stored and
                    // before the bound columns get the new row, so that every column then holds
                    // at least the rows of the first one.
                    const int overlapped = OverlappedColumn(fields, plans, bound);
                    if (overlapped >= 0 && !storing)
                        storing.emplace(StoreThreads::Count(kStoreThreads, 1));
                    SharedBuffer<char> reading, stored;  // its value read, and stored
                    const std::optional<Settling> settling =
                        storing ? std::optional<Settling>(Settling{*storing}) : std::nullopt;
                    bool handed = false;
                    for (bool first = true; fetch(); first = false) {
                        const bool lagging = overlapped >= 0 && !first && fetched == 1;
                        if (!lagging)
                            store(0, fetched);
                        bool null = false;
                        std::size_t length = 0;
                        for (int c = bound; c < columns && fetched == 1; ++c) {
                            const std::size_t k = std::size_t(c);
                            if (lagging && c == overlapped)
                                null = !GetValue(stmt, SQLUSMALLINT(c + 1), plans[k].fetch, reading,
                                                 length);
                            else
                                StoreUnbound(stmt, SQLUSMALLINT(c + 1), *fields[k], plans[k],
                                             fields[k]->Column(), value);
                        }
                        if (!lagging) {
                            rowsRead += qint64(fetched);
                            report(rowsRead);
                            continue;
                        }
                        if (handed) {
                            storing->Wait();
                            report(++rowsRead);
                        }
                        store(0, fetched);
                        std::swap(reading, stored);
                        TField& field = *fields[std::size_t(overlapped)];
                        storing->Start(1, 1, [&field, &stored, null, length](int) {
                            if (null)
                                field.Column().AppendNull();
                            else
                                ValueModel::Store(field, field.Column(), stored.data(), length);
                        });
                        handed = true;
                    }
                    if (handed) {
                        storing->Wait();
                        report(++rowsRead);
                    }
                } else if (fetch()) {
                    // The first block is stored here; from the second on, block k is stored on
                    // the storing threads, column by column, while block k + 1 is fetched into the
                    // other buffers. The bound columns belong to those threads from Start until
                    // Wait, so the progress (which may copy the first rows) waits for the block
                    // before.
                    store(0, fetched);
                    rowsRead += qint64(fetched);
                    report(rowsRead);
                    const std::vector<int> order = StoreOrder(fields, plans, bound);
                    // The columns stored in parts in this run of the query (a retry may have
                    // made one long).
                    bool parted = false;
                    for (int c = 0; c < bound; ++c) {
                        Plan& plan = plans[std::size_t(c)];
                        if (!StoredInParts(*fields[std::size_t(c)], plan))
                            plan.parts.reset();
                        else if (!plan.parts)
                            plan.parts = std::make_unique<TextBlockParts>();
                        parted = parted || plan.parts;
                    }
                    if (!storing)
                        storing.emplace(StoreThreads::Count(kStoreThreads,
                                                            bound + (parted ? kStoreThreads : 0)));
                    // The work on a block: a column whole, or a part of one stored in parts
                    // (decoding it; placing it, which waits for its decoding).
                    struct Piece {
                        int column;
                        int part;  // -1: the whole column
                        bool place;
                    };
                    std::vector<Piece> pieces;
                    // As many parts as there may be threads, however many there are now: a
                    // thread that takes one part after the other does what storing the column
                    // whole does, and a copy of its text.
                    const auto layOut = [&](int parts, SQLULEN rows) {
                        pieces.clear();
                        for (const int c : order) {
                            Plan& plan = plans[std::size_t(c)];
                            if (parts > 1 && plan.parts) {
                                plan.parts->Begin(fields[std::size_t(c)]->Column(),
                                                  std::size_t(rows), parts);
                                if (plan.parts->Parts() > 1) {
                                    for (int part = 0; part < plan.parts->Parts(); ++part)
                                        pieces.push_back({c, part, false});
                                    continue;
                                }
                            }
                            pieces.push_back({c, -1, false});
                        }
                        // Every placing after every decoding, so that none waits for a
                        // decoding no thread has taken yet.
                        for (std::size_t i = 0, n = pieces.size(); i < n; ++i) {
                            if (pieces[i].part >= 0)
                                pieces.push_back({pieces[i].column, pieces[i].part, true});
                        }
                    };
                    const Settling settling{*storing};
                    SQLULEN handed = 0;  // rows of the block the storing threads have
                    // One thread stores a block in less time than most drivers fetch one, and
                    // more threads then only take cores from the driver: a thread more only when
                    // the fetch has waited for the storing of two blocks in a row.
                    int threads = 1, waits = 0;
                    for (int set = 1;; set ^= 1) {
                        bind(set);
                        ClaimBuffers(plans, bound, set);
                        if (!fetch())
                            break;
                        if (handed > 0) {
                            waits = storing->Wait() ? waits + 1 : 0;
                            if (waits == 2 && threads < storing->Threads()) {
                                ++threads;
                                waits = 0;
                            }
                            rowsRead += qint64(handed);
                            report(rowsRead);
                        }
                        handed = fetched;
                        layOut(storing->Threads(), handed);
                        storing->Start(int(pieces.size()), threads, [&, set, rows = handed](int i) {
                            const Piece& piece = pieces[std::size_t(i)];
                            const std::size_t c = std::size_t(piece.column);
                            if (piece.part < 0)
                                StoreBlock(int(c), *fields[c], plans[c], fields[c]->Column(), set,
                                           rows);
                            else if (!piece.place)
                                DecodePart(int(c), plans[c], set, piece.part);
                            else
                                plans[c].parts->Place(piece.part);
                        });
                    }
                    if (handed > 0) {
                        storing->Wait();
                        rowsRead += qint64(handed);
                        report(rowsRead);
                    }
                }
            } catch (const Retry& retry) {
                if (attempt >= 2 * columns)
                    throw EDatabaseError(QStringLiteral("列 %1 の値を読めません")
                                             .arg(fields[std::size_t(retry.column)]->FieldName));
                Plan& plan = plans[std::size_t(retry.column)];
                const SQLLEN limit = plan.fetch.MaxElementBytes;
                if (retry.neededBytes == SQL_NO_TOTAL || retry.neededBytes > limit)
                    plan.fetch.Long = true;
                else
                    plan.fetch.ElementBytes = long(std::min(
                        std::max(retry.neededBytes, SQLLEN(2 * plan.fetch.ElementBytes)), limit));
                origins[std::size_t(retry.column)].Long =
                    origins[std::size_t(retry.column)].Long || plan.fetch.Long;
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
