#include "OdbcConnection.h"

#include "DatabaseError.h"
#include "OdbcDiagnostics.h"
#include "OdbcEnvironment.h"
#include "OdbcInfo.h"
#include "ProtectionReader.h"
#include "host/HostClient.h"
#include "odbc/driver/ConnectionString.h"
#include "odbc/driver/OdbcDriverConfig.h"
#include "odbc/thread/DatabaseJob.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <sqlext.h>
#include <utility>
#include <vector>

namespace {

// unixODBC converts the text of a driver without wide entry points (sqliteodbc) by the character
// set of LC_CTYPE, and where that can't hold a character passes on its low byte: under the POSIX
// locale Japanese text would reach SQLite as garbage. Such drivers take UTF-8, so the process's
// character type becomes C.UTF-8 where it is not UTF-8 already (Qt's own text does not use it).
void UseUtf8CharacterType()
{
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace

OdbcConnection::OdbcConnection()
{
    UseUtf8CharacterType();
    dbc_ = OdbcHandle::Allocate(SQL_HANDLE_DBC, OdbcEnvironment::Shared(), SQL_HANDLE_ENV);
}

OdbcConnection::~OdbcConnection()
{
    if (connected_)
        SQLDisconnect(dbc_.Get());
}

void OdbcConnection::SetLoginTimeout(int seconds)
{
    loginTimeout_ = std::max(seconds, 0);
}

void OdbcConnection::SetQueryTimeout(int seconds)
{
    queryTimeout_ = std::max(seconds, 0);
    ApplyQueryTimeout();
}

void OdbcConnection::Connect(const ConnectionString::OdbcAttributes& given,
                             const OdbcDriverConfig::Driver* config)
{
    const OdbcDriverConfig::Driver driver =
        config ? *config : OdbcDriverConfig::DriverOf(given.dataSource);
    driver_ = DriverProfile::FromConfig(driver);
    // Named when the host ends: the driver it ran.
    HostClient::SetDriverLibrary(
        dbc_.Get(),
        QFile::encodeName(driver.Library.isEmpty() ? driver.Name : driver.Library).toStdString());
    // Two drivers take their time-outs from the connection string, psqlODBC its way of fetching;
    // no other driver is given keywords it does not know.
    // Appended to the end, so the password keeps its place.
    QString attributes = given.text;
    if (loginTimeout_ > 0) {
        // psqlODBC honours the attribute; MariaDB Connector/ODBC ignores it and reads CONN_TIMEOUT.
        OdbcDiagnostics::Check(
            SQLSetConnectAttrW(dbc_.Get(), SQL_ATTR_LOGIN_TIMEOUT,
                               reinterpret_cast<SQLPOINTER>(SQLULEN(loginTimeout_)), 0),
            SQL_HANDLE_DBC, dbc_.Get(), QStringLiteral("接続のタイムアウトを設定できません"));
        if (driver_.LoginTimeoutInAttributes())
            attributes += QStringLiteral(";CONN_TIMEOUT=%1").arg(loginTimeout_);
    }
    if (driver_.BusyTryMs() > 0) {
        // sqliteodbc keeps its own busy handler whatever PRAGMA busy_timeout says; the command
        // time-out is counted by RunWhileBusy.
        attributes += QStringLiteral(";Timeout=%1").arg(driver_.BusyTryMs());
    }
    // After the others: a driver reads an attribute given twice by its last value, and these
    // are never given by the user.
    const QString blockFetch = driver_.BlockFetchAttributes(given.dataSource);
    if (!blockFetch.isEmpty())
        attributes += u';' + blockFetch;
    const QString characterSet = driver_.CharacterSetAttributes();
    if (!characterSet.isEmpty())
        attributes += u';' + characterSet;
    driver_.ProbeEntryPoints();
    QElapsedTimer opening;
    opening.start();
    // The output string is not asked for: it would hold the password.
    SQLRETURN rc = SQL_ERROR;
    if (driver_.WideText()) {
        rc = SQLDriverConnectW(
            dbc_.Get(), nullptr,
            const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(attributes.utf16())), SQL_NTS,
            nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    } else {
        QByteArray utf8 = attributes.toUtf8();
        rc = SQLDriverConnect(dbc_.Get(), nullptr, reinterpret_cast<SQLCHAR*>(utf8.data()),
                              SQLSMALLINT(utf8.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        utf8.fill('\0');
    }
    if (!SQL_SUCCEEDED(rc)) {
        // A driver may echo the attribute string it was given: the password's attribute is taken
        // out of the messages, and nothing else, so that they read as the driver wrote them.
        OdbcDiagnostics::Throw(SQL_HANDLE_DBC, dbc_.Get(),
                               QStringLiteral("データソースに接続できません"),
                               OdbcDiagnostics::Secret{attributes, given.passwordBegin,
                                                       given.passwordLength, given.password});
    }
    connected_ = true;

    // The facts the user reads hold the product and driver names the layer goes by too.
    facts_ = OdbcInfo::ReadFacts(dbc_.Get());
    facts_.FetchSettings = blockFetch;
    identifierQuote_ = InfoText(SQL_IDENTIFIER_QUOTE_CHAR).trimmed();
    SQLUSMALLINT identifierCase = 0;
    if (SQL_SUCCEEDED(SQLGetInfoW(dbc_.Get(), SQL_IDENTIFIER_CASE, &identifierCase,
                                  sizeof identifierCase, nullptr)))
        identifierCase_ = identifierCase;
    driver_.Identify(facts_);
    // What the driver was told, the password's value left out.
    QString settings = attributes;
    if (given.passwordBegin >= 0)
        settings.replace(given.passwordBegin, given.passwordLength, QStringLiteral("{}"));
    facts_.Protection = ProtectionReader::Read(*this, given.dataSource, settings);
    facts_.Rights = AccountRights::Read(*this);
    facts_.OpeningMs = double(opening.nsecsElapsed()) / 1e6;
    ApplyQueryTimeout();
    // In UTC the text of a timestamptz (psqlODBC) or a TIMESTAMP (MariaDB) names one instant even
    // in the hour a zone's clocks go back, whatever zone the server or the account is set to; the
    // value model shows it with "+00".
    if (driver_.SessionInUtc())
        ExecSessionSetting(driver_.UtcSessionSetting());
}

void OdbcConnection::ApplyQueryTimeout()
{
    if (!connected_)
        return;
    if (driver_.QueryTimeoutAsSessionSetting()) {
        // The server's own limit also ends a row-lock wait.
        // 0 sets no limit of ours, which leaves the server's own.
        ExecSessionSetting(
            queryTimeout_ > 0
                ? QStringLiteral("SET SESSION max_statement_time = %1").arg(queryTimeout_)
                : QStringLiteral("SET SESSION max_statement_time = DEFAULT"));
    }
}

// On a bare statement handle: OdbcStatement stands on the connection, not under it.
void OdbcConnection::ExecSessionSetting(const QString& sql)
{
    const OdbcHandle stmt = OdbcHandle::Allocate(SQL_HANDLE_STMT, dbc_.Get(), SQL_HANDLE_DBC);
    SQLRETURN rc = SQL_ERROR;
    if (driver_.WideText()) {
        rc = SQLExecDirectW(stmt.Get(),
                            const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(sql.utf16())),
                            SQL_NTS);
    } else {
        QByteArray utf8 = sql.toUtf8();
        rc = SQLExecDirect(stmt.Get(), reinterpret_cast<SQLCHAR*>(utf8.data()),
                           SQLINTEGER(utf8.size()));
    }
    if (rc != SQL_NO_DATA)
        OdbcDiagnostics::Check(rc, SQL_HANDLE_STMT, stmt.Get(),
                               QStringLiteral("SQL を実行できません"));
}

SQLRETURN OdbcConnection::RunWhileBusy(const std::function<SQLRETURN()>& call, short handleType,
                                       void* handle, BusyCall what) const
{
    const int tryMs = driver_.BusyTryMs();
    const bool repeatable = what == BusyCall::Commit || !inTransaction_ || !transactionUsed_;
    if (what == BusyCall::Statement && inTransaction_)
        transactionUsed_ = true;
    QElapsedTimer waited;
    waited.start();
    bool answeredAtOnce = false;
    for (;;) {
        QElapsedTimer attempt;
        attempt.start();
        const SQLRETURN rc = call();
        if (rc != SQL_ERROR || tryMs <= 0 || !repeatable)
            return rc;
        // SQLite answers busy without waiting where waiting can't help (each of two connections
        // holds what the other wants); that, and any other error, is reported as it came. Once
        // is let pass: sqliteodbc's cancel of an earlier statement can cut the next wait short.
        if (attempt.elapsed() < tryMs / 2 && std::exchange(answeredAtOnce, true))
            return rc;
        const QList<TDiagRecord> records = OdbcDiagnostics::Read(handleType, handle);
        if (records.isEmpty() || !driver_.IsBusyCode(records.first().NativeError))
            return rc;
        if (queryTimeout_ > 0 && waited.elapsed() >= qint64(queryTimeout_) * 1000)
            return rc;
        const DatabaseJob* job = DatabaseJob::Current();
        if (job && job->CancelRequested())
            return rc;
    }
}

void OdbcConnection::Disconnect()
{
    if (!connected_)
        return;
    OdbcDiagnostics::Check(SQLDisconnect(dbc_.Get()), SQL_HANDLE_DBC, dbc_.Get(),
                           QStringLiteral("接続を閉じられません"));
    connected_ = false;
}

QString OdbcConnection::HostEnd() const
{
    return QString::fromStdString(HostClient::EndOf(dbc_.Get()));
}

void OdbcConnection::MarkLost() noexcept
{
    connected_ = false;
}

QString OdbcConnection::InfoText(unsigned short info) const
{
    return OdbcInfo::Text(dbc_.Get(), info);
}
