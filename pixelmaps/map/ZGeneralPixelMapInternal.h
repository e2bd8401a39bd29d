// Helpers shared by the ZGeneralPixelMap source files only: the program-error
// report of the pixel maps, typed row pointers and the per-row walk that the
// kernels are written against. Not for use outside pixelmaps/.
#pragma once

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ZGeneralPixelMapInternal {

// Reports under the unit name "ZGeneralPixelMap" with the line of the check,
// stops in the debugger when the reporter asks for it; the caller then
// carries on with its fallback.
void report(const char* message, int line);

// Pixel x of row y, as a pointer to the map's channel type.
template <class T>
inline T* pixel_at(const ZGeneralPixelMap& m, int x, int y)
{
    return reinterpret_cast<T*>(m.inq_row(y) + static_cast<std::ptrdiff_t>(x) * m.inq_bytes_per_pixel());
}

// True when the map's rows follow each other without gaps, so that a walk
// over all of its pixels may treat them as one run.
inline bool is_contiguous(const ZGeneralPixelMap& m)
{
    return static_cast<int64_t>(m.inq_row_stride()) ==
           static_cast<int64_t>(m.inq_width()) * m.inq_bytes_per_pixel();
}

// Whether rows of n pixels may be walked as one run: the kernels index
// samples with int, which holds every index of a run of at most INT32_MAX
// bytes (the limit of one row, since strides are 32-bit).
inline bool fits_one_run(int n, int rows, int bytes_per_pixel)
{
    return static_cast<int64_t>(n) * rows * std::max(bytes_per_pixel, 1) <= static_cast<int64_t>(INT32_MAX);
}

// Calls f(row, n) for each row of r (already clipped to the map) with a
// pointer of the channel type to the row's first pixel and the number of
// pixels. Collapses the rows into one call when they are contiguous.
template <class T, class F>
inline void for_each_row(const ZGeneralPixelMap& m, const ZIntRect& r, F&& f)
{
    const int n = r.x1 - r.x0;
    const int rows = r.y1 - r.y0;
    if (n <= 0 || rows <= 0)
        return;
    if (r.x0 == 0 && n == m.inq_width() && is_contiguous(m) && fits_one_run(n, rows, m.inq_bytes_per_pixel())) {
        f(pixel_at<T>(m, 0, r.y0), n * rows);
        return;
    }
    for (int y = r.y0; y < r.y1; ++y)
        f(pixel_at<T>(m, r.x0, y), n);
}

// Calls f(source_row, destination_row, n) for each row of a clipped copy:
// source rectangle r, destination point p. Whole rows of two contiguous maps
// of the same width collapse into one call.
template <class S, class D, class F>
inline void for_each_row_pair(const ZGeneralPixelMap& source, const ZIntRect& r, ZGeneralPixelMap& destination,
                              const ZIntPoint& p, F&& f)
{
    const int n = r.x1 - r.x0;
    const int rows = r.y1 - r.y0;
    if (n <= 0 || rows <= 0)
        return;
    if (r.x0 == 0 && p.x == 0 && n == source.inq_width() && n == destination.inq_width() &&
        is_contiguous(source) && is_contiguous(destination) &&
        fits_one_run(n, rows, std::max(source.inq_bytes_per_pixel(), destination.inq_bytes_per_pixel()))) {
        f(pixel_at<const S>(source, 0, r.y0), pixel_at<D>(destination, 0, p.y), n * rows);
        return;
    }
    for (int j = 0; j < rows; ++j)
        f(pixel_at<const S>(source, r.x0, r.y0 + j), pixel_at<D>(destination, p.x, p.y + j), n);
}

// The largest sample value of a channel type.
template <class T>
constexpr uint32_t max_sample()
{
    return static_cast<uint32_t>(static_cast<T>(~T(0)));
}

// Sample conversion between 8 and 16 bits: x 257 to widen, the high byte to
// narrow.
template <class S, class D>
inline D convert_sample(S v)
{
    if constexpr (sizeof(S) == sizeof(D))
        return static_cast<D>(v);
    else if constexpr (sizeof(S) < sizeof(D))
        return static_cast<D>(v * 257u);
    else
        return static_cast<D>(v >> 8);
}

// The high byte of a 16-bit sample, the sample itself at 8 bits.
template <class T>
inline uint32_t to_byte(T v)
{
    if constexpr (sizeof(T) == 1)
        return v;
    else
        return static_cast<uint32_t>(v) >> 8;
}

} // namespace ZGeneralPixelMapInternal

#define ZGPM_REPORT(message) ZGeneralPixelMapInternal::report((message), __LINE__)
