// The arrays behind a column keep every value, and the spans say where each record's value lies,
// also past 4G units.
#include "values/FieldPool.h"
#include "values/PoolSpans.h"

#include <QtTest/QTest>
#include <algorithm>
#include <utility>
#include <vector>

class TestFieldPool : public QObject {
    Q_OBJECT

private slots:
    // The pooled arrays behind a column keep every value across growing, inserting, erasing and
    // squeezing, on either side of the size from which a pool is pages of its own (1 MiB).
    void poolsKeepTheirValues_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("small") << 1000;
        QTest::newRow("squeezed below the mapped size") << 120'000;  // 0.96 MB, grown past 1 MiB
        QTest::newRow("mapped") << 600'000;
    }
    void poolsKeepTheirValues()
    {
        QFETCH(int, count);
        FieldPool<qint64> pool;
        std::vector<qint64> model;
        for (int i = 0; i < count; ++i) {
            pool.Push(i * 7 + 1);
            model.push_back(i * 7 + 1);
        }
        // Room for more than is held, so that squeezing gives some back.
        for (int i = 0; i < count / 2; ++i) {
            pool.Push(-i);
            model.push_back(-i);
        }
        for (int i = 0; i < count / 2 - 3; ++i) {
            pool.Erase(pool.size() - 1);
            model.pop_back();
        }
        for (int which = 0; which < 3; ++which) {
            const std::size_t at = which == 0 ? 0 : which == 1 ? model.size() / 2 : model.size();
            pool.Insert(at, -99);
            model.insert(model.begin() + std::ptrdiff_t(at), -99);
        }
        for (int which = 0; which < 3; ++which) {
            const std::size_t at = which == 0   ? 0
                                   : which == 1 ? model.size() / 3
                                                : model.size() - 1;
            pool.Erase(at);
            model.erase(model.begin() + std::ptrdiff_t(at));
        }
        pool.Squeeze();
        QCOMPARE(pool.size(), model.size());
        QVERIFY(pool.capacity() >= pool.size());
        QVERIFY(pool.capacity() * sizeof(qint64) < pool.size() * sizeof(qint64) + 4096);
        QVERIFY(std::equal(model.begin(), model.end(), pool.data()));
        const FieldPool<qint64> copy = pool;
        QVERIFY(std::equal(model.begin(), model.end(), copy.data()));
        pool.Push(5);
        QCOMPARE(pool[pool.size() - 1], qint64(5));
        QCOMPARE(copy.size(), model.size());
    }

    // Where each record's value lies, with pool offsets far past 4G units (no pool behind them):
    // "N" appends a value of N units at the pool's end, "=R:N" gives record R (or the last, "L")
    // a new value of N units there, "squeeze" and "copy" (checked at the end). G is 2^32.
    void spansPastFourGiga_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("ends at and around a multiple") << "G-10 5 5 1 0 3 G-4 4 4 0 G squeeze 1";
        QTest::newRow("values of several G") << "1 3G+7 2 0 2G 0 5";
        QTest::newRow("an empty last record filled past a multiple")
            << "G-3 0 =L:5 2 0 =L:2G+1 4 =L:1";
        QTest::newRow("sets and appends past the wrap")
            << "G-1 1 =0:G+5 4 4 =L:2 0 =L:2G 3 =1:0 =1:7 copy =L:0 0 =L:G 9";
        QTest::newRow("early records set after many wraps")
            << "2G 2G 1 =0:1 =1:G =2:0 copy 3 0 =0:0 =L:4 5";
    }
    void spansPastFourGiga()
    {
        QFETCH(QString, script);
        constexpr std::size_t G = std::size_t(1) << 32;
        const auto units = [](QString n) {
            std::size_t count = 0;
            if (const qsizetype g = n.indexOf(u'G'); g >= 0) {
                count = (g == 0 ? 1 : std::size_t(n.left(g).toULongLong())) * G;
                n = n.mid(g + 1);
            }
            return n.isEmpty() ? count : std::size_t(qint64(count) + n.toLongLong());
        };
        PoolSpans spans;
        std::vector<PoolSpans::Span> model;
        std::vector<std::pair<PoolSpans, std::vector<PoolSpans::Span>>> copies;
        std::size_t poolEnd = 0;
        const auto differs = [](const PoolSpans& got, const std::vector<PoolSpans::Span>& want) {
            if (got.Count() != want.size())
                return QStringLiteral("%1 records, not %2").arg(got.Count()).arg(want.size());
            for (std::size_t r = 0; r < want.size(); ++r) {
                const PoolSpans::Span span = got.At(r);
                if (span.length != want[r].length
                    || (span.length > 0 && span.offset != want[r].offset))
                    return QStringLiteral("record %1 at %2+%3, not %4+%5")
                        .arg(r)
                        .arg(span.offset)
                        .arg(span.length)
                        .arg(want[r].offset)
                        .arg(want[r].length);
            }
            return QString();
        };
        for (const QString& step : script.split(u' ')) {
            if (step == u"squeeze") {
                spans.Squeeze();
            } else if (step == u"copy") {
                copies.emplace_back(spans, model);
            } else if (step.startsWith(u'=')) {
                const QString where = step.mid(1).section(u':', 0, 0);
                const std::size_t row = where == u"L" ? spans.Count() - 1 : where.toULongLong();
                const std::size_t length = units(step.section(u':', 1));
                spans.Set(row, poolEnd, length);
                model[row] = {poolEnd, length};
                poolEnd += length;
            } else {
                const std::size_t length = units(step);
                spans.Append(poolEnd, length);
                model.push_back({poolEnd, length});
                poolEnd += length;
            }
            const QString difference = differs(spans, model);
            QVERIFY2(difference.isEmpty(),
                     qPrintable(QStringLiteral("after %1: %2").arg(step, difference)));
        }
        for (const auto& [copy, then] : copies) {
            const QString difference = differs(copy, then);
            QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("a copy: ") + difference));
        }
    }
};

QTEST_GUILESS_MAIN(TestFieldPool)
#include "tst_fieldpool.moc"
