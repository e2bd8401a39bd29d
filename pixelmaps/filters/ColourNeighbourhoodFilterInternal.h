// Pieces shared by the colour filters of NeighbourhoodFilter
// (ColourNeighbourhoodFilter, MaskedRectSmoother) and the masked point
// samplers: the Gaussian kernel every one of them builds, the mask weight
// functions, and the program-error report. Not for use outside pixelmaps/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Hot row loops are built twice on x86-64, for AVX2 and for the baseline, and
// the loader picks one: the baseline lacks a 32-bit vector multiply, which
// every tap of the integer Gaussians needs. A build may define the macro
// empty to keep the baseline loops only (to test them on an AVX2 machine).
#if !defined(COLOUR_FILTER_ROW_KERNEL)
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && !defined(__clang__)
#define COLOUR_FILTER_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define COLOUR_FILTER_ROW_KERNEL
#endif
#endif

namespace ColourNeighbourhoodFilterInternal {

// Reports a program error under the given unit name and the line of the
// check; the caller then carries on with its fallback.
void report(const char* unit, const char* message, int line);

// Sigmas above this are taken as this. Every kernel scale of the filters has
// fallen to 0 long before (the largest, 9,000,000 div R), so the clamp
// changes no result; it keeps ceil(sigma) inside an int.
constexpr double max_sigma = 1e9;

// R = ceil(sigma) (sigma clamped to max_sigma); 0 for a sigma that is not
// positive or not a number.
int radius_of(double sigma);

// The Gaussian kernel w(k) = trunc(exp(-1.5 (k - R)^2 / sigma^2) * S) for
// k = 0 .. 2R, kept by distance from the centre since it is symmetric:
// weight[d] = w(R - d) = w(R + d). Only d up to the reach is built: a tap
// further away than the map is long never falls inside it, and building
// those would cost memory of the order of R for nothing.
struct HalfKernel {
    int radius = 0;
    std::vector<int64_t> weight;

    int64_t at(int d) const { return weight[static_cast<std::size_t>(d < 0 ? -d : d)]; }
    int inq_reach() const { return static_cast<int>(weight.size()) - 1; }
};

// reach is the largest distance ever asked for (at most the map's longer
// side minus 1); it is cut to the radius. A weight that does not fit in 32
// bits keeps its 64-bit value (the kernels of the masked smoothing scale
// with the softness).
HalfKernel make_half_kernel(double sigma, int radius, double scale, int reach);

// Masks below these values give no weight at all.
constexpr int mask_threshold8 = 64;
constexpr int mask_threshold16 = 16384;

} // namespace ColourNeighbourhoodFilterInternal

// The row loops of the separable colour Gaussians
// (ColourNeighbourhoodFilterRows.cpp). A line of taps works on planes (one
// row of samples of one channel): the sum at i is
// w[0] centre[i] + sum over d = 1 .. reach of w[d] (lo[d-1][i] + hi[d-1][i]),
// every tap pointer valid for n samples (a missing row is a row of zeros).
// Sums are unsigned 32-bit, which the kernel scales of the filters keep
// within range.
namespace ColourNeighbourhoodFilterRows {

// The divisors of a line: per lane when each is set (each_twice_inverse[i]
// = 2 / each[i]), else the one divisor. Divisors are at least 1 and below
// 2^31.
struct Divisors {
    const uint32_t* each = nullptr;
    const float* each_twice_inverse = nullptr;
    uint32_t one = 1;
    float one_twice_inverse = 2.0f;
};

// A sum as a divisor (0 becomes 1) with its float 2 / divisor.
void set_divisor_of(uint32_t sum, uint32_t& d, float& twice_inverse);

// q[i] = sum at i / divisor at i, truncating. sums is scratch of n values.
void filter_line(const uint8_t* centre, const uint8_t* const* lo, const uint8_t* const* hi, const uint32_t* w,
                 int reach, int n, const Divisors& div, uint8_t* q, uint32_t* sums);
void filter_line(const uint16_t* centre, const uint16_t* const* lo, const uint16_t* const* hi, const uint32_t* w,
                 int reach, int n, const Divisors& div, uint16_t* q, uint32_t* sums);

// The sums of a line of flags, as divisors (set_divisor_of).
void weigh_line(const uint8_t* centre, const uint8_t* const* lo, const uint8_t* const* hi, const uint32_t* w, int reach,
                int n, uint32_t* d, float* twice_inverse, uint32_t* sums);
void weigh_line(const uint16_t* centre, const uint16_t* const* lo, const uint16_t* const* hi, const uint32_t* w,
                int reach, int n, uint32_t* d, float* twice_inverse, uint32_t* sums);

// A row of n four-sample pixels split into planes of blue, green and red.
// With alpha_masked, pixels whose fourth sample is 0 get 0s and flags holds
// 1 for every other pixel and 0 for them; without, flags is not written.
void split_row(const uint8_t* src, int n, bool alpha_masked, uint8_t* b, uint8_t* g, uint8_t* r, uint8_t* flags);
void split_row(const uint16_t* src, int n, bool alpha_masked, uint16_t* b, uint16_t* g, uint16_t* r, uint16_t* flags);

// q[i] becomes 0 where flags[i] is 0 (flags are 0 or 1).
void keep_flagged(uint8_t* q, const uint8_t* flags, int n);
void keep_flagged(uint16_t* q, const uint16_t* flags, int n);

// Blue, green and red planes written into a row of four-sample pixels; the
// fourth samples keep their values, and so do the pixels whose flag is 0
// when flags is not null.
void merge_row(const uint8_t* b, const uint8_t* g, const uint8_t* r, const uint8_t* flags, int n, uint8_t* row);
void merge_row(const uint16_t* b, const uint16_t* g, const uint16_t* r, const uint16_t* flags, int n, uint16_t* row);

} // namespace ColourNeighbourhoodFilterRows

#define COLOUR_FILTER_REPORT(unit, message) ColourNeighbourhoodFilterInternal::report((unit), (message), __LINE__)
