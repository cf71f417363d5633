#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

// Memory of the window's process that every driver host maps as well: one memfd, reserved whole
// at its first use and mapped once on each side, so that an address in it stays where it is for
// the life of the program. The driver writes bound columns and pieces placed here straight into
// it; the window's process reads them there. Allocations are handed out and taken back here, on
// any thread.
class SharedArena {
public:
    // What is reserved: address space and a file of that length, whose pages exist once written.
    static constexpr std::size_t kReservedBytes = std::size_t(64) << 30;

    // The one arena, made at the first call; nullptr where it can't be made (then none is).
    static SharedArena* Get();

    // Room for `bytes` bytes (on a cache line of their own), or nullptr when the arena is full.
    void* Allocate(std::size_t bytes);
    // Takes back what Allocate gave; a pointer it did not give is refused (false).
    bool Free(void* data);

    // Whether the address lies in the arena at all.
    bool Within(const void* data) const noexcept
    {
        const auto at = reinterpret_cast<std::uintptr_t>(data);
        const auto base = reinterpret_cast<std::uintptr_t>(base_);
        return at >= base && at < base + kReservedBytes;
    }
    // The allocation [data, data + bytes) lies within: where in the arena, and which one (no two
    // allocations ever have the same serial, though one may take the place another left).
    // nullopt when it lies outside the arena, in memory given back, or runs past its end.
    struct Held {
        std::uint64_t Offset;
        std::uint64_t Serial;
    };
    std::optional<Held> Find(const void* data, std::size_t bytes) const;

    int Fd() const noexcept { return fd_; }
    char* Base() const noexcept { return base_; }

private:
    SharedArena(int fd, char* base) : fd_(fd), base_(base) {}

    const int fd_;
    char* const base_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::uint64_t> free_;  // offset -> bytes, neighbours merged
    struct Used {
        std::uint64_t Bytes;  // taken from the free ranges
        std::uint64_t Requested;  // what the caller may use
        std::uint64_t Serial;
    };
    std::uint64_t serial_ = 0;
    std::map<std::uint64_t, Used> used_;  // by offset
};
