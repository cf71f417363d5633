#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The first rows of a result, as the grid shows them, read while the rest is still being read.
struct FirstRows {
    QStringList Titles;
    std::vector<QStringList> Rows;
};

// One piece of database work handed from the window's thread to the database thread, and what
// the two threads share while it runs. The work and everything it touches belong to the database
// thread until Finished(); the window's thread meanwhile only reads the progress and may Cancel.
class DatabaseJob {
public:
    // A statement can be cancelled where it runs; a connection attempt can only be given up.
    enum class Kind { Statement, Connect };

    DatabaseJob(Kind kind, std::function<void()> work);
    DatabaseJob(const DatabaseJob&) = delete;
    DatabaseJob& operator=(const DatabaseJob&) = delete;

    Kind JobKind() const noexcept { return kind_; }
    bool Finished() const;
    // Blocks the calling thread until the work has ended.
    void WaitFinished() const;
    // After Finished(): what the work threw, or null.
    std::exception_ptr Failure() const;
    qint64 ElapsedMs() const { return started_.elapsed(); }

    // Rows read so far, -1 while no row has been read.
    qint64 RowsRead() const noexcept { return rowsRead_.load(std::memory_order_relaxed); }
    // The first screen of a result, once the database thread has read it; taken once.
    std::shared_ptr<const FirstRows> TakeFirstRows();

    // From the window's thread: a running statement is stopped through SQLCancel, a fetch after
    // its block. Does nothing once the work has ended.
    void Cancel();
    bool CancelRequested() const noexcept { return cancel_.load(); }
    // The connection (an SQLHDBC) the work runs on, whose driver host a Cancel ends when the call
    // running there does not come back within a few seconds, and GiveUp ends at once. Set before
    // the start, or by a connection attempt for the time its connection lives (null after).
    void SetConnection(void* dbc);
    // From the window's thread: called once on the database thread when the work ends, or at once
    // when it has ended already; an empty function takes a previous one back.
    void SetOnFinished(std::function<void()> wake);

    // From the window's thread, for a connection attempt: stops waiting for it, unless its
    // result was handed over already (false). The work then finishes alone.
    bool GiveUp();
    // From the work: runs `give` (which hands the result to the window's side) unless the job
    // was given up (false: the work keeps its result and cleans it up itself).
    bool HandOver(const std::function<void()>& give);

    // The job the calling thread runs, or null on a thread that runs none.
    static DatabaseJob* Current() noexcept;

    // For the work, on the database thread.
    void SetRowsRead(qint64 rows) noexcept { rowsRead_.store(rows, std::memory_order_relaxed); }
    void PublishFirstRows(std::shared_ptr<const FirstRows> rows);
    // Marks `stmt` (an SQLHSTMT) as the statement that runs now, so that Cancel reaches it; throws when the job
    // is cancelled already. Ends with the scope, before the statement's handle is freed.
    class RunningStatement {
    public:
        explicit RunningStatement(void* stmt);
        ~RunningStatement();
        RunningStatement(const RunningStatement&) = delete;
        RunningStatement& operator=(const RunningStatement&) = delete;

    private:
        DatabaseJob* job_;
    };

    // The database thread's part: runs the work, keeps its failure, and tells the waiter.
    void Run();

private:
    const Kind kind_;
    std::function<void()> work_;
    QElapsedTimer started_;
    std::atomic<qint64> rowsRead_{-1};
    std::atomic<bool> cancel_{false};

    mutable std::mutex mutex_;  // guards everything below
    mutable std::condition_variable finishedChanged_;
    bool finished_ = false;
    bool givenUp_ = false;
    bool handedOver_ = false;
    std::exception_ptr failure_;
    void* running_ = nullptr;  // the SQLHSTMT that runs
    void* connection_ = nullptr;  // the SQLHDBC
    std::function<void()> onFinished_;
    std::shared_ptr<const FirstRows> firstRows_;
};
