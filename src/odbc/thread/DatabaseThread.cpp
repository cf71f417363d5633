#include "DatabaseThread.h"

#include "DatabaseJob.h"
#include "DatabaseWait.h"

#include <QCoreApplication>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Threads left to finish a connection attempt nobody waits for; joined when the application
// object goes at the end of main, before any static the attempt may still use is destroyed, and
// at the latest when this goes.
class Abandoned {
public:
    ~Abandoned() { Join(); }
    void Add(std::thread thread)
    {
        const std::lock_guard lock(mutex_);
        threads_.push_back(std::move(thread));
    }
    void Join()
    {
        for (std::thread& thread : Take())
            thread.join();
    }

private:
    std::vector<std::thread> Take()
    {
        const std::lock_guard lock(mutex_);
        return std::move(threads_);
    }
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

Abandoned& AbandonedThreads()
{
    static Abandoned threads;
    return threads;
}

}  // namespace

struct DatabaseThread::Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<DatabaseJob> next;
    bool stop = false;
};

DatabaseThread::DatabaseThread() : queue_(std::make_shared<Queue>()), thread_(Loop, queue_)
{
    // Made before any thread can be abandoned, so that it outlives every DatabaseThread.
    AbandonedThreads();
}

DatabaseThread::~DatabaseThread()
{
    Stop();
    thread_.join();
}

void DatabaseThread::Stop()
{
    {
        const std::lock_guard lock(queue_->mutex);
        queue_->stop = true;
    }
    queue_->changed.notify_all();
}

void DatabaseThread::Loop(std::shared_ptr<Queue> queue)
{
    for (;;) {
        std::shared_ptr<DatabaseJob> job;
        {
            std::unique_lock lock(queue->mutex);
            queue->changed.wait(lock, [&] { return queue->next || queue->stop; });
            if (!queue->next)
                return;
            job = std::move(queue->next);
        }
        job->Run();
    }
}

void DatabaseThread::Start(std::shared_ptr<DatabaseJob> job)
{
    {
        const std::lock_guard lock(queue_->mutex);
        queue_->next = std::move(job);
    }
    queue_->changed.notify_all();
}

void DatabaseThread::Abandon()
{
    Stop();
    AbandonedThreads().Add(std::move(thread_));
    static const bool joinAtEnd = (qAddPostRoutine([] { AbandonedThreads().Join(); }), true);
    (void)joinAtEnd;
    queue_ = std::make_shared<Queue>();
    thread_ = std::thread(Loop, queue_);
}
