/*
 * Works out which host and port a login will reach, so the caller can tell whether network facts
 * apply. Read picks the attribute names that fit the driver's library, looks them up in odbc.ini
 * and, for Oracle, resolves the server value first as an easy connect string and then through
 * tnsnames.ora. Results go into the LoginFacts passed in; on an early return host, port and
 * networkApplies keep the values the caller gave them.
 */
#include "ServerAddress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <odbcinst.h>

#include <vector>

namespace {

// How each driver names its server; recognised by its library's file name.
struct DriverKeywords {
    const char* library;
    // Tried in order; the first attribute with a non-empty value wins.
    QList<const char*> host;
    const char* port;
    // 0 means no port can be assumed, which leaves networkApplies false when none is configured.
    int defaultPort;
    bool serviceName;  // the server attribute may be a net service name (Oracle)
};

const DriverKeywords kPsqlOdbc{"psqlodbc", {"Servername", "Server"}, "Port", 5432, false};
const DriverKeywords kMariaDb{"maodbc", {"SERVER"}, "PORT", 3306, false};
const DriverKeywords kMySql{"myodbc", {"SERVER"}, "PORT", 3306, false};
const DriverKeywords kOracle{"sqora", {"ServerName"}, "Port", 1521, true};
const DriverKeywords kOther{"", {"Server", "Servername", "Host", "HostName"}, "Port", 0, false};

// Returns null for a file-based driver, otherwise a pointer to one of the constants above, which
// the caller must not free. Only the file name is compared, so a folder name in the path cannot
// select a driver.
const DriverKeywords* KeywordsOf(const QString& library)
{
    const QString file = QFileInfo(library).fileName();
    // sqliteodbc reads a file: there is no server to reach.
    if (file.contains(u"sqlite", Qt::CaseInsensitive))
        return nullptr;
    for (const DriverKeywords* keywords : {&kPsqlOdbc, &kMariaDb, &kMySql, &kOracle}) {
        if (file.contains(QLatin1String(keywords->library), Qt::CaseInsensitive))
            return keywords;
    }
    return &kOther;
}

// A missing key, a missing section and a blank value all come back as an empty string, so callers
// need just one test.
QString Attribute(const QString& dataSource, const char* keyword)
{
    std::vector<char> buffer(4096, '\0');
    const QByteArray section = dataSource.toUtf8();
    const int length = SQLGetPrivateProfileString(section.constData(), keyword, "", buffer.data(),
                                                  static_cast<int>(buffer.size()), "odbc.ini");
    if (length <= 0)
        return QString();
    return QString::fromUtf8(buffer.data()).trimmed();
}

// The first file that opens is used whole, so a service absent from it is not looked for in the
// later folders.
QString TnsNamesText()
{
    QStringList folders;
    if (const QString admin = qEnvironmentVariable("TNS_ADMIN"); !admin.isEmpty())
        folders << admin;
    if (const QString home = qEnvironmentVariable("ORACLE_HOME"); !home.isEmpty())
        folders << QDir(home).filePath(QStringLiteral("network/admin"));
    folders << QStringLiteral("/etc");
    for (const QString& folder : folders) {
        QFile file(QDir(folder).filePath(QStringLiteral("tnsnames.ora")));
        if (file.open(QIODevice::ReadOnly))
            return QString::fromUtf8(file.readAll());
    }
    return QString();
}

// "host:port/service", "//host:port/service" or "host/service" (Oracle's easy connect).
bool FromEasyConnect(const QString& text, QString& host, int& port)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^(?://)?(\[[^\]]+\]|[^:/\s]+)(?::(\d+))?(?:/.*)?$)"));
    // A plain name such as "orcl" would also match the pattern, so without a slash or colon it is
    // left for the tnsnames lookup.
    if (!text.contains(u'/') && !text.contains(u':'))
        return false;
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    host = match.captured(1);
    // Without a port the capture is empty and toInt gives 0: "db1:1522/sales" yields db1 and 1522,
    // "db1/sales" yields db1 and 0.
    port = match.captured(2).toInt();
    return true;
}

}  // namespace

// Leaves host and port untouched when it returns false; port is 0 when the entry gives none.
bool ServerAddress::FromTnsNames(const QString& text, const QString& service, QString& host,
                                 int& port)
{
    // An entry begins at the start of a line with its name (or a list of names) and "=".
    const QRegularExpression start(
        QStringLiteral(R"((?:^|\n)[ \t]*([A-Za-z0-9_.,\- \t]+?)[ \t]*=)"));
    for (QRegularExpressionMatchIterator it = start.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch entry = it.next();
        const QStringList names = entry.captured(1).split(u',', Qt::SkipEmptyParts);
        bool named = false;
        for (const QString& name : names) {
            const QString bare = name.trimmed();
            // The part before the first dot also counts, so the service "sales" finds an entry
            // called "SALES.WORLD".
            if (bare.compare(service, Qt::CaseInsensitive) == 0
                || bare.section(u'.', 0, 0).compare(service, Qt::CaseInsensitive) == 0)
                named = true;
        }
        if (!named)
            continue;
        // The entry runs to where its parentheses close again.
        qsizetype at = entry.capturedEnd();
        int depth = 0;
        // For "(A=(B=1))" depth goes 1, 2, 1, 0 and stops at the last parenthesis; if they never
        // balance, the body runs to the end of the text.
        qsizetype end = at;
        for (; end < text.size(); ++end) {
            if (text.at(end) == u'(')
                ++depth;
            else if (text.at(end) == u')' && --depth == 0)
                break;
        }
        const QString body = text.mid(at, end - at + 1);
        static const QRegularExpression hostForm(
            QStringLiteral(R"(\(\s*HOST\s*=\s*([^)\s]+)\s*\))"),
            QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression portForm(QStringLiteral(R"(\(\s*PORT\s*=\s*(\d+)\s*\))"),
                                                 QRegularExpression::CaseInsensitiveOption);
        // With several addresses in the entry, the first HOST and the first PORT are taken.
        const QRegularExpressionMatch hostMatch = hostForm.match(body);
        if (!hostMatch.hasMatch())
            return false;
        host = hostMatch.captured(1);
        port = portForm.match(body).captured(1).toInt();
        return true;
    }
    return false;
}

void ServerAddress::Read(LoginFacts& facts)
{
    const DriverKeywords* keywords = KeywordsOf(facts.driverLibrary);
    if (!keywords)
        return;
    const QString name = facts.dataSourceName.isEmpty() ? facts.dataSource : facts.dataSourceName;
    QString server;
    for (const char* keyword : keywords->host) {
        server = Attribute(name, keyword);
        if (!server.isEmpty())
            break;
    }
    // No server named: psqlODBC and Connector/ODBC then use the local socket.
    if (server.isEmpty())
        return;
    int port = Attribute(name, keywords->port).toInt();
    QString host = server;
    if (keywords->serviceName) {
        int servicePort = 0;
        // The easy connect form goes first because it needs no file; a failed attempt leaves host
        // equal to server.
        if (FromEasyConnect(server, host, servicePort)
            || FromTnsNames(TnsNamesText(), server, host, servicePort)) {
            if (host != server)
                facts.serviceName = server;
            // A port found with the service overrides the Port attribute, which stays in force
            // otherwise.
            if (servicePort > 0)
                port = servicePort;
        } else {
            // A net service name that no tnsnames.ora here resolves.
            facts.serviceName = server;
            return;
        }
    }
    // Brackets around an IPv6 literal belong to the notation, not the address: "[::1]" becomes
    // "::1".
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    // Missing or non-numeric text has become 0 by now, so it takes the default just as 70000 does.
    if (port <= 0 || port > 65535) {
        port = keywords->defaultPort;
        facts.defaultPort = true;
    }
    facts.host = host;
    facts.port = port;
    facts.networkApplies = port > 0;
}
