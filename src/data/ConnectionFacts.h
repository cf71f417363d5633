#pragma once

#include <QString>
#include <QStringList>
#include <sql.h>

class TADOConnection;
class TADOQuery;

// What the driver manager and the driver say about an open connection. Read once, when it opens,
// through SQLGetInfo, which they answer from what the login brought: no statement, no round trip.
struct ConnectionFacts {
    QString dataSource;
    // The odbc.ini that defines the data source; empty when the driver manager lists none by
    // that name.
    QString dataSourceFile;
    QString dbmsName;
    QString dbmsVersion;
    QString driverName;
    QString driverVersion;
    // The lower of the driver manager's and the driver's ODBC version: the one they work at.
    QString odbcVersion;
    // How long the opening took, login and these calls together.
    double openingMs = 0;

    static ConnectionFacts Read(SQLHDBC dbc);

    // A text answer of SQLGetInfoW of any length; empty when the driver has none.
    static QString InfoText(SQLHDBC dbc, SQLUSMALLINT info);

    // The lines a user reads about the connection: the facts while it is open, with the rows
    // and fetch time of the query while that is open; otherwise that nothing is connected.
    static QString Describe(const TADOConnection& connection, const TADOQuery& query);
};
