#include "OdbcDiagnostics.h"

#include <sqlext.h>

#include <algorithm>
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
        // psqlODBC cuts a long message into records the size in bytes of the first buffer it is
        // given, even inside a character, and keeps at most 4,095 bytes of a message: a buffer
        // this large reads each whole, and stays clear of a driver that multiplies it by up to
        // four into a SQLSMALLINT.
        std::vector<SQLWCHAR> text(8000);
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, i, state, &native, text.data(),
                                            SQLSMALLINT(text.size()), &length);
        if (!SQL_SUCCEEDED(rc))
            break;
        TDiagRecord record;
        record.SqlState = QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5);
        record.NativeError = int(native);
        const qsizetype chars = qMin<qsizetype>(length, qsizetype(text.size()) - 1);
        // Word for word: fromUtf16() would drop a leading U+FEFF as a byte-order mark.
        record.Message = QString(reinterpret_cast<const QChar*>(text.data()), chars);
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

bool IsWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

struct Range {
    qsizetype begin, end;
};

// Every place of needle in text, exactly.
template <typename F>
void ForEachOccurrence(const QString& text, const QString& needle, Qt::CaseSensitivity cs, F found)
{
    if (needle.isEmpty())
        return;
    for (qsizetype at = text.indexOf(needle, 0, cs); at >= 0; at = text.indexOf(needle, at + 1, cs))
        found(at);
}

}  // namespace

QString Scrub(const QString& text, const Secret& secret)
{
    if (secret.begin < 0 || secret.begin > secret.attributes.size())
        return text;
    QList<Range> masked;
    const qsizetype length = qMin(secret.length, secret.attributes.size() - secret.begin);
    // The string as sent, whole or cut anywhere after the password's keyword: the value sits at
    // its place, or runs to the end of the text when the echo stops inside it.
    const QString head = secret.attributes.first(secret.begin);
    QList<Range> echoes;
    ForEachOccurrence(text, head, Qt::CaseSensitive, [&](qsizetype at) {
        const qsizetype begin = at + head.size();
        masked.append({begin, qMin(begin + length, text.size())});
        echoes.append({at, masked.back().end});
    });
    // Inside an echo the place alone says where the password is: a value that only looks like
    // it (a data source named "PWD={}") stays.
    const auto inEcho = [&](qsizetype at) {
        for (const Range& echo : echoes) {
            if (at >= echo.begin && at < echo.end)
                return true;
        }
        return false;
    };
    // The password's attribute on its own, as sent or as typed, in a driver's own spelling.
    QStringList values{secret.attributes.sliced(secret.begin, length)};
    if (!secret.password.isEmpty())
        values << secret.password;
    for (const QLatin1String keyword : {QLatin1String("PWD"), QLatin1String("Password")}) {
        ForEachOccurrence(text, keyword, Qt::CaseInsensitive, [&](qsizetype at) {
            if ((at > 0 && IsWordChar(text.at(at - 1))) || inEcho(at))
                return;
            qsizetype equals = at + keyword.size();
            while (equals < text.size() && (text.at(equals) == u' ' || text.at(equals) == u'\t'))
                ++equals;
            if (equals >= text.size() || text.at(equals) != u'=')
                return;
            const QStringView rest = QStringView(text).sliced(equals + 1);
            for (const QString& value : values) {
                if (!value.isEmpty() && rest.startsWith(value))
                    masked.append({equals + 1, equals + 1 + value.size()});
            }
        });
    }
    if (masked.isEmpty())
        return text;
    std::sort(masked.begin(), masked.end(),
              [](const Range& a, const Range& b) { return a.begin < b.begin; });
    QString scrubbed;
    scrubbed.reserve(text.size());
    qsizetype done = 0;
    for (qsizetype i = 0; i < masked.size();) {
        const qsizetype begin = masked[i].begin;
        qsizetype end = masked[i].end;
        for (++i; i < masked.size() && masked[i].begin <= end; ++i)
            end = qMax(end, masked[i].end);
        if (begin < done)
            continue;
        scrubbed += QStringView(text).sliced(done, begin - done);
        scrubbed += QStringLiteral("****");
        done = end;
    }
    scrubbed += QStringView(text).sliced(done);
    return scrubbed;
}

void Throw(SQLSMALLINT handleType, SQLHANDLE handle, const QString& fallback,
           const std::optional<Secret>& secret)
{
    QList<TDiagRecord> records = Read(handleType, handle);
    if (secret) {
        for (TDiagRecord& record : records)
            record.Message = Scrub(record.Message, *secret);
    }
    const QString message = records.isEmpty() ? fallback : Join(records);
    throw EDatabaseError(message.trimmed().isEmpty() ? fallback : message, records);
}

}  // namespace OdbcDiagnostics
