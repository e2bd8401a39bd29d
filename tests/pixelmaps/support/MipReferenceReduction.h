#pragma once
// A slow, obviously correct box average for checking the mip reductions:
// destination pixel (x, y) averages the source pixels x * S + i * f,
// y * S + j * f of its block (clipped to the source), channel by channel,
// rounding up or truncating.

#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cstdint>

namespace pixel_map_test {

struct ReductionRule {
    int block = 2;         // S
    int step = 1;          // f
    bool round_up = false;
};

// Reference value of channel c of destination pixel (x, y); the source map
// holds the whole source level from pixel (0, 0).
template <class T>
inline uint32_t reference_average(const ZGeneralPixelMap& source, const ReductionRule& rule, int x, int y, int c)
{
    const int n_channels = source.inq_bytes_per_pixel() / static_cast<int>(sizeof(T));
    const int x_end = std::min(source.inq_width(), (x + 1) * rule.block);
    const int y_end = std::min(source.inq_height(), (y + 1) * rule.block);
    uint64_t sum = 0;
    uint64_t count = 0;
    for (int sy = y * rule.block; sy < y_end; sy += rule.step)
        for (int sx = x * rule.block; sx < x_end; sx += rule.step) {
            sum += reinterpret_cast<const T*>(source.inq_row(sy))[sx * n_channels + c];
            ++count;
        }
    if (count == 0)
        return 0;
    return static_cast<uint32_t>(rule.round_up ? (sum + count - 1) / count : sum / count);
}

// Number of channels of a pixel type that the reductions handle.
inline int reduced_channels(int type)
{
    return type == bgra8 || type == bgra16 ? 4 : 1;
}

// The first sample (x, y, c) of dst that differs from the reference, written
// to the out-parameters; false when every sample of the rectangle matches.
// Channels from n_checked on are not compared.
template <class T>
inline bool find_reference_mismatch(const ZGeneralPixelMap& source, const ZGeneralPixelMap& dst,
                                    const ReductionRule& rule, int n_checked, int& bad_x, int& bad_y, int& bad_c)
{
    for (int y = 0; y < dst.inq_height(); ++y)
        for (int x = 0; x < dst.inq_width(); ++x)
            for (int c = 0; c < n_checked; ++c)
                if (sample<T>(dst, x, y, c) != reference_average<T>(source, rule, x, y, c)) {
                    bad_x = x;
                    bad_y = y;
                    bad_c = c;
                    return true;
                }
    return false;
}

} // namespace pixel_map_test
