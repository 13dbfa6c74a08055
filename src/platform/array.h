// A growing array of plain values on the C library's heap: the program links
// no C++ runtime, so its few lists that grow with the input use this. An
// allocation that fails marks the array failed; it then takes nothing more.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

template <typename T>
class Array {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Array() = default;
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    Array(Array&& other) noexcept { take(other); }
    Array& operator=(Array&& other) noexcept
    {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~Array() { std::free(items_); }

    // Room for n values in all; false (and failed) when it cannot be had.
    bool reserve(std::size_t n)
    {
        if (n <= room_ || failed_)
            return !failed_;
        if (n > SIZE_MAX / sizeof(T)) {
            failed_ = true;
            return false;
        }
        void* more = std::realloc(items_, n * sizeof(T));
        if (more == nullptr) {
            failed_ = true;
            return false;
        }
        items_ = static_cast<T*>(more);
        room_ = n;
        return true;
    }

    bool push_back(const T& value)
    {
        if (size_ == room_ && !reserve(room_ < 16 ? 16 : room_ * 2))
            return false;
        items_[size_++] = value;
        return true;
    }

    // n values, the new ones set to `fill`.
    bool resize(std::size_t n, const T& fill = T{})
    {
        if (!reserve(n))
            return false;
        for (std::size_t i = size_; i < n; ++i)
            items_[i] = fill;
        size_ = n;
        return true;
    }

    // Lets go of every value and the memory they took.
    void release()
    {
        std::free(items_);
        items_ = nullptr;
        size_ = room_ = 0;
    }

    void pop_back() { --size_; }
    bool failed() const { return failed_; }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    T* data() { return items_; }
    const T* data() const { return items_; }
    T* begin() { return items_; }
    T* end() { return items_ + size_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + size_; }
    T& operator[](std::size_t i) { return items_[i]; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    T& back() { return items_[size_ - 1]; }
    const T& back() const { return items_[size_ - 1]; }

private:
    void take(Array& other)
    {
        items_ = other.items_;
        size_ = other.size_;
        room_ = other.room_;
        failed_ = other.failed_;
        other.items_ = nullptr;
        other.size_ = other.room_ = 0;
    }

    T* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t room_ = 0;
    bool failed_ = false;
};
