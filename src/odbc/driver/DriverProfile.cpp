#include "DriverProfile.h"

#include <QFileInfo>

namespace {

ConnectionString::DriverKind KindOf(const QString& library)
{
    const QString file = QFileInfo(library).fileName();
    // sqliteodbc (libsqliteodbc.so, libsqlite3odbc.so) looks for "key=" and reads up to the next
    // ';' in the attribute string, braces or not.
    if (file.contains(u"sqlite", Qt::CaseInsensitive))
        return ConnectionString::DriverKind::SplitsAtSemicolon;
    if (file.contains(u"psqlodbc", Qt::CaseInsensitive))
        return ConnectionString::DriverKind::PsqlOdbc;
    if (file.contains(u"maodbc", Qt::CaseInsensitive))
        return ConnectionString::DriverKind::MariaDb;
    return ConnectionString::DriverKind::Standard;
}

}  // namespace

DriverProfile DriverProfile::FromConfig(const OdbcDriverConfig::Driver& config)
{
    DriverProfile profile;
    profile.config_ = config;
    const QString library = config.Library.isEmpty() ? config.Name : config.Library;
    if (!config.Name.isEmpty())
        profile.kind_ = KindOf(library);
    profile.connTimeout_ = library.contains(QStringLiteral("maodbc"));
    profile.sqliteOdbc_ = library.contains(QStringLiteral("sqlite3odbc"));
    return profile;
}

void DriverProfile::Identify(const ConnectionFacts& facts)
{
    const QString& dbms = facts.DbmsName;
    if (dbms.startsWith(u"SQLite"))
        family_ = DbmsFamily::SQLite;
    else if (dbms.startsWith(u"PostgreSQL"))
        family_ = DbmsFamily::PostgreSQL;
    else if (dbms.contains(u"MariaDB", Qt::CaseInsensitive))
        family_ = DbmsFamily::MariaDB;
    else if (dbms.contains(u"MySQL", Qt::CaseInsensitive))
        family_ = DbmsFamily::MySql;
    else if (dbms.startsWith(u"Oracle", Qt::CaseInsensitive))
        family_ = DbmsFamily::Oracle;
    else
        family_ = DbmsFamily::Other;
}

bool DriverProfile::ReportsBuiltVersion(const ConnectionFacts& facts)
{
    return facts.DbmsName == u"SQLite" && facts.DriverName.startsWith(u"sqlite3odbc");
}

void DriverProfile::ProbeEntryPoints()
{
    wideText_ = OdbcDriverConfig::HasWideEntryPoints(config_);
}

DriverProfile::ServerKeywords DriverProfile::Server() const
{
    const QString library = config_.Library.isEmpty() ? config_.Name : config_.Library;
    const QString file = QFileInfo(library).fileName();
    const auto named = [&file](const char* part) {
        return file.contains(QLatin1String(part), Qt::CaseInsensitive);
    };
    if (named("sqlite"))
        return {};
    if (named("psqlodbc"))
        return {{QStringLiteral("Servername"), QStringLiteral("Server")},
                QStringLiteral("Port"),
                5432,
                false};
    // MariaDB Connector/ODBC and MySQL Connector/ODBC.
    if (named("maodbc") || named("myodbc"))
        return {{QStringLiteral("SERVER")}, QStringLiteral("PORT"), 3306, false};
    // Oracle's driver, libsqora.
    if (named("sqora"))
        return {{QStringLiteral("ServerName")}, QStringLiteral("Port"), 1521, true};
    return {{QStringLiteral("Server"), QStringLiteral("Servername"), QStringLiteral("Host"),
             QStringLiteral("HostName")},
            QStringLiteral("Port"),
            0,
            false};
}

DriverProfile::TlsSettings DriverProfile::Tls() const noexcept
{
    switch (kind_) {
    case ConnectionString::DriverKind::PsqlOdbc:
        return TlsSettings::PsqlOdbc;
    case ConnectionString::DriverKind::MariaDb:
        return TlsSettings::MariaDb;
    case ConnectionString::DriverKind::Standard:
    case ConnectionString::DriverKind::SplitsAtSemicolon:
        break;
    }
    return TlsSettings::Unknown;
}

QString DriverProfile::ProtectionQuery() const
{
    // The session's own backend, through the function under pg_stat_ssl (a new backend plans it
    // in about half the time of the view). VALUES, not SELECT: psqlODBC reads a SELECT through a
    // cursor where it fetches in blocks, in a transaction of its own and one round trip more.
    if (IsPostgreSQL())
        return QStringLiteral(
            "VALUES ((SELECT CASE WHEN ssl THEN sslversion END "
            "FROM pg_stat_get_activity(pg_backend_pid())), "
            "(SELECT CASE WHEN ssl THEN sslcipher END FROM pg_stat_get_activity(pg_backend_pid())))");
    // Both are empty strings on a connection without TLS.
    if (IsMariaDB())
        return QStringLiteral(
            "SELECT NULLIF(MAX(CASE WHEN VARIABLE_NAME = 'SSL_VERSION' THEN VARIABLE_VALUE END), "
            "''), NULLIF(MAX(CASE WHEN VARIABLE_NAME = 'SSL_CIPHER' THEN VARIABLE_VALUE END), '') "
            "FROM information_schema.SESSION_STATUS "
            "WHERE VARIABLE_NAME IN ('SSL_VERSION', 'SSL_CIPHER')");
    return {};
}

QString DriverProfile::BlockFetchAttributes(const QString& dataSource) const
{
    if (kind_ != ConnectionString::DriverKind::PsqlOdbc)
        return {};
    // Without it psqlODBC reads the whole result into its own memory inside the execute, on top
    // of what the data set stores. With it each block is the larger of its Fetch (100 unless
    // set) and the rows asked for at once: the bulk fetch's blocks, or Fetch rows where values
    // are read a row at a time. The data source's own choice, either way, is kept.
    const QString section = dataSource.isEmpty() ? QStringLiteral("Default") : dataSource;
    if (!OdbcDriverConfig::Setting(section, QStringLiteral("UseDeclareFetch"), "odbc.ini").isEmpty()
        || !OdbcDriverConfig::Setting(config_.Name, QStringLiteral("UseDeclareFetch"),
                                      "odbcinst.ini")
                .isEmpty())
        return {};
    return QStringLiteral("UseDeclareFetch=1");
}

QString DriverProfile::CharacterSetAttributes() const
{
    if (kind_ != ConnectionString::DriverKind::MariaDb)
        return {};
    return QStringLiteral("CHARSET=utf8mb4");
}

QString DriverProfile::UtcSessionSetting() const
{
    if (IsPostgreSQL())
        return QStringLiteral("SET TimeZone = 'UTC'");
    // An offset, not 'UTC': it needs no time zone tables on the server.
    if (IsMySqlFamily())
        return QStringLiteral("SET time_zone = '+00:00'");
    return {};
}

ConnectionString::Driver DriverProfile::Grammar() const
{
    if (config_.Name.isEmpty())
        return {};
    return {config_.Name, kind_};
}

bool DriverProfile::IsBusyCode(int nativeError) const noexcept
{
    // SQLITE_BUSY: "database is locked". SQLITE_LOCKED (6) is a conflict within one connection,
    // which waiting does not end.
    return sqliteOdbc_ && nativeError == 5;
}

DriverProfile::RowLock DriverProfile::LockForm() const noexcept
{
    switch (family_) {
    case DbmsFamily::PostgreSQL:
    case DbmsFamily::Oracle:
        return RowLock::ForUpdate;
    case DbmsFamily::MariaDB:
    case DbmsFamily::MySql:
        return RowLock::ForUpdateUnlessTableLocked;
    case DbmsFamily::SQLite:
        // sqliteodbc has begun the transaction already.
        return RowLock::WriteFirst;
    case DbmsFamily::Other:
        break;
    }
    return RowLock::None;
}

DriverProfile::Locator DriverProfile::RowLocator() const noexcept
{
    if (IsPostgreSQL())
        return Locator::CtidAndTableoid;
    if (IsSQLite())
        return Locator::Rowid;
    return Locator::None;
}

QString DriverProfile::DefaultsOnlyInsert() const
{
    return IsMySqlFamily() ? QStringLiteral("() VALUES ()") : QStringLiteral("DEFAULT VALUES");
}

bool DriverProfile::IsLostConnectionCode(int nativeError) const noexcept
{
    // MariaDB's server gone away, lost during query, connection killed.
    return IsMySqlFamily() && (nativeError == 2006 || nativeError == 2013 || nativeError == 1927);
}
