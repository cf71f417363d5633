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
}

OdbcTransaction::~OdbcTransaction()
{
    // Only reached with the transaction still open when an error is already on its way out;
    // that error is the one to report.
    if (open_)
        SQLEndTran(SQL_HANDLE_DBC, connection_.Handle(), SQL_ROLLBACK);
    SQLSetConnectAttrW(connection_.Handle(), SQL_ATTR_AUTOCOMMIT,
                       reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
}

void OdbcTransaction::Commit()
{
    if (!open_)
        return;
    // A failed commit leaves the transaction open, and the destructor rolls it back.
    OdbcDiagnostics::Check(SQLEndTran(SQL_HANDLE_DBC, connection_.Handle(), SQL_COMMIT),
                           SQL_HANDLE_DBC, connection_.Handle(),
                           QStringLiteral("トランザクションを確定できません"));
    open_ = false;
}
