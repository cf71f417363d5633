#pragma once

#include "DatabaseError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <sql.h>

// Reading the diagnostic records of an ODBC handle into EDatabaseError.
namespace OdbcDiagnostics {

// Every record of the handle, in order.
QList<TDiagRecord> Read(SQLSMALLINT handleType, SQLHANDLE handle);

// The records' texts, each without its trailing line breaks, joined by "\n".
QString Join(const QList<TDiagRecord>& records);

// `text` word for word, except the value of every connection-string attribute that carries a
// password (PWD or Password, in any case, braced, quoted or plain), should a driver echo one:
// that becomes "****". `secrets` are the password as it was sent (plain and braced), which tell
// where a plain value that holds ';' or blanks ends.
QString Scrub(const QString& text, const QStringList& secrets);

// Throws EDatabaseError with the handle's records (scrubbed of secrets, as above, when any are
// given); `fallback` is the message when the driver gave no record.
[[noreturn]] void Throw(SQLSMALLINT handleType, SQLHANDLE handle, const QString& fallback,
                        const QStringList& secrets = {});

// Throws unless rc is SQL_SUCCESS or SQL_SUCCESS_WITH_INFO.
inline void Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const QString& fallback)
{
    if (!SQL_SUCCEEDED(rc))
        Throw(handleType, handle, fallback);
}

}  // namespace OdbcDiagnostics
