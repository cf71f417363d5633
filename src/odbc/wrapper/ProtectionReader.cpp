/*
 * Works out how a connection reaches its server, what the driver checks of the server's
 * certificate and whether the session is encrypted. The route and the check come from the settings
 * and, for psqlODBC, from the root certificate file; the encryption comes from a query sent over
 * the open connection. Read runs these steps in that order into one ConnectionProtection, and a
 * local file ends it after the route. A failed query keeps what was found so far and adds the
 * error's text as the problem.
 */
#include "ProtectionReader.h"

#include "DatabaseError.h"
#include "OdbcConnection.h"
#include "OdbcDiagnostics.h"
#include "OdbcHandle.h"
#include "odbc/driver/OdbcDriverConfig.h"

#include <QDir>
#include <QFileInfo>
#include <arpa/inet.h>
#include <sqlext.h>

namespace {

using Check = ConnectionProtection::Check;
using Route = ConnectionProtection::Route;
using Tls = DriverProfile::TlsSettings;

// A setting as the driver reads it: from the attribute string, else the data source's entry.
class Settings {
public:
    // An empty data source name stands for the default source, whose section is "Default".
    Settings(const QString& dataSource, const QString& attributes)
        : section_(dataSource.isEmpty() ? QStringLiteral("Default") : dataSource),
          attributes_(attributes)
    {}

    QString Value(const QString& keyword) const
    {
        // A null answer means the keyword is absent. One given with an empty value is not null, so
        // it hides the data source's entry instead of falling through to it.
        const QString given = ProtectionReader::AttributeValue(attributes_, keyword);
        if (!given.isNull())
            return given.trimmed();
        return OdbcDriverConfig::Setting(section_, keyword, "odbc.ini");
    }

    // The first of `keywords` that is set, as "keyword=value"; `value` gets its value.
    QString First(const QStringList& keywords, QString& value) const
    {
        // The order of the keywords is their precedence. A keyword set to nothing is passed over,
        // and `value` ends up empty when none is set.
        for (const QString& keyword : keywords) {
            value = Value(keyword);
            if (!value.isEmpty())
                return QStringLiteral("%1=%2").arg(keyword, value);
        }
        return {};
    }

private:
    QString section_;
    QString attributes_;
};

// libpq checks the certificate's authority in every mode that encrypts once its root file is
// there ("require" then acts as "verify-ca").
QString LibpqRootCertificate()
{
    // The variable replaces the home folder's file altogether: when it names something that is not
    // a file, the result is empty, with no second look in the home folder.
    QString file = qEnvironmentVariable("PGSSLROOTCERT");
    if (file.isEmpty())
        file = QDir::home().filePath(QStringLiteral(".postgresql/root.crt"));
    return QFileInfo(file).isFile() ? file : QString();
}

void ReadPsqlOdbcCheck(const Settings& settings, ConnectionProtection& protection)
{
    QString mode;
    protection.CheckSetting =
        settings.First({QStringLiteral("SSLmode"), QStringLiteral("CA")}, mode);
    if (mode.isEmpty()) {
        // psqlODBC's own default.
        mode = QStringLiteral("disable");
        protection.CheckSetting = QStringLiteral("SSLmode の既定値 disable");
    }
    mode = mode.toLower();
    if (mode == u"verify-full") {
        protection.ServerCheck = Check::CertificateAndName;
    } else if (mode == u"verify-ca") {
        // The two verify modes are decided before the root file is looked for. A mode such as
        // "require" comes to the same result as "verify-ca" when the file exists, and the file's
        // path is then added to the setting shown, since the mode alone would not explain it.
        protection.ServerCheck = Check::Certificate;
    } else if (const QString root = LibpqRootCertificate(); !root.isEmpty()) {
        protection.ServerCheck = Check::Certificate;
        protection.CheckSetting += QStringLiteral("、ルート証明書 %1").arg(root);
    } else {
        protection.ServerCheck = Check::None;
    }
}

void ReadMariaDbCheck(const Settings& settings, ConnectionProtection& protection)
{
    QString value;
    const QString verify = settings.First({QStringLiteral("SSLVERIFY")}, value);
    // Any value but "0" counts as switched on.
    if (!verify.isEmpty() && value != u"0") {
        // Connector/C then checks the chain against SSLCA (or the system's authorities) and that
        // the certificate names the host.
        protection.ServerCheck = Check::CertificateAndName;
        protection.CheckSetting = verify;
        return;
    }
    // A fingerprint pins the certificate itself and says nothing about the host name, so it ranks
    // as Certificate. It is looked at only once SSLVERIFY is found off or unset.
    const QString pinned =
        settings.First({QStringLiteral("TLSPEERFP"), QStringLiteral("TLSPEERFPLIST")}, value);
    if (!pinned.isEmpty()) {
        protection.ServerCheck = Check::Certificate;
        protection.CheckSetting = pinned;
        return;
    }
    protection.ServerCheck = Check::None;
    protection.CheckSetting = verify.isEmpty() ? QStringLiteral("SSLVERIFY なし") : verify;
}

void ReadRoute(const DriverProfile& driver, const Settings& settings,
               ConnectionProtection& protection)
{
    const DriverProfile::ServerKeywords keywords = driver.Server();
    // A driver without a keyword for the host has no server to reach; Read stops after this
    // answer.
    if (keywords.Host.isEmpty()) {
        protection.Where = Route::LocalFile;
        return;
    }
    QString host;
    settings.First(keywords.Host, host);
    if (driver.Tls() == Tls::MariaDb) {
        // Connector/ODBC takes the socket when one is named, whatever SERVER says.
        if (QString socket; !settings.First({QStringLiteral("SOCKET")}, socket).isEmpty()) {
            protection.Where = Route::LocalSocket;
            protection.Server = socket;
            return;
        }
    }
    protection.Server = host;
    // No server named: psqlODBC and Connector/ODBC take the local socket; a folder is where
    // libpq finds one.
    if (host.isEmpty() || host.startsWith(u'/'))
        protection.Where = Route::LocalSocket;
    else
        protection.Where =
            ProtectionReader::IsThisMachine(host) ? Route::ThisMachine : Route::Network;
}

// The one row of the protection query: the protocol and the cipher, NULL when not encrypted.
// Every call goes to the driver's process: a bare handle (no time-out of its own, as the session
// settings at the opening) and bound columns keep them to three.
void AskServer(const OdbcConnection& connection, const QString& sql,
               ConnectionProtection& protection)
{
    const OdbcHandle statement =
        OdbcHandle::Allocate(SQL_HANDLE_STMT, connection.Handle(), SQL_HANDLE_DBC);
    const SQLHSTMT handle = statement.Get();
    const QString failed = QStringLiteral("暗号化の状態を読めません");
    // SQLFetch writes into these, so they must live at least until the row is read. A text over
    // 255 bytes arrives cut, with SQL_SUCCESS_WITH_INFO, which Check lets pass.
    char values[2][256] = {};
    SQLLEN lengths[2] = {};
    for (SQLUSMALLINT column = 1; column <= 2; ++column)
        OdbcDiagnostics::Check(SQLBindCol(handle, column, SQL_C_CHAR, values[column - 1],
                                          sizeof values[0], &lengths[column - 1]),
                               SQL_HANDLE_STMT, handle, failed);
    SQLRETURN rc = SQL_ERROR;
    if (connection.WideText()) {
        rc = SQLExecDirectW(
            handle, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(sql.utf16())), SQL_NTS);
    } else {
        QByteArray utf8 = sql.toUtf8();
        rc =
            SQLExecDirect(handle, reinterpret_cast<SQLCHAR*>(utf8.data()), SQLINTEGER(utf8.size()));
    }
    OdbcDiagnostics::Check(rc, SQL_HANDLE_STMT, handle, failed);
    rc = SQLFetch(handle);
    // SQL_NO_DATA leaves no diagnostic record to report, so it gets a text of its own ahead of
    // Check.
    if (rc == SQL_NO_DATA)
        throw EDatabaseError(QStringLiteral("サーバーがこのセッションの暗号化を答えません"));
    OdbcDiagnostics::Check(rc, SQL_HANDLE_STMT, handle, failed);
    const auto text = [&](int column) {
        return lengths[column] == SQL_NULL_DATA ? QString()
                                                : QString::fromUtf8(values[column]).trimmed();
    };
    // Reached only with a row in hand: a throw above leaves these four fields untouched.
    protection.Asked = true;
    protection.Protocol = text(0);
    protection.Cipher = text(1);
    // The protocol alone decides; NULL and blank both come out of text() as empty.
    protection.Encrypted = !protection.Protocol.isEmpty();
}

}  // namespace

ConnectionProtection ProtectionReader::Read(const OdbcConnection& connection,
                                            const QString& dataSource, const QString& attributes)
{
    ConnectionProtection protection;
    const DriverProfile& driver = connection.Driver();
    const Settings settings(dataSource, attributes);
    ReadRoute(driver, settings, protection);
    if (protection.Where == Route::LocalFile)
        return protection;
    switch (driver.Tls()) {
    case Tls::PsqlOdbc:
        ReadPsqlOdbcCheck(settings, protection);
        break;
    case Tls::MariaDb:
        ReadMariaDbCheck(settings, protection);
        break;
    case Tls::Unknown:
        break;
    }
    const QString sql = driver.ProtectionQuery();
    if (sql.isEmpty()) {
        protection.Problem = QStringLiteral("この製品の暗号化の調べ方がわかりません");
        return protection;
    }
    // What the server does not tell is shown as unknown, with its words; the connection stands.
    try {
        // The route and the check are already in `protection`, so an error here costs only the
        // server's part of the answer.
        AskServer(connection, sql, protection);
    } catch (const EDatabaseError& error) {
        protection.Problem = error.Message();
    }
    return protection;
}

// Walks the string attribute by attribute and returns the last match, or null when there is none.
// Keywords compare without regard to case. For "PWD={a}}b;c};SSLmode=require" the braces keep the
// inner semicolon, so PWD gives "a}b;c" and the walk goes on at SSLmode.
QString ProtectionReader::AttributeValue(const QString& attributes, const QString& keyword)
{
    QString found;
    qsizetype at = 0;
    const qsizetype size = attributes.size();
    while (at < size) {
        const qsizetype equals = attributes.indexOf(u'=', at);
        if (equals < 0)
            break;
        const QString name = attributes.sliced(at, equals - at).trimmed();
        at = equals + 1;
        QString value;
        if (at < size && attributes.at(at) == u'{') {
            // Up to the brace that closes it; "}}" stands for one.
            for (++at; at < size; ++at) {
                if (attributes.at(at) == u'}') {
                    if (at + 1 < size && attributes.at(at + 1) == u'}') {
                        value += u'}';
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
                value += attributes.at(at);
            }
            // Whatever stands between the closing brace and the next semicolon is dropped. With no
            // closing brace the value runs to the end of the string.
            const qsizetype end = attributes.indexOf(u';', at);
            at = end < 0 ? size : end + 1;
        } else {
            const qsizetype end = attributes.indexOf(u';', at);
            value = attributes.sliced(at, (end < 0 ? size : end) - at);
            at = end < 0 ? size : end + 1;
        }
        // "{}" leaves `value` null, which would read as absent; the empty literal is not null and
        // keeps the two cases apart.
        if (name.compare(keyword, Qt::CaseInsensitive) == 0)
            found = value.isNull() ? QStringLiteral("") : value;
    }
    return found;
}

// Judges the text alone, without a name look-up: "localhost" or a loopback address in numbers is
// this machine, and the machine's own host name or network address is not.
bool ProtectionReader::IsThisMachine(const QString& host)
{
    QString name = host.trimmed();
    // A closing dot marks a fully qualified name, so "localhost." equals "localhost".
    if (name.endsWith(u'.'))
        name.chop(1);
    if (name.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    // inet_pton takes no brackets: "[::1]" has to become "::1".
    if (name.startsWith(u'[') && name.endsWith(u']'))
        name = name.mid(1, name.size() - 2);
    const QByteArray text = name.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.constData(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}
