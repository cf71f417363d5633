// The best plain ODBC loop a user's own program could write for one query: linked to unixODBC's
// libodbc itself (no driver host in between), it runs the query in several ways, reads every
// value, and says which way was the fastest.
//
//   bestloop --query SQL [--settings NAME ATTRIBUTES]... [--blocks N[,N...]] [--rounds R]
//            [--rotate K] [--only VARIANT[,VARIANT...]] [--peak VARIANT] [--verbose]
//
// The connection string (ODBC's keywords, e.g. "DSN=x;UID=y;PWD=z") is the first line on the
// standard input, so that the password is never on a command line.
//
// A variant is text/numbers/settings/block:
//   text      narrow (SQL_C_CHAR, the driver's narrow text: UTF-8 here) or wide (SQL_C_WCHAR)
//   numbers   c:    integers as SQL_C_SLONG or SQL_C_SBIGINT, floating point as SQL_C_DOUBLE, dates
//                   and times as their structures, decimals as text
//             cnum: as c, decimals as SQL_C_NUMERIC structures of the column's precision and scale
//             text: every value as text of the variant's kind
//   settings  dsn (the data source's own) or the NAME of a --settings, whose ATTRIBUTES are
//             appended to the connection string (e.g. conntest's "UseDeclareFetch=1")
//   block     rows fetched at once into bound arrays (default 1000); a result with a long column
//             (a long type, or of no or more than 4,000 characters) binds the columns before the
//             first long one and reads the rest with SQLGetData, one row at a time
// Binary columns are read as SQL_C_BINARY in every variant.
//
// Each connection first reads the result once, untimed (the first reading pays for fresh memory).
// Each round runs every variant once, in an order turned by one place each round (and by K at
// the start). Output, one line each:
//   variant NAME SECONDS ROWS BYTES every round's time of each variant (execute and fetch), the
//                                   rows and the bytes of the values it read
//   failed NAME MESSAGE             a variant the driver refused
//   best NAME MEDIAN                the variant of the lowest median
// With --peak VARIANT: that variant is run once, and "peak NAME MiB-ABOVE MiB-BEFORE" says the
// process's peak resident memory above what it held before the query ran.
// --verbose adds each variant's median in words on the standard error.

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    std::string text;
    SQLCHAR state[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    for (SQLSMALLINT i = 1; SQL_SUCCEEDED(
             SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length));
         ++i) {
        if (!text.empty())
            text += " / ";
        text += reinterpret_cast<const char*>(state);
        text += ' ';
        text += reinterpret_cast<const char*>(message);
    }
    return text.empty() ? std::string("no diagnostics") : text;
}

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what)
{
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        throw Failure(std::string(what) + ": " + Diagnostics(type, handle));
}

double ResidentMiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t keyLength = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, keyLength, key) == 0)
            return std::strtod(line.c_str() + keyLength, nullptr) / 1024.0;
    }
    return 0;
}

enum class Text { Narrow, Wide };
enum class Numbers { C, CNumeric, AsText };

struct Variant {
    Text text = Text::Narrow;
    Numbers numbers = Numbers::C;
    std::size_t settings = 0;  // index into the settings: 0 is the data source's own
    SQLULEN block = 1000;
    std::string name;
};

struct Settings {
    std::string name;
    std::string attributes;
};

class Connection {
public:
    Connection(SQLHENV env, const std::string& connectionString)
    {
        Check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc_), SQL_HANDLE_ENV, env, "allocate");
        std::string copy = connectionString;
        const SQLRETURN rc =
            SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(copy.data()),
                             SQLSMALLINT(copy.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        std::fill(copy.begin(), copy.end(), '\0');
        if (!SQL_SUCCEEDED(rc)) {
            const std::string message = Diagnostics(SQL_HANDLE_DBC, dbc_);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
            throw Failure("connect: " + message);
        }
    }
    ~Connection()
    {
        SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    SQLHDBC Handle() const { return dbc_; }

private:
    SQLHDBC dbc_ = SQL_NULL_HDBC;
};

class Statement {
public:
    explicit Statement(SQLHDBC dbc)
    {
        Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_), SQL_HANDLE_DBC, dbc, "allocate");
    }
    ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    SQLHSTMT Handle() const { return stmt_; }

private:
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

struct Column {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLLEN size = 0;
    SQLSMALLINT precision = 0;
    SQLSMALLINT scale = 0;
    bool isLong = false;
    std::vector<char> data;
    std::vector<SQLLEN> ind;
};

bool IsBinary(SQLSMALLINT type)
{
    return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}

bool IsLongType(SQLSMALLINT type)
{
    return type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR || type == SQL_LONGVARBINARY;
}

// The C type and element size of one column for a variant.
void Plan(Column& col, SQLSMALLINT type, SQLULEN size, SQLSMALLINT digits, const Variant& v)
{
    const bool wide = v.text == Text::Wide;
    const SQLSMALLINT textType = wide ? SQL_C_WCHAR : SQL_C_CHAR;
    const auto asText = [&](SQLULEN characters) {
        col.cType = textType;
        col.size =
            wide ? SQLLEN((2 * characters + 1) * sizeof(SQLWCHAR)) : SQLLEN(4 * characters + 1);
    };
    col.isLong = IsLongType(type) || size == 0 || size > 4000;
    if (IsBinary(type)) {
        col.cType = SQL_C_BINARY;
        col.size = SQLLEN(std::max<SQLULEN>(size, 1));
        return;
    }
    const bool numbersAsC = v.numbers != Numbers::AsText;
    switch (type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
        col.isLong = false;
        if (numbersAsC) {
            col.cType = SQL_C_SLONG;
            col.size = sizeof(SQLINTEGER);
        } else {
            asText(12);
        }
        return;
    case SQL_BIGINT:
        col.isLong = false;
        if (numbersAsC) {
            col.cType = SQL_C_SBIGINT;
            col.size = sizeof(SQLBIGINT);
        } else {
            asText(21);
        }
        return;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_REAL:
        col.isLong = false;
        if (numbersAsC) {
            col.cType = SQL_C_DOUBLE;
            col.size = sizeof(SQLDOUBLE);
        } else {
            asText(32);
        }
        return;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        col.isLong = false;
        if (v.numbers == Numbers::CNumeric) {
            col.cType = SQL_C_NUMERIC;
            col.size = sizeof(SQL_NUMERIC_STRUCT);
            col.precision = SQLSMALLINT(std::clamp<SQLULEN>(size, 1, 38));
            col.scale = digits;
        } else {
            asText(std::max<SQLULEN>(size + 4, 48));
        }
        return;
    case SQL_TYPE_DATE:
        col.isLong = false;
        if (numbersAsC) {
            col.cType = SQL_C_TYPE_DATE;
            col.size = sizeof(SQL_DATE_STRUCT);
        } else {
            asText(12);
        }
        return;
    case SQL_TYPE_TIME:
        col.isLong = false;
        if (numbersAsC) {
            col.cType = SQL_C_TYPE_TIME;
            col.size = sizeof(SQL_TIME_STRUCT);
        } else {
            asText(20);
        }
        return;
    case SQL_TYPE_TIMESTAMP:
        col.isLong = false;
        if (numbersAsC) {
            col.cType = SQL_C_TYPE_TIMESTAMP;
            col.size = sizeof(SQL_TIMESTAMP_STRUCT);
        } else {
            asText(32);
        }
        return;
    default:
        asText(col.isLong ? 0 : size);
        return;
    }
}

// What a value adds to the checksum: its length and its first byte, so that no read can be left
// out by the compiler.
std::uint64_t Touch(SQLLEN ind, const char* value)
{
    return std::uint64_t(ind) + std::uint64_t(static_cast<unsigned char>(value[0]));
}

// Executes and reads the whole result; returns the number of rows and adds the bytes the
// driver handed over (as their lengths say) to `bytes`.
std::int64_t RunOnce(SQLHDBC dbc, const std::string& query, const Variant& v,
                     std::uint64_t& checksum, std::uint64_t& bytes)
{
    Statement statement(dbc);
    const SQLHSTMT stmt = statement.Handle();
    std::string sql = query;
    Check(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQLINTEGER(sql.size())),
          SQL_HANDLE_STMT, stmt, "execute");
    SQLSMALLINT columns = 0;
    Check(SQLNumResultCols(stmt, &columns), SQL_HANDLE_STMT, stmt, "columns");
    std::vector<Column> cols(std::size_t(columns > 0 ? columns : 0));
    std::size_t firstLong = cols.size();
    for (std::size_t c = 0; c < cols.size(); ++c) {
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        Check(SQLDescribeCol(stmt, SQLUSMALLINT(c + 1), nullptr, 0, nullptr, &type, &size, &digits,
                             &nullable),
              SQL_HANDLE_STMT, stmt, "describe");
        Plan(cols[c], type, size, digits, v);
        if (cols[c].isLong && firstLong == cols.size())
            firstLong = c;
    }
    const SQLULEN block = firstLong < cols.size() ? 1 : v.block;
    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> status(block);
    Check(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block), 0),
          SQL_HANDLE_STMT, stmt, "row array size");
    Check(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, stmt,
          "rows fetched");
    Check(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), SQL_HANDLE_STMT, stmt,
          "row status");
    SQLHDESC ard = SQL_NULL_HDESC;
    Check(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_HANDLE_STMT, stmt,
          "row descriptor");
    for (std::size_t c = 0; c < firstLong; ++c) {
        Column& col = cols[c];
        col.data.assign(std::size_t(col.size) * block, 0);
        col.ind.assign(block, 0);
        const auto number = SQLUSMALLINT(c + 1);
        Check(SQLBindCol(stmt, number, col.cType, col.data.data(), col.size, col.ind.data()),
              SQL_HANDLE_STMT, stmt, "bind");
        if (col.cType == SQL_C_NUMERIC) {
            // The precision and scale are the descriptor's, and setting them unbinds the
            // buffer: it is given again last.
            Check(SQLSetDescField(ard, SQLSMALLINT(number), SQL_DESC_TYPE,
                                  reinterpret_cast<SQLPOINTER>(SQLLEN(SQL_C_NUMERIC)), 0),
                  SQL_HANDLE_DESC, ard, "numeric type");
            Check(SQLSetDescField(ard, SQLSMALLINT(number), SQL_DESC_PRECISION,
                                  reinterpret_cast<SQLPOINTER>(SQLLEN(col.precision)), 0),
                  SQL_HANDLE_DESC, ard, "numeric precision");
            Check(SQLSetDescField(ard, SQLSMALLINT(number), SQL_DESC_SCALE,
                                  reinterpret_cast<SQLPOINTER>(SQLLEN(col.scale)), 0),
                  SQL_HANDLE_DESC, ard, "numeric scale");
            Check(SQLSetDescField(ard, SQLSMALLINT(number), SQL_DESC_INDICATOR_PTR, col.ind.data(),
                                  0),
                  SQL_HANDLE_DESC, ard, "numeric indicator");
            Check(SQLSetDescField(ard, SQLSMALLINT(number), SQL_DESC_OCTET_LENGTH_PTR,
                                  col.ind.data(), 0),
                  SQL_HANDLE_DESC, ard, "numeric length");
            Check(SQLSetDescField(ard, SQLSMALLINT(number), SQL_DESC_DATA_PTR, col.data.data(), 0),
                  SQL_HANDLE_DESC, ard, "numeric buffer");
        }
    }
    // A long value goes into a buffer as large as the largest so far and a little more:
    // sqliteodbc fills what a value leaves of it with zeros, so a far larger one would time that.
    constexpr std::size_t kSlack = 64;
    std::vector<char> longValue(firstLong < cols.size() ? 64 * 1024 : 0);
    std::int64_t rows = 0;
    for (;;) {
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            break;
        Check(rc, SQL_HANDLE_STMT, stmt, "fetch");
        // A warning here is a value cut or a row the driver could not convert: the way is not
        // one a user could take.
        if (rc == SQL_SUCCESS_WITH_INFO)
            throw Failure("fetch: " + Diagnostics(SQL_HANDLE_STMT, stmt));
        for (SQLULEN r = 0; r < fetched; ++r) {
            if (status[r] == SQL_ROW_ERROR)
                throw Failure("fetch: row " + std::to_string(rows + std::int64_t(r) + 1)
                              + " in error");
        }
        for (std::size_t c = 0; rows == 0 && c < firstLong; ++c) {
            // sqliteodbc takes SQL_C_NUMERIC and writes nothing: a structure of precision 0.
            const Column& col = cols[c];
            for (SQLULEN r = 0; col.cType == SQL_C_NUMERIC && r < fetched; ++r) {
                const auto* number = reinterpret_cast<const SQL_NUMERIC_STRUCT*>(
                    &col.data[r * std::size_t(col.size)]);
                if (col.ind[r] != SQL_NULL_DATA && number->precision == 0)
                    throw Failure("fetch: the driver leaves SQL_C_NUMERIC values empty");
            }
        }
        rows += std::int64_t(fetched);
        for (std::size_t c = 0; c < firstLong; ++c) {
            const Column& col = cols[c];
            for (SQLULEN r = 0; r < fetched; ++r) {
                checksum += Touch(col.ind[r], &col.data[r * std::size_t(col.size)]);
                bytes += std::uint64_t(std::max<SQLLEN>(col.ind[r], 0));
            }
        }
        for (std::size_t c = firstLong; c < cols.size(); ++c) {
            const Column& col = cols[c];
            const std::size_t terminator = col.cType == SQL_C_BINARY  ? 0
                                           : col.cType == SQL_C_WCHAR ? sizeof(SQLWCHAR)
                                                                      : 1;
            std::size_t have = 0;
            SQLLEN total = 0;
            for (bool first = true;; first = false) {
                SQLLEN ind = 0;
                const SQLRETURN got =
                    SQLGetData(stmt, SQLUSMALLINT(c + 1), col.cType, longValue.data() + have,
                               SQLLEN(longValue.size() - have), &ind);
                if (got == SQL_NO_DATA)
                    break;
                Check(got, SQL_HANDLE_STMT, stmt, "get data");
                if (first)
                    total = ind;
                if (got == SQL_SUCCESS || ind == SQL_NULL_DATA) {
                    if (ind > 0)
                        bytes += std::uint64_t(have) + std::uint64_t(ind);
                    break;
                }
                // Truncated: the buffer grows to the whole value (or by half where the driver
                // does not say its length) and the rest comes in one more call.
                have = longValue.size() - terminator;
                const std::size_t need = ind == SQL_NO_TOTAL ? longValue.size() * 3 / 2
                                                             : have + std::size_t(ind) + kSlack;
                longValue.resize((std::max(need, longValue.size() + 1) + 7) / 8 * 8);
            }
            checksum += Touch(total, longValue.data());
        }
    }
    return rows;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) {
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void Usage()
{
    std::fprintf(stderr,
                 "usage: bestloop --query SQL [--settings NAME ATTRIBUTES]... [--blocks N,...] "
                 "[--rounds R] [--rotate K] [--only VARIANT,...] [--peak VARIANT] [--verbose]\n"
                 "  (the connection string is the first line on the standard input)\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string query;
    std::vector<Settings> settings{{"dsn", {}}};
    std::vector<SQLULEN> blocks{1000};
    int rounds = 1;
    std::size_t rotate = 0;
    std::vector<std::string> only;
    std::string peak;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--query" && hasValue) {
            query = argv[++i];
        } else if (arg == "--settings" && i + 2 < argc) {
            const std::string name = argv[++i];
            const std::string attributes = argv[++i];
            if (name.empty() || name.find_first_of("/, \t") != std::string::npos)
                Usage();
            settings.push_back({name, attributes});
        } else if (arg == "--blocks" && hasValue) {
            blocks.clear();
            for (const std::string& b : Split(argv[++i], ',')) {
                const long long n = std::atoll(b.c_str());
                if (n <= 0)
                    Usage();
                blocks.push_back(SQLULEN(n));
            }
            if (blocks.empty())
                Usage();
        } else if (arg == "--rounds" && hasValue) {
            rounds = std::atoi(argv[++i]);
            if (rounds <= 0)
                Usage();
        } else if (arg == "--rotate" && hasValue) {
            rotate = std::size_t(std::max(0, std::atoi(argv[++i])));
        } else if (arg == "--only" && hasValue) {
            only = Split(argv[++i], ',');
        } else if (arg == "--peak" && hasValue) {
            peak = argv[++i];
        } else if (arg == "--verbose") {
            verbose = true;
        } else {
            Usage();
        }
    }
    if (query.empty())
        Usage();
    std::string connectionString;
    if (!std::getline(std::cin, connectionString) || connectionString.empty()) {
        std::fprintf(stderr, "bestloop: no connection string on the standard input\n");
        return 2;
    }
    if (!connectionString.empty() && connectionString.back() == '\r')
        connectionString.pop_back();

    std::vector<Variant> variants;
    for (std::size_t s = 0; s < settings.size(); ++s) {
        for (const SQLULEN block : blocks) {
            for (const Text text : {Text::Narrow, Text::Wide}) {
                for (const Numbers numbers : {Numbers::C, Numbers::CNumeric, Numbers::AsText}) {
                    Variant v{text, numbers, s, block, {}};
                    v.name = std::string(text == Text::Narrow ? "narrow" : "wide") + '/'
                             + (numbers == Numbers::C          ? "c"
                                : numbers == Numbers::CNumeric ? "cnum"
                                                               : "text")
                             + '/' + settings[s].name + '/' + std::to_string(block);
                    const std::vector<std::string>& wanted =
                        peak.empty() ? only : std::vector<std::string>{peak};
                    if (wanted.empty()
                        || std::find(wanted.begin(), wanted.end(), v.name) != wanted.end())
                        variants.push_back(v);
                }
            }
        }
    }
    if (variants.empty()) {
        std::fprintf(stderr, "bestloop: no variant of those names\n");
        return 2;
    }

    SQLHENV env = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    int exitCode = 0;
    try {
        // One connection for each of the settings in use, made before anything is timed.
        std::map<std::size_t, std::unique_ptr<Connection>> connections;
        for (const Variant& v : variants) {
            if (connections.count(v.settings))
                continue;
            std::string text = connectionString;
            if (!settings[v.settings].attributes.empty()) {
                if (!text.empty() && text.back() != ';')
                    text += ';';
                text += settings[v.settings].attributes;
            }
            connections[v.settings] = std::make_unique<Connection>(env, text);
            std::fill(text.begin(), text.end(), '\0');
        }
        std::fill(connectionString.begin(), connectionString.end(), '\0');
        std::uint64_t checksum = 0;
        // The first reading on a connection pays for memory the driver and the process have not
        // had before (psqlODBC's first took 1.0 to 1.5 s where the next took 0.25 s): each
        // connection reads the result once, untimed, before anything is timed. (Not for the
        // peak: that is what one reading takes.)
        for (auto& [index, connection] : connections) {
            if (!peak.empty())
                break;
            const auto first = std::find_if(variants.begin(), variants.end(),
                                            [&](const Variant& v) { return v.settings == index; });
            std::uint64_t bytes = 0;
            try {
                RunOnce(connection->Handle(), query, *first, checksum, bytes);
            } catch (const Failure&) {
                // The way is tried again below and reported there.
            }
        }
        if (!peak.empty()) {
            const Variant& v = variants.front();
            const double before = ResidentMiB("VmRSS:");
            std::uint64_t bytes = 0;
            RunOnce(connections[v.settings]->Handle(), query, v, checksum, bytes);
            std::printf("peak %s %.1f %.1f\n", v.name.c_str(), ResidentMiB("VmHWM:") - before,
                        before);
        } else {
            std::map<std::string, std::vector<double>> times;
            std::map<std::string, bool> failed;
            for (int round = 0; round < rounds; ++round) {
                for (std::size_t k = 0; k < variants.size(); ++k) {
                    const Variant& v =
                        variants[(k + rotate + std::size_t(round)) % variants.size()];
                    if (failed[v.name])
                        continue;
                    try {
                        std::uint64_t bytes = 0;
                        const auto start = std::chrono::steady_clock::now();
                        const std::int64_t rows =
                            RunOnce(connections[v.settings]->Handle(), query, v, checksum, bytes);
                        const double seconds =
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                                .count();
                        times[v.name].push_back(seconds);
                        std::printf("variant %s %.6f %lld %llu\n", v.name.c_str(), seconds,
                                    static_cast<long long>(rows),
                                    static_cast<unsigned long long>(bytes));
                    } catch (const Failure& e) {
                        failed[v.name] = true;
                        std::string message = e.what();
                        std::replace(message.begin(), message.end(), '\n', ' ');
                        std::printf("failed %s %s\n", v.name.c_str(), message.c_str());
                    }
                    std::fflush(stdout);
                }
            }
            std::string bestName;
            double best = 0;
            for (const auto& [name, list] : times) {
                const double median = Median(list);
                if (verbose)
                    std::fprintf(stderr, "  %-28s %.3f s (median of %zu)\n", name.c_str(), median,
                                 list.size());
                if (bestName.empty() || median < best) {
                    bestName = name;
                    best = median;
                }
            }
            if (bestName.empty())
                throw Failure("every variant failed");
            std::printf("best %s %.6f\n", bestName.c_str(), best);
        }
        if (verbose)
            std::fprintf(stderr, "  (checksum %llu)\n",
                         static_cast<unsigned long long>(checksum % 1000));
    } catch (const Failure& e) {
        std::fprintf(stderr, "bestloop: %s\n", e.what());
        exitCode = 1;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return exitCode;
}
