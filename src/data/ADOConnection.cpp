#include "ADOConnection.h"

#include "DataSet.h"
#include "odbc/driver/ConnectionString.h"
#include "odbc/driver/DriverProfile.h"
#include "odbc/driver/OdbcDriverConfig.h"
#include "odbc/login/LoginDiagnosis.h"
#include "odbc/login/LoginError.h"
#include "odbc/thread/DatabaseJob.h"
#include "odbc/thread/DatabaseThread.h"
#include "odbc/thread/DatabaseWait.h"
#include "odbc/wrapper/DatabaseError.h"
#include "odbc/wrapper/OdbcConnection.h"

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

TADOConnection::TADOConnection(QObject* owner)
    : QObject(owner), thread_(std::make_unique<DatabaseThread>())
{}

TADOConnection::~TADOConnection()
{
    const QList<TDataSet*> dataSets = dataSets_;
    for (TDataSet* dataSet : dataSets)
        dataSet->Close();
    dataSets_.clear();
    // The handle's destructor disconnects without reporting: there is no one left to tell. No
    // window is kept alive meanwhile: it may be going too.
    if (dbc_ && !running_) {
        auto job =
            std::make_shared<DatabaseJob>(DatabaseJob::Kind::Statement, [this] { dbc_.reset(); });
        thread_->Start(job);
        job->WaitFinished();
    }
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
        Run([this, seconds] { dbc_->SetQueryTimeout(seconds); });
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
        // A connection whose host ended is let go of with the results that stood on it.
        if (dbc_)
            CloseDataSets();
        switch (LookUpProvider(provider_)) {
        case ProviderKind::OdbcDriverManager:
            break;
        }
        // The attempt owns what it makes: when it is given up, it disconnects and frees it there.
        auto opened = std::make_shared<std::unique_ptr<OdbcConnection>>();
        RunJob(
            [opened, text = connectionString_, login = connectionTimeout_,
             command = commandTimeout_] {
                // The driver manager's configuration is read once: for the grammar of the
                // attribute string when that depends on the driver, and for the connection.
                std::optional<OdbcDriverConfig::Driver> config;
                const ConnectionString::OdbcAttributes attributes =
                    ConnectionString::ToOdbcAttributes(text, [&config](const QString& dataSource) {
                        config = OdbcDriverConfig::DriverOf(dataSource);
                        return DriverProfile::FromConfig(*config).Grammar();
                    });
                auto connection = std::make_unique<OdbcConnection>();
                // Given up, the attempt ends with its host; the job knows the connection for as
                // long as it lives.
                DatabaseJob* const attempt = DatabaseJob::Current();
                if (attempt)
                    attempt->SetConnection(connection->Handle());
                struct Forget {
                    DatabaseJob* job;
                    ~Forget()
                    {
                        if (job)
                            job->SetConnection(nullptr);
                    }
                } forget{attempt};
                connection->SetLoginTimeout(login);
                connection->SetQueryTimeout(command);
                try {
                    connection->Connect(attributes, config ? &*config : nullptr);
                } catch (const EDatabaseError& error) {
                    // A driver that died on the way is no login that failed: its end is told.
                    if (const QString end = connection->HostEnd(); !end.isEmpty())
                        throw EDatabaseError(error.Message().contains(end)
                                                 ? error.Message()
                                                 : error.Message() + u'\n' + end,
                                             error.Records());
                    // Only a failed login pays for finding out where it failed.
                    throw ELoginError(error,
                                      LoginDiagnosis::Run(attributes.dataSource, error.Records()));
                }
                DatabaseJob* job = DatabaseJob::Current();
                if (!job)
                    *opened = std::move(connection);
                else
                    job->HandOver([&] { *opened = std::move(connection); });
            },
            true, {});
        dbc_ = std::move(*opened);
        emit AfterConnect();
        return;
    }
    CloseDataSets();
    Run([this] {
        dbc_->Disconnect();
        dbc_.reset();
    });
    emit AfterDisconnect();
}

void TADOConnection::Run(std::function<void()> work, const QString& cancelled)
{
    RunJob(std::move(work), false, cancelled);
}

void TADOConnection::RunJob(std::function<void()> work, bool connecting, const QString& cancelled)
{
    const DatabaseJob::Kind kind =
        connecting ? DatabaseJob::Kind::Connect : DatabaseJob::Kind::Statement;
    // Only a handler runs commands, and none runs while one waits; anything else that tries
    // is refused rather than queued.
    if (running_)
        throw EDatabaseError(QStringLiteral("別のコマンドを実行中です"));
    running_ = true;
    auto job = std::make_shared<DatabaseJob>(kind, std::move(work));
    // A command the user stops ends its host when the driver does not come back in time.
    if (dbc_ && dbc_->IsConnected())
        job->SetConnection(dbc_->Handle());
    thread_->Start(job);
    const bool ended = !wait_ || wait_->Wait(*job);
    if (!ended && kind == DatabaseJob::Kind::Connect && job->GiveUp()) {
        thread_->Abandon();
        running_ = false;
        throw EDatabaseError(QStringLiteral("接続の試行を中止しました"));
    }
    job->WaitFinished();
    running_ = false;
    const std::exception_ptr failure = job->Failure();
    if (!failure)
        return;
    // The driver's process ended under the command: the connection is closed, and what the
    // results on it show stays (a record being edited keeps what was typed).
    const QString end = dbc_ && dbc_->IsConnected() ? dbc_->HostEnd() : QString();
    if (!end.isEmpty()) {
        dbc_->MarkLost();
        emit AfterDisconnect();
    }
    // Whatever the driver said about the cancel, the user is told what was stopped; and when the
    // host was ended for it, also what became of the command (a write's outcome).
    const QString stopped =
        job->CancelRequested()
            ? (cancelled.isEmpty() ? QStringLiteral("コマンドを中止しました") : cancelled)
            : QString();
    if (!end.isEmpty()) {
        try {
            std::rethrow_exception(failure);
        } catch (const EDatabaseError& e) {
            const QString told = WithHostEnd(e.Message(), end);
            throw EDatabaseError(stopped.isEmpty() ? told : stopped + u'\n' + told, e.Records());
        } catch (...) {
            if (stopped.isEmpty())
                throw;
        }
        throw EDatabaseError(WithHostEnd(stopped, end));
    }
    if (!stopped.isEmpty())
        throw EDatabaseError(stopped);
    std::rethrow_exception(failure);
}

QString TADOConnection::WithHostEnd(const QString& message, const QString& end)
{
    QString text = message;
    if (!text.contains(end))
        text += u'\n' + end;
    return text + QStringLiteral("\n接続を閉じました");
}

void TADOConnection::CloseDataSets()
{
    const QList<TDataSet*> dataSets = dataSets_;
    for (TDataSet* dataSet : dataSets)
        dataSet->Close();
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
