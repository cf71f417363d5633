/*
 * Runs SQL on a statement handle allocated under the connection and turns ODBC return codes into
 * exceptions. The constructor copies the connection's text settings and puts the query time-out on
 * the handle where the connection asks for that. ExecDirect sends the text through RunWhileBusy
 * and keeps whether the answer came with information, which ThrowOnWarning looks at afterwards.
 * The connection is held by pointer, so it must outlive the statement.
 */
#include "OdbcStatement.h"

#include "OdbcConnection.h"
#include "OdbcDiagnostics.h"
#include "odbc/thread/DatabaseJob.h"

#include <algorithm>
#include <sqlext.h>

OdbcStatement::OdbcStatement(const OdbcConnection& connection)
    : stmt_(OdbcHandle::Allocate(SQL_HANDLE_STMT, connection.Handle(), SQL_HANDLE_DBC)),
      connection_(&connection),
      wideText_(connection.WideText()),
      utf8Parameters_(connection.Driver().TextParametersInUtf8())
{
    if (!connection.QueryTimeoutOnStatements())
        return;
    const SQLRETURN rc =
        SQLSetStmtAttrW(Handle(), SQL_ATTR_QUERY_TIMEOUT,
                        reinterpret_cast<SQLPOINTER>(SQLULEN(connection.QueryTimeout())), 0);
    if (SQL_SUCCEEDED(rc))
        return;
    // A driver without query time-outs (HYC00, or HY092 for an attribute it does not know) still
    // runs the statement, as it would for a program that sets none.
    const QList<TDiagRecord> records = OdbcDiagnostics::Read(SQL_HANDLE_STMT, Handle());
    const QString state = records.isEmpty() ? QString() : records.first().SqlState;
    // Any other state throws, as does a refusal without a record, whose state is empty. stmt_ is
    // already built by then, so its handle is freed.
    if (state != QStringLiteral("HYC00") && state != QStringLiteral("HY092"))
        Fail(QStringLiteral("ステートメントの属性を設定できません"));
}

bool OdbcStatement::ExecDirect(const QString& sql)
{
    // Converted once, outside the lambda, so that the bytes last through every try.
    const QByteArray utf8 = wideText_ ? QByteArray() : sql.toUtf8();
    const SQLRETURN rc = connection_->RunWhileBusy(
        [&] {
            // Escape reaches the statement while the driver runs it, lock waits included; a
            // cancelled job starts no further try.
            const DatabaseJob::RunningStatement running(Handle());
            if (wideText_) {
                return SQLExecDirectW(
                    Handle(), const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(sql.utf16())),
                    SQL_NTS);
            }
            return SQLExecDirect(Handle(),
                                 reinterpret_cast<SQLCHAR*>(const_cast<char*>(utf8.data())),
                                 SQLINTEGER(utf8.size()));
        },
        SQL_HANDLE_STMT, Handle(), OdbcConnection::BusyCall::Statement);
    // Set ahead of both exits below, so that ThrowOnWarning judges this run and not the one
    // before.
    withInfo_ = rc == SQL_SUCCESS_WITH_INFO;
    // SQL_SUCCEEDED is false for SQL_NO_DATA, so Check would throw if this test came after it.
    if (rc == SQL_NO_DATA)
        return false;
    Check(rc, QStringLiteral("SQL を実行できません"));
    return true;
}

void OdbcStatement::ThrowOnWarning() const
{
    // The records belong to the latest call on the handle: call this before RowCount or another
    // ODBC call replaces them.
    if (!withInfo_)
        return;
    // Informational records (a server's notice, state 00000) are not warnings.
    const QList<TDiagRecord> records = OdbcDiagnostics::Read(SQL_HANDLE_STMT, Handle());
    if (std::any_of(records.begin(), records.end(),
                    [](const TDiagRecord& r) { return r.SqlState.startsWith(u"01"); }))
        throw EDatabaseError(OdbcDiagnostics::Join(records), records);
}

qint64 OdbcStatement::RowCount()
{
    SQLLEN count = 0;
    Check(SQLRowCount(Handle(), &count), QStringLiteral("処理した行数を取得できません"));
    return qint64(count);
}

short OdbcStatement::ResultColumns()
{
    // Stays 0 for a statement that returns no result set.
    SQLSMALLINT count = 0;
    Check(SQLNumResultCols(Handle(), &count), QStringLiteral("結果の列数を取得できません"));
    return count;
}

void OdbcStatement::SetAttribute(int attribute, SQLPOINTER value)
{
    Check(SQLSetStmtAttrW(Handle(), attribute, value, 0),
          QStringLiteral("ステートメントの属性を設定できません"));
}

void OdbcStatement::Check(SQLRETURN rc, const QString& fallback) const
{
    if (!SQL_SUCCEEDED(rc))
        Fail(fallback);
}

void OdbcStatement::Fail(const QString& fallback) const
{
    OdbcDiagnostics::Throw(SQL_HANDLE_STMT, Handle(), fallback);
}
