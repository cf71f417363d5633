#pragma once

#include "ResultFetcher.h"
#include "odbc/driver/DriverProfile.h"
#include "values/FieldValue.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class OdbcConnection;
class OdbcStatement;
class ParameterList;
class TDataSet;
class TField;

// Writes the changes of a client-side result back with SQL of its own. A result can be written
// when its statement provably reads unrenamed columns of one table or view and the driver's
// description of every column agrees, and a row can be found again: by the table's primary key
// when the result holds all of it, else by the values of the columns that compare exactly.
//
// Every write runs in its own transaction: it reads the target row again with a locking read,
// compares every column with what was read at Open, in this program and exactly, then writes
// with the narrowest condition the server offers and reads the row back as stored. A row that
// was changed, deleted or can't be told apart is refused before anything is written; a write the
// server answers with a warning is rolled back.
class WriteBack {
public:
    WriteBack(OdbcConnection& connection, const QString& sql,
              const std::vector<std::unique_ptr<TField>>& fields,
              const std::vector<ColumnOrigin>& origins);

    bool CanModify() const { return reason_.isEmpty(); }
    // Why it can't, for the user.
    const QString& ReadOnlyReason() const { return reason_; }

    // The three writes. A failure of any says what became of the write where that is not plain:
    // a lost connection, a commit that failed, a table that can't roll back.
    // Writes the record being edited in `dataSet`, stored as storage record `record`, and gives
    // back its row as stored (every field), or nothing where it can't be read back exactly.
    std::vector<FieldValue> Update(OdbcConnection& connection, const TDataSet& dataSet, int record);
    // Inserts the record being inserted in `dataSet`; gives back its row as Update does.
    std::vector<FieldValue> Insert(OdbcConnection& connection, const TDataSet& dataSet);
    // Deletes the row of storage record `record` of `dataSet`.
    void Delete(OdbcConnection& connection, const TDataSet& dataSet, int record);
    // What the database did otherwise than written, for the user, after the last write that
    // succeeded: the columns it stored other values in, other rows it removed. Empty if nothing.
    const QString& Notice() const { return notice_; }
    // The storage records of the data set, besides the one written, whose rows the last write
    // removed from the relation (where rows are found by a key).
    const std::vector<int>& Gone() const { return gone_; }

    static QString QuoteIdentifier(const QString& name, const QString& quote);

private:
    // A condition: the column's SQL text, and whether it is "IS NULL" rather than "= ?"; or,
    // Raw, a whole predicate with its own markers.
    struct Condition {
        QString Column;
        bool IsNull = false;
        bool Raw = false;
    };
    // How far a write has come, for the report of a failure.
    enum class Stage { Checking, Writing, Written, Committing, Committed };
    struct Locked {
        std::vector<FieldValue> Row;  // every field, as the server holds it now
        QStringList Locator;  // ctid and tableoid, or rowid, where used
    };

    // The conditions that find a row by key or identity, from values per field; a keyless
    // identity of the fields in `only` where given.
    QList<Condition> Identity(const std::vector<FieldValue>& values, ParameterList& params,
                              const std::vector<bool>& only = {}) const;
    // SQLite: whether a value finds its row by the text the driver showed for it.
    bool ExactByText(std::size_t field, const FieldValue& value) const;
    // An SQL test, beside the column in the locking read, that ends in 1 where the value stored
    // is exactly what the driver's text for it says (on SQLite after the storage class); empty
    // where the driver's text always is.
    QString Witness(const TField& field) const;
    std::vector<FieldValue> StoredRow(const TDataSet& dataSet, int record) const;
    // Takes the lock this engine needs, reads the row again and requires it to be exactly the
    // one that was read.
    Locked LockAndCompare(OdbcConnection& connection, const TDataSet& dataSet, int record);
    // Two rows the locking read found for one (their fields from `fieldsAt` on): throws why
    // they can't be told apart where a column shows it (ExactlyOne refuses the rest).
    void RefuseAlike(const std::vector<FieldValue>& first, const std::vector<FieldValue>& second,
                     std::size_t fieldsAt) const;
    // The locking read's witnesses (from `checksAt` on in `row`, one for each field of
    // `witnessed`): throws for a value of `read` the database does not hold exactly.
    void CheckWitnesses(const std::vector<FieldValue>& read, const std::vector<FieldValue>& row,
                        std::size_t checksAt, const std::vector<std::size_t>& witnessed) const;
    // The narrowest condition for the locked row.
    QList<Condition> Narrow(const Locked& locked, ParameterList& params) const;
    // The condition of a row locator (ctid and tableoid, or rowid); empty for none.
    static QList<Condition> ByLocator(const QStringList& locator, ParameterList& params);
    // After a write statement, in its transaction: the row as the relation now holds it, read by
    // a query of its own, by `locator` where there is one, else by the key or the exact columns
    // of `expected`. Nothing where that finds not exactly one row.
    std::vector<FieldValue> FindWritten(OdbcConnection& connection, const QStringList& locator,
                                        const std::vector<FieldValue>& expected) const;
    // The rows of the relation that meet `where`; every row for an empty one.
    qint64 Count(OdbcConnection& connection, const QList<Condition>& where,
                 ParameterList& params) const;
    // Whether the locked row is still there exactly as it was locked.
    bool StillThere(OdbcConnection& connection, const Locked& locked) const;
    // The names of the columns whose stored value is not the one expected, for the notice.
    QStringList ChangedColumns(const std::vector<FieldValue>& expected,
                               const std::vector<FieldValue>& stored) const;
    // Sets notice_: the row could not be read back (`unseen`), the changed columns, and the rows
    // the relation lost or gained beyond the write's own (`othersGone`).
    void Tell(bool unseen, const QStringList& changed, qint64 othersGone);
    // A write statement's locator columns read back (PostgreSQL: RETURNING ctid, tableoid).
    QString ReturningLocator() const;
    // The rows a statement with ReturningLocator gave (none where it gave no result, `result`
    // false), and the locator where it gave one.
    static qint64 ReturnedLocator(OdbcStatement& stmt, bool result, QStringList& locator);
    // After a write that removed other rows: the records of `dataSet` but `except` whose key the
    // relation no longer holds.
    std::vector<int> GoneRecords(OdbcConnection& connection, const TDataSet& dataSet,
                                 int except) const;
    std::vector<FieldValue> ReadBack(OdbcConnection& connection, const QString& where,
                                     ParameterList& params) const;
    void CheckStorable(const TDataSet& dataSet) const;
    // A value written into field `i`: on SQLite, in a column without a type, as the storage
    // class its spelling says (LearnTable first).
    void AddWritten(ParameterList& params, std::size_t i, const FieldValue& value) const;
    // Facts about the table, asked once at the first write.
    void LearnTable(OdbcConnection& connection);
    // SQLite: whether rows have a rowid, what a statement counts, the columns' affinities, the
    // triggers and the keys' actions.
    void LearnSqliteTable(OdbcConnection& connection);
    // MariaDB, keyless rows: the character set of each text column.
    void LearnCharsets(OdbcConnection& connection);
    // MariaDB: whether the relation is a table or a view that reads one row of one table for each
    // of its rows, whether that can roll back, whether it has triggers; at Open.
    void LearnMariaDbRelation(OdbcConnection& connection);
    // Long columns that compare exactly on this server join a keyless identity.
    void AddLongColumnsToIdentity();
    // Runs one write, `write(stage)`; a failure is given back with what became of the write.
    template <typename Write>
    auto Reported(Write&& write) -> decltype(write(std::declval<Stage&>()));
    // After a write statement: a warning, the driver's or (MariaDB) the server's, throws.
    // A refusal that the driver passed on as a warning sets `stage` back to Writing.
    void ThrowOnWarnings(OdbcConnection& connection, OdbcStatement& stmt, Stage& stage) const;
    // A MariaDB UPDATE that changed nothing: the row must hold the typed values now.
    void RequireUnchanged(OdbcConnection& connection, const Locked& locked,
                          const TDataSet& dataSet) const;

    // Why the driver's description of the result rules out writing it (empty where it does
    // not): a computed column, several tables, a column twice. Also sets which fields compare
    // exactly and which are long.
    QString DescriptionProblem(OdbcConnection& connection,
                               const std::vector<std::unique_ptr<TField>>& fields,
                               const std::vector<ColumnOrigin>& origins, Qt::CaseSensitivity names);
    // The fields of the primary key's columns; none where one of them is not in the result.
    static std::vector<int> KeyFields(const QStringList& key,
                                      const std::vector<std::unique_ptr<TField>>& fields,
                                      Qt::CaseSensitivity names);

    // Update: "column = ?" for each modified field.
    QStringList SetClauses(const TDataSet& dataSet) const;
    // Update of a row found by its values: the identity of the fields the write leaves alone,
    // where it finds the row alone before the write; else none.
    QList<Condition> UntouchedIdentity(OdbcConnection& connection, const TDataSet& dataSet,
                                       const std::vector<FieldValue>& row,
                                       ParameterList& params) const;
    // Runs the UPDATE (with ReturningLocator, which then gives the row's new locator) and
    // checks it for warnings; the rows it wrote.
    qint64 ExecuteUpdate(OdbcConnection& connection, OdbcStatement& stmt, const QString& update,
                         Stage& stage, QStringList& locator) const;
    // Throws unless the UPDATE wrote the one row, or (MariaDB) left it holding the typed values.
    void CheckUpdatedRows(OdbcConnection& connection, const Locked& locked, const TDataSet& dataSet,
                          qint64 rows) const;
    QString InsertStatement(const QStringList& columns, const QStringList& marks) const;
    // Insert: ChangedColumns of the fields that were typed (`modified`); the others hold what the
    // database chose.
    QStringList ChangedTypedColumns(const std::vector<FieldValue>& typed,
                                    const std::vector<bool>& modified,
                                    const std::vector<FieldValue>& stored) const;
    // Runs the INSERT and checks it for warnings: with `returning` (the locator then given
    // back), else RETURNING every column where the server has it (the row in `returned`), else
    // plain. The rows it wrote.
    qint64 ExecuteInsert(OdbcConnection& connection, OdbcStatement& stmt, const QString& insert,
                         const QString& returning, Stage& stage, QStringList& locator,
                         std::vector<FieldValue>& returned) const;

    QString Columns() const;
    QString Where(const QList<Condition>& where) const;

    QString reason_;
    QString table_;  // quoted, qualified as the driver reported it
    QString tableName_;  // unquoted
    QString tableQualifier_;  // unquoted schema (PostgreSQL) or catalog
    QString quote_;
    DriverProfile driver_;  // the connection's, as it was at construction
    bool keyed_ = false;
    std::vector<int> key_;  // fields of the primary key
    std::vector<bool> exact_;  // per field: takes part in a keyless identity
    std::vector<bool> long_;  // per field
    std::vector<const TField*> fields_;
    bool learned_ = false;
    bool rowLocator_ = false;  // ctid + tableoid (PostgreSQL tables), rowid (SQLite)
    bool lockTables_ = false;  // MariaDB relations not shown to have transactions
    bool triggers_ = false;  // the table has triggers, which may change what was written
    // Triggers, rules or a key's actions may change or remove other rows of the relation: every
    // write counts the relation's rows before and after.
    bool othersMayChange_ = false;
    bool countsRows_ = true;  // a write's row count counts the rows it wrote (not SQLite views')
    QString notice_;
    std::vector<int> gone_;
    bool relationLearned_ = false;
    std::vector<QString> charset_;  // MariaDB: per field, the text column's character set
    std::vector<char> affinity_;  // SQLite: per field, the declared type's (see Affinity())
};
