// Times what reading the account's rights on EMP adds to a Connect: TADOConnection::Open as
// Connect makes it (the rights read included), and AccountRights::Read alone on the open
// connection, in turns, on each data source given.
//
//   rights [--runs N] "Data Source=...;User ID=...;Password=..." ...
//
// Prints the median, minimum and maximum of N runs (default 30) of each.

#include "data/ADOConnection.h"
#include "odbc/wrapper/AccountRights.h"
#include "odbc/wrapper/DatabaseError.h"
#include "odbc/wrapper/OdbcConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Spread {
    double median = 0, low = 0, high = 0;
};

Spread SpreadOf(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), ms.back()};
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 30;
    if (args.size() >= 2 && args.first() == u"--runs") {
        runs = std::max(1, args.at(1).toInt());
        args = args.mid(2);
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: rights [--runs N] CONNECTION-STRING ...\n");
        return 2;
    }
    try {
        for (const QString& given : args) {
            std::vector<double> open;
            std::vector<double> read;
            for (int run = 0; run < runs; ++run) {
                TADOConnection connection;
                connection.SetLoginPrompt(false);
                connection.SetProvider(QStringLiteral("OraOLEDB.Oracle.1"));
                connection.SetConnectionString(given);
                QElapsedTimer timer;
                timer.start();
                connection.Open();
                open.push_back(double(timer.nsecsElapsed()) / 1e6);
                connection.Run([&] {
                    QElapsedTimer alone;
                    alone.start();
                    const AccountRights rights = AccountRights::Read(*connection.Handle());
                    read.push_back(double(alone.nsecsElapsed()) / 1e6);
                    if (!rights.ReadError.isEmpty())
                        throw EDatabaseError(rights.ReadError);
                });
                connection.Close();
            }
            const Spread o = SpreadOf(open);
            const Spread r = SpreadOf(read);
            const QString name = given.section(u';', 0, 0);
            std::printf("%s: Open %.2f ms (%.2f-%.2f), rights read %.3f ms (%.3f-%.3f), %.1f%%\n",
                        qPrintable(name), o.median, o.low, o.high, r.median, r.low, r.high,
                        100.0 * r.median / o.median);
        }
    } catch (const EDatabaseError& e) {
        std::fprintf(stderr, "rights: %s\n", qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
