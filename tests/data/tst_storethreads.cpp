// The storing threads run every piece of a piece of work once, rethrow the failure of the lowest
// failed piece from Wait, and have nothing running once Wait or Settle has returned.
#include "data/StoreThreads.h"

#include <QtTest/QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class TestStoreThreads : public QObject {
    Q_OBJECT

private slots:
    // Every piece runs exactly once, on at most the threads asked for, through many works in
    // turn; a work on fewer pieces than threads uses only as many.
    void everyPieceOnce_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("pieces");
        QTest::newRow("one thread") << 1 << 1 << 7;
        QTest::newRow("four threads, many pieces") << 4 << 4 << 33;
        QTest::newRow("fewer pieces than threads") << 4 << 4 << 2;
        QTest::newRow("fewer asked than there are") << 4 << 2 << 9;
    }
    void everyPieceOnce()
    {
        QFETCH(int, threads);
        QFETCH(int, asked);
        QFETCH(int, pieces);
        StoreThreads store(threads);
        for (int work = 0; work < 20; ++work) {
            const auto count = std::size_t(pieces);
            std::vector<std::atomic<int>> runs(count);
            std::atomic<int> inside{0}, most{0};
            store.Start(pieces, asked, [&](int piece) {
                const int now = ++inside;
                for (int seen = most.load();
                     now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++runs[std::size_t(piece)];
                --inside;
            });
            store.Wait();
            for (int piece = 0; piece < pieces; ++piece)
                QCOMPARE(runs[std::size_t(piece)].load(), 1);
            QVERIFY(most.load() <= std::min({threads, asked, pieces}));
        }
    }

    // Of several failed pieces Wait rethrows the lowest one's failure, whichever thread failed
    // first, after every other piece has run; the next work starts clean.
    void firstFailureRethrown()
    {
        StoreThreads store(4);
        std::atomic<int> runs{0};
        store.Start(12, 4, [&](int piece) {
            ++runs;
            if (piece == 3) {
                // Fails last of the three.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                throw std::runtime_error("piece 3");
            }
            if (piece == 7 || piece == 10)
                throw std::runtime_error("piece " + std::to_string(piece));
        });
        try {
            store.Wait();
            QFAIL("no failure rethrown");
        } catch (const std::runtime_error& failure) {
            QCOMPARE(QString::fromLatin1(failure.what()), QStringLiteral("piece 3"));
        }
        QCOMPARE(runs.load(), 12);
        // Rethrown once: the failure does not stay for the next wait or work.
        QCOMPARE(store.Wait(), false);
        store.Start(3, 4, [](int) {});
        store.Wait();
    }

    // Once Wait, Settle or the destructor has returned no piece runs any more: a piece that is
    // still sleeping when the wait begins has finished by the time it ends. Settle drops the
    // failure; the destructor of threads left busy waits for them too.
    void nothingRunsAfterTheWait_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("Wait") << 0;
        QTest::newRow("Settle, with a failure") << 1;
        QTest::newRow("destructor") << 2;
    }
    void nothingRunsAfterTheWait()
    {
        QFETCH(int, how);
        std::atomic<int> running{0}, finished{0};
        {
            StoreThreads store(3);
            store.Start(6, 3, [&](int piece) {
                ++running;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                --running;
                ++finished;
                if (how != 0 && piece == 5)
                    throw std::runtime_error("late");
            });
            if (how == 0) {
                store.Wait();
            } else if (how == 1) {
                store.Settle();
                QCOMPARE(store.Wait(), false);
            }
            // how == 2: left to the destructor, which drops the failure.
            if (how != 2) {
                QCOMPARE(running.load(), 0);
                QCOMPARE(finished.load(), 6);
            }
        }
        QCOMPARE(running.load(), 0);
        QCOMPARE(finished.load(), 6);
    }

    // Waiting with nothing started returns at once.
    void waitWithoutWork()
    {
        StoreThreads store(2);
        QCOMPARE(store.Wait(), false);
        store.Settle();
    }
};

QTEST_GUILESS_MAIN(TestStoreThreads)
#include "tst_storethreads.moc"
