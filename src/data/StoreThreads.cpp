/*
 * Hands the numbered pieces of one piece of work to a pool of threads and collects their failures.
 * Start publishes the work under the mutex and wakes the pool, each Loop takes piece numbers from
 * a shared counter, and Wait or Settle blocks until the last thread is done. One condition
 * variable serves both directions, so every wait rechecks its own condition.
 */
#include "StoreThreads.h"

#include <algorithm>
#include <utility>

StoreThreads::StoreThreads(int threads) : threads_(std::max(threads, 1)) {}

StoreThreads::~StoreThreads()
{
    Settle();
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : pool_)
        thread.join();
}

int StoreThreads::Count(int wanted, int pieces)
{
    // hardware_concurrency may not know (0); one thread then, as on a single core.
    const int cores = int(std::thread::hardware_concurrency());
    return std::max(1, std::min({wanted, pieces, cores - 1}));
}

void StoreThreads::Start(int pieces, int threads, std::function<void(int)> piece)
{
    threads = std::min({threads_, threads, pieces});
    {
        std::lock_guard lock(mutex_);
        piece_ = std::move(piece);
        pieces_ = pieces;
        next_.store(0, std::memory_order_relaxed);
        failedPiece_ = -1;
        failure_ = nullptr;
        ++generation_;
        // Set before a thread wakes, so that a Wait right after Start already blocks. With no
        // pieces both are 0 and Wait returns at once.
        seats_ = running_ = threads;
        if (threads <= 0)
            return;
    }
    // A thread more only when the ones there are can't all be busy.
    while (int(pool_.size()) < threads)
        pool_.emplace_back(&StoreThreads::Loop, this);
    changed_.notify_all();
}

bool StoreThreads::Wait()
{
    std::unique_lock lock(mutex_);
    const bool busy = running_ > 0;
    changed_.wait(lock, [this] { return running_ == 0; });
    // The exchange empties failure_, so a second Wait does not throw it again.
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
    return busy;
}

void StoreThreads::Settle() noexcept
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return running_ == 0; });
    failure_ = nullptr;
}

void StoreThreads::Loop()
{
    std::unique_lock lock(mutex_);
    unsigned seen = 0;
    for (;;) {
        // The generation keeps a thread from taking two seats in the same work; seats_ keeps
        // surplus threads of the pool asleep.
        changed_.wait(lock, [&] { return stop_ || (generation_ != seen && seats_ > 0); });
        if (stop_)
            return;
        seen = generation_;
        --seats_;
        const int pieces = pieces_;
        lock.unlock();
        int failedPiece = -1;
        std::exception_ptr failure;
        for (int i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
            try {
                piece_(i);
            } catch (...) {
                if (failedPiece < 0 || i < failedPiece) {
                    failedPiece = i;
                    failure = std::current_exception();
                }
            }
        }
        lock.lock();
        // Threads finish in no fixed order, so the lowest piece number decides which failure is
        // kept.
        if (failure && (failedPiece_ < 0 || failedPiece < failedPiece_)) {
            failedPiece_ = failedPiece;
            failure_ = failure;
        }
        if (--running_ == 0)
            changed_.notify_all();
    }
}
