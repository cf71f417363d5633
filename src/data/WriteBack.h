#pragma once

#include "ResultFetcher.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class OdbcConnection;
class ParameterList;
class TDataSet;
class TField;

// Writes the changes of a client-side result back with SQL of its own. A result can be written
// when all its columns come from one base table and a row can be found again: by the table's
// primary key when the result holds all of it, else by the original values of every column that
// compares exactly (not long data, not floating point). Each write runs in its own transaction
// and must touch exactly one row, or it is rolled back and refused.
class WriteBack {
public:
    WriteBack(OdbcConnection& connection, const std::vector<std::unique_ptr<TField>>& fields,
              const std::vector<ColumnOrigin>& origins);

    bool CanModify() const { return reason_.isEmpty(); }
    // Why it can't, for the user.
    const QString& ReadOnlyReason() const { return reason_; }
    // Whether rows are found by their primary key rather than by all their values.
    bool Keyed() const { return keyed_; }

    // The record being edited in `dataSet`, stored as storage record `record`.
    void Update(OdbcConnection& connection, const TDataSet& dataSet, int record) const;
    // The record being inserted in `dataSet`.
    void Insert(OdbcConnection& connection, const TDataSet& dataSet) const;
    void Delete(OdbcConnection& connection, const TDataSet& dataSet, int record) const;

    // Statement texts. A condition on a NULL original is "IS NULL", any other "= ?".
    struct Condition {
        QString Column;
        bool IsNull = false;
    };
    static QString QuoteIdentifier(const QString& name, const QString& quote);
    static QString UpdateSql(const QString& table, const QStringList& columns,
                             const QList<Condition>& where, const QString& quote);
    static QString InsertSql(const QString& table, const QStringList& columns,
                             const QString& quote, bool mySqlFamily);
    static QString DeleteSql(const QString& table, const QList<Condition>& where,
                             const QString& quote);
    // Counts and locks the rows the conditions match.
    static QString CountSql(const QString& table, const QList<Condition>& where,
                            const QString& quote);

private:
    // The conditions that find `record` again, with the originals bound into `params`.
    QList<Condition> Identity(const TDataSet& dataSet, int record, ParameterList& params,
                              const std::vector<bool>& alsoCompare) const;
    void RequireOneRow(qint64 rows) const;

    QString reason_;
    QString table_;                 // quoted, qualified as the driver reported it
    QString quote_;
    bool keyed_ = false;
    bool mySqlFamily_ = false;
    std::vector<int> key_;          // fields of the primary key
    std::vector<bool> comparable_;  // per field
    std::vector<bool> long_;        // per field
};
