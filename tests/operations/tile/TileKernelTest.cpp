// The tile kernels on plain maps: the grid and its lookup, the 26 blends at
// both depths against a model written from the blend table (all 8-bit pairs
// through the mask and without), the mask weights, the four layouts, the
// base's alpha and seamless jobs.
#include "operations/tile/TileInternal.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "tests/operations/blur/support/BlurTestSupport.h"
#include "tests/operations/tile/support/TileReference.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds a tile kernel for one sample depth and checks the pixels it writes into small maps. The
// cases come down to one path: kernel_pixel or a test fills the maps, run_whole widens the job to
// the whole base, and run_job packs the arguments for apply_to_region. Merge type and tiling
// method stay on the kernel between runs and must be set before the run they are meant for, while
// run_job sets the mask flag afresh each time. Expected values are literal numbers, the result of
// tile_reference_pixel, or the pixels of another run of the same kernel.
std::unique_ptr<TileInternal> make_kernel(int depth, int c0, int c1, float opacity)
{
    if (depth == 0)
        return std::make_unique<TileInternalTyped<uint8_t, uint32_t>>(c0, c1, opacity);
    return std::make_unique<TileInternalTyped<uint16_t, uint64_t>>(c0, c1, opacity);
}

// One job over rect of the base (the mask read at the same place), written
// at rect's place in out, its first pixel at origin of the level.
void run_job(TileInternal& k, ZGeneralPixelMap& base, ZGeneralPixelMap& tile1, ZGeneralPixelMap* tile2,
             ZGeneralPixelMap* mask, ZGeneralPixelMap& out, const ZIntRect& rect, const ZIntPoint& origin)
{
    // The slots are fixed: base, first tile, second tile, mask. An absent picture is a null
    // pointer in its slot, so the later ones never move up.
    ZGeneralPixelMap* inputs[4] = {&base, &tile1, tile2, mask};
    // The base and the mask are read over the job's own rect, but the first tile is offered whole,
    // since a small job can still need any column or row of it once the grid wraps.
    const ZIntRect rects[4] = {rect, ZIntRect(0, 0, tile1.inq_width(), tile1.inq_height()), ZIntRect(), rect};
    ZGeneralPixelMap* outs[1] = {&out};
    // Set on every job, because the tests reuse one kernel and a flag left over from a masked run
    // would otherwise apply to an unmasked one.
    k.set_has_mask(mask != nullptr);
    // The two points differ in meaning: the first places the job in the output map, the second
    // places it in the level's grid. JobsMeetWithoutSeams depends on the second following the
    // rect.
    k.apply_to_region(inputs, rects, outs, ZIntPoint(rect.x0, rect.y0), origin, 0);
}

void run_whole(TileInternal& k, ZGeneralPixelMap& base, ZGeneralPixelMap& tile1, ZGeneralPixelMap* tile2,
               ZGeneralPixelMap* mask, ZGeneralPixelMap& out)
{
    const ZIntRect all(0, 0, base.inq_width(), base.inq_height());
    run_job(k, base, tile1, tile2, mask, out, all, ZIntPoint(0, 0));
}

// Here depth is an index, 0 for 8-bit and 1 for 16-bit samples, not a number of bits. Colour maps
// have four channels although the kernels are built with a count of 3; the fourth is the alpha.
int pixel_type(int depth, bool colour)
{
    return depth == 0 ? (colour ? bgra8 : grey8) : (colour ? bgra16 : grey16);
}

// One pixel through the kernel: grey maps use channel 0.
Px3 kernel_pixel(int depth, int mode, int layout, float opacity, const Px3& b, const Px3& t, int mask = -1)
{
    // The layout code packs two channel counts, the base's times 256 plus the tile's: 259 = 1 *
    // 256 + 3 is a grey base under a colour tile, 769 = 3 * 256 + 1 the reverse, and 257 and 771
    // are both grey and both colour.
    const bool cb = (layout >> 8) == 3;
    const bool ct = (layout & 255) == 3;
    auto base = std::make_unique<ZGeneralPixelMap>(1, 1, pixel_type(depth, cb));
    auto tile = std::make_unique<ZGeneralPixelMap>(1, 1, pixel_type(depth, ct));
    // One colour input is enough for a colour output, so grey results are stored only when both
    // inputs are grey.
    auto out = std::make_unique<ZGeneralPixelMap>(1, 1, pixel_type(depth, layout != 257));
    auto m = std::make_unique<ZGeneralPixelMap>(1, 1, pixel_type(depth, false));
    for (int c = 0; c < (cb ? 3 : 1); ++c)
        set_sample(*base, 0, 0, c, static_cast<int>(b[c]));
    for (int c = 0; c < (ct ? 3 : 1); ++c)
        set_sample(*tile, 0, 0, c, static_cast<int>(t[c]));
    if (cb)
        set_sample(*base, 0, 0, 3, 77);
    // A negative mask argument means no mask at all, which is not the same as mask 0: without a
    // mask the kernel gets a null pointer and the flag is off, while 0 is a real mask that holds
    // the tile back.
    set_sample(*m, 0, 0, 0, mask < 0 ? 0 : mask);
    auto k = make_kernel(depth, cb ? 3 : 1, ct ? 3 : 1, opacity);
    k->set_merge_type(mode);
    run_whole(*k, *base, *tile, nullptr, mask < 0 ? nullptr : m.get(), *out);
    // A grey output has just one channel to read, so the other two come back as 0. Callers that
    // compare whole pixels must blank those two in their expected value as well.
    if (layout == 257)
        return Px3{sample(*out, 0, 0, 0), 0, 0};
    return Px3{sample(*out, 0, 0, 0), sample(*out, 0, 0, 1), sample(*out, 0, 0, 2)};
}

// Runs one 8-bit, one-channel pixel without a mask. The value is repeated in the Px3 arguments
// only to fill them; kernel_pixel reads the first entry for a grey map.
int grey_blend(int mode, int b, int t, float opacity = 1.0f)
{
    return static_cast<int>(kernel_pixel(0, mode, 257, opacity, Px3{b, b, b}, Px3{t, t, t})[0]);
}

TEST(TileKernelTest, RandomMethodPicksFixedCells)
{
    // The entries are tile numbers, 1 for the first and 2 for the second, for cells 0 to 7 of grid
    // rows 0 and 1. They pin the choice itself, so a change to the hash shows up here even if it
    // is just as well mixed.
    const int row0[8] = {2, 2, 1, 1, 1, 1, 2, 2};
    const int row1[8] = {2, 1, 2, 1, 2, 2, 2, 2};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(TileInternal::uses_second_tile(tiling_random, c, 0) ? 2 : 1, row0[c]) << c;
        EXPECT_EQ(TileInternal::uses_second_tile(tiling_random, c, 1) ? 2 : 1, row1[c]) << c;
    }
    // Checkerboard: cell (0, 0) from the first tile, its neighbours from the second.
    EXPECT_FALSE(TileInternal::uses_second_tile(tiling_checkerboard, 0, 0));
    EXPECT_TRUE(TileInternal::uses_second_tile(tiling_checkerboard, 1, 0));
    EXPECT_TRUE(TileInternal::uses_second_tile(tiling_checkerboard, 0, 1));
    EXPECT_FALSE(TileInternal::uses_second_tile(tiling_first_only, 1, 0));
    // Far cells hash with wrap-around, no overflow trap.
    (void)TileInternal::uses_second_tile(tiling_random, 1 << 29, 1 << 29);
}

TEST(TileKernelTest, FetchRunsToTheNextTileColumn)
{
    // The pixel value spells its place, 10 * row + column, so one number tells which tile pixel a
    // returned pointer stands on.
    TileInternalTyped<uint8_t, uint32_t> k(1, 1, 1.0f);
    ZGeneralPixelMap tile(10, 4, grey8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x)
            set_sample(tile, x, y, 0, 10 * y + x);
    int next = -1;
    const uint8_t* row = k.fetch_tile_row(0, 6, tile, nullptr, 3, next);
    // The run starts at tile column 3 of 10, so 7 pixels are left before the tile wraps and the
    // caller has to fetch again at x = 7.
    EXPECT_EQ(next, 7);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row[0], 23); // column 3 of tile row 6 mod 4 = 2
    row = k.fetch_tile_row(7, 6, tile, nullptr, 3, next);
    // The second fetch starts at (7 + 3) mod 10 = column 0, so it gets a full tile width: 7 + 10 =
    // 17. The row is still 2, hence the value 20.
    EXPECT_EQ(next, 17);
    EXPECT_EQ(row[0], 20);
}

TEST(TileKernelTest, TheBlendTableAtTwoPairs)
{
    // (b, t) = (200, 100) and (100, 200) at opacity 1, one-channel pictures.
    const int expected[26][2] = {{100, 200}, {255, 255}, {100, 0},   {78, 78},   {222, 222}, {189, 156}, {156, 189},
                                 {115, 58},  {255, 255}, {255, 127}, {100, 100}, {200, 200}, {144, 144}, {177, 77},
                                 {145, 245}, {0, 255},   {255, 0},   {100, 100}, {178, 178}, {200, 100}, {200, 100},
                                 {200, 100}, {200, 100}, {200, 100}, {100, 200}, {156, 226}};
    // Both orders are checked because many modes are not symmetric: mode 2 gives 200 - 100 = 100
    // one way and stops at 0 the other. On one channel modes 19 to 23 return the base and mode 24
    // the tile, so their real work is tested on colour pixels elsewhere.
    for (int mode = 0; mode < 26; ++mode) {
        EXPECT_EQ(grey_blend(mode, 200, 100), expected[mode][0]) << mode;
        EXPECT_EQ(grey_blend(mode, 100, 200), expected[mode][1]) << mode;
    }
    // Both weights are multiples of 1/256 cut down to whole numbers. At 0.5 they are 128 and 128,
    // giving 150; at 0.3 they are 179 and 76, giving (200 * 179 + 100 * 76) >> 8 = 169.
    EXPECT_EQ(grey_blend(0, 200, 100, 0.5f), 150);
    // Opacity scales the added tile here and leaves the base at full weight: 200 + 50 = 250.
    // Mixing the already clipped sum 255 with the base would give about 227.
    EXPECT_EQ(grey_blend(1, 200, 100, 0.5f), 250);
    EXPECT_EQ(grey_blend(0, 200, 100, 0.3f), 169);
    // Thresholds: Overlay on the base, Hard light on the tile, Scalar Light one below the middle.
    EXPECT_EQ(grey_blend(5, 127, 100), 99);
    EXPECT_EQ(grey_blend(5, 128, 100), 101);
    EXPECT_EQ(grey_blend(6, 100, 127), 99);
    EXPECT_EQ(grey_blend(6, 100, 128), 101);
    EXPECT_EQ(grey_blend(25, 100, 126), 98);
    EXPECT_EQ(grey_blend(25, 100, 127), 98);
    EXPECT_EQ(grey_blend(25, 100, 255), 255);
    // Mode 9 divides the base by the tile: 2 * 255 / 5 = 102. A tile of 0 does not divide by zero
    // or jump to 255; the expected 127 is what a divisor of 4 gives.
    EXPECT_EQ(grey_blend(9, 2, 0), 127);
    EXPECT_EQ(grey_blend(9, 2, 5), 102);
    EXPECT_EQ(grey_blend(18, 255, 255), 254);
}

TEST(TileKernelTest, SixteenBitAndColourExamples)
{
    auto g16 = [](int mode, int b, int t) {
        return kernel_pixel(1, mode, 257, 1.0f, Px3{b, b, b}, Px3{t, t, t})[0];
    };
    // The switch between the two Overlay formulas moves with the depth: it lies between 32767 and
    // 32768 here, as it lies between 127 and 128 at 8 bits.
    EXPECT_EQ(g16(5, 32767, 30000), 29999);
    EXPECT_EQ(g16(5, 32768, 30000), 30001);
    EXPECT_EQ(g16(12, 60000, 60000), 10136);
    // The quotient is cut, not rounded: 1000 * 65535 / 1040 = 63014.4 and, one step on, 1000 *
    // 65535 / 1041 = 62953.9, which gives 62953.
    EXPECT_EQ(g16(9, 1000, 1040), 63014);
    EXPECT_EQ(g16(9, 1000, 1041), 62953);
    EXPECT_EQ(g16(25, 65535, 65280), 65535);
    EXPECT_EQ(g16(25, 65535, 65535), 65535);
    EXPECT_EQ(g16(25, 1000, 32766), 999);
    EXPECT_EQ(g16(25, 1000, 65535), 65535);

    // Three different channels, since modes 19 to 24 work on the whole pixel and would show
    // nothing on a grey one.
    const Px3 base{40, 120, 200};
    auto c8 = [&](int mode, const Px3& t) { return kernel_pixel(0, mode, 771, 1.0f, base, t); };
    EXPECT_EQ(c8(19, Px3{128, 128, 128}), (Px3{0, 42, 200}));
    EXPECT_EQ(c8(20, Px3{128, 128, 128}), (Px3{40, 200, 255}));
    EXPECT_EQ(c8(21, Px3{191, 191, 191}), (Px3{71, 136, 200}));
    // The result keeps the base's extremes, 40 and 200, and takes the order of the channels from
    // the tile. The middle one sits in proportion: 40 + 160 * (60 - 30) / (200 - 30) = 68.
    EXPECT_EQ(c8(22, Px3{200, 60, 30}), (Px3{200, 68, 40}));
    EXPECT_EQ(c8(23, Px3{200, 60, 30}), (Px3{31, 119, 208}));
    EXPECT_EQ(c8(24, Px3{191, 191, 191}), (Px3{94, 222, 255}));
    const Px3 base16{10280, 30840, 51400};
    const Px3 mid16{32768, 32768, 32768};
    EXPECT_EQ(kernel_pixel(1, 21, 771, 1.0f, base16, mid16), (Px3{0, 17942, 51400}));
    EXPECT_EQ(kernel_pixel(1, 24, 771, 1.0f, base16, mid16), (Px3{10922, 32768, 54613}));
    // A grey base with a colour tile: each tile channel over the base value.
    EXPECT_EQ(kernel_pixel(0, 0, 259, 1.0f, Px3{9, 9, 9}, Px3{10, 20, 30}), (Px3{10, 20, 30}));
    // The other mixed layout: the single tile value 5 is added to each of the base's colour
    // channels.
    EXPECT_EQ(kernel_pixel(0, 1, 769, 1.0f, Px3{10, 20, 30}, Px3{5, 5, 5}), (Px3{15, 25, 35}));
}

TEST(TileKernelTest, MaskWeights)
{
    // Full mask at opacity 1 leaves the base a weight of 1.
    EXPECT_EQ(kernel_pixel(0, 0, 257, 1.0f, Px3{0, 0, 0}, Px3{255, 255, 255}, 255)[0], 254);
    EXPECT_EQ(kernel_pixel(1, 0, 257, 1.0f, Px3{0, 0, 0}, Px3{65535, 65535, 65535}, 65535)[0], 65279);
    EXPECT_EQ(kernel_pixel(0, 0, 257, 1.0f, Px3{255, 255, 255}, Px3{0, 0, 0}, 255)[0], 0);
    // Opacity 0.3: C = 75 and the base 181, where the plain kernel uses 76 and 179.
    EXPECT_EQ(kernel_pixel(0, 0, 257, 0.3f, Px3{0, 0, 0}, Px3{256 - 1, 0, 0}, 255)[0], (255 * 75) >> 8);
    // Mask and opacity are multiplied first, (255 * 76) >> 8 = 75, and the base gets the rest, 256
    // - 75 = 181. The masked weights therefore add up to 256, while the plain pair 179 + 76 stops
    // at 255.
    EXPECT_EQ(kernel_pixel(0, 0, 257, 0.3f, Px3{100, 0, 0}, Px3{200, 0, 0}, 255)[0], (100 * 181 + 200 * 75) >> 8);
    // 16-bit mask values below 256 give C = 0; 256 gives 1.
    EXPECT_EQ(kernel_pixel(1, 0, 257, 1.0f, Px3{0, 0, 0}, Px3{65535, 0, 0}, 255)[0], 0);
    // Only the high byte of a 16-bit mask counts at full opacity, so 256 is a weight of 1 and the
    // white tile adds (65535 * 1) >> 8 = 255.
    EXPECT_EQ(kernel_pixel(1, 0, 257, 1.0f, Px3{0, 0, 0}, Px3{65535, 0, 0}, 256)[0], 255);
    EXPECT_EQ(kernel_pixel(0, 0, 257, 1.0f, Px3{0, 0, 0}, Px3{255, 0, 0}, 128)[0], 127);
    EXPECT_EQ(kernel_pixel(1, 0, 257, 1.0f, Px3{0, 0, 0}, Px3{65535, 0, 0}, 32768)[0], 32767);
    // Mask 0: the base exactly, also its grey into a colour output.
    for (int mode = 0; mode < 26; ++mode)
        EXPECT_EQ(kernel_pixel(0, mode, 259, 1.0f, Px3{90, 90, 90}, Px3{200, 60, 30}, 0), (Px3{90, 90, 90})) << mode;
    // Scalar Light at 16 bits through a full mask saturates, never wraps.
    EXPECT_EQ(kernel_pixel(1, 25, 257, 1.0f, Px3{65535, 0, 0}, Px3{65300, 0, 0}, 65535)[0], 65535);
    EXPECT_EQ(kernel_pixel(1, 25, 257, 1.0f, Px3{1000, 0, 0}, Px3{65535, 0, 0}, 65535)[0], 65535);
}

// All (base, tile) pairs at 8 bits: the base value walks the rows, the tile
// value the columns of a 256-wide tile; the other two colour channels are
// derived so that the whole-pixel modes see real colours.
TEST(TileKernelTest, EveryEightBitPairMatchesTheTable)
{
    // Channel 0 of the base is the row number and its alpha is x ^ y, which changes from pixel to
    // pixel, so an alpha taken from the wrong place or from the tile is noticed.
    auto base = std::make_unique<ZGeneralPixelMap>(256, 256, bgra8);
    auto tile = std::make_unique<ZGeneralPixelMap>(256, 1, bgra8);
    auto out = std::make_unique<ZGeneralPixelMap>(256, 256, bgra8);
    // The factor 7 is odd, so v * 7 + 31 modulo 256 takes each of the 256 values once. Every
    // channel by itself thus still meets all base and tile pairs.
    auto colour_of = [](int v) { return Px3{v, (v * 7 + 31) & 255, 255 - v}; };
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const Px3 c = colour_of(y);
            for (int k = 0; k < 3; ++k)
                set_sample(*base, x, y, k, static_cast<int>(c[k]));
            set_sample(*base, x, y, 3, x ^ y);
        }
    for (int x = 0; x < 256; ++x) {
        const Px3 c = colour_of(x);
        // The channels go in reversed, 2 first. In the same order, base and tile would be the same
        // pixel wherever x equals y, and the whole-pixel modes would see less varied pairs.
        set_sample(*tile, x, 0, 0, static_cast<int>(c[2]));
        set_sample(*tile, x, 0, 1, static_cast<int>(c[1]));
        set_sample(*tile, x, 0, 2, static_cast<int>(c[0]));
    }
    const int masks[5] = {-1, 0, 1, 128, 255};
    auto mask = std::make_unique<ZGeneralPixelMap>(256, 256, grey8);
    int failures = 0;
    for (const float opacity : {0.3f, 1.0f}) {
        // The same truncation the literal examples show: 0.3f gives 179 and 76, 1.0f gives 0 and
        // 256. The float is widened to double before the product.
        const int64_t w0 = static_cast<int64_t>((1.0 - double(opacity)) * 256.0);
        const int64_t w1 = static_cast<int64_t>(double(opacity) * 256.0);
        for (const int m : masks) {
            if (m >= 0)
                mask->fill_grey_all(m);
            // Ten failures end the comparison. Without the limit one broken mode could report a
            // line for each of its 256 rows, in every mask and opacity.
            for (int mode = 0; mode < 26 && failures < 10; ++mode) {
                auto k = make_kernel(0, 3, 3, opacity);
                k->set_merge_type(mode);
                run_whole(*k, *base, *tile, nullptr, m >= 0 ? mask.get() : nullptr, *out);
                for (int y = 0; y < 256 && failures < 10; ++y) {
                    const uint8_t* o = out->inq_row(y);
                    const uint8_t* a = base->inq_row(y);
                    for (int x = 0; x < 256; ++x) {
                        const Px3 b{a[4 * x], a[4 * x + 1], a[4 * x + 2]};
                        const uint8_t* tp = tile->inq_row(0) + 4 * x;
                        const Px3 t{tp[0], tp[1], tp[2]};
                        const Px3 want = tile_reference_pixel(mode, 255, b, t, w0, w1, m);
                        const Px3 got{o[4 * x], o[4 * x + 1], o[4 * x + 2]};
                        // The alpha is compared with the base's own, in all modes and under all
                        // masks, since the model returns just the three colour channels.
                        if (got != want || o[4 * x + 3] != a[4 * x + 3]) {
                            ADD_FAILURE() << "mode " << mode << " opacity " << opacity << " mask " << m << " at (" << x
                                          << ", " << y << "): " << got[0] << " " << got[1] << " " << got[2]
                                          << " want " << want[0] << " " << want[1] << " " << want[2];
                            ++failures;
                            // One report per row is enough; the rest of the row is skipped.
                            break;
                        }
                    }
                }
            }
        }
    }
}

// Sampled pairs at 16 bits and every layout, against the same model.
TEST(TileKernelTest, SixteenBitLayoutsMatchTheTable)
{
    // A fixed non-zero seed makes a failing sample come back on the next run. Zero would not do:
    // the shifts and xors would return zero forever.
    uint32_t state = 12345;
    auto next = [&]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    int failures = 0;
    for (const int depth : {0, 1}) {
        const int64_t top = depth == 0 ? 255 : 65535;
        for (const int layout : {257, 259, 769, 771})
            for (int mode = 0; mode < 26; ++mode)
                for (int i = 0; i < 40 && failures < 10; ++i) {
                    // Braces evaluate their entries from left to right, so the three draws land in
                    // the same channels with every compiler. Constructor arguments in parentheses
                    // would not promise that order.
                    Px3 b{int64_t(next() % (top + 1)), int64_t(next() % (top + 1)), int64_t(next() % (top + 1))};
                    Px3 t{int64_t(next() % (top + 1)), int64_t(next() % (top + 1)), int64_t(next() % (top + 1))};
                    // A grey input has one value, so the model gets it in all three channels,
                    // which matches what the kernel works with.
                    if ((layout >> 8) == 1)
                        b = Px3{b[0], b[0], b[0]};
                    if ((layout & 255) == 1)
                        t = Px3{t[0], t[0], t[0]};
                    // Steps of 3 for the mask and of 2 for the opacity combine over six samples,
                    // so each sample group sees masked and unmasked pixels at both opacities.
                    const int mask = i % 3 == 0 ? -1 : int(next() % (top + 1));
                    const float opacity = i % 2 == 0 ? 1.0f : 0.3f;
                    const int64_t w0 = static_cast<int64_t>((1.0 - double(opacity)) * 256.0);
                    const int64_t w1 = static_cast<int64_t>(double(opacity) * 256.0);
                    Px3 want = tile_reference_pixel(mode, top, b, t, w0, w1, mask);
                    Px3 got = kernel_pixel(depth, mode, layout, opacity, b, t, mask);
                    if (layout == 257) {
                        want = Px3{want[0], 0, 0};
                    }
                    if (got != want) {
                        ADD_FAILURE() << "depth " << depth << " layout " << layout << " mode " << mode << ": "
                                      << got[0] << " " << got[1] << " " << got[2] << " want " << want[0] << " "
                                      << want[1] << " " << want[2];
                        ++failures;
                    }
                }
    }
}

// Jobs at any split continue one grid: a picture cut into bands and
// columns, each job passing its own origin, equals one job over it all.
TEST(TileKernelTest, JobsMeetWithoutSeams)
{
    // Tiles of 10 x 7 under cuts at x = 3, 17 and 30 and y = 5, 6 and 29: most cuts fall inside a
    // tile, 30 falls exactly on a tile's edge, and one band is a single row high.
    for (const int method : {0, 1, 2}) {
        auto base = make_pattern(53, 41, bgra8, 3);
        auto t1 = make_pattern(10, 7, bgra8, 4);
        auto t2 = make_pattern(10, 7, bgra8, 5);
        ZGeneralPixelMap whole(53, 41, bgra8);
        ZGeneralPixelMap split(53, 41, bgra8);
        auto k = make_kernel(0, 3, 3, 0.7f);
        k->set_merge_type(3);
        k->set_tiling_method(method);
        run_whole(*k, *base, *t1, t2.get(), nullptr, whole);
        const int xs[] = {0, 3, 17, 30, 53};
        const int ys[] = {0, 5, 6, 29, 41};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const ZIntRect r(xs[i], ys[j], xs[i + 1], ys[j + 1]);
                run_job(*k, *base, *t1, t2.get(), nullptr, split, r, ZIntPoint(r.x0, r.y0));
            }
        EXPECT_TRUE(same_pixels(whole, split)) << method;
        // Cell (1, 0) under the checkerboard is the second tile's pixel.
        if (method == 1) {
            auto n = make_kernel(0, 3, 3, 1.0f);
            n->set_tiling_method(1);
            run_whole(*n, *base, *t1, t2.get(), nullptr, whole);
            // Pixel (12, 3) is column 12 - 10 = 2 of the second cell, and (2, 10) below is row 10
            // - 7 = 3 of the cell underneath. Both neighbours of cell (0, 0) show the same
            // second-tile pixel.
            EXPECT_EQ(sample(whole, 12, 3, 1), sample(*t2, 2, 3, 1));
            EXPECT_EQ(sample(whole, 2, 3, 1), sample(*t1, 2, 3, 1));
            EXPECT_EQ(sample(whole, 2, 10, 1), sample(*t2, 2, 3, 1));
            EXPECT_EQ(sample(whole, 2, 10, 3), sample(*base, 2, 10, 3));
        }
    }
}

TEST(TileKernelTest, UnfitInputsWriteNothing)
{
    auto base = make_flat(8, 8, bgra8, 10);
    auto t1 = make_flat(4, 4, bgra8, 200);
    auto t2 = make_flat(5, 4, bgra8, 200);
    ZGeneralPixelMap out(8, 8, bgra8);
    // Neither the base's 10 nor the tile's 200 occurs in this fill, so a run that writes either of
    // them changes the picture.
    out.fill_colour_all(Z8_Pixel(1, 2, 3, 4));
    auto k = make_kernel(0, 3, 3, 1.0f);
    k->set_tiling_method(1);
    run_whole(*k, *base, *t1, nullptr, nullptr, out); // second tile missing
    run_whole(*k, *base, *t1, t2.get(), nullptr, out); // second tile of another size
    // Back to a single tile, so that the missing second tile cannot be the reason the next run
    // writes nothing. The mode 26 is one past the last blend.
    k->set_tiling_method(0);
    k->set_merge_type(26);
    run_whole(*k, *base, *t1, nullptr, nullptr, out); // not a blend mode
    // Code 258 stands for one base channel and two tile channels, which is none of the four
    // layouts. A valid mode is put back so that only the layout is unfit.
    k->layout_code = 258;
    k->set_merge_type(0);
    run_whole(*k, *base, *t1, nullptr, nullptr, out);
    EXPECT_EQ(sample(out, 5, 5, 0), sample(out, 0, 0, 0));
    ZGeneralPixelMap fresh(8, 8, bgra8);
    fresh.fill_colour_all(Z8_Pixel(1, 2, 3, 4));
    EXPECT_TRUE(same_pixels(out, fresh));
}

} // namespace
