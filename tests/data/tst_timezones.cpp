// Timestamps of a login whose time zone has daylight saving time: the two instants of the hour the
// clocks go back show as two texts with their offset, and an edit or delete of one, keyed by it or
// not, changes that one only; a typed timestamp is read as UTC. Checked from a second connection.
#include "DataTest.h"

#include "ScratchTable.h"
#include "TestFiles.h"

#include <QTemporaryDir>

using TestDb::Kind;

namespace {

// A MariaDB data source whose sessions begin in Europe/Berlin, as a server or an account set so.
const QString kMariaDbBerlin = QStringLiteral("conntest_mariadb_berlin");

// Europe/Berlin goes back from 03:00 CEST to 02:00 CET at 01:00 UTC on 2026-10-25: 02:30 local
// time is both of these.
const QString kFirst = QStringLiteral("2026-10-25 00:30:00");
const QString kSecond = QStringLiteral("2026-10-25 01:30:00");
const QStringList kEpochs{QStringLiteral("1792888200"), QStringLiteral("1792891800")};

// PostgreSQL's login in Europe/Berlin for the test's time.
class BerlinRole {
public:
    explicit BerlinRole(TestDb::Direct& db) : db_(db)
    {
        if (db_.kind() == Kind::PostgreSQL)
            db_.exec(QStringLiteral("ALTER ROLE \"SCOTT\" SET TimeZone = 'Europe/Berlin'"));
    }
    ~BerlinRole()
    {
        if (db_.kind() == Kind::PostgreSQL)
            db_.exec(QStringLiteral("ALTER ROLE \"SCOTT\" RESET TimeZone"));
    }
    BerlinRole(const BerlinRole&) = delete;
    BerlinRole& operator=(const BerlinRole&) = delete;

private:
    TestDb::Direct& db_;
};

// Each row's instant (seconds since 1970) and N, in the order of the instants.
QList<QStringList> stored(TestDb::Direct& db)
{
    const QString epoch = db.kind() == Kind::PostgreSQL
                              ? QStringLiteral("EXTRACT(EPOCH FROM T)::bigint::text")
                              : QStringLiteral("UNIX_TIMESTAMP(T)");
    return db.rows(QStringLiteral("SELECT %1, N FROM TZ ORDER BY T").arg(epoch));
}

}  // namespace

class TestTimeZones : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString original = qEnvironmentVariable("ODBCINI");
        if (original.isEmpty())
            return;
        QByteArray ini = TestFiles::contents(original);
        const QByteArray header = '[' + TestDb::dsn(Kind::MariaDB).toLatin1() + ']';
        if (const qsizetype from = ini.indexOf(header); from >= 0) {
            const qsizetype end = ini.indexOf("\n[", from);
            QByteArray section = ini.mid(from, end < 0 ? -1 : end + 1 - from).trimmed();
            section.replace(header, '[' + kMariaDbBerlin.toLatin1() + ']');
            ini += "\n" + section + "\nINITSTMT = SET time_zone = 'Europe/Berlin'\n";
        }
        QVERIFY(folder_.isValid());
        const QString copy = folder_.filePath(QStringLiteral("odbc.ini"));
        QVERIFY(TestFiles::writeBytes(copy, ini));
        qputenv("ODBCINI", QFile::encodeName(copy));
    }

    void twinsOfTheHourBack_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("keyed");  // T is the primary key; else the table has none
        QTest::newRow("mariadb, keyed by the timestamp") << Kind::MariaDB << true;
        QTest::newRow("mariadb, keyless") << Kind::MariaDB << false;
        QTest::newRow("postgresql, keyed by the timestamp") << Kind::PostgreSQL << true;
        QTest::newRow("postgresql, keyless") << Kind::PostgreSQL << false;
    }
    void twinsOfTheHourBack()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, keyed);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        BerlinRole berlin(db);
        const bool maria = kind == Kind::MariaDB;
        // D: a timestamp without a zone, shown as it is.
        ScratchTable table(
            db, QStringLiteral("TZ"),
            QStringLiteral("T %1 NOT NULL%2, D %3, N INTEGER")
                .arg(maria ? QStringLiteral("TIMESTAMP") : QStringLiteral("TIMESTAMPTZ"),
                     keyed ? QStringLiteral(" PRIMARY KEY") : QString(),
                     maria ? QStringLiteral("DATETIME") : QStringLiteral("TIMESTAMP")));
        if (maria)
            db.exec(QStringLiteral("SET time_zone = '+00:00'"));
        const QString fill =
            QStringLiteral("INSERT INTO TZ VALUES ('%1%3', '%1', 0), ('%2%3', '%2', 0)")
                .arg(kFirst, kSecond, maria ? QString() : QStringLiteral("+00"));
        const auto login = [&](Session& s) {
            if (maria)
                s.connection.SetConnectionString(
                    QStringLiteral("Data Source=%1;User ID=SCOTT;Password=MAPLE")
                        .arg(kMariaDbBerlin));
        };

        for (int record = 0; record < 2; ++record) {
            db.exec(QStringLiteral("DELETE FROM TZ"));
            db.exec(fill);
            Session s(kind);
            login(s);
            TADOQuery& q = s.open(QStringLiteral("SELECT * FROM TZ ORDER BY T"));
            QVERIFY2(q.CanModify(), qPrintable(q.ReadOnlyReason()));
            q.SetRecNo(record);
            const QString shown = (record == 0 ? kFirst : kSecond) + QStringLiteral("+00");
            QCOMPARE(s.field(QStringLiteral("T")).AsString(), shown);
            QCOMPARE(s.field(QStringLiteral("D")).AsString(), record == 0 ? kFirst : kSecond);

            // The instant typed back, in another spelling of its offset, is the same.
            q.Edit();
            s.field(QStringLiteral("T"))
                .SetAsString((record == 0 ? kFirst : kSecond) + QStringLiteral("+00:00"));
            s.field(QStringLiteral("N")).SetAsString(QStringLiteral("7"));
            q.Post();
            QList<QStringList> expected{{kEpochs[0], QStringLiteral("0")},
                                        {kEpochs[1], QStringLiteral("0")}};
            expected[record][1] = QStringLiteral("7");
            QCOMPARE(stored(db), expected);
            QCOMPARE(s.field(QStringLiteral("T")).AsString(), shown);

            q.Delete();
            expected.removeAt(record);
            QCOMPARE(stored(db), expected);
        }

        // A typed timestamp is read as UTC, with or without its offset, also in the hour that
        // Berlin's clocks skip.
        db.exec(QStringLiteral("DELETE FROM TZ"));
        Session s(kind);
        login(s);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM TZ"));
        q.Append();
        s.field(QStringLiteral("T")).SetAsString(QStringLiteral("2026-03-29 01:30:00+00"));
        s.field(QStringLiteral("N")).SetAsString(QStringLiteral("1"));
        q.Post();
        QCOMPARE(s.field(QStringLiteral("T")).AsString(), QStringLiteral("2026-03-29 01:30:00+00"));
        q.Append();
        s.field(QStringLiteral("T")).SetAsString(kSecond);
        s.field(QStringLiteral("N")).SetAsString(QStringLiteral("2"));
        q.Post();
        QCOMPARE(stored(db),
                 (QList<QStringList>{{QStringLiteral("1774747800"), QStringLiteral("1")},
                                     {kEpochs[1], QStringLiteral("2")}}));
    }

    // MariaDB's other timestamps in a login of another zone: shown as the UTC session reads them,
    // with an offset only where they name an instant, and found again as themselves.
    void mariaDbSpellings_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("literal");  // in UTC
        QTest::addColumn<QString>("shown");
        QTest::newRow("fraction") << "TIMESTAMP(6)"
                                  << "2026-10-25 01:30:00.25"
                                  << "2026-10-25 01:30:00.250000+00";
        QTest::newRow("zero timestamp") << "TIMESTAMP"
                                        << "0000-00-00 00:00:00"
                                        << "0000-00-00 00:00:00";
        QTest::newRow("datetime") << "DATETIME(6)"
                                  << "2026-10-25 02:30:00.25"
                                  << "2026-10-25 02:30:00.250000";
        QTest::newRow("whole seconds") << "TIMESTAMP"
                                       << "2026-10-25 01:30:00"
                                       << "2026-10-25 01:30:00+00";
    }
    void mariaDbSpellings()
    {
        QFETCH(QString, type);
        QFETCH(QString, literal);
        QFETCH(QString, shown);
        TESTDB_REQUIRE(Kind::MariaDB);
        TestDb::Direct db(Kind::MariaDB);
        db.exec(QStringLiteral("SET time_zone = '+00:00'"));
        ScratchTable table(db, QStringLiteral("TZ"),
                           QStringLiteral("T %1 NOT NULL PRIMARY KEY, N INTEGER").arg(type));
        db.exec(QStringLiteral("INSERT INTO TZ VALUES ('%1', 0)").arg(literal));
        const QString all = QStringLiteral("SELECT T, N FROM TZ");
        const QString before = db.rows(all).value(0).value(0);
        Session s(Kind::MariaDB);
        s.connection.SetConnectionString(
            QStringLiteral("Data Source=%1;User ID=SCOTT;Password=MAPLE").arg(kMariaDbBerlin));
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM TZ"));
        QCOMPARE(s.field(QStringLiteral("T")).AsString(), shown);
        q.Edit();
        s.field(QStringLiteral("N")).SetAsString(QStringLiteral("7"));
        q.Post();
        QCOMPARE(db.rows(all), (QList<QStringList>{{before, QStringLiteral("7")}}));
        QCOMPARE(s.field(QStringLiteral("T")).AsString(), shown);
    }

private:
    QTemporaryDir folder_;
};

QTEST_GUILESS_MAIN(TestTimeZones)
#include "tst_timezones.moc"
