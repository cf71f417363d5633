#include "RightsSummary.h"

#include "odbc/wrapper/AccountRights.h"

// Stands in until the account's rights are read: nothing to tell.
QStringList RightsLines(const AccountRights&)
{
    return {};
}

QJsonObject RightsJson(const AccountRights&)
{
    return {};
}
