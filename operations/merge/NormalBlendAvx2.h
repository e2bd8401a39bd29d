// The Normal blend of a colour-over-colour row by the opacity weights, in
// AVX2 instructions for the processors that have them: each channel is
// (w0 x a + w1 x b) >> 8 and the fourth channel is the background's, the
// same values as the plain loop of MergeKernelWalk.h, which every other
// processor runs. The programs are built for the x86-64 baseline, so the
// walk asks at run time.
//
// a and o are rows of n pixels of four channels; o may be a or b itself but
// must not overlap either anywhere else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace merge_avx2 {

// Whether this processor runs the rows below.
bool is_available();

// Whether the rows below take these weights: both sides' weights add up to
// at most 256, as every opacity's do.
inline bool takes_weights(uint32_t w0, uint32_t w1)
{
    return w0 <= 256 && w1 <= 256 && w0 + w1 <= 256;
}

// Whether a row of n pixels at o may be written from a and b here: o is
// either input itself or clear of it.
template <class T>
bool is_clear(const T* a, const T* b, const T* o, int n)
{
    const uintptr_t bytes = 4 * sizeof(T) * static_cast<size_t>(n);
    const auto apart = [bytes](const T* p, const T* q) {
        const uintptr_t x = reinterpret_cast<uintptr_t>(p);
        const uintptr_t y = reinterpret_cast<uintptr_t>(q);
        return x == y || x + bytes <= y || y + bytes <= x;
    };
    return apart(a, o) && apart(b, o);
}

// The rows themselves; callers check is_available() and takes_weights().
void normal_row(const uint8_t* a, const uint8_t* b, uint8_t* o, int n, uint32_t w0, uint32_t w1);
void normal_row(const uint16_t* a, const uint16_t* b, uint16_t* o, int n, uint32_t w0, uint32_t w1);

} // namespace merge_avx2
