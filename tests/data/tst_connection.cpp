// Opening and closing a connection, and what a failed opening reports.
#include "DataTest.h"

#include "odbc/driver/ConnectionString.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "odbc/wrapper/OdbcConnection.h"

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
        QTest::newRow("another provider") << "SQLOLEDB.1"
                                          << "プロバイダ \"SQLOLEDB.1\" は使用できません";
        QTest::newRow("none") << ""
                              << "プロバイダが指定されていません";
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

    // Each failure is the driver's own text, trimmed and word for word, and leaves the connection
    // closed. A password that is also a word of the message (or the user's name) leaves it as it is.
    void failures_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("dataSource");  // empty: the kind's own
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("sqlState");
        QTest::addColumn<QString>("text");
        const QString scott = QStringLiteral("SCOTT");
        QTest::newRow("missing data source")
            << Kind::SQLite << "conntest_nosuch" << scott << kSecret << "IM002"
            << "[unixODBC][Driver Manager]Data source name not found and no default driver specified";
        QTest::newRow("wrong password postgresql")
            << Kind::PostgreSQL << "" << scott << kSecret << "08001"
            << "password authentication failed for user \"SCOTT\"";
        QTest::newRow("password a word of the message, postgresql")
            << Kind::PostgreSQL << "" << scott << "failed"
            << "08001"
            << "password authentication failed for user \"SCOTT\"";
        QTest::newRow("password the user's name, postgresql")
            << Kind::PostgreSQL << "" << scott << scott << "08001"
            << "password authentication failed for user \"SCOTT\"";
        QTest::newRow("wrong password mariadb")
            << Kind::MariaDB << "" << scott << kSecret << "28000"
            << "Access denied for user 'SCOTT'";
        QTest::newRow("password the user's name, mariadb")
            << Kind::MariaDB << "" << scott << scott << "28000"
            << "Access denied for user 'SCOTT'@";
    }
    void failures()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, dataSource);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, sqlState);
        QFETCH(QString, text);
        TESTDB_REQUIRE(kind);
        // The same login on the bare C API, for the driver's words as they are.
        QString direct;
        if (dataSource.isEmpty()) {
            dataSource = TestDb::dsn(kind);
            try {
                TestDb::Direct(kind, user, password);
                QFAIL("opened");
            } catch (const std::runtime_error& e) {
                direct = QString::fromUtf8(e.what());
            }
        }
        TADOConnection connection;
        connection.SetProvider(kProvider);
        connection.SetConnectionString(ConnectionString::Build(dataSource, user, password));
        try {
            connection.SetConnected(true);
            QFAIL("opened");
        } catch (const EDatabaseError& e) {
            const QString message = e.Message();
            QVERIFY2(message.contains(text), qPrintable(message));
            QCOMPARE(e.SqlState(), sqlState);
            QVERIFY2(!message.endsWith(u'.') && !message.endsWith(u'\n') && !message.endsWith(u' '),
                     qPrintable(message));
            QVERIFY2(!message.contains(kSecret) && !message.contains(u"****"), qPrintable(message));
            // Every record the driver gave is in the message, as the driver wrote it.
            for (const TDiagRecord& record : e.Records()) {
                QVERIFY2(message.contains(EDatabaseError::TrimMessage(record.Message)),
                         qPrintable(record.Message));
                if (!direct.isEmpty())
                    QVERIFY2(direct.contains(record.Message.trimmed()),
                             qPrintable(record.Message + QStringLiteral(" / ") + direct));
            }
        }
        QVERIFY(!connection.Connected());
        QVERIFY(!connection.Handle());
    }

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
        const QString locking = kind == Kind::SQLite
                                    ? QStringLiteral("SELECT * FROM EMP")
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
            // The driver's own words, also where the wait is ours (SQLite).
            if (kind == Kind::SQLite)
                QVERIFY2(message.contains(u"database is locked"), qPrintable(message));
        }
        // The lock gone, the same command runs on the same connection.
        QCOMPARE(s.open(locking).RecordCount(), 15);
    }

    void unknownKeyword()
    {
        TADOConnection connection;
        connection.SetProvider(kProvider);
        connection.SetConnectionString(QStringLiteral("Data Source=x;Persist Security Info=Zq9x"));
        QString message;
        EXPECT_DATABASE_ERROR(connection.Open(), message);
        QCOMPARE(message, QStringLiteral(
                              "接続文字列のキーワード \"Persist Security Info\" は使用できません"));
        QVERIFY(!connection.Connected());
    }

    // sqliteodbc ends a value at ';' even inside braces, so such a value could add an attribute
    // (here another database file): it is refused before the driver sees it, naming the driver.
    // Values without ';' still reach it.
    void semicolonRefusedWhereTheDriverSplits_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("keyword");
        QTest::newRow("password") << "SCOTT"
                                  << "x;Database=%1"
                                  << "Password";
        QTest::newRow("user ID") << "x;Database=%1"
                                 << "MAPLE"
                                 << "User ID";
        QTest::newRow("in braces of its own") << "SCOTT"
                                              << "{x;Database=%1}"
                                              << "Password";
    }
    void semicolonRefusedWhereTheDriverSplits()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, keyword);
        TESTDB_REQUIRE(Kind::SQLite);
        QTemporaryDir dir;
        const QString other = dir.filePath(QStringLiteral("other.db"));
        TADOConnection connection;
        connection.SetProvider(kProvider);
        connection.SetConnectionString(ConnectionString::Build(
            TestDb::dsn(Kind::SQLite), user.arg(other), password.arg(other)));
        QString message;
        EXPECT_DATABASE_ERROR(connection.Open(), message);
        QCOMPARE(
            message,
            QStringLiteral(
                "データソース \"%1\" のドライバ \"SQLite3\" は括弧の中の \";\" でも値を区切るため、"
                "\";\" を含む \"%2\" の値は使用できません")
                .arg(TestDb::dsn(Kind::SQLite), keyword));
        QVERIFY(!connection.Connected());
        QVERIFY(!QFile::exists(other));

        // The same characters without ';' log in as typed.
        connection.SetConnectionString(ConnectionString::Build(
            TestDb::dsn(Kind::SQLite), QStringLiteral("{x=y}"), QStringLiteral("=Database={z}")));
        connection.Open();
        QVERIFY(connection.Connected());
        connection.Close();
        QVERIFY(!QFile::exists(other));
    }

    // A password with every character the grammar treats specially still logs in, and only
    // the password as typed does.
    void passwordWithSpecialCharactersLogsIn_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("blanks, semicolon, braces, quotes") << " p;w}d{=x'y\"z ";
        QTest::newRow("equals at both ends") << "=Secret1=";
        QTest::newRow("equals, then more") << "=secret=rest";
    }
    void passwordWithSpecialCharactersLogsIn()
    {
        QFETCH(QString, password);
        TESTDB_REQUIRE(Kind::PostgreSQL);
        const QString role = QStringLiteral("CT_SPECIAL");
        TestDb::Direct admin(Kind::PostgreSQL);
        admin.exec(QStringLiteral("DROP ROLE IF EXISTS \"%1\"").arg(role));
        QString literal = password;
        literal.replace(u'\'', QStringLiteral("''"));
        admin.exec(QStringLiteral("CREATE ROLE \"%1\" LOGIN PASSWORD '%2'").arg(role, literal));

        const auto login = [&](const QString& candidate) {
            TADOConnection connection;
            connection.SetProvider(kProvider);
            connection.SetConnectionString(
                ConnectionString::Build(TestDb::dsn(Kind::PostgreSQL), role, candidate));
            connection.Open();
        };
        login(password);
        for (const QString& wrong :
             {password.trimmed(), password.sliced(1), QStringLiteral(" p")}) {
            if (wrong == password)
                continue;
            QString message;
            EXPECT_DATABASE_ERROR(login(wrong), message);
            QVERIFY2(message.contains(u"password authentication failed"), qPrintable(message));
        }
        admin.exec(QStringLiteral("DROP ROLE \"%1\"").arg(role));
    }
};

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
