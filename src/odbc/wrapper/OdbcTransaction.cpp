#include "OdbcTransaction.h"

#include "OdbcConnection.h"
#include "OdbcDiagnostics.h"

#include <sqlext.h>

OdbcTransaction::OdbcTransaction(OdbcConnection& connection) : connection_(connection)
{
    OdbcDiagnostics::Check(
        SQLSetConnectAttrW(connection_.Handle(), SQL_ATTR_AUTOCOMMIT,
                           reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER),
        SQL_HANDLE_DBC, connection_.Handle(), QStringLiteral("トランザクションを開始できません"));
    connection_.SetInTransaction(true);
}

OdbcTransaction::~OdbcTransaction()
{
    // Only reached with the transaction still open when an error is already on its way out;
    // that error is the one to report.
    if (open_)
        SQLEndTran(SQL_HANDLE_DBC, connection_.Handle(), SQL_ROLLBACK);
    SQLSetConnectAttrW(connection_.Handle(), SQL_ATTR_AUTOCOMMIT,
                       reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
    connection_.SetInTransaction(false);
}

void OdbcTransaction::Commit()
{
    if (!open_)
        return;
    // A failed commit leaves the transaction open, and the destructor rolls it back. A commit
    // that waited for readers in vain has committed nothing, so it may be made again.
    SQLHDBC dbc = connection_.Handle();
    const SQLRETURN rc =
        connection_.RunWhileBusy([dbc] { return SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT); },
                                 SQL_HANDLE_DBC, dbc, OdbcConnection::BusyCall::Commit);
    OdbcDiagnostics::Check(rc, SQL_HANDLE_DBC, dbc,
                           QStringLiteral("トランザクションを確定できません"));
    open_ = false;
}
