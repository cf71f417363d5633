#include "WriteBack.h"

#include "DataSet.h"
#include "DatabaseError.h"
#include "Field.h"
#include "FieldColumn.h"
#include "OdbcConnection.h"
#include "OdbcStatement.h"
#include "OdbcTransaction.h"
#include "ParameterList.h"

#include <QRegularExpression>
#include <sqlext.h>
#include <algorithm>

namespace {

const QString kComputed = QStringLiteral("計算列を含むため更新できません");
const QString kSeveralTables = QStringLiteral("複数のテーブルの結果のため更新できません");
const QString kNoKey = QStringLiteral("キーが特定できないため更新できません");
const QString kSameColumnTwice = QStringLiteral("同じ列を複数含むため更新できません");
const QString kUnquotable = QStringLiteral("列名を引用できないため更新できません");

bool Comparable(const TField& field, bool isLong)
{
    if (isLong)
        return false;
    switch (field.DataType) {
    case TFieldType::ftFloat:
    case TFieldType::ftUnknown:
        return false;
    case TFieldType::ftTime:
        // A time whose column reports no fraction digits is read without a fraction, yet
        // sqliteodbc reports none for a stored "10:00:00.5": compared, it could match another
        // row's time.
        return false;
    case TFieldType::ftDateTime:
        // Storage keeps microseconds; a finer column would not compare equal.
        return field.Scale <= 6;
    default:
        return true;
    }
}

// The primary key's column names in key order; empty when the table has none or the driver
// can't say (then rows are found by their values instead, which is just as safe).
QStringList PrimaryKey(OdbcConnection& connection, const ColumnOrigin& origin, const QString& table)
{
    QStringList names;
    try {
        OdbcStatement stmt(connection);
        auto arg = [](const QString& text) {
            return text.isEmpty()
                ? nullptr
                : const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text.utf16()));
        };
        const SQLRETURN rc =
            SQLPrimaryKeysW(stmt.Handle(), arg(origin.Catalog), SQL_NTS, arg(origin.Schema),
                            SQL_NTS, arg(table), SQL_NTS);
        if (!SQL_SUCCEEDED(rc))
            return {};
        QList<QPair<int, QString>> columns;
        while (SQL_SUCCEEDED(SQLFetch(stmt.Handle()))) {
            SQLWCHAR name[512] = {};
            SQLLEN length = 0;
            SQLSMALLINT sequence = 0;
            SQLLEN sequenceIndicator = 0;
            if (!SQL_SUCCEEDED(SQLGetData(stmt.Handle(), 4, SQL_C_WCHAR, name, sizeof name, &length))
                || !SQL_SUCCEEDED(SQLGetData(stmt.Handle(), 5, SQL_C_SSHORT, &sequence, 0,
                                             &sequenceIndicator)))
                return {};
            columns.append({sequence, QString::fromUtf16(reinterpret_cast<const char16_t*>(name))});
        }
        std::sort(columns.begin(), columns.end());
        for (const auto& column : columns)
            names.append(column.second);
    } catch (const EDatabaseError&) {
        return {};
    }
    return names;
}

QString Qualified(const ColumnOrigin& origin, const QString& table, const QString& quote)
{
    // Schema where the driver has schemas (PostgreSQL), else catalog (MariaDB's database,
    // SQLite's "main").
    const QString qualifier = !origin.Schema.isEmpty() ? origin.Schema : origin.Catalog;
    const QString name = WriteBack::QuoteIdentifier(table, quote);
    return qualifier.isEmpty() ? name : WriteBack::QuoteIdentifier(qualifier, quote) + u'.' + name;
}

QString Conditions(const QList<WriteBack::Condition>& where, const QString& quote)
{
    QStringList parts;
    for (const auto& c : where)
        parts.append(WriteBack::QuoteIdentifier(c.Column, quote)
                     + (c.IsNull ? QStringLiteral(" IS NULL") : QStringLiteral(" = ?")));
    return parts.join(QStringLiteral(" AND "));
}

}  // namespace

WriteBack::WriteBack(OdbcConnection& connection,
                     const std::vector<std::unique_ptr<TField>>& fields,
                     const std::vector<ColumnOrigin>& origins)
    : quote_(connection.IdentifierQuote()), mySqlFamily_(connection.IsMySqlFamily())
{
    const Qt::CaseSensitivity names =
        connection.IdentifiersCaseSensitive() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    comparable_.assign(fields.size(), false);
    long_.assign(fields.size(), false);
    if (fields.empty()) {
        reason_ = kComputed;
        return;
    }

    // One base table for every column.
    const TField* first = nullptr;
    std::size_t firstIndex = 0;
    bool computed = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TField& f = *fields[i];
        long_[i] = origins[i].Long;
        comparable_[i] = Comparable(f, origins[i].Long);
        if (f.BaseTableName.isEmpty() || f.BaseColumnName.isEmpty()) {
            computed = true;
            continue;
        }
        if (!first) {
            first = &f;
            firstIndex = i;
        } else if (f.BaseTableName.compare(first->BaseTableName, names) != 0
                   || origins[i].Schema != origins[firstIndex].Schema
                   || origins[i].Catalog != origins[firstIndex].Catalog
                   || origins[i].Table != origins[firstIndex].Table) {
            reason_ = kSeveralTables;
            return;
        }
    }
    if (computed || !first) {
        reason_ = kComputed;
        return;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        for (std::size_t j = i + 1; j < fields.size(); ++j) {
            if (fields[i]->BaseColumnName.compare(fields[j]->BaseColumnName, names) == 0) {
                reason_ = kSameColumnTwice;
                return;
            }
        }
    }
    // Without a quote character only plain names can be written safely.
    if (quote_.isEmpty()) {
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
        auto isPlain = [](const QString& n) { return plain.match(n).hasMatch(); };
        const ColumnOrigin& origin = origins[firstIndex];
        bool ok = isPlain(first->BaseTableName)
            && (origin.Schema.isEmpty() || isPlain(origin.Schema))
            && (origin.Catalog.isEmpty() || isPlain(origin.Catalog));
        for (const auto& f : fields)
            ok = ok && isPlain(f->BaseColumnName);
        if (!ok) {
            reason_ = kUnquotable;
            return;
        }
    }
    table_ = Qualified(origins[firstIndex], first->BaseTableName, quote_);

    // Row identity: the primary key when every one of its columns is in the result.
    const QStringList key = PrimaryKey(connection, origins[firstIndex], first->BaseTableName);
    std::vector<int> keyFields;
    for (const QString& column : key) {
        int found = -1;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i]->BaseColumnName.compare(column, names) == 0)
                found = int(i);
        }
        if (found < 0) {
            keyFields.clear();
            break;
        }
        keyFields.push_back(found);
    }
    if (!keyFields.empty()) {
        keyed_ = true;
        key_ = keyFields;
        return;
    }
    if (std::find(comparable_.begin(), comparable_.end(), true) == comparable_.end())
        reason_ = kNoKey;
}

QList<WriteBack::Condition> WriteBack::Identity(const TDataSet& dataSet, int record,
                                                ParameterList& params,
                                                const std::vector<bool>& alsoCompare) const
{
    QList<Condition> where;
    std::vector<bool> use(comparable_.size(), false);
    if (keyed_) {
        for (int i : key_)
            use[std::size_t(i)] = true;
        // A changed double is compared too, which guards SQLite's NUMERIC columns (doubles
        // there); one that does not read back as the same value (sqliteodbc carries 15 digits)
        // is refused as changed, never overwritten. A REAL does not read back as the double it
        // was read as, and is left out.
        for (std::size_t i = 0; i < use.size(); ++i) {
            const TField& field = *dataSet.Fields(int(i));
            const bool isDouble = field.DataType == TFieldType::ftFloat && field.SqlType != SQL_REAL;
            use[i] = use[i] || (alsoCompare[i] && (comparable_[i] || (isDouble && !long_[i])));
        }
    } else {
        use = comparable_;
    }
    for (std::size_t i = 0; i < use.size(); ++i) {
        if (!use[i])
            continue;
        const TField& field = *dataSet.Fields(int(i));
        const bool isNull = field.Column().IsNull(record);
        where.append({field.BaseColumnName, isNull});
        if (!isNull)
            params.AddStored(field, record);
    }
    return where;
}

void WriteBack::RequireOneRow(qint64 rows) const
{
    if (rows == 0)
        throw EDatabaseError(QStringLiteral("読み込んだ後にレコードが変更または削除されたため書き込めません"));
    if (rows != 1)
        throw EDatabaseError(
            QStringLiteral("レコードを一意に特定できないため書き込めません（%1 行が該当）").arg(rows));
}

void WriteBack::Update(OdbcConnection& connection, const TDataSet& dataSet, int record) const
{
    QStringList columns;
    ParameterList values;
    std::vector<bool> changed(comparable_.size(), false);
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        if (!dataSet.FieldModified(i))
            continue;
        const TField& field = *dataSet.Fields(i);
        changed[std::size_t(i)] = true;
        columns.append(field.BaseColumnName);
        values.AddValue(field, dataSet.BufferValue(i), long_[std::size_t(i)]);
    }
    if (columns.isEmpty())
        return;
    // The row must still hold what was read in every changed column (optimistic locking).
    ParameterList whereParams;
    const QList<Condition> where = Identity(dataSet, record, whereParams, changed);
    ParameterList params = values;
    params.Append(whereParams);

    // The guard rolls back unless the write is committed.
    OdbcTransaction transaction(connection);
    {
        if (mySqlFamily_) {
            // MariaDB counts the rows an UPDATE changed, not those it found, so a row already
            // holding the new values would read as missing. The matching rows are counted and
            // locked first in the same transaction; the UPDATE then can't change anything else.
            qint64 matched = 0;
            {
                OdbcStatement count(connection);
                whereParams.Bind(count);
                count.ExecDirect(CountSql(table_, where, quote_));
                count.Check(SQLFetch(count.Handle()), QStringLiteral("行数を取得できません"));
                SQLBIGINT n = 0;
                SQLLEN indicator = 0;
                count.Check(SQLGetData(count.Handle(), 1, SQL_C_SBIGINT, &n, 0, &indicator),
                            QStringLiteral("行数を取得できません"));
                matched = n;
            }
            RequireOneRow(matched);
            OdbcStatement stmt(connection);
            params.Bind(stmt);
            const qint64 rows = stmt.ExecDirect(UpdateSql(table_, columns, where, quote_)) ? stmt.RowCount() : 0;
            if (rows > 1)
                RequireOneRow(rows);
        } else {
            OdbcStatement stmt(connection);
            params.Bind(stmt);
            RequireOneRow(stmt.ExecDirect(UpdateSql(table_, columns, where, quote_)) ? stmt.RowCount() : 0);
        }
        transaction.Commit();
    }
}

void WriteBack::Insert(OdbcConnection& connection, const TDataSet& dataSet) const
{
    QStringList columns;
    ParameterList params;
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        // A column nobody set is left out, so that the table's default applies; one the user set
        // to NULL is written as NULL, as the grid shows it.
        if (!dataSet.FieldModified(i))
            continue;
        const TField& field = *dataSet.Fields(i);
        columns.append(field.BaseColumnName);
        params.AddValue(field, dataSet.BufferValue(i), long_[std::size_t(i)]);
    }
    // The guard rolls back unless the write is committed.
    OdbcTransaction transaction(connection);
    {
        OdbcStatement stmt(connection);
        params.Bind(stmt);
        const qint64 rows =
            stmt.ExecDirect(InsertSql(table_, columns, quote_, mySqlFamily_)) ? stmt.RowCount() : 0;
        if (rows != 1)
            throw EDatabaseError(QStringLiteral("レコードを追加できませんでした（%1 行）").arg(rows));
        transaction.Commit();
    }
}

void WriteBack::Delete(OdbcConnection& connection, const TDataSet& dataSet, int record) const
{
    ParameterList params;
    const QList<Condition> where =
        Identity(dataSet, record, params, std::vector<bool>(comparable_.size(), false));
    // The guard rolls back unless the write is committed.
    OdbcTransaction transaction(connection);
    {
        OdbcStatement stmt(connection);
        params.Bind(stmt);
        RequireOneRow(stmt.ExecDirect(DeleteSql(table_, where, quote_)) ? stmt.RowCount() : 0);
        transaction.Commit();
    }
}

QString WriteBack::QuoteIdentifier(const QString& name, const QString& quote)
{
    if (quote.isEmpty())
        return name;
    QString inner = name;
    inner.replace(quote, quote + quote);
    return quote + inner + quote;
}

QString WriteBack::UpdateSql(const QString& table, const QStringList& columns,
                             const QList<Condition>& where, const QString& quote)
{
    QStringList sets;
    for (const QString& column : columns)
        sets.append(QuoteIdentifier(column, quote) + QStringLiteral(" = ?"));
    return QStringLiteral("UPDATE %1 SET %2 WHERE %3")
        .arg(table, sets.join(QStringLiteral(", ")), Conditions(where, quote));
}

QString WriteBack::InsertSql(const QString& table, const QStringList& columns,
                             const QString& quote, bool mySqlFamily)
{
    if (columns.isEmpty())
        return QStringLiteral("INSERT INTO %1 %2")
            .arg(table, mySqlFamily ? QStringLiteral("() VALUES ()") : QStringLiteral("DEFAULT VALUES"));
    QStringList names;
    QStringList marks;
    for (const QString& column : columns) {
        names.append(QuoteIdentifier(column, quote));
        marks.append(QStringLiteral("?"));
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

QString WriteBack::DeleteSql(const QString& table, const QList<Condition>& where,
                             const QString& quote)
{
    return QStringLiteral("DELETE FROM %1 WHERE %2").arg(table, Conditions(where, quote));
}

QString WriteBack::CountSql(const QString& table, const QList<Condition>& where,
                            const QString& quote)
{
    return QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 FOR UPDATE")
        .arg(table, Conditions(where, quote));
}
