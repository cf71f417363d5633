#pragma once

#include "LoginFacts.h"
#include "odbc/driver/DriverProfile.h"

// The server a data source's driver will reach, read from the data source's attributes in
// odbc.ini by that driver's own keywords, with the driver's default port where none is given.
class ServerAddress {
public:
    // Fills host, port, defaultPort, serviceName and networkApplies of `facts` for its data
    // source, by the keywords of its driver; networkApplies stays false for a driver that reads a
    // file and for a data source that names no server (the driver then uses a local socket).
    static void Read(LoginFacts& facts, const DriverProfile::ServerKeywords& keywords);

    // Whether a tnsnames.ora text has an entry for the net service name; if so its host, and
    // its port (0 when it gives none).
    static bool FromTnsNames(const QString& text, const QString& service, QString& host, int& port);
};
