#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A few threads that run the pieces of one piece of work side by side while their owner goes
// on: the fetch hands them the columns of a block of rows to store while it fetches the next.
// Each thread takes the next piece not yet taken, so that a costly piece holds up only one
// thread. The threads start with the first work; the destructor lets running pieces finish,
// drops their failures and joins.
class StoreThreads {
public:
    // At most `threads` threads (at least one).
    explicit StoreThreads(int threads);
    int Threads() const { return threads_; }
    ~StoreThreads();
    StoreThreads(const StoreThreads&) = delete;
    StoreThreads& operator=(const StoreThreads&) = delete;

    // The threads for `pieces` pieces of work: at most `wanted`, never more than pieces nor than
    // the machine runs at once beside the thread that hands them work.
    static int Count(int wanted, int pieces);

    // Runs piece(0) to piece(pieces - 1), each once, on at most `threads` of the threads. What
    // they touch belongs to the threads until Wait returns; the work before must have been
    // waited for.
    void Start(int pieces, int threads, std::function<void(int)> piece);
    // Waits for the work started last and rethrows the failure of its lowest failed piece here;
    // returns at once when nothing was started. true when the work was not done yet.
    bool Wait();
    // Waits like Wait and drops any failure.
    void Settle() noexcept;

private:
    void Loop();

    const int threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void(int)> piece_;
    int pieces_ = 0;
    std::atomic<int> next_{0};
    unsigned generation_ = 0;  // counts the Starts
    int seats_ = 0;  // threads that may still join the work started last
    int running_ = 0;  // threads not done with the work started last
    int failedPiece_ = -1;
    std::exception_ptr failure_;
    bool stop_ = false;
    std::vector<std::thread> pool_;
};
