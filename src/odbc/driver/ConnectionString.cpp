#include "ConnectionString.h"

#include "odbc/wrapper/DatabaseError.h"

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
    return needsBraces ? Braced(value) : value;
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

namespace {

// What MariaDB Connector/ODBC trims off both ends of a value, braced or not.
bool IsAsciiSpace(QChar c)
{
    return c == u' ' || (c.unicode() >= 0x09 && c.unicode() <= 0x0D);
}

bool HasSpaceEnd(const QString& value)
{
    return !value.isEmpty() && (IsAsciiSpace(value.front()) || IsAsciiSpace(value.back()));
}

// psqlODBC takes a plain value that starts with '{' up to the brace that closes it ("}}" inside
// stands for itself) and keeps the braces; such a value reads back as it is only when that brace
// is its last character.
bool IsWholeBraceGroup(const QString& value)
{
    if (!value.startsWith(u'{'))
        return false;
    for (qsizetype i = 1; i < value.size(); ++i) {
        if (value.at(i) != u'}')
            continue;
        if (i + 1 == value.size())
            return true;
        if (value.at(i + 1) != u'}')
            return false;
        ++i;
    }
    return false;
}

// A UID psqlODBC reads as written: plain, never braced.
bool PsqlOdbcReadsPlain(const QString& value)
{
    if (value.startsWith(u'{'))
        return IsWholeBraceGroup(value);
    return !value.contains(u';');
}

QString DataSourceLabel(const QString& dataSource)
{
    return dataSource.isEmpty() ? QStringLiteral("Default") : dataSource;
}

}  // namespace

QString Braced(const QString& value)
{
    QString braced = value;
    braced.replace(u'}', QStringLiteral("}}"));
    return u'{' + braced + u'}';
}

namespace {

// The three values a connection string of ours may give, and the attribute each becomes.
enum { DSN, UID, PWD, Count };
constexpr struct {
    const char16_t* keyword;
    const char16_t* attribute;
} kKeywords[Count] = {
    {u"Data Source", u"DSN"},
    {u"User ID", u"UID"},
    {u"Password", u"PWD"},
};

QString KeywordOf(int i)
{
    return QString::fromUtf16(kKeywords[i].keyword);
}

struct Values {
    QString value[Count];
    bool present[Count] = {};
};

// The values of text, each checked to be one the attribute string can carry.
Values ReadValues(const QString& text)
{
    Values values;
    for (const auto& [keyword, value] : Parse(text)) {
        int found = -1;
        for (int i = 0; i < Count; ++i) {
            if (keyword.compare(KeywordOf(i), Qt::CaseInsensitive) == 0)
                found = i;
        }
        if (found < 0)
            throw EDatabaseError(
                QStringLiteral("接続文字列のキーワード \"%1\" は使用できません").arg(keyword));
        // As in the usual grammar, a keyword given twice takes its last value.
        values.value[found] = value;
        values.present[found] = true;
    }
    for (int i = 0; i < Count; ++i) {
        // The attribute string is handed on NUL-terminated: the rest of the value, and every
        // attribute after it, would be lost.
        if (values.value[i].contains(QChar(u'\0')))
            throw EDatabaseError(
                QStringLiteral("接続文字列のキーワード \"%1\" の値に NUL 文字があります")
                    .arg(KeywordOf(i)));
    }
    return values;
}

// Every driver reads a value the same way unless it holds ';', has white space at an end, or is a
// DSN or UID the usual grammar would brace; only then is the driver looked up.
Driver DriverFor(const Values& values, const DriverOf& driverOf)
{
    const QString* value = values.value;
    bool driverMatters = OdbcValue(value[UID]) != value[UID] || OdbcValue(value[DSN]) != value[DSN];
    for (int i = 0; i < Count; ++i)
        driverMatters = driverMatters || value[i].contains(u';') || HasSpaceEnd(value[i]);
    return driverMatters && driverOf ? driverOf(value[DSN]) : Driver{};
}

// Throws for a value the driver would read as another one.
void RefuseMisread(const Values& values, const Driver& driver)
{
    const QString* value = values.value;
    // The driver manager takes braces off a DSN to find the data source, the driver keeps them
    // and looks for a data source of that other name (psqlODBC then connects with its defaults).
    static const QString kBracedName = QStringLiteral(
        "データソース名の括弧を名前の一部として読むため、\";\" を含む名前や \"{\" で始まる名前の");
    const auto refuse = [&](int i, const QString& why) {
        throw EDatabaseError(
            QStringLiteral("データソース \"%1\" のドライバ \"%2\" は%3 \"%4\" の値は使用できません")
                .arg(DataSourceLabel(value[DSN]), driver.name, why, KeywordOf(i)));
    };
    for (int i = 0; i < Count; ++i) {
        switch (driver.kind) {
        case DriverKind::SplitsAtSemicolon:
            if (value[i].contains(u';'))
                refuse(i, QStringLiteral("括弧の中の \";\" でも値を区切るため、\";\" を含む"));
            if (i == DSN && value[i].startsWith(u'{'))
                refuse(i, kBracedName);
            break;
        case DriverKind::MariaDb:
            if (HasSpaceEnd(value[i]))
                refuse(i, QStringLiteral("値の両端の空白を取り除くため、両端に空白のある"));
            break;
        case DriverKind::PsqlOdbc:
            if (i == DSN && (value[i].contains(u';') || value[i].startsWith(u'{')))
                refuse(i, kBracedName);
            if (i == UID && !PsqlOdbcReadsPlain(value[i]))
                refuse(i, QStringLiteral("ユーザIDを括弧で囲めず、\";\" を含む値や \"{\" で始まり "
                                         "\"}\" で閉じない値を読み違えるため、その形の"));
            break;
        case DriverKind::Standard:
            break;
        }
    }
}

// Value i as the driver reads it back as itself.
QString Written(int i, const QString& value, const Driver& driver)
{
    if (i == PWD)
        // psqlODBC URL-decodes a plain PWD ("+" a blank, "%41" an "A"); in braces every driver of
        // the usual grammar reads it as it is.
        return Braced(value);
    if ((i == UID || i == DSN) && driver.kind == DriverKind::PsqlOdbc)
        return value;
    if (i == DSN && driver.kind == DriverKind::SplitsAtSemicolon)
        // Its ';' refused, its '{' at the start too: what is left reads alike everywhere.
        return value;
    return OdbcValue(value);
}

}  // namespace

OdbcAttributes ToOdbcAttributes(const QString& text, const DriverOf& driverOf)
{
    const Values values = ReadValues(text);
    const Driver driver = DriverFor(values, driverOf);
    RefuseMisread(values, driver);

    OdbcAttributes result;
    result.dataSource = values.value[DSN];
    result.password = values.value[PWD];
    QStringList attributes;
    for (int i = 0; i < Count; ++i) {
        // unixODBC does not take an empty DSN for the default data source: it loads the first
        // driver it finds (sqliteodbc then creates a database file named after the connection
        // string). Without the attribute it looks for the default and reports when there is none.
        if (!values.present[i] || (i == DSN && values.value[i].isEmpty()))
            continue;
        const QString written = Written(i, values.value[i], driver);
        const QString prefix = QString::fromUtf16(kKeywords[i].attribute) + u'=';
        qsizetype at = 0;
        for (const QString& attribute : attributes)
            at += attribute.size() + 1;
        if (i == PWD) {
            result.passwordBegin = at + prefix.size();
            result.passwordLength = written.size();
        }
        attributes.append(prefix + written);
    }
    result.text = attributes.join(u';');
    return result;
}

QString ToOdbc(const QString& text)
{
    return ToOdbcAttributes(text).text;
}

}  // namespace ConnectionString
