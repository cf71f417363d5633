/*
 * Carries the data source, user ID and password from Login.ini, or from the first-run defaults, to
 * a connection. Read() fetches them and Connect() trims them, builds the connection string and
 * opens the connection. LoginFieldsReader runs the same Read() on another thread: Ready() tells
 * without waiting whether it is done, and Take() hands the result over once.
 */
#include "LoginFields.h"

#include <QFileInfo>
#include <chrono>

#include "data/ADOConnection.h"
#include "odbc/driver/ConnectionString.h"
#include "settings/DataProtection.h"
#include "settings/IniFile.h"

namespace {
const QString kSection = QStringLiteral("DBInfo");
const QString kProvider = QStringLiteral("OraOLEDB.Oracle.1");
const QString kDefaultDataBase = QStringLiteral("ORACLEDB");
const QString kDefaultUserID = QStringLiteral("SCOTT");
// A build setting (CONNTEST_DEFAULT_PASSWORD), offered only until Login.ini exists.
const QString kDefaultPassword = QStringLiteral(CONNTEST_DEFAULT_PASSWORD);
}  // namespace

LoginFields LoginFields::FirstRun()
{
    return {kDefaultDataBase, kDefaultUserID, kDefaultPassword};
}

// Cuts characters up to code 32 from both ends and keeps inner ones: "\t a b \r\n" gives "a b".
// Text of blanks alone gives an empty string.
QString LoginFields::TrimControls(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= 32)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 32)
        --last;
    return text.mid(first, last - first);
}

void LoginFields::Connect(TADOConnection& connection) const
{
    connection.SetProvider(kProvider);
    connection.SetConnectionString(ConnectionString::Build(
        TrimControls(DataBase), TrimControls(UserID), TrimControls(Password)));
    connection.SetConnected(true);
}

LoginFields LoginFields::Read(const QString& fileName, const LoginFields& firstRun)
{
    const QFileInfo file(fileName);
    // The defaults stand in only for the whole file. Once it exists, an absent key gives an empty
    // field.
    if (!file.exists() || file.isDir())
        return firstRun;
    const TIniFile ini(fileName);
    return {
        ini.ReadString(kSection, QStringLiteral("DataBase"), QString()),
        ini.ReadString(kSection, QStringLiteral("UserID"), QString()),
        ini.ReadString(kSection, QStringLiteral("Password"), QString(), DataProtection::Unprotect)};
}

// The lambda holds copies, since the thread may still run after the caller's arguments are gone.
LoginFieldsReader::LoginFieldsReader(const QString& fileName, const LoginFields& firstRun)
    : fields_(std::async(std::launch::async,
                         [fileName, firstRun] { return LoginFields::Read(fileName, firstRun); }))
{}

bool LoginFieldsReader::Ready() const
{
    return fields_.valid()
           && fields_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

LoginFields LoginFieldsReader::Take()
{
    // Waits if the thread is not done and rethrows what Read() threw. The future is invalid
    // afterwards, so call this once; Ready() then gives false.
    return fields_.get();
}
