// Times what the user of SQL Test sees of a large result in the grid: from the start of Open to
// the first paint of the grid that shows rows, the whole Open, and then paging through the
// result (a page down, painted, again and again), jumps to the end and back, each painted.
//
//   window --ado "Data Source=...;User ID=...;Password=..." [--rows N] [--rounds R] [--pages P]
//
// The result has EMP's eight columns and N rows (1,000,000 unless set), made by PostgreSQL's
// generate_series. Each figure is the median of R rounds (default 5). Use a data
// source that streams (psqlODBC with UseDeclareFetch=1, which conntest sets itself).

#include "controls/FetchPump.h"
#include "controls/grid/DBGrid.h"
#include "controls/grid/DataSource.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The time of the first paint of the grid's cells once they show a row.
class FirstPaint : public QObject {
public:
    FirstPaint(QAbstractItemModel* model, const QElapsedTimer& clock) : model_(model), clock_(clock)
    {}
    double Seconds() const { return seconds_; }
    void Arm() { seconds_ = -1; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The grid keeps one empty row while it has none; the first cell holds EMPNO 1.
        if (event->type() == QEvent::Paint && seconds_ < 0
            && !model_->index(0, 0).data().toString().isEmpty())
            seconds_ = double(clock_.nsecsElapsed()) / 1e9;
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractItemModel* model_;
    const QElapsedTimer& clock_;
    double seconds_ = -1;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QString ado;
    int rows = 1'000'000, rounds = 5, pages = 200;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--ado")
            ado = args[++i];
        else if (args[i] == u"--rows")
            rows = args[++i].toInt();
        else if (args[i] == u"--rounds")
            rounds = args[++i].toInt();
        else if (args[i] == u"--pages")
            pages = args[++i].toInt();
    }
    if (ado.isEmpty()) {
        std::fprintf(stderr,
                     "usage: window --ado CONNECTION [--rows N] [--rounds R] [--pages P]\n");
        return 2;
    }
    TADOConnection connection;
    connection.SetLoginPrompt(false);
    connection.SetProvider(QStringLiteral("OraOLEDB.Oracle.1"));
    connection.SetConnectionString(ado);
    connection.Open();
    TADOQuery query;
    query.SetConnection(&connection);
    query.SQLAdd(
        QStringLiteral("SELECT i AS EMPNO, ('NAME' || i)::varchar(10) AS ENAME, "
                       "'CLERK'::varchar(9) AS JOB, i % 1000 AS MGR, "
                       "DATE '2020-01-01' + i % 3000 AS HIREDATE, (i % 5000)::numeric(7,2) AS SAL, "
                       "NULL::numeric(7,2) AS COMM, i % 40 AS DEPTNO "
                       "FROM generate_series(1, %1) AS i")
            .arg(rows));
    TDataSource dataSource;
    dataSource.SetDataSet(&query);
    TDBGrid grid;
    grid.SetDataSource(&dataSource);
    connection.SetWait(grid.Pump());
    grid.resize(1024, 768);
    grid.show();
    QApplication::processEvents();
    QElapsedTimer clock;
    FirstPaint first(&dataSource, clock);
    grid.viewport()->installEventFilter(&first);

    std::vector<double> firstRows, open, paging, jumps;
    for (int round = 0; round < rounds; ++round) {
        query.Close();
        QApplication::processEvents();
        grid.verticalScrollBar()->setValue(0);
        first.Arm();
        clock.start();
        query.Open();
        open.push_back(double(clock.nsecsElapsed()) / 1e9);
        firstRows.push_back(first.Seconds());
        QApplication::processEvents();

        QScrollBar* bar = grid.verticalScrollBar();
        clock.start();
        for (int p = 0; p < pages; ++p) {
            bar->setValue(bar->value() + bar->pageStep());
            grid.viewport()->repaint();
        }
        paging.push_back(double(clock.nsecsElapsed()) / 1e9 / pages);
        clock.start();
        for (int j = 0; j < 20; ++j) {
            bar->setValue(j % 2 == 0 ? bar->maximum() : bar->minimum());
            grid.viewport()->repaint();
        }
        jumps.push_back(double(clock.nsecsElapsed()) / 1e9 / 20);
    }
    std::printf("rows %d, medians of %d rounds\n", query.RecordCount(), rounds);
    std::printf("  first rows painted   %.3f s after Open began\n", Median(firstRows));
    std::printf("  Open                 %.3f s\n", Median(open));
    std::printf("  a page down, painted %.3f ms\n", Median(paging) * 1e3);
    std::printf("  to the end or back   %.3f ms\n", Median(jumps) * 1e3);
    query.Close();
    return 0;
}
