// The data sources the driver manager lists, and which odbc.ini a connection's data source comes
// from, on a user and a system odbc.ini of the suite's own.
#include "TestDb.h"
#include "TestFiles.h"

#include "odbc/driver/OdbcDataSources.h"
#include "odbc/wrapper/DatabaseError.h"
#include "odbc/wrapper/OdbcConnection.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

#include <sql.h>
#include <sqlext.h>

// Writes a user odbc.ini and a system directory into a temporary folder, points the driver manager
// at them, and checks what OdbcDataSources lists and finds, and what an open OdbcConnection
// reports, against those files. The setup has to run first, because the tests take their paths
// from the fields it fills and the driver manager takes its own from the environment it sets. The
// tests share the files on disk, so the one that rewrites the user file puts the old content back.
class TestDataSources : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The SQLite driver that scripts/test registered, found before the suite's own files
        // replace the test's.
        const QByteArray drivers = TestFiles::contents(qEnvironmentVariable("ODBCSYSINI")
                                                       + QStringLiteral("/odbcinst.ini"));
        // Captures the whole path up to the library's file name. Without a match captured(1) is
        // empty, and the connection test skips itself on that.
        const QRegularExpression sqlite(QStringLiteral("Driver\\s*=\\s*(\\S*libsqlite3odbc\\.so)"));
        sqliteDriver_ = sqlite.match(QString::fromUtf8(drivers)).captured(1);

        QVERIFY(dir_.isValid());
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("system")));
        userFile_ = dir_.filePath(QStringLiteral("user.ini"));
        systemFile_ = dir_.filePath(QStringLiteral("system/odbc.ini"));
        // "Both" stands here with Alpha and in the system file as "BOTH" with Beta, so the driver
        // of a result tells which file won.
        QVERIFY(
            TestFiles::writeBytes(userFile_, "[Mine]\nDriver = Alpha\n\n[Both]\nDriver = Alpha\n"));
        // SysLite gives its driver as a library path, because the odbcinst.ini written next is
        // empty and has no driver name to look up.
        QVERIFY(TestFiles::writeBytes(
            systemFile_, "[BOTH]\nDriver = Beta\n\n[SysOnly]\nDriver = Beta\n\n[SysLite]\nDriver = "
                             + sqliteDriver_.toUtf8() + "\nDatabase = "
                             + dir_.filePath(QStringLiteral("lite.db")).toUtf8() + "\n"));
        QVERIFY(TestFiles::writeBytes(dir_.filePath(QStringLiteral("system/odbcinst.ini")), ""));
        // Before the first ODBC call of the process: libodbcinst keeps the paths it found first.
        qputenv("ODBCINI", QFile::encodeName(userFile_));
        // ODBCSYSINI names a directory while ODBCINI names a file, which is why the system files
        // need the fixed names odbc.ini and odbcinst.ini.
        qputenv("ODBCSYSINI", QFile::encodeName(dir_.filePath(QStringLiteral("system"))));
    }

    void listsUserSourcesFirstAndEachNameOnce()
    {
        // The order counts too: the user file's sections as written, then the system's, less the
        // "BOTH" that the user's "Both" already covers.
        QStringList listed;
        for (const OdbcDataSource& source : OdbcDataSources::List())
            listed << QStringLiteral("%1|%2|%3").arg(source.Name, source.Driver, source.File);
        QCOMPARE(listed, (QStringList{
                             "Mine|Alpha|" + userFile_,
                             // The user's, which is the one the driver manager connects to.
                             "Both|Alpha|" + userFile_,
                             "SysOnly|Beta|" + systemFile_,
                             "SysLite|" + sqliteDriver_ + "|" + systemFile_,
                         }));
    }

    // The files are read as the driver manager reads them: the same list as SQLDataSources on a
    // file with comments, blank lines, spacing, CRLF line ends, a section without a driver and
    // the driver manager's own [ODBC] section. (SQLDataSourcesW widens each byte of a name on its
    // own, so names beyond ASCII are left out of the comparison.)
    void listsWhatTheDriverManagerLists()
    {
        // Kept to be written back below, since the tests that follow expect the sections of the
        // setup.
        const QByteArray original = TestFiles::contents(userFile_);
        QVERIFY(TestFiles::writeBytes(
            userFile_, "# comment\n[ODBC]\nTrace = No\n\n; another\n[Mine]\n  Driver  =  Alpha  \n"
                       "[With Spaces]\r\nDescription = x = y\r\nDRIVER=Gamma\r\n\r\n"
                       "[NoDriver]\nDatabase = z\n[both]\nDriver = Alpha\n"));
        QStringList expected;
        SQLHENV env = SQL_NULL_HENV;
        QVERIFY(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        // The ODBC version has to be set before the environment is used for anything else; the
        // driver manager refuses the listing call otherwise.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        // Each start value limits the walk to one file, and SQL_FETCH_NEXT goes on within it.
        // Taking the user's first gives the order expected of List.
        for (const int first : {SQL_FETCH_FIRST_USER, SQL_FETCH_FIRST_SYSTEM}) {
            SQLWCHAR name[1024], driver[1024];
            SQLSMALLINT nameLength = 0, driverLength = 0;
            // Ends on SQL_NO_DATA after the last source, and equally on an error, as neither
            // counts as succeeded.
            for (auto direction = static_cast<SQLUSMALLINT>(first); SQL_SUCCEEDED(SQLDataSourcesW(
                     env, direction, name, 1024, &nameLength, driver, 1024, &driverLength));
                 direction = SQL_FETCH_NEXT) {
                const QString entry = QStringLiteral("%1|%2").arg(
                    QString::fromUtf16(reinterpret_cast<const char16_t*>(name)),
                    QString::fromUtf16(reinterpret_cast<const char16_t*>(driver)));
                // Compares just the part before the bar, without regard to case: after
                // "both|Alpha" from the user file, the system's "BOTH|Beta" counts as known and is
                // dropped.
                const bool known =
                    std::any_of(expected.cbegin(), expected.cend(), [&](const QString& e) {
                        return e.section(u'|', 0, 0)
                                   .compare(entry.section(u'|', 0, 0), Qt::CaseInsensitive)
                               == 0;
                    });
                if (!known)
                    expected << entry;
            }
        }
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        QStringList listed;
        for (const OdbcDataSource& source : OdbcDataSources::List())
            listed << QStringLiteral("%1|%2").arg(source.Name, source.Driver);
        // Restored ahead of the comparison, because a failing QCOMPARE leaves the function at once
        // and the later tests would then read the changed file.
        QVERIFY(TestFiles::writeBytes(userFile_, original));
        QCOMPARE(listed, expected);
    }

    // An empty driver marks a name that must not be found. The file column holds a word that the
    // test turns into a path.
    void findsWithoutRegardToCase_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("file");
        QTest::newRow("user") << "mine"
                              << "Alpha"
                              << "user";
        // "BOTH" is the system file's exact spelling, yet the user's "Both" is expected: the order
        // of the files outweighs an exact match of case.
        QTest::newRow("user over system") << "BOTH"
                                          << "Alpha"
                                          << "user";
        QTest::newRow("system") << "sysonly"
                                << "Beta"
                                << "system";
        QTest::newRow("unknown") << "nosuch"
                                 << ""
                                 << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }

    void findsWithoutRegardToCase()
    {
        QFETCH(QString, name);
        QFETCH(QString, driver);
        QFETCH(QString, file);
        const std::optional<OdbcDataSource> found = OdbcDataSources::Find(name);
        QCOMPARE(found.has_value(), !driver.isEmpty());
        // The rows for unknown and empty names end here, as there is no source to look into.
        if (!found)
            return;
        // Both sides are lowered, so the test accepts the name as typed or as the file spells it.
        QCOMPARE(found->Name.toLower(), name.toLower());
        QCOMPARE(found->Driver, driver);
        QCOMPARE(found->File, file == u"user" ? userFile_ : systemFile_);
    }

    void connectionNamesItsDataSourceAndFile()
    {
        if (sqliteDriver_.isEmpty())
            QSKIP("the SQLite driver is not registered: run scripts/test");
        OdbcConnection connection;
        // The string gives nothing but the name, in another case than the section [SysLite], so
        // driver and database have to come from the system file.
        connection.Connect(
            ConnectionString::ToOdbcAttributes(QStringLiteral("Data Source=syslite")));
        const ConnectionFacts& facts = connection.Facts();
        QCOMPARE(facts.DataSource.toLower(), QStringLiteral("syslite"));
        QCOMPARE(facts.DataSourceFile, systemFile_);
        QCOMPARE(facts.DbmsName, QStringLiteral("SQLite"));
        // The name the driver reports for itself, without the "lib" that its file name starts
        // with.
        QCOMPARE(facts.DriverName, QStringLiteral("sqlite3odbc.so"));
        // The versions depend on what is installed, so it is enough that they are filled in.
        QVERIFY(!facts.DbmsVersion.isEmpty() && !facts.DriverVersion.isEmpty());
        QCOMPARE(facts.OdbcVersion, QStringLiteral("03.00"));
    }

private:
    // Deletes the folder with the ini files and the SQLite database when the test object goes.
    QTemporaryDir dir_;
    QString userFile_;
    QString systemFile_;
    // Path of the SQLite driver library, empty when the test's odbcinst.ini names none.
    QString sqliteDriver_;
};

QTEST_GUILESS_MAIN(TestDataSources)
#include "tst_datasources.moc"
