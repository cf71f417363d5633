// Changes written back with the layer's own SQL: round trips checked from a second connection,
// conflicts, rows that can't be told apart, and results that can't be written.
#include "DataTest.h"

#include "ScratchTable.h"
#include "data/QueryShape.h"
#include "data/WriteBack.h"

#include <QDate>

using TestDb::Kind;

namespace {

// The order by key makes record numbers predictable: 7369 comes first and 7499 second, which
// insertRoundTrip relies on when it expects RecNo 1.
const QString kEmp = QStringLiteral("SELECT * FROM EMP ORDER BY EMPNO");

// Moves to the record whose EMPNO is `empno`.
void locate(TADOQuery& q, int empno)
{
    // Records count from 0. ValueAt takes a place in storage, not a record number, hence
    // StorageRecord(r). The current record is left alone until the match is found.
    for (int r = 0; r < q.RecordCount(); ++r) {
        if (q.Fields(0)->ValueAt(q.StorageRecord(r)).toInt() == empno) {
            q.SetRecNo(r);
            return;
        }
    }
    QFAIL("no such EMPNO");
}

// Reads one employee over the second connection, in a fixed column order that the tests index: [1]
// is ENAME, [2] JOB, [5] SAL and [6] COMM. A row that is gone gives an empty list, so a caller can
// test isEmpty() or compare the state before and after.
QStringList row(TestDb::Direct& db, int empno)
{
    const auto rows = db.rows(
        QStringLiteral(
            "SELECT EMPNO, ENAME, JOB, MGR, HIREDATE, SAL, COMM, DEPTNO FROM EMP WHERE EMPNO = %1")
            .arg(empno));
    return rows.isEmpty() ? QStringList() : rows.first();
}

// Decimals as each server spells them: SQLite holds NUMERIC values as numbers.
QString money(Kind kind, const QString& text)
{
    if (kind != Kind::SQLite)
        return text;
    // The text goes through a double and loses its trailing zeros: "12.50" becomes "12.5" and
    // "1000.50" becomes "1000.5". QString::number writes six significant digits by default, which
    // is enough for the amounts used here but not for longer ones.
    return QString::number(text.toDouble());
}

}  // namespace

// In these tests db, a direct connection, prepares and checks the tables, while the Session s
// reads and writes through the layer under test. What counts is what db finds afterwards, not just
// what the query reports. A ScratchTable is declared before the Session, so that the Session is
// destroyed first.
class TestWriteBack : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls a _data slot before the test of the same name and runs that test once for each
    // row. addKinds() therefore has to supply the column "kind", which the tests read with QFETCH.
    void updateRoundTrip_data() { addKinds(); }
    void updateRoundTrip()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::resetEmp(kind);
        TestDb::Direct db(kind);
        Session s(kind);
        TADOQuery& q = s.open(kEmp);
        QVERIFY(q.CanModify());
        locate(q, 7369);
        q.Edit();
        // One post covers the cases that differ on their way to the server: text beyond ASCII, a
        // date, a decimal, NULL to a value and a value to NULL. A null QString is what clears MGR.
        s.field("ENAME").SetAsString(QStringLiteral("スミス"));
        s.field("HIREDATE").SetAsString(QStringLiteral("1999-02-03"));
        s.field("SAL").SetAsString(QStringLiteral("812.34"));
        s.field("COMM").SetAsString(QStringLiteral("12.5"));  // was NULL
        s.field("MGR").SetAsString(QString());  // to NULL
        q.Post();
        // The list follows the column order of row(). COMM was typed as 12.5 and is expected as
        // 12.50, with the column's two decimals, except on SQLite, where money() makes it 12.5
        // again.
        QStringList expected{"7369",
                             "スミス",
                             "CLERK",
                             QString(),
                             "1999-02-03",
                             money(kind, "812.34"),
                             money(kind, "12.50"),
                             "20"};
        QCOMPARE(row(db, 7369), expected);
        QCOMPARE(s.field("ENAME").AsString(), QStringLiteral("スミス"));

        // The stored originals are now the posted values: the same row is written again.
        q.Edit();
        s.field("JOB").SetAsString(QStringLiteral("事務"));
        s.field("COMM").SetAsString(QString());
        q.Post();
        expected[2] = QStringLiteral("事務");
        expected[6] = QString();
        QCOMPARE(row(db, 7369), expected);

        // A value set to what the row already holds still finds the row (MariaDB reports such
        // an UPDATE as touching no row).
        q.Edit();
        s.field("DEPTNO").SetAsString(QStringLiteral("20"));
        q.Post();
        QCOMPARE(row(db, 7369), expected);
        // A neighbour is looked at as well, since an UPDATE with too wide a condition would still
        // pass the checks on 7369.
        QCOMPARE(row(db, 7499)[1], QStringLiteral("ALLEN"));
    }

    // Inserts at 7499, the second record, changes the new row at once, then tries a key that is
    // taken. The parts build on each other: both counts of 16 hold because EMP starts with 15
    // rows, the first insert succeeds and the second fails.
    void insertRoundTrip_data() { addKinds(); }
    void insertRoundTrip()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::resetEmp(kind);
        TestDb::Direct db(kind);
        Session s(kind);
        TADOQuery& q = s.open(kEmp);
        locate(q, 7499);
        q.Insert();
        s.field("EMPNO").SetAsString(QStringLiteral("9001"));
        s.field("ENAME").SetAsString(QStringLiteral("新人"));
        s.field("HIREDATE").SetAsString(QStringLiteral("2024-04-01"));
        s.field("SAL").SetAsString(QStringLiteral("1000.5"));
        q.Post();
        QCOMPARE(row(db, 9001), (QStringList{"9001", "新人", QString(), QString(), "2024-04-01",
                                             money(kind, "1000.50"), QString(), QString()}));
        QCOMPARE(q.RecordCount(), 16);
        QCOMPARE(s.field("EMPNO").AsString(), QStringLiteral("9001"));
        // The new row is in storage where it was inserted and can be changed at once.
        QCOMPARE(q.RecNo(), 1);
        q.Edit();
        s.field("JOB").SetAsString(QStringLiteral("CLERK"));
        q.Post();
        QCOMPARE(row(db, 9001)[2], QStringLiteral("CLERK"));

        // A duplicate key is the server's refusal, and the record stays in insert.
        q.Append();
        s.field("EMPNO").SetAsString(QStringLiteral("7369"));
        // The refused Post must not lose the input: the state and the typed key stay, so the entry
        // could be corrected and posted again. Cancel then drops the record, and the count shows
        // that nothing more reached the table.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, q.Post());
        QCOMPARE(q.State(), TDataSetState::dsInsert);
        QCOMPARE(s.field("EMPNO").AsString(), QStringLiteral("7369"));
        q.Cancel();
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM EMP")), QStringLiteral("16"));
    }

    // Tells an untouched field from one set to NULL. ID is set, A is cleared and B is never
    // touched, so the INSERT has to give values for ID and A but leave B out: the row becomes 1,
    // NULL, 7 and not 1, 5, 7 or 1, NULL, NULL.
    void insertWritesOnlyWhatWasSet_data() { addKinds(); }
    void insertWritesOnlyWhatWasSet()
    {
        // A column left alone takes the table's default; one set to NULL is NULL.
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(
            db, QStringLiteral("DEFS"),
            QStringLiteral(
                "ID INTEGER NOT NULL PRIMARY KEY, A INTEGER DEFAULT 5, B INTEGER DEFAULT 7"));
        {
            // The inner block ends the Session before the row is read through db and before the
            // table object goes out of scope.
            Session s(kind);
            TADOQuery& q = s.open(QStringLiteral("SELECT * FROM DEFS"));
            q.Append();
            s.field("ID").SetAsString(QStringLiteral("1"));
            s.field("A").Clear();
            q.Post();
            QCOMPARE(q.State(), TDataSetState::dsBrowse);
        }
        const auto rows = db.rows(QStringLiteral("SELECT ID, A, B FROM DEFS"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0][0], QStringLiteral("1"));
        // isNull() is needed here, since a null QString compares equal to an empty one.
        QVERIFY(rows[0][1].isNull());
        QCOMPARE(rows[0][2], QStringLiteral("7"));
    }

    // EMP goes from 15 rows to 14, both on the server and in the query. The current record becomes
    // the one after the deleted 7934, which is 8001 in EMPNO order.
    void deleteRoundTrip_data() { addKinds(); }
    void deleteRoundTrip()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::resetEmp(kind);
        TestDb::Direct db(kind);
        Session s(kind);
        TADOQuery& q = s.open(kEmp);
        locate(q, 7934);
        q.Delete();
        QVERIFY(row(db, 7934).isEmpty());
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM EMP")), QStringLiteral("14"));
        QCOMPARE(q.RecordCount(), 14);
        QCOMPARE(s.field("EMPNO").AsString(), QStringLiteral("8001"));
    }

    // Doubles written back and compared as the changed column's original.
    void doublesRoundTrip_data() { addKinds(); }
    // The three rows are edited in turn: the first F becomes 2.5, the second 0.1 and the third
    // -7e-300. The old F has to match what the server holds, so an original that is off in its
    // last digit would make Post refuse the row. The count at the end is taken by the server,
    // which compares doubles and not their spellings.
    void doublesRoundTrip()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("CT_FLOAT"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, F %1")
                               .arg(kind == Kind::PostgreSQL ? "DOUBLE PRECISION" : "DOUBLE"));
        // sqliteodbc carries doubles as text of 15 digits, so a double needing 17 does not come
        // back the same there; such a row is refused as changed, never overwritten.
        db.exec(QStringLiteral("INSERT INTO CT_FLOAT VALUES (1, 0.1), (2, %1), (3, 1e300)")
                    .arg(kind == Kind::SQLite ? "0.25" : "0.30000000000000004"));
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM CT_FLOAT ORDER BY ID"));
        for (const char* value : {"2.5", "0.1", "-7e-300"}) {
            q.Edit();
            s.field("F").SetAsString(QString::fromLatin1(value));
            q.Post();
            q.Next();
        }
        QCOMPARE(db.scalar(QStringLiteral(
                     "SELECT COUNT(*) FROM CT_FLOAT WHERE F = 2.5 OR F = 0.1 OR F = -7e-300")),
                 QStringLiteral("3"));
        q.Close();
    }

    // A TIME with fractions of a second is read and written with them. (sqliteodbc reports no
    // fraction digits for any TIME, and its times are read as before.)
    void timeFractionsRoundTrip_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("postgresql") << Kind::PostgreSQL;
        QTest::newRow("mariadb") << Kind::MariaDB;
    }
    // Checks reading first, then writing. The first value goes from .5 to .25 and the second loses
    // its fraction altogether, so the new value has to be written rightly both with and without
    // one. The third row is only read.
    void timeFractionsRoundTrip()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("CT_TIME"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, T TIME(6)"));
        db.exec(QStringLiteral(
            "INSERT INTO CT_TIME VALUES (1, '10:00:00.5'), (2, '23:59:59.123456'), (3, '08:00:00')"));
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM CT_TIME ORDER BY ID"));
        TField& t = s.field("T");
        // Each server's own spelling: MariaDB pads the fraction to the column's digits.
        QCOMPARE(t.TextAt(0), kind == Kind::MariaDB ? QStringLiteral("10:00:00.500000")
                                                    : QStringLiteral("10:00:00.5"));
        QCOMPARE(t.TextAt(1), QStringLiteral("23:59:59.123456"));
        QCOMPARE(t.TextAt(2), kind == Kind::MariaDB ? QStringLiteral("08:00:00.000000")
                                                    : QStringLiteral("08:00:00"));
        for (const char* value : {"11:22:33.25", "12:00:00"}) {
            q.Edit();
            t.SetAsString(QString::fromLatin1(value));
            q.Post();
            q.Next();
        }
        QCOMPARE(db.scalar(QStringLiteral(
                     "SELECT COUNT(*) FROM CT_TIME WHERE "
                     "(ID = 1 AND T = '11:22:33.25') OR (ID = 2 AND T = '12:00:00')")),
                 QStringLiteral("2"));
        q.Close();
    }

    // A change made from another connection between reading and writing is never overwritten.
    void conflictsAreRefused_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("otherChange");
        QTest::addColumn<bool>("deleteHere");
        for (Kind kind : {Kind::SQLite, Kind::PostgreSQL, Kind::MariaDB}) {
            const char* k = TestDb::name(kind);
            QTest::addRow("%s, changed there, edited here", k)
                << kind << "UPDATE EMP SET SAL = 999 WHERE EMPNO = 7369" << false;
            QTest::addRow("%s, deleted there, edited here", k)
                << kind << "DELETE FROM EMP WHERE EMPNO = 7369" << false;
            QTest::addRow("%s, deleted there, deleted here", k)
                << kind << "DELETE FROM EMP WHERE EMPNO = 7369" << true;
        }
    }
    void conflictsAreRefused()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, otherChange);
        QFETCH(bool, deleteHere);
        TESTDB_REQUIRE(kind);
        TestDb::resetEmp(kind);
        TestDb::Direct db(kind);
        Session s(kind);
        TADOQuery& q = s.open(kEmp);
        locate(q, 7369);
        db.exec(otherChange);
        // Taken after the other change, so the last check says that the refused write altered
        // nothing further. When the row was deleted there, this is an empty list and has to stay
        // empty: a refused edit must not bring the row back.
        const QStringList before = row(db, 7369);
        QString message;
        if (deleteHere) {
            EXPECT_DATABASE_ERROR(q.Delete(), message);
            // The refused delete keeps the record in the query, which still counts 15 although the
            // server is down to 14 rows.
            QCOMPARE(q.RecordCount(), 15);
        } else {
            q.Edit();
            s.field("SAL").SetAsString(QStringLiteral("1234.56"));
            EXPECT_DATABASE_ERROR(q.Post(), message);
            // A refused Post leaves the query in edit with the typed amount, so that nothing
            // entered is lost.
            QCOMPARE(q.State(), TDataSetState::dsEdit);
            QCOMPARE(s.field("SAL").AsString(), QStringLiteral("1234.56"));
        }
        QCOMPARE(message,
                 QStringLiteral("読み込んだ後にレコードが変更または削除されたため書き込めません"));
        QCOMPARE(row(db, 7369), before);
        QCOMPARE(s.field("EMPNO").AsString(), QStringLiteral("7369"));
    }

    // Without a key, a row is found by all its values; two identical rows can't be told apart,
    // and neither is changed.
    void keylessRows_data() { addKinds(); }
    // The first two rows are equal in every column, the third has NULL in all but A. Post and
    // Delete on the first must both fail as ambiguous, and the count of 2 shows that neither twin
    // was touched. startsWith leaves room for more text after the fixed part of the message.
    void keylessRows()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("NOKEY"),
                           QStringLiteral("A INTEGER, B VARCHAR(10), C NUMERIC(5,1), D DATE"));
        db.exec(QStringLiteral("INSERT INTO NOKEY VALUES (1, 'x', 1.5, '2020-01-01'), "
                               "(1, 'x', 1.5, '2020-01-01'), (2, NULL, NULL, NULL)"));
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM NOKEY ORDER BY A"));
        QVERIFY(q.CanModify());
        q.Edit();
        s.field("B").SetAsString(QStringLiteral("y"));
        QString message;
        EXPECT_DATABASE_ERROR(q.Post(), message);
        QVERIFY2(
            message.startsWith(QStringLiteral("レコードを一意に特定できないため書き込めません")),
            qPrintable(message));
        q.Cancel();
        EXPECT_DATABASE_ERROR(q.Delete(), message);
        QVERIFY2(
            message.startsWith(QStringLiteral("レコードを一意に特定できないため書き込めません")),
            qPrintable(message));
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM NOKEY WHERE B = 'x'")),
                 QStringLiteral("2"));

        // The distinct row, NULLs and all, is found and changed.
        q.Last();
        q.Edit();
        s.field("B").SetAsString(QStringLiteral("z"));
        // NULL is the hard part here: B = NULL is never true in SQL, so finding this row by its
        // values takes a test for NULL in B, C and D.
        q.Post();
        QCOMPARE(db.scalar(QStringLiteral("SELECT B FROM NOKEY WHERE A = 2")), QStringLiteral("z"));
        // The delete has to look for the posted z and no longer for the NULL that was read, so it
        // works only if Post renewed the stored originals.
        q.Delete();
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM NOKEY")), QStringLiteral("2"));
        q.Close();
    }

    // A time does not tell keyless rows apart (SQLite's are read without their fraction): rows
    // that differ only there are refused as alike, never written as one another.
    void keylessTimeFractions_data() { addKinds(); }
    // The two rows have the same A and differ by half a second. ORDER BY T DESC puts 10:00:00.5
    // first, and both records are tried, because a lookup that ignores the fraction could hit the
    // wrong row from either side.
    void keylessTimeFractions()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("CT_TIME"), QStringLiteral("A INTEGER, T TIME(6)"));
        db.exec(QStringLiteral("INSERT INTO CT_TIME VALUES (1, '10:00:00.5'), (1, '10:00:00')"));
        const QString all = QStringLiteral("SELECT A, T FROM CT_TIME ORDER BY T DESC");
        const auto before = db.rows(all);
        Session s(kind);
        TADOQuery& q = s.open(all);
        for (int record = 0; record < 2; ++record) {
            q.SetRecNo(record);
            q.Edit();
            s.field("A").SetAsString(QStringLiteral("2"));
            QString message;
            EXPECT_DATABASE_ERROR(q.Post(), message);
            QVERIFY2(message.startsWith(
                         QStringLiteral("レコードを一意に特定できないため書き込めません")),
                     qPrintable(message));
            q.Cancel();
        }
        QCOMPARE(db.rows(all), before);
        q.Close();
    }

    // Each server gets the same six statements with the reason expected for each. Two would
    // mislead a check by name: ENAME AS JOB takes the name of another EMP column, and the derived
    // table is called CT_DEPT like a table that exists. The last one leaves out the key DEPTNO and
    // selects just a double.
    void readOnlyResults_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("reason");
        for (Kind kind : {Kind::SQLite, Kind::PostgreSQL, Kind::MariaDB}) {
            const char* k = TestDb::name(kind);
            QTest::addRow("%s, join", k)
                << kind
                << "SELECT e.EMPNO, e.ENAME, d.DNAME FROM EMP e JOIN CT_DEPT d ON d.DEPTNO = e.DEPTNO"
                << "複数のテーブルの結果のため更新できません";
            QTest::addRow("%s, computed column", k)
                << kind << "SELECT EMPNO, SAL * 2 AS DOUBLED FROM EMP"
                << "計算列を含むため更新できません";
            QTest::addRow("%s, self-join", k)
                << kind << "SELECT p.* FROM EMP p JOIN EMP b ON b.EMPNO = p.MGR"
                << "複数のテーブルの結果のため更新できません";
            QTest::addRow("%s, renamed column", k) << kind << "SELECT EMPNO, ENAME AS JOB FROM EMP"
                                                   << "計算列を含むため更新できません";
            QTest::addRow("%s, derived table", k)
                << kind << "SELECT * FROM (SELECT * FROM EMP) CT_DEPT"
                << "複数のテーブルの結果のため更新できません";
            QTest::addRow("%s, no comparable column", k) << kind << "SELECT F FROM CT_DEPT"
                                                         << "キーが特定できないため更新できません";
        }
    }
    void readOnlyResults()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, sql);
        QFETCH(QString, reason);
        TESTDB_REQUIRE(kind);
        TestDb::resetEmp(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("CT_DEPT"),
                           QStringLiteral("DEPTNO INTEGER PRIMARY KEY, DNAME VARCHAR(14), F %1")
                               .arg(kind == Kind::PostgreSQL ? "DOUBLE PRECISION" : "DOUBLE"));
        db.exec(QStringLiteral(
            "INSERT INTO CT_DEPT VALUES (10, 'ACCOUNTING', 1.5), (20, 'RESEARCH', 2.5)"));
        Session s(kind);
        TADOQuery& q = s.open(sql);
        QVERIFY(q.RecordCount() > 0);
        QVERIFY(!q.CanModify());
        QCOMPARE(q.ReadOnlyReason(), reason);
        QString message;
        // The refusal comes from Edit() itself, before anything can be typed, and carries the same
        // text as ReadOnlyReason().
        EXPECT_DATABASE_ERROR(q.Edit(), message);
        QCOMPARE(message, reason);
        QCOMPARE(q.State(), TDataSetState::dsBrowse);
        EXPECT_DATABASE_ERROR(q.Delete(), message);
        QCOMPARE(message, reason);
        q.Close();
    }

    // Another user's change to any column, of any type, between reading and writing: an edit of
    // another column and a delete are both refused, and nothing is written.
    void concurrentChangesAreRefused_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("other");
        const Kind S = Kind::SQLite, P = Kind::PostgreSQL, M = Kind::MariaDB;
        // Hides the row() function above within this slot: here it adds a test row for a single
        // server, whereas the loop below adds those that all three have in common.
        auto row = [](const char* name, Kind kind, const char* type, const char* initial,
                      const char* other) {
            QTest::newRow(name) << kind << QString::fromUtf8(type) << QString::fromUtf8(initial)
                                << QString::fromUtf8(other);
        };
        for (Kind kind : {S, P, M}) {
            const QByteArray k = TestDb::name(kind);
            const char* text = kind == M ? "MEDIUMTEXT" : "TEXT";
            const char* blob = kind == P ? "BYTEA" : "BLOB";
            // PostgreSQL takes binary as a quoted \x00ff with a cast, the others as x'00ff'. The
            // two values share the 00 byte and differ only after it, so a comparison that stops at
            // a zero byte would take them for equal.
            const char* bin0 = kind == P ? "'\\x00ff'::bytea" : "x'00ff'";
            const char* bin1 = kind == P ? "'\\x00fe'::bytea" : "x'00fe'";
            const char* dbl = kind == P ? "DOUBLE PRECISION" : "DOUBLE";
            QTest::newRow(k + ", varchar")
                << kind << QStringLiteral("VARCHAR(20)") << QStringLiteral("'SMITH'")
                << QStringLiteral("'OTHER'");
            QTest::newRow(k + ", long text")
                << kind << QString::fromLatin1(text) << QStringLiteral("'SMITH'")
                << QStringLiteral("'OTHER'");
            QTest::newRow(k + ", float") << kind << QString::fromLatin1(dbl)
                                         << QStringLiteral("0.1") << QStringLiteral("0.2");
            QTest::newRow(k + ", time")
                << kind << QStringLiteral("TIME") << QStringLiteral("'10:00:00'")
                << QStringLiteral("'10:00:01'");
            QTest::newRow(k + ", binary") << kind << QString::fromLatin1(blob)
                                          << QString::fromLatin1(bin0) << QString::fromLatin1(bin1);
        }
        row("postgresql, real", P, "REAL", "0.5", "0.25");
        row("postgresql, json", P, "JSON", "'{\"a\": 1}'", "'{\"a\": 2}'");
        row("postgresql, xml", P, "XML", "'<a/>'", "'<b/>'");
        row("postgresql, point", P, "POINT", "'(1,2)'", "'(1,3)'");
        row("mariadb, json", M, "JSON", "'{\"a\": 1}'", "'{\"a\": 2}'");
        // Under a collation that ignores case, accents or trailing blanks, these pairs are equal
        // to a plain "=". They must still count as changed, or the other user's edit would go
        // unnoticed.
        row("mariadb, case only", M, "VARCHAR(20)", "'SMITH'", "'Smith'");
        row("mariadb, accent only", M, "VARCHAR(20)", "'ALLEN'", "'ÀLLEN'");
        row("mariadb, trailing blank", M, "VARCHAR(20)", "'SALESMAN'", "'SALESMAN '");
    }
    // The column changed elsewhere is not the one edited here: V changes there, while this test
    // writes N, field 2. The old V therefore has to take part in finding the row although it isn't
    // being written.
    void concurrentChangesAreRefused()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, type);
        QFETCH(QString, initial);
        QFETCH(QString, other);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("CC"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, V %1, N INTEGER").arg(type));
        db.exec(QStringLiteral("INSERT INTO CC VALUES (1, %1, 0)").arg(initial));
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM CC"));
        QVERIFY2(q.CanModify(), qPrintable(q.ReadOnlyReason()));
        db.exec(QStringLiteral("UPDATE CC SET V = %1 WHERE ID = 1").arg(other));
        // Counts 1 as long as the row exists with its old N, so one query serves both refusals:
        // after Post it proves that N was not updated, after Delete that the row is still there.
        const QString check = QStringLiteral("SELECT COUNT(*) FROM CC WHERE N = 0");
        q.Edit();
        q.Fields(2)->SetAsString(QStringLiteral("1"));
        QString message;
        EXPECT_DATABASE_ERROR(q.Post(), message);
        QCOMPARE(message,
                 QStringLiteral("読み込んだ後にレコードが変更または削除されたため書き込めません"));
        QCOMPARE(db.scalar(check), QStringLiteral("1"));
        q.Cancel();
        EXPECT_DATABASE_ERROR(q.Delete(), message);
        QCOMPARE(message,
                 QStringLiteral("読み込んだ後にレコードが変更または削除されたため書き込めません"));
        QCOMPARE(db.scalar(check), QStringLiteral("1"));
        // Read afresh, the row is written (no type needs an "=" of its own).
        s.open(QStringLiteral("SELECT * FROM CC"));
        // q is used on after the second open, so this relies on open() handing back the same
        // query. The record now holds the other user's V, and the lookup matches again.
        q.Edit();
        q.Fields(2)->SetAsString(QStringLiteral("2"));
        q.Post();
        QCOMPARE(db.scalar(QStringLiteral("SELECT N FROM CC")), QStringLiteral("2"));
    }

    // A row deleted and put back by another user with the same key but other values is not
    // deleted here.
    void replacedRowIsNotDeleted_data() { addKinds(); }
    // A lookup by key alone would find 7369 again, as the new row has the same EMPNO. Its ENAME is
    // NEW and not the one that was read, so a delete that also compares the other values finds
    // nothing to remove.
    void replacedRowIsNotDeleted()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::resetEmp(kind);
        TestDb::Direct db(kind);
        Session s(kind);
        TADOQuery& q = s.open(kEmp);
        locate(q, 7369);
        db.exec(QStringLiteral("DELETE FROM EMP WHERE EMPNO = 7369"));
        db.exec(QStringLiteral("INSERT INTO EMP (EMPNO, ENAME) VALUES (7369, 'NEW')"));
        QString message;
        EXPECT_DATABASE_ERROR(q.Delete(), message);
        QCOMPARE(message,
                 QStringLiteral("読み込んだ後にレコードが変更または削除されたため書き込めません"));
        QCOMPARE(row(db, 7369).value(1), QStringLiteral("NEW"));
    }

    // Keyless rows that differ only in a column that takes no part in finding them: once one is
    // deleted elsewhere, an edit of it can't land on the other.
    void keylessRowDeletedElsewhere_data() { addKinds(); }
    // Both rows have A = 1, and F, a double, isn't used to find a keyless row. Once 1.5 is
    // deleted, exactly one row with A = 1 is left, so counting the matches on the server would not
    // reveal that it is the wrong one. The query is still on the record of 1.5 and has to refuse
    // both writes.
    void keylessRowDeletedElsewhere()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("KL"),
                           QStringLiteral("A INTEGER, F %1")
                               .arg(kind == Kind::PostgreSQL ? "DOUBLE PRECISION" : "DOUBLE"));
        db.exec(QStringLiteral("INSERT INTO KL VALUES (1, 1.5)"));
        db.exec(QStringLiteral("INSERT INTO KL VALUES (1, 2.5)"));
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM KL ORDER BY F"));
        QVERIFY2(q.CanModify(), qPrintable(q.ReadOnlyReason()));
        db.exec(QStringLiteral("DELETE FROM KL WHERE F = 1.5"));
        q.Edit();
        q.Fields(0)->SetAsString(QStringLiteral("2"));
        QString message;
        EXPECT_DATABASE_ERROR(q.Post(), message);
        QCOMPARE(message,
                 QStringLiteral("読み込んだ後にレコードが変更または削除されたため書き込めません"));
        q.Cancel();
        EXPECT_DATABASE_ERROR(q.Delete(), message);
        QCOMPARE(db.rows(QStringLiteral("SELECT A FROM KL")),
                 QList<QStringList>{{QStringLiteral("1")}});
        // The row that is still there is found and changed.
        q.Next();
        // The row of 2.5 is accepted although it looked like the other one when it was read:
        // having had a twin is no reason for refusal once the twin is gone.
        q.Edit();
        q.Fields(0)->SetAsString(QStringLiteral("3"));
        q.Post();
        QCOMPARE(db.scalar(QStringLiteral("SELECT A FROM KL")), QStringLiteral("3"));
    }

    // sqliteodbc binds timestamps to the millisecond; a key with microseconds is found as itself.
    void sqliteTimestampKey()
    {
        TESTDB_REQUIRE(Kind::SQLite);
        TestDb::Direct db(Kind::SQLite);
        ScratchTable table(db, QStringLiteral("TK"),
                           QStringLiteral("K TIMESTAMP PRIMARY KEY, N INTEGER"));
        db.exec(QStringLiteral(
            "INSERT INTO TK VALUES ('2020-01-01 10:00:00.123', 0), ('2020-01-01 10:00:00.123456', 0)"));
        Session s(Kind::SQLite);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM TK ORDER BY K"));
        // ORDER BY K puts .123 first, so Last() is on the key with microseconds. Cut to the
        // millisecond it would be .123, the key of the other row. That the row left at the end is
        // .123, still with N = 0, shows that neither the update nor the delete went there.
        q.Last();
        QCOMPARE(q.Fields(0)->AsString(), QStringLiteral("2020-01-01 10:00:00.123456"));
        q.Edit();
        q.Fields(1)->SetAsString(QStringLiteral("1"));
        q.Post();
        q.Delete();
        QCOMPARE(
            db.rows(QStringLiteral("SELECT K, N FROM TK")),
            (QList<QStringList>{{QStringLiteral("2020-01-01 10:00:00.123"), QStringLiteral("0")}}));
    }

    // MyISAM can't roll back: two rows that can't be told apart are refused before the delete.
    void myIsamDuplicatesAreNotDeleted()
    {
        TESTDB_REQUIRE(Kind::MariaDB);
        TestDb::Direct db(Kind::MariaDB);
        ScratchTable table(db, QStringLiteral("MI"), QStringLiteral("A INTEGER, B VARCHAR(5)"),
                           QStringLiteral("ENGINE=MyISAM"));
        db.exec(QStringLiteral("INSERT INTO MI VALUES (1, 'x'), (1, 'x'), (2, 'y')"));
        Session s(Kind::MariaDB);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM MI ORDER BY A"));
        QString message;
        // If the rows hit were counted only after the delete, both twins would already be gone
        // with no way back. The count of 3 below shows that the refusal came first.
        EXPECT_DATABASE_ERROR(q.Delete(), message);
        QVERIFY2(
            message.startsWith(QStringLiteral("レコードを一意に特定できないため書き込めません")),
            qPrintable(message));
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM MI")), QStringLiteral("3"));
        q.Last();
        q.Edit();
        q.Fields(1)->SetAsString(QStringLiteral("z"));
        q.Post();
        // The unique row is changed and then deleted by its new value, so the two twins are what
        // remains.
        q.Delete();
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM MI")), QStringLiteral("2"));
    }

    // Without the right to lock a table that has no transactions, nothing is written there.
    void myIsamWithoutLockRight()
    {
        TESTDB_REQUIRE(Kind::MariaDB);
        TestDb::Direct db(Kind::MariaDB);
        ScratchTable table(db, QStringLiteral("MI"),
                           QStringLiteral("A INTEGER PRIMARY KEY, B VARCHAR(5)"),
                           QStringLiteral("ENGINE=MyISAM"));
        db.exec(QStringLiteral("INSERT INTO MI VALUES (1, 'x')"));
        // The second argument makes this the session without the right to lock. db is opened
        // without it, creates and fills the table, and reads the result.
        Session s(Kind::MariaDB, QStringLiteral("NOLOCK"));
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM MI"));
        q.Edit();
        q.Fields(1)->SetAsString(QStringLiteral("y"));
        QString message;
        EXPECT_DATABASE_ERROR(q.Post(), message);
        QVERIFY2(message.startsWith(QStringLiteral(
                     "トランザクションのないテーブルをロックできないため書き込めません")),
                 qPrintable(message));
        QCOMPARE(db.scalar(QStringLiteral("SELECT B FROM MI")), QStringLiteral("x"));
    }

    // After an insert the record holds what the server stored: a generated key, defaults, and a
    // value the server rounded; the next edit and the delete of that row work at once.
    void storedValuesAfterWrites_data() { addKinds(); }
    void storedValuesAfterWrites()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        const QString id = kind == Kind::PostgreSQL ? QStringLiteral("ID SERIAL PRIMARY KEY")
                           : kind == Kind::MariaDB
                               ? QStringLiteral("ID INTEGER AUTO_INCREMENT PRIMARY KEY")
                               : QStringLiteral("ID INTEGER PRIMARY KEY");
        ScratchTable table(
            db, QStringLiteral("GEN"),
            id + QStringLiteral(", A INTEGER DEFAULT 5, B VARCHAR(10), V NUMERIC(10,2)"));
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM GEN"));
        q.Append();
        // Only B and V are set. ID and A stay untouched, so the record can learn their values from
        // the server alone. 1.005 has one decimal more than the column's scale of 2, which makes
        // what is stored differ from what was typed where the server rounds.
        q.Fields(2)->SetAsString(QStringLiteral("x"));
        q.Fields(3)->SetAsString(QStringLiteral("1.005"));
        q.Post();
        const QString generated = db.scalar(QStringLiteral("SELECT ID FROM GEN"));
        QCOMPARE(q.Fields(0)->AsString(), generated);
        QCOMPARE(q.Fields(1)->AsString(), QStringLiteral("5"));
        // SQLite keeps the number as it came; the others round to the column's scale.
        QCOMPARE(q.Fields(3)->AsString(),
                 kind == Kind::SQLite ? QStringLiteral("1.005") : QStringLiteral("1.01"));
        // The row is now looked up by what Post read back. If the typed 1.005 were kept as the
        // original of V, a row holding 1.01 would no longer match it, and the edit or the delete
        // would be refused as a conflict.
        q.Edit();
        q.Fields(2)->SetAsString(QStringLiteral("y"));
        q.Post();
        QCOMPARE(db.scalar(QStringLiteral("SELECT B FROM GEN")), QStringLiteral("y"));
        q.Delete();
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM GEN")), QStringLiteral("0"));
    }

    // Only a statement that provably reads unrenamed columns of one table is written back.
    void queryShapes_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("table");  // empty: no shape
        QTest::addColumn<bool>("severalTables");
        QTest::newRow("all columns") << "SELECT * FROM EMP\r\n"
                                     << "EMP" << false;
        // A quoted column, a schema and a table alias are all allowed, since the columns keep
        // their own names. What is expected is the last part of the table's name, EMP out of
        // s.EMP.
        QTest::newRow("column list, condition, order")
            << "select EMPNO, \"ENAME\" from s.EMP e where SAL > 1 order by 1, 2"
            << "EMP" << false;
        QTest::newRow("qualified columns") << "SELECT e.EMPNO FROM EMP e"
                                           << "EMP" << false;
        // The commas and the word JOIN stand inside a comment and a string literal, and must not
        // be read as a sign of a second table.
        QTest::newRow("comment and literal")
            << "SELECT * /* x, y */ FROM EMP WHERE ENAME = 'a,b JOIN'"
            << "EMP" << false;
        QTest::newRow("join") << "SELECT * FROM person p JOIN person b ON b.id = p.boss"
                              << "" << true;
        QTest::newRow("comma") << "SELECT * FROM person p, person b"
                               << "" << true;
        QTest::newRow("derived table") << "SELECT * FROM (SELECT * FROM EMP) EMP"
                                       << "" << true;
        QTest::newRow("union") << "SELECT * FROM EMP UNION SELECT * FROM EMP"
                               << "" << true;
        QTest::newRow("subquery") << "SELECT * FROM EMP WHERE DEPTNO IN (SELECT DEPTNO FROM DEPT)"
                                  << "" << true;
        // From here on the refusal has another reason than the number of tables: renamed or
        // computed columns, merged rows, or a form that isn't one plain SELECT. The flag therefore
        // stays false although there is no shape.
        QTest::newRow("alias of a column") << "SELECT body AS title FROM post"
                                           << "" << false;
        QTest::newRow("alias without AS") << "SELECT body title FROM post"
                                          << "" << false;
        QTest::newRow("expression") << "SELECT SAL * 2 FROM EMP"
                                    << "" << false;
        QTest::newRow("distinct") << "SELECT DISTINCT * FROM EMP"
                                  << "" << false;
        QTest::newRow("group by") << "SELECT * FROM EMP GROUP BY DEPTNO"
                                  << "" << false;
        QTest::newRow("with") << "WITH e AS (SELECT * FROM EMP) SELECT * FROM e"
                              << "" << false;
        QTest::newRow("two statements") << "SELECT * FROM EMP; DELETE FROM EMP"
                                        << "" << false;
    }
    void queryShapes()
    {
        QFETCH(QString, sql);
        QFETCH(QString, table);
        QFETCH(bool, severalTables);
        bool several = false;
        // Parse reports through the reference as well as through its result. Both are checked in
        // every row, because a missing shape alone does not say whether several tables were the
        // reason, and readOnlyResults expects a different message for that case.
        const auto shape = QueryShape::Parse(sql, several);
        QCOMPARE(bool(shape), !table.isEmpty());
        QCOMPARE(several, severalTables);
        if (shape)
            QCOMPARE(shape->Table.last().Text, table);
    }

    // A quote character inside a name is doubled and the whole name is put in quotes, so that it
    // can't end the name early. With a backtick as the quote, a name with one backtick in it comes
    // out with four: two around it and two inside. The quote is an argument, and the two cases
    // show that only the given character is doubled.
    void quoting()
    {
        QCOMPARE(WriteBack::QuoteIdentifier(QStringLiteral("a`b"), QStringLiteral("`")),
                 QStringLiteral("`a``b`"));
        QCOMPARE(WriteBack::QuoteIdentifier(QStringLiteral("B\"C"), QStringLiteral("\"")),
                 QStringLiteral("\"B\"\"C\""));
    }
};

QTEST_GUILESS_MAIN(TestWriteBack)
#include "tst_writeback.moc"
