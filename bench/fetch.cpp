// Times TADOQuery::Open against a plain ODBC bulk-fetch loop over the same EMP-shaped table, and
// measures the memory both take and the bytes the data set stores per row.
//
//   fetch [--rows N] [--sqlite-dsn DSN] [--pg "Data Source=...;User ID=...;Password=..."]
//
// Without --sqlite-dsn the SQLite database and its data source are made in a temporary folder
// (ODBCINI is pointed there; data sources of ODBCSYSINI stay visible). The table BENCH_EMP is
// created anew with N rows (default 1,000,000) in each database.

#include "controls/DBGrid.h"
#include "controls/DataSource.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"
#include "odbc/ConnectionString.h"
#include "odbc/DatabaseError.h"
#include "odbc/OdbcDiagnostics.h"
#include "values/FieldColumn.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

const QString kProvider = QStringLiteral("OraOLEDB.Oracle.1");
const QString kQuery = QStringLiteral("SELECT * FROM BENCH_EMP\r\n");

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

// A plain ODBC connection: the loop to compare with, and setting up the table.
struct Plain {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;

    explicit Plain(const QString& adoConnectionString)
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

    // Column-wise bulk fetch of 1000 rows a block into buffers of the same C types the data set
    // binds; the values are only touched, not kept.
    qint64 FetchAll(quint64& checksum)
    {
        constexpr SQLULEN kBlock = 1000;
        SQLHSTMT stmt;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        Check(SQLExecDirectW(
                  stmt, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(kQuery.utf16())),
                  SQL_NTS),
              SQL_HANDLE_STMT, stmt, "execute");
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt, &columns);
        SQLULEN fetched = 0;
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlock), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        std::vector<SQLUSMALLINT> status(kBlock);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0);
        struct Column {
            SQLSMALLINT cType;
            SQLLEN size;
            std::vector<char> data;
            std::vector<SQLLEN> ind;
        };
        std::vector<Column> bound(static_cast<std::size_t>(columns));
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); ++c) {
            SQLSMALLINT type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLDescribeColW(stmt, c, nullptr, 0, nullptr, &type, &size, &digits, &nullable);
            Column& col = bound[c - 1];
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
                col.cType = SQL_C_WCHAR;
                col.size = SQLLEN((2 * size + 1) * 2);
                break;
            }
            col.data.resize(std::size_t(col.size) * kBlock);
            col.ind.resize(kBlock);
            SQLBindCol(stmt, c, col.cType, col.data.data(), col.size, col.ind.data());
        }
        qint64 rows = 0;
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA)
                break;
            Check(rc, SQL_HANDLE_STMT, stmt, "fetch");
            rows += qint64(fetched);
            for (const Column& col : bound)
                for (SQLULEN r = 0; r < fetched; ++r)
                    checksum += quint64(col.ind[r]) + quint8(col.data[r * std::size_t(col.size)]);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return rows;
    }
};

void CreateTable(Plain& db, bool postgres, qint64 rows)
{
    db.Exec(QStringLiteral("DROP TABLE IF EXISTS BENCH_EMP"));
    db.Exec(QStringLiteral(
        "CREATE TABLE BENCH_EMP (EMPNO INTEGER NOT NULL PRIMARY KEY, ENAME VARCHAR(20), "
        "JOB VARCHAR(9), MGR INTEGER, HIREDATE DATE, SAL NUMERIC(7,2), "
        "COMM NUMERIC(7,2), DEPTNO INTEGER)"));
    const QString job =
        QStringLiteral("CASE i % 5 WHEN 0 THEN 'CLERK' WHEN 1 THEN 'SALESMAN' WHEN 2 THEN "
                       "'MANAGER' WHEN 3 THEN 'ANALYST' ELSE 'PRESIDENT' END");
    const QString rest =
        QStringLiteral("CASE WHEN i % 10 = 0 THEN NULL ELSE 7839 END, %1, "
                       "800 + i % 4000 + 0.25, CASE WHEN i % 3 = 0 THEN i % 1000 + 0.5 END, "
                       "(i % 4 + 1) * 10");
    if (postgres) {
        db.Exec(
            QStringLiteral(
                "INSERT INTO BENCH_EMP SELECT i, 'EMP' || i, %1, %2 FROM generate_series(1, %3) AS g(i)")
                .arg(job, rest.arg(QStringLiteral("DATE '1980-01-01' + i % 10000")))
                .arg(rows));
        db.Exec(QStringLiteral("ANALYZE BENCH_EMP"));
    } else {
        db.Exec(QStringLiteral(
                    "INSERT INTO BENCH_EMP WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                    "FROM n WHERE i < %3) SELECT i, 'EMP' || i, %1, %2 FROM n")
                    .arg(job, rest.arg(QStringLiteral(
                                  "date('1980-01-01', '+' || (i % 10000) || ' days')")))
                    .arg(rows));
    }
}

// Peak resident memory since the last reset, in MiB.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double PeakMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

void Run(const QString& label, const QString& ado, bool postgres, qint64 rows, bool window)
{
    std::printf("\n%s%s: creating BENCH_EMP with %lld rows...\n", qPrintable(label),
                window ? " (grid shown)" : "", qlonglong(rows));
    std::fflush(stdout);
    {
        Plain setup(ado);
        CreateTable(setup, postgres, rows);
    }
    Plain plain(ado);

    TADOConnection connection;
    connection.SetLoginPrompt(false);
    connection.SetProvider(kProvider);
    connection.SetConnectionString(ado);
    connection.Open();
    TADOQuery query;
    query.SetConnection(&connection);
    query.SQLAdd(kQuery);
    // With --window the query is shown in the grid, as SQL Test shows it: the fetch then repaints
    // the window and counts the rows a few times a second.
    std::unique_ptr<TDataSource> dataSource;
    std::unique_ptr<TDBGrid> grid;
    if (window) {
        dataSource = std::make_unique<TDataSource>();
        dataSource->SetDataSet(&query);
        grid = std::make_unique<TDBGrid>();
        grid->SetDataSource(dataSource.get());
        grid->resize(640, 480);
        grid->show();
    }

    quint64 checksum = 0;
    plain.FetchAll(checksum);  // warm the caches once
    double bestPlain = 1e30, bestOpen = 1e30, peakPlain = 0, peakOpen = 0;
    qint64 plainRows = 0;
    auto timePlain = [&] {
        query.Close();
        ResetPeak();
        QElapsedTimer timer;
        timer.start();
        plainRows = plain.FetchAll(checksum);
        bestPlain = std::min(bestPlain, static_cast<double>(timer.nsecsElapsed()) / 1e9);
        peakPlain = std::max(peakPlain, PeakMiB());
    };
    auto timeOpen = [&] {
        query.Close();
        ResetPeak();
        QElapsedTimer timer;
        timer.start();
        query.Open();
        bestOpen = std::min(bestOpen, static_cast<double>(timer.nsecsElapsed()) / 1e9);
        peakOpen = std::max(peakOpen, PeakMiB());
    };
    // Each measured with nothing else held, in both orders, since what one run leaves in the
    // heap speeds up or slows down the next one; the best of each counts.
    for (int round = 0; round < 2; ++round) {
        timePlain();
        timeOpen();
        timeOpen();
        timePlain();
    }
    timeOpen();

    // Stored bytes against the budget: twice the UTF-16 size of the text, 8 bytes per number or
    // date (NULLs included).
    std::size_t stored = 0;
    double budget = 0;
    for (int f = 0; f < query.FieldCount(); ++f) {
        const TField* field = query.Fields(f);
        stored += field->Column().StoredBytes();
        if (field->DataType == TFieldType::ftString) {
            for (int r = 0; r < field->Column().Count(); ++r)
                if (!field->IsNullAt(r))
                    budget += 2.0 * 2.0 * double(field->Column().Text(r).size());
        } else {
            budget += 8.0 * field->Column().Count();
        }
    }
    const int count = query.RecordCount();
    if (count != plainRows || count != rows)
        Fail(QStringLiteral("row counts differ: %1 stored, %2 fetched, %3 made")
                 .arg(count)
                 .arg(plainRows)
                 .arg(rows));
    std::printf("  rows                 %d\n", count);
    std::printf("  plain bulk loop      %.3f s   peak %.1f MiB\n", bestPlain, peakPlain);
    std::printf("  TADOQuery::Open      %.3f s   peak %.1f MiB\n", bestOpen, peakOpen);
    std::printf("  ratio                %.2f   (target 1.30 or less)\n", bestOpen / bestPlain);
    std::printf("  stored bytes per row %.1f   (budget %.1f)\n", double(stored) / count,
                budget / count);
    std::printf("  (checksum %llu)\n", static_cast<unsigned long long>(checksum % 1000));
}

QString FindSqliteDriver()
{
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc",
                            "/usr/lib/odbc", "/usr/local/lib", "/usr/lib64"}) {
        const QString path =
            QDir(QString::fromLatin1(dir)).filePath(QStringLiteral("libsqlite3odbc.so"));
        if (QFile::exists(path))
            return path;
    }
    Fail(QStringLiteral("libsqlite3odbc.so not found (Debian package libsqliteodbc)"));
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
    qint64 rows = 1'000'000;
    QString sqliteDsn, pg;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--rows" && i + 1 < args.size())
            rows = args[++i].toLongLong();
        else if (args[i] == u"--sqlite-dsn" && i + 1 < args.size())
            sqliteDsn = args[++i];
        else if (args[i] == u"--pg" && i + 1 < args.size())
            pg = args[++i];
        else if (args[i] == u"--window")
            continue;
        else
            Fail(QStringLiteral(
                "usage: fetch [--rows N] [--window] [--sqlite-dsn DSN] [--pg ADO-CONNECTION-STRING]"));
    }
    if (rows <= 0)
        Fail(QStringLiteral("--rows must be positive"));

    QTemporaryDir temp;
    if (sqliteDsn.isEmpty()) {
        // StepAPI=1: sqliteodbc steps through the result instead of holding all of it.
        sqliteDsn = QStringLiteral("conntest_bench_sqlite");
        QFile ini(temp.filePath(QStringLiteral("odbc.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            Fail(QStringLiteral("cannot write %1").arg(ini.fileName()));
        QTextStream(&ini) << "[" << sqliteDsn << "]\nDriver = " << FindSqliteDriver()
                          << "\nDatabase = " << temp.filePath(QStringLiteral("bench.db"))
                          << "\nStepAPI = 1\n";
        ini.close();
        qputenv("ODBCINI", QFile::encodeName(ini.fileName()));
    }
    try {
        Run(QStringLiteral("SQLite (%1)").arg(sqliteDsn),
            ConnectionString::Build(sqliteDsn, QString(), QString()), false, rows, window);
        if (!pg.isEmpty())
            Run(QStringLiteral("PostgreSQL"), pg, true, rows, window);
    } catch (const EDatabaseError& e) {
        Fail(e.Message());
    }
    return 0;
}
