// Times inserting and deleting one record in a large result, against the same in a small one:
// the data set alone (held in memory, nothing written anywhere) and TADOQuery on SQLite (Insert,
// typed values, Post through the write-back; Delete), each without and with the grid attached.
//
//   edit [--rows N] [--small M] [--rounds R] [--memory-only]
//
// Both results have EMP's eight columns (numbers, texts, decimals and NULLs); N is 1,000,000 and
// M 1,000 unless given. The SQLite database and its data source are made in a temporary folder
// (ODBCINI is pointed there). In each round a record is inserted before the first record and
// deleted again, then the same before the middle one; the grid (offscreen unless QT_QPA_PLATFORM
// says otherwise) handles its events inside the time. Prints the median and the slowest of R
// rounds (default 21) and, apart, the first round after Open.

#include "SqliteDriver.h"
#include "controls/FetchPump.h"
#include "controls/grid/DBGrid.h"
#include "controls/grid/DataSource.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"
#include "data/DataSet.h"
#include "odbc/driver/ConnectionString.h"
#include "odbc/wrapper/DatabaseError.h"
#include "odbc/wrapper/OdbcConnection.h"
#include "odbc/wrapper/OdbcStatement.h"
#include "values/FieldColumn.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Control runs from main through WithAndWithoutGrid, which passes one data set to Measure twice,
// first bare and then with a grid attached. Measure knows only TDataSet, so the set in memory and
// the SQLite query go through the same steps and their times compare directly. It collects one
// time per round and position in Times, which Report turns into printed figures. The records are
// made by the same rules on both sides. Fail ends the program with status 1 and does not return,
// so code after a call to it can rely on the tested condition.
[[noreturn]] void Fail(const QString& what)
{
    std::fprintf(stderr, "edit: %s\n", qPrintable(what));
    std::exit(1);
}

// EMP's columns held in memory; writes go nowhere.
class MemoryDataSet : public TDataSet {
public:
    explicit MemoryDataSet(int rows) : rows_(rows) {}
    bool CanModify() const override { return Active(); }

protected:
    // Builds the fields, then appends record by record. Record i is the i-th entry of each column,
    // so every pass of the loop must append exactly one value or NULL to all eight; a missed one
    // would shift the rest of that column.
    void InternalOpen() override
    {
        const struct {
            const char* name;
            TFieldType type;
        } columns[] = {{"EMPNO", TFieldType::ftInteger}, {"ENAME", TFieldType::ftString},
                       {"JOB", TFieldType::ftString},    {"MGR", TFieldType::ftInteger},
                       {"HIREDATE", TFieldType::ftDate}, {"SAL", TFieldType::ftBCD},
                       {"COMM", TFieldType::ftBCD},      {"DEPTNO", TFieldType::ftInteger}};
        int index = 0;
        // The order of this list fixes the indexes used below and in Measure: 0 is EMPNO, 1 ENAME,
        // 5 SAL.
        for (const auto& c : columns) {
            auto field = std::make_unique<TField>(this, index++);
            field->FieldName = QString::fromLatin1(c.name);
            field->DataType = c.type;
            field->Column().Reset(c.type);
            FieldList().push_back(std::move(field));
        }
        static const std::u16string jobs[] = {u"CLERK", u"SALESMAN", u"MANAGER", u"ANALYST",
                                              u"PRESIDENT"};
        for (int i = 0; i < rows_; ++i) {
            const std::u16string name = u"EMP" + QString::number(i).toStdU16String();
            auto& f = FieldList();
            f[0]->Column().AppendNumber(i);
            f[1]->Column().AppendText(name.data(), name.size());
            f[2]->Column().AppendText(jobs[i % 5].data(), jobs[i % 5].size());
            i % 10 == 0 ? f[3]->Column().AppendNull() : f[3]->Column().AppendNumber(7839);
            // The dates repeat after 10,000 records: record 10,000 gets the same one as record 0.
            f[4]->Column().AppendNumber(2444240 + i % 10000);
            // A whole number with two decimals, matching MakeTable's 800 + i % 4000 + 0.25: record
            // 1 gives 80125, that is 801.25.
            f[5]->Column().AppendNumber(80025 + i % 4000 * 100, 2);
            // Every third record has a value, the others NULL: record 3 gives 350, that is 3.50.
            i % 3 == 0 ? f[6]->Column().AppendNumber(i % 1000 * 100 + 50, 2)
                       : f[6]->Column().AppendNull();
            f[7]->Column().AppendNumber((i % 4 + 1) * 10);
        }
        for (auto& field : FieldList())
            field->Column().Squeeze();
    }
    // Does no work, so the time of Post is that of the data set itself and, when attached, the
    // grid.
    std::vector<FieldValue> InternalPost(int) override { return {}; }
    void InternalDelete(int) override {}

private:
    // Inserts and deletes leave it alone, so each Open makes the same number of records.
    int rows_;
};

void Exec(TADOConnection& connection, const QString& sql)
{
    OdbcStatement(*connection.Handle()).ExecDirect(sql);
}

void MakeTable(TADOConnection& connection, const QString& table, int rows)
{
    Exec(connection, QStringLiteral("DROP TABLE IF EXISTS %1").arg(table));
    Exec(connection,
         QStringLiteral("CREATE TABLE %1 (EMPNO INTEGER NOT NULL PRIMARY KEY, ENAME VARCHAR(20), "
                        "JOB VARCHAR(9), MGR INTEGER, HIREDATE DATE, SAL NUMERIC(7,2), "
                        "COMM NUMERIC(7,2), DEPTNO INTEGER)")
             .arg(table));
    // The recursion starts at 0 and stops before the row count, so 1000 rows get EMPNO 0 to 999.
    // The CASE without ELSE yields NULL for COMM in two records of three.
    Exec(connection,
         QStringLiteral(
             "INSERT INTO %1 WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c "
             "WHERE i + 1 < %2) SELECT i, 'EMP' || i, CASE i % 5 WHEN 0 THEN 'CLERK' WHEN 1 THEN "
             "'SALESMAN' WHEN 2 THEN 'MANAGER' WHEN 3 THEN 'ANALYST' ELSE 'PRESIDENT' END, "
             "CASE WHEN i % 10 = 0 THEN NULL ELSE 7839 END, "
             "date('1980-01-01', '+' || (i % 10000) || ' days'), 800 + i % 4000 + 0.25, "
             "CASE WHEN i % 3 = 0 THEN i % 1000 + 0.5 END, (i % 4 + 1) * 10 FROM c")
             .arg(table)
             .arg(rows));
}

struct Times {
    // Milliseconds, one entry a round in the order they ran; Report relies on the first entry
    // being the first round.
    std::vector<double> insert, remove;
};

// Takes the times by value because it sorts them. Both lists need at least one entry, which main
// ensures by refusing fewer than one round.
void Report(const char* what, const char* where, Times t)
{
    // Read before sorting, which would put the fastest round in front.
    const double firstInsert = t.insert.front(), firstRemove = t.remove.front();
    std::sort(t.insert.begin(), t.insert.end());
    std::sort(t.remove.begin(), t.remove.end());
    // The median is the entry at size / 2: the eleventh of 21, and with an even number the upper
    // of the two middle ones.
    std::printf("  %-22s %-7s insert+post %8.3f ms (slowest %8.3f, first %8.3f)   delete %8.3f ms "
                "(slowest %8.3f, first %8.3f)\n",
                what, where, t.insert[t.insert.size() / 2], t.insert.back(), firstInsert,
                t.remove[t.remove.size() / 2], t.remove.back(), firstRemove);
    std::fflush(stdout);
}

// Rounds of an insert and a delete before the first record and before the middle one.
void Measure(const char* what, TDataSet& ds, int rounds, bool grid)
{
    // Lets the grid handle its pending events; without a grid it does nothing, so the same
    // sequence serves both cases.
    auto settle = [grid] {
        if (grid)
            QApplication::processEvents();
    };
    ds.Open();
    settle();
    const int count = ds.RecordCount();
    std::printf("  (%s: %d records, %d fields)\n", what, count, ds.FieldCount());
    // Lies above the existing keys, which run from 0 to the number of rows less one, so a new
    // record does not clash with the primary key. It is raised before each use: the first is
    // 100,000,001.
    qint64 key = 100'000'000;
    Times first, middle;
    for (int round = 0; round < rounds; ++round) {
        for (Times* times : {&first, &middle}) {
            // Moving and the repainting it causes are done before the timer starts. With 1000
            // records the middle is position 500.
            ds.SetRecNo(times == &first ? 0 : count / 2);
            settle();
            QElapsedTimer timer;
            timer.start();
            ds.Insert();
            // EMPNO is the one column that may not be NULL in the SQLite table; the columns not
            // set here accept NULL.
            ds.Fields(0)->SetValue(++key);
            ds.Fields(1)->SetAsString(QStringLiteral("NEW"));
            ds.Fields(5)->SetAsString(QStringLiteral("1234.50"));
            ds.Post();
            settle();
            times->insert.push_back(double(timer.nsecsElapsed()) / 1e6);
            // Restarting here keeps the storing of the insert's time out of the delete's.
            timer.restart();
            // Names no key: it relies on Post having left the new record current.
            ds.Delete();
            settle();
            times->remove.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    // With a single record the first and the middle position would be the same.
    if (count < 2)
        Fail(QStringLiteral("%1: only %2 records").arg(QString::fromLatin1(what)).arg(count));
    // Each insert must be undone by its delete, or later rounds would have worked on a growing
    // result.
    if (ds.RecordCount() != count)
        Fail(QStringLiteral("%1 records after the rounds, %2 before")
                 .arg(ds.RecordCount())
                 .arg(count));
    ds.Close();
    Report(what, "first", first);
    Report(what, "middle", middle);
}

void WithAndWithoutGrid(const QString& label, TDataSet& ds, int rounds)
{
    Measure(qPrintable(label), ds, rounds, false);
    TDataSource source;
    source.SetDataSet(&ds);
    TDBGrid grid;
    grid.SetDataSource(&source);
    grid.resize(640, 480);
    grid.show();
    // Null for the data set in memory, which has no connection to set up.
    auto* const query = dynamic_cast<TADOQuery*>(&ds);
    if (query)
        query->Connection()->SetWait(grid.Pump());
    Measure(qPrintable(label + QStringLiteral(", grid")), ds, rounds, true);
    // The pump comes from the grid, which is destroyed on return, while the connection lives on in
    // main and serves the next query.
    if (query)
        query->Connection()->SetWait(nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication is constructed, since that is when Qt chooses its platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A runtime folder of its own where the session has none, so that Qt leaves none behind.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid()) {
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    QApplication app(argc, argv);
    int rows = 1'000'000, small = 1'000, rounds = 21;
    bool memoryOnly = false;
    const QStringList args = app.arguments();
    // An option that needs a value but stands last falls through to the usage message. A value
    // that is no number becomes 0 and is refused by the range check after the loop.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--rows" && i + 1 < args.size())
            rows = args[++i].toInt();
        else if (args[i] == u"--small" && i + 1 < args.size())
            small = args[++i].toInt();
        else if (args[i] == u"--rounds" && i + 1 < args.size())
            rounds = args[++i].toInt();
        else if (args[i] == u"--memory-only")
            memoryOnly = true;
        else
            Fail(QStringLiteral("usage: edit [--rows N] [--small M] [--rounds R] [--memory-only]"));
    }
    if (rows < 2 || small < 2 || rounds < 1)
        Fail(QStringLiteral("--rows and --small must be 2 or more, --rounds 1 or more"));
    try {
        // Declared before the connection, so it is destroyed after it: the database is closed
        // before its folder is removed.
        QTemporaryDir temp;
        QFile ini(temp.filePath(QStringLiteral("odbc.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            Fail(QStringLiteral("cannot write %1").arg(ini.fileName()));
        // The stream is a temporary that flushes when the statement ends, so the text has reached
        // the file before it is closed.
        QTextStream(&ini) << "[conntest_bench_edit]\nDriver = " << SqliteDriverPath()
                          << "\nDatabase = " << temp.filePath(QStringLiteral("bench.db"))
                          << "\nStepAPI = 1\n";
        ini.close();
        // Has to be set before the connection opens, because the driver manager finds the data
        // source through it.
        qputenv("ODBCINI", QFile::encodeName(ini.fileName()));
        TADOConnection connection;
        connection.SetLoginPrompt(false);
        connection.SetProvider(QStringLiteral("OraOLEDB.Oracle.1"));
        connection.SetConnectionString(
            ConnectionString::Build(QStringLiteral("conntest_bench_edit"), QString(), QString()));
        connection.Open();
        std::printf("SQLite data source [Driver=libsqlite3odbc.so; Database=%s; StepAPI=1]; "
                    "medians of %d rounds\n",
                    qPrintable(temp.filePath(QStringLiteral("bench.db"))), rounds);
        for (const int n : {small, rows}) {
            std::printf("\n%d records\n", n);
            std::fflush(stdout);
            MemoryDataSet memory(n);
            WithAndWithoutGrid(QStringLiteral("data set in memory"), memory, rounds);
            if (memoryOnly)
                continue;
            const QString table = QStringLiteral("BENCH_EDIT_%1").arg(n);
            MakeTable(connection, table, n);
            TADOQuery query;
            query.SetConnection(&connection);
            query.SQLAdd(QStringLiteral("SELECT * FROM %1").arg(table));
            WithAndWithoutGrid(QStringLiteral("TADOQuery, SQLite"), query, rounds);
            query.Close();
            // The query is closed first, as SQLite refuses to drop a table that a statement is
            // still reading.
            Exec(connection, QStringLiteral("DROP TABLE %1").arg(table));
        }
    } catch (const EDatabaseError& e) {
        Fail(e.Message());
    }
    return 0;
}
