// The HSV Color Match pixel loop against its earlier one-pixel-at-a-time
// form, kept here as the reference: every pixel equal at both depths, with
// and without the area mask, through identity and moving maps, over sizes
// from 1 x 1 to 4001 x 3 and runs starting at any column.
#include "operations/advanced/HSVColourMatchInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/colour/HsvLookupTables.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

namespace {

// The earlier pixel loop, unchanged but for reading the kernel's maps.
template <class T, bool Masked>
void earlier_match_row(const HSVColourMatchInternalTyped<T>& k, const T* src, const T* mask, T* dst, int n)
{
    using Traits = PMOChannelTraits<T>;
    // Being 64 bits wide, M pulls the blend at the end of the loop into unsigned 64-bit
    // arithmetic. In plain int a 16-bit product such as 60000 x 60000 would overflow.
    constexpr uint64_t M = Traits::max_value;
    constexpr int shift = Traits::bits;
    constexpr float full = static_cast<float>(Traits::max_value);
    const uint8_t* const* table = inq_hsv_rgb_table();
    for (int i = 0; i < n; ++i, src += 4, dst += 4) {
        const float r = static_cast<float>(src[2]) / full;
        const float g = static_cast<float>(src[1]) / full;
        const float b = static_cast<float>(src[0]) / full;
        const float mx = std::max(r, std::max(g, b));
        const float mn = std::min(r, std::min(g, b));
        const float d = mx - mn;
        const bool grey = mx == mn;
        const bool r_min = r == mn;
        const bool g_min = g == mn;
        // The smallest channel picks the branch, and red, then green, win ties. The order matters
        // for pure red, where green and blue are both smallest: the green branch gives 5 - (0 - 1)
        // / 1 = 6, bin 252, while the blue branch would give 1 - 1 = 0, bin 0.
        const float num = r_min ? g - b : (g_min ? b - r : r - g);
        const float offset = r_min ? 3.0f : (g_min ? 5.0f : 1.0f);
        // Grey has d = 0, so 1 stands in as divisor and both bins are forced to 0 below. The same
        // guard covers black in the next line, as mx can be 0 only when all three channels are
        // equal.
        const float hue = offset - num / (grey ? 1.0f : d);
        const float saturation = d / (grey ? 1.0f : mx);
        // Hue runs up to 6, so the bin ends at 6 x 42 = 252 and fits a byte. Pure green gives 3 -
        // 1 = 2, bin 84. The product is cut, not rounded, so a different rounding would move
        // pixels to a neighbouring bin.
        const int hue_bin = grey ? 0 : static_cast<uint8_t>(static_cast<int>(static_cast<double>(hue) * 42.0));
        const int saturation_bin =
            grey ? 0 : static_cast<uint8_t>(static_cast<int>(static_cast<double>(saturation) * 255.0));
        dst[3] = src[3];
        const uint64_t m = Masked ? mask[i] : M;
        // A zero mask copies the source instead of blending, because the blend multiplies by M but
        // shifts by whole bits. With M = 255 and a shift of 8, a source of 200 would come back as
        // 199.
        if (Masked && m == 0) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            continue;
        }
        const uint32_t v = k.inq_map(2)[std::max(src[0], std::max(src[1], src[2]))];
        // The mapped hue picks a table row and the mapped saturation a group of three bytes in it,
        // red first, whereas the pixels hold blue first. The brightness v scales them afterwards.
        const uint8_t* rgb = table[k.inq_map(0)[hue_bin]] + 3 * static_cast<size_t>(k.inq_map(1)[saturation_bin]);
        const uint32_t nr = (rgb[0] * v) >> 8;
        const uint32_t ng = (rgb[1] * v) >> 8;
        const uint32_t nb = (rgb[2] * v) >> 8;
        if (!Masked || m == M) {
            dst[0] = static_cast<T>(nb);
            dst[1] = static_cast<T>(ng);
            dst[2] = static_cast<T>(nr);
        } else {
            // At 8 bits with a shift of 8, a new value of 100 over a source of 200 at m = 64 gives
            // (100 x 64 + 200 x 191) >> 8 = 174.
            dst[0] = static_cast<T>((nb * m + src[0] * (M - m)) >> shift);
            dst[1] = static_cast<T>((ng * m + src[1] * (M - m)) >> shift);
            dst[2] = static_cast<T>((nr * m + src[2] * (M - m)) >> shift);
        }
    }
}

// Random pixels with many ties: greys, two equal channels, the ends of the
// scale; the mask takes 0, full and values between.
template <class T>
void fill_pixels(ZGeneralPixelMap& map, ZGeneralPixelMap& mask, uint32_t seed)
{
    constexpr int top = static_cast<int>(PMOChannelTraits<T>::max_value);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> any(0, top);
    std::uniform_int_distribution<int> kind(0, 7);
    for (int y = 0; y < map.inq_height(); ++y)
        for (int x = 0; x < map.inq_width(); ++x) {
            T* p = reinterpret_cast<T*>(map.inq_row(y)) + 4 * static_cast<size_t>(x);
            for (int c = 0; c < 4; ++c)
                p[c] = static_cast<T>(any(random));
            switch (kind(random)) {
            case 0:
                p[0] = p[1] = p[2];
                break;
            case 1:
                p[0] = p[1];
                break;
            case 2:
                p[2] = p[1];
                break;
            case 3:
                p[0] = static_cast<T>(top);
                p[2] = 0;
                break;
            default:
                break;
            }
            const int m = kind(random);
            reinterpret_cast<T*>(mask.inq_row(y))[x] = static_cast<T>(m == 0 ? 0 : m == 1 ? top : any(random));
        }
}

// Runs kernel and reference over the same random pixels for each mix of maps, size, start column
// and mask. T must match the depth of both pixel types, since rows are reached through casts to T.
template <class T>
void expect_rows_as_earlier(int colour_type, int grey_type)
{
    struct Size {
        int w, h;
    };
    for (const bool moving : {false, true})
        for (const Size size : {Size{1, 1}, Size{7, 5}, Size{8, 2}, Size{37, 3}, Size{4001, 3}})
            for (const int x0 : {0, 1, 3}) {
                if (x0 >= size.w)
                    continue;
                SCOPED_TRACE(testing::Message() << sizeof(T) * 8 << " bits " << size.w << " x " << size.h
                                                << " from column " << x0 << (moving ? ", moving maps" : ""));
                HSVColourMatchInternalTyped<T> k;
                if (moving)
                    for (int c = 0; c < 3; ++c) {
                        const int n = HSVColourMatchInternalTyped<T>::inq_length(c);
                        // The hue map stays within 0 to 252, the range of the hue bins, because
                        // its values index table rows: entry 31 becomes (217 + 40) % 253 = 4. The
                        // other two maps fall by one every three entries, so with 256 entries they
                        // run from 255 down to 170.
                        for (int i = 0; i < n; ++i)
                            k.inq_map_for_write(c)[i] = static_cast<T>(c == 0 ? (i * 7 + 40) % 253 : n - 1 - i / 3);
                    }
                ZGeneralPixelMap in(size.w, size.h, colour_type);
                ZGeneralPixelMap mask(size.w, size.h, grey_type);
                fill_pixels<T>(in, mask, static_cast<uint32_t>(size.w * 31 + x0));
                // The rectangles hold corners, not sizes: the right edge stays at size.w, so a run
                // from x0 covers n = size.w - x0 columns. Both inputs start at x0 while the output
                // starts at column 0.
                const ZIntRect rects[2] = {ZIntRect(x0, 0, size.w, size.h), ZIntRect(x0, 0, size.w, size.h)};
                const int n = size.w - x0;
                for (const bool masked : {false, true}) {
                    ZGeneralPixelMap out(n, size.h, colour_type);
                    ZGeneralPixelMap want(n, size.h, colour_type);
                    out.clear();
                    want.clear();
                    // Both inputs are handed over in either case; this flag alone tells the kernel
                    // whether to use the mask.
                    k.has_area = masked;
                    ZGeneralPixelMap* inputs[2] = {&in, &mask};
                    ZGeneralPixelMap* outputs[1] = {&out};
                    k.apply_to_region(inputs, rects, outputs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
                    for (int y = 0; y < size.h; ++y) {
                        const T* s = reinterpret_cast<const T*>(in.inq_row(y)) + 4 * static_cast<size_t>(x0);
                        const T* m = reinterpret_cast<const T*>(mask.inq_row(y)) + x0;
                        T* d = reinterpret_cast<T*>(want.inq_row(y));
                        if (masked)
                            earlier_match_row<T, true>(k, s, m, d, n);
                        else
                            earlier_match_row<T, false>(k, s, nullptr, d, n);
                    }
                    // Only the n pixels of each row are compared, all four channels with alpha, so
                    // bytes beyond the row's pixels play no part.
                    for (int y = 0; y < size.h; ++y)
                        ASSERT_EQ(std::memcmp(out.inq_row(y), want.inq_row(y), 4 * sizeof(T) * static_cast<size_t>(n)),
                                  0)
                            << "row " << y << (masked ? ", masked" : "");
                }
            }
}

} // namespace

TEST(HSVColourMatchRowsTest, EveryPixelAsTheEarlierLoop)
{
    expect_rows_as_earlier<uint8_t>(bgra8, grey8);
    expect_rows_as_earlier<uint16_t>(bgra16, grey16);
}
