// Every kind of value on each server: a boundary value put in from a second connection is shown
// as the server's own text, and that text typed back into its own row, into another row and into
// a new row stores the very same value; typed texts are stored as the server spells them or
// refused, naming the column and the text, before anything is written.
#include "DataTest.h"
#include "ScratchTable.h"
#include "values/ValueModel.h"

using TestDb::Kind;

namespace {

// The stored value of V in row `id`, as exactly as a second connection can tell.
QString StoredV(TestDb::Direct& db, int id, const QString& expression = QString())
{
    // A caller's own expression wins. Without one, each server gets a form that tells apart values
    // which a plain SELECT could show alike.
    QString value = expression;
    if (value.isEmpty()) {
        switch (db.kind()) {
        case Kind::PostgreSQL:
            value = QStringLiteral("V::text");
            break;
        // HEX of a number works on its integer part, so a FLOAT 0.1 alone would give just 0. The
        // double after the slash adds what that loses, here 0.10000000149011612.
        case Kind::MariaDB:
            // HEX for the bytes, the double for a FLOAT's every bit.
            value = QStringLiteral("CONCAT(HEX(V), '/', IFNULL(CAST(V AS DOUBLE), ''))");
            break;
        case Kind::SQLite:
            // quote() keeps the storage class visible: the integer 1 reads 1, the text reads '1',
            // an empty blob reads X'' and a missing value reads NULL.
            value = QStringLiteral("quote(V)");
            break;
        }
    }
    // The two arg calls run one after the other, so an expression must hold no place marker of its
    // own: the second call would put the id there.
    return db.scalar(QStringLiteral("SELECT %1 FROM RT WHERE ID = %2").arg(value).arg(id));
}

// Makes the row with this ID current. The queries here have no ORDER BY, so the row is looked for
// by its first field and not by position; record numbers start at 0.
void GoTo(TADOQuery& q, int id)
{
    for (int row = 0; row < q.RecordCount(); ++row) {
        q.SetRecNo(row);
        if (q.Fields(0)->AsString() == QString::number(id))
            return;
    }
    QFAIL("no such row");
}

// Puts the count into the SQL so that the server builds the long value itself and the statement
// stays short.
QString Repeated(const char* sql, int times)
{
    return QString::fromLatin1(sql).arg(times);
}

}  // namespace

// QtTest runs each test once per row of its _data function. Every test creates table RT through
// the direct connection, changes it through a session's query, and reads the outcome back through
// the direct connection, so a value that is right only in the dataset's memory does not pass.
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
        // Typed into another row or a new one, the shown text stores the same value; false:
        // it is refused there, naming the column and the text (SQLite's value of another kind
        // than its column's stays only where it is).
        QTest::addColumn<bool>("elsewhere");
        const Kind S = Kind::SQLite, P = Kind::PostgreSQL, M = Kind::MariaDB;
        // The literal is SQL source and goes into the INSERT as it stands, so texts and dates
        // bring their own quotes, while shown is plain text. A row that leaves out the last
        // argument expects the shown text to be accepted everywhere.
        auto row = [](const char* name, Kind kind, const char* type, const QString& literal, const QString& shown, bool elsewhere = true) {
            QTest::newRow(name) << kind << QString::fromLatin1(type) << literal << shown << elsewhere;
        };
        const QString million(1'000'000, u'x');
        row("sqlite, integer past 32 bits", S, "INTEGER", "9999999999", "9999999999");
        // This is -2^63. Its digits without the sign are one more than the largest signed 64-bit
        // integer, so reading them first and negating afterwards would overflow.
        row("sqlite, smallest integer", S, "INTEGER", "-9223372036854775808", "-9223372036854775808");
        // Integer affinity converts a real only when nothing is lost, so SQLite keeps 1.5 as a
        // real in this column. Retyping it in its own row must leave it alone, but row 2 must
        // refuse it.
        row("sqlite, real in an integer column", S, "INTEGER", "1.5", "1.5", false);
        row("sqlite, round numeric", S, "NUMERIC", "1000000", "1000000");
        row("sqlite, small numeric", S, "NUMERIC", "0.0001", "0.0001");
        row("sqlite, large double", S, "REAL", "1.5e308", "1.5e+308");
        row("sqlite, microseconds", S, "TIMESTAMP", "'2020-01-01 10:00:00.123456'", "2020-01-01 10:00:00.123456");
        row("sqlite, timestamp without seconds", S, "TIMESTAMP", "'2020-01-01 10:00'", "2020-01-01 10:00");
        row("sqlite, time with fraction", S, "TIME", "'10:00:00.5'", "10:00:00.5");
        row("sqlite, date", S, "DATE", "'2024-02-29'", "2024-02-29");
        row("sqlite, boolean", S, "BOOLEAN", "1", "1");
        // The shown text is empty, as it could be for NULL too. Only the stored form tells them
        // apart, so typing an empty text into row 2 has to turn its NULL into X''.
        row("sqlite, empty blob", S, "BLOB", "x''", "");
        // zeroblob(1000000) has 2,000,000 hex digits, all 0, and replacing each pair with one x
        // leaves 1,000,000 characters.
        row("sqlite, million characters", S, "TEXT", Repeated("replace(hex(zeroblob(%1)), '00', 'x')", 1'000'000), million);
        row("postgresql, largest bigint", P, "BIGINT", "9223372036854775807", "9223372036854775807");
        row("postgresql, 17-digit double", P, "DOUBLE PRECISION", "0.30000000000000004", "0.30000000000000004");
        // The quotes matter: a bare -0 is an integer zero negated, which has no sign left to
        // store.
        row("postgresql, negative zero", P, "DOUBLE PRECISION", "'-0'", "-0");
        row("postgresql, round double", P, "DOUBLE PRECISION", "1e6", "1000000");
        row("postgresql, real", P, "REAL", "0.1", "0.1");
        row("postgresql, numeric NaN", P, "NUMERIC", "'NaN'", "NaN");
        row("postgresql, 30-digit numeric", P, "NUMERIC", "123456789012345678901234567890.5", "123456789012345678901234567890.5");
        row("postgresql, microseconds", P, "TIMESTAMP(6)", "'0001-01-01 00:00:00.000001'", "0001-01-01 00:00:00.000001");
        row("postgresql, time with fraction", P, "TIME(6)", "'23:59:59.999999'", "23:59:59.999999");
        // 12:00 at an offset of +02 is 10:00 at +00, so the shown text differs from the literal
        // but names the same instant.
        row("postgresql, timestamp with time zone", P, "TIMESTAMPTZ", "'2024-06-01 12:00:00+02'", "2024-06-01 10:00:00+00");
        row("postgresql, uuid", P, "UUID", "'0E0F1A2B-0000-1111-2222-333344445555'", "0e0f1a2b-0000-1111-2222-333344445555");
        row("postgresql, json", P, "JSON", "'{\"a\": [1, 2]}'", "{\"a\": [1, 2]}");
        row("postgresql, non-BMP text", P, "TEXT", "'𠀋'", "𠀋");
        row("postgresql, money", P, "MONEY", "1000.5", "$1,000.50");
        row("postgresql, bit string", P, "BIT(3)", "B'101'", "101");
        row("postgresql, varying bit string", P, "BIT VARYING(5)", "B'101'", "101");
        row("postgresql, empty varying bit string", P, "BIT VARYING(5)", "B''", "");
        // The SQL text is '\x', the hex form of a bytea with no bytes after the prefix.
        row("postgresql, empty bytea", P, "BYTEA", "'\\x'", "");
        row("postgresql, million characters", P, "TEXT", Repeated("repeat('x', %1)", 1'000'000), million);
        // This is 2^64 - 1, which a signed 64-bit integer can't hold.
        row("mariadb, unsigned bigint", M, "BIGINT UNSIGNED", "18446744073709551615", "18446744073709551615");
        row("mariadb, smallest bigint", M, "BIGINT", "-9223372036854775808", "-9223372036854775808");
        row("mariadb, negative tinyint", M, "TINYINT", "-128", "-128");
        row("mariadb, tinyint(1)", M, "TINYINT(1)", "-7", "-7");
        row("mariadb, mediumint", M, "MEDIUMINT", "-8388608", "-8388608");
        // The padding to five digits belongs to the display. Typing 00042 back must store 42.
        row("mariadb, zero-filled integer", M, "INT(5) ZEROFILL", "42", "00042");
        row("mariadb, zero-filled bigint", M, "BIGINT(20) ZEROFILL", "7", "00000000000000000007");
        // The literal is the number 0, which MariaDB stores as year 0000. The text '0' would mean
        // 2000, so the retyped 0000 must not be shortened on its way.
        row("mariadb, zero year", M, "YEAR", "0", "0000");
        row("mariadb, year", M, "YEAR", "2024", "2024");
        row("mariadb, float", M, "FLOAT", "0.1", "0.1");
        row("mariadb, float of 8 digits", M, "FLOAT", "3.1415927", "3.1415927");
        row("mariadb, negative duration", M, "TIME(6)", "'-01:00:00.5'", "-01:00:00.500000");
        // A MariaDB TIME is a duration and may go far past 24 hours or below zero, so it does not
        // fit a time of day.
        row("mariadb, longest duration", M, "TIME", "'838:59:59'", "838:59:59");
        row("mariadb, zero date", M, "DATE", "'0000-00-00'", "0000-00-00");
        row("mariadb, zero day", M, "DATE", "'2024-02-00'", "2024-02-00");
        row("mariadb, zero month and day", M, "DATE", "'2024-00-00'", "2024-00-00");
        row("mariadb, zero month in a timestamp", M, "DATETIME", "'2024-00-00 10:00:00'", "2024-00-00 10:00:00");
        row("mariadb, microseconds", M, "DATETIME(6)", "'2020-01-01 10:00:00.123456'", "2020-01-01 10:00:00.123456");
        row("mariadb, bit string", M, "BIT(8)", "b'10100101'", "10100101");
        row("mariadb, enum", M, "ENUM('a','b','')", "'b'", "b");
        row("mariadb, empty enum member", M, "ENUM('a','b','')", "''", "");
        row("mariadb, set", M, "SET('a','b','c')", "'a,c'", "a,c");
        row("mariadb, empty set", M, "SET('a','b','c')", "''", "");
        row("mariadb, empty binary", M, "VARBINARY(10)", "x''", "");
        row("sqlite, text with blanks", S, "VARCHAR(10)", "' a b '", " a b ");
        // MariaDB reads the backslash and 0 in the literal as a NUL. The length 3 is passed for
        // the expected text because fromUtf16 would otherwise stop at that NUL.
        row("mariadb, text with NUL", M, "VARCHAR(10)", "'a\\0b'", QString::fromUtf16(u"a\0b", 3));
        // The length counts UTF-16 units: one for the first character, one for the NUL and two for
        // the surrogate pair of the last.
        row("mariadb, Japanese text with NUL", M, "VARCHAR(10)", "'あ\\0𠀋'", QString::fromUtf16(u"あ\0𠀋", 4));
        // The 19 nines before the point exceed the largest signed 64-bit integer, and a double
        // could not keep all 21 digits.
        row("mariadb, 19-digit decimal", M, "DECIMAL(30,2)", "9999999999999999999.99", "9999999999999999999.99");
        row("mariadb, million characters", M, "LONGTEXT", Repeated("REPEAT('x', %1)", 1'000'000), million);
    }
    // clang-format on
    void shownAndRetyped()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, type);
        QFETCH(QString, literal);
        QFETCH(QString, shown);
        QFETCH(bool, elsewhere);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        // MariaDB refuses a zero date in its default strict mode; the session that puts it in
        // allows it, as an older application's data would have it.
        if (kind == Kind::MariaDB)
            db.exec(QStringLiteral("SET SESSION sql_mode = ''"));
        // N is there to be changed along with V. It goes from 0 to 1, 2 and 3, which proves that a
        // post reached the table even when V is meant to stay the same.
        ScratchTable table(db, QStringLiteral("RT"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, V %1, N INTEGER").arg(type));
        // Row 1 holds the value under test; row 2 starts as NULL and later takes the typed text.
        db.exec(QStringLiteral("INSERT INTO RT (ID, V, N) VALUES (1, %1, 0), (2, NULL, 0)")
                    .arg(literal));
        // Taken before the session touches the row. Later checks compare with this and not with
        // the literal, which the server may have rounded, padded or converted.
        const QString before = StoredV(db, 1);

        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM RT"));
        // The reference stays valid while the query moves between rows and reads the current one,
        // so it serves rows 1, 2 and the appended row.
        TField& v = *q.Fields(1);
        GoTo(q, 1);
        QCOMPARE(v.AsString(), shown);
        QVERIFY2(q.CanModify(), qPrintable(q.ReadOnlyReason()));
        q.Edit();
        // The same text goes back into V while N really changes, so the post has something to
        // write and must not disturb V.
        v.SetAsString(shown);
        q.Fields(2)->SetAsString(QStringLiteral("1"));
        q.Post();
        QCOMPARE(StoredV(db, 1), before);
        QCOMPARE(db.scalar(QStringLiteral("SELECT N FROM RT WHERE ID = 1")), QStringLiteral("1"));
        // The shown text, parsed and written, stores the same value; the row as stored is then
        // what the grid holds, and the next edit finds it unchanged.
        if (const auto parsed = ValueModel::Parse(v, shown)) {
            // Runs only when Parse yields a value for the shown text. The parsed value is then set
            // directly, so this checks Parse itself and not just the handling of typed text.
            q.Edit();
            v.SetFieldValue(*parsed);
            q.Fields(2)->SetAsString(QStringLiteral("2"));
            q.Post();
            QCOMPARE(StoredV(db, 1), before);
            QCOMPARE(v.AsString(), shown);
        }
        q.Edit();
        q.Fields(2)->SetAsString(QStringLiteral("3"));
        q.Post();
        QCOMPARE(db.scalar(QStringLiteral("SELECT N FROM RT WHERE ID = 1")), QStringLiteral("3"));

        // Typed into another row, and into a new one.
        GoTo(q, 2);
        q.Edit();
        if (!elsewhere) {
            QString message;
            // The refusal must come from SetAsString itself, before any Post.
            EXPECT_DATABASE_ERROR(v.SetAsString(shown), message);
            QVERIFY2(message.contains(shown) && message.contains(v.FieldName), qPrintable(message));
            q.Cancel();
            // Row 1 holds a value, so exactly one NULL means that row 2 was left as it was.
            QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM RT WHERE V IS NULL")),
                     QStringLiteral("1"));
            return;
        }
        // The message is kept and checked after the catch, so a refusal is reported with its own
        // text and the edit is cancelled first.
        QString failure;
        try {
            v.SetAsString(shown);
            q.Post();
        } catch (const EDatabaseError& e) {
            failure = e.Message();
            q.Cancel();
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(StoredV(db, 2), before);
        QCOMPARE(v.AsString(), shown);
        q.Append();
        // The key has to be typed, and 3 is the first ID not in use.
        q.Fields(0)->SetAsString(QStringLiteral("3"));
        v.SetAsString(shown);
        q.Post();
        QCOMPARE(StoredV(db, 3), before);
        QCOMPARE(v.AsString(), shown);
    }

    // clang-format off
    // Typed texts that are values in another spelling than the shown one are stored as the server
    // spells them; the others are refused, naming the column and the text, and nothing is
    // written.
    void typed_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("check");  // SQL for V from the second connection
        QTest::addColumn<QString>("stored");  // empty: refused, row 1 keeps V = NULL
        const Kind S = Kind::SQLite, P = Kind::PostgreSQL, M = Kind::MariaDB;
        // The check is SQL for reading V back. An empty last argument marks a text that must be
        // refused, so an accepted value needs a check that never reads as empty.
        auto row = [](const char* name, Kind kind, const char* type, const QString& typed, const char* check, const char* stored) {
            QTest::newRow(name) << kind << QString::fromLatin1(type) << typed << QString::fromLatin1(check) << QString::fromUtf8(stored);
        };
        // The cast to numeric drops the currency sign and the separators, leaving 1000.50.
        row("postgresql, money as shown", P, "MONEY", "$1,000.50", "V::numeric::text", "1000.50");
        // The largest money value: 2^63 - 1 hundredths.
        row("postgresql, money as a number", P, "MONEY", "92233720368547758.07", "V::numeric::text", "92233720368547758.07");
        row("postgresql, no money", P, "MONEY", "12 dollars", "V::text", "");
        // 12:00 at +02 is 10:00 UTC, which is 1717236000 seconds after the epoch whatever time
        // zone the reading session uses.
        row("postgresql, timestamp with an offset", P, "TIMESTAMPTZ", "2024-06-01 12:00:00+02", "EXTRACT(EPOCH FROM V)::bigint::text", "1717236000");
        // Berlin is on summer time in June, two hours ahead of UTC, so the result equals that of
        // the +02 row.
        row("postgresql, timestamp with a named zone", P, "TIMESTAMPTZ", "2024-06-01 12:00:00 Europe/Berlin", "EXTRACT(EPOCH FROM V)::bigint::text", "1717236000");
        row("postgresql, no timestamp", P, "TIMESTAMPTZ", "2024-06-01 25:00:00+02", "V::text", "");
        row("postgresql, numeric in exponent form", P, "NUMERIC", "1e5", "V::text", "100000");
        row("postgresql, small numeric in exponent form", P, "NUMERIC", "-2.5E-3", "V::text", "-0.0025");
        row("postgresql, date with slashes", P, "DATE", "2024/2/29", "V::text", "2024-02-29");
        // An empty text in a bytea column means no bytes, not NULL; NULL would not read as \x.
        row("postgresql, empty bytea", P, "BYTEA", "", "V::text", "\\x");
        row("postgresql, bit string", P, "BIT(3)", "110", "V::text", "110");
        row("postgresql, bit string too long", P, "BIT(3)", "1101", "V::text", "");
        row("postgresql, no bit string", P, "BIT(3)", "12", "V::text", "");
        // BIT(3) takes exactly three bits, so an empty text is refused here although an empty
        // bytea is accepted.
        row("postgresql, empty bit string", P, "BIT(3)", "", "V::text", "");
        row("mariadb, zero day", M, "DATE", "2024-2-0", "CAST(V AS CHAR)", "2024-02-00");
        row("mariadb, zero day in a timestamp", M, "DATETIME", "2024-02-00 10:00", "CAST(V AS CHAR)", "2024-02-00 10:00:00");
        row("mariadb, no such month", M, "DATE", "2024-13-00", "V", "");
        row("mariadb, decimal in exponent form", M, "DECIMAL(10,2)", "1.5e3", "CAST(V AS CHAR)", "1500.00");
        // The brackets keep an empty value from looking like the mark for a refusal. A NULL would
        // make the whole CONCAT NULL, so it fails as well.
        row("mariadb, empty binary", M, "VARBINARY(10)", "", "CONCAT('[', HEX(V), ']')", "[]");
        row("sqlite, date with slashes", S, "DATE", "2024/2/29", "quote(V)", "'2024-02-29'");
        row("sqlite, timestamp with slashes", S, "TIMESTAMP", "2024/2/29 10:00", "quote(V)", "'2024-02-29 10:00:00'");
        // SQLite understands this spelling, so it is stored as typed, unlike the slashes above,
        // which are rewritten with dashes and seconds.
        row("sqlite, timestamp as SQLite reads it", S, "TIMESTAMP", "2024-02-29T10:00", "quote(V)", "'2024-02-29T10:00'");
        row("sqlite, true", S, "BOOLEAN", "true", "quote(V)", "1");
        row("sqlite, empty blob", S, "BLOB", "", "quote(V)", "X''");
    }
    // clang-format on
    void typed()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, type);
        QFETCH(QString, typed);
        QFETCH(QString, check);
        QFETCH(QString, stored);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("RT"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, V %1").arg(type));
        db.exec(QStringLiteral("INSERT INTO RT (ID, V) VALUES (1, NULL)"));
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM RT"));
        TField& v = *q.Fields(1);
        q.Edit();
        if (stored.isEmpty()) {
            QString message;
            // Either step may refuse the text: the field when it is set or the post when it is
            // written. What counts is the message and that nothing was stored.
            EXPECT_DATABASE_ERROR(
                {
                    v.SetAsString(typed);
                    q.Post();
                },
                message);
            QVERIFY2(message.contains(v.FieldName), qPrintable(message));
            if (!typed.contains(QChar(u'\0')))
                QVERIFY2(message.contains(typed), qPrintable(message));
            // Row 1 is the only row and began as NULL, so a count of one proves that it was not
            // written.
            QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM RT WHERE V IS NULL")),
                     QStringLiteral("1"));
            return;
        }
        v.SetAsString(typed);
        q.Post();
        QCOMPARE(StoredV(db, 1, check), stored);
    }

    // A NUL typed into a text reaches MariaDB whole; PostgreSQL, which can't hold it, and SQLite,
    // whose driver cuts it, refuse it with the column's name before anything is written.
    void nulTyped_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("stored");  // from the second connection afterwards
        QTest::addColumn<QString>("refusal");  // empty when written
        // 61 is a, 00 the NUL and 62 b: all three bytes arrived.
        QTest::newRow("mariadb") << Kind::MariaDB << "SELECT HEX(V) FROM RT"
                                 << "610062"
                                 << "";
        // The message has a small v because PostgreSQL folds an unquoted column name to lower
        // case; SQLite keeps the V of the CREATE TABLE.
        QTest::newRow("postgresql") << Kind::PostgreSQL << "SELECT V FROM RT"
                                    << "x"
                                    << "フィールド v の値に NUL 文字を含めることはできません";
        QTest::newRow("sqlite") << Kind::SQLite << "SELECT V FROM RT"
                                << "x"
                                << "フィールド V の値に NUL 文字を含めることはできません";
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
        // The x is what a refused write must leave behind.
        db.exec(QStringLiteral("INSERT INTO RT VALUES (1, 'x')"));
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM RT"));
        const QString typed = QString::fromUtf16(u"a\0b", 3);
        q.Edit();
        // Setting the field is expected to succeed on every server. Where NUL is refused, the
        // error comes from Post.
        q.Fields(1)->SetAsString(typed);
        if (refusal.isEmpty()) {
            q.Post();
            QCOMPARE(q.Fields(1)->AsString(), typed);
        } else {
            QString message;
            EXPECT_DATABASE_ERROR(q.Post(), message);
            QCOMPARE(message, refusal);
        }
        // Checked for both outcomes: the new bytes after a write, the old x after a refusal.
        QCOMPARE(db.scalar(check), stored);
    }
};

// Runs without a GUI application. The moc output has to be included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"
