#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// A thread of its own that runs one piece of work at a time while its owner goes on: the fetch
// hands it a block of rows to store while it fetches the next. The thread starts with the first
// piece; the destructor lets a running piece finish, drops its failure and joins.
class StoreThread {
public:
    StoreThread() = default;
    ~StoreThread();
    StoreThread(const StoreThread&) = delete;
    StoreThread& operator=(const StoreThread&) = delete;

    // What `work` touches belongs to the thread until Wait returns; the piece before must have
    // been waited for.
    void Start(std::function<void()> work);
    // Waits for the piece started last and rethrows its failure here; returns at once when
    // nothing was started.
    void Wait();

private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> work_;
    std::exception_ptr failure_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};
