#include "ADOConnection.h"

#include "DataSet.h"
#include "odbc/ConnectionString.h"
#include "odbc/DatabaseError.h"
#include "odbc/DriverProfile.h"
#include "odbc/LoginDiagnosis.h"
#include "odbc/LoginError.h"
#include "odbc/OdbcConnection.h"
#include "odbc/OdbcDriverConfig.h"

#include <optional>

namespace {

// The providers this layer knows. Each maps an OLE DB provider name, matched without regard to
// case as class names are, to the way the layer reaches the data source.
enum class ProviderKind { OdbcDriverManager };

struct ProviderEntry {
    const char16_t* name;
    ProviderKind kind;
};

constexpr ProviderEntry kProviders[] = {
    {u"OraOLEDB.Oracle.1", ProviderKind::OdbcDriverManager},
};

ProviderKind LookUpProvider(const QString& provider)
{
    for (const ProviderEntry& entry : kProviders) {
        if (provider.compare(QString::fromUtf16(entry.name), Qt::CaseInsensitive) == 0)
            return entry.kind;
    }
    if (provider.isEmpty())
        throw EDatabaseError(QStringLiteral("プロバイダが指定されていません"));
    throw EDatabaseError(QStringLiteral("プロバイダ \"%1\" は使用できません").arg(provider));
}

}  // namespace

TADOConnection::TADOConnection(QObject* owner) : QObject(owner) {}

TADOConnection::~TADOConnection()
{
    const QList<TDataSet*> dataSets = dataSets_;
    for (TDataSet* dataSet : dataSets)
        dataSet->Close();
    dataSets_.clear();
    // The handle's destructor disconnects without reporting: there is no one left to tell.
    dbc_.reset();
}

void TADOConnection::SetProvider(const QString& provider)
{
    if (Connected())
        throw EDatabaseError(QStringLiteral("接続中はプロバイダを変更できません"));
    provider_ = provider;
}

void TADOConnection::SetConnectionString(const QString& text)
{
    if (Connected())
        throw EDatabaseError(QStringLiteral("接続中は接続文字列を変更できません"));
    connectionString_ = text;
}

void TADOConnection::SetCommandTimeout(int seconds)
{
    commandTimeout_ = seconds;
    if (dbc_)
        dbc_->SetQueryTimeout(seconds);
}

const ConnectionFacts* TADOConnection::Facts() const
{
    return dbc_ ? &dbc_->Facts() : nullptr;
}

bool TADOConnection::Connected() const
{
    return dbc_ && dbc_->IsConnected();
}

void TADOConnection::SetConnected(bool value)
{
    if (value == Connected())
        return;
    if (value) {
        switch (LookUpProvider(provider_)) {
        case ProviderKind::OdbcDriverManager:
            break;
        }
        // The driver manager's configuration is read once: for the grammar of the attribute
        // string when that depends on the driver, and for the connection.
        std::optional<OdbcDriverConfig::Driver> config;
        const ConnectionString::OdbcAttributes attributes = ConnectionString::ToOdbcAttributes(
            connectionString_, [&config](const QString& dataSource) {
                config = OdbcDriverConfig::DriverOf(dataSource);
                return DriverProfile::FromConfig(*config).Grammar();
            });
        auto connection = std::make_unique<OdbcConnection>();
        connection->SetLoginTimeout(connectionTimeout_);
        connection->SetQueryTimeout(commandTimeout_);
        try {
            connection->Connect(attributes, config ? &*config : nullptr);
        } catch (const EDatabaseError& error) {
            // Only a failed login pays for finding out where it failed.
            throw ELoginError(error, LoginDiagnosis::Run(attributes.dataSource, error.Records()));
        }
        dbc_ = std::move(connection);
        emit AfterConnect();
        return;
    }
    const QList<TDataSet*> dataSets = dataSets_;
    for (TDataSet* dataSet : dataSets)
        dataSet->Close();
    dbc_->Disconnect();
    dbc_.reset();
    emit AfterDisconnect();
}

void TADOConnection::RegisterDataSet(TDataSet* dataSet)
{
    if (!dataSets_.contains(dataSet))
        dataSets_.append(dataSet);
}

void TADOConnection::UnregisterDataSet(TDataSet* dataSet)
{
    dataSets_.removeAll(dataSet);
}
