#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class TDataSet;
class OdbcConnection;
class DatabaseThread;
class DatabaseWait;
struct ConnectionFacts;

// A connection to a data source through the ODBC driver manager.
class TADOConnection : public QObject {
    Q_OBJECT
public:
    explicit TADOConnection(QObject* owner = nullptr);
    ~TADOConnection() override;

    QString Provider() const { return provider_; }
    // Throws EDatabaseError while connected.
    void SetProvider(const QString& provider);
    QString ConnectionString() const { return connectionString_; }
    // Throws EDatabaseError while connected.
    void SetConnectionString(const QString& text);
    bool LoginPrompt() const { return loginPrompt_; }
    void SetLoginPrompt(bool value) { loginPrompt_ = value; }

    // Seconds an opening may take (default 15), and a command on the connection, lock waits
    // included (default 30); 0 sets no limit of our own. A changed CommandTimeout applies to the
    // next command.
    int ConnectionTimeout() const { return connectionTimeout_; }
    void SetConnectionTimeout(int seconds) { connectionTimeout_ = seconds; }
    int CommandTimeout() const { return commandTimeout_; }
    void SetCommandTimeout(int seconds);

    bool Connected() const;
    // true opens with the provider and connection string last set, never prompting; a failure
    // throws EDatabaseError with the driver's text and leaves the connection closed. false closes
    // every open data set on the connection, then the connection; closing a closed one does nothing.
    void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    // What the driver said about the open connection; null while closed.
    const ConnectionFacts* Facts() const;
    // For the data sets running on this connection; null while closed. Its calls are made only
    // inside Run.
    // Null when nothing is connected, also once the driver host of the connection has ended.
    OdbcConnection* Handle() const { return Connected() ? dbc_.get() : nullptr; }
    // How the window waits for the connection's commands (the grid's pump); null: the caller
    // blocks. It must outlive every command run after, or be taken away first.
    void SetWait(DatabaseWait* wait) { wait_ = wait; }
    // Runs `work` on the connection's database thread while the given DatabaseWait keeps
    // the window alive, and rethrows what it threw; a cancelled one throws `cancelled` (empty: a
    // text of the layer's own).
    void Run(std::function<void()> work, const QString& cancelled = {});
    void RegisterDataSet(TDataSet* dataSet);
    void UnregisterDataSet(TDataSet* dataSet);

signals:
    void AfterConnect();
    void AfterDisconnect();

private:
    QString provider_;
    QString connectionString_;
    bool loginPrompt_ = true;
    int connectionTimeout_ = 15;
    int commandTimeout_ = 30;
    std::unique_ptr<OdbcConnection> dbc_;
    DatabaseWait* wait_ = nullptr;
    // As Run; a connection attempt (`connecting`) that the user gives up throws at once and is
    // finished on the thread alone, so its work must own everything it touches.
    void RunJob(std::function<void()> work, bool connecting, const QString& cancelled);
    // The report of a command whose driver host ended: the end, and that the connection closed.
    static QString WithHostEnd(const QString& message, const QString& end);
    void CloseDataSets();

    std::unique_ptr<DatabaseThread> thread_;
    bool running_ = false;  // a job runs on thread_
    QList<TDataSet*> dataSets_;
};
