#include "PageMaker.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <sys/mman.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace {

// Pages are asked for in chunks of this size: a Pause waits for one chunk at most.
constexpr std::size_t kChunkBytes = std::size_t(2) << 20;

// Cleared when the kernel does not know MADV_POPULATE_WRITE: the writer then makes its pages.
std::atomic<bool> kernelMakesPages{true};

}  // namespace

bool PageMaker::Useful()
{
    return std::thread::hardware_concurrency() >= 4
           && kernelMakesPages.load(std::memory_order_relaxed);
}

PageMaker::PageMaker()
{
    // A second thread where there are cores for it: one makes about 4 GB of pages a second,
    // less than a fetch of long text writes.
    const int threads = std::thread::hardware_concurrency() >= 8 ? 2 : 1;
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back(&PageMaker::Loop, this);
}

PageMaker::~PageMaker()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void PageMaker::Follow(char* base, std::size_t bytes, std::size_t written)
{
    {
        std::lock_guard lock(mutex_);
        base_ = base;
        bytes_ = bytes;
        written_ = written;
        // Loop starts at the chunk after the writer's, whatever was made before the move.
        made_ = 0;
        wake_.store(0, std::memory_order_relaxed);
    }
    changed_.notify_all();
}

bool PageMaker::Take(const void* pool)
{
    std::lock_guard lock(mutex_);
    if (pool_ != nullptr && pool_ != pool)
        return false;
    pool_ = pool;
    return true;
}

void PageMaker::Leave(const void* pool)
{
    std::unique_lock lock(mutex_);
    if (pool_ != pool)
        return;
    pool_ = nullptr;
    base_ = nullptr;
    wake_.store(std::numeric_limits<std::size_t>::max(), std::memory_order_relaxed);
    changed_.wait(lock, [this] { return making_ == 0; });
}

void PageMaker::Pause()
{
    std::unique_lock lock(mutex_);
    base_ = nullptr;
    wake_.store(std::numeric_limits<std::size_t>::max(), std::memory_order_relaxed);
    changed_.wait(lock, [this] { return making_ == 0; });
}

std::size_t PageMaker::WakeAt(std::size_t made)
{
    // written + AheadOf(written) grows with written: the least written past `made`, in each of
    // the three stretches of AheadOf in turn.
    if (made < kMinAheadBytes)
        return 0;
    if (made - kMinAheadBytes + 1 < 16 * kMinAheadBytes)
        return made - kMinAheadBytes + 1;
    if (16 * made / 17 + 1 <= 16 * kMaxAheadBytes)
        return 16 * made / 17 + 1;
    return made - kMaxAheadBytes + 1;
}

void PageMaker::Loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] {
            return stop_
                   || (base_ != nullptr && made_ < bytes_ && made_ < written_ + AheadOf(written_));
        });
        if (stop_)
            return;
        // Never where the writer is: the two would take turns at the same page table. Pages it
        // has passed it has made itself.
        const std::size_t from = std::max(made_, (written_ / kChunkBytes + 1) * kChunkBytes);
        if (from >= bytes_) {
            made_ = bytes_;
            continue;
        }
        // `from` is a multiple of the chunk: so is every made_ short of bytes_.
        char* const base = base_;
        const std::size_t bytes = std::min(kChunkBytes, bytes_ - from);
        made_ = from + bytes;
        ++making_;
        lock.unlock();
        const bool made = madvise(base + from, bytes, MADV_POPULATE_WRITE) == 0;
        // An older kernel: nothing more is asked of it. Out of memory: the writer finds out.
        if (!made && errno == EINVAL)
            kernelMakesPages.store(false, std::memory_order_relaxed);
        lock.lock();
        --making_;
        if (base_ == base) {
            if (!made)
                made_ = bytes_;
            wake_.store(made_ >= bytes_ ? std::numeric_limits<std::size_t>::max() : WakeAt(made_),
                        std::memory_order_relaxed);
        }
        changed_.notify_all();
    }
}
