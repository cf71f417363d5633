#include "WriteBack.h"

#include "DataSet.h"
#include "DatabaseError.h"
#include "Field.h"
#include "FieldColumn.h"
#include "OdbcConnection.h"
#include "OdbcStatement.h"
#include "OdbcTransaction.h"
#include "ParameterList.h"
#include "QueryShape.h"
#include "ResultFetcher.h"
#include "ValueModel.h"

#include <QRegularExpression>
#include <algorithm>
#include <sqlext.h>

namespace {

const QString kComputed = QStringLiteral("計算列を含むため更新できません");
const QString kSeveralTables = QStringLiteral("複数のテーブルの結果のため更新できません");
const QString kNoKey = QStringLiteral("キーが特定できないため更新できません");
const QString kSameColumnTwice = QStringLiteral("同じ列を複数含むため更新できません");
const QString kUnquotable = QStringLiteral("列名を引用できないため更新できません");
const QString kChanged =
    QStringLiteral("読み込んだ後にレコードが変更または削除されたため書き込めません");

[[noreturn]] void NotUnique(qint64 rows)
{
    throw EDatabaseError(
        QStringLiteral("レコードを一意に特定できないため書き込めません（%1 行が該当）").arg(rows));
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
        const SQLRETURN rc = SQLPrimaryKeysW(stmt.Handle(), arg(origin.Catalog), SQL_NTS,
                                             arg(origin.Schema), SQL_NTS, arg(table), SQL_NTS);
        if (!SQL_SUCCEEDED(rc))
            return {};
        QList<QPair<int, QString>> columns;
        while (SQL_SUCCEEDED(SQLFetch(stmt.Handle()))) {
            SQLWCHAR name[512] = {};
            SQLLEN length = 0;
            SQLSMALLINT sequence = 0;
            SQLLEN sequenceIndicator = 0;
            if (!SQL_SUCCEEDED(
                    SQLGetData(stmt.Handle(), 4, SQL_C_WCHAR, name, sizeof name, &length))
                || !SQL_SUCCEEDED(
                    SQLGetData(stmt.Handle(), 5, SQL_C_SSHORT, &sequence, 0, &sequenceIndicator)))
                return {};
            columns.append({sequence, QString::fromUtf16(reinterpret_cast<const char16_t*>(name))});
        }
        std::sort(columns.begin(), columns.end());
        for (const auto& column : columns)
            names.append(column.second);
    } catch (const EDatabaseError&) {
        // Without the key's description the identity of all exact columns is used.
        return {};
    }
    return names;
}

// Whether the catalog lists `column` as a column of the table (the name exactly: the catalog
// function takes patterns).
bool CatalogHasColumn(OdbcConnection& connection, const ColumnOrigin& origin, const QString& table,
                      const QString& column)
{
    try {
        OdbcStatement stmt(connection);
        auto arg = [](const QString& text) {
            return text.isEmpty()
                       ? nullptr
                       : const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text.utf16()));
        };
        if (!SQL_SUCCEEDED(SQLColumnsW(stmt.Handle(), arg(origin.Catalog), SQL_NTS,
                                       arg(origin.Schema), SQL_NTS, arg(table), SQL_NTS,
                                       arg(column), SQL_NTS)))
            return false;
        while (SQL_SUCCEEDED(SQLFetch(stmt.Handle()))) {
            SQLWCHAR name[512] = {};
            SQLLEN length = 0;
            if (SQL_SUCCEEDED(SQLGetData(stmt.Handle(), 4, SQL_C_WCHAR, name, sizeof name, &length))
                && QString::fromUtf16(reinterpret_cast<const char16_t*>(name)) == column)
                return true;
        }
    } catch (const EDatabaseError&) {
        // Without the catalog the column stays unexplained.
    }
    return false;
}

// One row of a statement that must give exactly one, else NotUnique or the conflict.
std::vector<FieldValue> ExactlyOne(std::vector<std::vector<FieldValue>> rows)
{
    if (rows.empty())
        throw EDatabaseError(kChanged);
    if (rows.size() > 1)
        NotUnique(qint64(rows.size()));
    return std::move(rows.front());
}

// A text field for columns read as their text alone (ctid, tableoid, rowid, catalog facts).
struct TextField {
    TField field{nullptr, 0};
    TextField()
    {
        field.DataType = TFieldType::ftString;
        field.Column().Reset(TFieldType::ftString);
    }
};

// MariaDB's tables without transactions are locked for the check and the write; the lock is
// given back on every way out.
class TableLock {
public:
    TableLock(OdbcConnection& connection, const QString& table) : connection_(connection)
    {
        try {
            OdbcStatement(connection_)
                .ExecDirect(QStringLiteral("LOCK TABLES %1 WRITE").arg(table));
        } catch (const EDatabaseError& e) {
            throw EDatabaseError(
                QStringLiteral(
                    "トランザクションのないテーブルをロックできないため書き込めません（%1）")
                    .arg(e.Message()),
                e.Records());
        }
    }
    ~TableLock()
    {
        if (locked_)
            SQLExecDirectW(
                OdbcStatement(connection_).Handle(),
                const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(u"UNLOCK TABLES")),
                SQL_NTS);
    }
    void Release()
    {
        locked_ = false;
        OdbcStatement(connection_).ExecDirect(QStringLiteral("UNLOCK TABLES"));
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    OdbcConnection& connection_;
    bool locked_ = true;
};

}  // namespace

WriteBack::WriteBack(OdbcConnection& connection, const QString& sql,
                     const std::vector<std::unique_ptr<TField>>& fields,
                     const std::vector<ColumnOrigin>& origins)
    : quote_(connection.IdentifierQuote())
{
    if (connection.IsSQLite())
        engine_ = Engine::SQLite;
    else if (connection.IsPostgreSQL())
        engine_ = Engine::PostgreSQL;
    else if (connection.IsMariaDB())
        engine_ = Engine::MariaDB;
    else if (connection.IsMySqlFamily())
        engine_ = Engine::MySql;
    else if (connection.DbmsName().startsWith(u"Oracle", Qt::CaseInsensitive))
        engine_ = Engine::Oracle;
    const Qt::CaseSensitivity names =
        connection.IdentifiersCaseSensitive() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    exact_.assign(fields.size(), false);
    long_.assign(fields.size(), false);
    for (const auto& f : fields)
        fields_.push_back(f.get());
    if (fields.empty()) {
        reason_ = kComputed;
        return;
    }

    // First what the driver's description rules out, then what the statement's text can't
    // prove: the statement must say where each column comes from, and the driver must agree.
    const TField& first = *fields.front();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TField& f = *fields[i];
        long_[i] = origins[i].Long;
        exact_[i] = ValueModel::ExactEquality(f, origins[i].Long);
        // psqlODBC names no base column for types it does not know (bit(n)), and so calls it
        // read-only: the catalog says whether the table has a column of that name, and the
        // statement's text below must then prove that the result column is it.
        if (!f.BaseTableName.isEmpty() && f.BaseColumnName.isEmpty()
            && CatalogHasColumn(connection, origins[i], f.BaseTableName, f.FieldName)) {
            fields[i]->BaseColumnName = f.FieldName;
            fields[i]->ReadOnly = false;
        }
        if (f.BaseTableName.isEmpty() || f.BaseColumnName.isEmpty()) {
            reason_ = kComputed;
            return;
        }
        if (f.BaseTableName.compare(first.BaseTableName, names) != 0
            || origins[i].Schema != origins.front().Schema
            || origins[i].Catalog != origins.front().Catalog
            || origins[i].Table != origins.front().Table) {
            reason_ = kSeveralTables;
            return;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        for (std::size_t j = i + 1; j < fields.size(); ++j) {
            if (fields[i]->BaseColumnName.compare(fields[j]->BaseColumnName, names) == 0) {
                reason_ = kSameColumnTwice;
                return;
            }
        }
    }
    bool severalTables = false;
    const std::optional<QueryShape> shape = QueryShape::Parse(sql, severalTables);
    if (!shape) {
        reason_ = severalTables ? kSeveralTables : kComputed;
        return;
    }
    if (!shape->AllColumns && shape->Columns.size() != qsizetype(fields.size())) {
        reason_ = kComputed;
        return;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TField& f = *fields[i];
        if (f.BaseColumnName.compare(f.FieldName, Qt::CaseInsensitive) != 0
            || (!shape->AllColumns
                && !QueryShape::Same(shape->Columns[qsizetype(i)], f.FieldName))) {
            reason_ = kComputed;
            return;
        }
        const bool statedTable = QueryShape::Same(shape->Table.last(), f.BaseTableName)
                                 && (origins[i].Table.isEmpty()
                                     || QueryShape::Same(shape->Table.last(), origins[i].Table)
                                     || origins[i].Table == shape->Alias);
        if (!statedTable) {
            reason_ = kSeveralTables;
            return;
        }
    }
    const ColumnOrigin& origin = origins.front();
    // Without a quote character only plain names can be written safely.
    if (quote_.isEmpty()) {
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
        auto isPlain = [](const QString& n) { return plain.match(n).hasMatch(); };
        bool ok = isPlain(first.BaseTableName)
                  && (origin.Schema.isEmpty() || isPlain(origin.Schema))
                  && (origin.Catalog.isEmpty() || isPlain(origin.Catalog));
        for (const auto& f : fields)
            ok = ok && isPlain(f->BaseColumnName);
        if (!ok) {
            reason_ = kUnquotable;
            return;
        }
    }
    // Schema where the driver has schemas (PostgreSQL), else catalog (MariaDB's database,
    // SQLite's "main").
    tableName_ = first.BaseTableName;
    tableQualifier_ = !origin.Schema.isEmpty() ? origin.Schema : origin.Catalog;
    table_ = tableQualifier_.isEmpty() ? QuoteIdentifier(tableName_, quote_)
                                       : QuoteIdentifier(tableQualifier_, quote_) + u'.'
                                             + QuoteIdentifier(tableName_, quote_);

    // Row identity: the primary key when every one of its columns is in the result.
    const QStringList key = PrimaryKey(connection, origin, first.BaseTableName);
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
    if (std::find(exact_.begin(), exact_.end(), true) == exact_.end())
        reason_ = kNoKey;
}

QString WriteBack::QuoteIdentifier(const QString& name, const QString& quote)
{
    if (quote.isEmpty())
        return name;
    QString inner = name;
    inner.replace(quote, quote + quote);
    return quote + inner + quote;
}

QString WriteBack::Columns() const
{
    QStringList names;
    for (const TField* f : fields_)
        names.append(QuoteIdentifier(f->BaseColumnName, quote_));
    return names.join(QStringLiteral(", "));
}

QString WriteBack::Where(const QList<Condition>& where) const
{
    QStringList parts;
    for (const auto& c : where)
        parts.append(
            c.Raw ? c.Column
                  : c.Column + (c.IsNull ? QStringLiteral(" IS NULL") : QStringLiteral(" = ?")));
    return parts.join(QStringLiteral(" AND "));
}

QList<WriteBack::Condition> WriteBack::Identity(const std::vector<FieldValue>& values,
                                                ParameterList& params) const
{
    QList<Condition> where;
    auto add = [&](std::size_t i) {
        const TField& field = *fields_[i];
        QString column = QuoteIdentifier(field.BaseColumnName, quote_);
        // MariaDB's collations match other case, accents and trailing blanks; its rows are
        // found byte for byte.
        if (!keyed_ && (engine_ == Engine::MariaDB || engine_ == Engine::MySql)
            && ValueModel::StorageOf(field.DataType) == ValueModel::Storage::Text)
            column = QStringLiteral("CAST(%1 AS BINARY)").arg(column);
        where.append({column, values[i].IsNull()});
        if (!values[i].IsNull())
            params.Add(field, values[i]);
    };
    if (keyed_) {
        for (int i : key_)
            add(std::size_t(i));
    } else {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (exact_[i])
                add(i);
        }
    }
    return where;
}

std::vector<FieldValue> WriteBack::StoredRow(const TDataSet& dataSet, int record) const
{
    std::vector<FieldValue> row;
    for (int i = 0; i < dataSet.FieldCount(); ++i)
        row.push_back(dataSet.Fields(i)->StoredValue(record));
    return row;
}

void WriteBack::LearnTable(OdbcConnection& connection)
{
    if (learned_)
        return;
    auto scalar = [&](const QString& sql, const QStringList& args) -> std::optional<QString> {
        OdbcStatement stmt(connection);
        ParameterList params;
        for (const QString& a : args)
            params.AddText(a);
        params.Bind(stmt);
        stmt.ExecDirect(sql);
        TextField text;
        const auto rows = ResultFetcher::ReadRows(stmt, {&text.field}, 1);
        if (rows.empty() || rows.front().front().IsNull())
            return std::nullopt;
        return rows.front().front().TextValue();
    };
    switch (engine_) {
    case Engine::PostgreSQL: {
        // ctid with tableoid finds one row of a table or a partitioned table; views have none.
        const auto kind = scalar(
            QStringLiteral("SELECT c.relkind::text FROM pg_catalog.pg_class c "
                           "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                           "WHERE n.nspname = ? AND c.relname = ?"),
            {tableQualifier_.isEmpty() ? QStringLiteral("public") : tableQualifier_, tableName_});
        rowLocator_ = kind && (*kind == u"r" || *kind == u"p");
        break;
    }
    case Engine::SQLite: {
        const auto ddl = scalar(
            QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"),
            {tableName_});
        rowLocator_ =
            ddl
            && !ddl->contains(QRegularExpression(QStringLiteral("WITHOUT\\s+ROWID"),
                                                 QRegularExpression::CaseInsensitiveOption));
        break;
    }
    case Engine::MariaDB:
    case Engine::MySql: {
        const auto transactions =
            scalar(QStringLiteral("SELECT e.TRANSACTIONS FROM information_schema.TABLES t "
                                  "JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
                                  "WHERE t.TABLE_SCHEMA = ? AND t.TABLE_NAME = ?"),
                   {tableQualifier_, tableName_});
        lockTables_ = transactions && transactions->compare(u"YES", Qt::CaseInsensitive) != 0;
        break;
    }
    case Engine::Oracle:
    case Engine::Other:
        break;
    }
    learned_ = true;
}

std::vector<FieldValue> WriteBack::ReadOne(OdbcStatement& stmt) const
{
    return ExactlyOne(ResultFetcher::ReadRows(stmt, fields_, 2));
}

WriteBack::Locked WriteBack::LockAndCompare(OdbcConnection& connection, const TDataSet& dataSet,
                                            int record)
{
    const std::vector<FieldValue> read = StoredRow(dataSet, record);
    ParameterList params;
    const QList<Condition> where = Identity(read, params);
    if (where.isEmpty())
        throw EDatabaseError(kNoKey);
    const bool locator = rowLocator_ && (engine_ == Engine::PostgreSQL || !keyed_);
    QString select;
    switch (engine_) {
    case Engine::PostgreSQL:
        select = QStringLiteral("SELECT %1%2 FROM %3 WHERE %4 FOR UPDATE")
                     .arg(locator ? QStringLiteral("ctid::text, tableoid::text, ") : QString(),
                          Columns(), table_, Where(where));
        break;
    case Engine::SQLite: {
        // sqliteodbc has begun the transaction already; a write that changes nothing takes the
        // write lock before the row is read.
        const QString column = QuoteIdentifier(fields_.front()->BaseColumnName, quote_);
        OdbcStatement(connection)
            .ExecDirect(QStringLiteral("UPDATE %1 SET %2 = %2 WHERE 0").arg(table_, column));
        select = QStringLiteral("SELECT %1%2 FROM %3 WHERE %4")
                     .arg(locator ? QStringLiteral("CAST(rowid AS TEXT), ") : QString(), Columns(),
                          table_, Where(where));
        break;
    }
    case Engine::MariaDB:
    case Engine::MySql:
        select = QStringLiteral("SELECT %1 FROM %2 WHERE %3%4")
                     .arg(Columns(), table_, Where(where),
                          lockTables_ ? QString() : QStringLiteral(" FOR UPDATE"));
        break;
    case Engine::Oracle:
        select = QStringLiteral("SELECT %1 FROM %2 WHERE %3 FOR UPDATE")
                     .arg(Columns(), table_, Where(where));
        break;
    case Engine::Other:
        // No locking clause every server knows: the row is still compared before the write.
        select = QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(Columns(), table_, Where(where));
        break;
    }
    OdbcStatement stmt(connection);
    params.Bind(stmt);
    stmt.ExecDirect(select);
    std::vector<TextField> locators(locator ? (engine_ == Engine::PostgreSQL ? 2 : 1) : 0);
    std::vector<const TField*> columns;
    for (auto& l : locators)
        columns.push_back(&l.field);
    columns.insert(columns.end(), fields_.begin(), fields_.end());
    std::vector<FieldValue> row = ExactlyOne(ResultFetcher::ReadRows(stmt, columns, 2));

    Locked locked;
    for (std::size_t i = 0; i < locators.size(); ++i)
        locked.Locator.append(row[i].TextValue());
    locked.Row.assign(row.begin() + std::ptrdiff_t(locators.size()), row.end());
    // Every column, long ones too, exactly as it was read.
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (locked.Row[i] != read[i])
            throw EDatabaseError(kChanged);
    }
    return locked;
}

QList<WriteBack::Condition> WriteBack::Narrow(const Locked& locked, ParameterList& params) const
{
    if (locked.Locator.size() == 2) {
        params.AddText(locked.Locator[0]);
        params.AddText(locked.Locator[1]);
        return {
            {QStringLiteral("ctid = CAST(? AS tid) AND tableoid = CAST(? AS oid)"), false, true}};
    }
    if (locked.Locator.size() == 1) {
        params.AddText(locked.Locator[0]);
        return {{QStringLiteral("rowid = CAST(? AS INTEGER)"), false, true}};
    }
    // The row as locked is the row as read: compared above.
    return Identity(locked.Row, params);
}

std::vector<FieldValue> WriteBack::ReadBack(OdbcConnection& connection, const QString& where,
                                            ParameterList& params) const
{
    OdbcStatement stmt(connection);
    params.Bind(stmt);
    stmt.ExecDirect(QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(Columns(), table_, where));
    const auto rows = ResultFetcher::ReadRows(stmt, fields_, 2);
    // A row the server can't find again by the values it now holds keeps the typed values.
    return rows.size() == 1 ? rows.front() : std::vector<FieldValue>();
}

void WriteBack::CheckStorable(const TDataSet& dataSet) const
{
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        const TField& field = *dataSet.Fields(i);
        if (!dataSet.FieldModified(i) || field.NulAllowed)
            continue;
        const FieldValue value = dataSet.BufferValue(i);
        if (value.IsText() && value.TextValue().contains(QChar(u'\0')))
            throw EDatabaseError(
                QStringLiteral("フィールド %1 の値に NUL 文字を含めることはできません")
                    .arg(field.FieldName));
    }
}

std::vector<FieldValue> WriteBack::Update(OdbcConnection& connection, const TDataSet& dataSet,
                                          int record)
{
    QStringList sets;
    ParameterList values;
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        if (!dataSet.FieldModified(i))
            continue;
        const TField& field = *dataSet.Fields(i);
        sets.append(QuoteIdentifier(field.BaseColumnName, quote_) + QStringLiteral(" = ?"));
        values.Add(field, dataSet.BufferValue(i), long_[std::size_t(i)]);
    }
    if (sets.isEmpty())
        return {};
    CheckStorable(dataSet);
    LearnTable(connection);

    std::optional<TableLock> tableLock;
    if (lockTables_)
        tableLock.emplace(connection, table_);
    // The guard rolls back unless the write is committed.
    OdbcTransaction transaction(connection);
    const Locked locked = LockAndCompare(connection, dataSet, record);
    ParameterList narrowParams;
    const QString narrow = Where(Narrow(locked, narrowParams));
    ParameterList params = values;
    params.Append(narrowParams);
    std::vector<FieldValue> stored;
    const QString update = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                               .arg(table_, sets.join(QStringLiteral(", ")), narrow);
    if (engine_ == Engine::PostgreSQL) {
        OdbcStatement stmt(connection);
        params.Bind(stmt);
        stmt.ExecDirect(update + QStringLiteral(" RETURNING ") + Columns());
        stored = ReadOne(stmt);
    } else {
        OdbcStatement stmt(connection);
        params.Bind(stmt);
        const qint64 rows = stmt.ExecDirect(update) ? stmt.RowCount() : 0;
        // MariaDB counts changed rows: the locked row written with the values it holds is 0.
        const bool sameValues =
            rows == 0 && (engine_ == Engine::MariaDB || engine_ == Engine::MySql);
        if (rows != 1 && !sameValues) {
            if (rows == 0)
                throw EDatabaseError(kChanged);
            NotUnique(rows);
        }
        // Found again by its locator, or by its key or identity as now written.
        ParameterList backParams;
        QList<Condition> back;
        if (locked.Locator.size() == 1) {
            back = Narrow(locked, backParams);
        } else {
            std::vector<FieldValue> after = locked.Row;
            for (int i = 0; i < dataSet.FieldCount(); ++i) {
                if (dataSet.FieldModified(i))
                    after[std::size_t(i)] = dataSet.BufferValue(i);
            }
            back = Identity(after, backParams);
        }
        stored = ReadBack(connection, Where(back), backParams);
    }
    transaction.Commit();
    if (tableLock)
        tableLock->Release();
    return stored;
}

std::vector<FieldValue> WriteBack::Insert(OdbcConnection& connection, const TDataSet& dataSet)
{
    QStringList columns;
    QStringList marks;
    ParameterList params;
    std::vector<FieldValue> typed(fields_.size());
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        // A column nobody set is left out, so that the table's default applies; one the user set
        // to NULL is written as NULL, as the grid shows it.
        if (!dataSet.FieldModified(i))
            continue;
        const TField& field = *dataSet.Fields(i);
        columns.append(QuoteIdentifier(field.BaseColumnName, quote_));
        marks.append(QStringLiteral("?"));
        typed[std::size_t(i)] = dataSet.BufferValue(i);
        params.Add(field, typed[std::size_t(i)], long_[std::size_t(i)]);
    }
    CheckStorable(dataSet);
    LearnTable(connection);
    QString insert;
    if (columns.isEmpty())
        insert = QStringLiteral("INSERT INTO %1 %2")
                     .arg(table_, engine_ == Engine::MariaDB || engine_ == Engine::MySql
                                      ? QStringLiteral("() VALUES ()")
                                      : QStringLiteral("DEFAULT VALUES"));
    else
        insert =
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(table_, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));

    // The guard rolls back unless the write is committed.
    OdbcTransaction transaction(connection);
    std::vector<FieldValue> stored;
    if (engine_ == Engine::PostgreSQL || engine_ == Engine::MariaDB) {
        // The row as stored, with the server's defaults and generated keys.
        OdbcStatement stmt(connection);
        params.Bind(stmt);
        stmt.ExecDirect(insert + QStringLiteral(" RETURNING ") + Columns());
        const auto rows = ResultFetcher::ReadRows(stmt, fields_, 2);
        if (rows.size() != 1)
            throw EDatabaseError(
                QStringLiteral("レコードを追加できませんでした（%1 行）").arg(rows.size()));
        stored = rows.front();
    } else {
        OdbcStatement stmt(connection);
        params.Bind(stmt);
        const qint64 rows = stmt.ExecDirect(insert) ? stmt.RowCount() : 0;
        if (rows != 1)
            throw EDatabaseError(
                QStringLiteral("レコードを追加できませんでした（%1 行）").arg(rows));
        if (engine_ == Engine::SQLite && rowLocator_) {
            ParameterList none;
            stored = ReadBack(connection, QStringLiteral("rowid = last_insert_rowid()"), none);
        } else if (keyed_) {
            ParameterList keyParams;
            bool typedKey = true;
            for (int i : key_)
                typedKey = typedKey && dataSet.FieldModified(i);
            if (typedKey)
                stored = ReadBack(connection, Where(Identity(typed, keyParams)), keyParams);
        }
    }
    transaction.Commit();
    return stored;
}

void WriteBack::Delete(OdbcConnection& connection, const TDataSet& dataSet, int record)
{
    LearnTable(connection);
    std::optional<TableLock> tableLock;
    if (lockTables_)
        tableLock.emplace(connection, table_);
    // The guard rolls back unless the write is committed.
    OdbcTransaction transaction(connection);
    const Locked locked = LockAndCompare(connection, dataSet, record);
    ParameterList params;
    const QString narrow = Where(Narrow(locked, params));
    OdbcStatement stmt(connection);
    params.Bind(stmt);
    const qint64 rows =
        stmt.ExecDirect(QStringLiteral("DELETE FROM %1 WHERE %2").arg(table_, narrow))
            ? stmt.RowCount()
            : 0;
    if (rows == 0)
        throw EDatabaseError(kChanged);
    if (rows != 1)
        NotUnique(rows);
    transaction.Commit();
    if (tableLock)
        tableLock->Release();
}
