/*
 * Gathers what the driver manager and driver report about a connection handle and words it for the
 * user. Read collects the answers through InfoText, then settles the ones that need more: the
 * SQLite version, the effective ODBC version and the file defining the data source. Describe works
 * from the facts the open connection holds and adds the query's figures, asking the driver nothing
 * itself.
 */
#include "ConnectionFacts.h"

#include "ADOConnection.h"
#include "ADOQuery.h"
#include "OdbcConnection.h"
#include "OdbcDataSources.h"

#include <QLocale>
#include <dlfcn.h>
#include <sqlext.h>
#include <vector>

namespace {

// sqliteodbc answers SQL_DBMS_VER with the SQLite version it was built against (3.39.3 on Debian
// 12), not that of the library it runs on (3.40.1). The library the driver loaded answers itself;
// RTLD_NOLOAD finds it only when it is already in the process, and loads nothing.
QString LoadedSqliteVersion()
{
    void* library = dlopen("libsqlite3.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return {};
    QString version;
    using LibVersion = const char* (*)();
    if (auto libversion = reinterpret_cast<LibVersion>(dlsym(library, "sqlite3_libversion")))
        version = QString::fromLatin1(libversion());
    // The version text lives in the library, so it is copied into the QString before this gives
    // back the reference dlopen took.
    dlclose(library);
    return version;
}

QString Milliseconds(double ms)
{
    // One decimal below ten, none from there on: 3.24 gives "3.2 ms", 12.7 gives "13 ms".
    return QStringLiteral("%1 ms").arg(QString::number(ms, 'f', ms < 10 ? 1 : 0));
}

}  // namespace

QString ConnectionFacts::InfoText(SQLHDBC dbc, SQLUSMALLINT info)
{
    std::vector<SQLWCHAR> buffer(256);
    SQLSMALLINT bytes = 0;
    SQLRETURN rc = SQLGetInfoW(dbc, info, buffer.data(),
                               SQLSMALLINT(buffer.size() * sizeof(SQLWCHAR)), &bytes);
    // The length comes back in bytes without the terminator, so a length equal to the buffer's
    // size is already cut short. With two-byte units the buffer holds 512 bytes; an answer of 600
    // needs 600 / 2 + 1 = 301 units, and the second call fetches it whole.
    if (rc == SQL_SUCCESS_WITH_INFO && std::size_t(bytes) >= buffer.size() * sizeof(SQLWCHAR)) {
        buffer.resize(std::size_t(bytes) / sizeof(SQLWCHAR) + 1);
        rc = SQLGetInfoW(dbc, info, buffer.data(), SQLSMALLINT(buffer.size() * sizeof(SQLWCHAR)),
                         &bytes);
    }
    if (!SQL_SUCCEEDED(rc))
        return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.data()));
}

// Leaves openingMs at 0, since the time of the opening is not known here.
ConnectionFacts ConnectionFacts::Read(SQLHDBC dbc)
{
    ConnectionFacts facts;
    facts.dataSource = InfoText(dbc, SQL_DATA_SOURCE_NAME);
    facts.dbmsName = InfoText(dbc, SQL_DBMS_NAME);
    facts.dbmsVersion = InfoText(dbc, SQL_DBMS_VER);
    facts.driverName = InfoText(dbc, SQL_DRIVER_NAME);
    facts.driverVersion = InfoText(dbc, SQL_DRIVER_VER);
    // Both are "##.##", so comparing the texts compares the versions.
    const QString manager = InfoText(dbc, SQL_ODBC_VER);
    const QString driver = InfoText(dbc, SQL_DRIVER_ODBC_VER);
    // With "03.52" from the manager and "03.00" from the driver the result is "03.00"; if one
    // gives no answer, the other's stands.
    facts.odbcVersion =
        manager.isEmpty() || (!driver.isEmpty() && driver < manager) ? driver : manager;
    if (facts.dbmsName == u"SQLite" && facts.driverName.startsWith(u"sqlite3odbc")) {
        if (const QString loaded = LoadedSqliteVersion(); !loaded.isEmpty())
            facts.dbmsVersion = loaded;
    }
    if (const auto source = OdbcDataSources::Find(facts.dataSource))
        facts.dataSourceFile = source->file;
    return facts;
}

QString ConnectionFacts::Describe(const TADOConnection& connection, const TADOQuery& query)
{
    const OdbcConnection* odbc = connection.Connected() ? connection.Handle() : nullptr;
    if (!odbc)
        return QStringLiteral("接続していません");
    const ConnectionFacts& facts = odbc->Facts();
    const QString file =
        facts.dataSourceFile.isEmpty() ? QStringLiteral("定義ファイル不明") : facts.dataSourceFile;
    QStringList lines{
        QStringLiteral("データソース: %1 (%2)").arg(facts.dataSource, file),
        QStringLiteral("DBMS: %1 %2").arg(facts.dbmsName, facts.dbmsVersion).trimmed(),
        QStringLiteral("ドライバ: %1 %2").arg(facts.driverName, facts.driverVersion).trimmed(),
        QStringLiteral("ODBC バージョン: %1").arg(facts.odbcVersion),
        QStringLiteral("接続時間: %1").arg(Milliseconds(facts.openingMs)),
    };
    // A query open on another connection is left out, as its figures would not belong to the facts
    // above.
    if (query.Active() && query.Connection() == &connection) {
        lines << QStringLiteral("行数: %1")
                     .arg(QLocale(QLocale::English).toString(query.RecordCount()))
              << QStringLiteral("取得時間: %1").arg(Milliseconds(query.FetchMs()));
    }
    return lines.join(u'\n');
}
