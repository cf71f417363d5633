// Times TADOQuery::Open against the best plain ODBC loop over the same query and data source, for
// tables of five shapes, and measures the memory both take and the bytes the data set stores.
//
//   fetch [--shape emp|wide|japanese|long|mixed|all] [--rows N] [--rounds R] [--candidates N]
//         [--verbose] [--window] [--sqlite-dsn DSN]
//         [--pg "Data Source=...;User ID=...;Password=..."]
//         [--mariadb "Data Source=...;User ID=...;Password=..."]
//
// Shapes (the table BENCH_<SHAPE> is created anew in each database and stays there):
//   emp       EMP's eight columns, 1,000,000 rows
//   wide      60 columns (integers, short texts, decimals), 200,000 rows
//   japanese  an integer and 340 Japanese characters in a VARCHAR(400), 100,000 rows
//   long      an integer and 1 MiB of text, 1,000 rows
//   mixed     an integer, 1 MiB of text and 1 MiB of binary data, 500 rows
// --rows replaces the shape's number of rows. Without --sqlite-dsn the SQLite database and its
// data source (StepAPI=1) are made in a temporary folder (ODBCINI is pointed at a copy of the
// user's odbc.ini with that data source added).
//
// The plain loop is bestloop, beside this program: linked to unixODBC's own libodbc, it loads the
// driver into its own process as a user's program would, where Open goes through the driver host.
// It reads the result in every way it knows (narrow and wide text, numbers as C types, decimals
// as text or SQL_C_NUMERIC, everything as text; the data source's settings and those conntest
// appends for the driver, DriverProfile's), once each; that first pass also warms the caches, and
// the fastest N ways (--candidates, 3 unless set, 0 for all) take part in R rounds (5 unless set)
// in which the loop and Open take turns in changing order. The loop's figure is the lowest of
// its ways' medians, Open's its median. --verbose shows every way's time.
//
// The peaks come from processes of their own that read the result once: Open's child reports
// its own peak resident memory above what it held before Open and that of its driver host (read
// from /proc while the host still runs), bestloop its own for the fastest way.

#include "SqliteDriver.h"
#include "controls/FetchPump.h"
#include "controls/grid/DBGrid.h"
#include "controls/grid/DataSource.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"
#include "odbc/driver/ConnectionString.h"
#include "odbc/driver/DriverProfile.h"
#include "odbc/driver/OdbcDataSources.h"
#include "odbc/driver/OdbcDriverConfig.h"
#include "odbc/wrapper/DatabaseError.h"
#include "odbc/wrapper/OdbcDiagnostics.h"
#include "values/FieldColumn.h"
#include "values/ValueModel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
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

// A plain ODBC connection through the driver host, for making the tables.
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
           : shape == u"mixed"    ? 500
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
        if (shape == u"mixed")
            columns += QStringLiteral(", B %1").arg(db == Db::PostgreSQL ? QStringLiteral("BYTEA")
                                                    : db == Db::MariaDB ? QStringLiteral("LONGBLOB")
                                                                        : QStringLiteral("BLOB"));
    }
    p.Exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns));
    if (shape == u"long" || shape == u"mixed") {
        // One statement a row: MariaDB holds an INSERT ... SELECT of 1 GB as one transaction.
        // The binary value: 1 MiB of four bytes repeated, a zero among them.
        const QString binary =
            db == Db::PostgreSQL ? QStringLiteral("decode(repeat('00ff10e0', 262144), 'hex')")
            : db == Db::MariaDB  ? QStringLiteral("UNHEX(REPEAT('00FF10E0', 262144))")
                                 : QStringLiteral("randomblob(1048576)");
        for (qint64 i = 1; i <= rows; ++i)
            p.Exec(QStringLiteral("INSERT INTO %1 VALUES (%2, %3%4)")
                       .arg(table)
                       .arg(i)
                       .arg(Concat(db, QStringLiteral("'%1'").arg(i),
                                   Repeat(db, QStringLiteral("abcdefghijklmnop"), 65536)),
                            shape == u"mixed" ? QStringLiteral(", ") + binary : QString()));
    } else {
        p.Exec(QStringLiteral("INSERT INTO %1 %2").arg(table, Series(db, rows, select)));
    }
    if (db == Db::PostgreSQL)
        p.Exec(QStringLiteral("ANALYZE %1").arg(table));
}

// A line of a process's status file (/proc/PID/status), in MiB.
double ResidentMiB(const QString& path, const char* key)
{
    QFile status(path);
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

// Bytes the data set stores (its columns and its order of records), and what the driver handed
// over for them: each text's UTF-8 bytes, the binary data, and 8 bytes a number or date (NULLs
// included).
void StoredAndHandedOver(const TADOQuery& query, double& stored, double& handedOver)
{
    stored = double(query.StoredBytes());
    handedOver = 0;
    for (int f = 0; f < query.FieldCount(); ++f) {
        const TField* field = query.Fields(f);
        const FieldColumn& column = field->Column();
        if (ValueModel::StorageOf(field->DataType) == ValueModel::Storage::Number) {
            handedOver += 8.0 * column.Count();
            continue;
        }
        for (int r = 0; r < column.Count(); ++r) {
            if (column.IsNull(r))
                continue;
            const FieldValue value = column.Get(r);
            handedOver += value.IsBytes() ? double(value.BytesValue().size())
                                          : double(column.Text(r).toUtf8().size());
        }
    }
}

// The driver hosts this process started (one a connection): their resident memory now and at
// their peak, in MiB, added up.
struct HostMemory {
    double resident = 0;
    double peak = 0;
    int hosts = 0;
};

HostMemory Hosts()
{
    HostMemory memory;
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        if (entry.isEmpty() || !entry.at(0).isDigit())
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[1] != self)
            continue;
        if (!QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry))
                 .symLinkTarget()
                 .endsWith(QStringLiteral("/conntest-driverhost")))
            continue;
        const QString status = QStringLiteral("/proc/%1/status").arg(entry);
        memory.resident += ResidentMiB(status, "VmRSS:");
        memory.peak += ResidentMiB(status, "VmHWM:");
        ++memory.hosts;
    }
    return memory;
}

// The child: one Open, the peaks above what this process and its driver host held before it.
int Child(const QString& ado, const QString& shape)
{
    const QString self = QStringLiteral("/proc/self/status");
    const auto connection = OpenConnection(ado);
    TADOQuery q;
    q.SetConnection(connection.get());
    q.SQLAdd(Query(shape));
    const HostMemory hostBefore = Hosts();
    const double before = ResidentMiB(self, "VmRSS:");
    q.Open();
    const double peak = ResidentMiB(self, "VmHWM:");
    const HostMemory host = Hosts();
    if (host.hosts == 0)
        Fail(QStringLiteral("no driver host found among this process's children"));
    std::printf("%.1f %.1f %.1f %.1f\n", peak - before, before, host.peak - hostBefore.resident,
                hostBefore.resident);
    return 0;
}

QStringList ChildPeak(const QString& ado, const QString& shape)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--child"), QStringLiteral("open"), QStringLiteral("--shape"), shape});
    QByteArray line = ado.toUtf8() + '\n';
    child.write(line);
    line.fill('\0');
    child.closeWriteChannel();
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit
        || child.exitCode() != 0)
        Fail(QStringLiteral("the child that opens the query failed"));
    return QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(u' ');
}

// What one run of bestloop said.
struct LoopRun {
    std::map<QString, std::vector<double>> times;
    std::map<QString, qint64> rows;
    std::map<QString, double> mib;  // of the values read
    std::map<QString, QString> failed;
    QStringList peak;  // variant, MiB above, MiB before
};

LoopRun RunLoop(const QString& odbc, const QStringList& arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bestloop"), arguments);
    if (!child.waitForStarted(-1))
        Fail(QStringLiteral("cannot start bestloop: %1").arg(child.errorString()));
    // The connection string holds the password: on the standard input, never on a command line.
    QByteArray line = odbc.toUtf8() + '\n';
    child.write(line);
    line.fill('\0');
    child.closeWriteChannel();
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit
        || child.exitCode() != 0)
        Fail(QStringLiteral("bestloop failed"));
    LoopRun run;
    for (const QString& text : QString::fromUtf8(child.readAllStandardOutput()).split(u'\n')) {
        const QStringList words = text.split(u' ');
        if (words.size() >= 4 && words[0] == u"variant") {
            run.times[words[1]].push_back(words[2].toDouble());
            run.rows[words[1]] = words[3].toLongLong();
            run.mib[words[1]] = words.value(4).toDouble() / 1048576.0;
        } else if (words.size() >= 2 && words[0] == u"failed") {
            run.failed[words[1]] = text.section(u' ', 2);
        } else if (words.size() >= 4 && words[0] == u"peak") {
            run.peak = words.mid(1, 3);
        }
    }
    return run;
}

// Conntest's own attributes for the data source, as its connection appends them.
QString ConntestAttributes(const QString& ado)
{
    QString dataSource;
    for (const auto& [keyword, value] : ConnectionString::Parse(ado)) {
        if (keyword.compare(u"Data Source", Qt::CaseInsensitive) == 0)
            dataSource = value;
    }
    const DriverProfile profile = DriverProfile::FromConfig(OdbcDriverConfig::DriverOf(dataSource));
    QStringList attributes;
    for (const QString& a :
         {profile.BlockFetchAttributes(dataSource), profile.CharacterSetAttributes()}) {
        if (!a.isEmpty())
            attributes << a;
    }
    return attributes.join(u';');
}

struct Summary {
    QString database, shape, variant;
    double open = 0, loop = 0, openPeak = 0, hostPeak = 0, loopPeak = 0, stored = 0, handedOver = 0;
};
std::vector<Summary> summaries;

void Run(const QString& label, const QString& ado, Db db, const QString& shape, qint64 rows,
         int rounds, bool window, int candidates, bool verbose)
{
    std::printf("\n%s, %s%s: creating BENCH_%s with %lld rows...\n", qPrintable(label),
                qPrintable(shape), window ? " (grid shown)" : "", qPrintable(shape.toUpper()),
                qlonglong(rows));
    const QString conntestAttributes = ConntestAttributes(ado);
    std::printf("  data source          %s\n", qPrintable(Settings(ado)));
    std::printf("  conntest adds        %s\n", conntestAttributes.isEmpty()
                                                   ? "nothing to the fetch"
                                                   : qPrintable(conntestAttributes));
    std::fflush(stdout);
    {
        Plain setup(ado, db);
        CreateTable(setup, shape, rows);
    }
    const QString sql = Query(shape);
    const QString odbc = ConnectionString::ToOdbc(ado);
    QStringList loopArguments{QStringLiteral("--query"), sql};
    if (!conntestAttributes.isEmpty())
        loopArguments << QStringLiteral("--settings") << QStringLiteral("conntest")
                      << conntestAttributes;

    // Every variant once: it warms the caches for both sides too. The fastest few take part in
    // the rounds.
    const LoopRun survey = RunLoop(odbc, loopArguments);
    std::vector<std::pair<double, QString>> order;
    for (const auto& [name, times] : survey.times)
        order.emplace_back(times.front(), name);
    std::sort(order.begin(), order.end());
    QStringList chosen;
    for (const auto& [seconds, name] : order) {
        if (candidates == 0 || chosen.size() < candidates)
            chosen << name;
    }
    if (chosen.isEmpty())
        Fail(QStringLiteral("every way of the plain loop failed"));
    if (verbose) {
        std::printf("  the plain loop's ways, once each:\n");
        for (const auto& [seconds, name] : order)
            std::printf("    %-28s %.3f s  %.1f MiB read\n", qPrintable(name), seconds,
                        survey.mib.at(name));
        for (const auto& [name, message] : survey.failed)
            std::printf("    %-28s refused: %s\n", qPrintable(name), qPrintable(message));
        std::fflush(stdout);
    }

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

    std::map<QString, std::vector<double>> loopTimes;
    std::vector<double> openTimes;
    auto timeLoop = [&](int round) {
        query.Close();
        QStringList arguments = loopArguments;
        arguments << QStringLiteral("--only") << chosen.join(u',') << QStringLiteral("--rotate")
                  << QString::number(round);
        const LoopRun run = RunLoop(odbc, arguments);
        for (const auto& [name, message] : run.failed)
            Fail(QStringLiteral("the plain loop %1 failed: %2").arg(name, message));
        for (const auto& [name, times] : run.times) {
            if (run.rows.at(name) != rows)
                Fail(QStringLiteral("the plain loop %1 read %2 rows of %3")
                         .arg(name)
                         .arg(run.rows.at(name))
                         .arg(rows));
            loopTimes[name].insert(loopTimes[name].end(), times.begin(), times.end());
        }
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
            timeLoop(round);
            timeOpen();
        } else {
            timeOpen();
            timeLoop(round);
        }
    }
    double stored = 0, handedOver = 0;
    StoredAndHandedOver(query, stored, handedOver);
    const int count = query.RecordCount();
    query.Close();
    if (count != rows)
        Fail(QStringLiteral("row counts differ: %1 stored, %2 made").arg(count).arg(rows));
    QString best;
    double loopMedian = 0;
    for (const auto& [name, times] : loopTimes) {
        const double median = Median(times);
        if (best.isEmpty() || median < loopMedian) {
            best = name;
            loopMedian = median;
        }
    }
    const QStringList openPeak = ChildPeak(ado, shape);
    QStringList peakArguments{QStringLiteral("--query"), sql};
    if (!conntestAttributes.isEmpty())
        peakArguments << QStringLiteral("--settings") << QStringLiteral("conntest")
                      << conntestAttributes;
    peakArguments << QStringLiteral("--peak") << best;
    const QStringList loopPeak = RunLoop(odbc, peakArguments).peak;
    const double openMedian = Median(openTimes);
    std::printf("  rows                 %d, medians of %d rounds\n", count, rounds);
    if (verbose) {
        for (const auto& [name, times] : loopTimes)
            std::printf("  plain loop           %.3f s  %s\n", Median(times), qPrintable(name));
    }
    std::printf("  best plain loop      %.3f s   peak +%s MiB (process %s MiB before)   %s\n",
                loopMedian, qPrintable(loopPeak.value(1)), qPrintable(loopPeak.value(2)),
                qPrintable(best));
    std::printf("  TADOQuery::Open      %.3f s   peak +%s MiB (process %s MiB before), driver "
                "host +%s MiB (%s MiB before)\n",
                openMedian, qPrintable(openPeak.value(0)), qPrintable(openPeak.value(1)),
                qPrintable(openPeak.value(2)), qPrintable(openPeak.value(3)));
    std::printf("  ratio to the best    %.2f   (goal 1.10 or less)\n", openMedian / loopMedian);
    std::printf("  stored               %.1f MiB, %.2fx the %.1f MiB the driver handed over "
                "(goal 1.10 or less)\n",
                stored / 1048576.0, stored / handedOver, handedOver / 1048576.0);
    std::fflush(stdout);
    summaries.push_back({label, shape, best, openMedian, loopMedian, openPeak.value(0).toDouble(),
                         openPeak.value(2).toDouble(), loopPeak.value(1).toDouble(),
                         stored / 1048576.0, handedOver / 1048576.0});
}

void PrintSummary(int rounds)
{
    if (summaries.size() < 2)
        return;
    std::printf("\nMedians of %d rounds; peaks in MiB above what the process held before.\n"
                "| shape | database | Open s | best loop s | ratio | Open's peak | host's peak | "
                "loop's peak | stored MiB | handed over MiB | best loop |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|\n",
                rounds);
    for (const Summary& s : summaries)
        std::printf("| %s | %s | %.3f | %.3f | %.2f | %.0f | %.0f | %.0f | %.0f | %.0f | %s |\n",
                    qPrintable(s.shape), qPrintable(s.database), s.open, s.loop, s.open / s.loop,
                    s.openPeak, s.hostPeak, s.loopPeak, s.stored, s.handedOver,
                    qPrintable(s.variant));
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
    int candidates = 3;
    bool verbose = false;
    QString sqliteDsn, pg, mariadb, shape = QStringLiteral("emp"), child;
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
        else if (args[i] == u"--candidates" && i + 1 < args.size())
            candidates = args[++i].toInt();
        else if (args[i] == u"--child" && i + 1 < args.size())
            child = args[++i];
        else if (args[i] == u"--verbose")
            verbose = true;
        else if (args[i] == u"--window")
            continue;
        else
            Fail(QStringLiteral("usage: fetch [--shape emp|wide|japanese|long|mixed|all] "
                                "[--rows N] [--rounds R] [--candidates N] [--verbose] [--window] "
                                "[--sqlite-dsn DSN] [--pg ADO-STRING] [--mariadb ADO-STRING]"));
    }
    try {
        if (!child.isEmpty()) {
            // The connection string comes on the standard input: it holds the password.
            QFile input;
            if (!input.open(stdin, QIODevice::ReadOnly))
                Fail(QStringLiteral("cannot read the standard input"));
            QByteArray line = input.readLine();
            const QString ado = QString::fromUtf8(line).trimmed();
            line.fill('\0');
            return Child(ado, shape);
        }
        const QStringList known{"emp", "wide", "japanese", "long", "mixed"};
        const QStringList shapes = shape == u"all" ? known : QStringList{shape};
        for (const QString& s : shapes) {
            if (!known.contains(s))
                Fail(QStringLiteral("unknown shape %1").arg(s));
        }
        if (rows < 0 || rounds <= 0 || candidates < 0)
            Fail(QStringLiteral("--rows, --rounds and --candidates must be positive"));

        QTemporaryDir temp;
        if (sqliteDsn.isEmpty()) {
            // StepAPI=1: sqliteodbc steps through the result instead of holding all of it.
            sqliteDsn = QStringLiteral("conntest_bench_sqlite");
            QFile ini(temp.filePath(QStringLiteral("odbc.ini")));
            if (!ini.open(QIODevice::WriteOnly))
                Fail(QStringLiteral("cannot write %1").arg(ini.fileName()));
            // The user's own data sources stay visible (--pg and --mariadb may name them).
            const QByteArray given = qgetenv("ODBCINI");
            QFile user(given.isEmpty() ? QDir::homePath() + QStringLiteral("/.odbc.ini")
                                       : QFile::decodeName(given));
            if (user.open(QIODevice::ReadOnly))
                ini.write(user.readAll() + "\n");
            QTextStream(&ini) << "[" << sqliteDsn << "]\nDriver = " << SqliteDriverPath()
                              << "\nDatabase = " << temp.filePath(QStringLiteral("bench.db"))
                              << "\nStepAPI = 1\n";
            ini.close();
            qputenv("ODBCINI", QFile::encodeName(ini.fileName()));
        }
        for (const QString& s : shapes) {
            const qint64 n = rows > 0 ? rows : DefaultRows(s);
            Run(QStringLiteral("SQLite"), ConnectionString::Build(sqliteDsn, QString(), QString()),
                Db::SQLite, s, n, rounds, window, candidates, verbose);
            if (!pg.isEmpty())
                Run(QStringLiteral("PostgreSQL"), pg, Db::PostgreSQL, s, n, rounds, window,
                    candidates, verbose);
            if (!mariadb.isEmpty())
                Run(QStringLiteral("MariaDB"), mariadb, Db::MariaDB, s, n, rounds, window,
                    candidates, verbose);
        }
        PrintSummary(rounds);
    } catch (const EDatabaseError& e) {
        Fail(e.Message());
    }
    return 0;
}
