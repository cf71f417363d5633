#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

// A growing array of plain values (text units, bytes) held with realloc, which moves a large
// block's pages rather than copying them: growing and giving back spare room cost no second copy
// of what it holds.
template <class T>
class FieldPool {
public:
    FieldPool() = default;
    FieldPool(const FieldPool& other) { Append(other.data_, other.size_); }
    FieldPool& operator=(const FieldPool& other)
    {
        if (this != &other) {
            size_ = 0;
            Append(other.data_, other.size_);
        }
        return *this;
    }
    ~FieldPool() { std::free(data_); }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    const T* data() const { return data_; }
    void Append(const T* values, std::size_t count)
    {
        if (count > capacity_ - size_)
            Reserve(std::max({size_ + count, capacity_ + capacity_ / 2, std::size_t(256)}));
        if (count > 0)
            std::memcpy(data_ + size_, values, count * sizeof(T));
        size_ += count;
    }
    void Clear()
    {
        std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }
    void Squeeze()
    {
        if (size_ == 0)
            Clear();
        else if (size_ < capacity_)
            Reserve(size_);
    }

private:
    void Reserve(std::size_t capacity)
    {
        void* grown = std::realloc(data_, capacity * sizeof(T));
        if (!grown)
            throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};
