#pragma once

#include <QString>

// What the driver manager's configuration (odbc.ini, odbcinst.ini) says about a data source, read
// without connecting.
namespace OdbcDataSource {

// The driver of the data source named (the default data source, "Default", for an empty name),
// as the configuration names it, when that driver splits attribute values at ';' even inside
// braces (sqliteodbc); empty for any other driver and for a data source that is not configured.
QString DriverSplittingBraces(const QString& dataSource);

}  // namespace OdbcDataSource
