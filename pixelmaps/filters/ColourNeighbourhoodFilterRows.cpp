// The row loops of the separable colour Gaussians (ColourNeighbourhoodFilter):
// one line of taps over planes of samples, the exact truncating division by
// the weight sums, and the split of a map row into planes and back.
//
// Every loop is plain C++ over contiguous samples that the compiler
// vectorises. Sums are unsigned 32-bit: the kernel scales keep a full
// window's sum below 2^32 (about 1.447 * 9,000,000 * 255 for 8-bit samples,
// 1.447 * 35,000 * 65535 for 16-bit ones), and so every partial sum too.
// Windows of up to max_unrolled_reach taps either side are summed in
// registers with the division in the same loop; wider ones add tap by tap
// into a row of sums.

#include "pixelmaps/filters/ColourNeighbourhoodFilterInternal.h"

#include <cstring>

// The loops below are inlined into each build of the entry points, so that
// the AVX2 build has AVX2 loops; left to itself the compiler keeps the larger
// ones out of line, built for the baseline only.
#if defined(__GNUC__)
#define ROW_LOOP_INLINE inline __attribute__((always_inline))
#else
#define ROW_LOOP_INLINE inline
#endif

// A loop whose iterations are independent (its inputs are only read), and
// a tap loop to be unrolled into straight code.
#if defined(__clang__)
#define ROW_LOOP_INDEPENDENT _Pragma("clang loop vectorize(assume_safety)")
#define ROW_LOOP_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define ROW_LOOP_INDEPENDENT _Pragma("GCC ivdep")
#define ROW_LOOP_UNROLL _Pragma("GCC unroll 16")
#else
#define ROW_LOOP_INDEPENDENT
#define ROW_LOOP_UNROLL
#endif

namespace {

using ColourNeighbourhoodFilterRows::Divisors;

constexpr int max_unrolled_reach = 8;

// n / d for d >= 1, exactly as the integer division truncates, given
// twice_inverse = 2 / d as a float. The estimate from n div 2 (which a signed
// conversion takes; n may pass 2^31) is within 1 / d + 0.03 of the quotient
// (at most 65535 here, three float roundings of 2^-24 each), so one step
// either way corrects it; unlike an integer division, all of it vectorises.
ROW_LOOP_INLINE uint32_t divide_exact(uint32_t n, uint32_t d, float twice_inverse)
{
    int32_t q = static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(n >> 1)) * twice_inverse);
    const int32_t r = static_cast<int32_t>(n - static_cast<uint32_t>(q) * d);
    q += r >= static_cast<int32_t>(d);
    q -= r < 0;
    return static_cast<uint32_t>(q);
}

// A weight sum as a divisor: a pixel without weight (all its sums 0) divides
// by 1 and so gives 0, which the callers never keep.
ROW_LOOP_INLINE void set_divisor(uint32_t sum, uint32_t& d, float& twice_inverse)
{
    d = sum ? sum : 1u;
    twice_inverse = 2.0f / static_cast<float>(d);
}

// What a line of sums becomes: quotients by per-lane divisors, quotients by
// one divisor, or divisors themselves (the sums of a plane of flags).
enum class Output { divide_each, divide_one, divisors };

template <Output out, class T>
ROW_LOOP_INLINE void finish(uint32_t s, int i, const Divisors& div, T* __restrict q, uint32_t* __restrict d,
                            float* __restrict twice_inverse)
{
    if constexpr (out == Output::divide_each)
        q[i] = static_cast<T>(divide_exact(s, div.each[i], div.each_twice_inverse[i]));
    else if constexpr (out == Output::divide_one)
        q[i] = static_cast<T>(divide_exact(s, div.one, div.one_twice_inverse));
    else
        set_divisor(s, d[i], twice_inverse[i]);
}

template <int R, Output out, class T>
ROW_LOOP_INLINE void line_unrolled(const T* __restrict centre, const T* const* lo, const T* const* hi,
                                   const uint32_t* w, int n, const Divisors& div, T* __restrict q,
                                   uint32_t* __restrict d, float* __restrict twice_inverse)
{
    // Locals, so that the compiler sees the taps as loop invariants.
    const T* l[R];
    const T* h[R];
    uint32_t wt[R + 1];
    for (int k = 0; k < R; ++k) {
        l[k] = lo[k];
        h[k] = hi[k];
    }
    for (int k = 0; k <= R; ++k)
        wt[k] = w[k];
    // The taps are only read and never overlap the output.
    ROW_LOOP_INDEPENDENT
    for (int i = 0; i < n; ++i) {
        uint32_t s = wt[0] * centre[i];
        ROW_LOOP_UNROLL
        for (int k = 0; k < R; ++k)
            s += wt[k + 1] * (static_cast<uint32_t>(l[k][i]) + h[k][i]);
        finish<out>(s, i, div, q, d, twice_inverse);
    }
}

template <Output out, class T>
ROW_LOOP_INLINE void line_by_taps(const T* __restrict centre, const T* const* lo, const T* const* hi, const uint32_t* w,
                                  int reach, int n, const Divisors& div, T* __restrict q, uint32_t* __restrict d,
                                  float* __restrict twice_inverse, uint32_t* __restrict sums)
{
    for (int i = 0; i < n; ++i)
        sums[i] = w[0] * centre[i];
    for (int k = 0; k < reach; ++k) {
        const T* __restrict a = lo[k];
        const T* __restrict b = hi[k];
        const uint32_t wk = w[k + 1];
        for (int i = 0; i < n; ++i)
            sums[i] += wk * (static_cast<uint32_t>(a[i]) + b[i]);
    }
    for (int i = 0; i < n; ++i)
        finish<out>(sums[i], i, div, q, d, twice_inverse);
}

template <Output out, class T>
ROW_LOOP_INLINE void line(const T* centre, const T* const* lo, const T* const* hi, const uint32_t* w, int reach, int n,
                          const Divisors& div, T* q, uint32_t* d, float* twice_inverse, uint32_t* sums)
{
    switch (reach) {
    case 1: line_unrolled<1, out>(centre, lo, hi, w, n, div, q, d, twice_inverse); return;
    case 2: line_unrolled<2, out>(centre, lo, hi, w, n, div, q, d, twice_inverse); return;
    case 3: line_unrolled<3, out>(centre, lo, hi, w, n, div, q, d, twice_inverse); return;
    case 4: line_unrolled<4, out>(centre, lo, hi, w, n, div, q, d, twice_inverse); return;
    case 5: line_unrolled<5, out>(centre, lo, hi, w, n, div, q, d, twice_inverse); return;
    case 6: line_unrolled<6, out>(centre, lo, hi, w, n, div, q, d, twice_inverse); return;
    case 7: line_unrolled<7, out>(centre, lo, hi, w, n, div, q, d, twice_inverse); return;
    case max_unrolled_reach:
        line_unrolled<max_unrolled_reach, out>(centre, lo, hi, w, n, div, q, d, twice_inverse);
        return;
    default: line_by_taps<out>(centre, lo, hi, w, reach, n, div, q, d, twice_inverse, sums); return;
    }
}

template <class T>
ROW_LOOP_INLINE void filter_line_any(const T* centre, const T* const* lo, const T* const* hi, const uint32_t* w,
                                     int reach, int n, const Divisors& div, T* q, uint32_t* sums)
{
    if (div.each)
        line<Output::divide_each>(centre, lo, hi, w, reach, n, div, q, nullptr, nullptr, sums);
    else
        line<Output::divide_one>(centre, lo, hi, w, reach, n, div, q, nullptr, nullptr, sums);
}

// One pixel of four T samples as one integer, blue in the low bits.
template <class T>
struct PackedPixel;
template <>
struct PackedPixel<uint8_t> {
    using type = uint32_t;
};
template <>
struct PackedPixel<uint16_t> {
    using type = uint64_t;
};

// Whole pixels are loaded as integers and taken apart: loads of three
// samples out of every four vectorise badly.
template <class T>
ROW_LOOP_INLINE void split_row_any(const T* __restrict src, int n, bool alpha_masked, T* __restrict b, T* __restrict g,
                                   T* __restrict r, T* __restrict flags)
{
    using P = typename PackedPixel<T>::type;
    constexpr int bits = 8 * sizeof(T);
    if (alpha_masked) {
        for (int x = 0; x < n; ++x) {
            P p;
            std::memcpy(&p, src + 4 * x, sizeof p);
            const T f = static_cast<T>(p >> (3 * bits)) != 0;
            b[x] = static_cast<T>(static_cast<T>(p) * f);
            g[x] = static_cast<T>(static_cast<T>(p >> bits) * f);
            r[x] = static_cast<T>(static_cast<T>(p >> (2 * bits)) * f);
            flags[x] = f;
        }
    } else {
        for (int x = 0; x < n; ++x) {
            P p;
            std::memcpy(&p, src + 4 * x, sizeof p);
            b[x] = static_cast<T>(p);
            g[x] = static_cast<T>(p >> bits);
            r[x] = static_cast<T>(p >> (2 * bits));
        }
    }
}

template <class T>
ROW_LOOP_INLINE void keep_flagged_any(T* __restrict q, const T* __restrict flags, int n)
{
    for (int x = 0; x < n; ++x)
        q[x] = static_cast<T>(q[x] * flags[x]);
}

// Whole pixels are composed and stored as integers: stores of three samples
// out of every four do not vectorise.
template <class T>
ROW_LOOP_INLINE void merge_row_any(const T* __restrict b, const T* __restrict g, const T* __restrict r,
                                   const T* __restrict flags, int n, T* __restrict row)
{
    using P = typename PackedPixel<T>::type;
    constexpr int bits = 8 * sizeof(T);
    constexpr P fourth = P(T(~T(0))) << (3 * bits);
    if (flags) {
        for (int x = 0; x < n; ++x) {
            P old;
            std::memcpy(&old, row + 4 * x, sizeof old);
            const P keep = P(0) - P(flags[x]);
            const P colour = P(b[x]) | (P(g[x]) << bits) | (P(r[x]) << (2 * bits));
            const P merged = (colour & keep) | (old & ~keep & ~fourth) | (old & fourth);
            std::memcpy(row + 4 * x, &merged, sizeof merged);
        }
    } else {
        for (int x = 0; x < n; ++x) {
            P old;
            std::memcpy(&old, row + 4 * x, sizeof old);
            const P merged = P(b[x]) | (P(g[x]) << bits) | (P(r[x]) << (2 * bits)) | (old & fourth);
            std::memcpy(row + 4 * x, &merged, sizeof merged);
        }
    }
}

} // namespace

namespace ColourNeighbourhoodFilterRows {

#define COLOUR_FILTER_ROW_LOOPS(T)                                                                                     \
    COLOUR_FILTER_ROW_KERNEL void filter_line(const T* centre, const T* const* lo, const T* const* hi,                 \
                                              const uint32_t* w, int reach, int n, const Divisors& div, T* q,          \
                                              uint32_t* sums)                                                          \
    {                                                                                                                  \
        filter_line_any(centre, lo, hi, w, reach, n, div, q, sums);                                                    \
    }                                                                                                                  \
    COLOUR_FILTER_ROW_KERNEL void weigh_line(const T* centre, const T* const* lo, const T* const* hi,                  \
                                             const uint32_t* w, int reach, int n, uint32_t* d, float* twice_inverse,   \
                                             uint32_t* sums)                                                           \
    {                                                                                                                  \
        line<Output::divisors>(centre, lo, hi, w, reach, n, Divisors(), static_cast<T*>(nullptr), d, twice_inverse,    \
                               sums);                                                                                  \
    }                                                                                                                  \
    COLOUR_FILTER_ROW_KERNEL void split_row(const T* src, int n, bool alpha_masked, T* b, T* g, T* r, T* flags)        \
    {                                                                                                                  \
        split_row_any(src, n, alpha_masked, b, g, r, flags);                                                           \
    }                                                                                                                  \
    COLOUR_FILTER_ROW_KERNEL void keep_flagged(T* q, const T* flags, int n)                                            \
    {                                                                                                                  \
        keep_flagged_any(q, flags, n);                                                                                 \
    }                                                                                                                  \
    COLOUR_FILTER_ROW_KERNEL void merge_row(const T* b, const T* g, const T* r, const T* flags, int n, T* row)         \
    {                                                                                                                  \
        merge_row_any(b, g, r, flags, n, row);                                                                         \
    }

COLOUR_FILTER_ROW_LOOPS(uint8_t)
COLOUR_FILTER_ROW_LOOPS(uint16_t)

#undef COLOUR_FILTER_ROW_LOOPS

void set_divisor_of(uint32_t sum, uint32_t& d, float& twice_inverse)
{
    set_divisor(sum, d, twice_inverse);
}

} // namespace ColourNeighbourhoodFilterRows
