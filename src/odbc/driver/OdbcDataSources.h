#pragma once

#include <QList>
#include <QString>
#include <optional>

// One data source the driver manager knows.
struct OdbcDataSource {
    QString Name;
    // The driver it names, as odbcinst.ini calls it ("PostgreSQL Unicode").
    QString Driver;
    // The odbc.ini that defines it.
    QString File;
};

// The data sources of the driver manager, read from its odbc.ini files as it reads them: the
// user's before the system's.
class OdbcDataSources {
public:
    // A name defined for the user and for the system is listed once, as the user's: that is the
    // one the driver manager connects to. A file that can't be read adds none.
    static QList<OdbcDataSource> List();
    // The entry for `name`, matched without regard to case as the driver manager matches it.
    static std::optional<OdbcDataSource> Find(const QString& name);
};
