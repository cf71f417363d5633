#pragma once

#include "DatabaseError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <sql.h>

// Reading the diagnostic records of an ODBC handle into EDatabaseError.
namespace OdbcDiagnostics {

// Every record of the handle, in order.
QList<TDiagRecord> Read(SQLSMALLINT handleType, SQLHANDLE handle);

// The records' texts, each without its trailing line breaks, joined by "\n".
QString Join(const QList<TDiagRecord>& records);

// The password of an attribute string as sent, and where its value stands in it.
struct Secret {
    QString attributes;
    qsizetype begin = -1;  // of the value as written (braces included); -1 without a password
    qsizetype length = 0;
    QString password;
};

// `text` word for word, except where a driver echoes the attribute string, whole or cut short,
// or the password's attribute on its own ("PWD=" or "Password=" and the value as sent or as
// typed): the password's value there becomes "****". The value is found by its place in the
// string that was sent, never by reading the echo, so no other value can make it show.
QString Scrub(const QString& text, const Secret& secret);

// Throws EDatabaseError with the handle's records (scrubbed of the secret, as above, when one is
// given); `fallback` is the message when the driver gave no record.
[[noreturn]] void Throw(SQLSMALLINT handleType, SQLHANDLE handle, const QString& fallback,
                        const std::optional<Secret>& secret = std::nullopt);

// Throws unless rc is SQL_SUCCESS or SQL_SUCCESS_WITH_INFO.
inline void Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const QString& fallback)
{
    if (!SQL_SUCCEEDED(rc))
        Throw(handleType, handle, fallback);
}

}  // namespace OdbcDiagnostics
