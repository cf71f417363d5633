#include "DatabaseJob.h"

#include "host/HostClient.h"
#include "odbc/wrapper/DatabaseError.h"

#include <sqlext.h>

namespace {

thread_local DatabaseJob* currentJob = nullptr;

}  // namespace

DatabaseJob::DatabaseJob(Kind kind, std::function<void()> work)
    : kind_(kind), work_(std::move(work))
{
    started_.start();
}

bool DatabaseJob::Finished() const
{
    const std::lock_guard lock(mutex_);
    return finished_;
}

void DatabaseJob::WaitFinished() const
{
    std::unique_lock lock(mutex_);
    finishedChanged_.wait(lock, [this] { return finished_; });
}

std::exception_ptr DatabaseJob::Failure() const
{
    const std::lock_guard lock(mutex_);
    return failure_;
}

std::shared_ptr<const FirstRows> DatabaseJob::TakeFirstRows()
{
    const std::lock_guard lock(mutex_);
    return std::exchange(firstRows_, nullptr);
}

void DatabaseJob::PublishFirstRows(std::shared_ptr<const FirstRows> rows)
{
    const std::lock_guard lock(mutex_);
    firstRows_ = std::move(rows);
}

void DatabaseJob::Cancel()
{
    const std::lock_guard lock(mutex_);
    if (finished_)
        return;
    cancel_.store(true);
    // ODBC lets another thread cancel a statement while it runs; the lock keeps its handle alive.
    if (running_)
        SQLCancel(static_cast<SQLHSTMT>(running_));
    // Whatever runs on the connection (a fetch, a commit, a driver that never returns) has a few
    // seconds to come back before its host is ended.
    if (connection_)
        HostClient::Interrupt(connection_);
}

void DatabaseJob::SetOnFinished(std::function<void()> wake)
{
    std::unique_lock lock(mutex_);
    if (!finished_) {
        onFinished_ = std::move(wake);
        return;
    }
    lock.unlock();
    if (wake)
        wake();
}

bool DatabaseJob::GiveUp()
{
    const std::lock_guard lock(mutex_);
    if (finished_ || handedOver_)
        return false;
    givenUp_ = true;
    // The attempt's driver host is ended, so that the attempt ends now rather than when (or if)
    // the driver comes back.
    if (connection_)
        HostClient::Abandon(connection_);
    return true;
}

void DatabaseJob::SetConnection(void* dbc)
{
    const std::lock_guard lock(mutex_);
    connection_ = dbc;
}

bool DatabaseJob::HandOver(const std::function<void()>& give)
{
    const std::lock_guard lock(mutex_);
    if (givenUp_)
        return false;
    give();
    handedOver_ = true;
    return true;
}

DatabaseJob* DatabaseJob::Current() noexcept
{
    return currentJob;
}

DatabaseJob::RunningStatement::RunningStatement(void* stmt) : job_(currentJob)
{
    if (!job_)
        return;
    const std::lock_guard lock(job_->mutex_);
    if (job_->cancel_.load())
        throw EDatabaseError(QStringLiteral("コマンドを中止しました"));
    job_->running_ = stmt;
}

DatabaseJob::RunningStatement::~RunningStatement()
{
    if (!job_)
        return;
    const std::lock_guard lock(job_->mutex_);
    job_->running_ = nullptr;
}

void DatabaseJob::Run()
{
    currentJob = this;
    std::exception_ptr failure;
    try {
        work_();
    } catch (...) {
        failure = std::current_exception();
    }
    // What the work captured goes here, on its own thread.
    work_ = nullptr;
    currentJob = nullptr;
    std::function<void()> wake;
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
        failure_ = failure;
        wake = std::move(onFinished_);
        // Called under the lock, so that the waiter can't go away meanwhile: it takes its wake
        // back under the same lock.
        if (wake)
            wake();
    }
    finishedChanged_.notify_all();
}
