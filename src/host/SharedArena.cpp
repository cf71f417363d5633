#include "SharedArena.h"

#include <algorithm>
#include <fcntl.h>
#include <iterator>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kAlignBytes = 64;
// A freed range of at least this size gives its whole pages back to the system.
constexpr std::uint64_t kReturnedBytes = std::uint64_t(1) << 20;

}  // namespace

SharedArena* SharedArena::Get()
{
    // Never destroyed: a host may be fetching into it while the program ends.
    static SharedArena* const arena = []() -> SharedArena* {
        const int fd = memfd_create("conntest-shared", MFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        if (ftruncate(fd, off_t(kReservedBytes)) != 0) {
            close(fd);
            return nullptr;
        }
        void* base = mmap(nullptr, kReservedBytes, PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_NORESERVE, fd, 0);
        if (base == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        auto* made = new SharedArena(fd, static_cast<char*>(base));
        made->free_.emplace(0, kReservedBytes);
        return made;
    }();
    return arena;
}

void* SharedArena::Allocate(std::size_t bytes)
{
    const std::uint64_t size =
        (std::max<std::uint64_t>(bytes, 1) + kAlignBytes - 1) / kAlignBytes * kAlignBytes;
    const std::lock_guard lock(mutex_);
    // The lowest range that fits: what was used before is used again, its pages already there.
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->second < size)
            continue;
        const std::uint64_t at = it->first;
        const std::uint64_t left = it->second - size;
        free_.erase(it);
        if (left > 0)
            free_.emplace(at + size, left);
        used_.emplace(at, Used{size, bytes, ++serial_});
        return base_ + at;
    }
    return nullptr;
}

bool SharedArena::Free(void* data)
{
    if (!Within(data))
        return false;
    const auto at = std::uint64_t(static_cast<char*>(data) - base_);
    std::uint64_t freed = 0;
    {
        const std::lock_guard lock(mutex_);
        const auto used = used_.find(at);
        if (used == used_.end())
            return false;
        freed = used->second.Bytes;
        std::uint64_t start = at, size = freed;
        used_.erase(used);
        auto next = free_.lower_bound(start);
        if (next != free_.end() && next->first == start + size) {
            size += next->second;
            next = free_.erase(next);
        }
        if (next != free_.begin()) {
            const auto before = std::prev(next);
            if (before->first + before->second == start) {
                start = before->first;
                size += before->second;
                free_.erase(before);
            }
        }
        free_.emplace(start, size);
    }
    // A large allocation's whole pages go back, for both processes (they then read as zeros);
    // a page it shares with a neighbour stays.
    if (freed >= kReturnedBytes) {
        const auto page = std::uint64_t(sysconf(_SC_PAGESIZE));
        const std::uint64_t from = (at + page - 1) / page * page;
        const std::uint64_t to = (at + freed) / page * page;
        if (to > from)
            fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(from),
                      off_t(to - from));
    }
    return true;
}

auto SharedArena::Find(const void* data, std::size_t bytes) const -> std::optional<Held>
{
    if (!Within(data))
        return std::nullopt;
    const auto at = std::uint64_t(static_cast<const char*>(data) - base_);
    const std::lock_guard lock(mutex_);
    auto it = used_.upper_bound(at);
    if (it == used_.begin())
        return std::nullopt;
    --it;
    if (at + bytes > it->first + it->second.Requested)
        return std::nullopt;
    return Held{at, it->second.Serial};
}
