// The data source's changes to records: a failure comes back as false with the error to take,
// never as an exception through the caller (a view inside the toolkit's frames).
#include <QtTest/QTest>
#include <functional>

#include "ScratchTable.h"
#include "TestDb.h"
#include "TestMain.h"
#include "controls/DataSource.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"
#include "odbc/DatabaseError.h"

using TestDb::Kind;
using Call = std::function<bool(TDataSource&)>;
Q_DECLARE_METATYPE(Call)

class TestDataSource : public QObject {
    Q_OBJECT
private slots:
    void failuresAreResults_data();
    void failuresAreResults();
    void changesGoThroughTheModel();
    void rowNotReadBackIsMarked();
};

namespace {

struct Fixture {
    TADOConnection connection;
    TADOQuery query;
    TDataSource source;

    explicit Fixture(const QString& sql)
    {
        TestDb::resetEmp(Kind::SQLite);
        connection.SetProvider(QStringLiteral("OraOLEDB.Oracle.1"));
        connection.SetConnectionString(TestDb::adoConnectionString(Kind::SQLite));
        query.SetConnection(&connection);
        query.SQLAdd(sql);
        query.Open();
        source.SetDataSet(&query);
    }
    int Column(const QString& name) const { return query.FieldByName(name)->Index(); }
};

QString MessageOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EDatabaseError& e) {
        return e.Message();
    } catch (...) {
        return QStringLiteral("not an EDatabaseError");
    }
}

}  // namespace

void TestDataSource::failuresAreResults_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("message");
    const QString emp = QStringLiteral("SELECT * FROM EMP ORDER BY EMPNO");
    QTest::newRow("a text that does not convert") << emp << Call([](TDataSource& s) {
        return s.setData(s.index(0, s.DataSet()->FieldByName("SAL")->Index()), "12x", Qt::EditRole);
    }) << "12x";
    QTest::newRow("a write that fails on a move") << emp << Call([](TDataSource& s) {
        s.insertRows(0, 1);
        s.setData(s.index(0, 0), QStringLiteral("7369"), Qt::EditRole);  // a duplicate key
        return s.MoveTo(3);
    }) << "UNIQUE";
    QTest::newRow("a change to a read-only result")
        << QStringLiteral("SELECT ENAME, SAL * 2 AS TWICE FROM EMP") << Call([](TDataSource& s) {
               return s.setData(s.index(0, 0), QStringLiteral("X"), Qt::EditRole);
           })
        << "計算列を含むため更新できません";
    QTest::newRow("a delete of a read-only result")
        << QStringLiteral("SELECT ENAME, SAL * 2 AS TWICE FROM EMP")
        << Call([](TDataSource& s) { return s.removeRows(0, 1); })
        << "計算列を含むため更新できません";
}

void TestDataSource::failuresAreResults()
{
    QFETCH(QString, sql);
    QFETCH(Call, call);
    QFETCH(QString, message);
    TESTDB_REQUIRE(Kind::SQLite);
    Fixture f(sql);
    const int row = f.query.RecNo();
    bool result = true;
    try {
        result = call(f.source);
    } catch (...) {
        QFAIL("the data source let an exception out");
    }
    QVERIFY(!result);
    const std::exception_ptr error = f.source.TakeError();
    QVERIFY(error);
    QVERIFY2(MessageOf(error).contains(message), qPrintable(MessageOf(error)));
    QVERIFY(!f.source.TakeError());
    QCOMPARE(f.query.RecNo(), row);
}

void TestDataSource::changesGoThroughTheModel()
{
    TESTDB_REQUIRE(Kind::SQLite);
    Fixture f(QStringLiteral("SELECT * FROM EMP ORDER BY EMPNO"));
    TDataSource& s = f.source;
    const int ename = f.Column("ENAME");
    // Append, set, submit: one more row in the database.
    QVERIFY(s.insertRows(s.rowCount(), 1));
    QCOMPARE(s.rowCount(), 16);
    QVERIFY(s.Inserting());
    QVERIFY(s.setData(s.index(15, 0), QStringLiteral("9100"), Qt::EditRole));
    QVERIFY(s.setData(s.index(15, ename), QStringLiteral("MODEL"), Qt::EditRole));
    QVERIFY(s.submit());
    QVERIFY(!s.Editing());
    QCOMPARE(TestDb::Direct(Kind::SQLite).scalar("SELECT ENAME FROM EMP WHERE EMPNO = 9100"),
             QStringLiteral("MODEL"));
    // An invalid value sets NULL; revert drops it.
    QVERIFY(s.MoveTo(0));
    QVERIFY(s.setData(s.index(0, ename), QVariant(), Qt::EditRole));
    QCOMPARE(s.index(0, ename).data().toString(), QStringLiteral("(NULL)"));
    s.revert();
    QCOMPARE(s.index(0, ename).data().toString(), QStringLiteral("SMITH"));
    // Only the current record can be removed.
    QVERIFY(!s.removeRows(1, 1));
    QVERIFY(!s.TakeError());
    QVERIFY(s.removeRows(0, 1));
    QCOMPARE(TestDb::Direct(Kind::SQLite).scalar("SELECT COUNT(*) FROM EMP WHERE EMPNO = 7369"),
             QStringLiteral("0"));
}

// A row written and not found again for sure (a default key of a table without rowid) is marked
// in the indicator column and refuses changes with the reason until the query opens again.
void TestDataSource::rowNotReadBackIsMarked()
{
    TESTDB_REQUIRE(Kind::SQLite);
    TestDb::Direct db(Kind::SQLite);
    ScratchTable table(db, QStringLiteral("DS_WR"),
                       QStringLiteral("ID INTEGER PRIMARY KEY DEFAULT 9, V VARCHAR(10)"),
                       QStringLiteral("WITHOUT ROWID"));
    db.exec(QStringLiteral("INSERT INTO DS_WR VALUES (1, 'a')"));
    Fixture f(QStringLiteral("SELECT * FROM DS_WR"));
    TDataSource& s = f.source;
    QVERIFY(s.insertRows(s.rowCount(), 1));
    QVERIFY(s.setData(s.index(1, 1), QStringLiteral("b"), Qt::EditRole));
    QVERIFY(s.submit());
    QVERIFY(!s.CanModify());
    const QString reason = s.ReadOnlyReason();
    QVERIFY(!reason.isEmpty());
    QVERIFY(!s.setData(s.index(1, 1), QStringLiteral("c"), Qt::EditRole));
    QCOMPARE(MessageOf(s.TakeError()), reason);
    QVERIFY(s.MoveTo(0));
    QVERIFY(s.CanModify());
    QCOMPARE(s.headerData(1, Qt::Vertical, Qt::DisplayRole).toString(),
             QString(TDataSource::UnverifiedMark));
    QCOMPARE(s.headerData(1, Qt::Vertical, Qt::ToolTipRole).toString(), reason);
    QVERIFY(s.headerData(0, Qt::Vertical, Qt::ToolTipRole).toString().isEmpty());
    f.query.Close();
    f.query.Open();
    QVERIFY(s.MoveTo(1));
    QVERIFY(s.CanModify());
}

CONNTEST_TEST_MAIN(TestDataSource)
#include "tst_datasource.moc"
