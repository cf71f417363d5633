// The data sources the driver manager lists, and which odbc.ini a connection's data source comes
// from, on a user and a system odbc.ini of the suite's own.
#include "DataTest.h"
#include "TestFiles.h"

#include "odbc/OdbcConnection.h"
#include "odbc/OdbcDataSources.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <optional>

// Builds a user and a system odbc.ini in a temporary directory, points the ODBC environment
// variables at them, and checks what OdbcDataSources and a live connection report. initTestCase
// runs before the other slots and fills the paths and the driver they compare against. One section
// name stands in both files, in different case and with different drivers, so the driver reported
// tells which file won.
class TestDataSources : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The SQLite driver that scripts/test registered, found before the suite's own files
        // replace the test's.
        const QByteArray drivers = TestFiles::contents(qEnvironmentVariable("ODBCSYSINI")
                                                       + QStringLiteral("/odbcinst.ini"));
        // Takes the path from a line such as "Driver = /usr/lib/libsqlite3odbc.so". Without a
        // match captured(1) is empty, which connectionNamesItsDataSourceAndFile uses as its sign
        // to skip.
        const QRegularExpression sqlite(QStringLiteral("Driver\\s*=\\s*(\\S*libsqlite3odbc\\.so)"));
        sqliteDriver_ = sqlite.match(QString::fromUtf8(drivers)).captured(1);

        QVERIFY(dir_.isValid());
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("system")));
        userFile_ = dir_.filePath(QStringLiteral("user.ini"));
        systemFile_ = dir_.filePath(QStringLiteral("system/odbc.ini"));
        QVERIFY(
            TestFiles::writeBytes(userFile_, "[Mine]\nDriver = Alpha\n\n[Both]\nDriver = Alpha\n"));
        // BOTH differs from the user file's Both in case and driver. SysLite names its driver by
        // library path, since the odbcinst.ini beside it is left empty and registers none.
        QVERIFY(TestFiles::writeBytes(
            systemFile_, "[BOTH]\nDriver = Beta\n\n[SysOnly]\nDriver = Beta\n\n[SysLite]\nDriver = "
                             + sqliteDriver_.toUtf8() + "\nDatabase = "
                             + dir_.filePath(QStringLiteral("lite.db")).toUtf8() + "\n"));
        QVERIFY(TestFiles::writeBytes(dir_.filePath(QStringLiteral("system/odbcinst.ini")), ""));
        // Before the first ODBC call of the process: libodbcinst keeps the paths it found first.
        qputenv("ODBCINI", QFile::encodeName(userFile_));
        // This variable names a directory, in which odbc.ini and odbcinst.ini are looked up. The
        // driver search above has to read its old value first.
        qputenv("ODBCSYSINI", QFile::encodeName(dir_.filePath(QStringLiteral("system"))));
    }

    void listsUserSourcesFirstAndEachNameOnce()
    {
        QStringList listed;
        // The three-argument arg() substitutes in one pass, so a percent sign in a path isn't
        // taken for a place marker.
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

    void findsWithoutRegardToCase_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("file");
        QTest::newRow("user") << "mine"
                              << "Alpha"
                              << "user";
        QTest::newRow("user over system") << "BOTH"
                                          << "Alpha"
                                          << "user";
        QTest::newRow("system") << "sysonly"
                                << "Beta"
                                << "system";
        // An empty driver marks a row whose name must not be found.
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
        if (!found)
            return;
        // The result may carry the spelling of the file or of the request; either passes.
        QCOMPARE(found->Name.toLower(), name.toLower());
        QCOMPARE(found->Driver, driver);
        QCOMPARE(found->File, file == u"user" ? userFile_ : systemFile_);
    }

    // Connects by a lower-case name that only the system file holds, as SysLite, so the reported
    // file must be the system one.
    void connectionNamesItsDataSourceAndFile()
    {
        if (sqliteDriver_.isEmpty())
            QSKIP("the SQLite driver is not registered: run scripts/test");
        OdbcConnection connection;
        connection.Connect(
            ConnectionString::ToOdbcAttributes(QStringLiteral("Data Source=syslite")));
        const ConnectionFacts& facts = connection.Facts();
        QCOMPARE(facts.DataSource.toLower(), QStringLiteral("syslite"));
        QCOMPARE(facts.DataSourceFile, systemFile_);
        QCOMPARE(facts.DbmsName, QStringLiteral("SQLite"));
        // The expected name lacks the "lib" of the file matched in initTestCase, so the tail of
        // the configured path would not pass.
        QCOMPARE(facts.DriverName, QStringLiteral("sqlite3odbc.so"));
        QVERIFY(!facts.DbmsVersion.isEmpty() && !facts.DriverVersion.isEmpty());
        QCOMPARE(facts.OdbcVersion, QStringLiteral("03.00"));
    }

private:
    // Removes the directory when the test object is destroyed, so the ini files last through all
    // slots.
    QTemporaryDir dir_;
    QString userFile_;
    QString systemFile_;
    QString sqliteDriver_;
};

QTEST_GUILESS_MAIN(TestDataSources)
#include "tst_datasources.moc"
