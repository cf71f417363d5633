#pragma once

#include "ConnectionFacts.h"

#include <QString>
#include <sql.h>

// The information calls on an open connection.
namespace OdbcInfo {

// A text answer of SQLGetInfoW of any length; empty when the driver has none.
[[nodiscard]] QString Text(SQLHDBC dbc, SQLUSMALLINT info);

[[nodiscard]] ConnectionFacts ReadFacts(SQLHDBC dbc);

}  // namespace OdbcInfo
