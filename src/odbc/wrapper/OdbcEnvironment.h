#pragma once

#include <sql.h>

// The process's one ODBC environment (ODBC 3), made on first use and kept until exit: every
// connection, data source list and driver look-up runs under it. Throws EDatabaseError when the
// driver manager can't make it; the next call tries again.
namespace OdbcEnvironment {

[[nodiscard]] SQLHENV Shared();

}  // namespace OdbcEnvironment
