/*
 * Fills static arrays shared by the whole process and hands them out through global pointers;
 * std::call_once makes concurrent first callers wait until build_tables has finished. The HSV and
 * HSL pointers stay null until then, whereas the packed and channel pointers are set from the
 * start and read as zeros before the build. Histogram smoothing uses none of these tables and
 * keeps its working data on the stack.
 */
#include "operations/colour/HsvLookupTables.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

namespace {

uint8_t hsv_rows[256][256 * 3];
uint32_t hsv_packed[256 * 256];
uint8_t high_rows[256][256];
uint8_t low_rows[256][256];
const uint8_t* hsv_row_pointers[256];
const uint8_t* high_row_pointers[256];
const uint8_t* low_row_pointers[256];
uint8_t high_channel[256];
uint8_t low_channel[256];
uint8_t mid_channel[256];

std::once_flag tables_built;

uint8_t to_byte(float channel)
{
    // Truncated, not rounded.
    return static_cast<uint8_t>(static_cast<int>(channel * 255.0f));
}

void build_hsv_rows()
{
    for (int i = 0; i < 256; ++i) {
        float h6 = static_cast<float>(i) / 252.0f * 6.0f;
        // Wraps 252-255 so that the sector stays within 0-5 and the default case below means
        // sector 5 alone. Index 252 gives 6.0 and becomes 0.0, pure red; 255 lands on the same hue
        // as 3.
        if (h6 >= 6.0f)
            h6 = static_cast<float>(static_cast<double>(h6) - 6.0);
        const int sector = static_cast<int>(std::floor(static_cast<double>(h6)));
        const float f = h6 - static_cast<float>(sector);
        uint8_t* row = hsv_rows[i];
        // Saturation 0 is white for every hue, so the loop can start at 1.
        row[0] = row[1] = row[2] = 255;
        for (int s = 1; s < 256; ++s) {
            const float sat = static_cast<float>(s) / 255.0f;
            // p is the lowest channel; q falls and t rises as f crosses the sector. Row 21 has
            // sector 0 and f = 0.5, so at full saturation p = 0 and t = 0.5, stored as 255, 127,
            // 0.
            const float p = 1.0f - sat;
            const float q = 1.0f - f * sat;
            const float t = 1.0f - (1.0f - f) * sat;
            float r = 1.0f, g = 1.0f, b = 1.0f;
            switch (sector) {
            case 0: r = 1.0f; g = t; b = p; break;
            case 1: r = q; g = 1.0f; b = p; break;
            case 2: r = p; g = 1.0f; b = t; break;
            case 3: r = p; g = q; b = 1.0f; break;
            case 4: r = t; g = p; b = 1.0f; break;
            default: r = 1.0f; g = p; b = q; break;
            }
            row[s * 3 + 0] = to_byte(r);
            row[s * 3 + 1] = to_byte(g);
            row[s * 3 + 2] = to_byte(b);
        }
        for (int s = 0; s < 256; ++s)
            hsv_packed[i * 256 + s] = static_cast<uint32_t>(row[s * 3]) | static_cast<uint32_t>(row[s * 3 + 1]) << 8 |
                                      static_cast<uint32_t>(row[s * 3 + 2]) << 16;
        hsv_row_pointers[i] = row;
    }
}

void build_hsl_rows()
{
    for (int l = 0; l < 256; ++l) {
        for (int s = 0; s < 256; ++s) {
            // Highest and lowest channel lie equally far from l, so the lowest is 2l - high. For l
            // = 200, s = 100 the product term is 78, giving 222 and 178. Both branches keep the
            // two results within 0-255, so the casts to a byte lose nothing.
            const int high = l < 128 ? l + (l * s) / 255 : l - (l * s) / 255 + s;
            high_rows[l][s] = static_cast<uint8_t>(high);
            low_rows[l][s] = static_cast<uint8_t>(2 * l - high);
        }
        high_row_pointers[l] = high_rows[l];
        low_row_pointers[l] = low_rows[l];
    }
}

void build_channel_tables()
{
    // Highest, lowest, middle channel per sector; each boundary belongs to
    // the lower range.
    struct Sector {
        int last;
        uint8_t high, low, mid;
    };
    static const Sector sectors[] = {{42, 2, 0, 1},  {84, 1, 0, 2},  {126, 1, 2, 0},
                                     {168, 0, 2, 1}, {210, 0, 1, 2}, {252, 2, 1, 0}};
    // Runs on across the sectors without restarting: 0-42 come from the first entry, 43-84 from
    // the second. Indexes past 252 are not written and keep the zeros of static storage.
    int h = 0;
    for (const Sector& s : sectors) {
        for (; h <= s.last; ++h) {
            high_channel[h] = s.high;
            low_channel[h] = s.low;
            mid_channel[h] = s.mid;
        }
    }
}

void build_tables()
{
    build_hsv_rows();
    build_hsl_rows();
    build_channel_tables();
    hsl_high_table = high_row_pointers;
    hsl_low_table = low_row_pointers;
    // Published last: a non-null HSV table means every table is built.
    hsv_rgb_table = hsv_row_pointers;
}

} // namespace

const uint8_t* const* hsv_rgb_table = nullptr;
const uint32_t* hsv_rgb_packed_table = hsv_packed;
const uint8_t* const* hsl_high_table = nullptr;
const uint8_t* const* hsl_low_table = nullptr;
const uint8_t* hue_high_channel = high_channel;
const uint8_t* hue_low_channel = low_channel;
const uint8_t* hue_mid_channel = mid_channel;

void init_hsv_lookup_tables()
{
    std::call_once(tables_built, build_tables);
}

const uint8_t* const* inq_hsv_rgb_table()
{
    init_hsv_lookup_tables();
    return hsv_rgb_table;
}

// Works on a copy of the counts, so the in-place result never feeds smoothed bins back into their
// neighbours. A null histogram or a length of 0 or less changes nothing.
void smooth_histogram(int length, int* histogram, int radius)
{
    if (!histogram || length <= 0)
        return;
    radius = std::max(radius, 0);
    const bool fine = length == 65536;

    // Coarse sums of 256 fine bins can pass 2^31: they are kept in 64 bits.
    int64_t source[256];
    if (fine) {
        for (int b = 0; b < 256; ++b) {
            int64_t sum = 0;
            for (int k = 0; k < 256; ++k)
                sum += histogram[b * 256 + k];
            source[b] = sum;
        }
    } else {
        // With fewer than 256 entries the missing bins count as 0 and pull down the last real
        // ones; entries past 256 are neither read nor written.
        const int n = std::min(length, 256);
        for (int b = 0; b < 256; ++b)
            source[b] = b < n ? histogram[b] : 0;
    }

    double smoothed[256];
    for (int i = 0; i < 256; ++i) {
        // Keeps i + j inside 0-255 and the window symmetrical. With radius 16, bin 5 uses r = 5
        // and reads bins 0-10; bins 0 and 255 use r = 0 and keep their own count.
        const int r = std::min({radius, i, 255 - i});
        double wsum = 0.0;
        double acc = 0.0;
        for (int j = -r; j <= r; ++j) {
            const double x = static_cast<double>(j) / static_cast<double>(r + 1);
            const double w = 1.0 / (8.0 * x * x + 1.0);
            wsum += w;
            acc += static_cast<double>(source[i + j]) * w;
        }
        // Adding wsum - 1 before the truncation keeps small counts from vanishing. With r = 1 the
        // weights are 1/3, 1, 1/3: a lone count of 1 has a mean of 0.6 but still gives 1, while an
        // empty window stays 0.
        smoothed[i] = std::trunc((acc + wsum - 1.0) / wsum);
    }

    const auto to_int = [](double v) {
        // Saturated: an out-of-range double is undefined as an int.
        constexpr double lo = static_cast<double>(std::numeric_limits<int>::min());
        constexpr double hi = static_cast<double>(std::numeric_limits<int>::max());
        return static_cast<int>(std::clamp(std::trunc(v), lo, hi));
    };
    if (fine) {
        for (int k = 0; k < 65536; ++k) {
            const int b = k >> 8;
            const double d = static_cast<double>(k & 255) / 256.0;
            // Interpolates between the coarse bin and the next: k = 384 lies halfway between bins
            // 1 and 2. The last coarse bin has no successor and is paired with itself, so it stays
            // flat.
            histogram[k] = to_int(smoothed[b] * (1.0 - d) + smoothed[std::min(b + 1, 255)] * d);
        }
    } else {
        const int n = std::min(length, 256);
        for (int i = 0; i < n; ++i)
            histogram[i] = to_int(smoothed[i]);
    }
}
