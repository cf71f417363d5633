#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

// The connection-string grammar: keyword=value pairs separated by semicolons.
namespace ConnectionString {

// "Data Source=<ds>;User ID=<uid>;Password=<pwd>". A value that contains a semicolon, begins
// with a quote or '=', or begins or ends with a blank is wrapped in double quotes with inner double
// quotes doubled, so that Parse() gives back the same three values, whatever they hold; other
// values stand as they are.
QString Build(const QString& dataSource, const QString& userId, const QString& password);

// Keyword-value pairs in order. Keywords are trimmed, values unquoted. Throws EDatabaseError on a
// malformed string; the message never carries a value.
QList<QPair<QString, QString>> Parse(const QString& text);

// The name of the driver of a data source (the default data source for an empty name) when that
// driver splits attribute values at ';' even inside braces; empty when it honours braces or is
// not known.
using SplittingDriver = std::function<QString(const QString& dataSource)>;

// The ODBC attribute string for SQLDriverConnectW: "Data Source", "User ID" and "Password"
// (keywords matched without regard to case; a keyword given twice takes its last value) become
// DSN, UID and PWD, each value as OdbcValue() writes it. Throws EDatabaseError naming the keyword,
// never the value, for an unknown keyword, a value holding U+0000, and, when splittingDriver names
// the data source's driver, a value holding ';', which no form would bring to such a driver
// whole. `password` and `dataSource`, when given, receive the values that became PWD and DSN.
QString ToOdbc(const QString& text, QString* password = nullptr,
               const SplittingDriver& splittingDriver = {}, QString* dataSource = nullptr);

// An ODBC attribute value: one holding ';', '{', '}' or '=', or a blank at either end, goes in
// braces with "}" doubled; other values stay plain, since sqliteodbc and psqlODBC take braces
// around a DSN or UID literally.
QString OdbcValue(const QString& value);

}  // namespace ConnectionString
