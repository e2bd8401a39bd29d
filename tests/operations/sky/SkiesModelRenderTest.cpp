/*
 * Checks the drawing side of SkiesModel: laying layers through masks, replacing a sky by another
 * polynomial, scaling colours, and splitting a picture into clouds and their opacity. Small maps
 * of one colour or a simple pattern go in, and single samples are compared with values worked out
 * by hand. Many outputs are filled beforehand with a marker value, which shows what a method wrote
 * and what it left alone. The last render test instead compares a digest of all output bytes with
 * stored ones.
 */
#include "operations/sky/SkiesModel.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

// The list must hold at least as many values as the type has channels; further ones are ignored,
// so a four-value list also serves a grey map. Values are in the map's own depth: full scale is
// 255 or 65535.
ZGeneralPixelMap filled(int width, int height, int type, std::initializer_list<int> bgra)
{
    ZGeneralPixelMap map(width, height, type);
    const int channels = ZGeneralPixelMap::inq_n_channels(type);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < channels; ++k) {
                const int v = *(bgra.begin() + k);
                if (map.inq_bytes_per_channel() == 2)
                    reinterpret_cast<uint16_t*>(map.inq_row(y))[channels * x + k] = uint16_t(v);
                else
                    map.inq_row(y)[channels * x + k] = uint8_t(v);
            }
    return map;
}

// For 8-bit maps only. On a 16-bit map the index would count bytes and land inside a sample.
int at8(const ZGeneralPixelMap& m, int x, int y, int k)
{
    return m.inq_row(y)[ZGeneralPixelMap::inq_n_channels(m.inq_pixel_type()) * x + k];
}

// The row pointer is a byte pointer, so it is cast before indexing; the index then counts 16-bit
// samples.
int at16(const ZGeneralPixelMap& m, int x, int y, int k)
{
    return reinterpret_cast<const uint16_t*>(m.inq_row(y))[ZGeneralPixelMap::inq_n_channels(m.inq_pixel_type()) * x + k];
}

// Only the constant terms are set, so the colour is the same at each u and v. The levels are on
// the 0..255 scale for 16-bit maps as well.
SkyParams flat_sky(double b, double g, double r)
{
    SkyParams p;
    p.inq_element(0, 0) = b;
    p.inq_element(1, 0) = g;
    p.inq_element(2, 0) = r;
    return p;
}

// A separator that lays only its base layer.
class OneLayerSeparator : public MaskSeparator {
public:
    int inq_n_layers() const override { return 1; }
    // Has to be overridden, but recombine works without it, so it may stay empty.
    void estimate(const ZGeneralPixelMap&, const ZGeneralPixelMap*, ZGeneralPixelMap*, ZGeneralPixelMap*) override {}
};

}  // namespace

TEST(MaskSeparator, LaysEachLayerThroughItsMask)
{
    SkiesModel model;
    ZGeneralPixelMap layers[2] = {ZGeneralPixelMap(3, 1, bgra8), ZGeneralPixelMap(3, 1, bgra8)};
    // The base layer is laid whole and needs no mask, so the first mask stays an empty map.
    ZGeneralPixelMap masks[2] = {ZGeneralPixelMap(), ZGeneralPixelMap(3, 1, grey8)};
    const uint8_t base[12] = {100, 100, 100, 7, 100, 100, 100, 8, 100, 100, 100, 9};
    const uint8_t top[12] = {200, 0, 255, 1, 200, 0, 255, 2, 200, 0, 255, 3};
    std::memcpy(layers[0].inq_row(0), base, 12);
    std::memcpy(layers[1].inq_row(0), top, 12);
    const uint8_t m[3] = {128, 255, 0};
    std::memcpy(masks[1].inq_row(0), m, 3);
    // Starts empty: recombine has to give it its size and type from the layers.
    ZGeneralPixelMap out;
    model.recombine(layers, masks, out);
    ASSERT_EQ(out.inq_pixel_type(), bgra8);
    // (200 * 128 + 100 * 127) / 255 = 150; the alpha stays layer 0's.
    EXPECT_EQ(at8(out, 0, 0, 0), 150);
    EXPECT_EQ(at8(out, 0, 0, 1), (100 * 127) / 255);
    EXPECT_EQ(at8(out, 0, 0, 2), (255 * 128 + 100 * 127) / 255);
    EXPECT_EQ(at8(out, 0, 0, 3), 7);
    // The ends of the mask are exact: 255 gives the top layer unchanged, and 0 further down leaves
    // the base.
    EXPECT_EQ(at8(out, 1, 0, 0), 200);
    EXPECT_EQ(at8(out, 1, 0, 2), 255);
    EXPECT_EQ(at8(out, 1, 0, 3), 8);
    EXPECT_EQ(at8(out, 2, 0, 0), 100);

    // With one layer the second layer and its mask, although present in the arrays, must not be
    // used. The comparison covers all 12 bytes, alpha included.
    OneLayerSeparator one;
    ZGeneralPixelMap copy;
    one.recombine(layers, masks, copy);
    EXPECT_EQ(std::memcmp(copy.inq_row(0), base, 12), 0);
}

TEST(MaskSeparator, SixteenBitAndUnhandledTypes)
{
    SkiesModel model;
    ZGeneralPixelMap layers[2] = {filled(2, 2, bgra16, {1000, 2000, 3000, 4000}),
                                  filled(2, 2, bgra16, {65535, 0, 30000, 5})};
    ZGeneralPixelMap masks[2] = {ZGeneralPixelMap(), filled(2, 2, grey16, {32768})};
    ZGeneralPixelMap out;
    model.recombine(layers, masks, out);
    // The sum is 2180217880, more than a signed 32-bit integer holds, hence the 64-bit constants.
    // The result is 33267 after truncation.
    EXPECT_EQ(at16(out, 1, 1, 0), int((65535ull * 32768 + 1000ull * 32767) / 65535));
    EXPECT_EQ(at16(out, 1, 1, 3), 4000);

    for (int type : {grey8, bgrx8, grey16}) {
        ZGeneralPixelMap odd[2] = {filled(2, 2, type, {10, 10, 10, 10}), filled(2, 2, type, {10, 10, 10, 10})};
        // Its size differs from the 2 by 2 layers, so a reallocation would show as well as a
        // written pixel. For a type it does not handle, recombine must leave the output as it was.
        ZGeneralPixelMap untouched = filled(5, 3, bgra8, {1, 2, 3, 4});
        model.recombine(odd, masks, untouched);
        EXPECT_EQ(untouched.inq_width(), 5) << type;
        EXPECT_EQ(at8(untouched, 4, 2, 3), 4) << type;
    }
}

TEST(SkiesModelRender, StrengthZeroWithoutSkyCopiesAndFullSkyIsTheNewPolynomial)
{
    SkiesModel model;
    model.sky_from_row_0 = true;
    ZGeneralPixelMap src(64, 48, bgra8);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 256; ++x)
            src.inq_row(y)[x] = uint8_t(x * 7 + y * 13);
    SkyParams sky;
    // Blue is 180 + 40 u, green 90 v and red a constant 20, so a mix-up of the two axes or of the
    // channels changes the result.
    sky.inq_element(0, 0) = 180;
    sky.inq_element(0, 1) = 40;
    sky.inq_element(1, 2) = 90;
    sky.inq_element(2, 0) = 20;
    ZGeneralPixelMap none = filled(64, 48, grey8, {0}), full = filled(64, 48, grey8, {255});
    ZGeneralPixelMap dst = filled(64, 48, bgra8, {9, 9, 9, 9});
    // Mask 0 at strength 0: neither the new sky nor its effect on the ground may show, so the
    // colours are copied exactly.
    model.render_sky(sky, flat_sky(100, 100, 100), 0.0, src, 0, 0, dst, 0, 0, &none, 0, 0, 0, 0, 64, 48, 48, 64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(at8(dst, x, y, k), at8(src, x, y, k));
    EXPECT_EQ(at8(dst, 3, 3, 3), 9);  // alpha never written

    // A window of a larger frame: the sky coordinates come from (x0, y0).
    model.render_sky(sky, flat_sky(100, 100, 100), 0.0, src, 0, 0, dst, 0, 0, &full, 0, 0, 100, 20, 64, 48, 200, 400,
                     300);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int k = 0; k < 3; ++k) {
                // u is taken over the frame width of 400, but v over the sky extent of 200 and not
                // over the frame height of 300.
                const double n = std::clamp(sky.inq_colour(k, (100 + x) / 400.0, (20 + y) / 200.0), 0.0, 255.0);
                const int v = at8(dst, x, y, k);
                // The result is truncated, not rounded, with a quarter of a level allowed for the
                // evaluation. For n = 180.6 only 180 passes; for n = 180.9 both 180 and 181 do.
                ASSERT_GE(v, std::floor(n - 0.25)) << x << ", " << y << ", " << k;
                ASSERT_LE(v, n + 0.25) << x << ", " << y << ", " << k;
            }
}

TEST(SkiesModelRender, SixteenBitFullSkyStaysInRange)
{
    SkiesModel model;
    model.sky_from_row_0 = true;
    // Two levels at or above the top of the range and two at or below its bottom. Under a full
    // mask neither the old sky of 128 nor the source may show through.
    for (double level : {255.0, 300.0, 0.0, -40.0}) {
        const ZGeneralPixelMap src = filled(40, 30, bgra16, {30000, 30000, 30000, 65535});
        ZGeneralPixelMap dst = filled(40, 30, bgra16, {1, 1, 1, 1});
        const ZGeneralPixelMap full = filled(40, 30, grey16, {65535});
        model.render_sky(flat_sky(level, level, level), flat_sky(128, 128, 128), 0.5, src, 0, 0, dst, 0, 0, &full, 0, 0,
                         0, 0, 40, 30, 30, 40, 30);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int v = at16(dst, x, y, k);
                    // The slack of about 65 steps is a quarter of one 8-bit level (257 / 4), as in
                    // the 8-bit test above.
                    if (level >= 255)
                        ASSERT_TRUE(v >= 65470 && v <= 65535) << v;
                    else
                        ASSERT_TRUE(v >= 0 && v <= 64) << v;
                }
    }
}

TEST(SkiesModelRender, PartialSkyIsUnmixedAndTheRestFollowsTheSkyByTheStrength)
{
    SkiesModel model;
    model.sky_from_row_0 = true;
    const SkyParams old_sky = flat_sky(200, 150, 100);
    // A pixel half covered by the old sky over a foreground of 60: 130, 105, 80.
    const ZGeneralPixelMap src = filled(1, 1, bgra8, {130, 105, 80, 255});
    const ZGeneralPixelMap half = filled(1, 1, grey8, {128});
    ZGeneralPixelMap dst(1, 1, bgra8);
    // The old and the new sky are equal, so taking the old one out and laying the new one in must
    // give the pixel back. The mask's 128 / 255 is slightly more than a half, and the result is in
    // whole levels, hence the tolerance of 1.
    model.render_sky(old_sky, old_sky, 0.0, src, 0, 0, dst, 0, 0, &half, 0, 0, 0, 0, 1, 1, 1, 1, 1);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(at8(dst, 0, 0, k), at8(src, 0, 0, k), 1) << k;

    // Outside the sky the picture follows the sky's change: twice as bright
    // a sky doubles it at strength 1, a tenth as bright lowers it to 0.2.
    const ZGeneralPixelMap ground = filled(1, 1, bgra8, {100, 100, 100, 255});
    const ZGeneralPixelMap none = filled(1, 1, grey8, {0});
    const struct {
        double factor, strength;
        int expected;
    } cases[] = {{10.0, 1.0, 200}, {0.1, 1.0, 20}, {10.0, 0.5, 150}, {10.0, 0.0, 100}, {1.0, 1.0, 100}};
    for (const auto& c : cases) {
        const SkyParams new_sky = flat_sky(200 * c.factor, 150 * c.factor, 100 * c.factor);
        model.render_sky(new_sky, old_sky, c.strength, ground, 0, 0, dst, 0, 0, &none, 0, 0, 0, 0, 1, 1, 1, 1, 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(at8(dst, 0, 0, k), c.expected) << c.factor << " at " << c.strength;
    }
}

TEST(SkiesModelRender, ColourGainsScaleByTheStrength)
{
    SkiesModel model;
    const ZGeneralPixelMap src = filled(2, 2, bgra8, {100, 200, 50, 77});
    ZGeneralPixelMap dst = filled(2, 2, bgra8, {0, 0, 0, 0});
    // At strength 0.5 the gains 2, 2 and 0.5 act as 1.5, 1.5 and 0.75. Blue 100 becomes 150, green
    // 200 would be 300 and stops at 255, and red 50 gives 37.5, truncated to 37. Alpha keeps the 0
    // of the output.
    model.apply_colour_gains(2.0, 2.0, 0.5, 0.5, src, 0, 0, dst, 0, 0, 2, 2);
    EXPECT_EQ(at8(dst, 1, 1, 0), 150);
    EXPECT_EQ(at8(dst, 1, 1, 1), 255);
    EXPECT_EQ(at8(dst, 1, 1, 2), 37);
    EXPECT_EQ(at8(dst, 1, 1, 3), 0);
    model.apply_colour_gains(2.0, 2.0, 0.5, 0.0, src, 0, 0, dst, 0, 0, 2, 2);
    EXPECT_EQ(at8(dst, 0, 0, 1), 200);
    const ZGeneralPixelMap wide = filled(1, 1, bgra16, {40000, 1000, 0, 0});
    ZGeneralPixelMap wide_out(1, 1, bgra16);
    // Clamping follows the depth of the map: 40000 doubled stops at 65535.
    model.apply_colour_gains(2.0, 2.0, 2.0, 1.0, wide, 0, 0, wide_out, 0, 0, 1, 1);
    EXPECT_EQ(at16(wide_out, 0, 0, 0), 65535);
    EXPECT_EQ(at16(wide_out, 0, 0, 1), 2000);
}

TEST(SkiesModelClouds, GreyPixelIsAnOpaqueCloudOfItsOwnColour)
{
    // Densities beyond -1..1 keep the bias inside 1..254; a frame of 20,000
    // pixels makes blocks of 142, whose background sums need 64 bits.
    const struct {
        float density;
        int size;
    } cases[] = {{-1.0f, 40}, {0.0f, 40}, {0.7f, 40}, {5.0f, 40}, {-5.0f, 40}, {0.0f, 20000}};
    for (const auto& c : cases) {
        SkiesModel model;
        model.precision = 128;
        model.cloud_density = c.density;
        const ZGeneralPixelMap image = filled(40, 40, bgra8, {180, 180, 180, 255});
        const ZGeneralPixelMap gradient = filled(40, 40, bgra8, {220, 160, 110, 255});
        ZGeneralPixelMap clouds = filled(40, 40, bgra8, {1, 1, 1, 1}), opacity = filled(40, 40, grey8, {1});
        // The picture is 40 by 40 in each case; only the last argument claims a larger frame. That
        // reaches the big blocks without allocating a big picture.
        model.separate_clouds(image, ZIntRect(0, 0, 40, 40), nullptr, gradient, clouds, opacity, c.size);
        EXPECT_EQ(at8(opacity, 20, 20, 0), 255) << c.density << ", " << c.size;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(at8(clouds, 20, 20, k), 180, 1) << c.density << ", " << c.size;
        // The fourth channel still holds the 1 it was filled with: only the three colours are
        // written.
        EXPECT_EQ(at8(clouds, 20, 20, 3), 1);

        const ZGeneralPixelMap image16 = filled(40, 40, bgra16, {180 * 257, 180 * 257, 180 * 257, 65535});
        const ZGeneralPixelMap gradient16 = filled(40, 40, bgra16, {220 * 257, 160 * 257, 110 * 257, 65535});
        ZGeneralPixelMap clouds16(40, 40, bgra16), opacity16(40, 40, grey16);
        model.separate_clouds(image16, ZIntRect(0, 0, 40, 40), nullptr, gradient16, clouds16, opacity16, c.size);
        EXPECT_EQ(at16(opacity16, 20, 20, 0), 65535) << c.density << ", " << c.size;
        // 257 steps are one 8-bit level, the same tolerance as for the bytes above.
        EXPECT_NEAR(at16(clouds16, 20, 20, 1), 180 * 257, 257) << c.density << ", " << c.size;
    }
}

TEST(SkiesModelClouds, ClearSkyHasNoCloudAndAZeroMaskWritesZeros)
{
    SkiesModel model;
    model.precision = 128;
    const ZGeneralPixelMap image = filled(30, 20, bgra8, {220, 160, 110, 255});
    ZGeneralPixelMap clouds = filled(30, 20, bgra8, {77, 77, 77, 77}), opacity = filled(30, 20, grey8, {77});
    // The picture itself is passed as the gradient, so no pixel differs from its background and
    // the opacity has to be 0.
    model.separate_clouds(image, ZIntRect(0, 0, 30, 20), nullptr, image, clouds, opacity, 30);
    EXPECT_EQ(at8(opacity, 10, 10, 0), 0);

    const ZGeneralPixelMap zero = filled(30, 20, grey8, {0});
    // Filled with 77 again, so that zeros afterwards prove that they were written. Pixels outside
    // the mask must not keep old content.
    clouds.copy_from(filled(30, 20, bgra8, {77, 77, 77, 77}));
    opacity.copy_from(filled(30, 20, grey8, {77}));
    model.separate_clouds(image, ZIntRect(0, 0, 30, 20), &zero, image, clouds, opacity, 30);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            ASSERT_EQ(at8(opacity, x, y, 0), 0);
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(at8(clouds, x, y, k), 0);
            ASSERT_EQ(at8(clouds, x, y, 3), 77);
        }
}

TEST(SkiesModelClouds, PrecisionZeroClampsTheColourInsteadOfRaisingTheOpacity)
{
    // A pixel far bluer than its gradient: its cloud colour leaves the range.
    const ZGeneralPixelMap image = filled(20, 20, bgra8, {255, 120, 10, 255});
    const ZGeneralPixelMap gradient = filled(20, 20, bgra8, {200, 150, 100, 255});
    int opacity_at[2];
    for (int precision : {0, 200}) {
        SkiesModel model;
        model.precision = precision;
        ZGeneralPixelMap clouds(20, 20, bgra8), opacity(20, 20, grey8);
        model.separate_clouds(image, ZIntRect(0, 0, 20, 20), nullptr, gradient, clouds, opacity, 20);
        opacity_at[precision == 0 ? 0 : 1] = at8(opacity, 10, 10, 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(at8(clouds, 10, 10, k), 0);
            EXPECT_LE(at8(clouds, 10, 10, k), 255);
        }
    }
    // At precision 0 the opacity stays at 0 even for this pixel; at 200 it must be higher. Only
    // the precision differs between the two runs.
    EXPECT_EQ(opacity_at[0], 0);
    EXPECT_GT(opacity_at[1], opacity_at[0]);
}

TEST(SkiesModelClouds, SixteenBitMatchesEightBit)
{
    SkiesModel model;
    model.precision = 100;
    ZGeneralPixelMap image(32, 24, bgra8), image16(32, 24, bgra16);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            // The three channels vary with different periods around the gradient, so the
            // comparison covers many mixtures and not one colour.
            const int v[4] = {200 + (x % 7), 150 + (y % 5) * 8, 100 + ((x * y) % 60), 255};
            for (int k = 0; k < 4; ++k) {
                image.inq_row(y)[4 * x + k] = uint8_t(v[k]);
                // The same factor of 257 as in the gradient; dividing by 257 below brings the
                // 16-bit results back to 8-bit levels.
                reinterpret_cast<uint16_t*>(image16.inq_row(y))[4 * x + k] = uint16_t(v[k] * 257);
            }
        }
    const ZGeneralPixelMap gradient = filled(32, 24, bgra8, {215, 160, 110, 255});
    const ZGeneralPixelMap gradient16 = filled(32, 24, bgra16, {215 * 257, 160 * 257, 110 * 257, 65535});
    ZGeneralPixelMap clouds(32, 24, bgra8), opacity(32, 24, grey8), clouds16(32, 24, bgra16), opacity16(32, 24, grey16);
    model.separate_clouds(image, ZIntRect(0, 0, 32, 24), nullptr, gradient, clouds, opacity, 32);
    model.separate_clouds(image16, ZIntRect(0, 0, 32, 24), nullptr, gradient16, clouds16, opacity16, 32);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            ASSERT_NEAR(at16(opacity16, x, y, 0) / 257.0, at8(opacity, x, y, 0), 1.0) << x << ", " << y;
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(at16(clouds16, x, y, k) / 257.0, at8(clouds, x, y, k), 1.0);
        }
}

// The drawn sky over runs of full sky of every length (a mask with holes
// and soft pixels between them), a sky that leaves the channel range at
// both ends, in 8 and 16 bits, at an odd offset in a larger frame; and the
// same mask turned over at a strength that recolours the long uncovered
// runs, some channels past full scale: every byte as the plain per-pixel
// loops drew it (the digests were taken from them before the fully
// covered and the uncovered runs got their wide forms).
TEST(SkiesModelRender, FullSkyRunsDrawEveryByteAsBefore)
{
    SkiesModel model;
    model.sky_from_row_0 = true;
    SkyParams sky;
    // Blue runs past 255 towards the right of the window, red below 0.
    const double terms[3][10] = {{200, 300, 10, -20, 15, 5, -7, 3, 12, -9},
                                 {90, -120, 40, 30, 60, -8, 250, 2, -14, 6},
                                 {40, -250, 30, 12, -5, 9, 20, -4, 7, 11}};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 10; ++c)
            sky.inq_element(k, c) = terms[k][c];
    const int w = 203, h = 11;
    const struct {
        int type;
        double strength;  // above 0: the mask turned over
        // Belongs to this exact input: changing the terms, the window, the pattern or the mask
        // changes the digest too.
        uint64_t digest;
    } cases[] = {{bgra8, 0.0, 7079403611036104539ull},
                 {bgra16, 0.0, 166636338128291076ull},
                 {bgra8, 0.7, 16623149730960034146ull},
                 {bgra16, 0.7, 1902864984178289560ull}};
    for (const auto& c : cases) {
        const bool wide = c.type == bgra16;
        ZGeneralPixelMap src(w, h, c.type), mask(w, h, wide ? grey16 : grey8), dst(w, h, c.type);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Holes and soft pixels at uneven gaps: full runs of 1 to 40 pixels.
                const int g = (x * 7 + y * 3) % 41;
                const int full = g == 0 ? 0 : g == 1 ? 128 : 255;
                // Turned over, the long runs become uncovered, and there the strength decides how
                // far the ground is recoloured.
                const int m = c.strength > 0.0 ? 255 - full : full;
                for (int k = 0; k < 4; ++k) {
                    const int v = (x * 13 + y * 29 + k * 71) % 256;
                    if (wide)
                        reinterpret_cast<uint16_t*>(src.inq_row(y))[4 * x + k] = uint16_t(v * 257 + (x % 3));
                    else
                        src.inq_row(y)[4 * x + k] = uint8_t(v);
                }
                if (wide)
                    reinterpret_cast<uint16_t*>(mask.inq_row(y))[x] = uint16_t(m * 257);
                else
                    mask.inq_row(y)[x] = uint8_t(m);
            }
        // render_sky does not write alpha, yet the digest includes it, so the output has to start
        // from known content.
        dst.copy_from(src);
        model.render_sky(sky, flat_sky(100, 110, 120), c.strength, src, 0, 0, dst, 0, 0, &mask, 0, 0, 37, 5, w, h, 30, 600,
                         400);
        // Counts samples beyond each end of the range. Without them the digests could match
        // although the clamps were never used.
        int low = 0, high = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double u = (37 + x) / 600.0, v = (5 + y) / 30.0;
                low += sky.inq_colour(2, u, v) < 0.0;
                high += sky.inq_colour(0, u, v) > 255.0;
            }
        // The window holds both clamps.
        EXPECT_GT(low, 0);
        EXPECT_GT(high, 0);
        // An FNV-1a hash: each byte is xored in before the multiplication, so its position counts
        // as well as its value. Samples of 16 bits enter byte by byte, which ties their digests to
        // the machine's byte order.
        uint64_t digest = 14695981039346656037ull;
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w * 4 * (wide ? 2 : 1); ++i) {
                digest ^= dst.inq_row(y)[i];
                digest *= 1099511628211ull;
            }
        EXPECT_EQ(digest, c.digest) << (wide ? "16-bit" : "8-bit") << ", strength " << c.strength;
    }
}
