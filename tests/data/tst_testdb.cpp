// The test databases hold what TestDb promises, on every driver that scripts/test set up.
#include "DataTest.h"

#include <QtTest/QTest>

using TestDb::Kind;

// The first test runs once per kind of server; the second needs PostgreSQL and checks the errors
// that a direct connection throws.
class TestTestDb : public QObject {
    Q_OBJECT

private slots:
    void resetEmp_data() { addKinds(); }

    void resetEmp()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        // Starts from a known table, whatever an earlier run left in it.
        TestDb::resetEmp(kind);
        TestDb::Direct db(kind);
        // Removes four of the 15 rows, so the count of 15 further down can only come from the
        // second reset.
        db.exec(QStringLiteral("DELETE FROM EMP WHERE EMPNO >= 7900"));
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM EMP")), QStringLiteral("11"));

        TestDb::resetEmp(kind);
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM EMP")), QStringLiteral("15"));
        // ORDER BY fixes the places: 7839 is rows[0] and 8001 is rows[1].
        const QList<QStringList> rows = db.rows(QStringLiteral(
            "SELECT ENAME, JOB, MGR, HIREDATE, COMM FROM EMP WHERE EMPNO IN (7839, 8001) "
            "ORDER BY EMPNO"));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0][0], QStringLiteral("KING"));
        QVERIFY(rows[0][2].isNull());
        QCOMPARE(rows[1][0], QStringLiteral("山田太郎"));
        QCOMPARE(rows[1][1], QStringLiteral("営業"));
        QCOMPARE(rows[1][3], QStringLiteral("2020-04-01"));
        QVERIFY(rows[1][4].isNull());
        // An empty text is not NULL, and a value longer than one read comes back whole.
        const QString empty = db.scalar(QStringLiteral("SELECT ''"));
        QVERIFY(!empty.isNull());
        QVERIFY(empty.isEmpty());
        // Each of these characters takes three bytes in UTF-8, so the value is 2,100 bytes long.
        const QString longText(700, u'語');
        QCOMPARE(db.scalar(QStringLiteral("SELECT '%1'").arg(longText)), longText);
    }

    void failuresCarryTheDriverText()
    {
        if (!TestDb::promised(Kind::PostgreSQL))
            QSKIP("postgresql is not set up: run scripts/test");
        try {
            TestDb::Direct db(Kind::PostgreSQL, QStringLiteral("SCOTT"),
                              QStringLiteral("WRONG-PW"));
            QFAIL("connected with a wrong password");
        } catch (const std::runtime_error& e) {
            const QString text = QString::fromStdString(e.what());
            QVERIFY2(text.contains(u"password authentication failed"), qPrintable(text));
            // The driver's text is passed on, but the password must not travel with it into a log.
            QVERIFY2(!text.contains(u"WRONG-PW"), qPrintable(text));
        }
        // Connects outside the try block, so that a failed connection is not taken for the missing
        // table.
        TestDb::Direct noemp(Kind::PostgreSQL, QStringLiteral("NOEMP"));
        try {
            noemp.rows(QStringLiteral("SELECT * FROM EMP"));
            QFAIL("NOEMP found EMP");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromStdString(e.what()).contains(u"does not exist"), e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestTestDb)
#include "tst_testdb.moc"
