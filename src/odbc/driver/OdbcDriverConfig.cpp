#include "OdbcDriverConfig.h"

#include "OdbcDataSources.h"
#include "host/HostClient.h"
#include "odbc/wrapper/OdbcDiagnostics.h"
#include "odbc/wrapper/OdbcEnvironment.h"

#include <QFile>
#include <QStringList>

#include <odbcinst.h>
#include <sqlext.h>

#include <vector>

namespace {

QString FromWide(const std::vector<SQLWCHAR>& buffer, SQLSMALLINT length)
{
    const qsizetype chars = qBound(qsizetype(0), qsizetype(length), qsizetype(buffer.size()) - 1);
    // Not fromUtf16(), which would take a leading U+FEFF of a name for a byte-order mark.
    return QString(reinterpret_cast<const QChar*>(buffer.data()), chars);
}

// The driver that odbc.ini gives the data source: a name from odbcinst.ini or a library path.
QString DriverOfDataSource(SQLHENV, const QString& dataSource)
{
    // User data sources come first and hide system ones of the same name, as when connecting.
    const std::optional<OdbcDataSource> source = OdbcDataSources::Find(dataSource);
    return source ? source->Driver : QString();
}

// The library of a driver named in odbcinst.ini; empty when it isn't there.
QString LibraryOfDriver(SQLHENV env, const QString& driver)
{
    std::vector<SQLWCHAR> description(1024), attributes(8192);
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLSMALLINT descriptionLength = 0, attributesLength = 0;
        const SQLRETURN rc = SQLDriversW(
            env, direction, description.data(), SQLSMALLINT(description.size()), &descriptionLength,
            attributes.data(), SQLSMALLINT(attributes.size()), &attributesLength);
        if (!SQL_SUCCEEDED(rc))
            return QString();
        direction = SQL_FETCH_NEXT;
        if (FromWide(description, descriptionLength).compare(driver, Qt::CaseInsensitive) != 0)
            continue;
        // "key=value" pairs, each ended by a NUL.
        const QStringList pairs =
            FromWide(attributes, attributesLength).split(QChar(u'\0'), Qt::SkipEmptyParts);
        QString library;
        for (const QString& pair : pairs) {
            const qsizetype equals = pair.indexOf(u'=');
            const QString key = pair.first(qMax<qsizetype>(equals, 0)).trimmed();
            if (key.compare(u"Driver64", Qt::CaseInsensitive) == 0)
                return pair.sliced(equals + 1).trimmed();
            if (key.compare(u"Driver", Qt::CaseInsensitive) == 0)
                library = pair.sliced(equals + 1).trimmed();
        }
        return library;
    }
}

}  // namespace

namespace OdbcDriverConfig {

Driver DriverOf(const QString& dataSource)
{
    const SQLHENV env = OdbcEnvironment::Shared();
    Driver driver;
    driver.Name =
        DriverOfDataSource(env, dataSource.isEmpty() ? QStringLiteral("Default") : dataSource);
    if (driver.Name.isEmpty())
        return driver;
    // odbc.ini may name the library itself instead of an entry of odbcinst.ini.
    driver.Library = driver.Name.contains(u'/') ? driver.Name : LibraryOfDriver(env, driver.Name);
    return driver;
}

QString Setting(const QString& section, const QString& keyword, const char* file)
{
    std::vector<char> buffer(4096, '\0');
    const QByteArray name = section.toUtf8();
    const QByteArray entry = keyword.toUtf8();
    const int length = SQLGetPrivateProfileString(name.constData(), entry.constData(), "",
                                                  buffer.data(), int(buffer.size()), file);
    if (length <= 0)
        return QString();
    return QString::fromUtf8(buffer.data()).trimmed();
}

bool HasWideEntryPoints(const Driver& driver)
{
    const QString library = driver.Library.isEmpty() ? driver.Name : driver.Library;
    if (library.isEmpty())
        return true;
    // Looked up where drivers are loaded: in a driver host, not in this process.
    return HostClient::ProbeLibrary(OdbcEnvironment::Shared(),
                                    QFile::encodeName(library).toStdString())
        .Wide;
}

}  // namespace OdbcDriverConfig
