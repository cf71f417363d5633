#pragma once

#include <QString>

class TADOConnection;
class TADOQuery;

// The lines a user reads about the connection: the facts while it is open, with the rows and
// fetch time of the query while that is open; otherwise that nothing is connected.
QString ConnectionSummary(const TADOConnection& connection, const TADOQuery& query);
