// The data source's changes to records: its own functions throw a failure to their caller; the
// toolkit's entries report it in the error report and return false, never letting it out.
#include <QtTest/QTest>
#include <array>
#include <functional>

#include "ModalDriver.h"
#include "ScratchTable.h"
#include "TestDb.h"
#include "TestMain.h"
#include "controls/grid/DataSource.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"
#include "odbc/wrapper/DatabaseError.h"

using TestDb::Kind;
using Change = std::function<void(TDataSource&)>;
using Entry = std::function<bool(TDataSource&)>;
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Entry)

class TestDataSource : public QObject {
    Q_OBJECT
private slots:
    void failureGoesToTheCallerOrTheReport_data();
    void failureGoesToTheCallerOrTheReport();
    void changesGoThroughTheModel();
    void oneReadingGivesEveryRole();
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

}  // namespace

// Each failure twice: through the data source's own function, and through the entry the toolkit
// calls. Either way the record stays where it was, in the state the change left it.
void TestDataSource::failureGoesToTheCallerOrTheReport_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<Change>("change");
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<QString>("message");
    QTest::addColumn<TDataSetState>("state");
    const QString emp = QStringLiteral("SELECT * FROM EMP ORDER BY EMPNO");
    const QString readOnly = QStringLiteral("SELECT ENAME, SAL * 2 AS TWICE FROM EMP");
    auto sal = [](TDataSource& s) { return s.DataSet()->FieldByName("SAL")->Index(); };
    QTest::newRow("a text that does not convert")
        << emp << Change([=](TDataSource& s) { s.SetText(0, sal(s), "12x"); })
        << Entry([=](TDataSource& s) { return s.setData(s.index(0, sal(s)), "12x", Qt::EditRole); })
        << "12x" << TDataSetState::dsEdit;
    // A duplicate key.
    QTest::newRow("a write that fails") << emp << Change([](TDataSource& s) {
        s.InsertRecord();
        s.SetText(0, 0, QStringLiteral("7369"));
        s.MoveTo(3);
    }) << Entry([](TDataSource& s) {
        return s.insertRows(0, 1) && s.setData(s.index(0, 0), QStringLiteral("7369"), Qt::EditRole)
               && s.submit();
    }) << "UNIQUE" << TDataSetState::dsInsert;
    QTest::newRow("a change to a read-only result") << readOnly << Change([](TDataSource& s) {
        s.SetText(0, 0, QStringLiteral("X"));
    }) << Entry([](TDataSource& s) {
        return s.setData(s.index(0, 0), QStringLiteral("X"), Qt::EditRole);
    }) << "計算列を含むため更新できません" << TDataSetState::dsBrowse;
    QTest::newRow("a delete of a read-only result")
        << readOnly << Change([](TDataSource& s) { s.DeleteRecord(); })
        << Entry([](TDataSource& s) { return s.removeRows(0, 1); })
        << "計算列を含むため更新できません" << TDataSetState::dsBrowse;
}

void TestDataSource::failureGoesToTheCallerOrTheReport()
{
    QFETCH(QString, sql);
    QFETCH(Change, change);
    QFETCH(Entry, entry);
    QFETCH(QString, message);
    QFETCH(TDataSetState, state);
    TESTDB_REQUIRE(Kind::SQLite);
    ModalDriver driver;
    {
        Fixture f(sql);
        const int row = f.query.RecNo();
        try {
            change(f.source);
            QFAIL("the change did not fail");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
        }
        QVERIFY(driver.reports.isEmpty());
        QCOMPARE(f.query.RecNo(), row);
        QCOMPARE(f.query.State(), state);
    }
    {
        Fixture f(sql);
        const int row = f.query.RecNo();
        bool result = true;
        try {
            result = entry(f.source);
        } catch (...) {
            QFAIL("the data source let an exception out");
        }
        QVERIFY(!result);
        const auto reports = driver.take();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].text.contains(message), qPrintable(reports[0].text));
        QCOMPARE(reports[0].icon, QMessageBox::Critical);
        QCOMPARE(f.query.RecNo(), row);
        QCOMPARE(f.query.State(), state);
    }
}

void TestDataSource::changesGoThroughTheModel()
{
    TESTDB_REQUIRE(Kind::SQLite);
    Fixture f(QStringLiteral("SELECT * FROM EMP ORDER BY EMPNO"));
    TDataSource& s = f.source;
    const int ename = f.Column("ENAME");
    ModalDriver driver;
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
    s.MoveTo(0);
    QVERIFY(s.setData(s.index(0, ename), QVariant(), Qt::EditRole));
    QCOMPARE(s.index(0, ename).data().toString(), QStringLiteral("(NULL)"));
    s.revert();
    QCOMPARE(s.index(0, ename).data().toString(), QStringLiteral("SMITH"));
    // Only the current record can be removed.
    QVERIFY(!s.removeRows(1, 1));
    QVERIFY(s.removeRows(0, 1));
    QCOMPARE(TestDb::Direct(Kind::SQLite).scalar("SELECT COUNT(*) FROM EMP WHERE EMPNO = 7369"),
             QStringLiteral("0"));
    QVERIFY(driver.reports.isEmpty());
}

// A painted cell asks for all its roles at once; they are what each role asked alone gives, in
// every state a cell can be in.
void TestDataSource::oneReadingGivesEveryRole()
{
    TESTDB_REQUIRE(Kind::SQLite);
    Fixture f(QStringLiteral("SELECT * FROM EMP ORDER BY EMPNO"));
    TDataSource& s = f.source;
    const int ename = f.Column("ENAME");
    const int comm = f.Column("COMM");
    auto compare = [&](int row) {
        for (int column = 0; column < s.columnCount(); ++column) {
            const QModelIndex index = s.index(row, column);
            std::array<QModelRoleData, 6> roles{
                QModelRoleData(Qt::DisplayRole),    QModelRoleData(Qt::EditRole),
                QModelRoleData(Qt::FontRole),       QModelRoleData(Qt::TextAlignmentRole),
                QModelRoleData(Qt::ForegroundRole), QModelRoleData(Qt::ToolTipRole)};
            s.multiData(index, roles);
            for (const QModelRoleData& role : roles)
                QVERIFY2(role.data() == s.data(index, role.role()),
                         qPrintable(QStringLiteral("row %1, column %2, role %3")
                                        .arg(row)
                                        .arg(column)
                                        .arg(role.role())));
        }
    };
    // As stored, with a NULL (SMITH's COMM).
    QVERIFY(s.index(0, comm).data().toString() == TDataSource::NullText());
    compare(0);
    // Typed: a text and a NULL.
    s.SetText(0, ename, QStringLiteral("TYPED"));
    s.SetNull(0, f.Column("JOB"));
    QCOMPARE(s.index(0, ename).data().toString(), QStringLiteral("TYPED"));
    compare(0);
    s.CancelRecord();
    // A new record, one cell set.
    s.AppendRecord();
    s.SetText(15, ename, QStringLiteral("NEW"));
    compare(15);
    compare(14);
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
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, s.SetText(1, 1, QStringLiteral("c")));
    try {
        s.BeginEdit();
        QFAIL("a row not read back went into edit");
    } catch (const EDatabaseError& e) {
        QCOMPARE(e.Message(), reason);
    }
    s.MoveTo(0);
    QVERIFY(s.CanModify());
    QCOMPARE(s.headerData(1, Qt::Vertical, Qt::DisplayRole).toString(),
             QString(TDataSource::kUnverifiedMark));
    QCOMPARE(s.headerData(1, Qt::Vertical, Qt::ToolTipRole).toString(), reason);
    QVERIFY(s.headerData(0, Qt::Vertical, Qt::ToolTipRole).toString().isEmpty());
    f.query.Close();
    f.query.Open();
    s.MoveTo(1);
    QVERIFY(s.CanModify());
}

CONNTEST_TEST_MAIN(TestDataSource)
#include "tst_datasource.moc"
