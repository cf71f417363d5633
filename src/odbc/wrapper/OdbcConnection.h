#pragma once

#include "ConnectionFacts.h"
#include "OdbcHandle.h"
#include "odbc/driver/ConnectionString.h"
#include "odbc/driver/DriverProfile.h"

#include <QString>
#include <functional>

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
    // the ODBC attribute, a session setting or our own count of a lock wait they honour (the
    // .cpp says which).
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
    // Why the driver host of this connection ended (what it died of, and the driver), or empty
    // while it runs. Once it has ended, every call on the connection fails with that text.
    QString HostEnd() const;
    // The connection counts as closed from now on: its host has ended.
    void MarkLost() noexcept;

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

    // What RunWhileBusy may run again: a statement, or the commit of the open transaction.
    enum class BusyCall { Statement, Commit };
    // Makes `call` (one ODBC call on `handle`) and, where the driver cuts its lock wait short
    // (DriverProfile::BusyTryMs), makes it again while it fails only for the lock: between tries
    // it stops when the job is cancelled, and at the command time-out it returns the driver's
    // error. Run again is only a call that can't have done anything yet: a statement in
    // autocommit mode or the first of a transaction (which holds no lock yet), or a commit.
    SQLRETURN RunWhileBusy(const std::function<SQLRETURN()>& call, short handleType, void* handle,
                           BusyCall what) const;
    // Called by OdbcTransaction when autocommit goes off and back on.
    void SetInTransaction(bool inTransaction) noexcept
    {
        inTransaction_ = inTransaction;
        transactionUsed_ = false;
    }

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
    bool inTransaction_ = false;
    // A statement of the open transaction has run: it may hold locks, so no other is run again.
    mutable bool transactionUsed_ = false;
};
