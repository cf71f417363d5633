#include "OdbcDiagnostics.h"

#include <sqlext.h>
#include <vector>

namespace OdbcDiagnostics {

QList<TDiagRecord> Read(SQLSMALLINT handleType, SQLHANDLE handle)
{
    QList<TDiagRecord> records;
    if (handle == SQL_NULL_HANDLE)
        return records;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        std::vector<SQLWCHAR> text(1024);
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(handleType, handle, i, state, &native, text.data(),
                                      SQLSMALLINT(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= SQLSMALLINT(text.size())) {
            text.resize(std::size_t(length) + 1);
            rc = SQLGetDiagRecW(handleType, handle, i, state, &native, text.data(),
                                SQLSMALLINT(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        TDiagRecord record;
        record.SqlState = QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5);
        record.NativeError = int(native);
        const qsizetype chars = qMin<qsizetype>(length, qsizetype(text.size()) - 1);
        record.Message = QString::fromUtf16(reinterpret_cast<const char16_t*>(text.data()), chars);
        records.append(record);
    }
    return records;
}

QString Join(const QList<TDiagRecord>& records)
{
    QStringList texts;
    for (const TDiagRecord& record : records) {
        QString text = record.Message;
        // psqlODBC ends its texts with a line break; a joined message should not hold blank lines.
        while (!text.isEmpty() && (text.back() == u'\n' || text.back() == u'\r'))
            text.chop(1);
        texts.append(text);
    }
    return texts.join(u'\n');
}

QString Scrub(QString text, const QStringList& secrets)
{
    for (const QString& secret : secrets) {
        if (!secret.isEmpty())
            text.replace(secret, QStringLiteral("****"));
    }
    return text;
}

void Throw(SQLSMALLINT handleType, SQLHANDLE handle, const QString& fallback,
           const QStringList& secrets)
{
    QList<TDiagRecord> records = Read(handleType, handle);
    for (TDiagRecord& record : records)
        record.Message = Scrub(record.Message, secrets);
    const QString message = records.isEmpty() ? fallback : Join(records);
    throw EDatabaseError(message.trimmed().isEmpty() ? fallback : message, records);
}

}  // namespace OdbcDiagnostics
