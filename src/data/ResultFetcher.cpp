#include "ResultFetcher.h"

#include "Field.h"
#include "StoreThreads.h"
#include "odbc/wrapper/DatabaseError.h"
#include "odbc/wrapper/OdbcConnection.h"
#include "odbc/wrapper/OdbcStatement.h"
#include "odbc/wrapper/SharedBuffer.h"
#include "values/FieldColumn.h"
#include "values/PageMaker.h"
#include "values/ValueModel.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sqlext.h>

namespace {

// Memory the driver writes into: a bound column's block of values or of indicators, or a value
// read in pieces. Every such buffer is allocated by Allocate, the one place that decides where
// they live.
class DriverBuffer {
public:
    char* Data() { return bytes_.data(); }
    const char* Data() const { return bytes_.data(); }
    std::size_t Size() const { return size_; }
    SQLLEN* Indicators() { return reinterpret_cast<SQLLEN*>(bytes_.data()); }
    const SQLLEN* Indicators() const { return reinterpret_cast<const SQLLEN*>(bytes_.data()); }
    // Exactly `bytes` bytes, zero-filled.
    void Reset(std::size_t bytes)
    {
        bytes_.assign(std::max<std::size_t>(bytes, 1), 0);
        size_ = bytes;
    }
    // At least `bytes` bytes, what it held kept.
    void Grow(std::size_t bytes)
    {
        if (bytes <= size_)
            return;
        bytes_.resize(bytes);
        size_ = bytes;
    }

private:
    // In memory shared with the driver host, so that the driver writes into it in place.
    SharedBuffer<char> bytes_;
    std::size_t size_ = 0;
};

struct Plan {
    ValueModel::FetchPlan fetch;  // Long turns true when a value outgrows any bound buffer
    // Two sets of bound buffers: the driver fetches a block into one while the other is stored.
    std::array<DriverBuffer, 2> buffer;
    std::array<DriverBuffer, 2> indicators;
    // A column read in place: the longest of its values so far, in bytes, the room the next
    // one gets at first (a value that fits is read in one call).
    std::size_t longestBytes = 0;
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
        field->Column().Reset(field->DataType, ValueModel::StoresUtf8(*field));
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

// One fetched block of a bound column, from buffer set `set`, into storage.
void StoreBlock(int index, const TField& field, const Plan& plan, FieldColumn& column, int set,
                SQLULEN rows)
{
    const char* buffer = plan.buffer[std::size_t(set)].Data();
    const SQLLEN* indicators = plan.indicators[std::size_t(set)].Indicators();
    const std::size_t element = std::size_t(plan.fetch.ElementBytes);
    for (SQLULEN r = 0; r < rows; ++r) {
        const char* cell = buffer + std::size_t(r) * element;
        const SQLLEN indicator = indicators[r];
        if (indicator == SQL_NULL_DATA)
            column.AppendNull();
        else if (!plan.fetch.Variable)
            ValueModel::Store(field, column, cell, element);
        else
            ValueModel::Store(field, column, cell, CellBytes(index, plan, indicator));
    }
}

// The bound buffers of set `set` written once in every cache line, just before the driver fetches
// a block into them. A storing thread on another core read them last: a line the driver writes is
// then first taken over from that core's cache, one after the other as the driver goes (the
// driver's fetch of EMP's shape on MariaDB took 0.44 to 0.51 s so, against 0.27 s with nothing
// stored beside it). These stores take them all over at once, the processor overlapping them.
void ClaimBuffers(std::vector<Plan>& plans, int bound, int set)
{
    constexpr std::size_t kLineBytes = 64;
    const auto claim = [](DriverBuffer& buffer) {
        for (std::size_t at = 0; at < buffer.Size(); at += kLineBytes)
            buffer.Data()[at] = 0;
    };
    for (int c = 0; c < bound; ++c) {
        claim(plans[std::size_t(c)].buffer[std::size_t(set)]);
        claim(plans[std::size_t(c)].indicators[std::size_t(set)]);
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

// One value of the current row through SQLGetData into `value`, which only grows from cell to
// cell: fixed-size values whole, variable-length ones in pieces (ReadPieces). false for NULL;
// `length` is the value's bytes.
bool GetValue(OdbcStatement& stmt, SQLUSMALLINT column, const ValueModel::FetchPlan& plan,
              DriverBuffer& value, std::size_t& length)
{
    length = 0;
    if (!plan.Variable) {
        value.Grow(std::size_t(plan.ElementBytes));
        SQLLEN indicator = 0;
        stmt.Check(SQLGetData(stmt.Handle(), column, plan.CType, value.Data(), plan.ElementBytes,
                              &indicator),
                   QStringLiteral("列の値を読めません"));
        length = std::size_t(plan.ElementBytes);
        return indicator != SQL_NULL_DATA;
    }
    // The whole buffer as the first piece: it is as large as the longest value before.
    const std::size_t first =
        std::max(kFirstPieceBytes, value.Size() - std::min(value.Size(), sizeof(SQLWCHAR)));
    return ReadPieces(
        stmt, column, plan.CType, first,
        [&value](std::size_t bytes) {
            value.Grow(bytes);
            return value.Data();
        },
        length);
}

// Whether the value model keeps a fetched value of this column as the very bytes the driver
// delivers: text (UTF-16, or UTF-8 in a column that keeps it), and binary data but GUIDs (which
// come as a structure). Such a value can be read straight into the column's storage.
bool KeepsFetchedBytes(const TField& field, const ValueModel::FetchPlan& plan)
{
    switch (ValueModel::StorageOf(field.DataType)) {
    case ValueModel::Storage::Text:
        return plan.CType == SQL_C_WCHAR ? !field.NarrowText
                                         : plan.CType == SQL_C_CHAR && field.Column().KeepsUtf8();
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
    const bool wide = plan.CType == SQL_C_WCHAR;
    std::size_t length = 0;
    const bool read = ReadPieces(
        stmt, column, plan.CType, std::max(kFirstPieceBytes, longestBytes),
        [&](std::size_t bytes) {
            return wide ? reinterpret_cast<char*>(storage.TextRoom((bytes + 1) / 2))
                        : storage.BytesRoom(bytes);
        },
        length);
    if (!read) {
        storage.AppendNull();
        return;
    }
    longestBytes = std::max(longestBytes, length);
    if (wide)
        storage.AppendWrittenText(length / sizeof(char16_t));
    else
        storage.AppendWrittenBytes(length);
}

void StoreUnbound(OdbcStatement& stmt, SQLUSMALLINT column, const TField& field, Plan& plan,
                  FieldColumn& storage, DriverBuffer& value)
{
    if (KeepsFetchedBytes(field, plan.fetch)) {
        ReadInPlace(stmt, column, plan.fetch, plan.longestBytes, storage);
        return;
    }
    std::size_t length = 0;
    if (!GetValue(stmt, column, plan.fetch, value, length))
        storage.AppendNull();
    else
        ValueModel::Store(field, storage, value.Data(), length);
}

// The bound columns in the order the storing threads take them: the costlier first (numbers the
// driver spells out, which are parsed, then text, then values of a fixed size; wider before
// narrower), so that no costly column is left to start last.
std::vector<int> StoreOrder(const std::vector<std::unique_ptr<TField>>& fields,
                            const std::vector<Plan>& plans, int bound)
{
    const auto rank = [&](int c) {
        const ValueModel::FetchPlan& plan = plans[std::size_t(c)].fetch;
        if (!plan.Variable)
            return 0;
        return ValueModel::StorageOf(fields[std::size_t(c)]->DataType)
                       == ValueModel::Storage::Number
                   ? 2
                   : 1;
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

// At most this many storing threads beside the database thread.
constexpr int kStoreThreads = 4;

// A block of bound buffers handed to the storing threads, which store it column by column into
// the fields while the next block is fetched into the other set. From the handover until it is
// given back, the buffer set and the bound columns belong to those threads. GiveBack waits for
// them and rethrows a failure of the storing; a handover that goes without being given back (the
// fetch failed) waits for them and drops theirs, so that no thread outlives what it reads.
class HandedBlock {
public:
    HandedBlock(StoreThreads& threads, int threadsToUse, const std::vector<int>& order,
                std::vector<std::unique_ptr<TField>>& fields, const std::vector<Plan>& plans,
                int set, SQLULEN rows)
        : threads_(threads), rows_(rows)
    {
        threads_.Start(int(order.size()), threadsToUse,
                       [&order, &fields, &plans, set, rows](int i) {
                           const std::size_t c = std::size_t(order[std::size_t(i)]);
                           StoreBlock(int(c), *fields[c], plans[c], fields[c]->Column(), set, rows);
                       });
    }
    ~HandedBlock()
    {
        if (!givenBack_)
            threads_.Settle();
    }
    HandedBlock(const HandedBlock&) = delete;
    HandedBlock& operator=(const HandedBlock&) = delete;

    SQLULEN Rows() const { return rows_; }
    // Waits for the storing; true when it was not done yet.
    bool GiveBack()
    {
        givenBack_ = true;
        return threads_.Wait();
    }

private:
    StoreThreads& threads_;
    SQLULEN rows_;
    bool givenBack_ = false;
};

// The page-making threads of one fetch (where the machine has cores for them), started once the
// fields hold 128 MiB, so that a result that fills no large pool starts none, and lent to the
// fields' pools while they are filled; the pools give them back before the threads are joined.
class PagesAhead {
public:
    explicit PagesAhead(std::vector<std::unique_ptr<TField>>& fields) : fields_(fields) {}
    ~PagesAhead()
    {
        for (auto& field : fields_)
            field->Column().MakePagesWith(nullptr);
    }
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;

    // While no other thread touches the fields.
    void LendWhenLarge()
    {
        if (lent_)
            return;
        std::size_t stored = 0;
        for (const auto& field : fields_)
            stored += field->Column().StoredBytes();
        if (stored < kFromBytes)
            return;
        lent_ = true;
        if (PageMaker::Useful())
            maker_.emplace();
        for (auto& field : fields_)
            field->Column().MakePagesWith(maker_ ? &*maker_ : nullptr);
    }

private:
    std::vector<std::unique_ptr<TField>>& fields_;
    // Half the size of a pool from which its pages are made ahead.
    static constexpr std::size_t kFromBytes = std::size_t(128) << 20;
    std::optional<PageMaker> maker_;
    bool lent_ = false;
};

// One run of the query's fetch after the columns are described: binds the columns that come
// before the first long one, fetches blocks of them (or rows one at a time when a long column
// follows, read with SQLGetData) and stores every value in the fields.
class Fetch {
public:
    using Report = std::function<void(qint64 rowsRead)>;

    Fetch(OdbcStatement& stmt, std::vector<std::unique_ptr<TField>>& fields,
          std::vector<Plan>& plans, std::optional<StoreThreads>& storing, Report report)
        : stmt_(stmt), fields_(fields), plans_(plans), storing_(storing), report_(std::move(report))
    {
        // Columns after the first one read in pieces are read in pieces too: drivers need not
        // allow SQLGetData before a bound column, nor on a block of more than one row.
        const int columns = int(fields.size());
        while (bound_ < columns && !plans[std::size_t(bound_)].fetch.Long)
            ++bound_;
        blockRows_ = bound_ == columns ? SQLULEN(ResultFetcher::kBlockRows) : 1;
        status_.resize(blockRows_);
    }

    void Run()
    {
        Prepare();
        if (blockRows_ == 1)
            RowByRow();
        else
            Blocks();
    }

private:
    // The statement's block attributes and the bound buffers: two sets for blocks, one for rows.
    void Prepare()
    {
        stmt_.SetAttribute(SQL_ATTR_ROW_BIND_TYPE,
                           reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN));
        stmt_.SetAttribute(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(blockRows_));
        stmt_.SetAttribute(SQL_ATTR_ROWS_FETCHED_PTR, &fetched_);
        stmt_.SetAttribute(SQL_ATTR_ROW_STATUS_PTR, status_.data());
        const std::size_t sets = blockRows_ > 1 ? 2 : 1;
        for (int c = 0; c < bound_; ++c) {
            Plan& plan = plans_[std::size_t(c)];
            for (std::size_t set = 0; set < 2; ++set) {
                const std::size_t rows = set < sets ? blockRows_ : 0;
                plan.buffer[set].Reset(std::size_t(plan.fetch.ElementBytes) * rows);
                plan.indicators[set].Reset(sizeof(SQLLEN) * rows);
            }
        }
        Bind(0);
    }

    void Bind(int set)
    {
        for (int c = 0; c < bound_; ++c) {
            Plan& plan = plans_[std::size_t(c)];
            stmt_.Check(SQLBindCol(stmt_.Handle(), SQLUSMALLINT(c + 1), plan.fetch.CType,
                                   plan.buffer[std::size_t(set)].Data(), plan.fetch.ElementBytes,
                                   plan.indicators[std::size_t(set)].Indicators()),
                        QStringLiteral("結果の列を結び付けられません"));
        }
    }

    // The next block (or row) into the bound buffers; false at the end of the result.
    bool Next()
    {
        const SQLRETURN rc = SQLFetch(stmt_.Handle());
        if (rc == SQL_NO_DATA)
            return false;
        stmt_.Check(rc, QStringLiteral("行を取得できません"));
        for (SQLULEN r = 0; r < fetched_; ++r) {
            if (status_[r] == SQL_ROW_ERROR)
                stmt_.Fail(QStringLiteral("行を取得できません"));
        }
        return true;
    }

    // The bound columns of the block in buffer set `set`, on this thread.
    void StoreHere(int set, SQLULEN rows)
    {
        for (int c = 0; c < bound_; ++c)
            StoreBlock(c, *fields_[std::size_t(c)], plans_[std::size_t(c)],
                       fields_[std::size_t(c)]->Column(), set, rows);
    }

    // A long column follows the bound ones: a row at a time, its bound columns from the
    // buffers, then the rest value by value with SQLGetData, all on this thread.
    void RowByRow()
    {
        const int columns = int(fields_.size());
        DriverBuffer value;  // a value read in pieces
        qint64 rowsRead = 0;
        while (Next()) {
            StoreHere(0, fetched_);
            for (int c = bound_; c < columns && fetched_ == 1; ++c)
                StoreUnbound(stmt_, SQLUSMALLINT(c + 1), *fields_[std::size_t(c)],
                             plans_[std::size_t(c)], fields_[std::size_t(c)]->Column(), value);
            rowsRead += qint64(fetched_);
            report_(rowsRead);
        }
    }

    // Every column bound: the first block is stored here, so that a small result starts no
    // thread; from the second on, block k is stored on the storing threads while block k + 1 is
    // fetched into the other buffer set. The progress (which may copy the first rows) waits for
    // the block before.
    void Blocks()
    {
        if (!Next())
            return;
        StoreHere(0, fetched_);
        qint64 rowsRead = qint64(fetched_);
        report_(rowsRead);
        const std::vector<int> order = StoreOrder(fields_, plans_, bound_);
        if (!storing_)
            storing_.emplace(StoreThreads::Count(kStoreThreads, bound_));
        // One thread stores a block in less time than most drivers fetch one, and more threads
        // then only take cores from the driver: a thread more only when the fetch has waited
        // for the storing of two blocks in a row.
        int threads = 1, waits = 0;
        std::optional<HandedBlock> handed;
        for (int set = 1;; set ^= 1) {
            Bind(set);
            ClaimBuffers(plans_, bound_, set);
            if (!Next())
                break;
            if (handed) {
                waits = handed->GiveBack() ? waits + 1 : 0;
                if (waits == 2 && threads < storing_->Threads()) {
                    ++threads;
                    waits = 0;
                }
                rowsRead += qint64(handed->Rows());
                handed.reset();
                report_(rowsRead);
            }
            handed.emplace(*storing_, threads, order, fields_, plans_, set, fetched_);
        }
        if (handed) {
            handed->GiveBack();
            rowsRead += qint64(handed->Rows());
            handed.reset();
            report_(rowsRead);
        }
    }

    OdbcStatement& stmt_;
    std::vector<std::unique_ptr<TField>>& fields_;
    std::vector<Plan>& plans_;
    std::optional<StoreThreads>& storing_;  // made for the first block they store
    Report report_;
    int bound_ = 0;
    SQLULEN blockRows_ = 1;
    SQLULEN fetched_ = 0;
    std::vector<SQLUSMALLINT> status_;
};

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
    DriverBuffer value;
    std::size_t length = 0;
    while (int(rows.size()) < maxRows) {
        const SQLRETURN rc = SQLFetch(stmt.Handle());
        if (rc == SQL_NO_DATA)
            break;
        stmt.Check(rc, QStringLiteral("行を取得できません"));
        std::vector<FieldValue> row;
        for (std::size_t c = 0; c < fields.size(); ++c) {
            if (GetValue(stmt, SQLUSMALLINT(c + 1), plans[c], value, length))
                row.push_back(ValueModel::FromFetched(*fields[c], value.Data(), length));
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
    try {
        // Both joined on every way out, the storing threads first.
        PagesAhead pages(fields);
        // Made for the first block they store.
        std::optional<StoreThreads> storing;
        // A value longer than its column's reported size (SQLite does not hold columns to their
        // declared size) can't be read again from a bulk-fetched block: the query is then run
        // again with a buffer that fits, or that column read in pieces.
        for (int attempt = 0;; ++attempt) {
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
                    field->Column().Reset(field->DataType, field->Column().KeepsUtf8());
            }
            const auto report = [&](qint64 rowsRead) {
                // Called between blocks, when no storing thread runs.
                pages.LendWhenLarge();
                if (progress && !progress(rowsRead)) {
                    // Closed rather than cancelled: after SQLCancel between two fetches
                    // unixODBC refuses the next call on the statement.
                    SQLFreeStmt(stmt.Handle(), SQL_CLOSE);
                    throw EDatabaseError(QStringLiteral("行の取得を中止しました"));
                }
            };
            try {
                Fetch(stmt, fields, plans, storing, report).Run();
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
