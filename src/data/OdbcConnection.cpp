/*
 * Opens and closes one ODBC connection and notes what the driver reports about itself. The
 * constructor prepares the environment and connection handles; Connect opens the session and then
 * reads names, quoting, identifier case and facts, which need a live connection. Disconnect
 * reports a failed close, while the destructor ignores it.
 */
#include "OdbcConnection.h"

#include "ConnectionString.h"
#include "DatabaseError.h"
#include "OdbcDiagnostics.h"

#include <QElapsedTimer>
#include <sqlext.h>

OdbcConnection::OdbcConnection()
{
    env_ = OdbcHandle::Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE, 0);
    // ODBC wants the version set before a connection handle is allocated from the environment.
    OdbcDiagnostics::Check(SQLSetEnvAttr(env_.Get(), SQL_ATTR_ODBC_VERSION,
                                         reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                           SQL_HANDLE_ENV, env_.Get(),
                           QStringLiteral("ODBC のバージョンを設定できません"));
    dbc_ = OdbcHandle::Allocate(SQL_HANDLE_DBC, env_.Get(), SQL_HANDLE_ENV);
}

OdbcConnection::~OdbcConnection()
{
    if (connected_)
        SQLDisconnect(dbc_.Get());
}

void OdbcConnection::Connect(const QString& odbcConnectionString, const QString& secret)
{
    QElapsedTimer opening;
    opening.start();
    // The output string is not asked for: it would hold the password.
    const SQLRETURN rc = SQLDriverConnectW(
        dbc_.Get(), nullptr,
        const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(odbcConnectionString.utf16())),
        SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        // A driver may echo the attribute string it was given: the password's attribute is taken
        // out of the messages, and nothing else, so that they read as the driver wrote them.
        OdbcDiagnostics::Throw(SQL_HANDLE_DBC, dbc_.Get(), QStringLiteral("データソースに接続できません"),
                               {secret, ConnectionString::OdbcValue(secret)});
    }
    // Set before the queries below, so that the destructor still disconnects if one of them
    // throws.
    connected_ = true;

    dbmsName_ = InfoText(SQL_DBMS_NAME);
    driverName_ = InfoText(SQL_DRIVER_NAME);
    // A driver without quoted identifiers reports a blank, which trimming turns into an empty
    // string.
    identifierQuote_ = InfoText(SQL_IDENTIFIER_QUOTE_CHAR).trimmed();
    SQLUSMALLINT identifierCase = 0;
    if (SQL_SUCCEEDED(SQLGetInfoW(dbc_.Get(), SQL_IDENTIFIER_CASE, &identifierCase,
                                  sizeof identifierCase, nullptr)))
        identifierCase_ = identifierCase;
    mySqlFamily_ = dbmsName_.contains(u"MySQL", Qt::CaseInsensitive)
        || dbmsName_.contains(u"MariaDB", Qt::CaseInsensitive);

    facts_ = ConnectionFacts::Read(dbc_.Get());
    // The time covers the queries above as well as the connecting; 2,500,000 ns become 2.5 ms.
    facts_.openingMs = double(opening.nsecsElapsed()) / 1e6;
}

void OdbcConnection::Disconnect()
{
    if (!connected_)
        return;
    // A failure throws here and leaves connected_ set, so the destructor tries again.
    OdbcDiagnostics::Check(SQLDisconnect(dbc_.Get()), SQL_HANDLE_DBC, dbc_.Get(),
                           QStringLiteral("接続を閉じられません"));
    connected_ = false;
}

QString OdbcConnection::InfoText(unsigned short info) const
{
    return ConnectionFacts::InfoText(dbc_.Get(), info);
}
