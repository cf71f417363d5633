#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

// Makes the pages of a large growing mapping on a thread of its own (two on a larger machine), a
// little ahead of the one who writes into it: the kernel's work of handing out fresh pages (most of what writing a
// gigabyte of new values costs) is then done beside the writing instead of in it. It only ever
// asks the kernel to make pages of the range it was given; what is in them is never touched.
//
// Its threads start with it and are joined when it goes: it is made by the one who fills pools
// (the fetch), never by a pool. It makes the pages of one mapping at a time: a pool takes it
// (Take) when it grows large, calls Follow after it maps or moves its mapping, Written as it
// writes, Pause before it moves, shrinks or unmaps it, and Leave when it is done.
class PageMaker {
public:
    // Whether pages are worth making on another thread here: not on a machine with few cores,
    // where that thread would take a core from the fetch.
    static bool Useful();
    // How far ahead of the writer pages are made when it has written `written` bytes: a
    // sixteenth of that, at least 2 MiB and at most 16 MiB, so that the pages made and not yet
    // written add little to what the mapping holds.
    static std::size_t AheadOf(std::size_t written)
    {
        return std::clamp(written / 16, kMinAheadBytes, kMaxAheadBytes);
    }
    static constexpr std::size_t kMinAheadBytes = std::size_t(2) << 20;
    static constexpr std::size_t kMaxAheadBytes = std::size_t(16) << 20;

    PageMaker();
    // Every pool that took it has left it.
    ~PageMaker();
    PageMaker(const PageMaker&) = delete;
    PageMaker& operator=(const PageMaker&) = delete;

    // Whether `pool` may have its pages made: true when no other pool has taken the maker and
    // not left it. Safe from any thread.
    bool Take(const void* pool);
    // `pool` is done with the maker (nothing when it had not taken it); returns once the threads
    // no longer touch its mapping.
    void Leave(const void* pool);
    // The mapping [base, base + bytes), of which the first `written` bytes hold values (their
    // pages exist).
    void Follow(char* base, std::size_t bytes, std::size_t written);
    // The writer has written the first `written` bytes of the mapping.
    void Written(std::size_t written)
    {
        // Woken only when that lets it go on a chunk further.
        if (written >= wake_.load(std::memory_order_relaxed)) {
            {
                std::lock_guard lock(mutex_);
                written_ = written;
            }
            changed_.notify_one();
        }
    }
    // Returns once the thread no longer touches the mapping; it waits for the next Follow.
    void Pause();

private:
    void Loop();
    // The least written bytes from which pages up to `made` are no longer far enough ahead.
    static std::size_t WakeAt(std::size_t made);

    std::mutex mutex_;
    std::condition_variable changed_;
    const void* pool_ = nullptr;  // the one that took it
    char* base_ = nullptr;  // nullptr while paused
    std::size_t bytes_ = 0;
    std::size_t written_ = 0;
    std::size_t made_ = 0;  // pages exist or are being made up to here
    int making_ = 0;  // threads asking for pages of base_
    bool stop_ = false;
    // The written bytes from which the thread may make a further chunk.
    std::atomic<std::size_t> wake_{0};
    std::vector<std::thread> threads_;
};
