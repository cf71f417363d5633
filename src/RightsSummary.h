#pragma once

#include <QJsonObject>
#include <QStringList>

struct AccountRights;

// What the account may do with EMP, in the words of the connection's other facts: one line for
// the table's rights and one for a server or session that takes no changes (when it is one).
QStringList RightsLines(const AccountRights& rights);

// The same for a script: {"known", "table", "select", "insert", "update", "delete",
// "insertColumns", "updateColumns", "readOnly", "readOnlyBy", "error"}.
QJsonObject RightsJson(const AccountRights& rights);
