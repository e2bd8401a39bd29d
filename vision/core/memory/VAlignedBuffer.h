#pragma once
// VAlignedBuffer: an owned, 16-byte-aligned block of n elements of a plain
// type, optionally zero-filled, for the vector kernels' scratch and result
// buffers. Its length is padded to a multiple of four elements so that the
// last 4-wide load of a column stays inside the block.

#include "vision/core/memory/VAlignedMalloc.h"

#include <cstddef>
#include <cstring>

namespace TavikVisionLib {

template <typename T>
class VAlignedBuffer {
public:
    explicit VAlignedBuffer(std::size_t n, bool zero = false)
        : count(n), data(static_cast<T*>(aligned_malloc(padded(n) * sizeof(T), 16)))
    {
        if (zero)
            std::memset(static_cast<void*>(data), 0, padded(n) * sizeof(T));
    }
    ~VAlignedBuffer() { aligned_free(data); }
    VAlignedBuffer(const VAlignedBuffer&) = delete;
    VAlignedBuffer& operator=(const VAlignedBuffer&) = delete;

    T* get() { return data; }
    const T* get() const { return data; }
    T& operator[](std::size_t i) { return data[i]; }
    const T& operator[](std::size_t i) const { return data[i]; }
    std::size_t size() const { return count; }

private:
    static std::size_t padded(std::size_t n) { return ((n + 3) / 4) * 4 + 4; }
    std::size_t count;
    T* data;
};

}  // namespace TavikVisionLib
