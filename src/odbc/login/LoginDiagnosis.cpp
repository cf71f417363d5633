#include "LoginDiagnosis.h"

#include "NetworkProbe.h"
#include "ServerAddress.h"
#include "host/HostClient.h"
#include "odbc/driver/DriverProfile.h"
#include "odbc/driver/OdbcDataSources.h"
#include "odbc/driver/OdbcDriverConfig.h"
#include "odbc/wrapper/OdbcEnvironment.h"

#include <vector>

// unixODBC's own answer to "which odbc.ini": the user's (ODBCINI or ~/.odbc.ini) and the
// system's (in ODBCSYSINI or the folder the library was built for).
extern "C" int _odbcinst_UserINI(char* fileName, int verify);
extern "C" int _odbcinst_SystemINI(char* fileName, int verify);

namespace {

constexpr int kResolveMs = 1500;
constexpr int kConnectMs = 3000;

const QLatin1String kDriverManager("[unixODBC][Driver Manager]");

QString IniFile(int (*locate)(char*, int))
{
    std::vector<char> buffer(FILENAME_MAX + 1, '\0');
    if (!locate(buffer.data(), 0))
        return QString();
    return QString::fromLocal8Bit(buffer.data());
}

QString SystemIniFile()
{
    // The library gives the folder; the file in it is odbc.ini.
    const QString folder = IniFile(_odbcinst_SystemINI);
    return folder.isEmpty() || folder.endsWith(QLatin1String(".ini"))
               ? folder
               : folder + QStringLiteral("/odbc.ini");
}

bool OneEditApart(const QString& a, const QString& b)
{
    const qsizetype la = a.size(), lb = b.size();
    if (la - lb > 1 || lb - la > 1)
        return false;
    qsizetype i = 0;
    while (i < la && i < lb && a.at(i).toCaseFolded() == b.at(i).toCaseFolded())
        ++i;
    const auto restEqual = [](QStringView x, QStringView y) {
        return x.compare(y, Qt::CaseInsensitive) == 0;
    };
    const QStringView va(a), vb(b);
    if (la == lb)
        return restEqual(va.sliced(qMin(i + 1, la)), vb.sliced(qMin(i + 1, lb)));
    if (la > lb)
        return restEqual(va.sliced(qMin(i + 1, la)), vb.sliced(i));
    return restEqual(va.sliced(i), vb.sliced(qMin(i + 1, lb)));
}

bool Contains(const QString& text, const char* part)
{
    return text.contains(QLatin1String(part), Qt::CaseInsensitive);
}

void FindDataSource(LoginFacts& facts)
{
    const QString name = facts.dataSource.isEmpty() ? QStringLiteral("Default") : facts.dataSource;
    const QString userFile = IniFile(_odbcinst_UserINI);
    facts.filesSearched = {userFile, SystemIniFile()};
    facts.filesSearched.removeAll(QString());
    facts.filesSearched.removeDuplicates();
    QList<OdbcDataSource> sources;
    try {
        sources = OdbcDataSources::List();
    } catch (const EDatabaseError&) {
        // A driver manager that can't list its data sources finds none: the verdict says so.
        return;
    }
    QStringList names;
    for (const OdbcDataSource& source : sources) {
        names << source.Name;
        // The driver manager matches names without regard to case.
        if (source.Name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        facts.dataSourceFound = true;
        facts.dataSourceName = source.Name;
        facts.dataSourceFile = source.File;
        facts.systemDataSource = source.File != userFile;
        facts.driver = source.Driver;
        return;
    }
    facts.nearName = LoginDiagnosis::NearName(name, names);
}

bool DriverAnswered(const QList<TDiagRecord>& records)
{
    for (const TDiagRecord& record : records) {
        if (!record.Message.startsWith(kDriverManager))
            return true;
    }
    return false;
}

void CheckDriver(LoginFacts& facts, const OdbcDriverConfig::Driver& driver,
                 const QList<TDiagRecord>& records)
{
    facts.driverLibrary = driver.Library;
    if (facts.driverLibrary.isEmpty())
        return;
    // A driver that wrote a record of its own was loaded; else the loader says why it was not.
    if (DriverAnswered(records)) {
        facts.driverLoads = true;
        return;
    }
    // Loaded where drivers are: in a driver host, not in this process.
    const HostClient::Probe probe = HostClient::ProbeLibrary(
        OdbcEnvironment::Shared(), facts.driverLibrary.toLocal8Bit().toStdString());
    if (probe.Loads) {
        facts.driverLoads = true;
        return;
    }
    facts.loaderMessage = QString::fromLocal8Bit(probe.LoaderMessage);
}

}  // namespace

QString LoginDiagnosis::NearName(const QString& name, const QStringList& names)
{
    for (const QString& candidate : names) {
        if (candidate.compare(name, Qt::CaseInsensitive) == 0 && candidate != name)
            return candidate;
    }
    for (const QString& candidate : names) {
        if (OneEditApart(name, candidate))
            return candidate;
    }
    return QString();
}

LoginFacts::Answer LoginDiagnosis::Classify(const QList<TDiagRecord>& records, QString& sqlState)
{
    using Answer = LoginFacts::Answer;
    for (const TDiagRecord& record : records) {
        const QString& text = record.Message;
        Answer answer = Answer::None;
        // PostgreSQL's pg_hba.conf ends its refusal with "no encryption"; MariaDB refuses
        // "insecure transport" (3159).
        if (Contains(text, "no encryption") || Contains(text, "SSL off")
            || Contains(text, "insecure transport") || Contains(text, "SSL connection is required")
            || record.NativeError == 3159)
            answer = Answer::EncryptionRequired;
        // MariaDB tells a missing database from a forbidden one only to an account that may
        // see it (1049); to others both are "Access denied ... to database" (1044).
        else if ((Contains(text, "database \"") && Contains(text, "\" does not exist"))
                 || Contains(text, "Unknown database") || record.NativeError == 1049
                 || record.NativeError == 1044)
            answer = Answer::DatabaseMissing;
        else if (record.SqlState == u"28000" || record.SqlState == u"28P01"
                 || Contains(text, "password authentication failed")
                 || Contains(text, "Access denied for user")
                 || (Contains(text, "role \"") && Contains(text, "\" does not exist"))
                 || record.NativeError == 1045)
            answer = Answer::LoginRefused;
        else if (record.SqlState == u"HYT00" || record.SqlState == u"HYT01"
                 || Contains(text, "timeout expired") || Contains(text, "timed out")
                 || Contains(text, "reading initial communication packet"))
            answer = Answer::TimedOut;
        if (answer != Answer::None) {
            sqlState = record.SqlState;
            return answer;
        }
    }
    sqlState = records.isEmpty() ? QString() : records.first().SqlState;
    return Answer::Other;
}

LoginFacts LoginDiagnosis::Run(const QString& dataSource, const QList<TDiagRecord>& records)
{
    LoginFacts facts;
    facts.dataSource = dataSource;
    try {
        Diagnose(facts, records);
    } catch (const std::exception&) {
        // The driver manager failing us here (no environment, say) must not take the place of
        // the driver's message: the verdict ends at the step it had reached.
        facts.stoppedShort = true;
    }
    return facts;
}

void LoginDiagnosis::Diagnose(LoginFacts& facts, const QList<TDiagRecord>& records)
{
    FindDataSource(facts);
    if (!facts.dataSourceFound)
        return;
    facts.failedStep = LoginFacts::Step::Driver;
    const OdbcDriverConfig::Driver driver = OdbcDriverConfig::DriverOf(facts.dataSourceName);
    CheckDriver(facts, driver, records);
    if (!facts.driverLoads)
        return;
    ServerAddress::Read(facts, DriverProfile::FromConfig(driver).Server());
    if (facts.networkApplies) {
        facts.failedStep = LoginFacts::Step::Network;
        NetworkProbe::Run(facts, kResolveMs, kConnectMs);
        if (facts.tcp != LoginFacts::Tcp::Open)
            return;
    }
    facts.failedStep = LoginFacts::Step::ServerAnswer;
    facts.answer = Classify(records, facts.sqlState);
}
