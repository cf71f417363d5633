// Rows whose values a driver's text can't tell apart: each edit and delete changes exactly the row
// that was read, or is refused with a reason; another user's change to such a value, seen or not,
// is never overwritten. Every outcome is checked from a second connection.
#include "DataTest.h"

#include "ScratchTable.h"

using TestDb::Kind;

namespace {

// The stored value in a spelling of each server that loses nothing.
QString exactValue(Kind kind)
{
    // PostgreSQL's text of a TIMESTAMPTZ ends in the offset, so two instants that share a local
    // time still differ in it. MariaDB prints a FLOAT with about six digits, which makes 1 and
    // 1.0000001 alike; widened to DOUBLE they differ.
    switch (kind) {
    case Kind::PostgreSQL:
        return QStringLiteral("V::text");
    case Kind::MariaDB:
        return QStringLiteral("CAST(V AS DOUBLE)");
    case Kind::SQLite:
        break;
    }
    // Each part covers a gap of the others: typeof tells 1 from '1', quote gives a real enough
    // digits, and hex shows the bytes behind a NUL, where quote stops. The text 'a' gives
    // text:'a':61, while 'a', NUL, 'b' gives text:'a':610062.
    return QStringLiteral("typeof(V) || ':' || quote(V) || ':' || hex(V)");
}

// psqlODBC's view of a zone with daylight saving time, as the login would have it by default.
class BerlinLogin {
public:
    // A role's setting reaches only sessions that start after it, so this object must be made
    // before the Session under test is opened. On the other servers it does nothing.
    explicit BerlinLogin(TestDb::Direct& db) : db_(db)
    {
        if (db_.kind() == Kind::PostgreSQL)
            db_.exec(QStringLiteral("ALTER ROLE \"SCOTT\" SET TimeZone = 'Europe/Berlin'"));
    }
    // Done in the destructor because a failing check returns from the test function early, and the
    // role would otherwise keep the zone for later tests.
    ~BerlinLogin()
    {
        if (db_.kind() == Kind::PostgreSQL)
            db_.exec(QStringLiteral("ALTER ROLE \"SCOTT\" RESET TimeZone"));
    }
    // A copy would reset the zone at its own end while the first object was still in use.
    BerlinLogin(const BerlinLogin&) = delete;
    BerlinLogin& operator=(const BerlinLogin&) = delete;

private:
    // Borrowed: the connection must outlive this object, whose destructor still uses it. The tests
    // declare the connection first for that.
    TestDb::Direct& db_;
};

// "" when `attempt` succeeds, else what its refusal says, in short: "unique" (rows alike),
// "inexact" (a value not read exactly), "changed", or the message itself.
template <class F>
QString outcome(F attempt)
{
    // Only EDatabaseError is turned into a result; an exception of another type passes through and
    // fails the test.
    try {
        attempt();
        return QString();
    } catch (const EDatabaseError& e) {
        const QString m = e.Message();
        if (m.startsWith(QStringLiteral("レコードを一意に特定できないため")))
            return QStringLiteral("unique");
        // Searched for anywhere in the message, because this text comes after the column's name;
        // the other two are matched at the start.
        if (m.contains(QStringLiteral("の値を正確に読み取れないため")))
            return QStringLiteral("inexact");
        if (m.startsWith(QStringLiteral("読み込んだ後にレコードが変更または削除された")))
            return QStringLiteral("changed");
        // An unknown refusal comes back whole, so the failed comparison prints what the database
        // or the driver said.
        return m;
    }
}

}  // namespace

// Every test writes through a Session, which is the code under test, and reads the result through
// a separate Direct connection with exactValue. The tables are made afresh in each test, so the
// tests don't depend on one another.
class TestExactness : public QObject {
    Q_OBJECT

private slots:
    // Two rows, alike in every other column, whose values the driver's text would confuse.
    // `a` sorts first. An outcome per record: "" written, else the refusal (see outcome()).
    // clang-format off
    void pairs_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // Without a key, V is the only column in which the two rows differ, so a row can be
        // singled out only by its value.
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<QStringList>("deletes");
        const Kind S = Kind::SQLite, P = Kind::PostgreSQL, M = Kind::MariaDB;
        // These lists give both records the same outcome. Rows that write a list out in full
        // expect the first record to behave differently from the second.
        const QStringList ok{"", ""}, alike{"unique", "unique"}, inexact{"inexact", "inexact"};
        auto row = [](const char* name, Kind kind, const char* type, const char* a, const char* b,
                      bool keyed, const QStringList& edits, const QStringList& deletes) {
            QTest::newRow(name) << kind << QString::fromLatin1(type) << QString::fromLatin1(a)
                                << QString::fromLatin1(b) << keyed << edits << deletes;
        };
        // 02:30+02 is 00:30 UTC and 02:30+01 is 01:30 UTC, but a clock in Berlin shows 02:30 for
        // both. Writes are expected to succeed even without a key, so the two instants must be
        // told apart.
        row("postgresql, timestamptz in the hour clocks go back, keyed", P, "TIMESTAMPTZ", "'2026-10-25 02:30+02'", "'2026-10-25 02:30+01'", true, ok, ok);
        row("postgresql, timestamptz in the hour clocks go back, keyless", P, "TIMESTAMPTZ", "'2026-10-25 02:30+02'", "'2026-10-25 02:30+01'", false, ok, ok);
        // Once "BC" is dropped both dates read 0044-03-15. With a key only the row before Christ
        // is refused, as the other one's text is its true value.
        row("postgresql, date before Christ, keyed", P, "DATE", "'0044-03-15 BC'", "'0044-03-15'", true, {"inexact", ""}, {"inexact", ""});
        row("postgresql, date before Christ, keyless", P, "DATE", "'0044-03-15 BC'", "'0044-03-15'", false, alike, alike);
        // An edit and a delete may differ on the same row: with a key N can be changed beside an
        // infinite date, but the row can't be deleted.
        row("postgresql, date infinity, keyed", P, "DATE", "'-infinity'", "'infinity'", true, ok, inexact);
        row("postgresql, date infinity, keyless", P, "DATE", "'-infinity'", "'infinity'", false, alike, inexact);
        row("postgresql, dates past 9999, keyed", P, "DATE", "'12345-06-07'", "'12345-06-08'", true, ok, inexact);
        // The last second of the year 9999 is an ordinary value, paired with infinity because the
        // two can look the same as read. A delete is refused for both.
        row("postgresql, timestamp infinity, keyed", P, "TIMESTAMP", "'9999-12-31 23:59:59'", "'infinity'", true, ok, inexact);
        row("postgresql, timestamp infinity, keyless", P, "TIMESTAMP", "'9999-12-31 23:59:59'", "'infinity'", false, alike, inexact);
        row("mariadb, float past 6 digits, keyed", M, "FLOAT", "1", "1.0000001", true, ok, ok);
        row("mariadb, float past 6 digits, keyless", M, "FLOAT", "1", "1.0000001", false, alike, alike);
        // The two reals differ only in the 17th digit, so at 15 digits both read 0.1. That text is
        // true for the first row and wrong for the second, and with a key only the second is
        // refused.
        row("sqlite, real past 15 digits, keyed", S, "REAL", "0.1", "0.10000000000000002", true, {"", "inexact"}, {"", "inexact"});
        row("sqlite, real past 15 digits, keyless", S, "REAL", "0.1", "0.10000000000000002", false, alike, alike);
        row("sqlite, numeric past 15 digits, keyed", S, "NUMERIC", "950.5", "950.5000000000001", true, {"", "inexact"}, {"", "inexact"});
        row("sqlite, numeric past 15 digits, keyless", S, "NUMERIC", "950.5", "950.5000000000001", false, alike, alike);
        // Read up to the NUL, the second text is just "a", the same as the first.
        row("sqlite, text with a NUL, keyed", S, "TEXT", "'a'", "'a' || char(0) || 'b'", true, {"", "inexact"}, {"", "inexact"});
        row("sqlite, text with a NUL, keyless", S, "TEXT", "'a'", "'a' || char(0) || 'b'", false, alike, alike);
        // A column without a type converts nothing, so 1 stays an integer and '1' a text. SQLite
        // sorts integers before texts, which puts the first value first as the table requires.
        row("sqlite, storage class only, keyed", S, "", "1", "'1'", true, {"", "inexact"}, {"", "inexact"});
        // The same '1' that is refused beside an integer in the row above is accepted here, where
        // both values are texts.
        row("sqlite, texts in a column without type, keyed", S, "", "'1'", "'x'", true, ok, ok);
        row("sqlite, storage class only, keyless", S, "", "1", "'1'", false, alike, alike);
    }
    // clang-format on
    void pairs()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, type);
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, keyed);
        QFETCH(QStringList, edits);
        QFETCH(QStringList, deletes);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        BerlinLogin berlin(db);
        // Declared after the connection and the zone setting, so it is destroyed before them,
        // while both still hold.
        ScratchTable table(db, QStringLiteral("EX"),
                           (keyed ? QStringLiteral("ID INTEGER PRIMARY KEY, ") : QString())
                               + QStringLiteral("V %1, N INTEGER").arg(type));
        const QString fill =
            keyed ? QStringLiteral("INSERT INTO EX (ID, V, N) VALUES (1, %1, 0), (2, %2, 0)")
                  : QStringLiteral("INSERT INTO EX (V, N) VALUES (%1, 0), (%2, 0)");
        // Sorted by the column itself and not by its spelling, in the same order as the Session's
        // query, so that index 0 means the same row in both.
        const QString stored =
            QStringLiteral("SELECT %1, N FROM EX ORDER BY EX.V").arg(exactValue(kind));
        db.exec(fill.arg(a, b));
        const QList<QStringList> original = db.rows(stored);
        QCOMPARE(original.size(), 2);
        // Checks the test's own ground: if the exact spelling showed both rows alike, the
        // comparisons below couldn't tell which of them was changed.
        QVERIFY(original[0][0] != original[1][0]);

        // The table is filled anew before the edit and again before the delete, because a write
        // that succeeds would change the start of the next step.
        for (int record = 0; record < 2; ++record) {
            db.exec(QStringLiteral("DELETE FROM EX"));
            db.exec(fill.arg(a, b));
            {
                // The block ends the session before the table is read and refilled from the other
                // connection.
                Session s(kind);
                TADOQuery& q = s.open(QStringLiteral("SELECT * FROM EX ORDER BY V"));
                QVERIFY2(q.CanModify(), qPrintable(q.ReadOnlyReason()));
                q.SetRecNo(record);
                q.Edit();
                // Only N is edited. A refusal therefore comes from identifying the row by V or by
                // its key, not from writing V.
                s.field(QStringLiteral("N")).SetAsString(QStringLiteral("7"));
                QCOMPARE(outcome([&] { q.Post(); }), edits[record]);
                q.Cancel();
            }
            // Starting from both original rows also catches a write that hits the wrong row or
            // both of them. After a refusal nothing may differ.
            QList<QStringList> expected = original;
            if (edits[record].isEmpty())
                expected[record][1] = QStringLiteral("7");
            QCOMPARE(db.rows(stored), expected);

            db.exec(QStringLiteral("DELETE FROM EX"));
            db.exec(fill.arg(a, b));
            {
                Session s(kind);
                TADOQuery& q = s.open(QStringLiteral("SELECT * FROM EX ORDER BY V"));
                q.SetRecNo(record);
                QCOMPARE(outcome([&] { q.Delete(); }), deletes[record]);
            }
            // Removing one entry leaves the other in place, so a delete that took both rows, or
            // the neighbour, would show.
            expected = original;
            if (deletes[record].isEmpty())
                expected.removeAt(record);
            QCOMPARE(db.rows(stored), expected);
        }
    }

    // Another user changes the value to one the driver's text shows alike, between the reading
    // and the write: it is never overwritten, and the row is not deleted with it.
    // clang-format off
    void concurrentChange_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("edit");  // the outcome of an edit of another column
        const Kind S = Kind::SQLite, P = Kind::PostgreSQL, M = Kind::MariaDB;
        auto row = [](const char* name, Kind kind, const char* type, const char* initial,
                      const char* other, const char* edit) {
            QTest::newRow(name) << kind << QString::fromLatin1(type) << QString::fromLatin1(initial)
                                << QString::fromLatin1(other) << QString::fromLatin1(edit);
        };
        // The stored instant moves by an hour while its local time stays 02:30, and the edit must
        // notice.
        row("postgresql, timestamptz, other side of the hour", P, "TIMESTAMPTZ", "'2026-10-25 02:30+02'", "'2026-10-25 02:30+01'", "changed");
        row("postgresql, date, to before Christ", P, "DATE", "'0044-03-15'", "'0044-03-15 BC'", "inexact");
        // The edit of N is allowed although V has changed meanwhile; what the test then requires
        // is that V still holds -infinity.
        row("postgresql, date, infinity to -infinity", P, "DATE", "'infinity'", "'-infinity'", "");
        row("mariadb, float past 6 digits", M, "FLOAT", "1", "1.0000001", "changed");
        // The value read was exact; the one put in its place is not, and the edit is refused for
        // that reason rather than as a change.
        row("sqlite, real past 15 digits", S, "REAL", "0.1", "0.10000000000000002", "inexact");
        row("sqlite, text cut at a NUL", S, "TEXT", "'a'", "'a' || char(0) || 'b'", "inexact");
        row("sqlite, storage class only", S, "", "1", "'1'", "inexact");
    }
    // clang-format on
    void concurrentChange()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, type);
        QFETCH(QString, initial);
        QFETCH(QString, other);
        QFETCH(QString, edit);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        BerlinLogin berlin(db);
        ScratchTable table(db, QStringLiteral("EX"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, V %1, N INTEGER").arg(type));
        db.exec(QStringLiteral("INSERT INTO EX VALUES (1, %1, 0)").arg(initial));
        const QString stored = QStringLiteral("SELECT %1 FROM EX").arg(exactValue(kind));
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM EX"));
        // Must come after the Session has read the row and before Edit, or there would be no stale
        // value to test.
        db.exec(QStringLiteral("UPDATE EX SET V = %1").arg(other));
        // The other user's value in its exact spelling, which each later check must find again.
        const QString changed = db.scalar(stored);

        q.Edit();
        s.field(QStringLiteral("N")).SetAsString(QStringLiteral("1"));
        QCOMPARE(outcome([&] { q.Post(); }), edit);
        q.Cancel();
        // Holds whether the edit was refused or went through: writing N must not carry the old V
        // along.
        QCOMPARE(db.scalar(stored), changed);
        // Any reason will do here, but the delete has to be refused even in the case where the
        // edit succeeded.
        QVERIFY(!outcome([&] { q.Delete(); }).isEmpty());
        QCOMPARE(db.scalar(stored), changed);
        // Confirms that the row is still there, and only once.
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM EX")), QStringLiteral("1"));
    }

    // A column holding a value the driver can't spell exactly is not written, in any row; the
    // first attempt says why.
    void inexactColumnIsNotWritten()
    {
        TESTDB_REQUIRE(Kind::PostgreSQL);
        TestDb::Direct db(Kind::PostgreSQL);
        ScratchTable table(db, QStringLiteral("EX"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, V DATE, N INTEGER"));
        db.exec(QStringLiteral("INSERT INTO EX VALUES (1, 'infinity', 0), (2, '2020-01-01', 0)"));
        Session s(Kind::PostgreSQL);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM EX ORDER BY ID"));
        // Only the first row's value is inexact. The refusal below is for the second row, so it
        // can't be put down to that row's own date.
        QVERIFY(s.field(QStringLiteral("V")).StoredValue(q.StorageRecord(0)).IsInexact());
        QVERIFY(!s.field(QStringLiteral("V")).StoredValue(q.StorageRecord(1)).IsInexact());
        // Moves to the row with ID 2, whose date was read exactly.
        q.Last();
        q.Edit();
        s.field(QStringLiteral("V")).SetAsString(QStringLiteral("2021-01-01"));
        QString message;
        EXPECT_DATABASE_ERROR(q.Post(), message);
        // The column appears as a small v because PostgreSQL folds unquoted names to lower case.
        QCOMPARE(message, QStringLiteral("列 v の値を正確に読み取れないため更新できません"));
        q.Cancel();
        QCOMPARE(db.scalar(QStringLiteral("SELECT V::text FROM EX WHERE ID = 2")),
                 QStringLiteral("2020-01-01"));
    }

    // Values fetched exactly where the driver's text is not: shown in full, in a spelling that
    // names one value.
    void shownExactly_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("literal");
        QTest::addColumn<QString>("shown");
        // Six digits would show 1. The text expected has just enough digits to name this one
        // float.
        QTest::newRow("mariadb, float") << Kind::MariaDB << "FLOAT"
                                        << "1.0000001"
                                        << "1.0000001";
        QTest::newRow("mariadb, float pi") << Kind::MariaDB << "FLOAT"
                                           << "3.1415927"
                                           << "3.1415927";
        // 02:30+01 is 01:30 UTC. The result is expected in UTC with its offset, although the
        // login's zone is Berlin, so it can't be confused with the 02:30 an hour earlier.
        QTest::newRow("postgresql, timestamptz after the change")
            << Kind::PostgreSQL << "TIMESTAMPTZ"
            << "'2026-10-25 02:30+01'"
            << "2026-10-25 01:30:00+00";
        // The suffix has to survive, or the year 44 before Christ would read as the year 44.
        QTest::newRow("postgresql, timestamptz before Christ") << Kind::PostgreSQL << "TIMESTAMPTZ"
                                                               << "'0044-03-15 12:00+00 BC'"
                                                               << "0044-03-15 12:00:00+00 BC";
    }
    void shownExactly()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, type);
        QFETCH(QString, literal);
        QFETCH(QString, shown);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        BerlinLogin berlin(db);
        ScratchTable table(db, QStringLiteral("EX"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, V %1").arg(type));
        db.exec(QStringLiteral("INSERT INTO EX VALUES (1, %1)").arg(literal));
        // Opened after the zone was set on the role, so it starts in Berlin time.
        Session s(kind);
        s.open(QStringLiteral("SELECT * FROM EX"));
        QCOMPARE(s.field(QStringLiteral("V")).AsString(), shown);
        // A value shown in full must not carry the inexact mark as well, since the mark can make
        // writes be refused.
        QVERIFY(!s.field(QStringLiteral("V")).CurrentValue().IsInexact());
    }
};

QTEST_GUILESS_MAIN(TestExactness)
#include "tst_exactness.moc"
