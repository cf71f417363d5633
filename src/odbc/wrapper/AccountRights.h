#pragma once

#include <QString>
#include <QStringList>

class OdbcConnection;

// What the logged-in account may do with EMP, as the server answers for it right after the
// opening, and whether the server or the session takes no changes at all.
struct AccountRights {
    // Why nothing at all can be changed through this connection.
    enum class ReadOnly {
        No,
        Standby,  // PostgreSQL in recovery (a hot standby)
        Server,  // MariaDB's read_only, for an account it applies to
        Session,  // default_transaction_read_only / tx_read_only of the session
        Connection,  // the driver was told to open the connection read-only
        File,  // SQLite: the database file is not writable by this user
        Folder,  // SQLite: its folder is not, so no journal can be written beside it
    };

    // Whether the server was asked (false for a product whose rights are not read, or when the
    // question failed: ReadError then holds the server's words). Unknown rights refuse nothing.
    bool Known = false;
    QString ReadError;

    // EMP as SELECT * FROM EMP finds it: whether there is one, and its schema and name as the
    // server spells them (SQLite: the file, Schema empty).
    bool TableFound = false;
    QString Schema;
    QString TableName;

    // On the whole table: SELECT and UPDATE/INSERT on every column, DELETE on the table. Where
    // Update or Insert is false, the columns that may still be updated or given in an insert, as
    // the server spells them.
    bool Select = false;
    bool Insert = false;
    bool Update = false;
    bool Delete = false;
    QStringList InsertColumns;
    QStringList UpdateColumns;
    // Whether column names differ by case (PostgreSQL) or not (MariaDB, SQLite).
    bool ColumnCaseMatters = false;
    // PostgreSQL locks a row before it changes it, which takes UPDATE on some column: without it
    // a DELETE right alone deletes nothing here.
    bool DeleteNeedsUpdate = false;

    ReadOnly ReadOnlyBy = ReadOnly::No;
    // The setting or the path behind ReadOnlyBy ("default_transaction_read_only", the file).
    QString ReadOnlyDetail;

    // Whether the account may update, or name in an insert, this column of EMP.
    bool MayUpdate(const QString& column) const;
    bool MayInsert(const QString& column) const;
    // Whether it may update some column, insert a row, delete one (read-only counted).
    bool MayUpdateAny() const;
    bool MayInsertAny() const;
    bool MayDelete() const;
    // Why the account may not make the change, in a sentence for the user; empty where it may.
    // An empty column: the record as a whole (some column may be updated, some row inserted).
    QString UpdateRefusal(const QString& column = QString()) const;
    QString InsertRefusal(const QString& column = QString()) const;
    QString DeleteRefusal() const;
    // Why nothing can be changed (ReadOnlyBy in words); empty for ReadOnly::No.
    QString ReadOnlyText() const;
    // Whether the rights were read and EMP was found: only then do they speak about its columns.
    bool AboutTable() const { return Known && TableFound; }

    // Asks the server with one statement on the open connection; never throws for what it finds
    // (a failure of the question itself goes into ReadError).
    static AccountRights Read(const OdbcConnection& connection);
};
