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

// `text` with every occurrence of each secret replaced by asterisks.
QString Scrub(QString text, const QStringList& secrets);

// Throws EDatabaseError with the handle's records (secrets scrubbed from every text); `fallback`
// is the message when the driver gave no record.
[[noreturn]] void Throw(SQLSMALLINT handleType, SQLHANDLE handle, const QString& fallback,
                        const QStringList& secrets = {});

// Throws unless rc is SQL_SUCCESS or SQL_SUCCESS_WITH_INFO.
inline void Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const QString& fallback)
{
    if (!SQL_SUCCEEDED(rc))
        Throw(handleType, handle, fallback);
}

}  // namespace OdbcDiagnostics
