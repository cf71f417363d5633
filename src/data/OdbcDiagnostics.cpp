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

namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Length of "PWD" or "Password" at i as a word of its own, 0 when neither stands there.
qsizetype passwordKeyword(const QString& text, qsizetype i)
{
    if (i > 0 && isWordChar(text.at(i - 1)))
        return 0;
    for (const QLatin1String keyword : {QLatin1String("Password"), QLatin1String("PWD")}) {
        const qsizetype end = i + keyword.size();
        if (QStringView(text).sliced(i).startsWith(keyword, Qt::CaseInsensitive)
            && (end == text.size() || !isWordChar(text.at(end))))
            return keyword.size();
    }
    return 0;
}

// Where the attribute value starting at `from` ends. A value written as sent ends after it (the
// longest of `secrets` that stands there); otherwise a braced one at its closing brace ("}}" is a
// brace inside), a quoted one at its closing quote (doubled inside), a plain one at ';' or the
// end of the line. What is not closed runs to the end of the text.
qsizetype valueEnd(const QString& text, qsizetype from, const QStringList& secrets)
{
    const QStringView rest = QStringView(text).sliced(from);
    qsizetype longest = -1;
    for (const QString& secret : secrets) {
        // An empty password stands before whatever ends the echoed string, never before a letter
        // or digit, which would begin some other value.
        const bool stands = secret.isEmpty() ? rest.isEmpty() || !rest.front().isLetterOrNumber()
                                             : rest.startsWith(secret);
        if (stands && secret.size() > longest)
            longest = secret.size();
    }
    if (longest >= 0)
        return from + longest;
    const qsizetype n = text.size();
    if (from < n && (text.at(from) == u'{' || text.at(from) == u'"' || text.at(from) == u'\'')) {
        const QChar close = text.at(from) == u'{' ? QChar(u'}') : text.at(from);
        for (qsizetype i = from + 1; i < n; ++i) {
            if (text.at(i) != close)
                continue;
            if (i + 1 < n && text.at(i + 1) == close) {
                ++i;
                continue;
            }
            return i + 1;
        }
        return n;
    }
    qsizetype i = from;
    while (i < n && text.at(i) != u';' && text.at(i) != u'\n' && text.at(i) != u'\r')
        ++i;
    return i;
}

}  // namespace

QString Scrub(const QString& text, const QStringList& secrets)
{
    QString scrubbed;
    scrubbed.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype keyword = passwordKeyword(text, i);
        qsizetype equals = i + keyword;
        while (keyword > 0 && equals < n && (text.at(equals) == u' ' || text.at(equals) == u'\t'))
            ++equals;
        if (keyword == 0 || equals == n || text.at(equals) != u'=') {
            scrubbed += text.at(i++);
            continue;
        }
        scrubbed += QStringView(text).sliced(i, equals + 1 - i);
        scrubbed += QStringLiteral("****");
        i = valueEnd(text, equals + 1, secrets);
    }
    return scrubbed;
}

void Throw(SQLSMALLINT handleType, SQLHANDLE handle, const QString& fallback,
           const QStringList& secrets)
{
    QList<TDiagRecord> records = Read(handleType, handle);
    if (!secrets.isEmpty()) {
        for (TDiagRecord& record : records)
            record.Message = Scrub(record.Message, secrets);
    }
    const QString message = records.isEmpty() ? fallback : Join(records);
    throw EDatabaseError(message.trimmed().isEmpty() ? fallback : message, records);
}

}  // namespace OdbcDiagnostics
