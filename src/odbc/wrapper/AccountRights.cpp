/*
 * Finds out what the logged-in account may do with the EMP table, and words the refusal when it
 * may not. AccountRights::Read() asks the connection for its access mode, then runs the reader for
 * PostgreSQL, MariaDB or SQLite; the first two collect privileges in a Grants, whose Fill()
 * reduces them to whole-table flags and column lists. The May...() methods judge by those fields:
 * a read-only state refuses first, incomplete grants allow, and only then do the privileges count.
 * The ...Refusal() methods return an empty string when the action is allowed, and otherwise a
 * reason for the user.
 */
#include "AccountRights.h"

#include "DatabaseError.h"
#include "OdbcConnection.h"
#include "OdbcStatement.h"

#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QVersionNumber>
#include <algorithm>
#include <sqlext.h>

namespace {

using Rows = QList<QStringList>;

// Every row of the statement's result as text, NULL as a null QString.
Rows ReadRows(const OdbcConnection& connection, const QString& sql)
{
    OdbcStatement stmt(connection);
    stmt.ExecDirect(sql);
    const short columns = stmt.ResultColumns();
    Rows rows;
    for (;;) {
        const SQLRETURN rc = SQLFetch(stmt.Handle());
        if (rc == SQL_NO_DATA)
            break;
        stmt.Check(rc, QStringLiteral("権限を読めません"));
        QStringList row;
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); ++c) {
            // The answers are names and flags: a name longer than the buffer is read in pieces.
            QString text;
            bool isNull = false;
            // SQLGetData is called again for the same column until it returns SQL_SUCCESS or
            // SQL_NO_DATA. SQL_SUCCESS_WITH_INFO is what a cut piece returns, so the loop goes on
            // after it.
            for (;;) {
                SQLLEN length = 0;
                SQLRETURN got = SQL_ERROR;
                if (stmt.WideText()) {
                    SQLWCHAR buffer[256];
                    got = SQLGetData(stmt.Handle(), c, SQL_C_WCHAR, buffer, sizeof buffer, &length);
                    if (got == SQL_NO_DATA)
                        break;
                    stmt.Check(got, QStringLiteral("権限を読めません"));
                    if (length == SQL_NULL_DATA) {
                        isNull = true;
                        break;
                    }
                    // length tells the bytes that were left before this call, so a cut piece
                    // reports more than the buffer holds. The buffer takes 255 units and a
                    // terminator: a name of 300 units arrives as 255 and then 45.
                    const qsizetype units =
                        length == SQL_NO_TOTAL || length >= SQLLEN(sizeof buffer)
                            ? qsizetype(std::size(buffer) - 1)
                            : qsizetype(length / SQLLEN(sizeof(SQLWCHAR)));
                    text += QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), units);
                } else {
                    char buffer[512];
                    got = SQLGetData(stmt.Handle(), c, SQL_C_CHAR, buffer, sizeof buffer, &length);
                    if (got == SQL_NO_DATA)
                        break;
                    stmt.Check(got, QStringLiteral("権限を読めません"));
                    if (length == SQL_NULL_DATA) {
                        isNull = true;
                        break;
                    }
                    const qsizetype bytes =
                        length == SQL_NO_TOTAL || length >= SQLLEN(sizeof buffer)
                            ? qsizetype(sizeof buffer - 1)
                            : qsizetype(length);
                    text += QString::fromUtf8(buffer, bytes);
                }
                if (got == SQL_SUCCESS)
                    break;
            }
            // A null QString stands for NULL and differs from an empty text: the readers below
            // test isNull() to learn that EMP was not found.
            row.append(isNull ? QString() : text);
        }
        rows.append(row);
    }
    return rows;
}

bool IsTrue(const QString& text)
{
    // Servers and drivers spell flags differently: 1, on, t, true and yes count in any case.
    // Everything else, a NULL included, is false.
    const QString t = text.trimmed().toLower();
    return t == u"1" || t == u"on" || t == u"t" || t == u"true" || t == u"yes";
}

// What the privileges say, gathered the same way for every server: rights on the whole table and
// on single columns, and the columns there are.
struct Grants {
    QSet<QString> table;  // SELECT, INSERT, UPDATE, DELETE on the table (or its schema, or all)
    QHash<QString, QSet<QString>> byColumn;
    QStringList columns;

    bool OnColumn(const QString& column, const QString& right) const
    {
        // value() gives an empty set for a column without rights of its own, and unlike operator[]
        // adds no entry.
        return table.contains(right) || byColumn.value(column).contains(right);
    }
    // The right on every column; and where it is not, the columns it is on.
    bool OnEvery(const QString& right, QStringList* some) const
    {
        // With no columns listed, the right on the table alone decides. Otherwise the loop can
        // only turn this to false, so a right granted singly on each column counts as one on all
        // of them.
        bool every = !columns.isEmpty() || table.contains(right);
        for (const QString& column : columns) {
            if (OnColumn(column, right))
                some->append(column);
            else
                every = false;
        }
        // The list is for partial rights only. With columns EMPNO and SAL and UPDATE on SAL alone,
        // the result is false and the list holds SAL; with UPDATE on both it is true and the list
        // is empty.
        if (every)
            some->clear();
        return every;
    }
    void Fill(AccountRights& rights) const
    {
        // OnEvery() needs somewhere to put the columns, but AccountRights gets only the overall
        // answer for SELECT.
        QStringList selectable;
        rights.Select = OnEvery(QStringLiteral("SELECT"), &selectable);
        rights.Insert = OnEvery(QStringLiteral("INSERT"), &rights.InsertColumns);
        rights.Update = OnEvery(QStringLiteral("UPDATE"), &rights.UpdateColumns);
        // DELETE concerns whole rows, so there is no column right to look at.
        rights.Delete = table.contains(QStringLiteral("DELETE"));
    }
};

// One row a column of EMP as search_path finds it (one row of NULLs when there is none), each
// with the answers about the table and the session.
void ReadPostgreSql(const OdbcConnection& connection, AccountRights& rights)
{
    // to_regclass gives NULL instead of an error for an unknown table, and the outer joins still
    // yield a row then, so the session's settings arrive either way. Columns 0 to 5 describe the
    // table, 6 to 9 one of its columns, and 10 to 12 the session. System columns (attnum below 1)
    // and dropped ones are left out.
    const Rows rows = ReadRows(
        connection,
        QStringLiteral(
            "SELECT n.nspname, c.relname, has_table_privilege(c.oid, 'SELECT')::int,"
            " has_table_privilege(c.oid, 'INSERT')::int, has_table_privilege(c.oid, 'UPDATE')::int,"
            " has_table_privilege(c.oid, 'DELETE')::int, a.attname,"
            " has_column_privilege(c.oid, a.attnum, 'SELECT')::int,"
            " has_column_privilege(c.oid, a.attnum, 'INSERT')::int,"
            " has_column_privilege(c.oid, a.attnum, 'UPDATE')::int, pg_is_in_recovery()::int,"
            " current_setting('default_transaction_read_only'),"
            " current_setting('transaction_read_only')"
            " FROM (SELECT to_regclass('emp') AS oid) AS t"
            " LEFT JOIN pg_class c ON c.oid = t.oid"
            " LEFT JOIN pg_namespace n ON n.oid = c.relnamespace"
            " LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0"
            " AND NOT a.attisdropped ORDER BY a.attnum"));
    if (rows.isEmpty() || rows.first().size() < 13)
        throw EDatabaseError(QStringLiteral("権限の問い合わせに答えがありません"));
    // The table and session answers repeat on each row, so the first row is enough for them.
    const QStringList& first = rows.first();
    rights.Known = true;
    rights.ColumnCaseMatters = true;
    // The row is locked before it is deleted, which takes UPDATE on some column; MayDelete() and
    // DeleteRefusal() use this flag.
    rights.DeleteNeedsUpdate = true;
    // The standby is tested first because it is the more basic cause: a session on a server in
    // recovery is read-only as well, and the user should read about the server.
    if (IsTrue(first[10])) {
        rights.ReadOnlyBy = AccountRights::ReadOnly::Standby;
        rights.ReadOnlyDetail = QStringLiteral("pg_is_in_recovery()");
    } else if (IsTrue(first[11]) || IsTrue(first[12])) {
        rights.ReadOnlyBy = AccountRights::ReadOnly::Session;
        rights.ReadOnlyDetail = IsTrue(first[11]) ? QStringLiteral("default_transaction_read_only")
                                                  : QStringLiteral("transaction_read_only");
    }
    // No EMP on the search path: the rights are known and the table is not found. The read-only
    // state set above is kept.
    if (first[1].isNull())
        return;
    rights.TableFound = true;
    rights.Schema = first[0];
    rights.TableName = first[1];
    Grants grants;
    const char* names[] = {"SELECT", "INSERT", "UPDATE", "DELETE"};
    // The names follow the order of the query's columns, so i = 2 reads field 4, UPDATE on the
    // table. The loop over the columns uses the first three names in the same way with fields 7 to
    // 9.
    for (int i = 0; i < 4; ++i)
        if (IsTrue(first[2 + i]))
            grants.table.insert(QLatin1String(names[i]));
    for (const QStringList& row : rows) {
        // A table without columns still gives one row, with a NULL name.
        if (row[6].isNull())
            continue;
        grants.columns.append(row[6]);
        for (int i = 0; i < 3; ++i)
            if (IsTrue(row[7 + i]))
                grants.byColumn[row[6]].insert(QLatin1String(names[i]));
    }
    grants.Fill(rights);
}

// Rows of a kind each: 'S' the session (database, EMP's name, read_only, tx_read_only, enabled
// roles), 'F' a column of EMP, 'G' 'D' 'T' a right on everything, the database or EMP, 'C' a
// right on one column. The account sees its own grants only, not those of its roles.
void ReadMariaDb(const OdbcConnection& connection, AccountRights& rights)
{
    // The privilege tables write the account as 'user'@'host', while CURRENT_USER() gives
    // user@host. The split is at the last @, since a user name may contain one: app@db@localhost
    // has 16 characters, less 9 for the host and 1 for the @ leaves app@db.
    const QString grantee =
        QStringLiteral("CONCAT('''', LEFT(CURRENT_USER(), CHAR_LENGTH(CURRENT_USER())"
                       " - CHAR_LENGTH(SUBSTRING_INDEX(CURRENT_USER(), '@', -1)) - 1), '''@''',"
                       " SUBSTRING_INDEX(CURRENT_USER(), '@', -1), '''')");
    // TABLE_NAME = 'EMP' as it stands, so that the server looks the one table up rather than
    // opening every table to compare; where names are case-sensitive only EMP itself is meant.
    const QString emp = QStringLiteral(
        "TABLE_NAME = 'EMP' AND (@@lower_case_table_names <> 0 OR BINARY TABLE_NAME = 'EMP')");
    // Each part of the union must have six columns, hence the NULLs. A schema privilege may be
    // granted on a pattern, so TABLE_SCHEMA stands on the right of LIKE: a grant on hr% covers the
    // database hr2. Both arguments go into a single arg() call, which does not search inserted
    // text for further place markers.
    const QString sql =
        QStringLiteral(
            "SELECT 'S', DATABASE(), (SELECT MIN(TABLE_NAME) FROM information_schema.TABLES"
            " WHERE TABLE_SCHEMA = DATABASE() AND %2), @@read_only, @@tx_read_only,"
            " (SELECT GROUP_CONCAT(ROLE_NAME) FROM information_schema.ENABLED_ROLES)"
            " UNION ALL SELECT 'F', COLUMN_NAME, NULL, NULL, NULL, NULL"
            " FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND %2"
            " UNION ALL SELECT 'G', PRIVILEGE_TYPE, NULL, NULL, NULL, NULL"
            " FROM information_schema.USER_PRIVILEGES WHERE GRANTEE = %1"
            " UNION ALL SELECT 'D', PRIVILEGE_TYPE, NULL, NULL, NULL, NULL"
            " FROM information_schema.SCHEMA_PRIVILEGES WHERE GRANTEE = %1"
            " AND DATABASE() LIKE TABLE_SCHEMA"
            " UNION ALL SELECT 'T', PRIVILEGE_TYPE, NULL, NULL, NULL, NULL"
            " FROM information_schema.TABLE_PRIVILEGES WHERE GRANTEE = %1"
            " AND TABLE_SCHEMA = DATABASE() AND %2"
            " UNION ALL SELECT 'C', PRIVILEGE_TYPE, COLUMN_NAME, NULL, NULL, NULL"
            " FROM information_schema.COLUMN_PRIVILEGES WHERE GRANTEE = %1"
            " AND TABLE_SCHEMA = DATABASE() AND %2")
            .arg(grantee, emp);
    const Rows rows = ReadRows(connection, sql);
    // UNION ALL promises no order: the session's row is looked for.
    const auto found = std::find_if(rows.begin(), rows.end(), [](const QStringList& row) {
        return row.size() >= 6 && row[0] == u"S";
    });
    // The 'S' part selects without a table and so gives one row whatever the privileges; without
    // it there is nothing to judge by.
    if (found == rows.end())
        throw EDatabaseError(QStringLiteral("権限の問い合わせに答えがありません"));
    const QStringList& session = *found;
    rights.Known = true;
    // MayInsertAny() then refuses an account that has INSERT on some columns only; InsertRefusal()
    // gives the reason, reading the added row back.
    rights.InsertNeedsEveryColumn = true;
    // Roles that are enabled may bring rights that the query does not show, so their names are
    // kept with the result.
    rights.UnseenRoles = session[5];
    Grants grants;
    QSet<QString> global;
    for (const QStringList& row : rows) {
        // Field 1 is the privilege in the 'G', 'D', 'T' and 'C' rows but a column name in the 'F'
        // rows, which therefore use it with its case unchanged.
        const QString right = row[1].toUpper();
        if (row[0] == u"F")
            grants.columns.append(row[1]);
        else if (row[0] == u"G" || row[0] == u"D" || row[0] == u"T")
            grants.table.insert(right == u"ALL PRIVILEGES" ? QStringLiteral("ALL") : right);
        else if (row[0] == u"C")
            grants.byColumn[row[2]].insert(right);
        // Kept apart from the other levels, because the exemption from read_only is looked for
        // among the global privileges only.
        if (row[0] == u"G")
            global.insert(right);
    }
    // Up to 10.10 SUPER let an account write to a read_only server; from 10.11 only READ_ONLY ADMIN.
    const QVersionNumber version =
        QVersionNumber::fromString(connection.Facts().DbmsVersion.section(u'-', 0, 0));
    // The version is cut at the first hyphen and compared number by number: 10.6.12-MariaDB
    // becomes 10.6.12, which is below 10.11, so SUPER still exempts there; on 10.11.6 it does not.
    const bool exempt = global.contains(QStringLiteral("READ_ONLY ADMIN"))
                        || (global.contains(QStringLiteral("SUPER"))
                            && QVersionNumber::compare(version, QVersionNumber(10, 11)) < 0);
    // Later versions name kinds of read_only (NO_LOCK, ...): each but OFF refuses writes.
    const QString readOnly = session[3].trimmed();
    // An exempt account goes on to the test of tx_read_only, which can still make its session
    // read-only.
    if (readOnly != u"0" && readOnly.compare(u"off", Qt::CaseInsensitive) != 0 && !exempt) {
        rights.ReadOnlyBy = AccountRights::ReadOnly::Server;
        rights.ReadOnlyDetail = QStringLiteral("read_only");
    } else if (IsTrue(session[4])) {
        rights.ReadOnlyBy = AccountRights::ReadOnly::Session;
        rights.ReadOnlyDetail = QStringLiteral("tx_read_only");
    }
    // As with PostgreSQL, the read-only state stays set although there is no table to report on.
    if (session[2].isNull())
        return;
    rights.TableFound = true;
    rights.Schema = session[1];
    rights.TableName = session[2];
    // Fill() asks for the four rights by name, so ALL has to be spelled out before it runs.
    if (grants.table.contains(QStringLiteral("ALL")))
        grants.table.unite(QSet<QString>{QStringLiteral("SELECT"), QStringLiteral("INSERT"),
                                         QStringLiteral("UPDATE"), QStringLiteral("DELETE")});
    grants.Fill(rights);
}

// SQLite has no grants: the file and its folder decide, as the operating system lets this user
// write them (the journal is written beside the file).
void ReadSqlite(const OdbcConnection& connection, AccountRights& rights)
{
    // Scalar subqueries give NULL where nothing is found, so one row comes back even without EMP.
    // NOCASE finds the table in any spelling, and the name returned is the one in the schema.
    const Rows rows = ReadRows(
        connection,
        QStringLiteral(
            "SELECT (SELECT file FROM pragma_database_list WHERE name = 'main'),"
            " (SELECT name FROM sqlite_master WHERE type IN ('table', 'view')"
            " AND name = 'EMP' COLLATE NOCASE), (SELECT query_only FROM pragma_query_only)"));
    if (rows.isEmpty() || rows.first().size() < 3)
        throw EDatabaseError(QStringLiteral("権限の問い合わせに答えがありません"));
    const QStringList& row = rows.first();
    rights.Known = true;
    const QString file = row[0];
    // query_only comes first: it stops writes whatever the file's permissions are.
    if (IsTrue(row[2])) {
        rights.ReadOnlyBy = AccountRights::ReadOnly::Session;
        rights.ReadOnlyDetail = QStringLiteral("query_only");
    } else if (!file.isEmpty()) {
        // An empty name is a database in memory or a temporary one: always writable.
        const QFileInfo info(file);
        // The file is tested before its folder, so when neither can be written the user reads
        // about the file.
        if (!info.isWritable()) {
            rights.ReadOnlyBy = AccountRights::ReadOnly::File;
            rights.ReadOnlyDetail = file;
        } else if (!QFileInfo(info.absolutePath()).isWritable()) {
            rights.ReadOnlyBy = AccountRights::ReadOnly::Folder;
            rights.ReadOnlyDetail = info.absolutePath();
        }
    }
    if (row[1].isNull())
        return;
    rights.TableFound = true;
    rights.TableName = row[1];
    // These stand for the absence of grants, not for the file's state: with ReadOnlyBy set the
    // May...() methods refuse before they look here.
    rights.Select = rights.Insert = rights.Update = rights.Delete = true;
}

bool SameName(const QString& a, const QString& b, bool caseMatters)
{
    return a.compare(b, caseMatters ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
}

bool Listed(const QStringList& names, const QString& name, bool caseMatters)
{
    // False for an empty list, so an account without column rights is not taken to have them.
    return std::any_of(names.begin(), names.end(),
                       [&](const QString& n) { return SameName(n, name, caseMatters); });
}

}  // namespace

AccountRights AccountRights::Read(const OdbcConnection& connection)
{
    AccountRights rights;
    // The driver may have been told to open the connection read-only.
    SQLUINTEGER mode = SQL_MODE_READ_WRITE;
    // A driver that cannot answer is not an error: the connection is then taken as read-write.
    if (SQL_SUCCEEDED(
            SQLGetConnectAttrW(connection.Handle(), SQL_ATTR_ACCESS_MODE, &mode, 0, nullptr))
        && mode == SQL_MODE_READ_ONLY) {
        rights.ReadOnlyBy = ReadOnly::Connection;
        rights.ReadOnlyDetail = QStringLiteral("SQL_ATTR_ACCESS_MODE");
    }
    const DriverProfile& driver = connection.Driver();
    try {
        // Filled apart from the outer object, so that a reader that throws halfway leaves none of
        // its findings in what is returned.
        AccountRights read;
        if (driver.IsPostgreSQL())
            ReadPostgreSql(connection, read);
        else if (driver.IsMariaDB())
            ReadMariaDb(connection, read);
        else if (driver.IsSQLite())
            ReadSqlite(connection, read);
        else
            return rights;
        // The connection's own mode outranks what the server reported, since it stops writes
        // whatever the server would allow.
        if (rights.ReadOnlyBy != ReadOnly::No) {
            read.ReadOnlyBy = rights.ReadOnlyBy;
            read.ReadOnlyDetail = rights.ReadOnlyDetail;
        }
        return read;
    } catch (const EDatabaseError& e) {
        // A driver that died took the connection with it: that fails the opening.
        if (!connection.HostEnd().isEmpty())
            throw;
        // The login stands; the rights are then unknown, and the facts say why.
        rights.ReadError = e.Message();
        // Only the access mode and the error text go back; the table and its grants stay at their
        // defaults.
        return rights;
    }
}

bool AccountRights::MayUpdate(const QString& column) const
{
    if (ReadOnlyBy != ReadOnly::No)
        return false;
    // Grants that were not read in full cannot prove a refusal, so the answer is yes and the
    // server has the last word. The other May...() methods do the same.
    if (!GrantsComplete())
        return true;
    // The list is empty when the right covers every column, so the flag and the list have to be
    // asked together.
    return Update || Listed(UpdateColumns, column, ColumnCaseMatters);
}

bool AccountRights::MayInsert(const QString& column) const
{
    if (ReadOnlyBy != ReadOnly::No)
        return false;
    // This judges the one column only. InsertNeedsEveryColumn is weighed in MayInsertAny(), so a
    // caller that wants the full answer asks both, as InsertRefusal() does.
    if (!GrantsComplete())
        return true;
    return Insert || Listed(InsertColumns, column, ColumnCaseMatters);
}

bool AccountRights::MayUpdateAny() const
{
    // True as soon as a single column can be updated; MayDelete() relies on this for the lock on
    // the row.
    return ReadOnlyBy == ReadOnly::No && (!GrantsComplete() || Update || !UpdateColumns.isEmpty());
}

bool AccountRights::MayInsertAny() const
{
    // A row needs some column named, or the table's defaults for all, which takes INSERT on it.
    return ReadOnlyBy == ReadOnly::No
           && (!GrantsComplete() || Insert
               || (!InsertNeedsEveryColumn && !InsertColumns.isEmpty()));
}

bool AccountRights::MayDelete() const
{
    // Where DeleteNeedsUpdate is set, DELETE without UPDATE on any column is not enough, because
    // the row could not be locked first.
    return ReadOnlyBy == ReadOnly::No
           && (!GrantsComplete() || (Delete && (!DeleteNeedsUpdate || MayUpdateAny())));
}

QString AccountRights::ReadOnlyText() const
{
    // ReadOnlyDetail is the setting's name for Server and Session and a path for File and Folder.
    // Standby and Connection have a fixed text.
    switch (ReadOnlyBy) {
    case ReadOnly::No:
        return {};
    case ReadOnly::Standby:
        return QStringLiteral("サーバがスタンバイ（リカバリ中）のため読み取り専用です");
    case ReadOnly::Server:
        return QStringLiteral("サーバが読み取り専用（%1）です").arg(ReadOnlyDetail);
    case ReadOnly::Session:
        return QStringLiteral("セッションが読み取り専用（%1）です").arg(ReadOnlyDetail);
    case ReadOnly::Connection:
        return QStringLiteral("接続が読み取り専用で開かれています");
    case ReadOnly::File:
        return QStringLiteral("データベースファイル %1 に書き込めないため読み取り専用です")
            .arg(ReadOnlyDetail);
    case ReadOnly::Folder:
        return QStringLiteral("データベースのフォルダ %1 に書き込めない（ジャーナルを作れない）ため"
                              "読み取り専用です")
            .arg(ReadOnlyDetail);
    }
    return {};
}

QString AccountRights::UpdateRefusal(const QString& column) const
{
    // A read-only state explains the refusal better than a missing privilege and applies to all
    // columns, so it is told first.
    if (ReadOnlyBy != ReadOnly::No)
        return ReadOnlyText();
    // An empty column asks about the table as a whole: is there any column to update?
    if (column.isEmpty() ? MayUpdateAny() : MayUpdate(column))
        return {};
    // The column is named only when others can be updated. With UPDATE on SAL alone, asking for
    // ENAME names ENAME; with no column right at all the text speaks of the table.
    if (column.isEmpty() || UpdateColumns.isEmpty())
        return QStringLiteral("このアカウントには %1 を更新する権限（UPDATE）がありません")
            .arg(TableName);
    return QStringLiteral("このアカウントには %1 の列 %2 を更新する権限（UPDATE）がありません")
        .arg(TableName, column);
}

QString AccountRights::InsertRefusal(const QString& column) const
{
    if (ReadOnlyBy != ReadOnly::No)
        return ReadOnlyText();
    // The conditional covers the whole expression: for a named column both the row as such and
    // that column must be allowed.
    if (column.isEmpty() ? MayInsertAny() : MayInsertAny() && MayInsert(column))
        return {};
    // Comes before the general texts, because this account does have INSERT on some columns and
    // would be puzzled to read that it has none. InsertColumns is filled only when the right does
    // not cover every column.
    if (!InsertColumns.isEmpty() && InsertNeedsEveryColumn)
        return QStringLiteral(
                   "追加した行を読み戻すには %1 の全列に追加する権限（INSERT）が要りますが、"
                   "このアカウントには列 %2 にしかありません")
            .arg(TableName, InsertColumns.join(QStringLiteral(", ")));
    if (column.isEmpty() || InsertColumns.isEmpty())
        return QStringLiteral("このアカウントには %1 に行を追加する権限（INSERT）がありません")
            .arg(TableName);
    return QStringLiteral("このアカウントには %1 の列 %2 に値を入れて追加する権限（INSERT）が"
                          "ありません")
        .arg(TableName, column);
}

QString AccountRights::DeleteRefusal() const
{
    if (ReadOnlyBy != ReadOnly::No)
        return ReadOnlyText();
    if (MayDelete())
        return {};
    // MayDelete() refused although DELETE is granted, so what is missing is the UPDATE needed for
    // the lock.
    if (Delete)
        return QStringLiteral("%1 の行を削除する前にロックするには、どれかの列を更新する権限"
                              "（UPDATE）が要りますが、このアカウントにはありません")
            .arg(TableName);
    return QStringLiteral("このアカウントには %1 の行を削除する権限（DELETE）がありません")
        .arg(TableName);
}
