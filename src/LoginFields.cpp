#include "LoginFields.h"

#include <QFileInfo>
#include <chrono>

#include "settings/DataProtection.h"
#include "settings/IniFile.h"

namespace {
const QString kSection = QStringLiteral("DBInfo");
}  // namespace

LoginFields LoginFields::Read(const QString& fileName, const LoginFields& firstRun)
{
    const QFileInfo file(fileName);
    if (!file.exists() || file.isDir())
        return firstRun;
    const TIniFile ini(fileName);
    return {
        ini.ReadString(kSection, QStringLiteral("DataBase"), QString()),
        ini.ReadString(kSection, QStringLiteral("UserID"), QString()),
        ini.ReadString(kSection, QStringLiteral("Password"), QString(), DataProtection::Unprotect)};
}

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
    return fields_.get();
}
