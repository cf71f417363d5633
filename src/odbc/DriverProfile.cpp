/*
 * Works out from a driver's library file name how to write its connection strings, and from the
 * reported DBMS name which database family it reached. FromConfig stores the configuration that
 * ProbeEntryPoints, Server and Grammar read later, so it comes first. Identify needs the
 * connection's facts and sets only the family.
 */
#include "DriverProfile.h"

#include <QFileInfo>

namespace {

ConnectionString::DriverKind kindOf(const QString& library)
{
    // Only the last path part counts: /opt/sqlite/libmaodbc.so is MariaDb, not SplitsAtSemicolon.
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
    // A configuration without a library path is judged by its driver name instead.
    const QString library = config.Library.isEmpty() ? config.Name : config.Library;
    if (!config.Name.isEmpty())
        profile.kind_ = kindOf(library);
    profile.connTimeout_ = library.contains(QStringLiteral("maodbc"));
    profile.sqliteOdbc_ = library.contains(QStringLiteral("sqlite3odbc"));
    return profile;
}

void DriverProfile::Identify(const ConnectionFacts& facts)
{
    // The order matters: a name holding both MariaDB and MySQL counts as MariaDB. A name that
    // matches nothing, an empty one included, gives Other.
    const QString& dbms = facts.dbmsName;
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
    // SQLite opens a file, so there is no server or port keyword to offer.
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
    // An unrecognised driver gets several common spellings of the server keyword, and port 0
    // because no default is known for it.
    return {{QStringLiteral("Server"), QStringLiteral("Servername"), QStringLiteral("Host"),
             QStringLiteral("HostName")},
            QStringLiteral("Port"),
            0,
            false};
}

ConnectionString::Driver DriverProfile::Grammar() const
{
    // Without a name FromConfig has not set kind_ either, so the default grammar is returned.
    if (config_.Name.isEmpty())
        return {};
    return {config_.Name, kind_};
}
