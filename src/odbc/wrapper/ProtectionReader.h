#pragma once

#include "ConnectionProtection.h"

#include <QString>

class OdbcConnection;

// Finds out how an open connection is protected: the server's own answer for the encryption (one
// small statement), the driver's settings for what it checks of the certificate and where it
// goes (the attribute string it was given, then the data source's odbc.ini entry).
class ProtectionReader {
public:
    // `dataSource`: the odbc.ini section (empty: the default data source); `attributes`: the
    // attribute string the driver was given, the password's value taken out. Never throws: a
    // question the server does not answer leaves Asked false and Problem its message.
    static ConnectionProtection Read(const OdbcConnection& connection, const QString& dataSource,
                                     const QString& attributes);

    // The value of `keyword` (without regard to case; the last one given) in an attribute string
    // of the usual grammar, braces taken off; a null string when it is not there.
    static QString AttributeValue(const QString& attributes, const QString& keyword);
    // Whether a server named so is on this machine: localhost or a loopback address.
    static bool IsThisMachine(const QString& host);
};
