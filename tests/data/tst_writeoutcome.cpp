// What a write did, as the server tells it: warnings that refuse a write, MariaDB views and their
// locks, a connection lost under a write, rows read back after triggers and defaults, keyless rows
// told apart by long and non-UTF-8 text, and statement texts that stay read-only. Every outcome is
// checked from a second connection.
#include "DataTest.h"

#include "ScratchTable.h"
#include "data/QueryShape.h"
#include "odbc/wrapper/OdbcConnection.h"
#include "odbc/wrapper/OdbcStatement.h"

#include <atomic>
#include <stdexcept>
#include <thread>

using TestDb::Kind;

namespace {

// Compared whole by keylessRowsToldApart, so a change of one character in the program's message
// fails that test.
const QString kChanged =
    QStringLiteral("読み込んだ後にレコードが変更または削除されたため書き込めません");
// Expected both as the query's ReadOnlyReason and as the exact text of the error that Edit raises.
const QString kViewRows =
    QStringLiteral("ビューの各行が一つのテーブルの一行だと確かめられないため更新できません");
// Matched with startsWith, so whatever follows this text in the message is left open.
const QString kLockPrefix =
    QStringLiteral("トランザクションのないテーブルをロックできないため書き込めません");

// Runs `sql` on the program's own connection (a session setting for the writes that follow).
void sessionExec(Session& s, const QString& sql)
{
    // A session setting lives and dies with its connection, so the connection has to be open
    // before `sql` runs. Called before the query is opened, this opens it; called afterwards, it
    // finds it open.
    if (!s.connection.Connected())
        s.connection.Open();
    // The statement is a temporary, gone at the end of this line, so it is no longer there when
    // the test goes on to use the connection.
    OdbcStatement(*s.connection.Handle()).ExecDirect(sql);
}

// Views and triggers of a test, dropped again when it ends.
class ScratchObjects {
public:
    // Keeps a reference, so `db` must outlive this object. Declare it after the ScratchTable its
    // views or triggers hang on: locals are destroyed in reverse order, so the drops then run
    // while the table object is still there.
    explicit ScratchObjects(TestDb::Direct& db) : db_(db) {}
    ~ScratchObjects()
    {
        // Newest first, because later objects build on earlier ones: WO_V1 reads WO_V0, and a
        // PostgreSQL trigger calls the function added before it.
        for (auto it = drops_.rbegin(); it != drops_.rend(); ++it) {
            // An exception leaving a destructor would end the whole test program. Catching inside
            // the loop also lets the remaining drops run after one has failed.
            try {
                db_.exec(*it);
            } catch (const std::runtime_error& e) {
                qWarning("ScratchObjects: %s: %s", qPrintable(*it), e.what());
            }
        }
    }
    // A copy would run the same drops a second time.
    ScratchObjects(const ScratchObjects&) = delete;
    ScratchObjects& operator=(const ScratchObjects&) = delete;

    // Runs `create`, and `drop` when the test ends (also first, should a failed run have left it).
    void add(const QString& create, const QString& drop)
    {
        // Runs even when there is nothing to drop, so `drop` has to be an IF EXISTS statement, or
        // the first clean run would fail here.
        db_.exec(drop);
        db_.exec(create);
        // Noted after `create` has succeeded: if that throws, the destructor has nothing to drop
        // for it.
        drops_.append(drop);
    }

private:
    TestDb::Direct& db_;
    QStringList drops_;
};

}  // namespace

// Qt Test runs each private slot as a test, once for every row that the slot of the same name
// ending in _data has filled in. In the tests that use a server, `s` is the program's own
// connection with the dataset under test, and `db` is the second connection that prepares the data
// and checks what was really stored.
class TestWriteOutcome : public QObject {
    Q_OBJECT

private slots:
    // A write the server answers with a warning stored something other than what was typed: it
    // is refused with the server's message, nothing is stored, the record keeps the typed text.
    void warningsRefuseTheWrite_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("column");  // the definition of V
        QTest::addColumn<QString>("options");  // after CREATE TABLE's parentheses
        QTest::addColumn<QString>("setup");  // on the program's session, before the write
        QTest::addColumn<bool>("insert");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");  // a part of the server's text
        const Kind M = Kind::MariaDB;
        // An empty sql_mode switches strict mode off: left to itself, the server would then store
        // an altered value and merely warn, where strict mode gives an error.
        const QString lax = QStringLiteral("SET SESSION sql_mode = ''");
        const QString myIsam = QStringLiteral("ENGINE=MyISAM");
        const QString innoDb = QStringLiteral("ENGINE=InnoDB");
        QTest::newRow("mariadb, enum, InnoDB, lax mode, update")
            << M << "ENUM('a','b')" << innoDb << lax << false << "zz"
            << "Data truncated";
        // MyISAM has no transactions, so a change once made can't be rolled back; the row must
        // hold 'a' afterwards all the same.
        QTest::newRow("mariadb, enum, MyISAM, lax mode, update")
            << M << "ENUM('a','b')" << myIsam << lax << false << "zz"
            << "Data truncated";
        // One member is valid and one is not: a lax server would keep 'a' and drop 'zz', which
        // looks like a successful write.
        QTest::newRow("mariadb, set, MyISAM, lax mode, update")
            << M << "SET('a','b')" << myIsam << lax << false << "a,zz"
            << "Data truncated";
        // Six characters for a VARCHAR(3): stored under lax mode, the value would be cut to 'abc'.
        QTest::newRow("mariadb, too long, MyISAM, lax mode, update")
            << M << "VARCHAR(3)" << myIsam << lax << false << "abcdef"
            << "Data too long";
        QTest::newRow("mariadb, enum, MyISAM, lax mode, insert")
            << M << "ENUM('a','b')" << myIsam << lax << true << "zz"
            << "Data truncated";
        // The setup is empty, so the session keeps the mode the server gives it; the same text is
        // expected in the message.
        QTest::newRow("mariadb, enum, InnoDB, default mode, insert")
            << M << "ENUM('a','b')" << innoDb << QString() << true << "zz"
            << "Data truncated";
        // PostgreSQL: a trigger's warning.
        QTest::newRow("postgresql, trigger warning, update")
            << Kind::PostgreSQL << "VARCHAR(10)" << QString() << QString() << false << "b"
            << "careful";
        QTest::newRow("postgresql, trigger warning, insert")
            << Kind::PostgreSQL << "VARCHAR(10)" << QString() << QString() << true << "b"
            << "careful";
    }
    void warningsRefuseTheWrite()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, column);
        QFETCH(QString, options);
        QFETCH(QString, setup);
        QFETCH(bool, insert);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("WO"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, V %1").arg(column), options);
        ScratchObjects objects(db);
        if (kind == Kind::PostgreSQL) {
            // The trigger returns NEW unchanged, so the row would be stored just as typed and the
            // warning is the one sign that something is amiss.
            objects.add(QStringLiteral("CREATE FUNCTION wo_warn() RETURNS trigger AS $$ BEGIN "
                                       "RAISE WARNING 'careful'; RETURN NEW; END $$ "
                                       "LANGUAGE plpgsql"),
                        QStringLiteral("DROP FUNCTION IF EXISTS wo_warn() CASCADE"));
            objects.add(QStringLiteral("CREATE TRIGGER wo_warn BEFORE INSERT OR UPDATE ON WO "
                                       "FOR EACH ROW EXECUTE FUNCTION wo_warn()"),
                        QStringLiteral("DROP TRIGGER IF EXISTS wo_warn ON WO"));
        }
        // On PostgreSQL this insert fires the trigger too. The test relies on `db` letting the
        // warning pass, since the update rows edit this record.
        db.exec(QStringLiteral("INSERT INTO WO VALUES (1, 'a')"));
        const QString all = QStringLiteral("SELECT ID, V FROM WO ORDER BY ID");
        const auto before = db.rows(all);
        Session s(kind);
        // Comes before the query is opened, so that the setting is already in force for everything
        // the dataset does.
        if (!setup.isEmpty())
            sessionExec(s, setup);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM WO"));
        QVERIFY2(q.CanModify(), qPrintable(q.ReadOnlyReason()));
        if (insert) {
            q.Append();
            // Key 1 is taken by the row inserted above; a duplicate would fail with a different
            // message.
            s.field("ID").SetAsString(QStringLiteral("2"));
        } else {
            q.Edit();
        }
        s.field("V").SetAsString(typed);
        QString error;
        EXPECT_DATABASE_ERROR(q.Post(), error);
        QVERIFY2(error.contains(message), qPrintable(error));
        // Refused before anything changed: the message says nothing of a change kept.
        QVERIFY2(!error.contains(QStringLiteral("トランザクションのないテーブル")),
                 qPrintable(error));
        // The refused Post must leave the dataset in the state it was in, so the user can correct
        // the value and post again without a new Edit or Append.
        QCOMPARE(q.State(), insert ? TDataSetState::dsInsert : TDataSetState::dsEdit);
        QCOMPARE(s.field("V").AsString(), typed);
        QCOMPARE(db.rows(all), before);
        // The typed text, corrected, is written.
        s.field("V").SetAsString(QStringLiteral("b"));
        // The trigger warns whatever the value is, and 'b' is also what was typed the first time
        // on PostgreSQL, so the second Post can succeed only without it. The later drop by
        // `objects` uses IF EXISTS and finds nothing to do.
        if (kind == Kind::PostgreSQL)
            db.exec(QStringLiteral("DROP TRIGGER wo_warn ON WO"));
        q.Post();
        QCOMPARE(db.scalar(QStringLiteral("SELECT V FROM WO WHERE ID = %1").arg(insert ? 2 : 1)),
                 QStringLiteral("b"));
    }

    // MariaDB views: one that reads one table (or a view of one) is written through, under the
    // lock its table needs; one that joins, or that the server can't update, is read-only.
    void mariaDbViews_data()
    {
        QTest::addColumn<QString>("engine");
        // View number i is created as WO_Vi, so a definition can name the one before it: the
        // second entry of a list reads WO_V0.
        QTest::addColumn<QStringList>("views");  // each reads the one before; the last is read
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("lockTables");
        QTest::addColumn<QString>("reason");  // when not writable
        const QString plain = QStringLiteral("SELECT * FROM WO_BASE");
        QTest::newRow("over MyISAM") << "MyISAM" << QStringList{plain} << true << true << QString();
        QTest::newRow("over Aria") << "Aria" << QStringList{plain} << true << true << QString();
        QTest::newRow("over InnoDB")
            << "InnoDB" << QStringList{plain} << true << false << QString();
        // The query names WO_V1, which reads WO_V0, which reads WO_BASE. The test blocks WO_BASE
        // itself, so the lock has to be taken on the table at the bottom of the chain.
        QTest::newRow("over a view over MyISAM")
            << "MyISAM" << QStringList{plain, QStringLiteral("SELECT * FROM WO_V0 WHERE ID > 0")}
            << true << true << QString();
        // Both base rows have DEPTNO 10 and so show the same WO_DEPT row: changing DNAME in one
        // line of the view would change the other line too.
        QTest::newRow("join") << "InnoDB"
                              << QStringList{QStringLiteral(
                                     "SELECT b.ID, b.NAME, d.DNAME FROM WO_BASE b "
                                     "JOIN WO_DEPT d ON d.DEPTNO = b.DEPTNO")}
                              << false << false << kViewRows;
        // The same join without the word JOIN, so looking for that keyword is not enough.
        QTest::newRow("comma join over MyISAM")
            << "MyISAM"
            << QStringList{QStringLiteral(
                   "SELECT b.ID, b.NAME, d.DNAME FROM WO_BASE b, WO_DEPT d WHERE d.DEPTNO = b.DEPTNO")}
            << false << false << kViewRows;
        // Taken alone, WO_V1 reads a single relation. The join shows up only when the definition
        // of WO_V0 is followed as well.
        QTest::newRow("over a join view")
            << "InnoDB"
            << QStringList{QStringLiteral("SELECT b.ID, b.NAME, d.DNAME FROM WO_BASE b "
                                          "JOIN WO_DEPT d ON d.DEPTNO = b.DEPTNO"),
                           QStringLiteral("SELECT * FROM WO_V0")}
            << false << false << kViewRows;
        // The driver reports the columns of a set operation as computed.
        QTest::newRow("union") << "InnoDB"
                               << QStringList{QStringLiteral(
                                      "SELECT ID, NAME FROM WO_BASE UNION ALL SELECT ID, NAME "
                                      "FROM WO_BASE")}
                               << false << false
                               << QStringLiteral("計算列を含むため更新できません");
    }
    void mariaDbViews()
    {
        QFETCH(QString, engine);
        QFETCH(QStringList, views);
        QFETCH(bool, writable);
        QFETCH(bool, lockTables);
        QFETCH(QString, reason);
        TESTDB_REQUIRE(Kind::MariaDB);
        TestDb::Direct db(Kind::MariaDB);
        ScratchTable dept(db, QStringLiteral("WO_DEPT"),
                          QStringLiteral("DEPTNO INTEGER PRIMARY KEY, DNAME VARCHAR(14)"),
                          QStringLiteral("ENGINE=") + engine);
        ScratchTable base(
            db, QStringLiteral("WO_BASE"),
            QStringLiteral("ID INTEGER PRIMARY KEY, NAME VARCHAR(10), DEPTNO INTEGER"),
            QStringLiteral("ENGINE=") + engine);
        db.exec(QStringLiteral("INSERT INTO WO_DEPT VALUES (10, 'ACCOUNTING')"));
        db.exec(QStringLiteral("INSERT INTO WO_BASE VALUES (1, 'SMITH', 10), (2, 'JONES', 10)"));
        ScratchObjects objects(db);
        // Created in list order, since a view can't name one that doesn't exist yet;
        // ScratchObjects drops them the other way round.
        for (int i = 0; i < views.size(); ++i)
            objects.add(QStringLiteral("CREATE VIEW WO_V%1 AS %2").arg(i).arg(views[i]),
                        QStringLiteral("DROP VIEW IF EXISTS WO_V%1").arg(i));
        const QString view = QStringLiteral("WO_V%1").arg(views.size() - 1);
        const QString check = QStringLiteral("SELECT ID, NAME FROM WO_BASE ORDER BY ID");
        const auto before = db.rows(check);
        const QString dname = QStringLiteral("SELECT DNAME FROM WO_DEPT");

        Session s(Kind::MariaDB);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM %1 ORDER BY ID").arg(view));
        if (!writable) {
            QVERIFY(!q.CanModify());
            QCOMPARE(q.ReadOnlyReason(), reason);
            QString message;
            // A read-only query must refuse at Edit, before the user has typed anything, and with
            // the same text that ReadOnlyReason gives.
            EXPECT_DATABASE_ERROR(q.Edit(), message);
            QCOMPARE(message, reason);
            EXPECT_DATABASE_ERROR(q.Delete(), message);
            QCOMPARE(db.rows(check), before);
            QCOMPARE(db.scalar(dname), QStringLiteral("ACCOUNTING"));
            return;
        }
        QVERIFY2(q.CanModify(), qPrintable(q.ReadOnlyReason()));
        // That the check and the write hold LOCK TABLES shows when another session holds a read
        // lock on the table: the lock is then not granted, and nothing is written.
        if (lockTables) {
            // Makes the blocked lock request give up after one second; with the server's own
            // timeout the Post below could wait far longer.
            sessionExec(s, QStringLiteral("SET SESSION lock_wait_timeout = 1"));
            TestDb::Direct other(Kind::MariaDB);
            // A read lock still lets other sessions read the table but keeps them from getting a
            // write lock, so the Post fails at the lock and not at reading the row.
            other.exec(QStringLiteral("LOCK TABLES WO_BASE READ"));
            q.Edit();
            s.field("NAME").SetAsString(QStringLiteral("ADAMS"));
            QString message;
            EXPECT_DATABASE_ERROR(q.Post(), message);
            QVERIFY2(message.startsWith(kLockPrefix), qPrintable(message));
            // Has to be released before the second Post further down, which needs the lock refused
            // here.
            other.exec(QStringLiteral("UNLOCK TABLES"));
            QCOMPARE(db.rows(check), before);
        } else {
            q.Edit();
            s.field("NAME").SetAsString(QStringLiteral("ADAMS"));
        }
        // In the lock case this is the second try: the refused Post left the record in edit state
        // with ADAMS typed, so no new Edit is needed. The InnoDB rows post here for the first
        // time.
        q.Post();
        QCOMPARE(db.scalar(QStringLiteral("SELECT NAME FROM WO_BASE WHERE ID = 1")),
                 QStringLiteral("ADAMS"));
        QCOMPARE(db.scalar(QStringLiteral("SELECT NAME FROM WO_BASE WHERE ID = 2")),
                 QStringLiteral("JONES"));
        // The query is ordered by ID, so the last record is JONES, and one row of two remains.
        q.Last();
        q.Delete();
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM WO_BASE")), QStringLiteral("1"));
    }

    // The connection killed while the write is under way (a trigger that sleeps): the program
    // goes on, the record keeps the typed text, and the message says what became of the write.
    void connectionKilledDuringPost_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("options");
        // Compared with the end of the message; what stands before it is left open.
        QTest::addColumn<QString>("outcome");
        // Without a transaction the server undoes nothing when the connection drops, so the
        // program can't know whether the row was changed. For the two other rows, the server rolls
        // back whatever was not committed.
        QTest::newRow("mariadb, MyISAM, under LOCK TABLES")
            << Kind::MariaDB << "ENGINE=MyISAM"
            << "接続が切れました。トランザクションのないテーブルのため、行が変更されたかどうか分かりません";
        QTest::newRow("mariadb, InnoDB") << Kind::MariaDB << "ENGINE=InnoDB"
                                         << "接続が切れました。書き込みは確定していません";
        QTest::newRow("postgresql") << Kind::PostgreSQL << ""
                                    << "接続が切れました。書き込みは確定していません";
    }
    void connectionKilledDuringPost()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, options);
        QFETCH(QString, outcome);
        TESTDB_REQUIRE(kind);
        const bool pg = kind == Kind::PostgreSQL;
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("WO_KILL"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, V VARCHAR(10)"), options);
        db.exec(QStringLiteral("INSERT INTO WO_KILL VALUES (1, 'a')"));
        ScratchObjects objects(db);
        // PostgreSQL names a trigger together with its table, MariaDB by its own name within the
        // schema. The text is kept because the test also drops the trigger itself, before its last
        // update.
        const QString dropTrigger =
            pg ? QStringLiteral("DROP TRIGGER IF EXISTS WO_SLEEP ON WO_KILL")
               : QStringLiteral("DROP TRIGGER IF EXISTS WO_SLEEP");
        if (pg) {
            // Twenty seconds is longer than the killer thread's pauses add up to (200 tries of 50
            // ms, about 10 seconds), so the write should still be asleep when it is found.
            objects.add(QStringLiteral("CREATE FUNCTION wo_sleep() RETURNS trigger AS $$ BEGIN "
                                       "PERFORM pg_sleep(20); RETURN NEW; END $$ LANGUAGE plpgsql"),
                        QStringLiteral("DROP FUNCTION IF EXISTS wo_sleep() CASCADE"));
            objects.add(QStringLiteral("CREATE TRIGGER WO_SLEEP BEFORE UPDATE ON WO_KILL "
                                       "FOR EACH ROW EXECUTE FUNCTION wo_sleep()"),
                        dropTrigger);
        } else {
            // The variable is there for its name: the killer thread looks for wo_slept in the
            // process list. As a BEFORE trigger it sleeps before the row is changed, so a kill at
            // this point leaves 'a' even in a MyISAM table.
            objects.add(QStringLiteral("CREATE TRIGGER WO_SLEEP BEFORE UPDATE ON WO_KILL "
                                       "FOR EACH ROW SET @wo_slept = SLEEP(20)"),
                        dropTrigger);
        }
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM WO_KILL"));
        q.Edit();
        s.field("V").SetAsString(QStringLiteral("b"));

        std::atomic<bool> killed{false};
        // Post blocks the main thread until the server answers, so the kill has to come from
        // another thread, with a connection of its own. The lambda captures by reference and must
        // therefore be joined before the function returns.
        std::thread killer([&] {
            // An exception that left the thread function would end the program. Caught here, it
            // leaves `killed` false, and the check after the join fails instead.
            try {
                TestDb::Direct other(kind);
                for (int tries = 0; tries < 200 && !killed; ++tries) {
                    // The searching query contains the pattern it looks for, so it would match
                    // itself by text alone. The condition on the sleep state rules it out, as it
                    // is not sleeping.
                    const QString id = other.scalar(
                        pg ? QStringLiteral("SELECT pid FROM pg_stat_activity WHERE wait_event = "
                                            "'PgSleep' AND query ILIKE '%wo_kill%'")
                           : QStringLiteral(
                               "SELECT ID FROM information_schema.PROCESSLIST "
                               "WHERE STATE = 'User sleep' AND INFO LIKE '%wo_slept%'"));
                    // Empty means that no session is asleep in the trigger yet: the Post may not
                    // have reached the server, so wait and look again.
                    if (!id.isEmpty()) {
                        other.exec(pg ? QStringLiteral("SELECT pg_terminate_backend(%1)").arg(id)
                                      : QStringLiteral("KILL CONNECTION %1").arg(id));
                        // Set once the kill statement has gone through without an exception; it
                        // also ends the loop.
                        killed = true;
                    } else {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                }
            } catch (const std::runtime_error& e) {
                qWarning("killer: %s", e.what());
            }
        });
        QString message;
        // Caught by hand so that the join below is reached: a failing Qt Test check returns from
        // the function at once, and destroying a thread that is still joinable ends the program.
        // For the same reason the checks wait until after the join.
        try {
            q.Post();
        } catch (const EDatabaseError& e) {
            message = e.Message();
        }
        killer.join();
        // Without a kill, the rest would prove nothing about a lost connection. Had Post gone
        // through in spite of it, `message` would be empty and the next check would fail.
        QVERIFY(killed);
        QVERIFY2(message.endsWith(outcome), qPrintable(message));
        QCOMPARE(q.State(), TDataSetState::dsEdit);
        QCOMPARE(s.field("V").AsString(), QStringLiteral("b"));
        // Nothing was written, and no lock is left behind.
        db.exec(pg ? QStringLiteral("SET lock_timeout = '5s'")
                   : QStringLiteral("SET SESSION lock_wait_timeout = 5"));
        // With the timeout of five seconds just set, a lock left behind by the killed session
        // gives an error here or at the update below, not a test that hangs.
        QCOMPARE(db.scalar(QStringLiteral("SELECT V FROM WO_KILL")), QStringLiteral("a"));
        // The update that follows would otherwise fire the trigger and sleep for twenty seconds
        // itself.
        db.exec(dropTrigger);
        db.exec(QStringLiteral("UPDATE WO_KILL SET V = 'c'"));
        q.Cancel();
        q.Close();
    }

    // After a write the record shows what the database holds, also where a trigger changed it;
    // a row that can't be found again for sure is read-only, and says so, until opened again.
    void readBack_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("definition");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QStringList>("triggers");  // CREATE TRIGGER statements
        QTest::addColumn<bool>("insert");
        QTest::addColumn<QString>("shown");  // C as the grid shows it after the write; empty:
            // the row is read-only
        const Kind S = Kind::SQLite, P = Kind::PostgreSQL, M = Kind::MariaDB;
        const QString keyed = QStringLiteral("ID INTEGER PRIMARY KEY, V VARCHAR(10), C INTEGER");
        const QString keyless = QStringLiteral("ID INTEGER, V VARCHAR(10), C INTEGER");
        // Turns the C of 1 that the test inserts into 11. It fires on every update, so the second
        // write of the test makes it 21; that is why the last check there looks at V and not at C.
        const QString mariaTrigger = QStringLiteral(
            "CREATE TRIGGER WO_T BEFORE UPDATE ON WO_RB FOR EACH ROW SET NEW.C = OLD.C + 10");
        // SQLite can't assign to NEW, so the trigger changes the stored row with an update of its
        // own. That update sets C alone, and OF V keeps it from firing the trigger again.
        const QString sqliteTrigger =
            QStringLiteral("CREATE TRIGGER WO_T AFTER UPDATE OF V ON WO_RB BEGIN "
                           "UPDATE WO_RB SET C = C + 10 WHERE rowid = NEW.rowid; END");
        const QString pgTrigger = QStringLiteral(
            "CREATE TRIGGER WO_T BEFORE UPDATE ON WO_RB FOR EACH ROW EXECUTE FUNCTION wo_t()");
        QTest::newRow("mariadb, keyed, trigger")
            << M << keyed << QString() << QStringList{mariaTrigger} << false << "11";
        // The row moves from ID 1 to 101, so looking for it by the key the program knows finds
        // nothing.
        QTest::newRow("mariadb, keyed, trigger changes the key")
            << M << keyed << QString()
            << QStringList{QStringLiteral("CREATE TRIGGER WO_T BEFORE UPDATE ON WO_RB FOR EACH ROW "
                                          "SET NEW.ID = OLD.ID + 100")}
            << false << "";
        // With no key and no row identifier, MariaDB leaves only the values to search by, and the
        // trigger has changed C from 1 to 11 behind the program's back.
        QTest::newRow("mariadb, keyless, trigger")
            << M << keyless << QString() << QStringList{mariaTrigger} << false << "";
        // The counterpart without a trigger: the row holds exactly what was written, so its values
        // still find it.
        QTest::newRow("mariadb, keyless, no trigger")
            << M << keyless << QString() << QStringList{} << false << "1";
        QTest::newRow("postgresql, keyless, trigger")
            << P << keyless << QString() << QStringList{pgTrigger} << false << "11";
        QTest::newRow("sqlite, keyless, trigger")
            << S << keyless << QString() << QStringList{sqliteTrigger} << false << "11";
        QTest::newRow("sqlite, keyed, trigger")
            << S << keyed << QString() << QStringList{sqliteTrigger} << false << "11";
        // Such a table has no rowid to ask for after the insert, but the typed key 1 finds the
        // row, and C then shows its default 4.
        QTest::newRow("sqlite, without rowid, typed key")
            << S << QStringLiteral("ID INTEGER PRIMARY KEY, V VARCHAR(10), C INTEGER DEFAULT 4")
            << QStringLiteral("WITHOUT ROWID") << QStringList{} << true << "4";
        // The key 9 comes from the server and was never typed, and there is no rowid to lead to
        // it, so the new row can't be identified.
        QTest::newRow("sqlite, without rowid, default key")
            << S
            << QStringLiteral(
                   "ID INTEGER PRIMARY KEY DEFAULT 9, V VARCHAR(10), C INTEGER DEFAULT 4")
            << QStringLiteral("WITHOUT ROWID") << QStringList{} << true << "";
    }
    void readBack()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, definition);
        QFETCH(QString, options);
        QFETCH(QStringList, triggers);
        QFETCH(bool, insert);
        QFETCH(QString, shown);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("WO_RB"), definition, options);
        ScratchObjects objects(db);
        // Has to exist before the trigger that names it, and is dropped after it.
        if (kind == Kind::PostgreSQL && !triggers.isEmpty())
            objects.add(QStringLiteral("CREATE FUNCTION wo_t() RETURNS trigger AS $$ BEGIN "
                                       "NEW.C := OLD.C + 10; RETURN NEW; END $$ LANGUAGE plpgsql"),
                        QStringLiteral("DROP FUNCTION IF EXISTS wo_t() CASCADE"));
        for (const QString& trigger : triggers)
            objects.add(trigger, kind == Kind::PostgreSQL
                                     ? QStringLiteral("DROP TRIGGER IF EXISTS WO_T ON WO_RB")
                                     : QStringLiteral("DROP TRIGGER IF EXISTS WO_T"));
        if (!insert)
            db.exec(QStringLiteral("INSERT INTO WO_RB (ID, V, C) VALUES (1, 'a', 1)"));
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM WO_RB"));
        QVERIFY2(q.CanModify(), qPrintable(q.ReadOnlyReason()));
        if (insert) {
            q.Append();
            // An empty `shown` marks the row with the default key: leaving ID untouched there is
            // what lets the server fill it in.
            if (!shown.isEmpty())
                s.field("ID").SetAsString(QStringLiteral("1"));
        } else {
            q.Edit();
        }
        s.field("V").SetAsString(QStringLiteral("b"));
        q.Post();
        QCOMPARE(q.State(), TDataSetState::dsBrowse);
        // The table holds one row, so no condition is needed, not even when a trigger has changed
        // the key.
        const QString stored = db.scalar(QStringLiteral("SELECT C FROM WO_RB"));
        if (!shown.isEmpty()) {
            QCOMPARE(stored, shown);
            QCOMPARE(s.field("C").AsString(), shown);
            QVERIFY(q.RecordReadOnlyReason(q.RecNo()).isEmpty());
            // The row as shown is the row as stored: it is written again at once.
            q.Edit();
            s.field("V").SetAsString(QStringLiteral("c"));
            q.Post();
            QCOMPARE(db.scalar(QStringLiteral("SELECT V FROM WO_RB")), QStringLiteral("c"));
            return;
        }
        // From here on `shown` is empty: the write itself succeeded, but the record can't be
        // matched to its stored row any more.
        const QString reason = q.RecordReadOnlyReason(q.RecNo());
        QVERIFY(!reason.isEmpty());
        QString message;
        EXPECT_DATABASE_ERROR(q.Edit(), message);
        QCOMPARE(message, reason);
        EXPECT_DATABASE_ERROR(q.Delete(), message);
        QCOMPARE(message, reason);
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM WO_RB")), QStringLiteral("1"));
        // Read afresh, the row shows what is stored and can be changed.
        s.open(QStringLiteral("SELECT * FROM WO_RB"));
        // Compared with `stored`, as `shown` holds no value here. `q` is used on without being
        // assigned again, so this relies on open() giving back the same query object.
        QCOMPARE(s.field("C").AsString(), stored);
        QVERIFY(q.RecordReadOnlyReason(0).isEmpty());
        q.Edit();
        s.field("V").SetAsString(QStringLiteral("c"));
        q.Post();
        // Read without naming an ID: where the trigger changes the key, this second write has
        // moved the row on from 101 to 201.
        QCOMPARE(db.scalar(QStringLiteral("SELECT V FROM WO_RB")), QStringLiteral("c"));
    }

    // Keyless rows that differ only in a long text or binary column, or in a text column of
    // another character set than the connection's: the edit and the delete change exactly the
    // row the user saw.
    void keylessRowsToldApart_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        for (Kind kind : {Kind::SQLite, Kind::PostgreSQL, Kind::MariaDB}) {
            const QByteArray k = TestDb::name(kind);
            const QString text =
                kind == Kind::MariaDB ? QStringLiteral("MEDIUMTEXT") : QStringLiteral("TEXT");
            QTest::newRow(k + ", long text")
                << kind << text << QStringLiteral("'long one'") << QStringLiteral("'long two'");
            // The two values start with a zero byte and differ in the second, so a comparison that
            // stopped at the zero would take them for equal.
            QTest::newRow(k + ", long binary")
                << kind << QString::fromLatin1(kind == Kind::PostgreSQL ? "BYTEA" : "BLOB")
                << QString::fromLatin1(kind == Kind::PostgreSQL ? "'\\x0001'::bytea" : "x'0001'")
                << QString::fromLatin1(kind == Kind::PostgreSQL ? "'\\x0002'::bytea" : "x'0002'");
        }
        // Under latin1's default collation é equals e, so a plain = in the condition would match
        // both rows.
        QTest::newRow("mariadb, latin1") << Kind::MariaDB << "VARCHAR(10) CHARACTER SET latin1"
                                         << "'José'"
                                         << "'Jose'";
        // These differ in case alone, which the default collation ignores as well.
        QTest::newRow("mariadb, latin1 long text") << Kind::MariaDB << "TEXT CHARACTER SET latin1"
                                                   << "'José'"
                                                   << "'JOSÉ'";
    }
    void keylessRowsToldApart()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, type);
        QFETCH(QString, first);
        QFETCH(QString, second);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("WO_KL"),
                           QStringLiteral("N INTEGER, V %1, S INTEGER").arg(type));
        // Both rows get N = 1, so V is the one selected column that tells them apart; a condition
        // on N alone would change both.
        db.exec(QStringLiteral("INSERT INTO WO_KL VALUES (1, %1, 1)").arg(first));
        db.exec(QStringLiteral("INSERT INTO WO_KL VALUES (1, %1, 2)").arg(second));
        Session s(kind);
        // S tells the rows apart for the check only: the result does not hold it.
        TADOQuery& q = s.open(QStringLiteral("SELECT N, V FROM WO_KL ORDER BY S"));
        QVERIFY2(q.CanModify(), qPrintable(q.ReadOnlyReason()));
        q.Edit();
        s.field("N").SetAsString(QStringLiteral("5"));
        q.Post();
        // The edit has reached the row with S = 1, and the other still has its 1.
        QCOMPARE(db.rows(QStringLiteral("SELECT N FROM WO_KL ORDER BY S")),
                 (QList<QStringList>{{QStringLiteral("5")}, {QStringLiteral("1")}}));
        // Another user's change to the second row's long value is not overwritten.
        q.Next();
        // Gives the second row the V of the first. No row with N = 1 and the V the user saw is
        // left, so the Post must report the change instead of writing 6.
        db.exec(QStringLiteral("UPDATE WO_KL SET V = %1 WHERE S = 2").arg(first));
        q.Edit();
        s.field("N").SetAsString(QStringLiteral("6"));
        QString message;
        EXPECT_DATABASE_ERROR(q.Post(), message);
        QCOMPARE(message, kChanged);
        q.Cancel();
        // With the old value back, the row again matches what the dataset read when it was opened,
        // and the delete can find it.
        db.exec(QStringLiteral("UPDATE WO_KL SET V = %1 WHERE S = 2").arg(second));
        q.Delete();
        QCOMPARE(db.rows(QStringLiteral("SELECT N, S FROM WO_KL")),
                 (QList<QStringList>{{QStringLiteral("5"), QStringLiteral("1")}}));
    }

    // Statement texts that some server reads otherwise than the statement reader would are not
    // written back; stored view definitions are read for the one relation they show.
    void statementForms_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("shaped");
        QTest::newRow("plain") << "SELECT * FROM EMP WHERE ENAME = 'a' -- note\n" << true;
        QTest::newRow("block comment") << "SELECT * /* a, b */ FROM EMP" << true;
        // MariaDB runs the text inside such a comment, so there the statement also reads DEPT; to
        // other servers it is a plain comment.
        QTest::newRow("executable comment") << "SELECT * FROM EMP /*! , DEPT */" << false;
        QTest::newRow("executable comment, MariaDB only")
            << "SELECT * FROM EMP /*M!100000 , DEPT */" << false;
        QTest::newRow("nested comment") << "SELECT * FROM EMP /* a /* b */ , DEPT */" << false;
        // A comment to MariaDB, but an operator character to PostgreSQL.
        QTest::newRow("hash comment") << "SELECT * FROM EMP # comment\n" << false;
        // MariaDB wants a blank after the dashes and reads 1 - (-1), that is SAL > 2; elsewhere a
        // comment begins and SAL > 1 remains.
        QTest::newRow("dashes without a blank") << "SELECT * FROM EMP WHERE SAL > 1--1\n" << false;
        // One string to PostgreSQL. A reader that doesn't know the form sees a literal opening at
        // the single quote.
        QTest::newRow("dollar quote") << "SELECT * FROM EMP WHERE ENAME = $$x' , DEPT $$" << false;
        QTest::newRow("tagged dollar quote") << "SELECT * FROM EMP WHERE ENAME = $a$x$a$" << false;
        // With the backslash as an escape, the literal runs to the last quote; without it, the
        // literal ends right after the backslash and DEPT becomes a second table.
        QTest::newRow("escape string") << "SELECT * FROM EMP WHERE ENAME = E'\\' , DEPT'" << false;
        // By the SQL standard the literal ends after the backslash and the UNION is live; in
        // MariaDB's default mode everything up to the last quote is text.
        QTest::newRow("backslash in a literal")
            << "SELECT * FROM EMP WHERE ENAME = 'x\\' UNION SELECT * FROM EMP -- '" << false;
        QTest::newRow("backslash in a double-quoted text")
            << "SELECT * FROM EMP WHERE ENAME = \"x\\\"\"" << false;
        // A character set prefix to MariaDB; elsewhere _latin1 reads as a name in front of a
        // literal.
        QTest::newRow("introducer") << "SELECT * FROM EMP WHERE ENAME = _latin1'x'" << false;
    }
    void statementForms()
    {
        QFETCH(QString, sql);
        QFETCH(bool, shaped);
        // Parse wants this argument, but the test looks only at whether a shape comes back.
        bool several = false;
        QCOMPARE(QueryShape::Parse(sql, several).has_value(), shaped);
    }

    void viewSources_data()
    {
        QTest::addColumn<QString>("definition");
        QTest::addColumn<QString>("source");  // qualifiers and name joined by '.'; empty: none
        QTest::newRow("one table")
            << "select `c`.`EMP`.`EMPNO` AS `EMPNO`,`c`.`EMP`.`ENAME` AS `ENAME` from `c`.`EMP`"
            << "c.EMP";
        // The from and join in parentheses belong to the subquery; just the outer from names the
        // source.
        QTest::newRow("condition with a subquery")
            << "select `c`.`t`.`a` AS `a` from `c`.`t` where `c`.`t`.`a` in (select `c`.`u`.`a` "
               "from `c`.`u` join `c`.`v`)"
            << "c.t";
        // The first from is part of extract's own syntax, inside its parentheses. The alias `x`
        // after the table is not part of the source.
        QTest::newRow("function with from") << "select extract(year from `c`.`t`.`d`) AS `y`,"
                                               "`c`.`t`.`a` AS `a` from `c`.`t` `x`"
                                            << "c.t";
        // The from is followed by a parenthesis here and not by a name.
        QTest::newRow("join") << "select `e`.`ID` AS `ID` from (`c`.`EMP` `e` join `c`.`DEPT` `d` "
                                 "on(`d`.`DEPTNO` = `e`.`DEPTNO`))"
                              << "";
        QTest::newRow("join without parentheses")
            << "select `e`.`ID` AS `ID` from `c`.`EMP` `e` join `c`.`DEPT` `d`"
            << "";
        // The comma comes after the alias, so reading has to go on past the first table and its
        // alias.
        QTest::newRow("comma") << "select 1 AS `x` from `c`.`a` `x`,`c`.`b` `y`"
                               << "";
        QTest::newRow("derived") << "select `x`.`a` AS `a` from (select 1 AS `a`) `x`"
                                 << "";
        QTest::newRow("union") << "select `a` from `c`.`t` union select `a` from `c`.`u`"
                               << "";
        // The definition reads one table, yet none is expected: a backslash before a quote makes
        // the end of the literal uncertain, as in statementForms.
        QTest::newRow("escaped literal") << "select `a` from `c`.`t` where `b` = 'it\\'s'"
                                         << "";
    }
    void viewSources()
    {
        QFETCH(QString, definition);
        QFETCH(QString, source);
        const auto found = QueryShape::ViewSource(definition);
        QStringList parts;
        // No source leaves `parts` empty and joins to an empty text, which is what those rows
        // expect; the names c and EMP give "c.EMP".
        if (found) {
            for (const auto& name : *found)
                parts.append(name.Text);
        }
        QCOMPARE(parts.join(u'.'), source);
    }
};

// Runs the tests without a GUI application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestWriteOutcome)
#include "tst_writeoutcome.moc"
