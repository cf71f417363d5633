// Pages made ahead of the one who writes a large mapping, and lent by their owner to a column's
// pools, which never start a thread of their own.
#include "values/FieldColumn.h"
#include "values/PageMaker.h"

#include <QDir>
#include <QtTest/QTest>
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

class TestPageMaker : public QObject {
    Q_OBJECT

private slots:
    // Pages are made ahead of the writer, never far beyond what it wrote, and what it wrote stays
    // as it was: written in steps, all at once, and followed again after the mapping moved.
    void pagesMadeAheadOfTheWriter_data()
    {
        QTest::addColumn<int>("stepMiB");
        QTest::addColumn<int>("movedAtMiB");  // Pause, move the mapping and Follow again there
        QTest::newRow("in steps of 1 MiB") << 1 << -1;
        QTest::newRow("in steps of 24 MiB") << 24 << -1;
        QTest::newRow("moved half way") << 3 << 60;
        QTest::newRow("moved at once") << 5 << 0;
    }
    void pagesMadeAheadOfTheWriter()
    {
        QFETCH(int, stepMiB);
        QFETCH(int, movedAtMiB);
        constexpr std::size_t kMiB = std::size_t(1) << 20;
        const std::size_t bytes = 128 * kMiB;
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        char* base = static_cast<char*>(
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        QVERIFY(base != MAP_FAILED);
        std::vector<unsigned char> resident(bytes / page);
        const auto residentBytes = [&] {
            mincore(base, bytes, resident.data());
            return std::size_t(std::count_if(resident.begin(), resident.end(),
                                             [](unsigned char r) { return r & 1; }))
                   * page;
        };
        const auto mark = [](std::size_t at) { return char('a' + at / 4096 % 26); };
        {
            PageMaker maker;
            maker.Follow(base, bytes, 0);
            std::size_t written = 0;
            while (written < bytes) {
                if (movedAtMiB >= 0 && written == std::size_t(movedAtMiB) * kMiB) {
                    maker.Pause();
                    base = static_cast<char*>(mremap(
                        base, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED,
                        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)));
                    QVERIFY(base != MAP_FAILED);
                    maker.Follow(base, bytes, written);
                }
                const std::size_t next = std::min(bytes, written + std::size_t(stepMiB) * kMiB);
                for (std::size_t at = written; at < next; at += 512)
                    base[at] = mark(at);
                written = next;
                maker.Written(written);
                const std::size_t wanted = std::min(bytes, written + PageMaker::AheadOf(written));
                // The pages ahead appear on the maker's thread; never more than it may make.
                QTRY_VERIFY_WITH_TIMEOUT(residentBytes() >= wanted - 2 * kMiB, 20000);
                QVERIFY2(residentBytes() <= wanted + 2 * kMiB,
                         qPrintable(QStringLiteral("%1 MiB resident, %2 MiB written")
                                        .arg(residentBytes() / kMiB)
                                        .arg(written / kMiB)));
            }
            maker.Pause();
        }
        for (std::size_t at = 0; at < bytes; at += 512) {
            if (base[at] != mark(at))
                QFAIL(qPrintable(QStringLiteral("byte %1 changed").arg(at)));
        }
        munmap(base, bytes);
    }

    // A text column filled past the size from which its pages are made ahead keeps every value,
    // written in place and appended, across the moves of its growing pool and the squeeze, with
    // a page maker lent to it or none; the column itself never starts a thread, and gives the
    // maker back when it is squeezed.
    void largeColumnKeepsEveryValue_data()
    {
        QTest::addColumn<bool>("lent");
        QTest::newRow("no maker") << false;
        QTest::newRow("maker lent") << true;
    }
    void largeColumnKeepsEveryValue()
    {
        QFETCH(bool, lent);
        const auto threads = [] {
            return QDir(QStringLiteral("/proc/self/task"))
                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                .size();
        };
        std::optional<PageMaker> maker;
        if (lent)
            maker.emplace();
        const qsizetype before = threads();
        FieldColumn column;
        column.Reset(TFieldType::ftString);
        column.MakePagesWith(maker ? &*maker : nullptr);
        // Record r's text is `pattern` from r % 50 on: 50 units repeated, shifted by the record.
        constexpr std::size_t kRecords = 1200;
        const auto length = [](std::size_t record) { return 100'000 + record * 997 % 50'000; };
        std::vector<char16_t> pattern(150'000 + 50);
        for (std::size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = char16_t(u'A' + i % 50);
        const auto text = [&](std::size_t record) { return pattern.data() + record % 50; };
        for (std::size_t r = 0; r < kRecords; ++r) {
            const std::size_t units = length(r);
            if (r % 3 == 0) {
                column.AppendText(text(r), units);
            } else {
                std::memcpy(column.TextRoom(units + 1000), text(r), units * sizeof(char16_t));
                column.AppendWrittenText(units);
            }
        }
        QVERIFY(column.StoredBytes() > std::size_t(256) << 20);
        QCOMPARE(threads(), before);
        // Taken by the growing text pool.
        if (maker)
            QVERIFY(!maker->Take(&before));
        for (const bool squeezed : {false, true}) {
            if (squeezed) {
                column.Squeeze();
                // Given back: another pool may take the maker now.
                if (maker)
                    QVERIFY(maker->Take(&column));
            }
            for (std::size_t r = 0; r < kRecords; ++r) {
                const QString got = column.Get(int(r)).TextValue();
                QCOMPARE(std::size_t(got.size()), length(r));
                if (std::memcmp(got.utf16(), text(r), length(r) * sizeof(char16_t)) != 0)
                    QFAIL(qPrintable(QStringLiteral("record %1 differs").arg(r)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestPageMaker)
#include "tst_pagemaker.moc"
