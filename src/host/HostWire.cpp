#include "HostWire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace HostWire {

void Writer::PutBytes(const void* data, std::size_t size)
{
    if (!data) {
        Put(kNoBytes);
        return;
    }
    if (size >= kNoBytes)
        throw ProtocolError("a value too long for one frame");
    Put(std::uint32_t(size));
    const std::size_t at = bytes_.size();
    bytes_.resize(at + size);
    if (size > 0)
        std::memcpy(bytes_.data() + at, data, size);
}

std::vector<char>& Writer::Frame()
{
    const std::uint32_t length = std::uint32_t(bytes_.size() - 4);
    std::memcpy(bytes_.data(), &length, 4);
    return bytes_;
}

void Writer::Wipe()
{
    explicit_bzero(bytes_.data(), bytes_.size());
}

auto Reader::GetBytes() -> Bytes
{
    const auto size = Get<std::uint32_t>();
    if (size == kNoBytes)
        return {};
    Need(size);
    Bytes bytes{at_, size};
    at_ += size;
    return bytes;
}

void Reader::Need(std::size_t size) const
{
    if (std::size_t(end_ - at_) < size)
        throw ProtocolError("a frame shorter than its contents");
}

bool SendFrame(int socket, const std::vector<char>& frame, int fd)
{
    std::size_t sent = 0;
    while (sent < frame.size()) {
        iovec part{const_cast<char*>(frame.data() + sent), frame.size() - sent};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (fd >= 0 && sent == 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
        }
        const ssize_t n = sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += std::size_t(n);
    }
    return true;
}

namespace {

bool ReadExactly(int socket, char* into, std::size_t size, int* fd)
{
    std::size_t got = 0;
    while (got < size) {
        iovec part{into + got, size - got};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(header), sizeof received);
                if (fd)
                    *fd = received;
                else
                    close(received);
            }
        }
        got += std::size_t(n);
    }
    return true;
}

}  // namespace

bool ReadFrame(int socket, std::vector<char>& frame, int* fd)
{
    std::uint32_t length = 0;
    if (!ReadExactly(socket, reinterpret_cast<char*>(&length), 4, fd))
        return false;
    frame.resize(length);
    return length == 0 || ReadExactly(socket, frame.data(), length, fd);
}

}  // namespace HostWire
