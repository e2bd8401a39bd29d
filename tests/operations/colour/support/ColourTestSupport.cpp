/*
 * Builds deterministic pictures and masks for colour kernels and runs a kernel over them in
 * horizontal bands. The random makers mix forced special values (greys, channel ends, ties) into
 * seeded noise, so the same seed draws the same engine sequence and rare branches are still
 * reached. A test registers the kinds, makes a sweep and perhaps a mask of the same size, then
 * passes both to run_bands with an output map.
 */
#include "tests/operations/colour/support/ColourTestSupport.h"

#include "operations/colour/ColourOpsRegistration.h"
#include "operations/core/kernels/PMOInternal.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <random>

void register_colour_test_kinds()
{
    // The initialiser of a function-local static runs once per process, so every fixture can call
    // this without registering the kinds twice.
    static const bool done = [] {
        register_general_test_kinds();
        register_colour_ops();
        return true;
    }();
    (void)done;
}

std::unique_ptr<ZGeneralPixelMap> make_colour_sweep8()
{
#ifdef ORVENNA_SANITIZE
    // 17 values per channel: 0, 16, ... 240, 255 -> 4913 colours, repeated.
    auto map = std::make_unique<ZGeneralPixelMap>(512, 512, bgra8);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            // 4913 is 17 x 17 x 17, and i is split into three base-17 digits. For i = 300 they are
            // 11, 0 and 1, which gives the bytes 176, 0 and 16. Digit 16 would give 256 and wrap
            // to 0, so it is written as 255.
            const int i = (y * 512 + x) % 4913;
            const int v[3] = {i % 17, (i / 17) % 17, i / 289};
            uint8_t* p = map->inq_row(y) + 4 * x;
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<uint8_t>(v[k] == 16 ? 255 : v[k] * 16);
            p[3] = 77;
        }
    return map;
#else
    auto map = std::make_unique<ZGeneralPixelMap>(4096, 4096, bgra8);
    for (int y = 0; y < 4096; ++y) {
        uint8_t* p = map->inq_row(y);
        for (int x = 0; x < 4096; ++x) {
            const uint32_t i = static_cast<uint32_t>(y) * 4096u + static_cast<uint32_t>(x);
            p[4 * x] = static_cast<uint8_t>(i & 255);
            p[4 * x + 1] = static_cast<uint8_t>((i >> 8) & 255);
            p[4 * x + 2] = static_cast<uint8_t>(i >> 16);
            p[4 * x + 3] = 77;
        }
    }
    return map;
#endif
}

std::unique_ptr<ZGeneralPixelMap> make_colour_sweep16(uint32_t seed)
{
#ifdef ORVENNA_SANITIZE
    const int side = 256;
#else
    const int side = 1024;
#endif
    auto map = std::make_unique<ZGeneralPixelMap>(side, side, bgra16);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(0, 65535);
    for (int y = 0; y < side; ++y) {
        auto* p = reinterpret_cast<uint16_t*>(map->inq_row(y));
        for (int x = 0; x < side; ++x) {
            // The pick runs along slanted lines, so each special case takes one pixel in 16 and
            // shows up in every row.
            const int pick = (x + 3 * y) % 16;
            int b = any(rng), g = any(rng), r = any(rng);
            if (pick == 0)
                g = r = b; // grey
            else if (pick == 1) {
                b = (b & 1) ? 65535 : 0;
                g = (g & 1) ? 65535 : 0;
                r = (r & 1) ? 65535 : 0;
            } else if (pick == 2)
                r = g; // two channels tie
            p[4 * x] = static_cast<uint16_t>(b);
            p[4 * x + 1] = static_cast<uint16_t>(g);
            p[4 * x + 2] = static_cast<uint16_t>(r);
            p[4 * x + 3] = 4321;
        }
    }
    return map;
}

std::unique_ptr<ZGeneralPixelMap> make_sweep_mask(int width, int height, int type, uint32_t seed)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, type);
    const bool wide = map->inq_bytes_per_channel() == 2;
    const int full = wide ? 65535 : 255;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(0, full);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int pick = (x + y) % 8;
            set_channel(*map, x, y, 0, pick == 0 ? 0 : pick == 1 ? full : any(rng));
        }
    return map;
}

std::unique_ptr<ZGeneralPixelMap> first_channel_of(const ZGeneralPixelMap& map)
{
    const bool wide = map.inq_bytes_per_channel() == 2;
    auto grey = std::make_unique<ZGeneralPixelMap>(map.inq_width(), map.inq_height(), wide ? grey16 : grey8);
    for (int y = 0; y < map.inq_height(); ++y)
        for (int x = 0; x < map.inq_width(); ++x)
            set_channel(*grey, x, y, 0, channel(map, x, y, 0));
    return grey;
}

void run_bands(PMOInternal& kernel, ZGeneralPixelMap& in, ZGeneralPixelMap* mask, ZGeneralPixelMap& out, int n)
{
    const int h = in.inq_height();
    for (int t = 0; t < n; ++t) {
        // Each band ends where the next begins, so no row is missed or run twice: 10 rows in 3
        // bands are 0-3, 3-6 and 6-10. With fewer rows than bands some come out empty and are
        // skipped.
        const int y0 = t * h / n;
        const int y1 = (t + 1) * h / n;
        if (y1 <= y0)
            continue;
        const ZIntRect band(0, y0, in.inq_width(), y1);
        ZGeneralPixelMap* inputs[2] = {&in, mask};
        const ZIntRect rects[2] = {band, band};
        ZGeneralPixelMap* outputs[1] = {&out};
        kernel.apply_to_region(inputs, rects, outputs, ZIntPoint(0, y0), ZIntPoint(0, y0), t);
    }
}
