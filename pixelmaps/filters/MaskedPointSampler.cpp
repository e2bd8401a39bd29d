// Masked point samplers: the mask-weighted local mean at one pixel over a
// thinned square window, with a Gaussian table shared between calls.

#include "pixelmaps/filters/MaskedPointSampler.h"

#include "foundation/errors/ZException.h"
#include "pixelmaps/filters/ColourNeighbourhoodFilterInternal.h"
#include "pixelmaps/filters/NeighbourhoodFilter.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace ColourNeighbourhoodFilterInternal;

namespace {

// Computes the weighted mean around one pixel and falls back to that pixel's own value where no
// mean can be had. local_mean does the work for both sample types: it checks the arguments, gets
// the Gaussian table, then sums a coarse grid of taps whose masks reach the threshold. The table
// is the state shared between calls: make_table allocates it on the first call that has a positive
// sigma, and later calls index it with their own radius, so they must bring the same sigma and
// depth.
const char* const unit_name = "MaskedPointSampler";

// The table of n x n entries, n = 2R + 1, centred at sigma.
int32_t* make_table(double sigma, int radius, double scale)
{
    // The largest radius that passes the check below is 16383: n = 32767 and n * n =
    // 1,073,676,289, just under 2^30.
    const int64_t n = 2 * int64_t(radius) + 1;
    // Beyond 32 bits of bytes the request could only fail; it fails as an
    // allocation does.
    if (n * n > (int64_t(1) << 30))
        throw ZException(z_out_of_memory_text, 0);
    int32_t* table = new int32_t[static_cast<size_t>(n * n)];
    const double s2 = sigma * sigma;
    for (int64_t j = 0; j < n; ++j) {
        const double dj = static_cast<double>(j) - sigma;
        for (int64_t i = 0; i < n; ++i) {
            const double di = static_cast<double>(i) - sigma;
            // With sigma 1.5, R is 2 and the entries run from 0 to 4 about 1.5, so entries 1 and 2
            // share the peak. Values are truncated, so far taps can become 0.
            table[j * n + i] = static_cast<int32_t>(std::exp((-1.5 * di * di - 1.5 * dj * dj) / s2) * scale);
        }
    }
    return table;
}

template <class T>
void local_mean(double sigma, const ZGeneralPixelMap& map, const ZGeneralPixelMap& mask, int x, int y, int32_t** table,
                LocalMean& result)
{
    constexpr bool wide = sizeof(T) == 2;
    const int grey_type = wide ? grey16 : grey8;
    const int colour_type = wide ? bgra16 : bgra8;
    const int type = map.inq_pixel_type();
    if ((type != grey_type && type != colour_type) || mask.inq_pixel_type() != grey_type) {
        result = LocalMean();
        COLOUR_FILTER_REPORT(unit_name, "Local mean of maps of pixel types it does not read");
        return;
    }
    const int width = map.inq_width();
    const int height = map.inq_height();
    // Taps read the mask at the map's own coordinates, so a mask smaller than the map would be
    // read past its end.
    if (x < 0 || y < 0 || x >= width || y >= height || mask.inq_width() < width || mask.inq_height() < height) {
        result = LocalMean();
        COLOUR_FILTER_REPORT(unit_name, "Local mean at a position outside the map or its mask");
        return;
    }
    if (!table) {
        result = LocalMean();
        COLOUR_FILTER_REPORT(unit_name, "Local mean without a place for its table");
        return;
    }
    const bool colour = type == colour_type;
    const int lanes = colour ? 4 : 1;
    auto at = [&](int px, int py) {
        return reinterpret_cast<const T*>(map.inq_row(py)) + static_cast<ptrdiff_t>(px) * lanes;
    };
    auto own_value = [&] {
        const T* p = at(x, y);
        for (int c = 0; c < (colour ? 3 : 1); ++c)
            result.value[c] = p[c];
    };

    const int radius = radius_of(sigma);
    // Without a window (sigma not positive) every position is an edge one.
    if (radius < 1) {
        own_value();
        return;
    }
    const int64_t n = 2 * int64_t(radius) + 1;
    // The table is built before the edge test, so even a pixel at the border fills it. If the
    // allocation throws, the pointer stays null.
    if (!*table)
        *table = make_table(std::min(sigma, max_sigma), radius,
                            wide ? 9000000.0 / (double(radius) * radius) / 256 : 9000000.0 / (double(radius) * radius));
    // Taps span x - R to x + R - 1 and the rows likewise, so past this test they need no clipping.
    if (x <= radius || y <= radius || x >= width - radius || y >= height - radius) {
        own_value();
        return;
    }

    // For R = 10, n is 21 and the step 6, giving the offsets -10, -4, 2 and 8. The centre pixel
    // itself need not be among the taps.
    const int step = static_cast<int>(n / 4 + 1);
    const uint32_t threshold = wide ? mask_threshold16 : mask_threshold8;
    const int32_t* weights = *table;
    uint64_t sum[3] = {0, 0, 0};
    uint64_t sum_w = 0;
    for (int dy = -radius; dy < radius; dy += step) {
        const T* mask_row = reinterpret_cast<const T*>(mask.inq_row(y + dy));
        // Points at the middle column of the table row, so that the signed dx can index it
        // directly.
        const int32_t* weight_row = weights + (dy + radius) * n + radius;
        for (int dx = -radius; dx < radius; dx += step) {
            const uint32_t m = mask_row[x + dx];
            if (m < threshold)
                continue;
            // At most 129 times the table's scale of 9,000,000: inside an int.
            const int w = tent_weight8(weight_row[dx], static_cast<int>(wide ? m / 257 : m));
            const T* p = at(x + dx, y + dy);
            for (int c = 0; c < (colour ? 3 : 1); ++c)
                sum[c] += static_cast<uint64_t>(w) * p[c];
            sum_w += static_cast<uint64_t>(w);
        }
    }
    // Reached when every tap is below the threshold or its weight truncated to 0; it also keeps
    // the division below from dividing by 0.
    if (sum_w == 0) {
        own_value();
        return;
    }
    for (int c = 0; c < (colour ? 3 : 1); ++c)
        result.value[c] = static_cast<uint32_t>(sum[c] / sum_w);
}

} // namespace

void masked_local_mean8(double sigma, const ZGeneralPixelMap& map, const ZGeneralPixelMap& mask, int x, int y,
                        int32_t** table, LocalMean& result)
{
    local_mean<uint8_t>(sigma, map, mask, x, y, table, result);
}

void masked_local_mean16(double sigma, const ZGeneralPixelMap& map, const ZGeneralPixelMap& mask, int x, int y,
                         int32_t** table, LocalMean& result)
{
    local_mean<uint16_t>(sigma, map, mask, x, y, table, result);
}
