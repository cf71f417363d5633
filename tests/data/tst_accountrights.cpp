// What an account may do with EMP, read at Connect from the server, and the data set following
// it: what the account may not change is refused before a write with the reason, the rest is
// written. Each case logs in with an account of its own, made and dropped by the case.
#include "DataTest.h"
#include "TestAccount.h"
#include "TestUser.h"

#include "odbc/driver/ConnectionString.h"
#include "odbc/wrapper/AccountRights.h"
#include "odbc/wrapper/ConnectionFacts.h"

#include <QFile>
#include <QTemporaryDir>

using TestDb::Kind;
using Grant = TestAccount::Grant;

namespace {

// Sets up accounts and SQLite files with differing rights, connects, and holds the AccountRights
// found in the connection's Facts() against what a query on EMP then allows. The checks go from
// the rights to CanModify and the reason, and from there to single changes that must be refused or
// written. Where a write or its absence has to be proved, TestDb::Direct reads the table without
// going through the data set. Expected names pass through column, which lower-cases them for
// PostgreSQL, so EMP becomes emp, and leaves them as they are for the other kinds.
QString column(Kind kind, const char* name)
{
    const QString text = QLatin1String(name);
    return kind == Kind::PostgreSQL ? text.toLower() : text;
}

}  // namespace

// Lets the enum be a column of a test table, whose values are stored by meta type. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(AccountRights::ReadOnly)

class TestAccountRights : public QObject {
    Q_OBJECT
private slots:
    // First: its child process is forked before any connection has started a thread.
    void sqliteFileOrFolderNotWritable_data();
    void sqliteFileOrFolderNotWritable();
    void ownerMayDoEverything_data() { addKinds(); }
    void ownerMayDoEverything();
    void missingTableIsSaidSo_data();
    void missingTableIsSaidSo();
    void rightsRefuseBeforeWriting_data();
    void rightsRefuseBeforeWriting();
};

void TestAccountRights::sqliteFileOrFolderNotWritable_data()
{
    QTest::addColumn<QFile::Permissions>("fileMode");
    QTest::addColumn<QFile::Permissions>("folderMode");
    // An int, not the enum, because it is compared with a number that comes back as text.
    QTest::addColumn<int>("readOnly");
    // On Unix the Owner and User flags both mean the owner's bits, so this is mode 0444.
    const QFile::Permissions read =
        QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther;
    // A folder needs the execute bits to be entered, which makes 0555. With the write flag below,
    // the writable folder is 0755 and the writable file 0644.
    const QFile::Permissions folder =
        read | QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
    const QFile::Permissions write = QFile::WriteOwner | QFile::WriteUser;
    QTest::newRow("both writable")
        << (read | write) << (folder | write) << int(AccountRights::ReadOnly::No);
    QTest::newRow("file read-only")
        << read << (folder | write) << int(AccountRights::ReadOnly::File);
    // SQLite creates its journal beside the database, so a writable file in a folder without write
    // permission still can't be changed.
    QTest::newRow("folder read-only")
        << (read | write) << folder << int(AccountRights::ReadOnly::Folder);
}

void TestAccountRights::sqliteFileOrFolderNotWritable()
{
    QFETCH(QFile::Permissions, fileMode);
    QFETCH(QFile::Permissions, folderMode);
    QFETCH(int, readOnly);
#ifdef __SANITIZE_THREAD__
    QSKIP("the step runs in a forked child, which can't start the driver host's threads under "
          "ThreadSanitizer; the AddressSanitizer build runs it");
#endif
    TESTDB_REQUIRE(Kind::SQLite);
    // Done before the file is copied, so that the copy holds the fresh EMP.
    TestDb::resetEmp(Kind::SQLite);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("db"));
    QVERIFY(QDir().mkdir(folder));
    const QString file = folder + QStringLiteral("/ct.db");
    // Asks SQLite itself where the main database lies. The case works on a copy, as the modes set
    // below must not touch the file the other tests use.
    QString source = TestDb::Direct(Kind::SQLite)
                         .scalar(QStringLiteral("SELECT file FROM pragma_database_list "
                                                "WHERE name = 'main'"));
    QVERIFY(QFile::copy(source, file));
    // A data source of the test's own beside the others, for that file.
    const QString ini = dir.filePath(QStringLiteral("odbc.ini"));
    QFile given(qEnvironmentVariable("ODBCINI"));
    QVERIFY(given.open(QIODevice::ReadOnly));
    QFile own(ini);
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.write(given.readAll());
    // The leading line break keeps the section header on a line of its own even if the copied list
    // doesn't end with one.
    own.write(QStringLiteral("\n[ct_rights_sqlite]\nDriver = SQLite3\nDatabase = %1\nNoCreat = 1\n")
                  .arg(file)
                  .toUtf8());
    // Closing writes out what is buffered; the driver manager reads this file by its name in the
    // step.
    own.close();
    QString error;
    const bool root = TestUser::isRoot();
    // Root writes whatever the modes say: the case runs as an ordinary user.
    if (root)
        QVERIFY2(TestUser::giveToOrdinaryUser(dir.path(), &error), qPrintable(error));
    // The modes come last, since an ordinary user could no longer create the copy in a folder
    // without write permission.
    QVERIFY(QFile::setPermissions(file, fileMode));
    QVERIFY(QFile::setPermissions(folder, folderMode));
    // Answers with one text, "read-only value|CanModify|reason", because it may run in a forked
    // child, from which only the text is brought back.
    const auto step = [&] {
        // Set before the connection opens, as the driver manager finds its data sources through
        // this variable. In a child process it leaves the parent's environment alone.
        qputenv("ODBCINI", QFile::encodeName(ini));
        try {
            TADOConnection connection;
            connection.SetLoginPrompt(false);
            connection.SetProvider(QStringLiteral("OraOLEDB.Oracle.1"));
            connection.SetConnectionString(ConnectionString::Build(
                QStringLiteral("ct_rights_sqlite"), QStringLiteral("SCOTT"), QString()));
            connection.Open();
            TADOQuery query;
            query.SetConnection(&connection);
            query.SQLAdd(QStringLiteral("SELECT * FROM EMP"));
            query.Open();
            return QStringLiteral("%1|%2|%3")
                .arg(int(connection.Facts()->Rights.ReadOnlyBy))
                .arg(query.CanModify())
                .arg(query.ReadOnlyReason());
        } catch (const EDatabaseError& e) {
            // "error" then stands where a number is expected, so the first comparison below fails.
            return QStringLiteral("error|%1").arg(e.Message());
        }
    };
    QString result;
    if (root) {
        QVERIFY2(TestUser::runAsOrdinaryUser(step, &result, &error), qPrintable(error));
    } else {
        // In this process the step's data source list must not outlive the case.
        const QByteArray odbcIni = qgetenv("ODBCINI");
        result = step();
        qputenv("ODBCINI", odbcIni);
    }
    // value() gives an empty string for a part that isn't there, so a short result fails a check
    // instead of reading past the list.
    const QStringList parts = result.split(u'|');
    QCOMPARE(parts.value(0), QString::number(readOnly));
    // arg() writes the bool as 1 or 0.
    QCOMPARE(parts.value(1), readOnly == int(AccountRights::ReadOnly::No) ? "1" : "0");
    if (readOnly != int(AccountRights::ReadOnly::No))
        QVERIFY2(parts.value(2).contains(QStringLiteral("書き込めない")), qPrintable(result));
    // Removing the copy needs write permission on its folder; without this QTemporaryDir couldn't
    // clear it away for an ordinary user.
    QFile::setPermissions(folder, folderMode | QFile::WriteOwner | QFile::WriteUser);
}

void TestAccountRights::ownerMayDoEverything()
{
    QFETCH(Kind, kind);
    TESTDB_REQUIRE(kind);
    TestDb::resetEmp(kind);
    Session s(kind);
    s.connection.Open();
    const AccountRights& rights = s.connection.Facts()->Rights;
    // Checked before the other members, so that a failed reading shows its own error and not just
    // a missing right.
    QVERIFY2(rights.Known, qPrintable(rights.ReadError));
    QVERIFY(rights.TableFound);
    QCOMPARE(rights.TableName, column(kind, "EMP"));
    QVERIFY(rights.Select && rights.Insert && rights.Update && rights.Delete);
    QCOMPARE(rights.ReadOnlyBy, AccountRights::ReadOnly::No);
    TADOQuery& q = s.open(QStringLiteral("SELECT * FROM EMP"));
    QVERIFY2(q.CanModify(), qPrintable(q.ReadOnlyReason()));
    // Asked field by field, since rights can differ between columns. An empty answer means the
    // change is allowed.
    for (int f = 0; f < q.FieldCount(); ++f) {
        QVERIFY(q.ChangeRefusal(TDataSet::Change::Update, f).isEmpty());
        QVERIFY(q.ChangeRefusal(TDataSet::Change::Insert, f).isEmpty());
    }
    QVERIFY(q.ChangeRefusal(TDataSet::Change::Delete).isEmpty());
}

void TestAccountRights::missingTableIsSaidSo_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("dataSource");
    QTest::addColumn<QString>("user");
    // For SQLite the table is missing from a data source of its own; for PostgreSQL the usual data
    // source serves and the user NOEMP makes the difference.
    QTest::newRow("sqlite") << Kind::SQLite << QStringLiteral("conntest_sqlite_noemp")
                            << QStringLiteral("SCOTT");
    QTest::newRow("postgresql") << Kind::PostgreSQL << TestDb::dsn(Kind::PostgreSQL)
                                << QStringLiteral("NOEMP");
}

void TestAccountRights::missingTableIsSaidSo()
{
    QFETCH(Kind, kind);
    QFETCH(QString, dataSource);
    QFETCH(QString, user);
    TESTDB_REQUIRE(kind);
    TADOConnection connection;
    connection.SetLoginPrompt(false);
    connection.SetProvider(QStringLiteral("OraOLEDB.Oracle.1"));
    connection.SetConnectionString(
        ConnectionString::Build(dataSource, user, QStringLiteral("MAPLE")));
    connection.Open();
    const AccountRights& rights = connection.Facts()->Rights;
    // Known together with a false TableFound tells "read, and there is no such table" from "could
    // not be read".
    QVERIFY2(rights.Known, qPrintable(rights.ReadError));
    QVERIFY(rights.ReadError.isEmpty());
    QVERIFY(!rights.TableFound);
    // Nothing about EMP is refused on that account: there is nothing to refuse.
    QVERIFY(rights.MayUpdateAny() && rights.MayInsertAny() && rights.MayDelete());
}

void TestAccountRights::rightsRefuseBeforeWriting_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Grant>("grant");
    QTest::addColumn<AccountRights::ReadOnly>("readOnly");
    // Two kinds with two grants give four rows; the two read-only cases below make six.
    for (Kind kind : {Kind::PostgreSQL, Kind::MariaDB}) {
        const QString name = QLatin1String(TestDb::name(kind));
        // ReadOnly::No although nothing may be written: the limit lies in the granted rights, not
        // in a read-only state. The test picks the word it expects in the reason by this.
        QTest::newRow(qPrintable(name + QStringLiteral(" select only")))
            << kind << Grant::SelectOnly << AccountRights::ReadOnly::No;
        QTest::newRow(qPrintable(name + QStringLiteral(" some columns")))
            << kind << Grant::SomeColumns << AccountRights::ReadOnly::No;
    }
    QTest::newRow("postgresql read-only session")
        << Kind::PostgreSQL << Grant::ReadOnlySession << AccountRights::ReadOnly::Session;
    QTest::newRow("mariadb read-only server")
        << Kind::MariaDB << Grant::ReadOnlyServer << AccountRights::ReadOnly::Server;
}

void TestAccountRights::rightsRefuseBeforeWriting()
{
    QFETCH(Kind, kind);
    QFETCH(Grant, grant);
    QFETCH(AccountRights::ReadOnly, readOnly);
    TESTDB_REQUIRE(kind);
    // Declared before the session because locals are destroyed in reverse order: the connection is
    // gone before the account is.
    TestAccount account(kind, grant);
    Session s(kind, TestAccount::kUser);
    s.connection.Open();
    const AccountRights& rights = s.connection.Facts()->Rights;
    QVERIFY2(rights.Known, qPrintable(rights.ReadError));
    QVERIFY(rights.TableFound);
    QCOMPARE(rights.ReadOnlyBy, readOnly);
    TADOQuery& q = s.open(QStringLiteral("SELECT * FROM EMP"));
    QString message;

    if (grant != Grant::SomeColumns) {
        // Nothing may change: the data set says so, and every change is refused with it.
        QVERIFY(!q.CanModify());
        const QString reason = q.ReadOnlyReason();
        // A missing right must be explained with the word for rights, a read-only session or
        // server with the word for read-only.
        QVERIFY2(reason.contains(readOnly == AccountRights::ReadOnly::No
                                     ? QStringLiteral("権限")
                                     : QStringLiteral("読み取り専用")),
                 qPrintable(reason));
        // The macro fails the test if nothing is thrown, so Edit, Append and Delete must each be
        // refused, and with the very text of ReadOnlyReason.
        EXPECT_DATABASE_ERROR(q.Edit(), message);
        QCOMPARE(message, reason);
        EXPECT_DATABASE_ERROR(q.Append(), message);
        QCOMPARE(message, reason);
        EXPECT_DATABASE_ERROR(q.Delete(), message);
        QCOMPARE(message, reason);
        // Counted on the server: still 15 records, so neither the append nor the delete got
        // through.
        QCOMPARE(TestDb::Direct(kind).scalar(QStringLiteral("SELECT COUNT(*) FROM EMP")),
                 QStringLiteral("15"));
        return;
    }

    // These flags speak for the whole table. Rights on single columns leave them false and appear
    // in the two lists below.
    QVERIFY(!rights.Update && !rights.Insert && !rights.Delete);
    // The lists are compared in order: SAL before COMM, EMPNO before ENAME, in lower case for
    // PostgreSQL.
    QCOMPARE(rights.UpdateColumns, QStringList({column(kind, "SAL"), column(kind, "COMM")}));
    QCOMPARE(rights.InsertColumns, QStringList({column(kind, "EMPNO"), column(kind, "ENAME")}));
    // Some columns that may be changed are enough for the data set to count as modifiable; the
    // refusal then comes at the single field or action.
    QVERIFY(q.CanModify());
    // An existing record: ENAME refused with its reason, SAL written.
    q.First();
    // Kept before the edit, to find the same record again on the server.
    const QString empno = s.field(QStringLiteral("EMPNO")).AsString();
    // Edit itself succeeds. The refused ENAME below leaves the record in editing, so SAL can still
    // be set and posted.
    q.Edit();
    EXPECT_DATABASE_ERROR(s.field(QStringLiteral("ENAME")).SetAsString(QStringLiteral("X")),
                          message);
    QVERIFY2(message.contains(column(kind, "ENAME")) && message.contains(QStringLiteral("UPDATE")),
             qPrintable(message));
    s.field(QStringLiteral("SAL")).SetAsString(QStringLiteral("1234"));
    q.Post();
    // The server gives SAL with two decimals, so the 1234 typed in comes back as 1234.00.
    QCOMPARE(TestDb::Direct(kind).scalar(
                 QStringLiteral("SELECT SAL FROM EMP WHERE EMPNO = %1").arg(empno)),
             QStringLiteral("1234.00"));
    // No DELETE right: refused before anything is sent.
    EXPECT_DATABASE_ERROR(q.Delete(), message);
    QVERIFY2(message.contains(QStringLiteral("DELETE")), qPrintable(message));
    if (kind == Kind::MariaDB) {
        // The new row could not be read back: no insert with INSERT on some columns only.
        EXPECT_DATABASE_ERROR(q.Append(), message);
        QVERIFY2(message.contains(QStringLiteral("INSERT")), qPrintable(message));
        return;
    }
    // A new record takes the columns the account may name, and refuses the others.
    q.Append();
    // SAL was accepted in the existing record above and is refused here: an edit goes by
    // UpdateColumns, a new record by InsertColumns, and SAL is only in the first.
    EXPECT_DATABASE_ERROR(s.field(QStringLiteral("SAL")).SetAsString(QStringLiteral("1")), message);
    QVERIFY2(message.contains(column(kind, "SAL")) && message.contains(QStringLiteral("INSERT")),
             qPrintable(message));
    s.field(QStringLiteral("EMPNO")).SetAsString(QStringLiteral("9001"));
    s.field(QStringLiteral("ENAME")).SetAsString(QStringLiteral("RIGHTS"));
    // PostgreSQL refuses an INSERT that names a column the account has no right to, so this passes
    // only if the statement keeps to the permitted ones.
    q.Post();
    TestDb::Direct check(kind);
    QCOMPARE(check.scalar(QStringLiteral("SELECT ENAME FROM EMP WHERE EMPNO = 9001")),
             QStringLiteral("RIGHTS"));
    // The 15 records from before and the new one.
    QCOMPARE(check.scalar(QStringLiteral("SELECT COUNT(*) FROM EMP")), QStringLiteral("16"));
}

// Runs the cases under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAccountRights)
#include "tst_accountrights.moc"
