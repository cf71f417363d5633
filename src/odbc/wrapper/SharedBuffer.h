#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

// The memory of buffers the driver writes into: bound columns, their indicators, and buffers
// given to SQLGetData. It lies in memory shared with the connection's driver host, which has
// the driver write there in place (no copy of a block or a piece crosses back); where that
// memory runs out it is the process's own, and the driver's values are copied into it.
namespace SharedMemory {
// Room for `bytes` bytes; shared says which kind it is, for Free.
void* Allocate(std::size_t bytes, bool& shared);
void Free(void* data, bool shared) noexcept;
}  // namespace SharedMemory

// An array of T in that memory. It stands in for std::vector where a buffer is handed to the
// driver, and keeps its spelling: assign, resize (what was there kept, the new elements zero),
// data, size, operator[]. Moving it keeps the memory where it is; nothing is copied.
template <typename T>
class SharedBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    SharedBuffer() = default;
    SharedBuffer(std::size_t count, const T& value) { assign(count, value); }
    ~SharedBuffer() { Release(); }
    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;
    SharedBuffer(SharedBuffer&& other) noexcept { Take(other); }
    SharedBuffer& operator=(SharedBuffer&& other) noexcept
    {
        if (this != &other) {
            Release();
            Take(other);
        }
        return *this;
    }
    friend void swap(SharedBuffer& a, SharedBuffer& b) noexcept
    {
        std::swap(a.data_, b.data_);
        std::swap(a.size_, b.size_);
        std::swap(a.capacity_, b.capacity_);
        std::swap(a.shared_, b.shared_);
    }

    void assign(std::size_t count, const T& value)
    {
        if (count > capacity_) {
            Release();
            Reserve(count);
        }
        std::fill_n(data_, count, value);
        size_ = count;
    }
    void resize(std::size_t count)
    {
        if (count > capacity_) {
            SharedBuffer grown;
            grown.Reserve(std::max(count, 2 * capacity_));
            if (size_ > 0)
                std::memcpy(static_cast<void*>(grown.data_), data_, size_ * sizeof(T));
            grown.size_ = size_;
            *this = std::move(grown);
        }
        if (count > size_)
            std::memset(static_cast<void*>(data_ + size_), 0, (count - size_) * sizeof(T));
        size_ = count;
    }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    // Whether the driver writes into it in place (else it gets a copy).
    bool Shared() const noexcept { return shared_; }

private:
    void Reserve(std::size_t count)
    {
        if (count == 0)
            return;
        data_ = static_cast<T*>(SharedMemory::Allocate(count * sizeof(T), shared_));
        capacity_ = count;
    }
    void Release() noexcept
    {
        if (data_)
            SharedMemory::Free(data_, shared_);
        data_ = nullptr;
        size_ = capacity_ = 0;
        shared_ = false;
    }
    void Take(SharedBuffer& other) noexcept
    {
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        shared_ = std::exchange(other.shared_, false);
    }

    T* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
    bool shared_ = false;
};
