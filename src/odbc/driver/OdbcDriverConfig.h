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
[[nodiscard]] Driver DriverOf(const QString& dataSource);

// One keyword of a section of the driver manager's configuration as the drivers read it:
// `file` "odbc.ini" (a data source's section, the user's file before the system's) or
// "odbcinst.ini" (a driver's). Trimmed; empty when not set.
[[nodiscard]] QString Setting(const QString& section, const QString& keyword, const char* file);

// Whether the driver's library has the wide (UTF-16) entry points. unixODBC hands the text of a
// driver without them (sqliteodbc) through a conversion that can't hold a character beyond the
// Basic Multilingual Plane: it passes on the low byte of each UTF-16 unit of a surrogate pair,
// which can be a quote, a ';' or a NUL. Such a driver is given UTF-8 through the narrow entry
// points instead. true where the library can't be loaded or is not known.
[[nodiscard]] bool HasWideEntryPoints(const Driver& driver);

}  // namespace OdbcDriverConfig
