// A query reads every row of its result, with every value as the server holds it.
#include "DataTest.h"
#include "ScratchTable.h"

#include "data/Field.h"

#include <QDate>
#include <QDateTime>
#include <QSignalSpy>

using TestDb::Kind;

// Opens result sets through a Session's TADOQuery and compares them with known rows, by the
// current record (AsString, Value) and by record number (TextAt, ValueAt, IsNullAt). Tests that
// need rows of their own write them through TestDb::Direct into a ScratchTable first and then read
// them through the Session. Slots ending in _data name the kinds of database, and Qt Test runs the
// test once for each. Records count from 0 while the keys in the test tables start at 1, hence the
// r + 1 in the loops. EMP is shared between tests, so a test that writes to it must leave its
// values as they were.
class TestQuery : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot before readsEmp; the rows it adds carry the "kind" that QFETCH takes
    // out there. The other tests that run on every kind have the same pair of slots.
    void readsEmp_data() { addKinds(); }
    void readsEmp()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        // The record numbers and values checked below hold for one exact content of EMP, so this
        // comes before the session reads the table.
        TestDb::resetEmp(kind);
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM EMP ORDER BY EMPNO"));
        QVERIFY(q.Active());
        QCOMPARE(q.RecordCount(), 15);
        QCOMPARE(q.FieldCount(), 8);
        // Names as the driver reports them: PostgreSQL folds them to lower case.
        const QString expectedName =
            kind == Kind::PostgreSQL ? QStringLiteral("ename") : QStringLiteral("ENAME");
        QCOMPARE(q.Fields(1)->FieldName, expectedName);
        // SQLite's INTEGER holds 64 bits whatever its driver says.
        QCOMPARE(s.field("EMPNO").DataType,
                 kind == Kind::SQLite ? TFieldType::ftLargeint : TFieldType::ftInteger);
        QCOMPARE(s.field("ENAME").DataType, TFieldType::ftString);
        QCOMPARE(s.field("HIREDATE").DataType, TFieldType::ftDate);
        QCOMPARE(s.field("EMPNO").BaseTableName.toUpper(), QStringLiteral("EMP"));
        QCOMPARE(s.field("SAL").BaseColumnName.toUpper(), QStringLiteral("SAL"));
        // The key column must be reported as not nullable, except on SQLite, where either answer
        // passes.
        QVERIFY(!s.field("EMPNO").Nullable || kind == Kind::SQLite);

        // A query just opened stands on its first record, number 0, with Bof already true.
        QCOMPARE(q.RecNo(), 0);
        QVERIFY(q.Bof());
        QCOMPARE(s.field("ENAME").AsString(), QStringLiteral("SMITH"));
        // The text of a NULL is empty, and so is the text of an empty string, so IsNull has to be
        // asked to tell the two apart.
        QVERIFY(s.field("COMM").IsNull());
        QCOMPARE(s.field("COMM").AsString(), QString());

        q.Last();
        // Eof is true as soon as Last has moved, yet the last row stays the current record and its
        // fields can still be read.
        QVERIFY(q.Eof());
        QCOMPARE(s.field("EMPNO").Value(), QVariant(8001));
        QCOMPARE(s.field("ENAME").Value(), QVariant(QStringLiteral("山田太郎")));
        QCOMPARE(s.field("JOB").AsString(), QStringLiteral("営業"));
        QCOMPARE(s.field("HIREDATE").Value(), QVariant(QDate(2020, 4, 1)));
        QCOMPARE(s.field("HIREDATE").AsString(), QStringLiteral("2020-04-01"));
        if (kind == Kind::SQLite) {
            // SQLite keeps NUMERIC values as integers or doubles, and its driver says DOUBLE.
            QCOMPARE(s.field("SAL").DataType, TFieldType::ftFloat);
            QCOMPARE(s.field("SAL").Value(), QVariant(950.5));
        } else {
            QCOMPARE(s.field("SAL").DataType, TFieldType::ftBCD);
            QCOMPARE(s.field("SAL").Value(), QVariant(QStringLiteral("950.50")));
            QCOMPARE(s.field("SAL").Precision, 7);
            QCOMPARE(s.field("SAL").Scale, 2);
        }
        // 7844 has a commission of zero: a value, not NULL.
        q.SetRecNo(9);
        // Record 9 is the tenth row in the order of EMPNO.
        QCOMPARE(s.field("EMPNO").AsString(), QStringLiteral("7844"));
        QVERIFY(!s.field("COMM").IsNull());
        QCOMPARE(s.field("COMM").AsString(),
                 kind == Kind::SQLite ? QStringLiteral("0") : QStringLiteral("0.00"));
        // Straight from storage, by record.
        QCOMPARE(s.field("ENAME").TextAt(0), QStringLiteral("SMITH"));
        // The query still stands on record 9 while records 0 and 8 are read, so the readers that
        // take a record number do not go by the current record.
        QVERIFY(s.field("MGR").IsNullAt(8));
    }

    // One table per kind with a column of each sort of value the layer keeps.
    void keepsEveryKindOfValue_data() { addKinds(); }
    // Row 1 fills every column with a value that a careless conversion would spoil, row 2 mixes
    // NULLs with values, and row 3 has a key and nothing else.
    void keepsEveryKindOfValue()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        const QString bytes = kind == Kind::PostgreSQL ? QStringLiteral("BYTEA")
                              : kind == Kind::MariaDB  ? QStringLiteral("LONGBLOB")
                                                       : QStringLiteral("BLOB");
        // MariaDB's plain DATETIME keeps no fraction of a second, so the six digits of .123456
        // need the precision in the type.
        const QString stamp =
            kind == Kind::MariaDB ? QStringLiteral("DATETIME(6)") : QStringLiteral("TIMESTAMP");
        const QString longText =
            kind == Kind::MariaDB ? QStringLiteral("LONGTEXT") : QStringLiteral("TEXT");
        const QString dbl = kind == Kind::PostgreSQL ? QStringLiteral("DOUBLE PRECISION")
                                                     : QStringLiteral("DOUBLE");
        ScratchTable table(db, QStringLiteral("VALS"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, T VARCHAR(40), L %1, "
                                          "D NUMERIC(30,10), B BIGINT, F %2, TS %3, BIN %4")
                               .arg(longText, dbl, stamp, bytes));
        // The value starts with a zero byte, so a reader that treated it as a C string would give
        // back nothing. PostgreSQL needs its own notation with a cast; the other two take x'...'.
        const QString binLiteral = kind == Kind::PostgreSQL ? QStringLiteral("'\\x00ff10'::bytea")
                                   : kind == Kind::MariaDB  ? QStringLiteral("x'00ff10'")
                                                            : QStringLiteral("x'00ff10'");
        // sqliteodbc converts only the BMP: it can't store a character beyond it at all.
        const QString rare = kind == Kind::SQLite ? QStringLiteral("語") : QStringLiteral("𠀋");
        const QString big = QString(5000, u'語') + rare + QStringLiteral("end");
        db.exec(
            QStringLiteral("INSERT INTO VALS VALUES (1, '', '%1', 12345678901234567890.0123456789, "
                           "-9223372036854775807, 0.1, '2021-03-04 05:06:07.123456', %2)")
                .arg(big, binLiteral));
        db.exec(
            QStringLiteral("INSERT INTO VALS VALUES (2, '%1x', NULL, -0.5, NULL, NULL, NULL, NULL)")
                .arg(rare));
        // The columns left out become NULL, which the loop over all fields at the end of the test
        // relies on.
        db.exec(QStringLiteral("INSERT INTO VALS (ID) VALUES (3)"));

        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM VALS ORDER BY ID"));
        QCOMPARE(q.RecordCount(), 3);
        TField& t = s.field("T");
        TField& l = s.field("L");
        TField& d = s.field("D");
        // Row 1 holds '' in T and row 3 holds NULL. Both would compare as empty text, so the NULL
        // state is checked as well as the value.
        QVERIFY(!t.IsNullAt(0));
        QCOMPARE(t.ValueAt(0), QVariant(QStringLiteral("")));
        QVERIFY(t.IsNullAt(2));
        QCOMPARE(t.TextAt(1), rare + u'x');
        QCOMPARE(l.TextAt(0), big);
        QVERIFY(l.IsNullAt(1));
        // The value lies one above the smallest 64-bit integer. On its way through a double it
        // would be rounded to -9223372036854775808, so equality shows that it stayed an integer.
        QCOMPARE(s.field("B").ValueAt(0), QVariant(qlonglong(-9223372036854775807LL)));
        QCOMPARE(s.field("F").ValueAt(0), QVariant(0.1));
        QCOMPARE(s.field("BIN").ValueAt(0), QVariant(QByteArray::fromHex("00ff10")));
        QCOMPARE(s.field("BIN").TextAt(0), QStringLiteral("00ff10"));
        QCOMPARE(s.field("TS").TextAt(0), QStringLiteral("2021-03-04 05:06:07.123456"));
        QCOMPARE(s.field("TS").ValueAt(0).toDateTime().date(), QDate(2021, 3, 4));
        // On SQLite the literal becomes a double, which holds about 17 significant digits, so the
        // decimals are checked on the other two. The value has 20 digits before the point and 10
        // after it, which fills NUMERIC(30,10) exactly; row 2's -0.5 comes back padded to the ten
        // decimals of the column.
        if (kind != Kind::SQLite) {
            QCOMPARE(d.DataType, TFieldType::ftBCD);
            QCOMPARE(d.TextAt(0), QStringLiteral("12345678901234567890.0123456789"));
            QCOMPARE(d.TextAt(1), QStringLiteral("-0.5000000000"));
        }
        for (int i = 0; i < q.FieldCount(); ++i) {
            if (q.Fields(i)->FieldName.compare(u"ID", Qt::CaseInsensitive) != 0)
                QVERIFY2(q.Fields(i)->IsNullAt(2), qPrintable(q.Fields(i)->FieldName));
        }
        q.Close();
    }

    // SQLite does not hold a column to its declared size: a longer value still comes back whole.
    void valueLongerThanItsColumnOnSQLite()
    {
        TESTDB_REQUIRE(Kind::SQLite);
        TestDb::Direct db(Kind::SQLite);
        ScratchTable table(db, QStringLiteral("NARROW"),
                           QStringLiteral("N INTEGER, V VARCHAR(3), B VARBINARY(2)"));
        // 300 characters for a column declared with 3. The binary value in the same row is 40 hex
        // digits 'a', that is 20 bytes of 0xaa for a column declared with 2.
        const QString wide = QString(300, u'長');
        db.exec(QStringLiteral("INSERT INTO NARROW VALUES (1, 'abc', x'01'), (2, '%1', x'%2')")
                    .arg(wide, QString(40, u'a')));
        Session s(Kind::SQLite);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM NARROW ORDER BY N"));
        QCOMPARE(s.field("V").TextAt(0), QStringLiteral("abc"));
        QCOMPARE(s.field("V").TextAt(1), wide);
        QCOMPARE(s.field("B").ValueAt(1).toByteArray(), QByteArray(20, char(0xaa)));
        QCOMPARE(q.RecordCount(), 2);
        q.Close();

        // The value that does not fit comes in the third block, which is stored while the
        // fourth is fetched: the query runs again and every row is read once.
        db.exec(QStringLiteral("DELETE FROM NARROW"));
        // The recursive part counts i from 1 to 3500, as the last step runs for i = 3499. Row 2222
        // gets the wide text and the others a short one made from the last two digits, so row 2345
        // holds 'v45' and row 2305 'v5'.
        db.exec(QStringLiteral("INSERT INTO NARROW (N, V) WITH RECURSIVE n(i) AS (SELECT 1 UNION "
                               "ALL SELECT i + 1 FROM n WHERE i < 3500) SELECT i, CASE i WHEN "
                               "2222 THEN '%1' ELSE 'v' || (i % 100) END FROM n")
                    .arg(wide));
        // The reference q from the first open serves this one too, as the session opens the same
        // query object again.
        s.open(QStringLiteral("SELECT N, V FROM NARROW ORDER BY N"));
        QCOMPARE(q.RecordCount(), 3500);
        for (int r = 0; r < q.RecordCount(); ++r) {
            // N has to be the record number plus one throughout. If the second run kept rows of
            // the first or left some out, the numbers would shift from that record on, even where
            // the texts happen to repeat.
            QCOMPARE(s.field("N").ValueAt(r).toInt(), r + 1);
            QCOMPARE(s.field("V").TextAt(r),
                     r + 1 == 2222 ? wide : QStringLiteral("v%1").arg((r + 1) % 100));
        }
        q.Close();
    }

    // Long values come back whole and exact: 10 MB of text and of binary data, and lengths on
    // either side of the first piece a long value is read in.
    void readsLongValuesWhole_data() { addKinds(); }
    void readsLongValuesWhole()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        const QString bytesType = kind == Kind::PostgreSQL ? QStringLiteral("BYTEA")
                                  : kind == Kind::MariaDB  ? QStringLiteral("LONGBLOB")
                                                           : QStringLiteral("BLOB");
        const QString textType =
            kind == Kind::MariaDB ? QStringLiteral("LONGTEXT") : QStringLiteral("TEXT");
        ScratchTable table(db, QStringLiteral("LONGS"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, T %1, B %2, N INTEGER")
                               .arg(textType, bytesType));
        // A period that divides no piece size, characters of one to four bytes in UTF-8 (only
        // the BMP on SQLite, whose driver converts no other), and bytes with NULs and high bits.
        const QString textUnit =
            kind == Kind::SQLite ? QStringLiteral("ab語üあ") : QStringLiteral("ab語ü𠀋");
        // SQLite's binary value is made below by casting a text to BLOB, which yields the text's
        // UTF-8 bytes. These are the same characters as in char(0, 255, 16, 128, 1, 12354), and
        // toUtf8() turns them into the ten bytes expected: one each for 0, 0x10 and 1, two each
        // for 0xff and 0x80, three for 0x3042.
        const QChar sqliteBytes[] = {QChar(0),    QChar(0xff), QChar(0x10),
                                     QChar(0x80), QChar(1),    QChar(0x3042)};
        const QByteArray byteUnit = kind == Kind::SQLite ? QString(sqliteBytes, 6).toUtf8()
                                                         : QByteArray::fromHex("00ff10807f0102");
        // The division rounds down and the 1 added takes the value just past 10 MB. The unit with
        // 𠀋 has 11 bytes in UTF-8, so it is repeated 953,251 times, which makes 10,485,761 bytes.
        const int repeats = 10 * 1024 * 1024 / int(textUnit.toUtf8().size()) + 1;
        const int byteRepeats = 10 * 1024 * 1024 / int(byteUnit.size()) + 1;
        QString text, bytes;
        // The server builds the long values from a short expression, so no statement has to carry
        // 10 MB of literal.
        switch (kind) {
        case Kind::PostgreSQL:
            text = QStringLiteral("repeat('%1', %2)").arg(textUnit).arg(repeats);
            bytes = QStringLiteral("decode(repeat('00ff10807f0102', %1), 'hex')").arg(byteRepeats);
            break;
        case Kind::MariaDB:
            text = QStringLiteral("REPEAT('%1', %2)").arg(textUnit).arg(repeats);
            bytes = QStringLiteral("REPEAT(UNHEX('00ff10807f0102'), %1)").arg(byteRepeats);
            break;
        default:
            // SQLite gets its repetition from zero bytes: zeroblob(3) has the hex text '000000',
            // and replacing each '00' by the unit gives the unit three times. The same expression
            // serves for the binary value and for the shorter lengths below.
            text =
                QStringLiteral("replace(hex(zeroblob(%1)), '00', '%2')").arg(repeats).arg(textUnit);
            bytes = QStringLiteral("CAST(replace(hex(zeroblob(%1)), '00', "
                                   "char(0, 255, 16, 128, 1, 12354)) AS BLOB)")
                        .arg(byteRepeats);
            break;
        }
        // A character cut by the first piece (two UTF-16 units, or three bytes of UTF-8), then
        // lengths around the first piece, 32,768 UTF-16 units or 65,536 bytes, in text and binary
        // data; the 10 MB values come after them, as a later value is read into room as large as
        // the longest before it; and empty values, which are no NULLs.
        const QString cut = kind == Kind::PostgreSQL ? QString(32767, u'x') + QStringLiteral("𠀋y")
                                                     : QString(65535, u'x') + QStringLiteral("あy");
        // On PostgreSQL 32,767 units come before the surrogate pair, so its first half is unit
        // 32,768 and its second half falls past the piece. On the others 65,535 bytes come before
        // the three of あ, and the cut falls after its first byte.
        db.exec(QStringLiteral("INSERT INTO LONGS VALUES (1, '%1', NULL, 1)").arg(cut));
        const QList<int> lengths{32767, 32768, 32769, 65535, 65536, 65537, 65538};
        const int count = int(lengths.size());
        for (int i = 0; i < count; ++i) {
            const QString x = kind == Kind::SQLite
                                  ? QStringLiteral("replace(hex(zeroblob(%1)), '00', 'x')")
                                  : QStringLiteral("repeat('x', %1)");
            const QString b =
                kind == Kind::PostgreSQL ? QStringLiteral("decode(repeat('62', %1), 'hex')")
                : kind == Kind::MariaDB
                    ? QStringLiteral("REPEAT('b', %1)")
                    : QStringLiteral("CAST(replace(hex(zeroblob(%1)), '00', 'b') AS BLOB)");
            // The first arg() replaces both places of %1, so N repeats the ID; the second one
            // fills %2 and %3 in one pass. The IDs start at 2 because 1 is the cut character,
            // which puts lengths[i] in record i + 1.
            db.exec(QStringLiteral("INSERT INTO LONGS VALUES (%1, %2, %3, %1)")
                        .arg(i + 2)
                        .arg(x.arg(lengths[i]), b.arg(lengths[i])));
        }
        db.exec(QStringLiteral("INSERT INTO LONGS VALUES (50, %1, %2, 50)").arg(text, bytes));
        const QString emptyBytes = kind == Kind::PostgreSQL ? QStringLiteral("''::bytea")
                                   : kind == Kind::MariaDB  ? QStringLiteral("''")
                                                            : QStringLiteral("x''");
        db.exec(QStringLiteral("INSERT INTO LONGS VALUES (60, '', %1, 60)").arg(emptyBytes));
        db.exec(QStringLiteral("INSERT INTO LONGS VALUES (99, NULL, NULL, 99)"));

        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM LONGS ORDER BY ID"));
        // The rows besides the lengths are ID 1 in record 0 and IDs 50, 60 and 99 in records count
        // + 1 to count + 3. A row added above must keep this order or the record numbers below go
        // wrong.
        QCOMPARE(q.RecordCount(), count + 4);
        const TField& t = s.field("T");
        const TField& b = s.field("B");
        const TField& n = s.field("N");
        QVERIFY(t.TextAt(0) == cut);
        QVERIFY(b.IsNullAt(0));
        for (int i = 0; i < count; ++i) {
            QCOMPARE(t.TextAt(i + 1), QString(lengths[i], u'x'));
            QVERIFY(b.ValueAt(i + 1).toByteArray() == QByteArray(lengths[i], 'b'));
            // N stands after both long columns in the result, so it shows that reading them in
            // pieces left the row's later columns in step.
            QCOMPARE(n.ValueAt(i + 1).toInt(), i + 2);
        }
        QVERIFY(t.TextAt(count + 1) == textUnit.repeated(repeats));
        QVERIFY(b.ValueAt(count + 1).toByteArray() == byteUnit.repeated(byteRepeats));
        QCOMPARE(n.ValueAt(count + 1).toInt(), 50);
        // Empty text and empty binary data must come back as values. The row after this one holds
        // the NULLs they could be confused with.
        QVERIFY(!t.IsNullAt(count + 2) && t.TextAt(count + 2).isEmpty());
        QVERIFY(!b.IsNullAt(count + 2) && b.ValueAt(count + 2).toByteArray().isEmpty());
        QVERIFY(t.IsNullAt(count + 3) && b.IsNullAt(count + 3));
        q.Close();
    }

    // Many columns of mixed kinds over several blocks, each value compared: bound alone (stored
    // on several threads, a wide text column in parts of rows, on SQLite with values that outgrow
    // their column in late blocks), and with long columns among them (read row by row, the
    // columns after them as well).
    void readsMixedColumnsAcrossBlocks_data() { addKinds(); }
    void readsMixedColumnsAcrossBlocks()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        const bool sqlite = kind == Kind::SQLite;
        const QString dbl = kind == Kind::PostgreSQL ? QStringLiteral("DOUBLE PRECISION")
                                                     : QStringLiteral("DOUBLE");
        const QString bin =
            kind == Kind::PostgreSQL ? QStringLiteral("BYTEA") : QStringLiteral("VARBINARY(16)");
        const QString longText =
            kind == Kind::MariaDB ? QStringLiteral("LONGTEXT") : QStringLiteral("TEXT");
        const QString longBytes = kind == Kind::PostgreSQL ? QStringLiteral("BYTEA")
                                  : kind == Kind::MariaDB  ? QStringLiteral("LONGBLOB")
                                                           : QStringLiteral("BLOB");
        ScratchTable table(
            db, QStringLiteral("MIXED"),
            QStringLiteral("ID INTEGER PRIMARY KEY, S1 VARCHAR(5), N1 NUMERIC(12,3), "
                           "T1 VARCHAR(30), D DATE, F %1, BIN %2, B BIGINT, "
                           "S2 VARCHAR(10), I2 INTEGER, L %3, LB %4, W VARCHAR(400)")
                .arg(dbl, bin, longText, longBytes));
        // The rows with oversized values on SQLite (4100, 5500, 5800 and 6400) must stay within
        // this count. They must also miss the periods tested before them in their functions, or
        // the row would be NULL or empty instead: 5500 % 7 is 5, 6400 % 13 is 4, 4100 % 9 is 5,
        // 5800 % 43 is 38 and 5800 % 47 is 19.
        constexpr int kRows = 6500;
        // Every column's value in row i, NULL as a null QVariant; the periods of the NULLs differ.
        const auto s1 = [&](int i) {
            if (i % 7 == 0)
                return QVariant();
            // Past the declared size on SQLite, in a late block.
            if (sqlite && i == 5500)
                return QVariant(QStringLiteral("long-") + QString(40, u'z'));
            return QVariant(QStringLiteral("s%1").arg(i % 1000));
        };
        // Row 1 gives "-9993.125". The three decimals match the column's scale, so no zeros are
        // added, and .125 is exact in binary, so the text is the same where SQLite keeps a double.
        const auto n1 = [](int i) {
            return i % 11 == 0 ? QVariant() : QVariant(QStringLiteral("%1.125").arg(i * 7 - 10000));
        };
        const auto t1 = [&](int i) {
            if (i % 13 == 0)
                return QVariant();
            if (sqlite && i == 6400)
                return QVariant(QString(300, u'長'));
            return QVariant(QStringLiteral("行%1テキスト").arg(i));
        };
        const auto d = [](int i) {
            return i % 17 == 0 ? QVariant()
                               : QVariant(QDate(2000, 1, 1).addDays(i).toString(Qt::ISODate));
        };
        // Halves and quarters are exact in binary, so the value can be compared with == after its
        // way through the statement and the driver.
        const auto f = [](int i) { return i % 5 == 0 ? QVariant() : QVariant(i * 0.5 - 3.25); };
        const auto binary = [&](int i) {
            if (i % 9 == 0)
                return QVariant();
            // The row number goes into the two middle bytes, high byte first: row 300 gives 00 01
            // 2c 80. A value taken from another row is thus noticed, and the zero byte in front
            // and the high bit at the end test the ends.
            QByteArray b;
            b.append(char(0)).append(char(i >> 8)).append(char(i & 0xff)).append(char(0x80));
            if (sqlite && i == 4100)
                b = QByteArray(40, char(0xfe));
            return QVariant(b);
        };
        // Odd rows are positive and even ones negative. From row 4 on, with -4000000028, the
        // values no longer fit a signed 32-bit integer.
        const auto b = [](int i) {
            return i % 3 == 0 ? QVariant()
                              : QVariant(qlonglong(i) * 1000000007LL * (i % 2 ? 1 : -1));
        };
        // This column has no NULLs: every nineteenth row holds an empty string, which must not
        // come back as one.
        const auto s2 = [](int i) {
            return QVariant(i % 19 == 0 ? QStringLiteral("") : QStringLiteral("e%1").arg(i));
        };
        const auto i2 = [](int i) { return i % 23 == 0 ? QVariant() : QVariant(-i); };
        const auto l = [](int i) {
            if (i % 29 == 0)
                return QVariant();
            if (i % 31 == 0)
                return QVariant(QStringLiteral(""));
            // "L700語" has 5 UTF-16 units and 7 bytes in UTF-8, so 10,000 of them make 50,000 units
            // or 70,000 bytes, more than the first piece of a long value by either measure. No
            // multiple of 700 up to 6500 is one of 29 or 31, so each of these rows does get its
            // long text.
            if (i % 700 == 0)
                return QVariant(QStringLiteral("L%1語").arg(i).repeated(10000));
            return QVariant(QStringLiteral("long %1").arg(i));
        };
        const auto lb = [](int i) {
            if (i % 37 == 0)
                return QVariant();
            // In Qt 6 a QVariant that holds an empty QByteArray is not null itself. The row is
            // therefore written as an empty binary literal and checked as an empty value.
            if (i % 41 == 0)
                return QVariant(QByteArray());
            const QByteArray unit = QByteArray::number(i) + char(0) + char(0xff);
            return QVariant(i % 900 == 0 ? unit.repeated(20000) : unit);
        };
        // The lengths vary from row to row but stay within VARCHAR(400): at most 20 times the 7
        // characters of a piece with a four-digit number, plus 199, makes 339.
        const auto w = [&](int i) {
            if (i % 43 == 0)
                return QVariant();
            if (i % 47 == 0)
                return QVariant(QStringLiteral(""));
            // Past the declared size on SQLite, in a late block: the column is read again with a
            // larger buffer.
            if (sqlite && i == 5800)
                return QVariant(QString(450, u'幅'));
            return QVariant(QStringLiteral("%1 𠀋 ").arg(i).repeated(1 + i % 20)
                            + QString(i % 200, u'字'));
        };
        // Turns a value into SQL by the type the QVariant holds. Text goes between quotes as it
        // is, so none of the functions above may return a single quote; dates are ISO text and
        // take the same way.
        const auto literal = [&](const QVariant& v) {
            if (v.isNull())
                return QStringLiteral("NULL");
            if (v.typeId() == QMetaType::QByteArray) {
                const QString hex = QString::fromLatin1(v.toByteArray().toHex());
                return kind == Kind::PostgreSQL ? QStringLiteral("'\\x%1'::bytea").arg(hex)
                                                : QStringLiteral("x'%1'").arg(hex);
            }
            if (v.typeId() == QMetaType::QString)
                return QStringLiteral("'%1'").arg(v.toString());
            return v.toString();
        };
        for (int first = 1; first <= kRows; first += 250) {
            QStringList rows;
            for (int i = first; i < first + 250 && i <= kRows; ++i) {
                QStringList values{QString::number(i)};
                // The INSERT names no columns, so this order must be that of the table definition.
                // With the ID in front, index 2 is N1, which is replaced after the loop.
                for (const QVariant& v : {s1(i), n1(i), t1(i), d(i), f(i), binary(i), b(i), s2(i),
                                          i2(i), l(i), lb(i), w(i)})
                    values << literal(v);
                // Decimals as numbers: a text would be a string on SQLite.
                values[2] = n1(i).isNull() ? QStringLiteral("NULL") : n1(i).toString();
                rows << u'(' + values.join(u", ") + u')';
            }
            db.exec(QStringLiteral("INSERT INTO MIXED VALUES ") + rows.join(u", "));
        }

        // psqlODBC calls every BYTEA long.
        const QString bound = kind == Kind::PostgreSQL
                                  ? QStringLiteral("ID, S1, N1, W, T1, D, F, B, S2, I2")
                                  : QStringLiteral("ID, S1, N1, W, T1, D, F, BIN, B, S2, I2");
        Session s(kind);
        // The same rows are read twice: first without L and LB, then with them placed between the
        // other columns. On PostgreSQL the first list leaves out BIN as well, which is why its
        // check below is conditional.
        for (const QString& columns :
             {bound, QStringLiteral("ID, S1, L, N1, W, T1, LB, D, F, BIN, B, S2, I2")}) {
            TADOQuery& q = s.open(QStringLiteral("SELECT %1 FROM MIXED ORDER BY ID").arg(columns));
            QCOMPARE(q.RecordCount(), kRows);
            // The expected value's type picks the reader: text for strings, decimals and dates,
            // bytes for binary data, a number for the rest. A failing QVERIFY2 returns from this
            // lambda and not from the test.
            const auto check = [&](const char* name, int r, const QVariant& expected) {
                const TField& field = s.field(QString::fromLatin1(name));
                const QString where =
                    QStringLiteral("%1 of ID %2 (%3)").arg(name).arg(r + 1).arg(columns);
                if (expected.isNull()) {
                    QVERIFY2(field.IsNullAt(r), qPrintable(where));
                    return;
                }
                QVERIFY2(!field.IsNullAt(r), qPrintable(where));
                QVariant got;
                switch (expected.typeId()) {
                case QMetaType::QString:
                    got = field.TextAt(r);
                    break;
                case QMetaType::QByteArray:
                    got = field.ValueAt(r).toByteArray();
                    break;
                case QMetaType::Double:
                    got = field.ValueAt(r).toDouble();
                    break;
                default:
                    got = field.ValueAt(r).toLongLong();
                    break;
                }
                // Expected integers are int or qlonglong depending on the column, so both sides
                // are widened and compared as numbers.
                if (expected.typeId() == QMetaType::Int || expected.typeId() == QMetaType::LongLong)
                    QVERIFY2(got.toLongLong() == expected.toLongLong(), qPrintable(where));
                else
                    QVERIFY2(got == expected, qPrintable(where));
            };
            const bool withLong = columns.contains(QStringLiteral("LB"));
            // Since a failure inside check() does not end the test, the loop asks for it before
            // each row; otherwise one fault could be reported for thousands of rows.
            for (int r = 0; r < kRows && !QTest::currentTestFailed(); ++r) {
                const int i = r + 1;
                check("ID", r, i);
                check("S1", r, s1(i));
                check("N1", r, n1(i));
                check("T1", r, t1(i));
                check("W", r, w(i));
                check("D", r, d(i));
                check("F", r, f(i));
                if (columns.contains(QStringLiteral("BIN")))
                    check("BIN", r, binary(i));
                check("B", r, b(i));
                check("S2", r, s2(i));
                check("I2", r, i2(i));
                if (withLong) {
                    check("L", r, l(i));
                    check("LB", r, lb(i));
                }
            }
        }
    }

    // More rows than one block of the bulk fetch and of the driver's own fetch, a write and a
    // lock right after such a read, and an empty result.
    void readsAcrossBlocks_data() { addKinds(); }
    void readsAcrossBlocks()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("MANY"),
                           QStringLiteral("I INTEGER PRIMARY KEY, T VARCHAR(20)"));
        // Five statements of up to 500 rows, the last with the 345 from 2001 to 2345. Each seventh
        // row has a NULL text.
        for (int first = 1; first <= 2345; first += 500) {
            QStringList rows;
            for (int i = first; i < first + 500 && i <= 2345; ++i)
                rows << (i % 7 == 0 ? QStringLiteral("(%1, NULL)").arg(i)
                                    : QStringLiteral("(%1, 'r%1')").arg(i));
            db.exec(QStringLiteral("INSERT INTO MANY VALUES ") + rows.join(u','));
        }
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM MANY ORDER BY I"));
        QCOMPARE(q.RecordCount(), 2345);
        TField* i = q.Fields(0);
        TField* t = q.Fields(1);
        for (int r = 0; r < q.RecordCount(); ++r) {
            QCOMPARE(i->ValueAt(r).toLongLong(), qlonglong(r + 1));
            if ((r + 1) % 7 == 0)
                QVERIFY(t->IsNullAt(r));
            else
                QCOMPARE(t->TextAt(r), QStringLiteral("r%1").arg(r + 1));
        }
        // The read is over on the server too: a cursor left open would hold its transaction,
        // and with it a lock on the table, which the write and this other session would wait for.
        if (kind == Kind::PostgreSQL) {
            // ACCESS EXCLUSIVE conflicts with every other lock on the table, even the one a plain
            // SELECT holds until its transaction ends. The transaction is needed for both LOCK
            // TABLE and SET LOCAL, and the timeout turns an endless wait into an error after five
            // seconds.
            TestDb::Direct other(kind);
            other.exec(QStringLiteral("BEGIN"));
            other.exec(QStringLiteral("SET LOCAL lock_timeout = '5s'"));
            other.exec(QStringLiteral("LOCK TABLE MANY IN ACCESS EXCLUSIVE MODE"));
            // Gives the table lock back; the write through q below would otherwise wait for it.
            other.exec(QStringLiteral("ROLLBACK"));
        }
        // The last row has I = 2345, which is 7 times 335, so its T is NULL and the edit turns a
        // NULL into text.
        q.Last();
        q.Edit();
        t->SetAsString(QStringLiteral("last"));
        q.Post();
        QCOMPARE(db.scalar(QStringLiteral("SELECT T FROM MANY WHERE I = 2345")),
                 QStringLiteral("last"));
        s.open(QStringLiteral("SELECT * FROM EMP WHERE EMPNO < 0"));
        // An empty result has no current record: RecNo is -1 and Bof and Eof are both true. The
        // columns are still described, so the field count is that of EMP.
        QCOMPARE(q.RecordCount(), 0);
        QCOMPARE(q.RecNo(), -1);
        QVERIFY(q.Bof() && q.Eof());
        QCOMPARE(q.FieldCount(), 8);
        q.Close();
    }

    void failuresLeaveTheQueryClosed_data() { addKinds(); }
    void failuresLeaveTheQueryClosed()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        Session s(kind);
        QString message;
        EXPECT_DATABASE_ERROR(s.open(QStringLiteral("SELECT * FROM NOSUCH")), message);
        QVERIFY(!s.query.Active());
        QCOMPARE(s.query.FieldCount(), 0);
        // The failed statement closes the query but must not take the connection with it.
        QVERIFY(s.connection.Connected());
        QVERIFY2(message.contains(kind == Kind::PostgreSQL ? QStringLiteral("does not exist")
                                  : kind == Kind::MariaDB  ? QStringLiteral("doesn't exist")
                                                           : QStringLiteral("no such table")),
                 qPrintable(message));
        // The drivers' texts may end in a period, a line break or a blank; the message handed on
        // must have none of them at its end.
        QVERIFY(!message.endsWith(u'.') && !message.endsWith(u'\n') && !message.endsWith(u' '));
        if (kind == Kind::SQLite)
            QCOMPARE(message, QStringLiteral("[SQLite]no such table: NOSUCH (1)"));

        // A failure after the first rows, when the driver hands them out in blocks: the
        // server's message, and the transaction the driver's cursor ran in is over.
        if (kind == Kind::PostgreSQL) {
            // The division fails at i = 2500, after 2499 good rows. The rows already fetched must
            // not stay behind as a shorter result, so the query has to be closed and without
            // fields.
            EXPECT_DATABASE_ERROR(
                s.open(
                    QStringLiteral("SELECT 1 / (i - 2500) FROM generate_series(1, 3000) AS g(i)")),
                message);
            QVERIFY(!s.query.Active());
            QCOMPARE(s.query.FieldCount(), 0);
            QVERIFY2(message.contains(QStringLiteral("division by zero")), qPrintable(message));
        }

        // A command without a result set.
        EXPECT_DATABASE_ERROR(s.open(QStringLiteral("UPDATE EMP SET SAL = SAL WHERE EMPNO = 0")),
                              message);
        // The server accepts the UPDATE, but there is nothing to read, so opening it counts as an
        // error. SET SAL = SAL leaves every salary as it was, which keeps EMP intact for other
        // tests.
        QVERIFY(!s.query.Active());
        // And the connection is still good for the next query.
        s.open(QStringLiteral("SELECT * FROM EMP"));
        QVERIFY(s.query.Active());
    }

    void openOpensTheConnection()
    {
        TESTDB_REQUIRE(Kind::SQLite);
        Session s(Kind::SQLite);
        // Creating the session does not connect; the first open does.
        QVERIFY(!s.connection.Connected());
        s.open(QStringLiteral("SELECT * FROM EMP"));
        QVERIFY(s.connection.Connected());
        // Closing the connection closes the query with it.
        QSignalSpy closed(&s.query, &TDataSet::AfterClose);
        // The query has to follow its connection and say so by one AfterClose signal.
        s.connection.SetConnected(false);
        QVERIFY(!s.query.Active());
        QCOMPARE(closed.count(), 1);
        // Closing a connection that is already closed does nothing, so the count of signals stays
        // at one.
        s.connection.SetConnected(false);
        QCOMPARE(closed.count(), 1);
    }

    void commandTextAndSqlChanges()
    {
        TADOQuery q;
        q.SQLAdd(QStringLiteral("SELECT *"));
        q.SQLAdd(QStringLiteral("FROM EMP"));
        // Each line added ends in CR LF, the last one too, so the text always closes with a line
        // break.
        QCOMPARE(q.CommandText(), QStringLiteral("SELECT *\r\nFROM EMP\r\n"));
        q.SQLClear();
        QCOMPARE(q.CommandText(), QString());
        QString message;
        // With no command text, and no connection set either, Open must raise a database error
        // instead of giving an empty result.
        EXPECT_DATABASE_ERROR(q.Open(), message);
        QVERIFY(!q.Active());

        // The checks above need no database, so they come before the driver is asked for.
        TESTDB_REQUIRE(Kind::SQLite);
        Session s(Kind::SQLite);
        s.open(QStringLiteral("SELECT * FROM EMP"));
        s.query.SQLAdd(QStringLiteral("WHERE EMPNO = 7369"));
        // Changing the statement of an open query closes it, so rows of the old statement can't be
        // taken for those of the new one.
        QVERIFY(!s.query.Active());
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The include after it brings in
// the meta-object code, which a Q_OBJECT class declared in a .cpp file needs.
QTEST_GUILESS_MAIN(TestQuery)
#include "tst_query.moc"
