// Column storage keeps every form of value exactly (numbers, texts of number kinds, text, bytes),
// also when records are replaced in the middle.
#include "values/FieldColumn.h"
#include "values/FieldPool.h"

#include <QtTest/QTest>
#include <vector>

// Stores values in FieldColumn and FieldPool and checks that they read back unchanged, along with
// the FieldValue equality those checks rest on. Values go in by appending, by replacing a record
// or by writing into room handed out beforehand, and some are read again after Squeeze. The pool
// test makes the same edits on a std::vector and compares the two. Each test builds its own column
// or pool, so the slots share no state. Declaring the metatype lets FieldValue be a column of a
// QTest data table.
Q_DECLARE_METATYPE(FieldValue)

class TestFieldColumn : public QObject {
    Q_OBJECT

private slots:
    void valuesRoundTrip_data()
    {
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<FieldValue>("value");
        // The last character lies outside the basic plane and takes two UTF-16 units, so this text
        // is five units long.
        QTest::newRow("text") << TFieldType::ftString
                              << FieldValue::Text(QStringLiteral("山田 𠀋"));
        // The explicit length of 3 carries the text past its NUL; read as a terminated string it
        // would end after "a".
        QTest::newRow("text with NUL")
            << TFieldType::ftString << FieldValue::Text(QString::fromUtf16(u"a\0b", 3));
        QTest::newRow("empty text") << TFieldType::ftString << FieldValue::Text(QString(""));
        // The lowest qint64 must come back as a number, so it can't double as a mark for NULL.
        QTest::newRow("integer") << TFieldType::ftLargeint
                                 << FieldValue::Number(std::numeric_limits<qint64>::min());
        QTest::newRow("integer kept as text")
            << TFieldType::ftLargeint << FieldValue::Text(QStringLiteral("1.5"));
        QTest::newRow("decimal") << TFieldType::ftBCD << FieldValue::Number(95050, 2);
        // Twenty digits before the point exceed the qint64 maximum of about 9.2e18, so this
        // decimal is held as text.
        QTest::newRow("decimal as text")
            << TFieldType::ftBCD << FieldValue::Text(QStringLiteral("12345678901234567890.5"));
        QTest::newRow("zero date")
            << TFieldType::ftDate << FieldValue::Text(QStringLiteral("0000-00-00"));
        QTest::newRow("bytes") << TFieldType::ftBytes
                               << FieldValue::Bytes(QByteArray("\x00\xff", 2));
        QTest::newRow("empty bytes") << TFieldType::ftBytes << FieldValue::Bytes(QByteArray(""));
        QTest::newRow("inexact date")
            << TFieldType::ftDate << FieldValue::Text(QStringLiteral("0000-00-00")).AsInexact();
        QTest::newRow("inexact text")
            << TFieldType::ftString << FieldValue::Text(QStringLiteral("a")).AsInexact();
    }
    void valuesRoundTrip()
    {
        QFETCH(TFieldType, type);
        QFETCH(FieldValue, value);
        FieldColumn column;
        column.Reset(type);
        column.AppendNull();
        column.Append(value);  // between two NULLs
        column.AppendNull();
        // Record 0 goes from NULL to the value and back, which must leave the record after it as
        // it was.
        column.Set(0, value);
        column.Set(0, FieldValue());
        QCOMPARE(column.Count(), 3);
        QVERIFY(column.IsNull(0));
        QVERIFY(column.Get(1) == value);
        QVERIFY(column.IsNull(2));
        // Now records 1 and 2 both hold the value, which sets up the inexact checks below.
        column.Set(2, value);
        QVERIFY(column.Get(2) == value);
        // Whether any record holds an inexact value follows every change.
        QCOMPARE(column.HasInexact(), value.IsInexact());
        // Record 2 still holds the value, so an inexact one must keep the flag set. Only clearing
        // record 2 as well removes the last one.
        column.Set(1, FieldValue());
        QCOMPARE(column.HasInexact(), value.IsInexact());
        column.Set(2, FieldValue());
        QVERIFY(!column.HasInexact());
    }

    // Numbers and texts of a number kind side by side: replacing one by the other keeps the
    // neighbours in their form.
    void numbersAndTextsMix()
    {
        FieldColumn column;
        column.Reset(TFieldType::ftDateTime);
        column.AppendNumber(42);
        column.AppendText(u"2020-01-01 10:00", 16);
        column.AppendNumber(43);
        // Record 0 turns from number to text and record 1 from text to number, so 42, text, 43
        // becomes infinity, 7, 43 before x is appended.
        column.Set(0, FieldValue::Text(QStringLiteral("infinity")));
        column.Set(1, FieldValue::Number(7));
        column.Append(FieldValue::Text(QStringLiteral("x")));
        QVERIFY(column.Get(0) == FieldValue::Text(QStringLiteral("infinity")));
        QVERIFY(column.Get(1) == FieldValue::Number(7));
        QVERIFY(column.Get(2) == FieldValue::Number(43));
        QVERIFY(column.Get(3) == FieldValue::Text(QStringLiteral("x")));
        // The last record changes form too, and 43 just before it must not move.
        column.Set(3, FieldValue::Number(8));
        QVERIFY(column.Get(2) == FieldValue::Number(43));
        QVERIFY(column.Get(3) == FieldValue::Number(8));
    }

    // The pooled arrays behind a column keep every value across growing, inserting, erasing and
    // squeezing, on either side of the size from which a pool is pages of its own (1 MiB).
    void poolsKeepTheirValues_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("small") << 1000;
        QTest::newRow("squeezed below the mapped size") << 120'000;  // 0.96 MB, grown past 1 MiB
        // At 8 bytes a value this is 4.8 MB, so the pool ends above the 1 MiB limit even after
        // squeezing.
        QTest::newRow("mapped") << 600'000;
    }
    void poolsKeepTheirValues()
    {
        QFETCH(int, count);
        FieldPool<qint64> pool;
        std::vector<qint64> model;
        for (int i = 0; i < count; ++i) {
            // Every value in this run is different, so an element that lands in the wrong place
            // shows up in the comparison with the model.
            pool.Push(i * 7 + 1);
            model.push_back(i * 7 + 1);
        }
        // Room for more than is held, so that squeezing gives some back.
        for (int i = 0; i < count / 2; ++i) {
            pool.Push(-i);
            model.push_back(-i);
        }
        // Leaves count + 3 values: for 1000, the 1500 held lose 497 and 1003 remain.
        for (int i = 0; i < count / 2 - 3; ++i) {
            pool.Erase(pool.size() - 1);
            model.pop_back();
        }
        for (int which = 0; which < 3; ++which) {
            // Front, middle and end; inserting at size() is allowed and appends. The size is read
            // anew each round because the round before made it grow.
            const std::size_t at = which == 0 ? 0 : which == 1 ? model.size() / 2 : model.size();
            pool.Insert(at, -99);
            model.insert(model.begin() + std::ptrdiff_t(at), -99);
        }
        for (int which = 0; which < 3; ++which) {
            // The last position is size() - 1 here, since an erase needs an existing element.
            // Three erasures undo the growth of the three insertions.
            const std::size_t at = which == 0   ? 0
                                   : which == 1 ? model.size() / 3
                                                : model.size() - 1;
            pool.Erase(at);
            model.erase(model.begin() + std::ptrdiff_t(at));
        }
        pool.Squeeze();
        QCOMPARE(pool.size(), model.size());
        QVERIFY(pool.capacity() >= pool.size());
        // Squeezing may leave less than 4096 bytes spare. For 120,000 the pool held 1.44 MB at its
        // peak and must now fit in under 964,120 bytes.
        QVERIFY(pool.capacity() * sizeof(qint64) < pool.size() * sizeof(qint64) + 4096);
        QVERIFY(std::equal(model.begin(), model.end(), pool.data()));
        // The copy must own its values: the push into the original below may not change the copy's
        // size.
        const FieldPool<qint64> copy = pool;
        QVERIFY(std::equal(model.begin(), model.end(), copy.data()));
        pool.Push(5);
        QCOMPARE(pool[pool.size() - 1], qint64(5));
        QCOMPARE(copy.size(), model.size());
    }

    // Equality is exact: no collation, no numeric equivalence across scales.
    void valuesCompareExactly()
    {
        QVERIFY(FieldValue::Text(QStringLiteral("Smith"))
                != FieldValue::Text(QStringLiteral("SMITH")));
        QVERIFY(FieldValue::Text(QStringLiteral("a ")) != FieldValue::Text(QStringLiteral("a")));
        // 1.50 and 1.5 are the same amount, but their scales differ.
        QVERIFY(FieldValue::Number(150, 2) != FieldValue::Number(15, 1));
        QVERIFY(FieldValue::Number(1) != FieldValue::Text(QStringLiteral("1")));
        QVERIFY(FieldValue() != FieldValue::Text(QString("")));
        // Unlike in SQL, NULL equals NULL here.
        QVERIFY(FieldValue() == FieldValue());
    }

    // A text of 2^24 units or more keeps its length outside the packed reference.
    void longTexts()
    {
        FieldColumn column;
        column.Reset(TFieldType::ftString);
        // Three units past the limit, with a short text on either side, so both forms of reference
        // stand in one column.
        const std::u16string huge((1u << 24) + 3, u'x');
        column.AppendText(u"a", 1);
        column.AppendText(huge.data(), huge.size());
        column.AppendText(u"bc", 2);
        QCOMPARE(column.Text(0), QStringView(u"a"));
        // Compares the length alone; valuesWrittenInPlace checks every unit of a text this long.
        QCOMPARE(std::size_t(column.Text(1).size()), huge.size());
        QCOMPARE(column.Text(2), QStringView(u"bc"));
        column.Squeeze();
        // At two bytes a unit the long text needs 33,554,438 bytes, which squeezing must not cut
        // into.
        QVERIFY(column.StoredBytes() >= huge.size() * 2);
    }

    // A value written in place, as a fetch reads it: room asked for once or in two steps (a first
    // piece, then the whole length the driver reports), a part of it kept, between values
    // appended the usual way; on either side of the mapped size and of the long-length form.
    void valuesWrittenInPlace_data()
    {
        // A firstRoom of 0 means the room is written in one step. All three count units for text
        // and bytes for binary data.
        QTest::addColumn<qint64>("firstRoom");
        QTest::addColumn<qint64>("room");
        QTest::addColumn<qint64>("kept");
        QTest::newRow("short, all kept") << qint64(0) << qint64(5) << qint64(5);
        QTest::newRow("short, part kept") << qint64(0) << qint64(100) << qint64(7);
        // Nothing of the room is kept, yet the record still counts and its neighbours stay intact.
        QTest::newRow("empty") << qint64(0) << qint64(10) << qint64(0);
        // The room is 6 MB as text and 3 MB as bytes, so both runs pass 1 MiB.
        QTest::newRow("grown past the mapped size")
            << qint64(32768) << qint64(3'000'000) << qint64(2'999'999);
        QTest::newRow("grown into the long form")
            << qint64(32768) << qint64((1 << 24) + 5) << qint64((1 << 24) + 5);
        // The room reaches the long form but the value doesn't, so its length must follow what was
        // kept.
        QTest::newRow("long room, short value") << qint64(0) << qint64((1 << 24) + 5) << qint64(3);
    }
    void valuesWrittenInPlace()
    {
        QFETCH(qint64, firstRoom);
        QFETCH(qint64, room);
        QFETCH(qint64, kept);
        // Runs from a to w and repeats every 23 units. As 23 divides no power of two, a piece
        // shifted by 32768 shows: that unit is q, not a.
        const auto unit = [](qint64 i) { return char16_t(u'a' + i % 23); };
        for (const bool text : {true, false}) {
            FieldColumn column;
            column.Reset(text ? TFieldType::ftString : TFieldType::ftBytes);
            if (text)
                column.AppendText(u"before", 6);
            else
                column.AppendBytes("before", 6);
            // Asks for room for the whole length up to "to" but fills only the part from "from"
            // on, so what an earlier call wrote must survive the growth. The pointer is fetched on
            // each call because growing may move the room.
            const auto write = [&](qint64 from, qint64 to) {
                if (text) {
                    char16_t* in = column.TextRoom(std::size_t(to));
                    for (qint64 i = from; i < to; ++i)
                        in[i] = unit(i);
                } else {
                    char* in = column.BytesRoom(std::size_t(to));
                    for (qint64 i = from; i < to; ++i)
                        in[i] = char(unit(i));
                }
            };
            write(0, firstRoom);
            write(firstRoom, room);
            // Only this call makes a record of the written room, taking its first "kept" units;
            // the rest must not show in the value appended next.
            if (text)
                column.AppendWrittenText(std::size_t(kept));
            else
                column.AppendWrittenBytes(std::size_t(kept));
            if (text)
                column.AppendText(u"after", 5);
            else
                column.AppendBytes("after", 5);
            QCOMPARE(column.Count(), 3);
            // Reads everything twice, before and after squeezing, so giving back spare room can't
            // alter a value unnoticed.
            for (const bool squeezed : {false, true}) {
                if (squeezed)
                    column.Squeeze();
                const FieldValue value = column.Get(1);
                if (text) {
                    QCOMPARE(column.Get(0), FieldValue::Text(QStringLiteral("before")));
                    QCOMPARE(column.Get(2), FieldValue::Text(QStringLiteral("after")));
                    const QStringView got = column.Text(1);
                    // A wrong length ends the test here, which keeps the indexes below within the
                    // text.
                    QCOMPARE(got.size(), kept);
                    for (qint64 i = 0; i < kept; ++i) {
                        if (got[i] != QChar(unit(i)))
                            QFAIL(qPrintable(QStringLiteral("unit %1 differs").arg(i)));
                    }
                } else {
                    QCOMPARE(column.Get(0), FieldValue::Bytes(QByteArray("before")));
                    QCOMPARE(column.Get(2), FieldValue::Bytes(QByteArray("after")));
                    const QByteArray got = value.BytesValue();
                    QCOMPARE(got.size(), kept);
                    // Stops at the first difference and names its index.
                    for (qint64 i = 0; i < kept; ++i) {
                        if (got[i] != char(unit(i)))
                            QFAIL(qPrintable(QStringLiteral("byte %1 differs").arg(i)));
                    }
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestFieldColumn)
#include "tst_fieldcolumn.moc"
