// The database job on its own: what the window's thread may do to it (cancel, give up) while the
// database thread runs it, and the statement a cancel reaches.
#include "TestDb.h"
#include "odbc/driver/ConnectionString.h"
#include "odbc/thread/DatabaseJob.h"
#include "odbc/thread/DatabaseThread.h"
#include "odbc/wrapper/DatabaseError.h"
#include "odbc/wrapper/OdbcConnection.h"
#include "odbc/wrapper/OdbcStatement.h"

#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// The message of the ended job's failure, empty when it ended well.
QString failureOf(const DatabaseJob& job)
{
    if (!job.Failure())
        return {};
    try {
        std::rethrow_exception(job.Failure());
    } catch (const EDatabaseError& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QStringLiteral("not a database error: %1").arg(QString::fromUtf8(e.what()));
    }
}

// Runs `job` on `thread`, waits for it, and gives failureOf it.
QString runToEnd(DatabaseThread& thread, const std::shared_ptr<DatabaseJob>& job)
{
    thread.Start(job);
    job->WaitFinished();
    return failureOf(*job);
}

const QString kCancelled = QStringLiteral("コマンドを中止しました");

}  // namespace

class TestDatabaseJob : public QObject {
    Q_OBJECT

private slots:
    // The work's failure is kept for the waiter; the end is told once, also to one who asks late;
    // a cancel after the end changes nothing.
    void failureKeptAndEndTold()
    {
        DatabaseThread thread;
        auto job = std::make_shared<DatabaseJob>(DatabaseJob::Kind::Statement, [] {
            QVERIFY(DatabaseJob::Current() != nullptr);
            throw EDatabaseError(QStringLiteral("the work failed"));
        });
        int toldBefore = 0;
        job->SetOnFinished([&toldBefore] { ++toldBefore; });
        QCOMPARE(runToEnd(thread, job), QStringLiteral("the work failed"));
        QCOMPARE(toldBefore, 1);
        int toldAfter = 0;
        job->SetOnFinished([&toldAfter] { ++toldAfter; });
        QCOMPARE(toldAfter, 1);
        job->Cancel();
        QVERIFY(!job->CancelRequested());
        QVERIFY(!job->GiveUp());
        QVERIFY(DatabaseJob::Current() == nullptr);
    }

    // A cancel that comes before the statement starts stops it from starting.
    void cancelBeforeTheStatement()
    {
        DatabaseThread thread;
        std::atomic<bool> cancelled{false};
        bool ranStatement = false;
        auto job = std::make_shared<DatabaseJob>(DatabaseJob::Kind::Statement, [&] {
            while (!cancelled.load())
                std::this_thread::yield();
            const DatabaseJob::RunningStatement running(nullptr);
            ranStatement = true;
        });
        thread.Start(job);
        job->Cancel();
        cancelled.store(true);
        job->WaitFinished();
        QVERIFY(job->CancelRequested());
        QVERIFY(!ranStatement);
        QCOMPARE(failureOf(*job), kCancelled);
        QCOMPARE(
            runToEnd(thread, std::make_shared<DatabaseJob>(DatabaseJob::Kind::Statement, [] {})),
            QString());
    }

    // Cancels at every moment of a statement's life, before, during and after it runs on the
    // driver: the job ends either done or cancelled, and the connection takes the next statement.
    void cancelRacesTheStatement()
    {
        TESTDB_REQUIRE(TestDb::Kind::SQLite);
        DatabaseThread thread;
        OdbcConnection connection;
        QCOMPARE(runToEnd(thread, std::make_shared<DatabaseJob>(
                                      DatabaseJob::Kind::Connect,
                                      [&connection] {
                                          connection.Connect(ConnectionString::ToOdbcAttributes(
                                              TestDb::adoConnectionString(TestDb::Kind::SQLite)));
                                      })),
                 QString());
        const QString slow = QStringLiteral(
            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000) "
            "SELECT COUNT(*) FROM c");
        int cancelled = 0;
        for (int round = 0; round < 24; ++round) {
            auto job =
                std::make_shared<DatabaseJob>(DatabaseJob::Kind::Statement, [&connection, &slow] {
                    OdbcStatement stmt(connection);
                    stmt.ExecDirect(slow);
                });
            thread.Start(job);
            std::this_thread::sleep_for(std::chrono::microseconds(round * round * 40));
            job->Cancel();
            job->WaitFinished();
            // Before the statement runs it is not started; once it runs, the driver's own
            // words of a cancelled statement.
            const QString failure = failureOf(*job);
            QVERIFY2(!failure.startsWith(QStringLiteral("not a database error")),
                     qPrintable(failure));
            if (!failure.isEmpty())
                ++cancelled;
            QCOMPARE(runToEnd(thread, std::make_shared<DatabaseJob>(
                                          DatabaseJob::Kind::Statement,
                                          [&connection] {
                                              OdbcStatement stmt(connection);
                                              stmt.ExecDirect(QStringLiteral("SELECT 1"));
                                          })),
                     QString());
        }
        // The earliest cancels come before the statement starts.
        QVERIFY(cancelled > 0);
    }

    // A connection attempt given up while it hands its result over: exactly one of the two
    // wins, every time, and the result goes to the window's side only when the give-up lost.
    void giveUpAgainstHandOver()
    {
        DatabaseThread thread;
        for (int round = 0; round < 300; ++round) {
            std::atomic<bool> go{false};
            bool handed = false;
            bool given = false;
            auto job = std::make_shared<DatabaseJob>(DatabaseJob::Kind::Connect, [&] {
                while (!go.load())
                    std::this_thread::yield();
                handed = DatabaseJob::Current()->HandOver([&given] { given = true; });
            });
            thread.Start(job);
            go.store(true);
            if (round % 3 == 1)
                std::this_thread::yield();
            const bool gaveUp = job->GiveUp();
            job->WaitFinished();
            QCOMPARE(handed, given);
            QCOMPARE(handed, !gaveUp);
            QVERIFY(!job->GiveUp());
        }
    }
};

QTEST_GUILESS_MAIN(TestDatabaseJob)
#include "tst_databasejob.moc"
