#pragma once
// Rules shared by the counted integer arrays ZIntArray (32-bit) and
// ZShortVector (16-bit): windows, ranges, element-wise arithmetic, insertion,
// removal and the big-endian binary form. Internal to the foundation library:
// include it from .cpp files only.

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRStream.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace zarray {

// The largest count the binary form accepts.
constexpr uint32_t max_stream_count = 9999999;

// out[0 .. n - 1] = source[start .. start + n - 1]; positions outside the
// source read 0.
template <class T>
inline void copy_window(T* out, int n, const T* source, int source_count, int start)
{
    for (int i = 0; i < n; ++i) {
        int64_t at = int64_t(start) + i;
        out[i] = (at >= 0 && at < source_count) ? source[at] : T(0);
    }
}

// values[0 .. n - 1] become source[start .. start + n - 1] (n < 0: up to the
// source's end); what lies outside either array is skipped.
template <class T>
inline void copy_range(T* values, int count, const T* source, int source_count, int start, int n)
{
    if (n < 0)
        n = source_count - start;
    for (int i = 0; i < n && i < count; ++i) {
        int64_t at = int64_t(start) + i;
        if (at >= 0 && at < source_count)
            values[i] = source[at];
    }
}

// values[i] = combine(values[i], other[i]) over the shorter count. (The
// callers report a shorter other themselves, so that the report names them.)
template <class T, class Combine>
inline void combine(T* values, int count, const T* other, int other_count, Combine combine)
{
    int n = std::min(count, other_count);
    for (int i = 0; i < n; ++i)
        values[i] = combine(values[i], other[i]);
}

// A fresh array (from allocate, which clears and throws past the 32-bit
// count) of count + n values, n > 0 of them zeros before index (clamped to
// the array).
template <class T, class Allocate>
inline T* with_zeros_inserted(const T* values, int count, int index, int n, Allocate allocate)
{
    index = std::clamp(index, 0, count);
    T* fresh = allocate(int64_t(count) + n);
    std::copy(values, values + index, fresh);
    std::copy(values + index, values + count, fresh + index + n);
    return fresh;
}

// Removes up to n values at index in place; the storage is kept.
template <class T>
inline void remove(T* values, int& count, int index, int n)
{
    if (n <= 0 || index < 0 || index >= count)
        return;
    n = std::min(n, count - index);
    std::copy(values + index + n, values + count, values + index);
    count -= n;
}

// Reads an int32 count, then that many big-endian values. The values arrive
// into a buffer that grows with the bytes actually there, so a damaged count
// cannot make this allocate more than the stream holds. On a bad count it
// answers false and leaves the array alone; otherwise the array (through
// replace) gets the values that were read completely.
template <class T, class Allocate, class Replace>
inline bool read_big_endian(ZRStream& stream, Allocate allocate, Replace replace)
{
    using Unsigned = std::make_unsigned_t<T>;
    int32_t n = -1;
    stream.read_int32(n);
    if (uint32_t(n) > max_stream_count)
        return false;
    ZData bytes;
    bool complete = stream.read_data(int64_t(n) * int64_t(sizeof(T)), bytes);
    int got = complete ? n : bytes.inq_size() / int(sizeof(T));
    T* fresh = allocate(got);
    const uint8_t* p = bytes.inq_data();
    for (int i = 0; i < got; ++i, p += sizeof(T)) {
        Unsigned v = 0;
        for (size_t k = 0; k < sizeof(T); ++k)
            v = Unsigned(Unsigned(v << 8) | p[k]);
        fresh[i] = T(v);
    }
    replace(got, fresh);
    return complete;
}

} // namespace zarray
