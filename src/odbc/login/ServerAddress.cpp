/*
 * Works out which host and port a data source's driver would contact. Read() takes the server
 * attribute from odbc.ini and, for drivers that accept service names, tries it as an easy connect
 * string and then as an entry of tnsnames.ora. The port falls back to the driver's default, and
 * networkApplies is set last, so an early return leaves it as it was. NetworkProbe and
 * LoginVerdict work from the fields filled here.
 */
#include "ServerAddress.h"

#include "odbc/driver/OdbcDriverConfig.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

QString Attribute(const QString& dataSource, const QString& keyword)
{
    return OdbcDriverConfig::Setting(dataSource, keyword, "odbc.ini");
}

QString TnsNamesText()
{
    QStringList folders;
    if (const QString admin = qEnvironmentVariable("TNS_ADMIN"); !admin.isEmpty())
        folders << admin;
    if (const QString home = qEnvironmentVariable("ORACLE_HOME"); !home.isEmpty())
        folders << QDir(home).filePath(QStringLiteral("network/admin"));
    folders << QStringLiteral("/etc");
    // The first file that opens is the one used, even if it lacks the service and a later folder's
    // file has it.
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
    // "//db1:1522/orcl" gives db1 and 1522; "db1/orcl" gives db1 and port 0. "[::1]:1521" keeps
    // its brackets here and Read() strips them.
    static const QRegularExpression form(
        QStringLiteral(R"(^(?://)?(\[[^\]]+\]|[^:/\s]+)(?::(\d+))?(?:/.*)?$)"));
    // A bare word could be a net service name, so it is left to tnsnames.ora.
    if (!text.contains(u'/') && !text.contains(u':'))
        return false;
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    host = match.captured(1);
    port = match.captured(2).toInt();
    return true;
}

}  // namespace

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
            // The part before the first dot counts as well: SALES.WORLD is found as "sales.world"
            // and as "sales".
            const QString bare = name.trimmed();
            if (bare.compare(service, Qt::CaseInsensitive) == 0
                || bare.section(u'.', 0, 0).compare(service, Qt::CaseInsensitive) == 0)
                named = true;
        }
        if (!named)
            continue;
        // The entry runs to where its parentheses close again.
        qsizetype at = entry.capturedEnd();
        // Counting parentheses keeps the search for HOST and PORT out of the next entry. If they
        // never close, the body runs to the end of the text.
        int depth = 0;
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
        const QRegularExpressionMatch hostMatch = hostForm.match(body);
        if (!hostMatch.hasMatch())
            return false;
        host = hostMatch.captured(1);
        // Without a PORT the capture is empty and toInt() gives 0. With several addresses the
        // first HOST and the first PORT found are taken.
        port = portForm.match(body).captured(1).toInt();
        return true;
    }
    return false;
}

void ServerAddress::Read(LoginFacts& facts, const DriverProfile::ServerKeywords& keywords)
{
    // A driver that reads a file reaches no server.
    if (keywords.Host.isEmpty())
        return;
    const QString name = facts.dataSourceName.isEmpty() ? facts.dataSource : facts.dataSourceName;
    QString server;
    // The keywords are in order of preference: the first with a value wins.
    for (const QString& keyword : keywords.Host) {
        server = Attribute(name, keyword);
        if (!server.isEmpty())
            break;
    }
    // No server named: psqlODBC and Connector/ODBC then use the local socket.
    if (server.isEmpty())
        return;
    int port = Attribute(name, keywords.Port).toInt();
    QString host = server;
    if (keywords.ServiceName) {
        int servicePort = 0;
        if (FromEasyConnect(server, host, servicePort)
            || FromTnsNames(TnsNamesText(), server, host, servicePort)) {
            // The name is kept beside the host it led to, so that the verdict can show both.
            if (host != server)
                facts.serviceName = server;
            // A port from the connect string or tnsnames.ora outranks the data source's own Port
            // attribute.
            if (servicePort > 0)
                port = servicePort;
        } else {
            // A net service name that no tnsnames.ora here resolves.
            facts.serviceName = server;
            return;
        }
    }
    // getaddrinfo() takes an IPv6 address without brackets; the verdict's network line puts them
    // back.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    // Covers a port that is absent or not a number (toInt() gives 0) as well as one out of range.
    if (port <= 0 || port > 65535) {
        port = keywords.DefaultPort;
        facts.defaultPort = true;
    }
    facts.host = host;
    facts.port = port;
    facts.networkApplies = port > 0;
}
