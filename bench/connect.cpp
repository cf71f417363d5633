// Times the opening of a connection with and without the information calls whose answers the
// Connect button's tooltip shows, and the memory the openings leave behind.
//
//   connect [--runs N] [--data-sources M] --pg "Data Source=...;User ID=...;Password=..."
//
// With --data-sources M the user's odbc.ini is copied into a temporary one with M - 1 further
// data sources defined before those it holds (ODBCINI is pointed there), so that the cost of
// the data source's look-up and of the dialog's list can be compared between 1 and M.
//
// Each run opens the data source in each of these ways, in an order that changes from run to run so that
// drift in the server does not favour one of them: the plain login (SQLDriverConnectW), the
// plain login followed by OdbcInfo::ReadFacts on the same handle, OdbcInfo::ReadFacts alone
// on an open connection, its look-up of the data source's odbc.ini alone, how the connection is
// protected (ProtectionReader::Read: one statement and the driver's settings) on an open
// connection beside the least any question to the server costs (SELECT 1 on a bare statement,
// fetched into bound columns as the protection's is), and TADOConnection::Open as Connect does it. Prints median, minimum and
// maximum of N runs (default 50). A round trip to a server on 127.0.0.1 takes tens of
// microseconds at least; information calls that cost less than that answer from what the driver
// already holds.

#include "data/ADOConnection.h"
#include "odbc/driver/ConnectionString.h"
#include "odbc/driver/OdbcDataSources.h"
#include "odbc/wrapper/DatabaseError.h"
#include "odbc/wrapper/OdbcConnection.h"
#include "odbc/wrapper/OdbcDiagnostics.h"
#include "odbc/wrapper/OdbcInfo.h"
#include "odbc/wrapper/ProtectionReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

[[noreturn]] void Fail(const QString& what)
{
    std::fprintf(stderr, "connect: %s\n", qPrintable(what));
    std::exit(1);
}

// A plain ODBC login on its own environment, as a program without this layer would make it.
class PlainLogin {
public:
    explicit PlainLogin(const QString& odbcConnectionString)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        const SQLRETURN rc = SQLDriverConnectW(
            dbc_, nullptr,
            const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(odbcConnectionString.utf16())),
            SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc))
            Fail(OdbcDiagnostics::Join(OdbcDiagnostics::Read(SQL_HANDLE_DBC, dbc_)));
    }
    ~PlainLogin()
    {
        SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    PlainLogin(const PlainLogin&) = delete;
    PlainLogin& operator=(const PlainLogin&) = delete;

    SQLHDBC Handle() const { return dbc_; }

private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
};

double Ms(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Series {
    const char* name;
    std::vector<double> ms;

    double Median() const
    {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

// Resident memory of the process (VmRSS), in KiB.
long ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 50;
    int dataSources = 0;
    QString pg;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--runs" && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == u"--data-sources" && i + 1 < args.size())
            dataSources = args[++i].toInt();
        else if (args[i] == u"--pg" && i + 1 < args.size())
            pg = args[++i];
        else
            Fail(QStringLiteral(
                "usage: connect [--runs N] [--data-sources M] --pg ADO-CONNECTION-STRING"));
    }
    if (pg.isEmpty() || runs <= 0)
        Fail(QStringLiteral(
            "usage: connect [--runs N] [--data-sources M] --pg ADO-CONNECTION-STRING"));
    QTemporaryDir temp;
    if (dataSources > 0) {
        const QString userIni = qEnvironmentVariable("ODBCINI", QDir::home().filePath(".odbc.ini"));
        QFile original(userIni);
        if (!original.open(QIODevice::ReadOnly))
            Fail(QStringLiteral("cannot read %1").arg(userIni));
        QFile copy(temp.filePath(QStringLiteral("odbc.ini")));
        if (!copy.open(QIODevice::WriteOnly))
            Fail(QStringLiteral("cannot write %1").arg(copy.fileName()));
        for (int n = 1; n < dataSources; ++n)
            copy.write(QStringLiteral("[bench_source_%1]\nDriver = PostgreSQL Unicode\n"
                                      "Servername = 127.0.0.1\nPort = 1\nDatabase = none\n\n")
                           .arg(n, 3, 10, QChar(u'0'))
                           .toUtf8());
        copy.write(original.readAll());
        copy.close();
        qputenv("ODBCINI", QFile::encodeName(copy.fileName()));
    }
    std::printf("%d data sources defined in %s\n", int(OdbcDataSources::List().size()),
                qgetenv("ODBCINI").constData());

    try {
        const QString odbc = ConnectionString::ToOdbc(pg);
        TADOConnection connection;
        connection.SetLoginPrompt(false);
        connection.SetProvider(QStringLiteral("OraOLEDB.Oracle.1"));
        connection.SetConnectionString(pg);

        QString dataSource;
        for (const auto& [keyword, value] : ConnectionString::Parse(pg))
            if (keyword.compare(u"Data Source", Qt::CaseInsensitive) == 0)
                dataSource = value;
        std::array<Series, 8> series{{{"login only (SQLDriverConnectW)", {}},
                                      {"login + information calls", {}},
                                      {"information calls alone", {}},
                                      {"  of which the odbc.ini lookup", {}},
                                      {"TADOConnection::Open (Connect)", {}},
                                      {"data source list (the dialog's)", {}},
                                      {"how it is protected, alone", {}},
                                      {"  beside SELECT 1 on the same", {}}}};
        // An open connection of the layer's own for the protection's question.
        TADOConnection asked;
        asked.SetLoginPrompt(false);
        asked.SetProvider(QStringLiteral("OraOLEDB.Oracle.1"));
        asked.SetConnectionString(pg);
        asked.Open();
        const std::array<std::function<void()>, 8> ways{
            [&] {
                QElapsedTimer timer;
                timer.start();
                PlainLogin login(odbc);
                series[0].ms.push_back(Ms(timer));
            },
            [&] {
                QElapsedTimer timer;
                timer.start();
                PlainLogin login(odbc);
                const ConnectionFacts facts = OdbcInfo::ReadFacts(login.Handle());
                series[1].ms.push_back(Ms(timer));
                if (facts.DbmsName.isEmpty())
                    Fail(QStringLiteral("the driver names no DBMS"));
            },
            [&] {
                PlainLogin login(odbc);
                QElapsedTimer timer;
                timer.start();
                const ConnectionFacts facts = OdbcInfo::ReadFacts(login.Handle());
                series[2].ms.push_back(Ms(timer));
            },
            [&] {
                QElapsedTimer timer;
                timer.start();
                const auto found = OdbcDataSources::Find(dataSource);
                series[3].ms.push_back(Ms(timer));
                if (!found)
                    Fail(QStringLiteral("the driver manager lists no data source %1")
                             .arg(dataSource));
            },
            [&] {
                QElapsedTimer timer;
                timer.start();
                connection.Open();
                series[4].ms.push_back(Ms(timer));
                connection.Close();
            },
            [&] {
                QElapsedTimer timer;
                timer.start();
                const QList<OdbcDataSource> list = OdbcDataSources::List();
                series[5].ms.push_back(Ms(timer));
                if (list.isEmpty())
                    Fail(QStringLiteral("the driver manager lists no data source"));
            },
            [&] {
                asked.Run([&] {
                    QElapsedTimer timer;
                    timer.start();
                    const ConnectionProtection protection =
                        ProtectionReader::Read(*asked.Handle(), dataSource, {});
                    series[6].ms.push_back(Ms(timer));
                    if (protection.Where != ConnectionProtection::Route::LocalFile
                        && !protection.Asked)
                        Fail(QStringLiteral("the server does not say how the connection is "
                                            "protected: %1")
                                 .arg(protection.Problem));
                });
            },
            [&] {
                asked.Run([&] {
                    QElapsedTimer timer;
                    timer.start();
                    SQLHSTMT stmt = SQL_NULL_HSTMT;
                    SQLAllocHandle(SQL_HANDLE_STMT, asked.Handle()->Handle(), &stmt);
                    char value[16] = {};
                    SQLLEN length = 0;
                    SQLBindCol(stmt, 1, SQL_C_CHAR, value, sizeof value, &length);
                    const SQLRETURN rc = SQLExecDirectW(
                        stmt, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(u"SELECT 1")),
                        SQL_NTS);
                    const SQLRETURN fetched = SQLFetch(stmt);
                    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
                    series[7].ms.push_back(Ms(timer));
                    if (!SQL_SUCCEEDED(rc) || !SQL_SUCCEEDED(fetched))
                        Fail(QStringLiteral("SELECT 1 failed"));
                });
            },
        };

        // A first opening of each way loads the driver and fills its caches; it is not counted.
        for (const auto& way : ways)
            way();
        for (Series& s : series)
            s.ms.clear();
        const long before = ResidentKiB();
        for (int run = 0; run < runs; ++run)
            for (std::size_t k = 0; k < ways.size(); ++k)
                ways[(k + std::size_t(run)) % ways.size()]();
        const long after = ResidentKiB();

        std::printf("%d openings of each way (ms: median, minimum, maximum)\n", runs);
        for (const Series& s : series) {
            const auto [low, high] = std::minmax_element(s.ms.begin(), s.ms.end());
            std::printf("  %-34s %9.3f %9.3f %9.3f\n", s.name, s.Median(), *low, *high);
        }
        std::printf("  information calls' share of the median login: %.2f %%\n",
                    100 * series[2].Median() / series[0].Median());
        std::printf("resident memory: %.1f MiB before the runs, %.1f MiB after\n",
                    static_cast<double>(before) / 1024.0, static_cast<double>(after) / 1024.0);
    } catch (const EDatabaseError& e) {
        Fail(e.Message());
    }
    return 0;
}
