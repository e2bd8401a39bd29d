/*
 * Builds repeatable input pictures and masks for the colour kernel tests and runs a kernel over a
 * whole picture in one call. Inputs carry a fixed alpha and output_like presets a different one,
 * so a test can tell whether a kernel copied, kept or changed it. The run functions only borrow
 * the maps they are given.
 */
#include "tests/operations/colour/support/ColourKernelTestSupport.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"

#include <random>

namespace colour_test {

// The first pixel of chunk c has colour c << 20, so chunk 1 starts at blue 0, green 0, red 16.
// Chunk 16 would wrap round to colour 0. The map must have four bytes per pixel and at least the
// chunk's size, as nothing here checks it.
void fill_all_colours_chunk(ZGeneralPixelMap& map, int c)
{
    for (int y = 0; y < chunk_height; ++y) {
        uint8_t* p = map.inq_row(y);
        for (int x = 0; x < chunk_width; ++x, p += 4) {
            const uint32_t colour = (static_cast<uint32_t>(c) << 20) + static_cast<uint32_t>(y) * chunk_width + x;
            p[0] = static_cast<uint8_t>(colour);
            p[1] = static_cast<uint8_t>(colour >> 8);
            p[2] = static_cast<uint8_t>(colour >> 16);
            p[3] = 77;
        }
    }
}

std::unique_ptr<ZGeneralPixelMap> all_colours_chunk(int c)
{
    auto map = std::make_unique<ZGeneralPixelMap>(chunk_width, chunk_height, bgra8);
    fill_all_colours_chunk(*map, c);
    return map;
}

std::unique_ptr<ZGeneralPixelMap> random_colours16(int width, int height, uint32_t seed)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, bgra16);
    // The standard fixes the output of mt19937, so a seed gives the same picture on every
    // platform.
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y) {
        uint16_t* p = reinterpret_cast<uint16_t*>(map->inq_row(y));
        for (int x = 0; x < width; ++x, p += 4) {
            // Every tenth pixel takes an extreme or a grey, which random
            // draws almost never give.
            const uint32_t v = rng();
            // Three separate bit pairs of v choose the channels, so mixes such as 0, 65535, 0
            // occur as well as pure black and white.
            if (x % 10 == 3) {
                const uint16_t e[4] = {0, 65535, static_cast<uint16_t>(v), static_cast<uint16_t>(v >> 16)};
                p[0] = e[v & 3];
                p[1] = e[(v >> 2) & 3];
                p[2] = e[(v >> 4) & 3];
            } else if (x % 10 == 7) {
                p[0] = p[1] = p[2] = static_cast<uint16_t>(v);
            } else {
                p[0] = static_cast<uint16_t>(v);
                p[1] = static_cast<uint16_t>(v >> 16);
                p[2] = static_cast<uint16_t>(rng());
            }
            p[3] = 4321;
        }
    }
    return map;
}

std::unique_ptr<ZGeneralPixelMap> mask_pattern(int width, int height, bool wide)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, wide ? grey16 : grey8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t k = static_cast<uint32_t>(x * 7 + y * 13);
            if (wide) {
                const uint32_t v = (k * 2654435761u) >> 16;
                const uint16_t e[4] = {0, 65535, static_cast<uint16_t>(v), static_cast<uint16_t>(v & 0xff)};
                // Where k is a multiple of 4 the entries take turns: k = 0 gives 0, 4 gives 65535,
                // 8 the hashed value and 12 its low byte. Other pixels get the hashed value.
                reinterpret_cast<uint16_t*>(map->inq_row(y))[x] = e[k % 4 == 0 ? (k / 4) % 4 : 2];
            } else {
                // k % 257 reaches 256, which would wrap to 0 in a byte, so it is stored as 255.
                map->inq_row(y)[x] = static_cast<uint8_t>(k % 257 == 256 ? 255 : k % 257);
            }
        }
    return map;
}

std::unique_ptr<ZGeneralPixelMap> output_like(const ZGeneralPixelMap& map)
{
    auto out = std::make_unique<ZGeneralPixelMap>(map.inq_width(), map.inq_height(), map.inq_pixel_type());
    const int bpp = map.inq_bytes_per_pixel();
    for (int y = 0; y < map.inq_height(); ++y)
        for (int x = 0; x < map.inq_width(); ++x) {
            // Only four-channel maps have an alpha to mark. 999 and 99 differ from the 4321 and 77
            // of the inputs above.
            if (bpp == 8)
                pixel_w<uint16_t>(*out, x, y)[3] = 999;
            else if (bpp == 4)
                pixel_w<uint8_t>(*out, x, y)[3] = 99;
        }
    return out;
}

void run_whole(PMOInternal& kernel, ZGeneralPixelMap& in, ZGeneralPixelMap* mask, ZGeneralPixelMap& out)
{
    ZGeneralPixelMap* inputs[2] = {&in, mask};
    // The region comes from the input alone, so the mask and the output must be at least as large.
    const ZIntRect full(0, 0, in.inq_width(), in.inq_height());
    const ZIntRect rects[2] = {full, full};
    ZGeneralPixelMap* outputs[1] = {&out};
    kernel.apply_to_region(inputs, rects, outputs, ZIntPoint{0, 0}, ZIntPoint{0, 0}, 0);
}

void run_whole2(PMOInternal& kernel, ZGeneralPixelMap& in0, ZGeneralPixelMap& in1, ZGeneralPixelMap* mask,
                ZGeneralPixelMap& out)
{
    // With two pictures the mask moves from slot 1 to slot 2.
    ZGeneralPixelMap* inputs[3] = {&in0, &in1, mask};
    const ZIntRect full(0, 0, in0.inq_width(), in0.inq_height());
    const ZIntRect rects[3] = {full, full, full};
    ZGeneralPixelMap* outputs[1] = {&out};
    kernel.apply_to_region(inputs, rects, outputs, ZIntPoint{0, 0}, ZIntPoint{0, 0}, 0);
}

} // namespace colour_test
