/*
 * Hands work between an owner and one worker thread. A single mutex guards the shared state, and
 * one condition variable carries both signals: work or stop to the worker, completion to the
 * owner.
 */
#include "StoreThread.h"

#include <utility>

StoreThread::~StoreThread()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void StoreThread::Start(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        work_ = std::move(work);
        failure_ = nullptr;
        // Set before the worker can run, so a Wait straight after Start blocks.
        busy_ = true;
    }
    if (!thread_.joinable())
        thread_ = std::thread(&StoreThread::Loop, this);
    else
        changed_.notify_all();
}

void StoreThread::Wait()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    // The exchange clears the failure, so a second Wait doesn't throw it again.
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
}

void StoreThread::Loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || work_; });
        // A piece not begun when the owner gives up is dropped.
        if (stop_)
            return;
        std::function<void()> work = std::exchange(work_, nullptr);
        // Unlocked while working, so the owner can reach Wait or the destructor meanwhile.
        lock.unlock();
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Destroys the captures before Wait can return.
        work = nullptr;
        lock.lock();
        failure_ = failure;
        busy_ = false;
        changed_.notify_all();
    }
}
