#include "ConnectionString.h"

#include "DatabaseError.h"

namespace {

bool IsBlank(QChar c)
{
    return c.unicode() <= 0x20;
}

[[noreturn]] void Malformed(const QString& detail)
{
    throw EDatabaseError(QStringLiteral("接続文字列の形式が正しくありません: %1").arg(detail));
}

// Parse() reads "==" after a keyword as an '=' of the keyword, so a value beginning with '=' is
// quoted as well.
QString QuoteValue(const QString& value)
{
    const bool needsQuotes =
        value.contains(u';')
        || (!value.isEmpty()
            && (value.front() == u'"' || value.front() == u'\'' || value.front() == u'='
                || IsBlank(value.front()) || IsBlank(value.back())));
    if (!needsQuotes)
        return value;
    QString quoted = value;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

}  // namespace

namespace ConnectionString {

QString OdbcValue(const QString& value)
{
    const bool needsBraces =
        value.contains(u';') || value.contains(u'{') || value.contains(u'}') || value.contains(u'=')
        || (!value.isEmpty() && (IsBlank(value.front()) || IsBlank(value.back())));
    if (!needsBraces)
        return value;
    QString braced = value;
    braced.replace(u'}', QStringLiteral("}}"));
    return u'{' + braced + u'}';
}

QString Build(const QString& dataSource, const QString& userId, const QString& password)
{
    return QStringLiteral("Data Source=") + QuoteValue(dataSource) + QStringLiteral(";User ID=")
           + QuoteValue(userId) + QStringLiteral(";Password=") + QuoteValue(password);
}

QList<QPair<QString, QString>> Parse(const QString& text)
{
    QList<QPair<QString, QString>> pairs;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (pos < n) {
        while (pos < n && IsBlank(text.at(pos)))
            ++pos;
        if (pos >= n)
            break;
        if (text.at(pos) == u';') {
            ++pos;
            continue;
        }

        // Keyword up to the first single '='; "==" stands for an '=' inside the keyword.
        QString keyword;
        bool sawEquals = false;
        while (pos < n) {
            const QChar c = text.at(pos);
            if (c == u'=') {
                if (pos + 1 < n && text.at(pos + 1) == u'=') {
                    keyword += u'=';
                    pos += 2;
                    continue;
                }
                sawEquals = true;
                ++pos;
                break;
            }
            if (c == u';')
                break;
            keyword += c;
            ++pos;
        }
        keyword = keyword.trimmed();
        // Text without '=' may be a stray value, so it is never quoted back in the message.
        if (!sawEquals)
            Malformed(QStringLiteral("'=' のない項目があります"));
        if (keyword.isEmpty())
            Malformed(QStringLiteral("キーワードのない値があります"));

        while (pos < n && IsBlank(text.at(pos)) && text.at(pos) != u';')
            ++pos;
        QString value;
        if (pos < n && (text.at(pos) == u'"' || text.at(pos) == u'\'')) {
            const QChar quote = text.at(pos++);
            bool closed = false;
            while (pos < n) {
                const QChar c = text.at(pos++);
                if (c == quote) {
                    if (pos < n && text.at(pos) == quote) {
                        value += quote;
                        ++pos;
                        continue;
                    }
                    closed = true;
                    break;
                }
                value += c;
            }
            if (!closed)
                Malformed(
                    QStringLiteral("キーワード \"%1\" の値の引用符が閉じていません").arg(keyword));
            while (pos < n && IsBlank(text.at(pos)))
                ++pos;
            if (pos < n && text.at(pos) != u';')
                Malformed(QStringLiteral("キーワード \"%1\" の値の引用符の後に文字があります")
                              .arg(keyword));
        } else {
            const qsizetype start = pos;
            while (pos < n && text.at(pos) != u';')
                ++pos;
            value = text.mid(start, pos - start);
            qsizetype end = value.size();
            while (end > 0 && IsBlank(value.at(end - 1)))
                --end;
            value.truncate(end);
        }
        if (pos < n && text.at(pos) == u';')
            ++pos;
        pairs.append({keyword, value});
    }
    return pairs;
}

QString ToOdbc(const QString& text, QString* password, const SplittingDriver& splittingDriver,
               QString* dataSource)
{
    static const struct {
        const char16_t* keyword;
        const char16_t* attribute;
    } map[] = {
        {u"Data Source", u"DSN"},
        {u"User ID", u"UID"},
        {u"Password", u"PWD"},
    };
    constexpr int count = int(sizeof map / sizeof map[0]);
    QString values[count];
    bool present[count] = {};
    for (const auto& [keyword, value] : Parse(text)) {
        int found = -1;
        for (int i = 0; i < count; ++i) {
            if (keyword.compare(QString::fromUtf16(map[i].keyword), Qt::CaseInsensitive) == 0)
                found = i;
        }
        if (found < 0)
            throw EDatabaseError(
                QStringLiteral("接続文字列のキーワード \"%1\" は使用できません").arg(keyword));
        // As in the usual grammar, a keyword given twice takes its last value.
        values[found] = value;
        present[found] = true;
    }
    for (int i = 0; i < count; ++i) {
        // The attribute string is handed on NUL-terminated: the rest of the value, and every
        // attribute after it, would be lost.
        if (values[i].contains(QChar(u'\0')))
            throw EDatabaseError(
                QStringLiteral("接続文字列のキーワード \"%1\" の値に NUL 文字があります")
                    .arg(QString::fromUtf16(map[i].keyword)));
    }
    if (splittingDriver) {
        for (int i = 0; i < count; ++i) {
            if (!values[i].contains(u';'))
                continue;
            const QString driver = splittingDriver(values[0]);
            if (driver.isEmpty())
                break;
            throw EDatabaseError(
                QStringLiteral(
                    "データソース \"%1\" のドライバ \"%2\" は括弧の中の \";\" でも値を区切るため、"
                    "\";\" を含む \"%3\" の値は使用できません")
                    .arg(values[0].isEmpty() ? QStringLiteral("Default") : values[0], driver,
                         QString::fromUtf16(map[i].keyword)));
        }
    }
    if (password)
        *password = values[2];  // "Password"
    if (dataSource)
        *dataSource = values[0];  // "Data Source"
    QStringList attributes;
    for (int i = 0; i < count; ++i) {
        // unixODBC does not take an empty DSN for the default data source: it loads the first
        // driver it finds (sqliteodbc then creates a database file named after the connection
        // string). Without the attribute it looks for the default and reports when there is none.
        if (present[i] && !(i == 0 && values[i].isEmpty()))
            attributes.append(QString::fromUtf16(map[i].attribute) + u'=' + OdbcValue(values[i]));
    }
    return attributes.join(u';');
}

}  // namespace ConnectionString
