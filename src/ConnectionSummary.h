#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

class TADOConnection;
class TADOQuery;
struct ConnectionProtection;

// The lines a user reads about the connection: the facts while it is open, with the rows and
// fetch time of the query while that is open; otherwise that nothing is connected.
QString ConnectionSummary(const TADOConnection& connection, const TADOQuery& query);

// The same, short, for the status line: the data source and the user, then the rows and fetch
// time of the query while that is open (the connection's opening time before); otherwise that
// nothing is connected.
QStringList ConnectionStatus(const TADOConnection& connection, const TADOQuery& query);

// How the connection is protected, in the summary's words: whether and how it is encrypted, what
// the driver checks of the server's certificate, and a plain warning where a password and rows
// cross a network unencrypted.
QStringList ProtectionLines(const ConnectionProtection& protection);
// The same as fields of a JSON object.
QJsonObject ProtectionJson(const ConnectionProtection& protection);
