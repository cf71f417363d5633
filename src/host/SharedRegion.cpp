/*
 * Keeps one memfd and its shared mapping in step. One side calls Grow; the other passes the
 * descriptor to Adopt, which leaves nothing mapped until MapSize.
 */
#include "SharedRegion.h"

#include <sys/mman.h>
#include <unistd.h>

SharedRegion::~SharedRegion()
{
    if (data_)
        munmap(data_, size_);
    if (fd_ >= 0)
        close(fd_);
}

bool SharedRegion::Map(std::size_t size)
{
    // Growth may move the mapping, so pointers taken from Data() earlier are then stale. On
    // failure the old mapping and size stay in force.
    void* mapped = data_ ? mremap(data_, size_, size, MREMAP_MAYMOVE)
                         : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED)
        return false;
    data_ = static_cast<char*>(mapped);
    size_ = size;
    return true;
}

bool SharedRegion::Grow(std::size_t size)
{
    if (size <= size_)
        return true;
    if (fd_ < 0) {
        fd_ = memfd_create("conntest-fetch", MFD_CLOEXEC);
        if (fd_ < 0)
            return false;
    }
    // Whole pages, and room to grow without a move at every larger block.
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 10000 becomes 12500 with the extra quarter, then 16384.
    size = (size + size / 4 + page - 1) / page * page;
    if (ftruncate(fd_, off_t(size)) != 0)
        return false;
    return Map(size);
}

bool SharedRegion::Adopt(int fd)
{
    if (data_)
        munmap(data_, size_);
    if (fd_ >= 0)
        close(fd_);
    data_ = nullptr;
    size_ = 0;
    fd_ = fd;
    return true;
}

bool SharedRegion::MapSize(std::size_t size)
{
    if (size == size_)
        return true;
    return fd_ >= 0 && Map(size);
}
