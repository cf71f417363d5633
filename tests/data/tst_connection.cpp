// Opening and closing a connection, and what a failed opening reports.
#include "DataTest.h"

#include "data/ConnectionString.h"

#include <QSignalSpy>

#include "data/OdbcConnection.h"

#include <sqlext.h>

using TestDb::Kind;

namespace {

const QString kProvider = QStringLiteral("OraOLEDB.Oracle.1");
// A password that must not show up in any message.
const QString kSecret = QStringLiteral("Zq;9}x=y'w\"");

}  // namespace

class TestConnection : public QObject {
    Q_OBJECT

private slots:
    void opensAndCloses_data() { addKinds(); }
    void opensAndCloses()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        Session s(kind);
        QSignalSpy connected(&s.connection, &TADOConnection::AfterConnect);
        QSignalSpy disconnected(&s.connection, &TADOConnection::AfterDisconnect);
        s.connection.SetConnected(true);
        QVERIFY(s.connection.Connected());
        QVERIFY(s.connection.Handle());
        QCOMPARE(connected.count(), 1);

        // Provider and string are fixed while open.
        QString message;
        EXPECT_DATABASE_ERROR(s.connection.SetProvider(QStringLiteral("Other")), message);
        EXPECT_DATABASE_ERROR(s.connection.SetConnectionString(QString()), message);
        QCOMPARE(s.connection.Provider(), kProvider);

        s.open(QStringLiteral("SELECT * FROM EMP"));
        s.connection.SetConnected(false);
        QVERIFY(!s.connection.Connected());
        QVERIFY(!s.query.Active());
        QCOMPARE(disconnected.count(), 1);
        // Closing a closed connection does nothing and says nothing.
        s.connection.SetConnected(false);
        QCOMPARE(disconnected.count(), 1);
        // And it opens again with the same values.
        s.connection.Open();
        QVERIFY(s.connection.Connected());
    }

    void providers_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("expected");
        QTest::newRow("another provider") << "SQLOLEDB.1" << "プロバイダ \"SQLOLEDB.1\" は使用できません";
        QTest::newRow("none") << "" << "プロバイダが指定されていません";
    }
    void providers()
    {
        QFETCH(QString, provider);
        QFETCH(QString, expected);
        TADOConnection connection;
        connection.SetProvider(provider);
        connection.SetConnectionString(QStringLiteral("Data Source=x;User ID=u;Password=p"));
        QString message;
        EXPECT_DATABASE_ERROR(connection.Open(), message);
        QCOMPARE(message, expected);
        QVERIFY(!connection.Connected());
    }

    void providerNameIgnoresCase()
    {
        TESTDB_REQUIRE(Kind::SQLite);
        Session s(Kind::SQLite);
        s.connection.SetProvider(QStringLiteral("oraoledb.oracle.1"));
        s.connection.Open();
        QVERIFY(s.connection.Connected());
    }

    // Each failure is the driver's own text, trimmed, without the password, and leaves the
    // connection closed.
    void failures_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("connectionString");
        QTest::addColumn<QString>("sqlState");
        QTest::addColumn<QString>("text");
        const QString missing = ConnectionString::Build(QStringLiteral("conntest_nosuch"),
                                                        QStringLiteral("SCOTT"), kSecret);
        QTest::newRow("missing data source")
            << Kind::SQLite << missing << "IM002"
            << "[unixODBC][Driver Manager]Data source name not found and no default driver specified";
        QTest::newRow("wrong password postgresql")
            << Kind::PostgreSQL
            << ConnectionString::Build(TestDb::dsn(Kind::PostgreSQL), QStringLiteral("SCOTT"), kSecret)
            << "08001" << "password authentication failed for user \"SCOTT\"";
        QTest::newRow("wrong password mariadb")
            << Kind::MariaDB
            << ConnectionString::Build(TestDb::dsn(Kind::MariaDB), QStringLiteral("SCOTT"), kSecret)
            << "28000" << "Access denied for user 'SCOTT'";
        QTest::newRow("unknown keyword")
            << Kind::SQLite << QStringLiteral("Data Source=x;Persist Security Info=%1").arg(QStringLiteral("Zq9x"))
            << "" << "接続文字列のキーワード \"Persist Security Info\" は使用できません";
    }
    void failures()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, connectionString);
        QFETCH(QString, sqlState);
        QFETCH(QString, text);
        TESTDB_REQUIRE(kind);
        TADOConnection connection;
        connection.SetProvider(kProvider);
        connection.SetConnectionString(connectionString);
        try {
            connection.SetConnected(true);
            QFAIL("opened");
        } catch (const EDatabaseError& e) {
            const QString message = e.Message();
            QVERIFY2(message.contains(text), qPrintable(message));
            QCOMPARE(e.SqlState(), sqlState);
            QVERIFY2(!message.endsWith(u'.') && !message.endsWith(u'\n') && !message.endsWith(u' '),
                     qPrintable(message));
            QVERIFY2(!message.contains(kSecret) && !message.contains(QStringLiteral("Zq9x")),
                     qPrintable(message));
            // Every record the driver gave is in the message, none with the password.
            for (const TDiagRecord& record : e.Records()) {
                QVERIFY2(message.contains(EDatabaseError::TrimMessage(record.Message)), qPrintable(record.Message));
                QVERIFY(!record.Message.contains(kSecret));
            }
        }
        QVERIFY(!connection.Connected());
        QVERIFY(!connection.Handle());
    }

    // A password with every character the grammar treats specially still logs in.
    // The component's defaults reach each driver in the form it honours.
    void defaultTimeoutsReachTheDriver_data() { addKinds(); }
    void defaultTimeoutsReachTheDriver()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        Session s(kind);
        QCOMPARE(s.connection.ConnectionTimeout(), 15);
        QCOMPARE(s.connection.CommandTimeout(), 30);
        s.connection.Open();
        // SQLite has no login to wait for, and reports a fixed value here.
        if (kind != Kind::SQLite) {
            SQLULEN login = 0;
            QVERIFY(SQL_SUCCEEDED(SQLGetConnectAttrW(s.connection.Handle()->Handle(),
                                                     SQL_ATTR_LOGIN_TIMEOUT, &login, 0, nullptr)));
            QCOMPARE(login, SQLULEN(15));
        }
        if (kind == Kind::MariaDB) {
            const QString limit =
                s.open(QStringLiteral("SELECT @@max_statement_time AS T")).Fields(0)->AsString();
            QCOMPARE(limit.toDouble(), 30.0);
        }
    }

    // A command that waits for a lock another connection holds ends with an error at the
    // command time-out instead of waiting for the lock.
    void lockWaitEndsAtTheCommandTimeout_data() { addKinds(); }
    void lockWaitEndsAtTheCommandTimeout()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::resetEmp(kind);
        Session s(kind);
        s.connection.SetCommandTimeout(1);
        s.connection.Open();
        const QString locking = kind == Kind::SQLite ? QStringLiteral("SELECT * FROM EMP")
                                                     : QStringLiteral("SELECT * FROM EMP FOR UPDATE");
        {
            TestDb::Direct holder(kind);
            if (kind == Kind::SQLite) {
                holder.exec(QStringLiteral("BEGIN EXCLUSIVE"));
            } else {
                holder.exec(kind == Kind::MariaDB ? QStringLiteral("START TRANSACTION")
                                                  : QStringLiteral("BEGIN"));
                holder.exec(QStringLiteral("SELECT * FROM EMP WHERE EMPNO = 7369 FOR UPDATE"));
            }
            QString message;
            EXPECT_DATABASE_ERROR(s.open(locking), message);
            QVERIFY(!s.query.Active());
        }
        // The lock gone, the same command runs on the same connection.
        QCOMPARE(s.open(locking).RecordCount(), 15);
    }

    void passwordWithSpecialCharactersLogsIn()
    {
        TESTDB_REQUIRE(Kind::PostgreSQL);
        const QString role = QStringLiteral("CT_SPECIAL");
        const QString password = QStringLiteral(" p;w}d{=x'y\"z ");
        TestDb::Direct admin(Kind::PostgreSQL);
        admin.exec(QStringLiteral("DROP ROLE IF EXISTS \"%1\"").arg(role));
        QString literal = password;
        literal.replace(u'\'', QStringLiteral("''"));
        admin.exec(QStringLiteral("CREATE ROLE \"%1\" LOGIN PASSWORD '%2'").arg(role, literal));

        for (const QString& candidate : {password, password.trimmed(), QStringLiteral(" p")}) {
            TADOConnection connection;
            connection.SetProvider(kProvider);
            connection.SetConnectionString(
                ConnectionString::Build(TestDb::dsn(Kind::PostgreSQL), role, candidate));
            if (candidate == password) {
                connection.Open();
                QVERIFY(connection.Connected());
                connection.Close();
            } else {
                QString message;
                EXPECT_DATABASE_ERROR(connection.Open(), message);
                QVERIFY2(message.contains(u"password authentication failed"), qPrintable(message));
            }
        }
        admin.exec(QStringLiteral("DROP ROLE \"%1\"").arg(role));
    }
};

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
