#pragma once

#include "AccountRights.h"
#include "ConnectionProtection.h"

#include <QString>

// What the driver manager, the driver and the server say about an open connection. Read once,
// when it opens: OdbcInfo::ReadFacts through SQLGetInfo, which they answer from what the login
// brought (no round trip), then one small statement for how it is protected.
struct ConnectionFacts {
    QString DataSource;
    // The odbc.ini that defines the data source; empty when the driver manager lists none by
    // that name.
    QString DataSourceFile;
    QString DbmsName;
    QString DbmsVersion;
    QString DriverName;
    QString DriverVersion;
    // The lower of the driver manager's and the driver's ODBC version: the one they work at.
    QString OdbcVersion;
    // How long the opening took, login and these calls together.
    double OpeningMs = 0;
    // The attributes this program added to the data source's own for fetching in blocks
    // (DriverProfile::BlockFetchAttributes); empty when none.
    QString FetchSettings;
    ConnectionProtection Protection;
    AccountRights Rights;
};
