#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "PageMaker.h"

#include <sys/mman.h>
#include <unistd.h>

// A growing array of plain values (text units, bytes, slots). A large one is mapped pages of its
// own, which mremap moves rather than copies: growing it and giving back spare room cost no copy
// of what it holds, however the heap looks. (realloc does the same only for blocks above malloc's
// moving threshold, which rises after the process frees a large block.)
template <class T>
class FieldPool {
public:
    FieldPool() = default;
    // A copy is written whole at once: no pages are made ahead for it.
    FieldPool(const FieldPool& other) : settled_(true) { Append(other.data_, other.size_); }
    FieldPool& operator=(const FieldPool& other)
    {
        if (this != &other) {
            size_ = 0;
            settled_ = true;
            LeaveMaker();
            maker_ = nullptr;
            Append(other.data_, other.size_);
        }
        return *this;
    }
    ~FieldPool() { Release(); }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t index) { return data_[index]; }
    const T& operator[](std::size_t index) const { return data_[index]; }
    void Push(T value) { Append(&value, 1); }
    void Append(const T* values, std::size_t count)
    {
        room_ = 0;
        Grow(count);
        if (count > 0)
            std::memcpy(data_ + size_, values, count * sizeof(T));
        size_ += count;
        if (following_)
            maker_->Written(size_ * sizeof(T));
    }
    // Room for `count` values after the last, for the caller to write in place and then keep
    // with Commit. What was written into earlier room since the last Commit or Append is still
    // there when more room is asked for (the pointer may change).
    T* Room(std::size_t count)
    {
        Grow(count);
        room_ = std::max(room_, count);
        return data_ + size_;
    }
    // Keeps the first `count` values written into the room.
    void Commit(std::size_t count)
    {
        size_ += std::min(count, room_);
        room_ = 0;
        if (following_)
            maker_->Written(size_ * sizeof(T));
    }
    // One value before index `at`, moving the later ones up.
    void Insert(std::size_t at, T value)
    {
        Push(value);
        std::memmove(data_ + at + 1, data_ + at, (size_ - 1 - at) * sizeof(T));
        data_[at] = value;
    }
    void Erase(std::size_t at)
    {
        std::memmove(data_ + at, data_ + at + 1, (size_ - 1 - at) * sizeof(T));
        --size_;
    }
    // Room for `capacity` values in all.
    void Reserve(std::size_t capacity)
    {
        if (capacity > capacity_)
            Resize(capacity);
    }
    void Clear()
    {
        Release();
        data_ = nullptr;
        size_ = capacity_ = room_ = 0;
        mapped_ = false;
        settled_ = false;
    }
    // While the pool is filled, its pages are made ahead by `maker` once it is large, unless the
    // maker already makes another pool's (null: by the writer). The maker must outlive the pool,
    // or be taken away first; the owner of its threads calls this.
    void MakePagesWith(PageMaker* maker)
    {
        if (maker == maker_)
            return;
        LeaveMaker();
        maker_ = maker;
    }
    // Gives back the spare room; from here on the pool grows by edits, and its pages are made
    // as they are written.
    void Squeeze()
    {
        settled_ = true;
        LeaveMaker();
        maker_ = nullptr;
        room_ = 0;
        if (size_ == 0)
            Clear();
        else if (size_ < capacity_)
            Resize(size_);
    }

private:
    static constexpr std::size_t kMappedBytes = std::size_t(1) << 20;
    // A mapping this large while the pool is filled has its pages made ahead (PageMaker); below
    // it the pages made ahead would be much of what the pool holds, for little time saved.
    static constexpr std::size_t kMakerBytes = std::size_t(256) << 20;

    void Grow(std::size_t count)
    {
        if (count > capacity_ - size_)
            Resize(std::max({size_ + count, capacity_ + capacity_ / 2, std::size_t(256)}));
    }
    static std::size_t PageBytes(std::size_t bytes)
    {
        static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        return (bytes + page - 1) / page * page;
    }
    void LeaveMaker()
    {
        if (following_) {
            maker_->Leave(this);
            following_ = false;
        }
    }
    void Release()
    {
        LeaveMaker();
        if (mapped_)
            munmap(data_, capacity_ * sizeof(T));
        else
            std::free(data_);
    }
    void Resize(std::size_t capacity)
    {
        const std::size_t bytes = capacity * sizeof(T);
        if (following_)
            maker_->Pause();
        if (bytes < kMappedBytes) {
            LeaveMaker();
            void* heap = mapped_ ? std::malloc(bytes) : std::realloc(data_, bytes);
            if (!heap)
                throw std::bad_alloc();
            if (mapped_) {
                std::memcpy(heap, data_, std::min(size_, capacity) * sizeof(T));
                munmap(data_, capacity_ * sizeof(T));
                mapped_ = false;
            }
            data_ = static_cast<T*>(heap);
            capacity_ = capacity;
            return;
        }
        const std::size_t mappedBytes = PageBytes(bytes);
        void* pages = mapped_ ? mremap(data_, capacity_ * sizeof(T), mappedBytes, MREMAP_MAYMOVE)
                              : mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            throw std::bad_alloc();
        if (!mapped_) {
            if (size_ + room_ > 0)
                std::memcpy(pages, data_, (size_ + room_) * sizeof(T));
            std::free(data_);
            mapped_ = true;
        }
        data_ = static_cast<T*>(pages);
        capacity_ = mappedBytes / sizeof(T);
        if (!settled_ && mappedBytes >= kMakerBytes && maker_
            && (following_ || maker_->Take(this))) {
            following_ = true;
            maker_->Follow(reinterpret_cast<char*>(data_), mappedBytes,
                           (size_ + room_) * sizeof(T));
        }
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t room_ = 0;  // values after size_ that Room handed out and that growing keeps
    bool mapped_ = false;  // data_ is pages of its own (capacity_ fills them)
    bool settled_ = false;  // squeezed (or a copy) since the pool was last emptied
    PageMaker* maker_ = nullptr;  // not owned
    bool following_ = false;  // maker_ makes this pool's pages
};
