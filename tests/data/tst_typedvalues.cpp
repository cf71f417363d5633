// Typed text through the write path, into an edited row and into a new one alike: numbers in
// columns of every kind SQLite reads numbers into, integers typed with an exponent, documents the
// server spells its own way, and values of columns that keep every value's storage class. Each
// outcome is read from a second connection.
#include "DataTest.h"
#include "ScratchTable.h"

using TestDb::Kind;

namespace {

// V of row `id` as exactly as a second connection can tell: SQLite with its storage class.
QString StoredV(TestDb::Direct& db, int id)
{
    QString value;
    switch (db.kind()) {
    case Kind::PostgreSQL:
        value = QStringLiteral("V::text");
        break;
    case Kind::MariaDB:
        value = QStringLiteral("CAST(V AS CHAR)");
        break;
    case Kind::SQLite:
        value = QStringLiteral("typeof(V) || ':' || quote(V)");
        break;
    }
    return db.scalar(QStringLiteral("SELECT %1 FROM RT WHERE ID = %2").arg(value).arg(id));
}

void GoTo(TADOQuery& q, int id)
{
    for (int row = 0; row < q.RecordCount(); ++row) {
        q.SetRecNo(row);
        if (q.Fields(0)->AsString() == QString::number(id))
            return;
    }
    QFAIL("no such row");
}

}  // namespace

class TestTypedValues : public QObject {
    Q_OBJECT

private slots:
    // clang-format off
    void typed_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("type");     // V's declared type
        QTest::addColumn<QString>("options");  // after the column list
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");   // StoredV afterwards; empty: refused
        QTest::addColumn<QString>("shown");    // the cell after the write; empty: as typed
        QTest::addColumn<bool>("ours");        // refused by conntest, naming the column and the text
        const Kind S = Kind::SQLite, P = Kind::PostgreSQL, M = Kind::MariaDB;
        auto row = [](const char* name, Kind kind, const char* type, const QString& typed, const char* stored, const char* shown = "", const char* options = "") {
            QTest::newRow(name) << kind << QString::fromLatin1(type) << QString::fromLatin1(options) << typed << QString::fromUtf8(stored) << QString::fromUtf8(shown) << true;
        };
        auto serverRefuses = [](const char* name, Kind kind, const char* type, const char* typed) {
            QTest::newRow(name) << kind << QString::fromLatin1(type) << QString() << QString::fromLatin1(typed) << QString() << QString() << false;
        };
        const QString fullWidth = QStringLiteral("１２");
        const QString arabic = QStringLiteral("١٢");

        // Every SQLite column that reads a number's text into a number, whatever name its type
        // has, takes numbers only.
        for (const char* type : {"DECIMAL(10,2)", "NUMERIC", "NUMBER", "UNSIGNED BIG INT"}) {
            const QByteArray t(type);
            QTest::newRow(("sqlite, " + t + ", letters after digits").constData()) << S << QString::fromLatin1(type) << QString() << QStringLiteral("12abc") << QString() << QString() << true;
            QTest::newRow(("sqlite, " + t + ", NaN").constData()) << S << QString::fromLatin1(type) << QString() << QStringLiteral("NaN") << QString() << QString() << true;
            QTest::newRow(("sqlite, " + t + ", full-width digits").constData()) << S << QString::fromLatin1(type) << QString() << fullWidth << QString() << QString() << true;
            QTest::newRow(("sqlite, " + t + ", Arabic-Indic digits").constData()) << S << QString::fromLatin1(type) << QString() << arabic << QString() << QString() << true;
            QTest::newRow(("sqlite, " + t + ", exponent").constData()) << S << QString::fromLatin1(type) << QString() << QStringLiteral("1e5") << QStringLiteral("integer:100000") << QStringLiteral("100000") << true;
        }
        row("sqlite, DECIMAL(10,2), a decimal", S, "DECIMAL(10,2)", "12.5", "real:12.5");
        row("sqlite, NUMERIC, a decimal", S, "NUMERIC", "12.5", "real:12.5");
        row("sqlite, REAL, infinity", S, "REAL", "Infinity", "");
        row("sqlite, BOOLEAN, NaN", S, "BOOLEAN", "NaN", "");
        row("sqlite, DATE, full-width digits", S, "DATE", QStringLiteral("２０２４-０２-２９"), "");
        row("sqlite, JSON keeps its text", S, "JSON", "{\"a\":1}", "text:'{\"a\":1}'");
        row("postgresql, numeric, full-width digits", P, "NUMERIC", fullWidth, "");
        row("postgresql, integer, Arabic-Indic digits", P, "INTEGER", arabic, "");
        row("mariadb, decimal, full-width digits", M, "DECIMAL(10,2)", fullWidth, "");
        row("mariadb, date, full-width digits of a zero date", M, "DATE", QStringLiteral("２０２４-０２-００"), "");

        // An exponent that makes an integer is taken in every integer kind, within its range.
        for (Kind kind : {S, P, M}) {
            const QByteArray k(TestDb::name(kind));
            const char* integer = kind == S ? "integer:" : "";
            // The cell shows the integer; empty: refused.
            auto in = [&](const char* name, const char* type, const char* typed, const QString& shown) {
                QTest::newRow((k + ", " + name).constData()) << kind << QString::fromLatin1(type) << QString() << QString::fromLatin1(typed) << (shown.isEmpty() ? shown : integer + shown) << shown << true;
            };
            in("integer, exponent", "INTEGER", "1e5", QStringLiteral("100000"));
            in("integer, exponent past the point", "INTEGER", "2.5E3", QStringLiteral("2500"));
            in("integer, negative with a zero exponent", "INTEGER", "-1E0", QStringLiteral("-1"));
            in("integer, zeros after the point", "INTEGER", "1.50e1", QStringLiteral("15"));
            in("integer, exponent with a fraction left", "INTEGER", "1.5e0", QString());
            in("integer, negative exponent", "INTEGER", "1e-3", QString());
            in("integer, exponent past 64 bits", "INTEGER", "1e400", QString());
            in("bigint, largest", "BIGINT", "9.223372036854775807E18", QStringLiteral("9223372036854775807"));
            in("bigint, past the largest", "BIGINT", "9.223372036854775808E18", QString());
            in("smallint, exponent within its range", "SMALLINT", "3.2767e4", QStringLiteral("32767"));
        }
        serverRefuses("postgresql, smallint, exponent past its range", P, "SMALLINT", "1e5");
        serverRefuses("mariadb, smallint, exponent past its range", M, "SMALLINT", "1e5");
        row("mariadb, tinyint, exponent", M, "TINYINT", "-1.28e2", "-128", "-128");
        row("mariadb, unsigned bigint, largest", M, "BIGINT UNSIGNED", "1.8446744073709551615e19", "18446744073709551615", "18446744073709551615");
        row("mariadb, unsigned bigint, negative", M, "BIGINT UNSIGNED", "-1e0", "");

        // A document is taken in any spelling the server reads, and shown as jsonb spells it;
        // json keeps the text as typed.
        row("postgresql, jsonb in another spelling", P, "JSONB", "{\"b\":1,  \"a\":[1,2]}", "{\"a\": [1, 2], \"b\": 1}", "{\"a\": [1, 2], \"b\": 1}");
        row("postgresql, jsonb as the server spells it", P, "JSONB", "[1, \"x\"]", "[1, \"x\"]");
        row("postgresql, jsonb number", P, "JSONB", "1.50", "1.50");
        row("postgresql, no jsonb", P, "JSONB", "{a}", "");
        row("postgresql, json keeps its spelling", P, "JSON", "{\"b\":1,  \"a\":[1,2]}", "{\"b\":1,  \"a\":[1,2]}");
        row("postgresql, no json", P, "JSON", "{a}", "");
        row("mariadb, json keeps its spelling", M, "JSON", "{\"b\":1,  \"a\":[1,2]}", "{\"b\":1,  \"a\":[1,2]}");

        // Where SQLite keeps every value's storage class, a number in the spelling it is shown in
        // is that number; any other text is text.
        row("sqlite, ANY, integer", S, "ANY", "7", "integer:7", "", "STRICT");
        row("sqlite, ANY, negative integer", S, "ANY", "-12", "integer:-12", "", "STRICT");
        row("sqlite, ANY, real", S, "ANY", "1.5", "real:1.5", "", "STRICT");
        row("sqlite, ANY, large real", S, "ANY", "1.0e+300", "real:1.0e+300", "", "STRICT");
        row("sqlite, ANY, whole real", S, "ANY", "7.0", "real:7.0", "", "STRICT");
        row("sqlite, ANY, small real", S, "ANY", "1.23e-05", "real:1.23e-05", "", "STRICT");
        row("sqlite, ANY, real in another spelling", S, "ANY", "1.50", "text:'1.50'", "", "STRICT");
        row("sqlite, ANY, real past 15 digits", S, "ANY", "0.30000000000000004", "text:'0.30000000000000004'", "", "STRICT");
        row("sqlite, ANY, leading zeros", S, "ANY", "007", "text:'007'", "", "STRICT");
        row("sqlite, ANY, plus sign", S, "ANY", "+7", "text:'+7'", "", "STRICT");
        row("sqlite, ANY, exponent", S, "ANY", "1e5", "text:'1e5'", "", "STRICT");
        row("sqlite, ANY, integer past 64 bits", S, "ANY", "99999999999999999999", "text:'99999999999999999999'", "", "STRICT");
        row("sqlite, ANY, blank after the digits", S, "ANY", "7 ", "text:'7 '", "", "STRICT");
        row("sqlite, ANY, letters", S, "ANY", "abc", "text:'abc'", "", "STRICT");
        row("sqlite, ANY, NaN", S, "ANY", "NaN", "text:'NaN'", "", "STRICT");
    }
    // clang-format on
    void typed()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, type);
        QFETCH(QString, options);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(bool, ours);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("RT"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, V %1, N INTEGER").arg(type),
                           options);
        db.exec(QStringLiteral("INSERT INTO RT (ID, V) VALUES (1, NULL)"));
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM RT"));
        QVERIFY2(q.CanModify(), qPrintable(q.ReadOnlyReason()));
        TField& v = *q.Fields(1);

        // Into the row there, then into a new one.
        for (const int id : {1, 2}) {
            if (id == 1) {
                GoTo(q, 1);
                q.Edit();
            } else {
                q.Append();
                q.Fields(0)->SetAsString(QStringLiteral("2"));
            }
            if (stored.isEmpty()) {
                QString message;
                EXPECT_DATABASE_ERROR(
                    {
                        v.SetAsString(typed);
                        q.Post();
                    },
                    message);
                if (ours)
                    QVERIFY2(message.contains(v.FieldName) && message.contains(typed),
                             qPrintable(message));
                q.Cancel();
                QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM RT WHERE ID = 1 AND V IS "
                                                  "NULL")),
                         QStringLiteral("1"));
                QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM RT")), QStringLiteral("1"));
                continue;
            }
            QString failure;
            try {
                v.SetAsString(typed);
                q.Post();
            } catch (const EDatabaseError& e) {
                failure = e.Message();
                q.Cancel();
            }
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(StoredV(db, id), stored);
            QCOMPARE(v.AsString(), shown.isEmpty() ? typed : shown);
            // The row as written is the row the grid holds: the next edit finds it unchanged.
            q.Edit();
            q.Fields(2)->SetAsString(QString::number(id));
            q.Post();
            QCOMPARE(StoredV(db, id), stored);
            QCOMPARE(db.scalar(QStringLiteral("SELECT N FROM RT WHERE ID = %1").arg(id)),
                     QString::number(id));
        }
    }

    // A row of a keyless STRICT table is found by its ANY value as stored: an integer, a real
    // and a text, each edited elsewhere, keep their storage class.
    void anyValuesFindTheirRow()
    {
        TESTDB_REQUIRE(Kind::SQLite);
        TestDb::Direct db(Kind::SQLite);
        ScratchTable table(db, QStringLiteral("RT"), QStringLiteral("V ANY, N INTEGER"),
                           QStringLiteral("STRICT"));
        db.exec(QStringLiteral("INSERT INTO RT VALUES (7, 0), (1.5, 0), ('x', 0)"));
        const QString stored = QStringLiteral(
            "SELECT typeof(V) || ':' || quote(V) || ':' || N FROM RT ORDER BY rowid");
        Session s(Kind::SQLite);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM RT ORDER BY rowid"));
        QVERIFY2(q.CanModify(), qPrintable(q.ReadOnlyReason()));
        for (int record = 0; record < 3; ++record) {
            q.SetRecNo(record);
            q.Edit();
            s.field(QStringLiteral("N")).SetAsString(QStringLiteral("1"));
            q.Post();
        }
        QCOMPARE(db.rows(stored), (QList<QStringList>{{QStringLiteral("integer:7:1")},
                                                      {QStringLiteral("real:1.5:1")},
                                                      {QStringLiteral("text:'x':1")}}));
    }
};

QTEST_GUILESS_MAIN(TestTypedValues)
#include "tst_typedvalues.moc"
