// The locks of a write, proven from a second connection while the write waits between its
// locking read and its statement; and rows that only an exact comparison tells apart.
#include "DataTest.h"

#include "ScratchTable.h"
#include "data/WritePause.h"
#include "odbc/wrapper/OdbcConnection.h"
#include "odbc/wrapper/OdbcStatement.h"

#include <functional>
#include <optional>
#include <stdexcept>

using TestDb::Kind;

namespace {

const QString kNotUnique = QStringLiteral("レコードを一意に特定できないため書き込めません");
const QString kUncompared = QStringLiteral(
    "レコードを一意に特定できないため書き込めません（行を見分ける列 %1 の値は正確に比べられません）");
const QString kInexactKey = QStringLiteral("キーの値を正確に読み取れないため書き込めません");

// Holds every write at its pause with `hold` for as long as it lives.
class Pause {
public:
    explicit Pause(std::function<void()> hold) { WritePause::Set(std::move(hold)); }
    ~Pause() { WritePause::Set({}); }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
};

// A second connection that gives up at once on a lock another holds.
std::unique_ptr<TestDb::Direct> impatient(Kind kind)
{
    // sqliteodbc waits for a lock as long as its Timeout (ms) says.
    auto db = std::make_unique<TestDb::Direct>(
        kind, QStringLiteral("SCOTT"), QStringLiteral("MAPLE"),
        kind == Kind::SQLite ? QStringLiteral("Timeout=100") : QString());
    if (kind == Kind::PostgreSQL)
        db->exec(QStringLiteral("SET lock_timeout = '200ms'"));
    if (kind == Kind::MariaDB)
        db->exec(QStringLiteral("SET SESSION lock_wait_timeout = 1, innodb_lock_wait_timeout = 1"));
    return db;
}

void sessionExec(Session& s, const QString& sql)
{
    if (!s.connection.Connected())
        s.connection.Open();
    OdbcStatement(*s.connection.Handle()).ExecDirect(sql);
}

// Moves to the first record whose field `name` shows `text`.
bool locate(TADOQuery& q, const QString& name, const QString& text)
{
    TField* field = q.FieldByName(name);
    for (int r = 0; r < q.RecordCount(); ++r) {
        q.SetRecNo(r);
        if (field->AsString() == text)
            return true;
    }
    return false;
}

}  // namespace

class TestWriteLocks : public QObject {
    Q_OBJECT

private slots:
    // While a write waits after its locking read, a second connection can neither lock the row
    // nor (where the lock is the table's) read it; a twin inserted there is refused by the lock,
    // or the write still changes exactly the row it read, or fails.
    void lockedAtThePause_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("definition");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("session");  // on the program's connection first
        QTest::addColumn<QString>("action");  // edit or delete
        QTest::addColumn<QString>("probe");  // on the second connection at the pause
        QTest::addColumn<bool>("blocked");  // whether the probe must be refused
        QTest::addColumn<QString>("error");  // the write's refusal; empty: it succeeds
        const Kind S = Kind::SQLite, P = Kind::PostgreSQL, M = Kind::MariaDB;
        const QString keyed = QStringLiteral("ID INTEGER PRIMARY KEY, V VARCHAR(10)");
        const QString keyless = QStringLiteral("ID INTEGER, V VARCHAR(10)");
        const QString lockRow = QStringLiteral("SELECT V FROM WL_T WHERE ID = 1 FOR UPDATE NOWAIT");
        const QString twin = QStringLiteral("INSERT INTO WL_T (ID, V) VALUES (1, 'a')");
        // The write lock, which a write of the second connection would need before it changes
        // anything.
        const QString write = QStringLiteral("BEGIN IMMEDIATE");
        QTest::newRow("postgresql, keyed, edit") << P << keyed << ""
                                                 << ""
                                                 << "edit" << lockRow << true << "";
        QTest::newRow("postgresql, keyless, delete") << P << keyless << ""
                                                     << ""
                                                     << "delete" << lockRow << true << "";
        // Row locks leave inserts be: the write goes by the row's ctid.
        QTest::newRow("postgresql, keyless, twin") << P << keyless << ""
                                                   << ""
                                                   << "edit" << twin << false << "";
        QTest::newRow("mariadb, InnoDB, keyed, edit") << M << keyed << "ENGINE=InnoDB"
                                                      << ""
                                                      << "edit" << lockRow << true << "";
        QTest::newRow("mariadb, InnoDB, keyless, delete") << M << keyless << "ENGINE=InnoDB"
                                                          << ""
                                                          << "delete" << lockRow << true << "";
        QTest::newRow("mariadb, InnoDB, keyless, twin") << M << keyless << "ENGINE=InnoDB"
                                                        << ""
                                                        << "edit" << twin << true << "";
        // Without gap locks the twin gets in; the write then finds two rows and changes none.
        QTest::newRow("mariadb, InnoDB, keyless, twin, read committed")
            << M << keyless << "ENGINE=InnoDB"
            << "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"
            << "edit" << twin << false << kNotUnique;
        QTest::newRow("mariadb, MyISAM, keyed, edit")
            << M << keyed << "ENGINE=MyISAM"
            << ""
            << "edit" << QStringLiteral("SELECT V FROM WL_T WHERE ID = 1") << true << "";
        QTest::newRow("mariadb, MyISAM, keyless, twin") << M << keyless << "ENGINE=MyISAM"
                                                        << ""
                                                        << "edit" << twin << true << "";
        QTest::newRow("sqlite, keyed, edit") << S << keyed << ""
                                             << ""
                                             << "edit" << write << true << "";
        QTest::newRow("sqlite, keyless, delete") << S << keyless << ""
                                                 << ""
                                                 << "delete" << write << true << "";
        QTest::newRow("sqlite, keyless, twin") << S << keyless << ""
                                               << ""
                                               << "edit" << twin << true << "";
    }
    void lockedAtThePause()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, definition);
        QFETCH(QString, options);
        QFETCH(QString, session);
        QFETCH(QString, action);
        QFETCH(QString, probe);
        QFETCH(bool, blocked);
        QFETCH(QString, error);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("WL_T"), definition, options);
        db.exec(QStringLiteral("INSERT INTO WL_T (ID, V) VALUES (1, 'a')"));
        db.exec(QStringLiteral("INSERT INTO WL_T (ID, V) VALUES (2, 'b')"));
        const auto second = impatient(kind);
        Session s(kind);
        if (!session.isEmpty())
            sessionExec(s, session);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM WL_T"));
        QVERIFY(locate(q, QStringLiteral("ID"), QStringLiteral("1")));

        std::optional<QString> refused;  // the probe's error, once it ran
        bool ran = false;
        QString message;
        {
            const Pause pause([&] {
                ran = true;
                try {
                    second->exec(probe);
                    if (probe.startsWith(u"BEGIN"))
                        second->exec(QStringLiteral("ROLLBACK"));
                } catch (const std::runtime_error& e) {
                    refused = QString::fromUtf8(e.what());
                }
            });
            try {
                if (action == u"delete") {
                    q.Delete();
                } else {
                    q.Edit();
                    s.field("V").SetAsString(QStringLiteral("x"));
                    q.Post();
                }
            } catch (const EDatabaseError& e) {
                message = e.Message();
            }
        }
        QVERIFY(ran);
        QVERIFY2(refused.has_value() == blocked, qPrintable(refused.value_or("the probe ran")));
        if (!error.isEmpty()) {
            QVERIFY2(message.startsWith(error), qPrintable(message));
            QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM WL_T WHERE V = 'x'")),
                     QStringLiteral("0"));
            return;
        }
        QVERIFY2(message.isEmpty(), qPrintable(message));
        // Exactly the row that was read, and nothing else, changed.
        // 'a' stays on a twin that got in.
        const bool twinIn = !blocked && probe.startsWith(u"INSERT");
        const QString twins = twinIn ? QStringLiteral("1") : QStringLiteral("0");
        if (action == u"delete") {
            QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM WL_T WHERE ID = 1")),
                     QStringLiteral("0"));
        } else {
            QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM WL_T WHERE V = 'x'")),
                     QStringLiteral("1"));
            QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM WL_T WHERE V = 'a'")), twins);
        }
        QCOMPARE(db.scalar(QStringLiteral("SELECT V FROM WL_T WHERE ID = 2")), QStringLiteral("b"));
    }

    // Rows that differ only where a driver's text is not exact: the write changes exactly the
    // row the user saw, or is refused and changes nothing (keyless rows alike in every column
    // that compares exactly can't be told apart: floating-point values don't).
    void rowsAlikeInText_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("definition");
        QTest::addColumn<QStringList>("rows");  // the first is the one edited
        QTest::addColumn<QString>("target");  // a condition that holds for the first row alone
        QTest::addColumn<QString>("refusal");  // a refusal that is right too; empty: none is
        const Kind S = Kind::SQLite, P = Kind::PostgreSQL, M = Kind::MariaDB;
        for (Kind kind : {S, P, M}) {
            const QString k = QLatin1String(TestDb::name(kind));
            const QString real = kind == M ? QStringLiteral("R FLOAT") : QStringLiteral("R REAL");
            QTest::newRow(qPrintable(k + ", real below 1e-7"))
                << kind << real + QStringLiteral(", V VARCHAR(10)")
                << QStringList{"1.0e-8, 'a'", "1.00001e-8, 'a'", "1.0e-9, 'a'"}
                << QStringLiteral("R > 0.99e-8 AND R < 1.000005e-8")
                << kUncompared.arg(kind == P ? "r" : "R");
        }
        // Told apart byte for byte where the type compares them alike; else refused as alike.
        QTest::newRow("mariadb, case-insensitive collation")
            << M << QStringLiteral("R VARCHAR(10), V VARCHAR(10)")
            << QStringList{"'a', 'a'", "'A', 'a'", "'a ', 'a'"} << QStringLiteral("BINARY R = 'a'")
            << QString();
        QTest::newRow("postgresql, citext")
            << P << QStringLiteral("R citext, V VARCHAR(10)") << QStringList{"'a', 'a'", "'A', 'a'"}
            << QStringLiteral("R::text = 'a'") << kUncompared.arg("r");
        QTest::newRow("postgresql, date infinity key")
            << P << QStringLiteral("R DATE PRIMARY KEY, V VARCHAR(10)")
            << QStringList{"'infinity', 'a'", "'9999-12-31', 'a'", "'-infinity', 'a'"}
            << QStringLiteral("R = 'infinity'") << kInexactKey;
    }
    void rowsAlikeInText()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, definition);
        QFETCH(QStringList, rows);
        QFETCH(QString, target);
        QFETCH(QString, refusal);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        if (definition.contains(u"citext"))
            db.exec(QStringLiteral("CREATE EXTENSION IF NOT EXISTS citext"));
        ScratchTable table(db, QStringLiteral("WL_T"), definition);
        for (const QString& row : rows)
            db.exec(QStringLiteral("INSERT INTO WL_T (R, V) VALUES (%1)").arg(row));
        const QString before =
            db.scalar(QStringLiteral("SELECT COUNT(*) FROM WL_T WHERE %1").arg(target));
        QCOMPARE(before, QStringLiteral("1"));
        Session s(kind);
        // These small tables come back in the order their rows went in: the first record is the
        // first row.
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM WL_T"));
        QCOMPARE(q.RecordCount(), int(rows.size()));
        q.First();
        QString message;
        try {
            q.Edit();
            s.field("V").SetAsString(QStringLiteral("x"));
            q.Post();
        } catch (const EDatabaseError& e) {
            message = e.Message();
        }
        const QString changed =
            db.scalar(QStringLiteral("SELECT COUNT(*) FROM WL_T WHERE V = 'x'"));
        if (!message.isEmpty()) {
            QVERIFY2(!refusal.isEmpty() && message.startsWith(refusal), qPrintable(message));
            QCOMPARE(changed, QStringLiteral("0"));
            return;
        }
        QCOMPARE(changed, QStringLiteral("1"));
        QCOMPARE(
            db.scalar(QStringLiteral("SELECT COUNT(*) FROM WL_T WHERE V = 'x' AND %1").arg(target)),
            QStringLiteral("1"));
    }

    // MariaDB changes no row where every value written is the one it holds, NULL over NULL
    // too: the write is done, not refused as not stored.
    void nullOverNull_data() { addKinds(); }
    void nullOverNull()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("WL_T"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, V VARCHAR(10), C INTEGER"));
        db.exec(QStringLiteral("INSERT INTO WL_T (ID, V, C) VALUES (1, 'a', NULL)"));
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM WL_T"));
        q.Edit();
        s.field("V").SetAsString(QStringLiteral("a"));
        s.field("C").Clear();
        q.Post();
        QCOMPARE(q.State(), TDataSetState::dsBrowse);
        QCOMPARE(db.rows(QStringLiteral("SELECT V, C FROM WL_T")).value(0),
                 (QStringList{QStringLiteral("a"), QString()}));
    }
};

QTEST_GUILESS_MAIN(TestWriteLocks)
#include "tst_writelocks.moc"
