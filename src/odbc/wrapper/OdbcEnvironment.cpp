#include "OdbcEnvironment.h"

#include "OdbcDiagnostics.h"
#include "OdbcHandle.h"

#include <QString>
#include <sqlext.h>

namespace {

OdbcHandle MakeEnvironment()
{
    OdbcHandle env = OdbcHandle::Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE, 0);
    OdbcDiagnostics::Check(SQLSetEnvAttr(env.Get(), SQL_ATTR_ODBC_VERSION,
                                         reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                           SQL_HANDLE_ENV, env.Get(),
                           QStringLiteral("ODBC のバージョンを設定できません"));
    return env;
}

}  // namespace

SQLHENV OdbcEnvironment::Shared()
{
    // Never freed: a connection attempt the user gave up on may still be running under it while
    // the program's statics go, and the process's end releases it anyway.
    static const OdbcHandle* const env = new OdbcHandle(MakeEnvironment());
    return env->Get();
}
