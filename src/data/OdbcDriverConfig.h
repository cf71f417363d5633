#pragma once

#include <QString>

// What the driver manager's configuration (odbc.ini, odbcinst.ini) says about a data source's
// driver, read without connecting.
namespace OdbcDriverConfig {

struct Driver {
    QString Name;  // as odbc.ini names it: an entry of odbcinst.ini, or a library path
    QString Library;  // the driver's library file; empty when odbcinst.ini does not say
};

// The driver of the data source named (the default data source, "Default", for an empty name);
// empty when the data source is not configured.
Driver DriverOf(const QString& dataSource);

// The driver's name when it splits attribute values at ';' even inside braces (sqliteodbc);
// empty for any other driver and for a data source that is not configured.
QString DriverSplittingBraces(const QString& dataSource);

}  // namespace OdbcDriverConfig
