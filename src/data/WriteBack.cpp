#include "WriteBack.h"

#include "DataSet.h"
#include "Field.h"
#include "QueryShape.h"
#include "ResultFetcher.h"
#include "WritePause.h"
#include "odbc/driver/DriverProfile.h"
#include "odbc/wrapper/DatabaseError.h"
#include "odbc/wrapper/OdbcConnection.h"
#include "odbc/wrapper/OdbcDiagnostics.h"
#include "odbc/wrapper/OdbcStatement.h"
#include "odbc/wrapper/OdbcTransaction.h"
#include "values/FieldColumn.h"
#include "values/ParameterList.h"
#include "values/ValueModel.h"

#include <QDate>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <bit>
#include <limits>
#include <sqlext.h>

namespace {

const QString kComputed = QStringLiteral("計算列を含むため更新できません");
const QString kUnreadable = QStringLiteral("文の形を確かめられないため更新できません");
const QString kSeveralTables = QStringLiteral("複数のテーブルの結果のため更新できません");
const QString kNoKey = QStringLiteral("キーが特定できないため更新できません");
const QString kSameColumnTwice = QStringLiteral("同じ列を複数含むため更新できません");
const QString kUnquotable = QStringLiteral("列名を引用できないため更新できません");
const QString kChanged =
    QStringLiteral("読み込んだ後にレコードが変更または削除されたため書き込めません");
const QString kInexactKey = QStringLiteral("キーの値を正確に読み取れないため書き込めません");

[[noreturn]] void InexactColumn(const TField& field)
{
    throw EDatabaseError(
        QStringLiteral("列 %1 の値を正確に読み取れないため更新できません").arg(field.FieldName));
}
const QString kViewRows =
    QStringLiteral("ビューの各行が一つのテーブルの一行だと確かめられないため更新できません");
const QString kUnknownRelation = QStringLiteral("テーブルの種類を確かめられないため更新できません");
const QString kNotStored = QStringLiteral("書き込んだ値がデータベースに保存されていません");
const QString kSkipped = QStringLiteral(
    "データベースがこの行を変更しませんでした（トリガー、ルールまたは行のポリシーによる）");
const QString kDeleteSkipped = QStringLiteral(
    "データベースがこの行を削除しませんでした（トリガー、ルールまたは行のポリシーによる）");
const QString kInsertSkipped = QStringLiteral(
    "データベースがこの行を追加しませんでした（トリガー、ルールまたは行のポリシーによる）");
const QString kPolicy = QStringLiteral("この行を変更する権限がありません（行のポリシーによる）");
const QString kChangedUnseen =
    QStringLiteral("データベースが入力と異なる値を保存したため、その行を読み直せません");

QString OthersGone(qint64 rows)
{
    return rows > 0 ? QStringLiteral("データベースがほかの %1 行も削除しました").arg(rows)
                    : QStringLiteral("データベースがほかに %1 行を追加しました").arg(-rows);
}

[[noreturn]] void NotUnique(qint64 rows)
{
    throw EDatabaseError(
        QStringLiteral("レコードを一意に特定できないため書き込めません（%1 行が該当）").arg(rows));
}

// A name for a catalog function: null for an empty one (any catalog or schema).
SQLWCHAR* CatalogArgument(const QString& text)
{
    return text.isEmpty() ? nullptr
                          : const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text.utf16()));
}

// The primary key's column names in key order; empty when the table has none or the driver
// can't say (then rows are found by their values instead, which is just as safe).
QStringList PrimaryKey(OdbcConnection& connection, const ColumnOrigin& origin, const QString& table)
{
    QStringList names;
    try {
        OdbcStatement stmt(connection);
        const SQLRETURN rc = SQLPrimaryKeysW(stmt.Handle(), CatalogArgument(origin.Catalog),
                                             SQL_NTS, CatalogArgument(origin.Schema), SQL_NTS,
                                             CatalogArgument(table), SQL_NTS);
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
        if (!SQL_SUCCEEDED(SQLColumnsW(stmt.Handle(), CatalogArgument(origin.Catalog), SQL_NTS,
                                       CatalogArgument(origin.Schema), SQL_NTS,
                                       CatalogArgument(table), SQL_NTS, CatalogArgument(column),
                                       SQL_NTS)))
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

// SQLite's affinity of a declared type, by its rules: 'I'nteger, 'T'ext, 'B'lob (none: every
// value keeps its storage class), 'R'eal or 'N'umeric.
char Affinity(const QString& declared)
{
    const QString type = declared.toUpper();
    if (type.contains(u"INT"))
        return 'I';
    if (type.contains(u"CHAR") || type.contains(u"CLOB") || type.contains(u"TEXT"))
        return 'T';
    if (type.isEmpty() || type.contains(u"BLOB"))
        return 'B';
    if (type.contains(u"REAL") || type.contains(u"FLOA") || type.contains(u"DOUB"))
        return 'R';
    return 'N';
}

// Whether a value of this form, as the driver's text gave it, can be of this storage class
// where no affinity converts values: 1 and '1' read alike.
bool FormOfClass(const FieldValue& value, QStringView storageClass)
{
    if (value.IsNumber())
        return storageClass == u"integer" || storageClass == u"real";
    if (value.IsText())
        return storageClass == u"text";
    if (value.IsBytes())
        return storageClass == u"blob";
    return true;
}

// Whether the database holds `stored` where `expected` was written: the same value, a decimal
// of another scale (12.5 written, 12.50 stored) or, where the driver's text is all there is to
// compare, the same text.
bool SameValue(const TField& field, const FieldValue& expected, const FieldValue& stored)
{
    if (expected == stored)
        return true;
    if (expected.IsNumber() != stored.IsNumber()) {
        // One kept as the server's text (MariaDB's six fraction digits), the other as a number:
        // alike where the text reads as that number.
        const FieldValue& number = expected.IsNumber() ? expected : stored;
        const FieldValue& text = expected.IsNumber() ? stored : expected;
        if (!text.IsText())
            return false;
        QString spelling = text.TextValue();
        if (field.DataType == TFieldType::ftDateTime || field.DataType == TFieldType::ftTime) {
            // A fraction of a second with zeros at its end is the same fraction without them.
            static const QRegularExpression zeros(QStringLiteral("(\\.\\d*?)0+$"));
            spelling.replace(zeros, QStringLiteral("\\1"));
            if (spelling.endsWith(u'.'))
                spelling.chop(1);
        }
        if (field.DataType == TFieldType::ftFloat) {
            // SQLite keeps a typed 12.50 as its text until it reads it into its REAL 12.5.
            bool ok = false;
            const double value = spelling.toDouble(&ok);
            return ok && std::bit_cast<qint64>(value) == number.Bits();
        }
        const std::optional<FieldValue> read = ValueModel::Parse(field, spelling);
        return read && read->IsNumber() && SameValue(field, *read, number);
    }
    if (!expected.IsNumber())
        return false;
    if (field.DataType == TFieldType::ftBCD && expected.Scale() != stored.Scale()) {
        const FieldValue& low = expected.Scale() < stored.Scale() ? expected : stored;
        const FieldValue& high = expected.Scale() < stored.Scale() ? stored : expected;
        __int128 scaled = low.Bits();
        for (int s = low.Scale(); s < high.Scale(); ++s)
            scaled *= 10;
        return scaled == high.Bits();
    }
    return (expected.IsInexact() || stored.IsInexact())
           && ValueModel::Format(field, expected) == ValueModel::Format(field, stored);
}

// Whether a day's date has a twin before Christ that PostgreSQL can hold (from 4713-11-24 BC).
bool HasBcTwin(qint64 julianDay)
{
    const QDate date = QDate::fromJulianDay(julianDay);
    return date.year() < 4713 || (date.year() == 4713 && date >= QDate(4713, 11, 24));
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

// Up to `maxRows` rows of `columns` texts (NULL as a null QString) of a query with text
// parameters.
QList<QStringList> TextRows(OdbcConnection& connection, const QString& sql, const QStringList& args,
                            int columns, int maxRows)
{
    OdbcStatement stmt(connection);
    ParameterList params;
    for (const QString& a : args)
        params.AddText(a);
    params.Bind(stmt);
    stmt.ExecDirect(sql);
    std::vector<TextField> texts(static_cast<std::size_t>(columns));
    std::vector<const TField*> fields;
    for (auto& t : texts)
        fields.push_back(&t.field);
    QList<QStringList> rows;
    for (const auto& row : ResultFetcher::ReadRows(stmt, fields, maxRows)) {
        QStringList values;
        for (const FieldValue& v : row)
            values.append(v.IsNull() ? QString() : v.TextValue());
        rows.append(values);
    }
    return rows;
}

// Whether the connection went away under the write: a lost link (08S01 and the like), or
// the driver's own codes for a connection lost, gone away or killed.
bool ConnectionLost(const EDatabaseError& e, const DriverProfile& driver)
{
    for (const TDiagRecord& r : e.Records()) {
        if (r.SqlState.startsWith(u"08") || driver.IsLostConnectionCode(r.NativeError))
            return true;
    }
    return false;
}

// MariaDB: whether a foreign key of the table refers to the table itself with an action, which
// changes or removes its other rows (what the server can't say counts as yes).
bool SelfReferenceActs(OdbcConnection& connection, const QString& schema, const QString& table)
{
    try {
        const QList<QStringList> rows = TextRows(
            connection,
            QStringLiteral("SELECT COUNT(*) FROM information_schema.REFERENTIAL_CONSTRAINTS "
                           "WHERE CONSTRAINT_SCHEMA = ? AND TABLE_NAME = ? "
                           "AND REFERENCED_TABLE_NAME = ? "
                           "AND (DELETE_RULE NOT IN ('RESTRICT', 'NO ACTION') "
                           "OR UPDATE_RULE NOT IN ('RESTRICT', 'NO ACTION'))"),
            {schema, table, table}, 1, 1);
        return rows.size() != 1 || rows.front().front() != u"0";
    } catch (const EDatabaseError&) {
        return true;
    }
}

// Runs `sql` on a statement of its own, for the way out of a failure: nothing here throws, and a
// connection that is gone has nothing left to undo.
void ExecQuietly(OdbcConnection& connection, const char16_t* sql) noexcept
{
    SQLHANDLE stmt = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection.Handle(), &stmt)))
        return;
    SQLExecDirectW(stmt, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(sql)), SQL_NTS);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// MariaDB, a relation without transactions: the session's sql_mode is strict for the write, so
// that a value the column can't hold is refused before the row is changed rather than stored
// otherwise with a warning; the mode is given back on every way out.
class StrictSession {
public:
    explicit StrictSession(OdbcConnection& connection) : connection_(connection)
    {
        OdbcStatement(connection_)
            .ExecDirect(QStringLiteral(
                "SET @conntest_sql_mode = @@SESSION.sql_mode, SESSION sql_mode = "
                "CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), 'STRICT_ALL_TABLES')"));
    }
    ~StrictSession()
    {
        if (strict_)
            ExecQuietly(connection_, u"SET SESSION sql_mode = @conntest_sql_mode");
    }
    void Release()
    {
        strict_ = false;
        OdbcStatement(connection_)
            .ExecDirect(QStringLiteral("SET SESSION sql_mode = @conntest_sql_mode"));
    }
    StrictSession(const StrictSession&) = delete;
    StrictSession& operator=(const StrictSession&) = delete;

private:
    OdbcConnection& connection_;
    bool strict_ = true;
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
        // Reached on the way out of a failure, which is the one to report.
        if (locked_)
            ExecQuietly(connection_, u"UNLOCK TABLES");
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
    : quote_(connection.IdentifierQuote()), driver_(connection.Driver())
{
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
    reason_ = DescriptionProblem(connection, fields, origins, names);
    if (!reason_.isEmpty())
        return;
    const TField& first = *fields.front();
    bool severalTables = false;
    const std::optional<QueryShape> shape = QueryShape::Parse(sql, severalTables);
    if (!shape) {
        reason_ = severalTables                ? kSeveralTables
                  : !QueryShape::Readable(sql) ? kUnreadable
                                               : kComputed;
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
    if (driver_.TablesMayLackTransactions()) {
        LearnMariaDbRelation(connection);
        if (!reason_.isEmpty())
            return;
    }

    // Row identity: the primary key when every one of its columns is in the result.
    const std::vector<int> keyFields =
        KeyFields(PrimaryKey(connection, origin, first.BaseTableName), fields, names);
    if (!keyFields.empty()) {
        keyed_ = true;
        key_ = keyFields;
        return;
    }
    AddLongColumnsToIdentity();
    if (std::find(exact_.begin(), exact_.end(), true) == exact_.end())
        reason_ = kNoKey;
}

QString WriteBack::DescriptionProblem(OdbcConnection& connection,
                                      const std::vector<std::unique_ptr<TField>>& fields,
                                      const std::vector<ColumnOrigin>& origins,
                                      Qt::CaseSensitivity names)
{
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
        if (f.BaseTableName.isEmpty() || f.BaseColumnName.isEmpty())
            return kComputed;
        if (f.BaseTableName.compare(first.BaseTableName, names) != 0
            || origins[i].Schema != origins.front().Schema
            || origins[i].Catalog != origins.front().Catalog
            || origins[i].Table != origins.front().Table)
            return kSeveralTables;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        for (std::size_t j = i + 1; j < fields.size(); ++j) {
            if (fields[i]->BaseColumnName.compare(fields[j]->BaseColumnName, names) == 0)
                return kSameColumnTwice;
        }
    }
    return {};
}

std::vector<int> WriteBack::KeyFields(const QStringList& key,
                                      const std::vector<std::unique_ptr<TField>>& fields,
                                      Qt::CaseSensitivity names)
{
    std::vector<int> keyFields;
    for (const QString& column : key) {
        int found = -1;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i]->BaseColumnName.compare(column, names) == 0)
                found = int(i);
        }
        if (found < 0)
            return {};
        keyFields.push_back(found);
    }
    return keyFields;
}

void WriteBack::LearnMariaDbRelation(OdbcConnection& connection)
{
    relationLearned_ = true;
    lockTables_ = true;  // until its engine is shown to have transactions
    // A view names the relation it reads in its definition; one that merges into a single table
    // or view is followed to it. MariaDB reports every column of a view as the view's own.
    QString schema = tableQualifier_;
    QString name = tableName_;
    for (int depth = 0; depth < 16; ++depth) {
        QList<QStringList> rows;
        try {
            rows = TextRows(
                connection,
                QStringLiteral(
                    "SELECT t.TABLE_TYPE, e.TRANSACTIONS, v.IS_UPDATABLE, v.VIEW_DEFINITION, "
                    "(SELECT COUNT(*) FROM information_schema.TRIGGERS g "
                    "WHERE g.EVENT_OBJECT_SCHEMA = t.TABLE_SCHEMA "
                    "AND g.EVENT_OBJECT_TABLE = t.TABLE_NAME) "
                    "FROM information_schema.TABLES t "
                    "LEFT JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
                    "LEFT JOIN information_schema.VIEWS v ON v.TABLE_SCHEMA = t.TABLE_SCHEMA "
                    "AND v.TABLE_NAME = t.TABLE_NAME "
                    "WHERE t.TABLE_SCHEMA = ? AND t.TABLE_NAME = ?"),
                {schema, name}, 5, 2);
        } catch (const EDatabaseError&) {
            // What the server can't say is not proven: the result is read-only.
        }
        if (rows.size() != 1) {
            reason_ = depth == 0 ? kUnknownRelation : kViewRows;
            return;
        }
        const QStringList& relation = rows.front();
        if (relation[0] != u"VIEW") {
            lockTables_ = relation[1].compare(u"YES", Qt::CaseInsensitive) != 0;
            triggers_ = relation[4] != u"0";
            othersMayChange_ = triggers_ || SelfReferenceActs(connection, schema, name);
            return;
        }
        const auto source = relation[2].compare(u"YES", Qt::CaseInsensitive) == 0
                                ? QueryShape::ViewSource(relation[3])
                                : std::nullopt;
        if (!source)
            break;
        name = source->last().Text;
        if (source->size() > 1)
            schema = source->at(source->size() - 2).Text;
    }
    reason_ = kViewRows;
}

void WriteBack::AddLongColumnsToIdentity()
{
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (!long_[i] || exact_[i])
            continue;
        const TField& field = *fields_[i];
        switch (ValueModel::StorageOf(field.DataType)) {
        case ValueModel::Storage::Bytes:
            exact_[i] = driver_.ComparesLongValues();
            break;
        case ValueModel::Storage::Text:
            // MariaDB's text is compared as bytes in its own character set (Identity), SQLite's
            // and PostgreSQL's text types with "=" (deterministic collations).
            exact_[i] =
                driver_.ComparesLongValues()
                && (!driver_.TextEqualityByType() || ValueModel::ExactEquality(field, false));
            break;
        case ValueModel::Storage::Number:
            break;
        }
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
                                                ParameterList& params,
                                                const std::vector<bool>& only) const
{
    QList<Condition> where;
    auto add = [&](std::size_t i) {
        const TField& field = *fields_[i];
        const FieldValue& value = values[i];
        QString column = QuoteIdentifier(field.BaseColumnName, quote_);
        if (!value.IsNull() && ExactByText(i, value)) {
            // Every stored value the driver would show as this text (SQLite's text of it, up to
            // a NUL): a real that needs more digits, a text that goes on after a NUL or a value
            // of another storage class is found too, and refused as a second row rather than
            // mistaken for this one.
            where.append(
                {QStringLiteral("substr(%1, 1, length(%1)) = ?").arg(column), false, true});
            params.AddText(ValueModel::Format(field, value));
            return;
        }
        if (!value.IsNull() && driver_.DatesMayLoseEra() && value.IsNumber()
            && field.DataType == TFieldType::ftDate && HasBcTwin(value.Bits())) {
            // psqlODBC shows a date before Christ without its era: the row may hold either.
            const QString date = ValueModel::Format(field, value);
            where.append(
                {QStringLiteral("(%1 = CAST(? AS date) OR %1 = CAST(? AS date))").arg(column),
                 false, true});
            params.AddText(date);
            params.AddText(date + QStringLiteral(" BC"));
            return;
        }
        // MariaDB's collations match other case, accents and trailing blanks; its rows are
        // found byte for byte, the value converted to the column's own character set first.
        if (!keyed_ && driver_.TextMatchedAsBytes()
            && ValueModel::StorageOf(field.DataType) == ValueModel::Storage::Text) {
            column = QStringLiteral("CAST(%1 AS BINARY)").arg(column);
            if (!value.IsNull() && i < charset_.size() && !charset_[i].isEmpty()) {
                where.append({QStringLiteral("%1 = CAST(CONVERT(? USING %2) AS BINARY)")
                                  .arg(column, charset_[i]),
                              false, true});
                params.Add(field, value, long_[i]);
                return;
            }
        }
        where.append({column, value.IsNull()});
        if (!value.IsNull())
            params.Add(field, value, long_[i]);
    };
    if (keyed_) {
        for (int i : key_) {
            if (values[std::size_t(i)].IsInexact())
                throw EDatabaseError(kInexactKey);
            add(std::size_t(i));
        }
    } else {
        // An inexact value stands for more than one stored value: it finds no row.
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (exact_[i] && !values[i].IsInexact() && (only.empty() || only[i]))
                add(i);
        }
    }
    return where;
}

bool WriteBack::ExactByText(std::size_t i, const FieldValue& value) const
{
    if (!driver_.MatchesByDriverText() || value.IsBytes())
        return false;
    // A column declared an integer makes every integer-looking value an integer; the index on
    // a key stays of use. (sqliteodbc names a column without a type after its first value.)
    return !value.IsNumber() || i >= affinity_.size() || affinity_[i] != 'I';
}

QString WriteBack::Witness(const TField& field) const
{
    const QString c = QuoteIdentifier(field.BaseColumnName, quote_);
    if (driver_.MatchesByDriverText()) {
        // sqliteodbc reads every value as SQLite's text: reals with 15 digits, text up to a NUL,
        // blobs as X'..' unless the column is binary, where other values read as their text.
        const bool bytes = ValueModel::StorageOf(field.DataType) == ValueModel::Storage::Bytes;
        return QStringLiteral("typeof(%1) || CASE typeof(%1) WHEN 'real' THEN %2 WHEN 'text' "
                              "THEN %3 WHEN 'blob' THEN %4 WHEN 'integer' THEN %5 ELSE 1 END")
            .arg(c,
                 bytes ? QStringLiteral("0")
                       : QStringLiteral("CAST(CAST(%1 AS TEXT) AS REAL) = %1").arg(c),
                 bytes ? QStringLiteral("0")
                       : QStringLiteral("instr(CAST(%1 AS BLOB), x'00') = 0").arg(c),
                 bytes ? QStringLiteral("1") : QStringLiteral("0"),
                 bytes ? QStringLiteral("0") : QStringLiteral("1"));
    }
    if (driver_.DatesMayLoseEra() && field.DataType == TFieldType::ftDate)
        return QStringLiteral("CASE WHEN isfinite(%1) AND %1 < DATE '0001-01-01' THEN 0 "
                              "ELSE 1 END")
            .arg(c);
    return {};
}

std::vector<FieldValue> WriteBack::StoredRow(const TDataSet& dataSet, int record) const
{
    std::vector<FieldValue> row;
    for (int i = 0; i < dataSet.FieldCount(); ++i)
        row.push_back(dataSet.Fields(i)->StoredValue(record));
    return row;
}

namespace {

// The first column of the first row `sql` gives with the texts `args` bound; nothing for no row
// or NULL.
std::optional<QString> Scalar(OdbcConnection& connection, const QString& sql,
                              const QStringList& args)
{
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
}

}  // namespace

void WriteBack::LearnTable(OdbcConnection& connection)
{
    if (learned_)
        return;
    switch (driver_.RowLocator()) {
    case DriverProfile::Locator::CtidAndTableoid: {
        // ctid with tableoid finds one row of a table or a partitioned table; views have none.
        const auto kind = Scalar(
            connection,
            QStringLiteral("SELECT c.relkind::text FROM pg_catalog.pg_class c "
                           "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                           "WHERE n.nspname = ? AND c.relname = ?"),
            {tableQualifier_.isEmpty() ? QStringLiteral("public") : tableQualifier_, tableName_});
        rowLocator_ = kind && (*kind == u"r" || *kind == u"p");
        // Triggers (INSTEAD OF ones on a view too), rules and keys of the relation that refer to
        // itself with an action.
        othersMayChange_ =
            Scalar(connection,
                   QStringLiteral(
                       "SELECT (EXISTS (SELECT 1 FROM pg_catalog.pg_trigger t "
                       "WHERE t.tgrelid = c.oid AND NOT t.tgisinternal) "
                       "OR EXISTS (SELECT 1 FROM pg_catalog.pg_rewrite w "
                       "WHERE w.ev_class = c.oid AND w.rulename <> '_RETURN') "
                       "OR EXISTS (SELECT 1 FROM pg_catalog.pg_constraint k "
                       "WHERE k.contype = 'f' AND k.conrelid = c.oid AND k.confrelid = c.oid "
                       "AND (k.confdeltype NOT IN ('a', 'r') OR k.confupdtype NOT IN ('a', 'r'))))"
                       "::text FROM pg_catalog.pg_class c "
                       "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                       "WHERE n.nspname = ? AND c.relname = ?"),
                   {tableQualifier_.isEmpty() ? QStringLiteral("public") : tableQualifier_,
                    tableName_})
                .value_or(QStringLiteral("true"))
            != u"false";
        break;
    }
    case DriverProfile::Locator::Rowid:
        LearnSqliteTable(connection);
        break;
    case DriverProfile::Locator::None:
        break;
    }
    if (driver_.TablesMayLackTransactions() && !relationLearned_)
        LearnMariaDbRelation(connection);
    if (driver_.TextMatchedAsBytes() && !keyed_)
        LearnCharsets(connection);
    learned_ = true;
}

void WriteBack::LearnSqliteTable(OdbcConnection& connection)
{
    const auto ddl =
        Scalar(connection,
               QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"),
               {tableName_});
    rowLocator_ = ddl
                  && !ddl->contains(QRegularExpression(QStringLiteral("WITHOUT\\s+ROWID"),
                                                       QRegularExpression::CaseInsensitiveOption));
    // A statement on a view counts no row: its INSTEAD OF trigger writes them.
    countsRows_ =
        Scalar(connection, QStringLiteral("SELECT type FROM sqlite_master WHERE name = ?"),
               {tableName_})
            .value_or(QString())
        != u"view";
    for (const TField* field : fields_) {
        const auto declared = Scalar(
            connection, QStringLiteral("SELECT type FROM pragma_table_info(?) WHERE name = ?"),
            {tableName_, field->BaseColumnName});
        affinity_.push_back(declared ? Affinity(*declared) : 'B');
    }
    triggers_ =
        Scalar(connection,
               QStringLiteral(
                   "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?"),
               {tableName_})
            .value_or(QStringLiteral("0"))
        != u"0";
    othersMayChange_ =
        triggers_
        || Scalar(connection,
                  QStringLiteral("SELECT COUNT(*) FROM pragma_foreign_key_list(?) "
                                 "WHERE \"table\" = ? COLLATE NOCASE "
                                 "AND (on_delete NOT IN ('NO ACTION', 'RESTRICT') "
                                 "OR on_update NOT IN ('NO ACTION', 'RESTRICT')) "
                                 "AND (SELECT foreign_keys FROM pragma_foreign_keys) = 1"),
                  {tableName_, tableName_})
                   .value_or(QStringLiteral("1"))
               != u"0";
}

void WriteBack::LearnCharsets(OdbcConnection& connection)
{
    // A keyless row's text is compared in its column's character set.
    charset_.assign(fields_.size(), QString());
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]+$"));
    const QList<QStringList> columns = TextRows(
        connection,
        QStringLiteral("SELECT COLUMN_NAME, CHARACTER_SET_NAME FROM information_schema.COLUMNS "
                       "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?"),
        {tableQualifier_, tableName_}, 2, 4096);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        for (const QStringList& column : columns) {
            if (column[0].compare(fields_[i]->BaseColumnName, Qt::CaseInsensitive) == 0
                && plain.match(column[1]).hasMatch())
                charset_[i] = column[1];
        }
    }
}

WriteBack::Locked WriteBack::LockAndCompare(OdbcConnection& connection, const TDataSet& dataSet,
                                            int record)
{
    const std::vector<FieldValue> read = StoredRow(dataSet, record);
    ParameterList params;
    const QList<Condition> where = Identity(read, params);
    if (where.isEmpty())
        throw EDatabaseError(kNoKey);
    // ctid is read even for a keyed row: a key written anew by an UPDATE finds no row.
    const DriverProfile::Locator form = driver_.RowLocator();
    const bool locator =
        rowLocator_ && (form == DriverProfile::Locator::CtidAndTableoid || !keyed_);
    // Beside every column whose driver text may stand for another value, whether the value now
    // stored is exactly what that text says: then the row equals what was read.
    QStringList witnesses;
    std::vector<std::size_t> witnessed;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const QString w = Witness(*fields_[i]);
        if (!w.isEmpty()) {
            witnesses.append(w);
            witnessed.push_back(i);
        }
    }
    const QString columns = witnesses.isEmpty() ? Columns()
                                                : Columns() + QStringLiteral(", ")
                                                      + witnesses.join(QStringLiteral(", "));
    QString lockClause;
    switch (driver_.LockForm()) {
    case DriverProfile::RowLock::ForUpdate:
        lockClause = QStringLiteral(" FOR UPDATE");
        break;
    case DriverProfile::RowLock::ForUpdateUnlessTableLocked:
        if (!lockTables_)
            lockClause = QStringLiteral(" FOR UPDATE");
        break;
    case DriverProfile::RowLock::WriteFirst: {
        const QString column = QuoteIdentifier(fields_.front()->BaseColumnName, quote_);
        OdbcStatement(connection)
            .ExecDirect(QStringLiteral("UPDATE %1 SET %2 = %2 WHERE 0").arg(table_, column));
        break;
    }
    case DriverProfile::RowLock::None:
        break;
    }
    QString locatorColumns;
    if (locator && form == DriverProfile::Locator::CtidAndTableoid)
        locatorColumns = QStringLiteral("ctid::text, tableoid::text, ");
    else if (locator && form == DriverProfile::Locator::Rowid)
        locatorColumns = QStringLiteral("CAST(rowid AS TEXT), ");
    const QString select = QStringLiteral("SELECT %1%2 FROM %3 WHERE %4%5")
                               .arg(locatorColumns, columns, table_, Where(where), lockClause);
    OdbcStatement stmt(connection);
    params.Bind(stmt);
    stmt.ExecDirect(select);
    std::vector<TextField> locators(
        locator ? (form == DriverProfile::Locator::CtidAndTableoid ? 2 : 1) : 0);
    std::vector<TextField> checks(witnessed.size());
    std::vector<const TField*> readColumns;
    for (auto& l : locators)
        readColumns.push_back(&l.field);
    readColumns.insert(readColumns.end(), fields_.begin(), fields_.end());
    for (auto& c : checks)
        readColumns.push_back(&c.field);
    auto rows = ResultFetcher::ReadRows(stmt, readColumns, 2);
    if (rows.empty() && !lockClause.isEmpty()) {
        // A row that can be read but not locked is one this account may not change (a policy
        // of row-level security), not one that changed.
        ParameterList plainParams;
        const QList<Condition> plain = Identity(read, plainParams);
        if (Count(connection, plain, plainParams) == 1)
            throw EDatabaseError(kPolicy);
    }
    if (rows.size() > 1)
        RefuseAlike(rows[0], rows[1], locators.size());
    std::vector<FieldValue> row = ExactlyOne(std::move(rows));

    Locked locked;
    for (std::size_t i = 0; i < locators.size(); ++i)
        locked.Locator.append(row[i].TextValue());
    const auto first = row.begin() + std::ptrdiff_t(locators.size());
    locked.Row.assign(first, first + std::ptrdiff_t(fields_.size()));
    // Every column, long ones too, exactly as it was read.
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (locked.Row[i] != read[i])
            throw EDatabaseError(kChanged);
    }
    CheckWitnesses(read, row, locators.size() + fields_.size(), witnessed);
    return locked;
}

void WriteBack::RefuseAlike(const std::vector<FieldValue>& first,
                            const std::vector<FieldValue>& second, std::size_t fieldsAt) const
{
    // Two rows the server finds alike that differ: the type's comparison takes them as equal
    // (citext, a case-insensitive collation).
    // Where they differ only in columns that can't be compared exactly (floating point,
    // types without an exact equality), those tell them apart.
    QStringList alike;
    QStringList uncompared;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const bool compared =
            keyed_ ? std::find(key_.begin(), key_.end(), int(i)) != key_.end() : exact_[i];
        const std::size_t c = fieldsAt + i;
        if (first[c] != second[c])
            (compared ? alike : uncompared).append(fields_[i]->FieldName);
    }
    if (!alike.isEmpty())
        throw EDatabaseError(QStringLiteral("レコードを一意に特定できないため書き込めません"
                                            "（列 %1 では異なる値が等しいと比べられます）")
                                 .arg(alike.join(QStringLiteral(", "))));
    if (!uncompared.isEmpty())
        throw EDatabaseError(QStringLiteral("レコードを一意に特定できないため書き込めません"
                                            "（行を見分ける列 %1 の値は正確に比べられません）")
                                 .arg(uncompared.join(QStringLiteral(", "))));
}

void WriteBack::CheckWitnesses(const std::vector<FieldValue>& read,
                               const std::vector<FieldValue>& row, std::size_t checksAt,
                               const std::vector<std::size_t>& witnessed) const
{
    for (std::size_t k = 0; k < witnessed.size(); ++k) {
        const FieldValue& check = row[checksAt + k];
        const std::size_t i = witnessed[k];
        const QStringView text = check.IsText() ? QStringView(check.TextValue()) : QStringView();
        // SQLite's checks begin with the storage class.
        bool exact = text.endsWith(u'1');
        if (exact && i < affinity_.size() && affinity_[i] == 'B') {
            // A text in a number's spelling is written as that number (AddWritten).
            const short written =
                read[i].IsText()
                    ? ValueModel::BindWithoutAffinity(*fields_[i], read[i], long_[i]).CType
                    : short(SQL_C_WCHAR);
            exact = FormOfClass(read[i], text.chopped(1))
                    || (written != SQL_C_WCHAR && written != SQL_C_CHAR
                        && (text.chopped(1) == u"integer" || text.chopped(1) == u"real"));
        }
        if (!read[i].IsInexact() && !exact)
            throw EDatabaseError(QStringLiteral("列 %1 の値を正確に読み取れないため書き込めません")
                                     .arg(fields_[i]->FieldName));
    }
}

QList<WriteBack::Condition> WriteBack::ByLocator(const QStringList& locator, ParameterList& params)
{
    if (locator.size() == 2) {
        params.AddText(locator[0]);
        params.AddText(locator[1]);
        return {
            {QStringLiteral("ctid = CAST(? AS tid) AND tableoid = CAST(? AS oid)"), false, true}};
    }
    if (locator.size() == 1) {
        params.AddText(locator[0]);
        return {{QStringLiteral("rowid = CAST(? AS INTEGER)"), false, true}};
    }
    return {};
}

QList<WriteBack::Condition> WriteBack::Narrow(const Locked& locked, ParameterList& params) const
{
    if (!locked.Locator.isEmpty())
        return ByLocator(locked.Locator, params);
    // The row as locked is the row as read: compared above.
    return Identity(locked.Row, params);
}

qint64 WriteBack::ReturnedLocator(OdbcStatement& stmt, bool result, QStringList& locator)
{
    if (!result)
        return 0;
    TextField ctid, tableoid;
    const auto rows = ResultFetcher::ReadRows(stmt, {&ctid.field, &tableoid.field}, 2);
    if (rows.size() == 1)
        locator = {rows[0][0].TextValue(), rows[0][1].TextValue()};
    return qint64(rows.size());
}

QString WriteBack::ReturningLocator() const
{
    return rowLocator_ && driver_.RowLocator() == DriverProfile::Locator::CtidAndTableoid
               ? QStringLiteral(" RETURNING ctid::text, tableoid::text")
               : QString();
}

std::vector<FieldValue> WriteBack::FindWritten(OdbcConnection& connection,
                                               const QStringList& locator,
                                               const std::vector<FieldValue>& expected) const
{
    ParameterList params;
    QList<Condition> where = ByLocator(locator, params);
    if (where.isEmpty())
        where = Identity(expected, params);
    if (where.isEmpty())
        return {};
    return ReadBack(connection, Where(where), params);
}

qint64 WriteBack::Count(OdbcConnection& connection, const QList<Condition>& where,
                        ParameterList& params) const
{
    OdbcStatement stmt(connection);
    params.Bind(stmt);
    stmt.ExecDirect(
        where.isEmpty()
            ? QStringLiteral("SELECT COUNT(*) FROM %1").arg(table_)
            : QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table_, Where(where)));
    TextField count;
    const auto rows = ResultFetcher::ReadRows(stmt, {&count.field}, 1);
    if (rows.empty() || rows.front().front().IsNull())
        throw EDatabaseError(QStringLiteral("行数を数えられません"));
    return rows.front().front().TextValue().toLongLong();
}

bool WriteBack::StillThere(OdbcConnection& connection, const Locked& locked) const
{
    ParameterList params;
    const QList<Condition> where = Narrow(locked, params);
    if (where.isEmpty())
        return false;
    const std::vector<FieldValue> row = ReadBack(connection, Where(where), params);
    return row == locked.Row;
}

QStringList WriteBack::ChangedColumns(const std::vector<FieldValue>& expected,
                                      const std::vector<FieldValue>& stored) const
{
    QStringList changed;
    for (std::size_t i = 0; i < fields_.size() && i < expected.size() && i < stored.size(); ++i) {
        if (!SameValue(*fields_[i], expected[i], stored[i]))
            changed.append(fields_[i]->FieldName);
    }
    return changed;
}

namespace {

// A key's values as one text, for a set of them.
QString KeyText(const std::vector<const TField*>& fields, const std::vector<FieldValue>& values)
{
    QString text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        text += values[i].IsNull() ? QStringLiteral("\u0001")
                                   : ValueModel::Format(*fields[i], values[i]);
        text += u'\u001f';
    }
    return text;
}

}  // namespace

std::vector<int> WriteBack::GoneRecords(OdbcConnection& connection, const TDataSet& dataSet,
                                        int except) const
{
    if (!keyed_)
        return {};
    std::vector<const TField*> keyFields;
    QStringList columns;
    for (int i : key_) {
        keyFields.push_back(fields_[std::size_t(i)]);
        columns.append(QuoteIdentifier(fields_[std::size_t(i)]->BaseColumnName, quote_));
    }
    OdbcStatement stmt(connection);
    stmt.ExecDirect(
        QStringLiteral("SELECT %1 FROM %2").arg(columns.join(QStringLiteral(", ")), table_));
    QSet<QString> present;
    for (const auto& row :
         ResultFetcher::ReadRows(stmt, keyFields, std::numeric_limits<int>::max()))
        present.insert(KeyText(keyFields, row));
    std::vector<int> gone;
    std::vector<FieldValue> key(keyFields.size());
    for (int r = 0; r < dataSet.RecordCount(); ++r) {
        const int slot = dataSet.StorageRecord(r);
        if (slot < 0 || slot == except)
            continue;
        for (std::size_t k = 0; k < keyFields.size(); ++k)
            key[k] = keyFields[k]->StoredValue(slot);
        if (!present.contains(KeyText(keyFields, key)))
            gone.push_back(slot);
    }
    return gone;
}

void WriteBack::Tell(bool unseen, const QStringList& changed, qint64 othersGone)
{
    QStringList parts;
    if (unseen)
        parts.append(kChangedUnseen);
    if (!changed.isEmpty())
        parts.append(QStringLiteral("データベースが次の列に入力と異なる値を保存しました: %1")
                         .arg(changed.join(QStringLiteral(", "))));
    if (othersGone != 0)
        parts.append(OthersGone(othersGone));
    notice_ = parts.join(u'\n');
}

std::vector<FieldValue> WriteBack::ReadBack(OdbcConnection& connection, const QString& where,
                                            ParameterList& params) const
{
    OdbcStatement stmt(connection);
    params.Bind(stmt);
    stmt.ExecDirect(QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(Columns(), table_, where));
    const auto rows = ResultFetcher::ReadRows(stmt, fields_, 2);
    // A row not found exactly once by what it now holds can't be read back exactly.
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

void WriteBack::AddWritten(ParameterList& params, std::size_t i, const FieldValue& value) const
{
    if (i < affinity_.size() && affinity_[i] == 'B')
        params.AddWithoutAffinity(*fields_[i], value, long_[i]);
    else
        params.Add(*fields_[i], value, long_[i]);
}

template <typename Write>
auto WriteBack::Reported(Write&& write) -> decltype(write(std::declval<Stage&>()))
{
    Stage stage = Stage::Checking;
    try {
        return write(stage);
    } catch (const EDatabaseError& e) {
        const bool lost = ConnectionLost(e, driver_);
        QString note;
        switch (stage) {
        case Stage::Checking:
            if (lost)
                note = QStringLiteral("接続が切れました。何も書き込まれていません");
            break;
        case Stage::Writing:
        case Stage::Written:
            if (lost && !lockTables_)
                note = QStringLiteral("接続が切れました。書き込みは確定していません");
            else if (lost)
                note = QStringLiteral("接続が切れました。トランザクションのないテーブルのため、"
                                      "行が変更されたかどうか分かりません");
            else if (stage == Stage::Written && lockTables_)
                note = QStringLiteral(
                    "トランザクションのないテーブルのため、この変更は取り消せません");
            break;
        case Stage::Committing:
            // A server that answers the COMMIT with an error rolled back (a deferred
            // constraint); only a lost connection leaves it open.
            note = !lost && driver_.FailedCommitRollsBack()
                       ? QStringLiteral("書き込みは確定していません")
                       : QStringLiteral("書き込みが確定したかどうか分かりません");
            break;
        case Stage::Committed:
            note = QStringLiteral("書き込みは確定しています");
            break;
        }
        if (note.isEmpty())
            throw;
        throw EDatabaseError(e.Message() + u'\n' + note, e.Records());
    }
}

void WriteBack::ThrowOnWarnings(OdbcConnection& connection, OdbcStatement& stmt, Stage& stage) const
{
    stmt.ThrowOnWarning();
    if (!driver_.WarningsFromServer())
        return;
    // MariaDB's driver passes on no warning of a statement with parameters, and a strict mode's
    // refusal (state 01000) only as SQL_SUCCESS_WITH_INFO without its text: the server is asked.
    SQLCloseCursor(stmt.Handle());
    QList<TDiagRecord> records;
    for (const QStringList& warning :
         TextRows(connection, QStringLiteral("SHOW WARNINGS"), {}, 3, 64)) {
        if (warning[0].compare(u"Note", Qt::CaseInsensitive) == 0)
            continue;
        records.append({QStringLiteral("01000"), warning[1].toInt(), warning[2]});
        // An error: the statement was refused and changed nothing.
        if (warning[0].compare(u"Error", Qt::CaseInsensitive) == 0)
            stage = Stage::Writing;
    }
    if (!records.isEmpty())
        throw EDatabaseError(OdbcDiagnostics::Join(records), records);
}

void WriteBack::RequireUnchanged(OdbcConnection& connection, const Locked& locked,
                                 const TDataSet& dataSet) const
{
    // MariaDB counts the rows it changed: none, for a row that already held the values written,
    // or for one it matched and then did not write. The server itself tells which.
    ParameterList params;
    QList<Condition> where = Narrow(locked, params);
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        if (!dataSet.FieldModified(i))
            continue;
        const TField& field = *dataSet.Fields(i);
        where.append({QuoteIdentifier(field.BaseColumnName, quote_) + QStringLiteral(" <=> ?"),
                      false, true});
        params.Add(field, dataSet.BufferValue(i), long_[std::size_t(i)]);
    }
    if (Count(connection, where, params) != 1)
        throw EDatabaseError(kNotStored);
}

std::vector<FieldValue> WriteBack::Update(OdbcConnection& connection, const TDataSet& dataSet,
                                          int record)
{
    notice_.clear();
    gone_.clear();
    const QStringList sets = SetClauses(dataSet);
    ParameterList values;
    if (sets.isEmpty())
        return StoredRow(dataSet, record);
    CheckStorable(dataSet);
    LearnTable(connection);
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        if (dataSet.FieldModified(i))
            AddWritten(values, std::size_t(i), dataSet.BufferValue(i));
    }

    return Reported([&](Stage& stage) {
        std::optional<StrictSession> strict;
        std::optional<TableLock> tableLock;
        if (lockTables_) {
            strict.emplace(connection);
            tableLock.emplace(connection, table_);
        }
        std::vector<FieldValue> stored;
        QStringList changed;
        qint64 othersGone = 0;
        {
            // The guard rolls back unless the write is committed.
            OdbcTransaction transaction(connection);
            const Locked locked = LockAndCompare(connection, dataSet, record);
            WritePause::Reached();
            std::vector<FieldValue> after = locked.Row;
            for (int i = 0; i < dataSet.FieldCount(); ++i) {
                if (dataSet.FieldModified(i))
                    after[std::size_t(i)] = dataSet.BufferValue(i);
            }
            // A row found by nothing but its values is found again by the values written, and
            // only where no other row held them before.
            const bool byValues = locked.Locator.isEmpty() && !keyed_;
            bool twinBefore = false;
            if (byValues) {
                ParameterList twinParams;
                const QList<Condition> twin = Identity(after, twinParams);
                twinBefore = twin.isEmpty() || Count(connection, twin, twinParams) != 0;
            }
            // Else by the columns the write left alone, where they found it alone before.
            ParameterList partialParams;
            const QList<Condition> partial =
                byValues ? UntouchedIdentity(connection, dataSet, locked.Row, partialParams)
                         : QList<Condition>();
            ParameterList none;
            const qint64 rowsBefore = othersMayChange_ ? Count(connection, {}, none) : 0;

            ParameterList narrowParams;
            const QString narrow = Where(Narrow(locked, narrowParams));
            ParameterList params = values;
            params.Append(narrowParams);
            const QString update = QStringLiteral("UPDATE%1 %2 SET %3 WHERE %4")
                                       .arg(driver_.AbortOnConflict(), table_,
                                            sets.join(QStringLiteral(", ")), narrow);
            OdbcStatement stmt(connection);
            params.Bind(stmt);
            stage = Stage::Writing;
            QStringList locator = locked.Locator;
            const qint64 rows = ExecuteUpdate(connection, stmt, update, stage, locator);
            CheckUpdatedRows(connection, locked, dataSet, rows);

            // What the relation holds now, read by a query of its own (triggers that ran after
            // the row was written, a view's INSTEAD OF trigger, a rule), compared with what was
            // written.
            if (!byValues || !twinBefore)
                stored = FindWritten(connection, locator, after);
            if (stored.empty() && !locator.isEmpty() && keyed_)
                // A later trigger wrote the row again: its first new version is gone.
                stored = FindWritten(connection, {}, after);
            if (stored.empty() && !partial.isEmpty())
                stored = ReadBack(connection, Where(partial), partialParams);
            if (stored.empty()) {
                if (StillThere(connection, locked))
                    throw EDatabaseError(kNotStored);
            } else {
                changed = ChangedColumns(after, stored);
                if (!changed.isEmpty() && stored == locked.Row)
                    throw EDatabaseError(kNotStored);
            }
            if (othersMayChange_)
                othersGone = rowsBefore - Count(connection, {}, none);
            stage = Stage::Committing;
            transaction.Commit();
            stage = Stage::Committed;
        }
        if (tableLock) {
            tableLock->Release();
            strict->Release();
        }
        Tell(stored.empty(), changed, othersGone);
        if (othersGone > 0)
            gone_ = GoneRecords(connection, dataSet, record);
        return stored;
    });
}

std::vector<FieldValue> WriteBack::Insert(OdbcConnection& connection, const TDataSet& dataSet)
{
    notice_.clear();
    gone_.clear();
    QStringList columns;
    QStringList marks;
    ParameterList params;
    std::vector<FieldValue> typed(fields_.size());
    std::vector<bool> modified(fields_.size(), false);
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        // A column nobody set is left out, so that the table's default applies; one the user set
        // to NULL is written as NULL, as the grid shows it.
        if (!dataSet.FieldModified(i))
            continue;
        const TField& field = *dataSet.Fields(i);
        columns.append(QuoteIdentifier(field.BaseColumnName, quote_));
        marks.append(QStringLiteral("?"));
        typed[std::size_t(i)] = dataSet.BufferValue(i);
        modified[std::size_t(i)] = true;
    }
    CheckStorable(dataSet);
    LearnTable(connection);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (modified[i])
            AddWritten(params, i, typed[i]);
    }
    const QString insert = InsertStatement(columns, marks);
    bool typedKey = keyed_;
    for (int i : key_)
        typedKey = typedKey && modified[std::size_t(i)];
    const QString returningLocator = ReturningLocator();
    const bool byRowid = driver_.RowLocator() == DriverProfile::Locator::Rowid && rowLocator_;
    // Found again by nothing but the typed values: only where no row held them before, and an
    // insert that added no row to the relation stored nothing.
    const bool byValues =
        returningLocator.isEmpty() && !byRowid && !driver_.InsertReturnsRows() && !typedKey;

    return Reported([&](Stage& stage) {
        std::optional<StrictSession> strict;
        if (lockTables_)
            strict.emplace(connection);
        std::vector<FieldValue> stored;
        QStringList changed;
        qint64 othersGone = 0;
        {
            // The guard rolls back unless the write is committed.
            OdbcTransaction transaction(connection);
            ParameterList none;
            const bool counted = othersMayChange_ || byValues;
            const qint64 rowsBefore = counted ? Count(connection, {}, none) : 0;
            QList<Condition> twin;
            ParameterList twinParams;
            bool twinBefore = false;
            if (byValues && !keyed_) {
                twin = Identity(typed, twinParams, modified);
                twinBefore = twin.isEmpty() || Count(connection, twin, twinParams) != 0;
            }
            OdbcStatement stmt(connection);
            params.Bind(stmt);
            stage = Stage::Writing;
            QStringList locator;
            std::vector<FieldValue> returned;
            ParameterList noParams;
            const qint64 rows =
                ExecuteInsert(connection, stmt, insert, returningLocator, stage, locator, returned);
            if (rows == 0 && countsRows_)
                throw EDatabaseError(kInsertSkipped);
            if (rows > 1)
                throw EDatabaseError(
                    QStringLiteral("レコードを追加できませんでした（%1 行）").arg(rows));

            if (!locator.isEmpty())
                stored = FindWritten(connection, locator, {});
            else if (byRowid)
                stored =
                    ReadBack(connection, QStringLiteral("rowid = last_insert_rowid()"), noParams);
            else if (!returned.empty() || typedKey)
                stored = FindWritten(connection, {}, returned.empty() ? typed : returned);
            else if (!twinBefore && !twin.isEmpty())
                stored = ReadBack(connection, Where(twin), twinParams);
            if (!stored.empty())
                changed = ChangedTypedColumns(typed, modified, stored);
            const qint64 rowsAfter = counted ? Count(connection, {}, none) : 0;
            if (byValues && stored.empty() && rowsAfter == rowsBefore)
                throw EDatabaseError(kNotStored);
            if (othersMayChange_)
                othersGone = rowsBefore + 1 - rowsAfter;
            stage = Stage::Committing;
            transaction.Commit();
            stage = Stage::Committed;
        }
        if (strict)
            strict->Release();
        Tell(stored.empty(), changed, othersGone);
        if (othersGone > 0)
            gone_ = GoneRecords(connection, dataSet, -1);
        return stored;
    });
}

QStringList WriteBack::SetClauses(const TDataSet& dataSet) const
{
    QStringList sets;
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        if (!dataSet.FieldModified(i))
            continue;
        const TField& field = *dataSet.Fields(i);
        // A value the driver can't deliver exactly may differ unseen from what the grid shows.
        if (field.Column().HasInexact())
            InexactColumn(field);
        sets.append(QuoteIdentifier(field.BaseColumnName, quote_) + QStringLiteral(" = ?"));
    }
    return sets;
}

QList<WriteBack::Condition> WriteBack::UntouchedIdentity(OdbcConnection& connection,
                                                         const TDataSet& dataSet,
                                                         const std::vector<FieldValue>& row,
                                                         ParameterList& params) const
{
    std::vector<bool> untouched(fields_.size(), false);
    for (std::size_t i = 0; i < fields_.size(); ++i)
        untouched[i] = !dataSet.FieldModified(int(i));
    if (std::find(untouched.begin(), untouched.end(), true) == untouched.end())
        return {};
    const QList<Condition> partial = Identity(row, params, untouched);
    if (!partial.isEmpty() && Count(connection, partial, params) != 1)
        return {};
    return partial;
}

qint64 WriteBack::ExecuteUpdate(OdbcConnection& connection, OdbcStatement& stmt,
                                const QString& update, Stage& stage, QStringList& locator) const
{
    qint64 rows = 0;
    if (const QString returning = ReturningLocator(); !returning.isEmpty()) {
        // The row's new version: the ctid of the row as written. psqlODBC answers a statement
        // that wrote no row with SQL_NO_DATA and no result.
        const bool result = stmt.ExecDirect(update + returning);
        stage = Stage::Written;
        ThrowOnWarnings(connection, stmt, stage);
        rows = ReturnedLocator(stmt, result, locator);
    } else {
        rows = stmt.ExecDirect(update) ? stmt.RowCount() : 0;
        stage = Stage::Written;
        ThrowOnWarnings(connection, stmt, stage);
    }
    return rows;
}

void WriteBack::CheckUpdatedRows(OdbcConnection& connection, const Locked& locked,
                                 const TDataSet& dataSet, qint64 rows) const
{
    const bool unchanged = rows == 0 && (driver_.CountsChangedRows() || !countsRows_);
    if (rows == 0 && !unchanged)
        // The row was locked as read: the database itself passed it by.
        throw EDatabaseError(driver_.LockForm() == DriverProfile::RowLock::None ? kChanged
                                                                                : kSkipped);
    if (rows > 1)
        NotUnique(rows);
    if (unchanged && countsRows_)
        RequireUnchanged(connection, locked, dataSet);
}

QStringList WriteBack::ChangedTypedColumns(const std::vector<FieldValue>& typed,
                                           const std::vector<bool>& modified,
                                           const std::vector<FieldValue>& stored) const
{
    // The typed columns against what they hold; the rest are the database's own.
    std::vector<FieldValue> expected = stored;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (modified[i])
            expected[i] = typed[i];
    }
    return ChangedColumns(expected, stored);
}

QString WriteBack::InsertStatement(const QStringList& columns, const QStringList& marks) const
{
    const QString into = QStringLiteral("INSERT%1 INTO %2").arg(driver_.AbortOnConflict(), table_);
    if (columns.isEmpty())
        return QStringLiteral("%1 %2").arg(into, driver_.DefaultsOnlyInsert());
    return QStringLiteral("%1 (%2) VALUES (%3)")
        .arg(into, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

qint64 WriteBack::ExecuteInsert(OdbcConnection& connection, OdbcStatement& stmt,
                                const QString& insert, const QString& returning, Stage& stage,
                                QStringList& locator, std::vector<FieldValue>& returned) const
{
    qint64 rows = 0;
    if (!returning.isEmpty()) {
        const bool result = stmt.ExecDirect(insert + returning);
        stmt.ThrowOnWarning();
        rows = ReturnedLocator(stmt, result, locator);
        stage = Stage::Written;
        ThrowOnWarnings(connection, stmt, stage);
    } else if (driver_.InsertReturnsRows()) {
        // The values the server chose (defaults, generated keys) find the row again.
        stmt.ExecDirect(insert + QStringLiteral(" RETURNING ") + Columns());
        // The driver's warning is read before the rows; MariaDB's refusal in strict mode
        // comes as one (state 01000).
        stmt.ThrowOnWarning();
        auto got = ResultFetcher::ReadRows(stmt, fields_, 2);
        stage = Stage::Written;
        ThrowOnWarnings(connection, stmt, stage);
        rows = qint64(got.size());
        if (rows == 1)
            returned = std::move(got.front());
    } else {
        rows = stmt.ExecDirect(insert) ? stmt.RowCount() : 0;
        stage = Stage::Written;
        ThrowOnWarnings(connection, stmt, stage);
    }
    return rows;
}

void WriteBack::Delete(OdbcConnection& connection, const TDataSet& dataSet, int record)
{
    notice_.clear();
    gone_.clear();
    // Another user's change to such a value would go unseen, and with the row.
    for (const TField* field : fields_) {
        if (field->StoredValue(record).IsInexact())
            throw EDatabaseError(QStringLiteral("列 %1 の値を正確に読み取れないため削除できません")
                                     .arg(field->FieldName));
    }
    LearnTable(connection);
    Reported([&](Stage& stage) {
        std::optional<TableLock> tableLock;
        if (lockTables_)
            tableLock.emplace(connection, table_);
        qint64 othersGone = 0;
        {
            // The guard rolls back unless the write is committed.
            OdbcTransaction transaction(connection);
            const Locked locked = LockAndCompare(connection, dataSet, record);
            WritePause::Reached();
            ParameterList none;
            const qint64 rowsBefore = othersMayChange_ ? Count(connection, {}, none) : 0;
            ParameterList params;
            const QString narrow = Where(Narrow(locked, params));
            OdbcStatement stmt(connection);
            params.Bind(stmt);
            stage = Stage::Writing;
            const qint64 rows =
                stmt.ExecDirect(QStringLiteral("DELETE FROM %1 WHERE %2").arg(table_, narrow))
                    ? stmt.RowCount()
                    : 0;
            stage = Stage::Written;
            ThrowOnWarnings(connection, stmt, stage);
            if (rows == 0 && countsRows_)
                throw EDatabaseError(
                    driver_.LockForm() == DriverProfile::RowLock::None ? kChanged : kDeleteSkipped);
            if (rows > 1)
                NotUnique(rows);
            // A view's INSTEAD OF trigger or a rule may have counted a row it left in place.
            if (StillThere(connection, locked))
                throw EDatabaseError(kDeleteSkipped);
            if (othersMayChange_)
                othersGone = rowsBefore - 1 - Count(connection, {}, none);
            stage = Stage::Committing;
            transaction.Commit();
            stage = Stage::Committed;
        }
        if (tableLock)
            tableLock->Release();
        Tell(false, {}, othersGone);
        if (othersGone > 0)
            gone_ = GoneRecords(connection, dataSet, record);
    });
}
