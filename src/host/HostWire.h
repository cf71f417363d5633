#pragma once

// The frames between the window's process and its driver host: a 4-byte length, then the
// message. A request starts with its operation; a reply with the SQLRETURN of the call. Both
// ends are of this program and run on this machine, so values go in the machine's own layout.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace HostWire {

enum class Op : std::uint32_t {
    Open = 1,
    AllocStmt,
    Free,
    List,
    SetConnectAttr,
    GetConnectAttr,
    DriverConnect,
    Disconnect,
    GetInfo,
    ExecDirect,
    NumResultCols,
    DescribeCol,
    ColAttribute,
    SetStmtAttr,
    Fetch,
    GetData,
    RowCount,
    FreeStmt,
    CloseCursor,
    EndTran,
    GetDiagRec,
    PrimaryKeys,
    Columns,
    LoadedSqliteVersion,
    ProbeWide,
    Preload,
    MapArena,
};

// The file descriptors the host finds its two sockets on: calls, and cancels of a running call.
constexpr int kCallFd = 3;
constexpr int kCancelFd = 4;
constexpr std::uint32_t kNoBytes = 0xFFFFFFFFu;

// A page both ends map (a memfd sent with the first request): each side counts there the frames
// it has sent, after sending them, so that the other can wait for the next one awake without a
// system call; the frame itself still comes on the socket.
struct Bell {
    std::atomic<std::uint32_t> Requests{0};
    std::atomic<std::uint32_t> Answers{0};
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// Whether `count` has reached `wanted` (counts wrap).
inline bool Reached(std::uint32_t count, std::uint32_t wanted)
{
    return std::int32_t(count - wanted) >= 0;
}

// A malformed frame: the other end is not what it should be.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Writer {
public:
    Writer() { bytes_.resize(4); }
    template <typename T>
    void Put(T value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        const std::size_t at = bytes_.size();
        bytes_.resize(at + sizeof value);
        std::memcpy(bytes_.data() + at, &value, sizeof value);
    }
    // A byte string, or none at all (a null pointer) where data is null.
    void PutBytes(const void* data, std::size_t size);
    // Ends the frame: its length goes in front.
    std::vector<char>& Frame();
    // Overwrites what was put: a request that held the connection string.
    void Wipe();

private:
    std::vector<char> bytes_;
};

class Reader {
public:
    Reader(const char* data, std::size_t size) : at_(data), end_(data + size) {}
    template <typename T>
    T Get()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        Need(sizeof value);
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    struct Bytes {
        const char* Data = nullptr;  // null for none
        std::size_t Size = 0;
    };
    Bytes GetBytes();

private:
    void Need(std::size_t size) const;
    const char* at_;
    const char* end_;
};

// Whole frames over a stream socket. Send never raises SIGPIPE; both report false when the other
// end has gone. SendFrame may carry one file descriptor with it (fd >= 0), ReadFrame takes one
// that came (else *fd is left as it was).
bool SendFrame(int socket, const std::vector<char>& frame, int fd = -1);
bool ReadFrame(int socket, std::vector<char>& frame, int* fd = nullptr);

}  // namespace HostWire
