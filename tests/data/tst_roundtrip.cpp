// Every kind of value on each server: a boundary value put in from a second connection is shown
// as the server's own text, and that text typed back and posted leaves the stored value exactly
// as it was.
#include "DataTest.h"
#include "ScratchTable.h"
#include "data/ValueModel.h"

using TestDb::Kind;

class TestRoundTrip : public QObject {
    Q_OBJECT

private slots:
    // clang-format off
    void shownAndRetyped_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("literal");
        QTest::addColumn<QString>("shown");
        const Kind S = Kind::SQLite, P = Kind::PostgreSQL, M = Kind::MariaDB;
        auto row = [](const char* name, Kind kind, const char* type, const QString& literal, const QString& shown) {
            QTest::newRow(name) << kind << QString::fromLatin1(type) << literal << shown;
        };
        row("sqlite, integer past 32 bits", S, "INTEGER", "9999999999", "9999999999");
        row("sqlite, smallest integer", S, "INTEGER", "-9223372036854775808", "-9223372036854775808");
        row("sqlite, real in an integer column", S, "INTEGER", "1.5", "1.5");
        row("sqlite, round numeric", S, "NUMERIC", "1000000", "1000000");
        row("sqlite, small numeric", S, "NUMERIC", "0.0001", "0.0001");
        row("sqlite, large double", S, "REAL", "1.5e308", "1.5e+308");
        row("sqlite, microseconds", S, "TIMESTAMP", "'2020-01-01 10:00:00.123456'", "2020-01-01 10:00:00.123456");
        row("sqlite, timestamp without seconds", S, "TIMESTAMP", "'2020-01-01 10:00'", "2020-01-01 10:00");
        row("sqlite, time with fraction", S, "TIME", "'10:00:00.5'", "10:00:00.5");
        row("postgresql, largest bigint", P, "BIGINT", "9223372036854775807", "9223372036854775807");
        row("postgresql, 17-digit double", P, "DOUBLE PRECISION", "0.30000000000000004", "0.30000000000000004");
        row("postgresql, negative zero", P, "DOUBLE PRECISION", "'-0'", "-0");
        row("postgresql, round double", P, "DOUBLE PRECISION", "1e6", "1000000");
        row("postgresql, real", P, "REAL", "0.1", "0.1");
        row("postgresql, numeric NaN", P, "NUMERIC", "'NaN'", "NaN");
        row("postgresql, 30-digit numeric", P, "NUMERIC", "123456789012345678901234567890.5", "123456789012345678901234567890.5");
        row("postgresql, microseconds", P, "TIMESTAMP(6)", "'0001-01-01 00:00:00.000001'", "0001-01-01 00:00:00.000001");
        row("postgresql, time with fraction", P, "TIME(6)", "'23:59:59.999999'", "23:59:59.999999");
        row("postgresql, uuid", P, "UUID", "'0E0F1A2B-0000-1111-2222-333344445555'", "0e0f1a2b-0000-1111-2222-333344445555");
        row("postgresql, json", P, "JSON", "'{\"a\": [1, 2]}'", "{\"a\": [1, 2]}");
        row("postgresql, non-BMP text", P, "TEXT", "'𠀋'", "𠀋");
        row("mariadb, unsigned bigint", M, "BIGINT UNSIGNED", "18446744073709551615", "18446744073709551615");
        row("mariadb, float", M, "FLOAT", "0.1", "0.1");
        row("mariadb, negative duration", M, "TIME(6)", "'-01:00:00.5'", "-01:00:00.500000");
        row("mariadb, longest duration", M, "TIME", "'838:59:59'", "838:59:59");
        row("mariadb, zero date", M, "DATE", "'0000-00-00'", "0000-00-00");
        row("mariadb, microseconds", M, "DATETIME(6)", "'2020-01-01 10:00:00.123456'", "2020-01-01 10:00:00.123456");
        row("mariadb, bit string", M, "BIT(8)", "b'10100101'", "10100101");
        row("sqlite, text with blanks", S, "VARCHAR(10)", "' a b '", " a b ");
        row("mariadb, text with NUL", M, "VARCHAR(10)", "'a\\0b'", QString::fromUtf16(u"a\0b", 3));
        row("mariadb, Japanese text with NUL", M, "VARCHAR(10)", "'あ\\0𠀋'", QString::fromUtf16(u"あ\0𠀋", 4));
        row("mariadb, 19-digit decimal", M, "DECIMAL(30,2)", "9999999999999999999.99", "9999999999999999999.99");
    }
    // clang-format on
    void shownAndRetyped()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, type);
        QFETCH(QString, literal);
        QFETCH(QString, shown);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        // MariaDB refuses a zero date in its default strict mode; the session that puts it in
        // allows it, as an older application's data would have it.
        if (kind == Kind::MariaDB)
            db.exec(QStringLiteral("SET SESSION sql_mode = ''"));
        ScratchTable table(db, QStringLiteral("RT"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, V %1, N INTEGER").arg(type));
        db.exec(QStringLiteral("INSERT INTO RT (ID, V, N) VALUES (1, %1, 0)").arg(literal));
        const QString check = kind == Kind::PostgreSQL ? QStringLiteral("SELECT V::text FROM RT")
                              : kind == Kind::MariaDB  ? QStringLiteral("SELECT HEX(V) FROM RT")
                                                       : QStringLiteral("SELECT quote(V) FROM RT");
        const QString before = db.scalar(check);

        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM RT"));
        TField& v = *q.Fields(1);
        QCOMPARE(v.AsString(), shown);
        QVERIFY2(q.CanModify(), qPrintable(q.ReadOnlyReason()));
        q.Edit();
        v.SetAsString(shown);
        q.Fields(2)->SetAsString(QStringLiteral("1"));
        q.Post();
        QCOMPARE(db.scalar(check), before);
        QCOMPARE(db.scalar(QStringLiteral("SELECT N FROM RT")), QStringLiteral("1"));
        // The shown text, parsed and written, stores the same value; the row as stored is then
        // what the grid holds, and the next edit finds it unchanged. (SQLite's values of another
        // kind than the column's, and a real its driver rounded, are not typed anew: the field
        // keeps them as they are, above.)
        if (const auto parsed = ValueModel::Parse(v, shown)) {
            q.Edit();
            v.SetFieldValue(*parsed);
            q.Fields(2)->SetAsString(QStringLiteral("2"));
            q.Post();
            QCOMPARE(db.scalar(check), before);
            QCOMPARE(v.AsString(), shown);
        }
        q.Edit();
        q.Fields(2)->SetAsString(QStringLiteral("3"));
        q.Post();
        QCOMPARE(db.scalar(QStringLiteral("SELECT N FROM RT")), QStringLiteral("3"));
    }

    // A NUL typed into a text reaches MariaDB whole; PostgreSQL, which can't hold it, refuses it
    // with the column's name before anything is written.
    void nulTyped_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("stored");  // from the second connection afterwards
        QTest::addColumn<QString>("refusal");  // empty when written
        QTest::newRow("mariadb") << Kind::MariaDB << "SELECT HEX(V) FROM RT"
                                 << "610062"
                                 << "";
        QTest::newRow("postgresql") << Kind::PostgreSQL << "SELECT V FROM RT"
                                    << "x"
                                    << "フィールド v の値に NUL 文字を含めることはできません";
    }
    void nulTyped()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, check);
        QFETCH(QString, stored);
        QFETCH(QString, refusal);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("RT"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, V VARCHAR(10)"));
        db.exec(QStringLiteral("INSERT INTO RT VALUES (1, 'x')"));
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM RT"));
        const QString typed = QString::fromUtf16(u"a\0b", 3);
        q.Edit();
        q.Fields(1)->SetAsString(typed);
        if (refusal.isEmpty()) {
            q.Post();
            QCOMPARE(q.Fields(1)->AsString(), typed);
        } else {
            QString message;
            EXPECT_DATABASE_ERROR(q.Post(), message);
            QCOMPARE(message, refusal);
        }
        QCOMPARE(db.scalar(check), stored);
    }
};

QTEST_GUILESS_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"
