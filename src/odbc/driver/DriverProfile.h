#pragma once

#include "ConnectionString.h"
#include "OdbcDriverConfig.h"
#include "odbc/wrapper/ConnectionFacts.h"

#include <QString>
#include <QStringList>

// The database products the layers above treat apart.
enum class DbmsFamily { Other, SQLite, PostgreSQL, MariaDB, MySql, Oracle };

// The one description of a connection's driver and server: what they are, and how the rest of
// the program must speak to them. The driver's part comes from the driver manager's configuration
// before connecting (FromConfig), the server's from the information calls once connected
// (Identify). Every question about a driver or a product is asked here; nothing else compares
// library or product names.
class DriverProfile {
public:
    [[nodiscard]] static DriverProfile FromConfig(const OdbcDriverConfig::Driver& config);
    void Identify(const ConnectionFacts& facts);
    // Whether the driver answers SQL_DBMS_VER with the server library it was built against
    // rather than the one it runs on (sqliteodbc, which links SQLite into the process).
    [[nodiscard]] static bool ReportsBuiltVersion(const ConnectionFacts& facts);

    const OdbcDriverConfig::Driver& Config() const noexcept { return config_; }

    // How the driver's data sources name the server it reaches: the attributes that may hold the
    // host (the first one set counts) and the port, the port it takes when none is given (0: none
    // known), and whether the host may be a net service name (Oracle). No host keywords: the
    // driver reads a file.
    struct ServerKeywords {
        QStringList Host;
        QString Port;
        int DefaultPort = 0;
        bool ServiceName = false;
    };
    ServerKeywords Server() const;
    // Which of the driver's settings say what it checks of the server's certificate, and how
    // it reaches a server on this machine.
    enum class TlsSettings {
        Unknown,
        PsqlOdbc,  // SSLmode (CA in the attribute string), libpq's modes
        MariaDb,  // SSLVERIFY, TLSPEERFP / TLSPEERFPLIST; SOCKET for a local socket
    };
    TlsSettings Tls() const noexcept;
    // Known once connected: the statement whose one row gives the protocol and the cipher of this
    // session's encryption as the server reports them (NULL for both: not encrypted); empty where
    // this program does not know how to ask the product.
    QString ProtectionQuery() const;
    // How the driver reads its attribute string.
    ConnectionString::Driver Grammar() const;

    // Whether the driver takes UTF-16 itself; otherwise statements, text parameters and text
    // values go to it as UTF-8 through the narrow entry points. Asks the driver's library
    // (OdbcDriverConfig::HasWideEntryPoints); Connect does, once.
    void ProbeEntryPoints();
    bool WideText() const noexcept { return wideText_; }
    // Whether text parameters go to the driver as UTF-8 (SQL_C_CHAR) rather than UTF-16: where
    // the driver has no wide entry points, and on MariaDB Connector/ODBC, which appends a NUL
    // byte to a UTF-16 parameter holding a character whose low byte is 0xD8 or 0xD9 (高, ヘ, Ù)
    // and whose connection then reads UTF-8 (CharacterSetAttributes), as its text is fetched.
    bool TextParametersInUtf8() const noexcept
    {
        return !wideText_ || kind_ == ConnectionString::DriverKind::MariaDb;
    }
    // Attributes that make the connection's character set UTF-8, to append to the attribute
    // string: "CHARSET=utf8mb4" for MariaDB Connector/ODBC, whose data source may name another
    // (its text is read and sent as UTF-8). Empty for other drivers.
    QString CharacterSetAttributes() const;

    // Known once connected.
    DbmsFamily Family() const noexcept { return family_; }
    bool IsSQLite() const noexcept { return family_ == DbmsFamily::SQLite; }
    bool IsPostgreSQL() const noexcept { return family_ == DbmsFamily::PostgreSQL; }
    bool IsMariaDB() const noexcept { return family_ == DbmsFamily::MariaDB; }
    // MySQL and MariaDB: an UPDATE reports the rows it changed, not those it matched, and an
    // INSERT of defaults only is spelled "() VALUES ()".
    bool IsMySqlFamily() const noexcept
    {
        return family_ == DbmsFamily::MariaDB || family_ == DbmsFamily::MySql;
    }

    // How time-outs are sent. MariaDB Connector/ODBC ignores SQL_ATTR_LOGIN_TIMEOUT and reads
    // CONN_TIMEOUT from the attribute string.
    bool LoginTimeoutInAttributes() const noexcept { return connTimeout_; }
    // sqliteodbc ignores SQL_ATTR_QUERY_TIMEOUT, and neither SQLCancel nor PRAGMA busy_timeout
    // ends its wait for a lock: the wait it makes is cut to this many ms (its Timeout attribute),
    // and the statement is run again while it answers IsBusyCode (OdbcConnection::RunWhileBusy).
    // 0: the driver's own wait is the whole wait.
    int BusyTryMs() const noexcept { return sqliteOdbc_ ? 150 : 0; }
    bool IsBusyCode(int nativeError) const noexcept;
    // Connector/ODBC answers SQL_ATTR_QUERY_TIMEOUT with 01S02 and does not apply it: the
    // session's max_statement_time stands in for it.
    bool QueryTimeoutAsSessionSetting() const noexcept { return IsMariaDB(); }
    // Attributes that make the driver hand out a result in blocks instead of reading it whole
    // at execute, to append to the attribute string of a connection to `dataSource`: psqlODBC's
    // cursor fetch (UseDeclareFetch=1), unless the data source (odbc.ini) or the driver's entry
    // (odbcinst.ini) sets UseDeclareFetch itself. Empty for other drivers.
    QString BlockFetchAttributes(const QString& dataSource) const;
    // The session runs in UTC, so that a timestamp's text names one instant also in the hour a
    // zone's clocks go back: psqlODBC drops the offset of a timestamptz, and MariaDB gives a
    // TIMESTAMP in the session's zone without one.
    bool SessionInUtc() const noexcept { return IsPostgreSQL() || IsMySqlFamily(); }
    // The statement that puts the session in UTC, where SessionInUtc.
    QString UtcSessionSetting() const;
    // The server reads typed text by the column's own type (PostgreSQL's input functions).
    bool ReadsTextOnServer() const noexcept { return IsPostgreSQL(); }

    // The SQL of writing rows back.
    enum class RowLock {
        None,  // no locking clause every server knows: the row is only compared
        ForUpdate,  // SELECT ... FOR UPDATE
        ForUpdateUnlessTableLocked,  // FOR UPDATE, unless the table was locked as a whole
        WriteFirst,  // a write that changes nothing takes the write lock before the read
    };
    RowLock LockForm() const noexcept;
    enum class Locator {
        None,
        CtidAndTableoid,  // two texts: ctid::text, tableoid::text
        Rowid,  // one text: CAST(rowid AS TEXT)
    };
    // What finds one row again besides its values, where the table has it.
    Locator RowLocator() const noexcept;
    // Whether "INSERT ... RETURNING columns" gives the values the server chose (defaults,
    // generated keys) by which the new row is found again. (PostgreSQL's rows are found by the
    // ctid it returns instead: through a view, RETURNING gives what a trigger says.)
    bool InsertReturnsRows() const noexcept { return family_ == DbmsFamily::MariaDB; }
    // An UPDATE reports the rows it changed, not those it matched.
    bool CountsChangedRows() const noexcept { return IsMySqlFamily(); }
    // The clause of an INSERT that gives no column.
    QString DefaultsOnlyInsert() const;
    // What follows UPDATE or INSERT so that a conflict fails the statement instead of being
    // resolved by the table's own clause (SQLite's ON CONFLICT REPLACE deletes the other row):
    // " OR ABORT", or empty where a table has no such clause.
    QString AbortOnConflict() const { return IsSQLite() ? QStringLiteral(" OR ABORT") : QString(); }
    // A COMMIT the server answers with an error, on a connection that is still there, rolled the
    // transaction back (PostgreSQL: a deferred constraint that fails).
    bool FailedCommitRollsBack() const noexcept { return IsPostgreSQL(); }
    // Tables may live in an engine without transactions (MyISAM, Aria), and a view's rows are
    // followed to their table through information_schema.
    bool TablesMayLackTransactions() const noexcept { return IsMySqlFamily(); }
    // The statement's warnings are read from the server (SHOW WARNINGS): the driver passes on
    // none of a statement with parameters.
    bool WarningsFromServer() const noexcept { return IsMySqlFamily(); }
    // Native error codes that mean the connection was lost (besides the states 08xxx).
    bool IsLostConnectionCode(int nativeError) const noexcept;
    // Text columns compare other case, accents and trailing blanks as equal: a row is found by
    // its text's bytes in the column's own character set.
    bool TextMatchedAsBytes() const noexcept { return IsMySqlFamily(); }
    // The driver reads every value as the server's text of it (sqliteodbc), so a row is found
    // by that text and a value's storage class is checked beside it.
    bool MatchesByDriverText() const noexcept { return IsSQLite(); }
    // The driver shows a date before Christ without its era (psqlODBC).
    bool DatesMayLoseEra() const noexcept { return IsPostgreSQL(); }
    // Long values can be compared in a WHERE clause; text by its type's equality where
    // TextEqualityByType, otherwise always exactly.
    bool ComparesLongValues() const noexcept
    {
        return IsSQLite() || IsPostgreSQL() || IsMySqlFamily();
    }
    bool TextEqualityByType() const noexcept { return IsPostgreSQL(); }

private:
    OdbcDriverConfig::Driver config_;
    ConnectionString::DriverKind kind_ = ConnectionString::DriverKind::Standard;
    bool connTimeout_ = false;
    bool sqliteOdbc_ = false;
    bool wideText_ = true;
    DbmsFamily family_ = DbmsFamily::Other;
};
