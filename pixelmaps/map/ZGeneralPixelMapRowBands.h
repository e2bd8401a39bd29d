// Splitting a pixel kernel's rows into contiguous bands, one per OpenMP
// thread, for the ZGeneralPixelMap source files. Kernels whose rows depend on
// the row before (the row re-use of nearest-neighbour scaling) need whole
// bands rather than an OpenMP loop's interleaved rows. Not for use outside
// pixelmaps/.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>

namespace ZGeneralPixelMapInternal {

// Below this many samples a kernel stays on the calling thread: starting the
// team would cost more than it saves.
constexpr int64_t parallel_sample_threshold = int64_t(1) << 16;
// Thread pools of the program never exceed this size.
constexpr int max_band_threads = 16;

// Bands per thread: a thread that the system holds back (the machine is
// shared with the editor's other work) then delays only a small band, which
// the others can finish around, instead of a fixed share of the rows.
constexpr int bands_per_thread = 4;

// The start of band b of n over rows [0, rows).
inline int band_start(int rows, int b, int n)
{
    return static_cast<int>(static_cast<int64_t>(rows) * b / n);
}

// Calls f(y0, y1) for contiguous bands covering rows [0, rows), in parallel
// when work (samples touched) is large enough. f must not throw.
template <class F>
inline void for_each_row_band(int rows, int64_t work, F&& f)
{
    if (rows <= 0)
        return;
    const int threads = std::min({omp_get_max_threads(), max_band_threads, rows});
    if (threads < 2 || work < parallel_sample_threshold) {
        f(0, rows);
        return;
    }
    const int bands = std::min(rows, threads * bands_per_thread);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int b = 0; b < bands; ++b) {
        const int y0 = band_start(rows, b, bands);
        const int y1 = band_start(rows, b + 1, bands);
        if (y0 < y1)
            f(y0, y1);
    }
}

} // namespace ZGeneralPixelMapInternal
