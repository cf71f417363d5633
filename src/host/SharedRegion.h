#pragma once

#include <cstddef>

// Memory both processes see: a memfd mapped shared in each. The window's process makes it and
// sets its size; the host maps the same file when it is told the size.
class SharedRegion {
public:
    SharedRegion() = default;
    ~SharedRegion();
    SharedRegion(const SharedRegion&) = delete;
    SharedRegion& operator=(const SharedRegion&) = delete;

    // Makes the file (once) and grows it and the mapping to at least size bytes. False on a
    // failure, with errno set.
    bool Grow(std::size_t size);
    // Takes over a file made by the other side and maps size bytes of it.
    bool Adopt(int fd);
    bool MapSize(std::size_t size);

    int Fd() const noexcept { return fd_; }
    char* Data() const noexcept { return data_; }
    std::size_t Size() const noexcept { return size_; }

private:
    bool Map(std::size_t size);
    int fd_ = -1;
    char* data_ = nullptr;
    std::size_t size_ = 0;
};
