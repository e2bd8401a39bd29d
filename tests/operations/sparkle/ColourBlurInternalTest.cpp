// The Sparkle kernel on plain maps: the colour-distance strength and its
// worked values, where a paste lands, the mask, the fourth channel, and that
// the result does not depend on how the rows are cut among workers.
#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/sparkle/ColourBlurInternal.h"
#include "tests/operations/blur/support/BlurTestSupport.h"
#include "tests/operations/sparkle/SparkleTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Kernel8 = ColourBlurInternalTyped<uint8_t, uint16_t>;
using Kernel16 = ColourBlurInternalTyped<uint16_t, uint32_t>;

// A picture of one colour (blue, green, red) with alpha 77 (or its 16-bit
// widening), and one pixel of another colour.
std::unique_ptr<ZGeneralPixelMap> picture_with_spot(int type, int w, int h, const int base[3], ZIntPoint spot,
                                                    const int spot_colour[3])
{
    auto map = make_flat(w, h, type, 0);
    const int alpha = type == bgra8 ? 77 : 77 * 257;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c)
                set_sample(*map, x, y, c, base[c]);
            set_sample(*map, x, y, 3, alpha);
        }
    for (int c = 0; c < 3; ++c)
        set_sample(*map, spot.x, spot.y, c, spot_colour[c]);
    return map;
}

// The pixels a kernel run over the whole picture in n bands writes; the
// output starts as garbage so that unwritten channels show.
std::unique_ptr<ZGeneralPixelMap> run(ColourBlurInternal& kernel, ZGeneralPixelMap& picture, ZGeneralPixelMap& pasted,
                                      ZGeneralPixelMap* mask, int n_bands)
{
    auto out = make_flat(picture.inq_width(), picture.inq_height(), picture.inq_pixel_type(), 0xAB);
    std::vector<ZGeneralPixelMap*> inputs{&picture, &pasted};
    if (mask)
        inputs.push_back(mask);
    run_in_bands(kernel, inputs, *out, n_bands);
    return out;
}

TEST(ColourBlurInternalTest, ThresholdAndFadeGiveTheWorkedValues)
{
    Kernel8 k8(3, 3, 1);
    k8.set_threshold(0.01f);
    EXPECT_EQ(k8.inq_squared_threshold(), 9);
    k8.set_threshold(0.0f);
    EXPECT_EQ(k8.inq_squared_threshold(), 1);
    Kernel16 k16(3, 3, 1);
    k16.set_threshold(0.01f);
    EXPECT_EQ(k16.inq_squared_threshold(), 656 * 656);
    EXPECT_EQ(k16.inq_squared_threshold(), 430336);

    k8.set_fade(1.0f);
    EXPECT_EQ(k8.inq_fade_weight(), 256);
    k8.set_fade(0.5f);
    EXPECT_EQ(k8.inq_fade_weight(), 128);
    k8.set_colour(1.0, 0.5, 0.0, 0.3);
    EXPECT_EQ(k8.inq_target(0), 255);
    EXPECT_EQ(k8.inq_target(1), 127);
    EXPECT_EQ(k8.inq_target(2), 0);
    k8.set_step(0);
    EXPECT_EQ(k8.inq_step(), 1);
    EXPECT_EQ(k8.inq_layout_code(), 771);
}

TEST(ColourBlurInternalTest, StrengthFallsOffWithTheColourDistance)
{
    Kernel8 k(3, 3, 1);
    k.set_threshold(0.01f);
    k.set_fade(1.0f);
    k.set_colour(0.0, 0.0, 0.0, 1.0);
    // (blue, green, red) -> strength; d^2 = 134 = 10^2 + 5^2 + 3^2 gives
    // q = 14 and 17; 135 is no sum of three squares, 136 has q = 15 like it.
    struct Case {
        int b, g, r, v;
    };
    const Case cases[] = {{0, 0, 0, 256}, {3, 5, 10, 17}, {0, 6, 10, 16}, {1, 1, 1, 256}, {2, 2, 2, 128}};
    for (const Case& c : cases)
        EXPECT_EQ(k.strength(c.b, c.g, c.r, 255), c.v) << c.b << " " << c.g << " " << c.r;

    // Threshold 0: T^2 = 1, only d^2 below 15 pastes at full fade.
    k.set_threshold(0.0f);
    EXPECT_EQ(k.strength(0, 2, 3, 255), 18);   // d^2 = 13
    EXPECT_EQ(k.strength(1, 2, 3, 255), 17);   // d^2 = 14
    EXPECT_EQ(k.strength(0, 0, 4, 255), 15);   // d^2 = 16, no paste

    // The mask: 3 skips, 255 keeps, 16 turns 256 into 16.
    k.set_threshold(0.01f);
    k.set_masked(true);
    EXPECT_EQ(k.strength(0, 0, 0, 3), 0);
    EXPECT_EQ(k.strength(0, 0, 0, 4), 4);
    EXPECT_EQ(k.strength(0, 0, 0, 255), 256);
    EXPECT_EQ(k.strength(0, 0, 0, 16), 16);

    // 16 bits: white against a black target is far beyond 32 bits.
    Kernel16 k16(3, 3, 1);
    k16.set_threshold(0.01f);
    k16.set_fade(1.0f);
    k16.set_colour(0.0, 0.0, 0.0, 1.0);
    EXPECT_EQ(k16.strength(65535, 65535, 65535, 65535), 0);
    EXPECT_EQ(k16.strength(0, 0, 655, 65535), 256);
    k16.set_masked(true);
    EXPECT_EQ(k16.strength(0, 0, 0, 1023), 0);
    EXPECT_EQ(k16.strength(0, 0, 0, 1024), 4);
}

// Where one paste lands: a 1x1 image one pixel left of and above the grid
// point, a 2x2 image over the point and the pixels left of and above it.
TEST(ColourBlurInternalTest, PastesLandAroundTheGridPoint)
{
    const int base[3] = {100, 100, 100};
    const int hit[3] = {0, 0, 0};
    for (int size : {1, 2, 3}) {
        auto picture = picture_with_spot(bgra8, 12, 12, base, ZIntPoint(6, 6), hit);
        auto pasted = make_flat(size, size, bgra8, 200);
        Kernel8 k(3, 3, 1);
        SparkleSettings s;
        s.step = 3;
        s.threshold = 0.0f;
        s.target[0] = s.target[1] = s.target[2] = 0.0;
        configure(k, s, 12, 12);
        auto out = run(k, *picture, *pasted, nullptr, 1);
        const int half = (size + 1) / 2;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                const bool covered = x >= 6 - half && x < 6 - half + size && y >= 6 - half && y < 6 - half + size;
                const int expected = covered ? 200 : (x == 6 && y == 6 ? 0 : 100);
                EXPECT_EQ(sample(*out, x, y, 1), expected) << size << " at " << x << "," << y;
                // The fourth channel is the picture's, pasted over or not.
                EXPECT_EQ(sample(*out, x, y, 3), 77);
            }
    }
}

TEST(ColourBlurInternalTest, WeakMatchesFadeZeroAndGreyPicturesOnlyCopy)
{
    const int base[3] = {100, 100, 100};
    // d^2 = 134 from the target pastes at 17/256, 136 does not paste.
    const int near[3] = {3, 5, 10};
    const int far[3] = {0, 6, 10};
    auto pasted = make_flat(3, 3, bgra8, 255);
    SparkleSettings s;
    s.step = 3;
    s.threshold = 0.01f;
    s.target[0] = s.target[1] = s.target[2] = 0.0;
    {
        auto picture = picture_with_spot(bgra8, 12, 12, base, ZIntPoint(6, 6), near);
        Kernel8 k(3, 3, 1);
        configure(k, s, 12, 12);
        auto out = run(k, *picture, *pasted, nullptr, 1);
        // (239 x 100 + 17 x 255) >> 8
        EXPECT_EQ(sample(*out, 4, 4, 0), (239 * 100 + 17 * 255) >> 8);
    }
    {
        auto picture = picture_with_spot(bgra8, 12, 12, base, ZIntPoint(6, 6), far);
        Kernel8 k(3, 3, 1);
        configure(k, s, 12, 12);
        auto out = run(k, *picture, *pasted, nullptr, 1);
        EXPECT_TRUE(same_pixels(*out, *picture, 4));
    }
    {
        auto picture = picture_with_spot(bgra8, 12, 12, base, ZIntPoint(6, 6), base);
        Kernel8 k(3, 3, 1);
        SparkleSettings f = s;
        f.fade = 0.0f;
        f.target[0] = f.target[1] = f.target[2] = 100.0 / 255.0 + 1e-9;
        configure(k, f, 12, 12);
        EXPECT_TRUE(same_pixels(*run(k, *picture, *pasted, nullptr, 3), *picture, 4));
    }
    {
        // A grey picture has no colour to test: the kernel copies it and
        // pastes nothing, reading nothing beyond its one channel.
        auto grey = make_flat(12, 12, grey8, 0);
        auto grey_pasted = make_flat(3, 3, grey8, 255);
        Kernel8 k(1, 1, 1);
        configure(k, s, 12, 12);
        auto out = make_flat(12, 12, grey8, 9);
        run_in_bands(k, {grey.get(), grey_pasted.get()}, *out, 2);
        EXPECT_TRUE(same_pixels(*out, *grey, 1));
    }
}

// The output is the sequential reference whatever the cut into bands and
// whichever part is computed, with and without a mask, at both depths, and
// when a worker index lies beyond the blend kernels made for the pool.
TEST(ColourBlurInternalTest, BandsAndPartsGiveTheSequentialResult)
{
    for (int type : {bgra8, bgra16}) {
        auto picture = make_scene(61, 47, type);
        auto pasted = make_pattern(7, 5, type, 3);
        auto mask = make_flat(61, 47, type == bgra8 ? grey8 : grey16, 0);
        for (int y = 0; y < 47; ++y)
            for (int x = 0; x < 61; ++x)
                set_sample(*mask, x, y, 0, ((x * 7 + y * 3) % 256) * (type == bgra8 ? 1 : 257));
        for (int mode : {0, 2, 5, 17}) {
            SparkleSettings s;
            s.step = 2;
            s.threshold = 0.1f;
            s.merge_type = mode;
            // The scene's own colour at its centre, so that pastes happen.
            const double top = type == bgra8 ? 255.0 : 65535.0;
            for (int c = 0; c < 3; ++c)
                s.target[c] = sample(*picture, 30, 23, c) / top;
            for (bool masked : {false, true}) {
                const auto expected = reference_sparkle(*picture, *pasted, masked ? mask.get() : nullptr, s);
                ASSERT_FALSE(same_pixels(*expected, *picture, 3)) << "the case must paste";
                std::unique_ptr<ColourBlurInternal> k;
                if (type == bgra8)
                    k = std::make_unique<Kernel8>(3, 3, 8);
                else
                    k = std::make_unique<Kernel16>(3, 3, 8);
                configure(*k, s, 61, 47, masked);
                for (int bands : {1, 8, 16}) {
                    auto out = run(*k, *picture, *pasted, masked ? mask.get() : nullptr, bands);
                    EXPECT_TRUE(same_pixels(*out, *expected, 4))
                        << "type " << type << " mode " << mode << " masked " << masked << " bands " << bands;
                }
                // A part alone, cut in three.
                const ZIntRect part(13, 9, 40, 31);
                auto out = make_flat(61, 47, type, 0xAB);
                std::vector<ZGeneralPixelMap*> inputs{picture.get(), pasted.get()};
                if (masked)
                    inputs.push_back(mask.get());
                run_in_bands(*k, inputs, *out, 3, part);
                EXPECT_TRUE(same_pixels(*crop(*out, part), *crop(*expected, part), 4))
                    << "type " << type << " mode " << mode << " masked " << masked;
            }
        }
    }
}

} // namespace
