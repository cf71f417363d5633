// Times one post from the grid's data set: an edited record written back (locking read, exact
// comparison of every column, the UPDATE and the row read back, in one transaction), against a
// plain UPDATE by key in autocommit on the same connection.
//
//   post [--runs N] --ado "Data Source=...;User ID=...;Password=..."
//
// Works on a table BENCH_POST of EMP's shape (created afresh, dropped at the end); the plain
// UPDATE changes another row, which the data set has not read. Prints the
// median, minimum and maximum of N posts (default 200).

#include "data/ADOConnection.h"
#include "data/ADOQuery.h"
#include "odbc/wrapper/DatabaseError.h"
#include "odbc/wrapper/OdbcConnection.h"
#include "odbc/wrapper/OdbcStatement.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void Exec(TADOConnection& connection, const QString& sql)
{
    OdbcStatement(*connection.Handle()).ExecDirect(sql);
}

void Report(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s median %.3f ms  min %.3f  max %.3f  (%zu runs)\n", what, ms[ms.size() / 2],
                ms.front(), ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 200;
    QString ado;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--runs")
            runs = args[i + 1].toInt();
        else if (args[i] == u"--ado")
            ado = args[i + 1];
    }
    if (ado.isEmpty() || runs < 1) {
        std::fprintf(stderr, "post: usage: post [--runs N] --ado ADO-CONNECTION-STRING\n");
        return 2;
    }
    try {
        TADOConnection connection;
        connection.SetLoginPrompt(false);
        connection.SetProvider(QStringLiteral("OraOLEDB.Oracle.1"));
        connection.SetConnectionString(ado);
        connection.Open();
        Exec(connection, QStringLiteral("DROP TABLE IF EXISTS BENCH_POST"));
        Exec(connection,
             QStringLiteral("CREATE TABLE BENCH_POST (EMPNO INTEGER NOT NULL PRIMARY KEY, "
                            "ENAME VARCHAR(20), JOB VARCHAR(9), MGR INTEGER, HIREDATE DATE, "
                            "SAL NUMERIC(7,2), COMM NUMERIC(7,2), DEPTNO INTEGER)"));
        Exec(connection,
             QStringLiteral("INSERT INTO BENCH_POST VALUES (7369, 'SMITH', 'CLERK', 7902, "
                            "'1980-12-17', 800.00, NULL, 20), (7370, 'JONES', 'CLERK', 7902, "
                            "'1980-12-17', 800.00, NULL, 20)"));
        TADOQuery query;
        query.SetConnection(&connection);
        query.SQLAdd(QStringLiteral("SELECT * FROM BENCH_POST WHERE EMPNO = 7369"));
        query.Open();
        std::vector<double> posts, plain;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            query.Edit();
            query.FieldByName(QStringLiteral("SAL"))
                ->SetAsString(QString::number(1000 + i % 500) + QStringLiteral(".25"));
            query.Post();
            posts.push_back(double(timer.nsecsElapsed()) / 1e6);
            timer.restart();
            Exec(connection,
                 QStringLiteral("UPDATE BENCH_POST SET COMM = %1 WHERE EMPNO = 7370").arg(i % 500));
            plain.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        query.Close();
        Exec(connection, QStringLiteral("DROP TABLE BENCH_POST"));
        Report("post (lock, compare, write, read)", posts);
        Report("plain UPDATE in autocommit", plain);
    } catch (const EDatabaseError& e) {
        std::fprintf(stderr, "post: %s\n", qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
