// Buffers in shared memory (SharedBuffer): the driver host has the driver fetch straight into
// them. What must hold: a block goes into the buffers bound for it and no other (the fetcher binds
// two sets in turn), memory given back is never written, a buffer of the process's own still gets
// its copy, and a host's end leaves the buffers to the process, where the next host fetches into
// them again. On the plain ODBC C API, over SQLite.
#include <QtTest/QTest>
#include <algorithm>
#include <cstring>
#include <memory>
#include <sqlext.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestDb.h"
#include "TestMain.h"
#include "host/HostClient.h"
#include "odbc/wrapper/SharedBuffer.h"

using TestDb::Kind;

namespace {

constexpr SQLULEN kRows = 100;
constexpr SQLLEN kTextBytes = 16;
// 250 rows: two full blocks and a half one.
const char* const kCountingQuery =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
    "SELECT i, CASE WHEN i % 7 = 0 THEN NULL ELSE printf('v%05d', i) END FROM n";

std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle)
{
    SQLWCHAR state[6] = {};
    SQLWCHAR text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, 1, state, &native, text, 512, &length)))
        return {};
    return (QString::fromUtf16(reinterpret_cast<const char16_t*>(state)) + u' '
            + QString::fromUtf16(reinterpret_cast<const char16_t*>(text)))
        .toStdString();
}

// One connection and a statement that has run the query, set to blocks of kRows rows.
struct Fetching {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLULEN fetched = 0;

    explicit Fetching(const char* query, SQLULEN rows = kRows)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const std::string in = "DSN=" + TestDb::dsn(Kind::SQLite).toStdString();
        if (!SQL_SUCCEEDED(SQLDriverConnect(
                dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(in.c_str())), SQL_NTS,
                nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
            throw std::runtime_error(Diagnostic(SQL_HANDLE_DBC, dbc));
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        if (!SQL_SUCCEEDED(
                SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query)), SQL_NTS)))
            throw std::runtime_error(Diagnostic(SQL_HANDLE_STMT, stmt));
    }
    ~Fetching()
    {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    Fetching(const Fetching&) = delete;
    Fetching& operator=(const Fetching&) = delete;
};

// One set of bound buffers of the counting query: numbers and texts, each with its indicators,
// in shared memory or in the process's own (a std::vector).
struct BufferSet {
    SharedBuffer<SQLINTEGER> sharedNumbers;
    SharedBuffer<char> sharedTexts;
    SharedBuffer<SQLLEN> sharedLengths;
    std::vector<SQLINTEGER> ownNumbers;
    std::vector<SQLLEN> ownIndicators;
    SQLINTEGER* numbers = nullptr;
    char* texts = nullptr;
    SQLLEN* numberIndicators = nullptr;
    SQLLEN* textIndicators = nullptr;

    explicit BufferSet(bool sharedValues, bool sharedIndicators)
        : sharedNumbers(kRows, 0),
          sharedTexts(kRows * kTextBytes, 0),
          sharedLengths(2 * kRows, 0),
          ownNumbers(kRows, 0),
          ownIndicators(2 * kRows, 0)
    {
        numbers = sharedValues ? sharedNumbers.data() : ownNumbers.data();
        texts = sharedTexts.data();
        numberIndicators = sharedIndicators ? sharedLengths.data() : ownIndicators.data();
        textIndicators = numberIndicators + kRows;
    }
    void Bind(SQLHSTMT stmt) const
    {
        SQLBindCol(stmt, 1, SQL_C_SLONG, numbers, 0, numberIndicators);
        SQLBindCol(stmt, 2, SQL_C_CHAR, texts, kTextBytes, textIndicators);
    }
    // Every byte the driver may write, set to `mark`.
    void Mark(char mark)
    {
        std::memset(numbers, mark, kRows * sizeof(SQLINTEGER));
        std::memset(texts, mark, kRows * kTextBytes);
        std::memset(numberIndicators, mark, 2 * kRows * sizeof(SQLLEN));
    }
    bool Marked(char mark) const
    {
        const auto all = [mark](const void* data, std::size_t bytes) {
            const auto* p = static_cast<const char*>(data);
            return std::all_of(p, p + bytes, [mark](char c) { return c == mark; });
        };
        return all(numbers, kRows * sizeof(SQLINTEGER)) && all(texts, kRows * kTextBytes)
               && all(numberIndicators, 2 * kRows * sizeof(SQLLEN));
    }
    // The block of `rows` rows from row `first` on, as the query gives it; else the first wrong one.
    QString Check(int first, SQLULEN rows) const
    {
        for (SQLULEN r = 0; r < rows; ++r) {
            const int i = first + int(r);
            char expected[kTextBytes] = {};
            std::snprintf(expected, sizeof expected, "v%05d", i);
            const bool null = i % 7 == 0;
            if (numberIndicators[r] == SQL_NULL_DATA || numbers[r] != i
                || (null ? textIndicators[r] != SQL_NULL_DATA
                         : textIndicators[r] != 6 || std::strcmp(texts + r * kTextBytes, expected)))
                return QStringLiteral("row %1 reads %2 / %3")
                    .arg(i)
                    .arg(numbers[r])
                    .arg(QString::fromLatin1(texts + r * kTextBytes));
        }
        return {};
    }
};

std::string StateOf(SQLHSTMT stmt)
{
    return Diagnostic(SQL_HANDLE_STMT, stmt).substr(0, 5);
}

}  // namespace

class TestSharedBuffers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TESTDB_REQUIRE(Kind::SQLite); }

    void eachBlockGoesIntoTheBuffersBoundForIt_data();
    void eachBlockGoesIntoTheBuffersBoundForIt();
    void memoryGivenBackIsNeverWritten_data();
    void memoryGivenBackIsNeverWritten();
    void piecesGoInPlace();
    void buffersOutliveTheirHost();
};

void TestSharedBuffers::eachBlockGoesIntoTheBuffersBoundForIt_data()
{
    QTest::addColumn<bool>("sharedValues");
    QTest::addColumn<bool>("sharedIndicators");
    QTest::newRow("values and indicators shared") << true << true;
    QTest::newRow("values shared, indicators own") << true << false;
    QTest::newRow("values own, indicators shared") << false << true;
}

// Two sets bound in turn, as the fetcher does: each block lands in the set bound for it, and the
// other set (which a storing thread reads meanwhile) is left as it was.
void TestSharedBuffers::eachBlockGoesIntoTheBuffersBoundForIt()
{
    QFETCH(bool, sharedValues);
    QFETCH(bool, sharedIndicators);
    Fetching fetching(kCountingQuery);
    BufferSet sets[2] = {BufferSet(sharedValues, sharedIndicators),
                         BufferSet(sharedValues, sharedIndicators)};
    int first = 1;
    for (int block = 0; block < 3; ++block) {
        BufferSet& into = sets[block % 2];
        BufferSet& other = sets[(block + 1) % 2];
        other.Mark('\x5a');
        into.Bind(fetching.stmt);
        QCOMPARE(SQLFetch(fetching.stmt), SQLRETURN(SQL_SUCCESS));
        QCOMPARE(fetching.fetched, block < 2 ? kRows : SQLULEN(50));
        QCOMPARE(into.Check(first, fetching.fetched), QString());
        QVERIFY2(other.Marked('\x5a'), "a block went into the set bound before");
        first += int(fetching.fetched);
    }
    QCOMPARE(SQLFetch(fetching.stmt), SQLRETURN(SQL_NO_DATA));
}

void TestSharedBuffers::memoryGivenBackIsNeverWritten_data()
{
    QTest::addColumn<bool>("freed");
    QTest::newRow("buffer given back, its place taken") << true;
    QTest::newRow("buffer shorter than the block") << false;
}

// A column still bound to memory that was given back (and that the next allocation has taken
// over) or that is shorter than the block: the fetch fails, and that memory is not touched.
void TestSharedBuffers::memoryGivenBackIsNeverWritten()
{
    QFETCH(bool, freed);
    Fetching fetching(kCountingQuery);
    SharedBuffer<SQLINTEGER> numbers(freed ? kRows : kRows - 1, 0);
    SharedBuffer<SQLLEN> indicators(kRows, 0);
    QVERIFY(numbers.Shared() && indicators.Shared());
    SQLINTEGER* const bound = numbers.data();
    SQLBindCol(fetching.stmt, 1, SQL_C_SLONG, bound, 0, indicators.data());
    if (freed) {
        QCOMPARE(SQLFetch(fetching.stmt), SQLRETURN(SQL_SUCCESS));
        QCOMPARE(bound[99], SQLINTEGER(100));
        numbers = SharedBuffer<SQLINTEGER>();
    }
    // What comes next in memory, or in the place given back.
    SharedBuffer<SQLINTEGER> next(kRows + 1, -1);
    if (freed)
        QCOMPARE(next.data(), bound);
    QCOMPARE(SQLFetch(fetching.stmt), SQLRETURN(SQL_ERROR));
    QCOMPARE(StateOf(fetching.stmt), std::string("HY090"));
    QVERIFY(
        std::all_of(next.data(), next.data() + next.size(), [](SQLINTEGER v) { return v == -1; }));
    // Bound to memory that holds the block, the fetch goes on where it was.
    SQLBindCol(fetching.stmt, 1, SQL_C_SLONG, next.data(), 0, indicators.data());
    QCOMPARE(SQLFetch(fetching.stmt), SQLRETURN(SQL_SUCCESS));
    QCOMPARE(next[0], SQLINTEGER(freed ? 101 : 1));
    QCOMPARE(next[kRows], SQLINTEGER(-1));
}

// SQLGetData into shared memory, piece after piece at the end of what came before (as the
// fetcher reads a long value); a buffer given back is refused.
void TestSharedBuffers::piecesGoInPlace()
{
    constexpr int kBytes = 300000;
    const std::string query =
        "SELECT replace(hex(zeroblob(" + std::to_string(kBytes / 2) + ")), '0', 'a') || 'end'";
    Fetching fetching(query.c_str(), 1);
    QCOMPARE(SQLFetch(fetching.stmt), SQLRETURN(SQL_SUCCESS));
    SharedBuffer<char> value(1 << 16, 0);
    QVERIFY(value.Shared());
    std::size_t length = 0;
    for (;;) {
        if (value.size() - length < 1024)
            value.resize(value.size() * 2);
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(fetching.stmt, 1, SQL_C_CHAR, value.data() + length,
                                        SQLLEN(value.size() - length), &indicator);
        if (rc == SQL_NO_DATA)
            break;
        QVERIFY2(SQL_SUCCEEDED(rc), Diagnostic(SQL_HANDLE_STMT, fetching.stmt).c_str());
        const std::size_t room = value.size() - length - 1;
        if (rc == SQL_SUCCESS) {
            length += std::size_t(indicator);
            break;
        }
        length += room;
    }
    QCOMPARE(length, std::size_t(kBytes + 3));
    QCOMPARE(std::string(value.data() + kBytes - 2, 5), std::string("aaend"));
    QVERIFY(std::all_of(value.data(), value.data() + kBytes, [](char c) { return c == 'a'; }));

    Fetching again(query.c_str(), 1);
    QCOMPARE(SQLFetch(again.stmt), SQLRETURN(SQL_SUCCESS));
    auto given = std::make_unique<SharedBuffer<char>>(1 << 16, 0);
    char* const gone = given->data();
    given.reset();
    SharedBuffer<char> next(1 << 16, 'z');
    QCOMPARE(next.data(), gone);
    SQLLEN indicator = 0;
    QCOMPARE(SQLGetData(again.stmt, 1, SQL_C_CHAR, gone + 1, 1 << 16, &indicator),
             SQLRETURN(SQL_ERROR));
    QCOMPARE(StateOf(again.stmt), std::string("HY090"));
    QVERIFY(std::all_of(next.data(), next.data() + next.size(), [](char c) { return c == 'z'; }));
}

// A host ended while columns are bound to shared memory: the buffers stay this process's, as
// they were, and the next connection's host fetches into them.
void TestSharedBuffers::buffersOutliveTheirHost()
{
    BufferSet set(true, true);
    {
        Fetching fetching(kCountingQuery);
        set.Bind(fetching.stmt);
        QCOMPARE(SQLFetch(fetching.stmt), SQLRETURN(SQL_SUCCESS));
        HostClient::Abandon(fetching.dbc);
        QCOMPARE(SQLFetch(fetching.stmt), SQLRETURN(SQL_ERROR));
        QCOMPARE(StateOf(fetching.stmt), std::string("08S01"));
        QCOMPARE(set.Check(1, kRows), QString());
        set.Mark('\x11');
        QVERIFY(set.Marked('\x11'));
    }
    Fetching fetching(kCountingQuery);
    set.Bind(fetching.stmt);
    QCOMPARE(SQLFetch(fetching.stmt), SQLRETURN(SQL_SUCCESS));
    QCOMPARE(set.Check(1, kRows), QString());
}

CONNTEST_TEST_MAIN(TestSharedBuffers)
#include "tst_sharedbuffers.moc"
