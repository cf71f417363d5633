#include "OdbcInfo.h"

#include "host/HostClient.h"
#include "odbc/driver/DriverProfile.h"
#include "odbc/driver/OdbcDataSources.h"

#include <sqlext.h>
#include <vector>

namespace {

// sqliteodbc answers SQL_DBMS_VER with the SQLite version it was built against (3.39.3 on Debian
// 12), not that of the library it runs on (3.40.1). The library the driver loaded into the
// connection's host answers itself.
QString LoadedSqliteVersion(SQLHDBC dbc)
{
    return QString::fromStdString(HostClient::LoadedSqliteVersion(dbc));
}

}  // namespace

QString OdbcInfo::Text(SQLHDBC dbc, SQLUSMALLINT info)
{
    std::vector<SQLWCHAR> buffer(256);
    SQLSMALLINT bytes = 0;
    SQLRETURN rc = SQLGetInfoW(dbc, info, buffer.data(),
                               SQLSMALLINT(buffer.size() * sizeof(SQLWCHAR)), &bytes);
    if (rc == SQL_SUCCESS_WITH_INFO && std::size_t(bytes) >= buffer.size() * sizeof(SQLWCHAR)) {
        buffer.resize(std::size_t(bytes) / sizeof(SQLWCHAR) + 1);
        rc = SQLGetInfoW(dbc, info, buffer.data(), SQLSMALLINT(buffer.size() * sizeof(SQLWCHAR)),
                         &bytes);
    }
    if (!SQL_SUCCEEDED(rc))
        return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.data()));
}

ConnectionFacts OdbcInfo::ReadFacts(SQLHDBC dbc)
{
    ConnectionFacts facts;
    facts.DataSource = Text(dbc, SQL_DATA_SOURCE_NAME);
    facts.DbmsName = Text(dbc, SQL_DBMS_NAME);
    facts.DbmsVersion = Text(dbc, SQL_DBMS_VER);
    facts.DriverName = Text(dbc, SQL_DRIVER_NAME);
    facts.DriverVersion = Text(dbc, SQL_DRIVER_VER);
    // Both are "##.##", so comparing the texts compares the versions.
    const QString manager = Text(dbc, SQL_ODBC_VER);
    const QString driver = Text(dbc, SQL_DRIVER_ODBC_VER);
    facts.OdbcVersion =
        manager.isEmpty() || (!driver.isEmpty() && driver < manager) ? driver : manager;
    if (DriverProfile::ReportsBuiltVersion(facts)) {
        if (const QString loaded = LoadedSqliteVersion(dbc); !loaded.isEmpty())
            facts.DbmsVersion = loaded;
    }
    if (const auto source = OdbcDataSources::Find(facts.DataSource))
        facts.DataSourceFile = source->File;
    return facts;
}
