// Times TADOQuery::Open against the best plain ODBC loop of the same driver over tables of four
// shapes, and measures the memory both take (each in a process of its own) and the bytes the
// data set stores.
//
//   fetch [--shape emp|wide|japanese|long|all] [--rows N] [--rounds R] [--window]
//         [--sqlite-dsn DSN] [--pg "Data Source=...;User ID=...;Password=..."]
//         [--mariadb "Data Source=...;User ID=...;Password=..."]
//
// Shapes (the table BENCH_<SHAPE> is created anew in each database and stays there):
//   emp       EMP's eight columns, 1,000,000 rows
//   wide      60 columns (integers, short texts, decimals), 200,000 rows
//   japanese  an integer and 340 Japanese characters in a VARCHAR(400), 100,000 rows
//   long      an integer and 1 MiB of text, 1,000 rows
// --rows replaces the shape's number of rows. Without --sqlite-dsn the SQLite database and its
// data source are made in a temporary folder (ODBCINI is pointed there). Each figure is the
// median of R rounds (default 5) in which the plain loop and Open take turns in changing order;
// the peaks come from one child process each, which connects, reads the result once and reports
// its peak resident memory above what it held before reading.
//
// The plain loop binds every column in blocks of 1,000 rows, text as UTF-16 on PostgreSQL and as
// UTF-8 elsewhere, and numbers and dates once as C numbers and structures (decimals as text) and
// once as narrow text; the faster of the two is the one compared with. A long column is read with one
// SQLGetData per value into a buffer that holds it (as large as the largest value so far: a value
// larger than that takes a second call). The peak is the C-number loop's.

#include "SqliteDriver.h"
#include "controls/FetchPump.h"
#include "controls/grid/DBGrid.h"
#include "controls/grid/DataSource.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"
#include "odbc/driver/ConnectionString.h"
#include "odbc/driver/OdbcDataSources.h"
#include "odbc/wrapper/DatabaseError.h"
#include "odbc/wrapper/OdbcDiagnostics.h"
#include "values/FieldColumn.h"
#include "values/ValueModel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const QString kProvider = QStringLiteral("OraOLEDB.Oracle.1");

enum class Db { SQLite, PostgreSQL, MariaDB };

[[noreturn]] void Fail(const QString& what)
{
    std::fprintf(stderr, "fetch: %s\n", qPrintable(what));
    std::exit(1);
}

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what)
{
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        Fail(QStringLiteral("%1: %2").arg(
            QLatin1String(what), OdbcDiagnostics::Join(OdbcDiagnostics::Read(type, handle))));
}

QString Query(const QString& shape)
{
    return QStringLiteral("SELECT * FROM BENCH_%1\r\n").arg(shape.toUpper());
}

// A plain ODBC connection: the loop to compare with, and setting up the tables.
struct Plain {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    Db db;

    Plain(const QString& adoConnectionString, Db kind) : db(kind)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const QString odbc = ConnectionString::ToOdbc(adoConnectionString);
        Check(SQLDriverConnectW(
                  dbc, nullptr,
                  const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(odbc.utf16())), SQL_NTS,
                  nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, dbc, "connect");
    }
    ~Plain()
    {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    Plain(const Plain&) = delete;
    Plain& operator=(const Plain&) = delete;

    void Exec(const QString& sql)
    {
        SQLHSTMT stmt;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        Check(SQLExecDirectW(stmt,
                             const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(sql.utf16())),
                             SQL_NTS),
              SQL_HANDLE_STMT, stmt, qPrintable(sql.left(60)));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }

    // numbersAsText: numbers and dates bound as narrow text, which psqlODBC hands out faster
    // than C numbers.
    qint64 FetchAll(const QString& query, quint64& checksum, bool numbersAsText = false)
    {
        constexpr SQLULEN kBlock = 1000;
        SQLHSTMT stmt;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        Check(SQLExecDirectW(
                  stmt, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(query.utf16())),
                  SQL_NTS),
              SQL_HANDLE_STMT, stmt, "execute");
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt, &columns);
        struct Column {
            SQLSMALLINT cType = 0;
            SQLLEN size = 0;
            bool isLong = false;
            std::vector<char> data;
            std::vector<SQLLEN> ind;
        };
        std::vector<Column> cols(static_cast<std::size_t>(columns));
        bool anyLong = false;
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); ++c) {
            SQLSMALLINT type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLDescribeColW(stmt, c, nullptr, 0, nullptr, &type, &size, &digits, &nullable);
            Column& col = cols[c - 1];
            switch (type) {
            case SQL_INTEGER:
            case SQL_SMALLINT:
            case SQL_BIGINT:
                col.cType = SQL_C_SBIGINT;
                col.size = 8;
                break;
            case SQL_DOUBLE:
            case SQL_FLOAT:
            case SQL_REAL:
                col.cType = SQL_C_DOUBLE;
                col.size = 8;
                break;
            case SQL_NUMERIC:
            case SQL_DECIMAL:
                col.cType = SQL_C_CHAR;
                col.size = SQLLEN(std::max<SQLULEN>(size + 4, 48));
                break;
            case SQL_TYPE_DATE:
                col.cType = SQL_C_TYPE_DATE;
                col.size = sizeof(SQL_DATE_STRUCT);
                break;
            default:
                col.isLong = size == 0 || size > 4000;
                // sqliteodbc has no wide entry points: the driver manager would convert.
                if (db != Db::PostgreSQL) {
                    col.cType = SQL_C_CHAR;
                    col.size = SQLLEN(4 * size + 1);
                } else {
                    col.cType = SQL_C_WCHAR;
                    col.size = SQLLEN((2 * size + 1) * 2);
                }
                break;
            }
            if (numbersAsText && col.cType != SQL_C_WCHAR && col.cType != SQL_C_CHAR) {
                col.cType = SQL_C_CHAR;
                col.size = 48;
            }
            anyLong = anyLong || col.isLong;
        }
        const SQLULEN block = anyLong ? 1 : kBlock;
        SQLULEN fetched = 0;
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        std::vector<SQLUSMALLINT> status(block);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0);
        // Long columns come last in these tables; those before them are bound. The buffer is
        // as large as the largest value so far and a little more: sqliteodbc fills what a value
        // leaves of it with zeros (strncpy), so a far larger one would time that filling.
        constexpr std::size_t kSlack = 64;
        std::vector<char> longValue(anyLong ? 64 * 1024 : 0);
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); ++c) {
            Column& col = cols[c - 1];
            if (col.isLong)
                continue;
            col.data.resize(std::size_t(col.size) * block);
            col.ind.resize(block);
            SQLBindCol(stmt, c, col.cType, col.data.data(), col.size, col.ind.data());
        }
        qint64 rows = 0;
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA)
                break;
            Check(rc, SQL_HANDLE_STMT, stmt, "fetch");
            rows += qint64(fetched);
            for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); ++c) {
                const Column& col = cols[c - 1];
                if (col.isLong) {
                    SQLLEN ind = 0;
                    SQLRETURN got = SQLGetData(stmt, c, col.cType, longValue.data(),
                                               SQLLEN(longValue.size()), &ind);
                    Check(got, SQL_HANDLE_STMT, stmt, "get data");
                    const std::size_t terminator = col.cType == SQL_C_WCHAR ? 2 : 1;
                    if (got == SQL_SUCCESS_WITH_INFO && ind != SQL_NO_TOTAL
                        && std::size_t(ind) + terminator > longValue.size()) {
                        // Only while the buffer grows to the largest value: the rest in one more
                        // call.
                        const std::size_t have = longValue.size() - terminator;
                        longValue.resize(std::size_t(ind) + terminator + kSlack);
                        SQLLEN rest = 0;
                        Check(SQLGetData(stmt, c, col.cType, longValue.data() + have,
                                         SQLLEN(longValue.size() - have), &rest),
                              SQL_HANDLE_STMT, stmt, "get data");
                    }
                    checksum += quint64(ind) + quint8(longValue[0]);
                    continue;
                }
                for (SQLULEN r = 0; r < fetched; ++r)
                    checksum += quint64(col.ind[r]) + quint8(col.data[r * std::size_t(col.size)]);
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return rows;
    }
};

// Dialect pieces for making the tables.
QString Series(Db db, qint64 rows, const QString& select)
{
    switch (db) {
    case Db::PostgreSQL:
        return QStringLiteral("%1 FROM generate_series(1, %2) AS g(i)").arg(select).arg(rows);
    case Db::MariaDB:
        return QStringLiteral("%1 FROM (SELECT seq AS i FROM seq_1_to_%2) AS n")
            .arg(select)
            .arg(rows);
    case Db::SQLite:
        break;
    }
    return QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i "
                          "< %2) %1 FROM n")
        .arg(select)
        .arg(rows);
}

QString Concat(Db db, const QString& a, const QString& b)
{
    return db == Db::MariaDB ? QStringLiteral("CONCAT(%1, %2)").arg(a, b)
                             : QStringLiteral("(%1 || %2)").arg(a, b);
}

QString Repeat(Db db, const QString& text, int times)
{
    return db == Db::SQLite
               ? QStringLiteral("replace(hex(zeroblob(%1)), '00', '%2')").arg(times).arg(text)
               : QStringLiteral("repeat('%1', %2)").arg(text).arg(times);
}

qint64 DefaultRows(const QString& shape)
{
    return shape == u"emp"        ? 1'000'000
           : shape == u"wide"     ? 200'000
           : shape == u"japanese" ? 100'000
                                  : 1'000;
}

void CreateTable(Plain& p, const QString& shape, qint64 rows)
{
    const Db db = p.db;
    const QString table = QStringLiteral("BENCH_%1").arg(shape.toUpper());
    p.Exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(table));
    const QString text = db == Db::MariaDB ? QStringLiteral(" CHARACTER SET utf8mb4") : QString();
    QString columns, select;
    if (shape == u"emp") {
        columns = QStringLiteral(
            "EMPNO INTEGER NOT NULL PRIMARY KEY, ENAME VARCHAR(20), JOB VARCHAR(9), MGR INTEGER, "
            "HIREDATE DATE, SAL NUMERIC(7,2), COMM NUMERIC(7,2), DEPTNO INTEGER");
        const QString date =
            db == Db::PostgreSQL ? QStringLiteral("DATE '1980-01-01' + i % 10000")
            : db == Db::MariaDB
                ? QStringLiteral("DATE_ADD(DATE '1980-01-01', INTERVAL i % 10000 DAY)")
                : QStringLiteral("date('1980-01-01', '+' || (i % 10000) || ' days')");
        select = QStringLiteral(
                     "SELECT i, %1, CASE i % 5 WHEN 0 THEN 'CLERK' WHEN 1 THEN 'SALESMAN' WHEN 2 "
                     "THEN 'MANAGER' WHEN 3 THEN 'ANALYST' ELSE 'PRESIDENT' END, "
                     "CASE WHEN i % 10 = 0 THEN NULL ELSE 7839 END, %2, 800 + i % 4000 + 0.25, "
                     "CASE WHEN i % 3 = 0 THEN i % 1000 + 0.5 END, (i % 4 + 1) * 10")
                     .arg(Concat(db, QStringLiteral("'EMP'"), QStringLiteral("i")), date);
    } else if (shape == u"wide") {
        QStringList defs{QStringLiteral("ID INTEGER NOT NULL PRIMARY KEY")};
        QStringList values{QStringLiteral("i")};
        for (int k = 1; k < 60; ++k) {
            const QString name = QStringLiteral("C%1").arg(k, 2, 10, QChar(u'0'));
            switch (k % 3) {
            case 0:
                defs << name + QStringLiteral(" INTEGER");
                values << QStringLiteral("i + %1").arg(k);
                break;
            case 1:
                defs << name + QStringLiteral(" VARCHAR(20)") + text;
                values << Concat(db, QStringLiteral("'v%1-'").arg(k), QStringLiteral("i"));
                break;
            default:
                defs << name + QStringLiteral(" NUMERIC(9,2)");
                values << QStringLiteral("i % 100000 + 0.25");
                break;
            }
        }
        columns = defs.join(u", ");
        select = QStringLiteral("SELECT ") + values.join(u", ");
    } else if (shape == u"japanese") {
        columns = QStringLiteral("ID INTEGER NOT NULL PRIMARY KEY, T VARCHAR(400)") + text;
        // 14 characters a unit: cut to 340.
        select = QStringLiteral("SELECT i, substr(%1, 1, 340)")
                     .arg(Repeat(db, QStringLiteral("日本語の文字列ですデータ表示"), 25));
    } else {
        columns = QStringLiteral("ID INTEGER NOT NULL PRIMARY KEY, T %1")
                      .arg(db == Db::MariaDB ? QStringLiteral("LONGTEXT") + text
                                             : QStringLiteral("TEXT"));
    }
    p.Exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns));
    if (shape == u"long") {
        // One statement a row: MariaDB holds an INSERT ... SELECT of 1 GB as one transaction.
        for (qint64 i = 1; i <= rows; ++i)
            p.Exec(QStringLiteral("INSERT INTO %1 VALUES (%2, %3)")
                       .arg(table)
                       .arg(i)
                       .arg(Concat(db, QStringLiteral("'%1'").arg(i),
                                   Repeat(db, QStringLiteral("abcdefghijklmnop"), 65536))));
    } else {
        p.Exec(QStringLiteral("INSERT INTO %1 %2").arg(table, Series(db, rows, select)));
    }
    if (db == Db::PostgreSQL)
        p.Exec(QStringLiteral("ANALYZE %1").arg(table));
}

double ResidentMiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The data source's settings: its odbc.ini section (as the driver manager reads it) and the
// connection string without the password.
QString Settings(const QString& ado)
{
    QString dataSource;
    QStringList given;
    for (const auto& [keyword, value] : ConnectionString::Parse(ado)) {
        if (keyword.compare(u"Data Source", Qt::CaseInsensitive) == 0)
            dataSource = value;
        else if (keyword.compare(u"Password", Qt::CaseInsensitive) != 0 && !value.isEmpty())
            given << keyword + u'=' + value;
    }
    QStringList keys;
    if (const auto source = OdbcDataSources::Find(dataSource)) {
        QFile ini(source->File);
        if (ini.open(QIODevice::ReadOnly)) {
            bool inside = false;
            for (const QByteArray& raw : ini.readAll().split('\n')) {
                const QString line = QString::fromUtf8(raw).trimmed();
                if (line.startsWith(u'['))
                    inside =
                        line.mid(1, line.indexOf(u']') - 1).compare(dataSource, Qt::CaseInsensitive)
                        == 0;
                else if (inside && line.contains(u'=') && !line.startsWith(u';')
                         && !line.startsWith(u'#'))
                    keys << line.section(u'=', 0, 0).trimmed() + u'='
                                + line.section(u'=', 1).trimmed();
            }
        }
    }
    return QStringLiteral("%1 [%2]%3")
        .arg(dataSource, keys.join(u"; "), given.isEmpty() ? QString() : u' ' + given.join(u"; "));
}

std::unique_ptr<TADOConnection> OpenConnection(const QString& ado)
{
    auto connection = std::make_unique<TADOConnection>();
    connection->SetLoginPrompt(false);
    connection->SetProvider(kProvider);
    connection->SetConnectionString(ado);
    connection->Open();
    return connection;
}

// Bytes the data set stores (its columns and its order of records), and the budget: the UTF-16
// size of the text, the binary data, and 8 bytes per number or date (NULLs included).
void StoredAndBudget(const TADOQuery& query, double& stored, double& budget)
{
    stored = double(query.StoredBytes());
    budget = 0;
    for (int f = 0; f < query.FieldCount(); ++f) {
        const TField* field = query.Fields(f);
        const FieldColumn& column = field->Column();
        if (ValueModel::StorageOf(field->DataType) == ValueModel::Storage::Number) {
            budget += 8.0 * column.Count();
            continue;
        }
        for (int r = 0; r < column.Count(); ++r) {
            if (column.IsNull(r))
                continue;
            const FieldValue value = column.Get(r);
            budget += value.IsBytes() ? double(value.BytesValue().size())
                                      : 2.0 * double(column.Text(r).size());
        }
    }
}

// The child: one reading, its peak above what the process held before it.
int Child(const QString& which, const QString& ado, Db db, const QString& shape)
{
    const QString query = Query(shape);
    if (which == u"plain") {
        Plain plain(ado, db);
        const double before = ResidentMiB("VmRSS:");
        quint64 checksum = 0;
        plain.FetchAll(query, checksum);
        std::printf("%.1f %.1f\n", ResidentMiB("VmHWM:") - before, before);
        return 0;
    }
    const auto connection = OpenConnection(ado);
    TADOQuery q;
    q.SetConnection(connection.get());
    q.SQLAdd(query);
    const double before = ResidentMiB("VmRSS:");
    q.Open();
    std::printf("%.1f %.1f\n", ResidentMiB("VmHWM:") - before, before);
    return 0;
}

QStringList ChildPeak(const QString& which, const QString& ado, Db db, const QString& shape)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), which, QStringLiteral("--ado"), ado,
                 QStringLiteral("--db"), QString::number(int(db)), QStringLiteral("--shape"),
                 shape});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        Fail(QStringLiteral("the %1 child failed").arg(which));
    return QString::fromLatin1(child.readAllStandardOutput()).split(u' ');
}

void Run(const QString& label, const QString& ado, Db db, const QString& shape, qint64 rows,
         int rounds, bool window)
{
    std::printf("\n%s, %s%s: creating BENCH_%s with %lld rows...\n", qPrintable(label),
                qPrintable(shape), window ? " (grid shown)" : "", qPrintable(shape.toUpper()),
                qlonglong(rows));
    std::printf("  data source          %s\n", qPrintable(Settings(ado)));
    std::fflush(stdout);
    {
        Plain setup(ado, db);
        CreateTable(setup, shape, rows);
    }
    const QString sql = Query(shape);
    Plain plain(ado, db);
    const auto connection = OpenConnection(ado);
    TADOQuery query;
    query.SetConnection(connection.get());
    query.SQLAdd(sql);
    // With --window the query is shown in the grid, as SQL Test shows it: the fetch then repaints
    // the window and counts the rows a few times a second.
    std::unique_ptr<TDataSource> dataSource;
    std::unique_ptr<TDBGrid> grid;
    if (window) {
        dataSource = std::make_unique<TDataSource>();
        dataSource->SetDataSet(&query);
        grid = std::make_unique<TDBGrid>();
        grid->SetDataSource(dataSource.get());
        connection->SetWait(grid->Pump());
        grid->resize(640, 480);
        grid->show();
    }

    quint64 checksum = 0;
    plain.FetchAll(sql, checksum);  // warm the caches once
    std::vector<double> plainTimes, textTimes, openTimes;
    qint64 plainRows = 0;
    auto timePlain = [&] {
        query.Close();
        QElapsedTimer timer;
        timer.start();
        plainRows = plain.FetchAll(sql, checksum);
        plainTimes.push_back(double(timer.nsecsElapsed()) / 1e9);
        timer.start();
        plain.FetchAll(sql, checksum, true);
        textTimes.push_back(double(timer.nsecsElapsed()) / 1e9);
    };
    auto timeOpen = [&] {
        query.Close();
        QElapsedTimer timer;
        timer.start();
        query.Open();
        openTimes.push_back(double(timer.nsecsElapsed()) / 1e9);
    };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            timePlain();
            timeOpen();
        } else {
            timeOpen();
            timePlain();
        }
    }
    double stored = 0, budget = 0;
    StoredAndBudget(query, stored, budget);
    const int count = query.RecordCount();
    query.Close();
    if (count != plainRows || count != rows)
        Fail(QStringLiteral("row counts differ: %1 stored, %2 fetched, %3 made")
                 .arg(count)
                 .arg(plainRows)
                 .arg(rows));
    const QStringList plainPeak = ChildPeak(QStringLiteral("plain"), ado, db, shape);
    const QStringList openPeak = ChildPeak(QStringLiteral("open"), ado, db, shape);
    const double numberMedian = Median(plainTimes), textMedian = Median(textTimes);
    const double plainMedian = std::min(numberMedian, textMedian), openMedian = Median(openTimes);
    std::printf("  rows                 %d, medians of %d rounds\n", count, rounds);
    std::printf("  plain loop           %.3f s (numbers as C numbers), %.3f s (as text)\n",
                numberMedian, textMedian);
    std::printf("  best plain loop      %.3f s   peak +%s MiB (process %s MiB before)\n",
                plainMedian, qPrintable(plainPeak.value(0)),
                qPrintable(plainPeak.value(1).trimmed()));
    std::printf("  TADOQuery::Open      %.3f s   peak +%s MiB (process %s MiB before)\n",
                openMedian, qPrintable(openPeak.value(0)), qPrintable(openPeak.value(1).trimmed()));
    std::printf("  ratio to the best    %.2f   (goal 1.10 or less)\n", openMedian / plainMedian);
    std::printf(
        "  stored               %.1f MiB, %.2fx the budget of %.1f MiB (goal 1.20 or less)\n",
        stored / 1048576.0, stored / budget, budget / 1048576.0);
    std::printf("  Open's peak          %.2fx what it stores (goal 1.30 or less)\n",
                openPeak.value(0).toDouble() * 1048576.0 / stored);
    std::printf("  (checksum %llu)\n", static_cast<unsigned long long>(checksum % 1000));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    bool window = false;
    for (int i = 1; i < argc; ++i)
        window = window || std::strcmp(argv[i], "--window") == 0;
    // The grid needs a widget application (QT_QPA_PLATFORM=offscreen needs no display), and a
    // runtime folder of its own where the session has none, so that Qt leaves none behind.
    QTemporaryDir runtime;
    if (window && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid()) {
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    std::unique_ptr<QCoreApplication> application =
        window ? std::make_unique<QApplication>(argc, argv)
               : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *application;
    qint64 rows = 0;
    int rounds = 5;
    QString sqliteDsn, pg, mariadb, shape = QStringLiteral("emp"), child, childAdo;
    int childDb = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--rows" && i + 1 < args.size())
            rows = args[++i].toLongLong();
        else if (args[i] == u"--rounds" && i + 1 < args.size())
            rounds = args[++i].toInt();
        else if (args[i] == u"--shape" && i + 1 < args.size())
            shape = args[++i];
        else if (args[i] == u"--sqlite-dsn" && i + 1 < args.size())
            sqliteDsn = args[++i];
        else if (args[i] == u"--pg" && i + 1 < args.size())
            pg = args[++i];
        else if (args[i] == u"--mariadb" && i + 1 < args.size())
            mariadb = args[++i];
        else if (args[i] == u"--child" && i + 1 < args.size())
            child = args[++i];
        else if (args[i] == u"--ado" && i + 1 < args.size())
            childAdo = args[++i];
        else if (args[i] == u"--db" && i + 1 < args.size())
            childDb = args[++i].toInt();
        else if (args[i] == u"--window")
            continue;
        else
            Fail(QStringLiteral("usage: fetch [--shape emp|wide|japanese|long|all] [--rows N] "
                                "[--rounds R] [--window] [--sqlite-dsn DSN] [--pg ADO-STRING] "
                                "[--mariadb ADO-STRING]"));
    }
    try {
        if (!child.isEmpty())
            return Child(child, childAdo, Db(childDb), shape);
        const QStringList shapes =
            shape == u"all" ? QStringList{"emp", "wide", "japanese", "long"} : QStringList{shape};
        for (const QString& s : shapes) {
            if (!QStringList{"emp", "wide", "japanese", "long"}.contains(s))
                Fail(QStringLiteral("unknown shape %1").arg(s));
        }
        if (rows < 0 || rounds <= 0)
            Fail(QStringLiteral("--rows and --rounds must be positive"));

        QTemporaryDir temp;
        if (sqliteDsn.isEmpty()) {
            // StepAPI=1: sqliteodbc steps through the result instead of holding all of it.
            sqliteDsn = QStringLiteral("conntest_bench_sqlite");
            QFile ini(temp.filePath(QStringLiteral("odbc.ini")));
            if (!ini.open(QIODevice::WriteOnly))
                Fail(QStringLiteral("cannot write %1").arg(ini.fileName()));
            QTextStream(&ini) << "[" << sqliteDsn << "]\nDriver = " << SqliteDriverPath()
                              << "\nDatabase = " << temp.filePath(QStringLiteral("bench.db"))
                              << "\nStepAPI = 1\n";
            ini.close();
            qputenv("ODBCINI", QFile::encodeName(ini.fileName()));
        }
        for (const QString& s : shapes) {
            const qint64 n = rows > 0 ? rows : DefaultRows(s);
            Run(QStringLiteral("SQLite"), ConnectionString::Build(sqliteDsn, QString(), QString()),
                Db::SQLite, s, n, rounds, window);
            if (!pg.isEmpty())
                Run(QStringLiteral("PostgreSQL"), pg, Db::PostgreSQL, s, n, rounds, window);
            if (!mariadb.isEmpty())
                Run(QStringLiteral("MariaDB"), mariadb, Db::MariaDB, s, n, rounds, window);
        }
    } catch (const EDatabaseError& e) {
        Fail(e.Message());
    }
    return 0;
}
