#include "OdbcDataSources.h"

#include <QByteArrayView>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <utility>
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

// The data sources an odbc.ini defines, in the order it defines them: its sections, each with its
// Driver key. (unixODBC lists a section [ODBC] of odbc.ini too.)
QList<OdbcDataSource> ReadIni(const QString& file)
{
    QList<OdbcDataSource> sources;
    QFile ini(file);
    if (file.isEmpty() || !ini.open(QIODevice::ReadOnly))
        return sources;
    const QByteArray text = ini.readAll();
    OdbcDataSource* current = nullptr;
    bool haveDriver = false;
    for (qsizetype begin = 0; begin < text.size();) {
        qsizetype end = text.indexOf('\n', begin);
        if (end < 0)
            end = text.size();
        QByteArrayView line = QByteArrayView(text).sliced(begin, end - begin);
        begin = end + 1;
        line = line.trimmed();
        if (line.isEmpty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const qsizetype close = line.indexOf(']');
            const QString name =
                QString::fromUtf8(line.sliced(1, (close < 0 ? line.size() : close) - 1));
            sources.append(OdbcDataSource{name, QString(), file});
            current = &sources.last();
            haveDriver = false;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!current || haveDriver || equals < 0)
            continue;
        if (line.first(equals).trimmed().compare("Driver", Qt::CaseInsensitive) == 0) {
            current->Driver = QString::fromUtf8(line.sliced(equals + 1).trimmed());
            haveDriver = true;
        }
    }
    return sources;
}

}  // namespace

QList<OdbcDataSource> OdbcDataSources::List()
{
    // The files are read here rather than through SQLDataSources, which reads both files again
    // for every entry: with a few hundred data sources the list took a second to make.
    QList<OdbcDataSource> list;
    for (const QString& file : {IniFile(_odbcinst_UserINI), IniFile(_odbcinst_SystemINI)}) {
        for (OdbcDataSource& entry : ReadIni(file)) {
            const bool known =
                std::any_of(list.cbegin(), list.cend(), [&](const OdbcDataSource& s) {
                    return s.Name.compare(entry.Name, Qt::CaseInsensitive) == 0;
                });
            if (!known)
                list.append(std::move(entry));
        }
    }
    return list;
}

std::optional<OdbcDataSource> OdbcDataSources::Find(const QString& name)
{
    // Looked up as the driver manager looks it up when connecting, the user's file first.
    if (name.isEmpty())
        return std::nullopt;
    for (const QString& file : {IniFile(_odbcinst_UserINI), IniFile(_odbcinst_SystemINI)}) {
        for (OdbcDataSource& entry : ReadIni(file)) {
            if (entry.Name.compare(name, Qt::CaseInsensitive) == 0)
                return std::move(entry);
        }
    }
    return std::nullopt;
}
