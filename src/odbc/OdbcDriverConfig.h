#pragma once

#include "ConnectionString.h"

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

// How the data source's driver reads its attribute string, by the driver's library (psqlODBC,
// MariaDB Connector/ODBC, sqliteodbc); Standard for any other driver and for a data source that
// is not configured.
ConnectionString::Driver GrammarOf(const QString& dataSource);

}  // namespace OdbcDriverConfig
