#include "OdbcDataSources.h"

#include "OdbcDiagnostics.h"
#include "OdbcEnvironment.h"

#include <algorithm>
#include <cstdio>
#include <sqlext.h>
#include <vector>

// unixODBC's own answer to "which odbc.ini" (what `odbcinst -j` prints): exported by libodbcinst
// but declared only in a header that needs its private ini.h. The first takes ODBCINI or else
// ~/.odbc.ini, the second ODBCSYSINI or else the folder the library was built for.
extern "C" int _odbcinst_UserINI(char* fileName, int verify);
extern "C" int _odbcinst_SystemINI(char* fileName, int verify);

namespace {

QString IniFile(int (*locate)(char*, int))
{
    // The library writes at most its FILENAME_MAX; room for the terminator besides.
    std::vector<char> buffer(FILENAME_MAX + 1, '\0');
    if (!locate(buffer.data(), 0))
        return {};
    return QString::fromLocal8Bit(buffer.data());
}

void Append(QList<OdbcDataSource>& list, SQLHENV env, SQLUSMALLINT first, const QString& file)
{
    // unixODBC's section names are at most 1000 characters, so nothing is cut off here.
    std::vector<SQLWCHAR> name(1024);
    std::vector<SQLWCHAR> driver(1024);
    for (SQLUSMALLINT direction = first;; direction = SQL_FETCH_NEXT) {
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT driverLength = 0;
        const SQLRETURN rc =
            SQLDataSourcesW(env, direction, name.data(), SQLSMALLINT(name.size()), &nameLength,
                            driver.data(), SQLSMALLINT(driver.size()), &driverLength);
        if (rc == SQL_NO_DATA)
            return;
        OdbcDiagnostics::Check(rc, SQL_HANDLE_ENV, env,
                               QStringLiteral("データソースの一覧を読めません"));
        OdbcDataSource entry{QString::fromUtf16(reinterpret_cast<const char16_t*>(name.data())),
                             QString::fromUtf16(reinterpret_cast<const char16_t*>(driver.data())),
                             file};
        const bool known = std::any_of(list.cbegin(), list.cend(), [&](const OdbcDataSource& s) {
            return s.Name.compare(entry.Name, Qt::CaseInsensitive) == 0;
        });
        if (!known)
            list.append(std::move(entry));
    }
}

}  // namespace

QList<OdbcDataSource> OdbcDataSources::List()
{
    const SQLHENV env = OdbcEnvironment::Shared();
    QList<OdbcDataSource> list;
    Append(list, env, SQL_FETCH_FIRST_USER, IniFile(_odbcinst_UserINI));
    Append(list, env, SQL_FETCH_FIRST_SYSTEM, IniFile(_odbcinst_SystemINI));
    return list;
}

std::optional<OdbcDataSource> OdbcDataSources::Find(const QString& name)
{
    for (const OdbcDataSource& source : List()) {
        if (source.Name.compare(name, Qt::CaseInsensitive) == 0)
            return source;
    }
    return std::nullopt;
}
