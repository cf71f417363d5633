#pragma once

#include "ConnectionFacts.h"
#include "ConnectionString.h"
#include "DriverProfile.h"
#include "OdbcHandle.h"

#include <QString>

// An ODBC environment and connection, with what the layer needs to know about the driver.
class OdbcConnection {
public:
    OdbcConnection();
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    // SQLDriverConnectW without prompting, to the data source the attributes name (empty: the
    // default one). On failure throws EDatabaseError with every diagnostic record, the password
    // taken out of any echo of the attribute string in their texts. config: the data source's
    // driver as the driver manager's configuration names it, when the caller has read it already.
    void Connect(const ConnectionString::OdbcAttributes& attributes,
                 const OdbcDriverConfig::Driver* config = nullptr);
    // Seconds the opening may take (0: as long as the driver and the network take); set before
    // Connect.
    void SetLoginTimeout(int seconds);
    // Seconds a statement may run, lock waits included (0: no limit). Drivers differ in which of
    // the ODBC attribute, a session setting or a connection attribute they honour (the .cpp says
    // which); on SQLite a change applies from the next Connect.
    void SetQueryTimeout(int seconds);
    int QueryTimeout() const noexcept { return queryTimeout_; }
    // Whether each statement carries SQL_ATTR_QUERY_TIMEOUT (not where a session setting does).
    bool QueryTimeoutOnStatements() const noexcept
    {
        return queryTimeout_ > 0 && !driver_.QueryTimeoutAsSessionSetting();
    }
    // Throws when the driver refuses to disconnect (the connection then stays usable).
    void Disconnect();
    bool IsConnected() const noexcept { return connected_; }

    SQLHDBC Handle() const noexcept { return dbc_.Get(); }

    // What the driver and the server are, and how to speak to them; complete once connected.
    const DriverProfile& Driver() const noexcept { return driver_; }
    // SQL_IDENTIFIER_QUOTE_CHAR; empty when the driver does not quote identifiers.
    QString IdentifierQuote() const { return identifierQuote_; }
    // Whether names differing only in case name different objects (SQL_IC_SENSITIVE).
    bool IdentifiersCaseSensitive() const noexcept { return identifierCase_ == SQL_IC_SENSITIVE; }
    // Whether the driver takes UTF-16 itself; otherwise statements, text parameters and text
    // values go to it as UTF-8 through the narrow entry points (OdbcDriverConfig::HasWideEntryPoints).
    bool WideText() const noexcept { return driver_.WideText(); }
    // What the driver manager and the driver said about this connection when it opened.
    const ConnectionFacts& Facts() const noexcept { return facts_; }

private:
    QString InfoText(unsigned short info) const;
    void ApplyQueryTimeout();
    void ExecSessionSetting(const QString& sql);

    OdbcHandle dbc_;
    bool connected_ = false;
    QString identifierQuote_;
    unsigned short identifierCase_ = 0;
    ConnectionFacts facts_;
    DriverProfile driver_;
    int loginTimeout_ = 0;
    int queryTimeout_ = 0;
};
