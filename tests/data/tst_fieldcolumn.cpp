// Column storage keeps each kind of value exactly, also when records are inserted, replaced and
// removed in the middle.
#include "data/FieldColumn.h"

#include <QDate>
#include <QDateTime>
#include <QtTest/QTest>

class TestFieldColumn : public QObject {
    Q_OBJECT

private slots:
    void valuesRoundTrip_data()
    {
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << TFieldType::ftString << QVariant(QStringLiteral("山田 𠀋")) << "山田 𠀋";
        QTest::newRow("empty text") << TFieldType::ftString << QVariant(QStringLiteral("")) << "";
        QTest::newRow("boolean") << TFieldType::ftBoolean << QVariant(true) << "1";
        QTest::newRow("integer") << TFieldType::ftInteger << QVariant(-2147483647 - 1) << "-2147483648";
        QTest::newRow("large") << TFieldType::ftLargeint << QVariant(qlonglong(9007199254740993LL))
                               << "9007199254740993";
        QTest::newRow("double") << TFieldType::ftFloat << QVariant(0.1) << "0.1";
        QTest::newRow("decimal") << TFieldType::ftBCD << QVariant(QStringLiteral("950.50")) << "950.50";
        QTest::newRow("decimal below one") << TFieldType::ftBCD << QVariant(QStringLiteral("-0.05")) << "-0.05";
        QTest::newRow("decimal, 30 digits") << TFieldType::ftBCD
                                            << QVariant(QStringLiteral("12345678901234567890.0123456789"))
                                            << "12345678901234567890.0123456789";
        QTest::newRow("decimal as typed") << TFieldType::ftBCD << QVariant(QStringLiteral("007.5")) << "007.5";
        QTest::newRow("decimal, negative zero") << TFieldType::ftBCD << QVariant(QStringLiteral("-0.0")) << "-0.0";
        QTest::newRow("date") << TFieldType::ftDate << QVariant(QDate(1981, 2, 20)) << "1981-02-20";
        QTest::newRow("time") << TFieldType::ftTime << QVariant(QTime(23, 59, 58, 7)) << "23:59:58.007";
        QTest::newRow("timestamp") << TFieldType::ftDateTime
                                   << QVariant(QDateTime(QDate(2000, 1, 2), QTime(3, 4, 5), Qt::UTC))
                                   << "2000-01-02 03:04:05";
        QTest::newRow("bytes") << TFieldType::ftBytes << QVariant(QByteArray("\x00\xff", 2)) << "00ff";
    }
    void valuesRoundTrip()
    {
        QFETCH(TFieldType, type);
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        FieldColumn column;
        column.Reset(type);
        column.AppendNull();
        column.AppendNull();
        column.Insert(1, value);      // between two NULLs
        column.Set(0, value);
        column.Set(0, QVariant());
        QCOMPARE(column.Count(), 3);
        QVERIFY(column.IsNull(0));
        QVERIFY(!column.IsNull(1));
        QVERIFY(column.IsNull(2));
        QCOMPARE(column.Value(1), value);
        QCOMPARE(column.DisplayText(1), text);
        QCOMPARE(column.DisplayText(0), QString());
        QVERIFY(!column.Value(0).isValid());
        column.Remove(0);
        QCOMPARE(column.Value(0), value);
        QVERIFY(column.IsNull(1));
    }

    void decimalsFromTheDriver_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("plain") << QByteArray("1600.00");
        QTest::newRow("integer") << QByteArray("800");
        QTest::newRow("negative") << QByteArray("-12.345");
        QTest::newRow("zero") << QByteArray("0.00");
        QTest::newRow("no leading zero") << QByteArray(".5");
        QTest::newRow("19 digits") << QByteArray("1234567890123456789");
        QTest::newRow("unsigned 64-bit") << QByteArray("18446744073709551615");
    }
    void decimalsFromTheDriver()
    {
        QFETCH(QByteArray, sent);
        FieldColumn column;
        column.Reset(TFieldType::ftBCD);
        column.AppendDecimal(sent.constData(), std::size_t(sent.size()));
        QCOMPARE(column.Decimal(0), QString::fromLatin1(sent));
    }

    void timestampsKeepMicroseconds()
    {
        FieldColumn column;
        column.Reset(TFieldType::ftDateTime);
        column.AppendTimestamp(2021, 3, 4, ((5 * 60 + 6) * 60 + 7) * 1'000'000LL + 123456);
        column.AppendTimestamp(1, 1, 1, 0);
        column.AppendTimestamp(0, 0, 0, 0);   // a zero date, as MariaDB may hold
        QCOMPARE(column.DisplayText(0), QStringLiteral("2021-03-04 05:06:07.123456"));
        QCOMPARE(column.TimestampMicros(0) % 1'000'000, 123456);
        QCOMPARE(column.DisplayText(1), QStringLiteral("0001-01-01 00:00:00"));
        QVERIFY(column.IsNull(2));
    }

    // A text of 2^24 units or more keeps its length outside the packed reference.
    void longTexts()
    {
        FieldColumn column;
        column.Reset(TFieldType::ftString);
        const std::u16string huge((1u << 24) + 3, u'x');
        column.AppendText(u"a", 1);
        column.AppendText(huge.data(), huge.size());
        column.AppendText(u"bc", 2);
        QCOMPARE(column.Text(0), QStringView(u"a"));
        QCOMPARE(std::size_t(column.Text(1).size()), huge.size());
        QCOMPARE(column.Text(2), QStringView(u"bc"));
        column.Squeeze();
        QVERIFY(column.StoredBytes() >= huge.size() * 2);
    }
};

QTEST_GUILESS_MAIN(TestFieldColumn)
#include "tst_fieldcolumn.moc"
