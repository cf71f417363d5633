// The parts of a failed login's diagnosis that read text: a near data source name, a net service
// name in tnsnames.ora, and the server's answer in the records of drivers not at hand here.
#include "odbc/login/LoginDiagnosis.h"
#include "odbc/login/ServerAddress.h"

#include <QtTest/QTest>

// Feeds fixed texts to the login diagnosis and compares the answers, without opening a connection.
// Each test is a pair: the _data function fills a table, and Qt Test runs the function of the same
// name once per row. The rows share no state, so one can be added or removed alone. Declaring the
// enum as a metatype is what lets a table column hold an Answer.
Q_DECLARE_METATYPE(LoginFacts::Answer)

using Answer = LoginFacts::Answer;

class TestLoginDiagnosis : public QObject {
    Q_OBJECT

private slots:
    // The rows set the limit at one edit: a letter changed, missing or added still finds the name,
    // while "conntest_xy" differs from "conntest_pg" in two places and finds nothing. An empty
    // expectation stands for no suggestion.
    void nearName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("near");
        QTest::newRow("another case") << "CONNTEST_PG"
                                      << "conntest_pg";
        QTest::newRow("one changed") << "conntest_pq"
                                     << "conntest_pg";
        QTest::newRow("one missing") << "conntest_p"
                                     << "conntest_pg";
        QTest::newRow("one more") << "conntest_pgg"
                                  << "conntest_pg";
        // A missing first letter shifts all the others, so comparing position by position or by
        // prefix would not pass this row.
        QTest::newRow("first missing") << "onntest_pg"
                                       << "conntest_pg";
        QTest::newRow("two away") << "conntest_xy" << QString();
        QTest::newRow("nothing near") << "orcl" << QString();
        QTest::newRow("empty") << "" << QString();
    }
    void nearName()
    {
        QFETCH(QString, typed);
        QFETCH(QString, near);
        // The three names share the start "conntest_", so a long common beginning must not be
        // enough to count as near.
        const QStringList names{QStringLiteral("conntest_sqlite"), QStringLiteral("conntest_pg"),
                                QStringLiteral("conntest_mariadb")};
        QCOMPARE(LoginDiagnosis::NearName(typed, names), near);
    }

    void tnsNames_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        // The entry is written ORCL.EXAMPLE.COM, so even this row needs the domain to be left out
        // of the match.
        QTest::newRow("plain") << "ORCL"
                               << "db1.example.com" << 1522;
        QTest::newRow("case and domain") << "orcl"
                                         << "db1.example.com" << 1522;
        // One description serves the two names "HR, SALES", and the second has to be found as
        // well.
        QTest::newRow("second of a list") << "SALES"
                                          << "10.0.0.7" << 1521;
        // An entry that gives no port still counts as found, with the port at 0.
        QTest::newRow("without port") << "NOPORT"
                                      << "db3" << 0;
        QTest::newRow("not there") << "MISSING" << QString() << 0;
    }
    void tnsNames()
    {
        QFETCH(QString, service);
        QFETCH(QString, host);
        QFETCH(int, port);
        const QString text = QStringLiteral(
            "# comment\n"
            "ORCL.EXAMPLE.COM =\n"
            "  (DESCRIPTION =\n"
            "    (ADDRESS = (PROTOCOL = TCP)(HOST = db1.example.com)(PORT = 1522))\n"
            "    (CONNECT_DATA = (SERVICE_NAME = orcl)))\n"
            "HR, SALES = (DESCRIPTION = (ADDRESS = (PROTOCOL = TCP)(HOST = 10.0.0.7)(PORT = 1521))"
            "(CONNECT_DATA = (SID = sales)))\n"
            "NOPORT = (DESCRIPTION = (ADDRESS = (PROTOCOL = TCP)(HOST = db3)))\n");
        // Start values that match the "not there" row: a failed search must return false and leave
        // the host empty and the port 0.
        QString foundHost;
        int foundPort = 0;
        QCOMPARE(ServerAddress::FromTnsNames(text, service, foundHost, foundPort), !host.isEmpty());
        QCOMPARE(foundHost, host);
        QCOMPARE(foundPort, port);
    }

    void answer_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("native");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Answer>("answer");
        QTest::newRow("mariadb password")
            << "28000" << 1045 << "[ma-3.1.15]Access denied for user 'SCOTT'@'h'"
            << Answer::LoginRefused;
        // The state 08001 speaks of a failed connection, yet the answer is a refused login, so the
        // state alone cannot decide.
        QTest::newRow("postgresql unknown role")
            << "08001" << 101 << "FATAL:  role \"NOBODY\" does not exist" << Answer::LoginRefused;
        QTest::newRow("mariadb unknown database")
            << "42000" << 1049 << "Unknown database 'x'" << Answer::DatabaseMissing;
        // HY000 is the general error state, which leaves the native code and the text to tell this
        // case.
        QTest::newRow("mariadb insecure transport")
            << "HY000" << 3159 << "Connections using insecure transport are prohibited"
            << Answer::EncryptionRequired;
        // Here the native code is 0, so the answer has to come from the state or the text.
        QTest::newRow("login time-out")
            << "HYT00" << 0 << "Login timeout expired" << Answer::TimedOut;
        QTest::newRow("other") << "08S01" << 0 << "Communication link failure" << Answer::Other;
    }
    void answer()
    {
        QFETCH(QString, state);
        QFETCH(int, native);
        QFETCH(QString, text);
        QFETCH(Answer, answer);
        // Receives the state of the record behind the answer. It is expected for Answer::Other
        // too, so an unrecognised failure still reports its state.
        QString found;
        QCOMPARE(LoginDiagnosis::Classify({TDiagRecord{state, native, text}}, found), answer);
        QCOMPARE(found, state);
    }
};

QTEST_GUILESS_MAIN(TestLoginDiagnosis)
#include "tst_logindiagnosis.moc"
