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
[[nodiscard]] QString Build(const QString& dataSource, const QString& userId,
                            const QString& password);

// Keyword-value pairs in order. Keywords are trimmed, values unquoted. Throws EDatabaseError on a
// malformed string; the message never carries a value.
[[nodiscard]] QList<QPair<QString, QString>> Parse(const QString& text);

// How a driver reads the values of its attribute string, where it departs from the usual
// grammar (a value in braces, "}}" for '}').
enum class DriverKind {
    Standard,
    // psqlODBC: reads braces around UID and DSN literally (the driver manager does not, for DSN),
    // ends a plain value at ';', takes a value that starts with '{' up to its closing brace, and
    // URL-decodes a plain PWD.
    PsqlOdbc,
    // MariaDB Connector/ODBC: honours braces, but drops blanks at both ends of every value.
    MariaDb,
    // sqliteodbc: reads braces around UID and DSN literally and ends every value at ';', braced
    // or not.
    SplitsAtSemicolon,
};

struct Driver {
    QString name;  // as the data source names it, for messages
    DriverKind kind = DriverKind::Standard;
};

// The driver of a data source (the default data source for an empty name); a Driver of kind
// Standard when it is not known.
using DriverOf = std::function<Driver(const QString& dataSource)>;

// The ODBC attribute string for SQLDriverConnectW, and where the password sits in it.
struct OdbcAttributes {
    QString text;
    QString dataSource;  // the value that became DSN
    QString password;  // the value that became PWD
    // The PWD value as written in text (braces included); begin -1 without a PWD.
    qsizetype passwordBegin = -1;
    qsizetype passwordLength = 0;
};

// "Data Source", "User ID" and "Password" (keywords matched without regard to case; a keyword
// given twice takes its last value) become DSN, UID and PWD, each written in the form the data
// source's driver reads as the value itself: PWD always in braces; UID and DSN in braces where
// needed, except for the drivers that read braces there literally, which get them plain. driverOf is asked at most
// once, and only when a value depends on the driver. Throws EDatabaseError naming the keyword
// (and the data source and driver, where it is the driver that can't take it), never the value,
// for an unknown keyword, a value holding U+0000, and a value no form brings to that driver whole.
[[nodiscard]] OdbcAttributes ToOdbcAttributes(const QString& text, const DriverOf& driverOf = {});

// ToOdbcAttributes(text).text, for a driver of the usual grammar.
[[nodiscard]] QString ToOdbc(const QString& text);

// An attribute value in the usual grammar: one holding ';', '{', '}' or '=', or a blank at either
// end, goes in braces with "}" doubled; other values stay plain.
[[nodiscard]] QString OdbcValue(const QString& value);

// A value in braces, "}" doubled.
[[nodiscard]] QString Braced(const QString& value);

}  // namespace ConnectionString
