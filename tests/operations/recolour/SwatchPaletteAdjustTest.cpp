// The palette tone adjustment: neutral controls give the palette back,
// exposure works in the gamma space, and no flat, black or white palette
// gives a value outside 0 to 255 whatever the controls.
#include "operations/recolour/SwatchPaletteAdjust.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Fills n colours of three entries each from a fixed seed, both ends of the range included: lo 60
// and hi 61 take the remainder by 2, so each entry is 60 or 61. The standard fixes the number
// sequence of mt19937, and the plain remainder keeps the palettes the same with each standard
// library, which a distribution class would not promise. hi must not be below lo.
ZShortVector random_palette(int n, int lo, int hi, uint32_t seed)
{
    std::mt19937 random(seed);
    ZShortVector p(3 * n);
    for (int i = 0; i < 3 * n; ++i)
        p[i] = static_cast<int16_t>(lo + int(random() % uint32_t(hi - lo + 1)));
    return p;
}

ZShortVector flat_palette(int n, int value)
{
    ZShortVector p(3 * n);
    p.fill(static_cast<int16_t>(value));
    return p;
}

}  // namespace

TEST(SwatchPaletteAdjustTest, NeutralControlsGiveThePaletteBackWithinOneLevel)
{
    const ZShortVector palette = random_palette(128, 0, 255, 1);
    const ZShortVector out = adjust_palette(palette, SwatchToneSettings());
    ASSERT_EQ(out.inq_count(), palette.inq_count());
    for (int i = 0; i < palette.inq_count(); ++i)
        EXPECT_NEAR(out[i], palette[i], 1) << i;
    // Also in another gamma space.
    SwatchToneSettings linear;
    // With gamma 1 the values pass through without a curve, so a mismatch between the curve and
    // its inverse cannot be what shifts them here.
    linear.gamma = 1.0;
    const ZShortVector same = adjust_palette(palette, linear);
    for (int i = 0; i < palette.inq_count(); ++i)
        EXPECT_NEAR(same[i], palette[i], 1) << i;
}

TEST(SwatchPaletteAdjustTest, ExposureDoublesInTheGammaSpaceAndCompressesHighlights)
{
    SwatchToneSettings up;
    up.exposure = 1.0;
    // A dark palette: nothing reaches the highlight rule.
    const ZShortVector dark = random_palette(64, 10, 150, 2);
    const ZShortVector brighter = adjust_palette(dark, up);
    // Doubling the light is a factor of 2^(1/2.2), about 1.37, on gamma-coded values. The darkest
    // entry, 10, goes to about 14 and the brightest possible, 150, to about 206, so the cap at 255
    // is not reached.
    for (int i = 0; i < dark.inq_count(); ++i)
        EXPECT_NEAR(brighter[i], std::min(255.0, dark[i] * std::pow(2.0, 1.0 / 2.2)), 1.0) << i;
    // A bright palette: values compress below full scale, order kept.
    const ZShortVector bright = random_palette(64, 100, 250, 3);
    // Here the plain factor would overshoot: 250 * 1.37 is about 343.
    const ZShortVector lifted = adjust_palette(bright, up);
    for (int i = 0; i < bright.inq_count(); ++i) {
        EXPECT_GE(lifted[i], bright[i]) << i;
        EXPECT_LE(lifted[i], 255) << i;
        // Starting at i % 3 and stepping by 3 compares entries of the same channel only: i = 7 is
        // held against 1, 4, 7 and so on. Equal results are allowed, since compression and
        // rounding can bring two levels together.
        for (int j = i % 3; j < bright.inq_count(); j += 3)
            if (bright[j] > bright[i]) {
                EXPECT_GE(lifted[j], lifted[i]) << i << " " << j;
            }
    }
}

TEST(SwatchPaletteAdjustTest, EveryControlKeepsFlatBlackAndWhitePalettesInRange)
{
    // The flat palettes have no spread to stretch or divide by, and the last one has a spread of
    // one level at most over just five colours.
    const ZShortVector palettes[] = {flat_palette(128, 0), flat_palette(128, 128), flat_palette(128, 255),
                                     random_palette(128, 0, 255, 4), random_palette(5, 60, 61, 5)};
    std::vector<SwatchToneSettings> settings;
    // Each sign pushes the signed controls to one end together, with tint opposed to temperature.
    // Three contrast methods and three reduced settings per sign make 12 settings, so 60 runs over
    // the five palettes.
    for (double v : {-1.0, 1.0}) {
        SwatchToneSettings s;
        s.auto_levels = 1.0;
        s.exposure = 5.0 * v;
        s.recovery = v;
        s.fill_light = v;
        s.blacks = v;
        s.contrast = v;
        s.dehaze = v;
        s.key = v;
        s.vibrance = v;
        s.saturation = v;
        s.colourfulness = 1.0;
        s.auto_white_balance = 1.0;
        s.temperature = v;
        s.tint = -v;
        for (int method = 0; method < 3; ++method) {
            s.contrast_method = method;
            settings.push_back(s);
        }
        SwatchToneSettings levels_only;
        levels_only.auto_levels = 1.0;  // zero spread on a flat palette
        settings.push_back(levels_only);
        SwatchToneSettings key_only;
        key_only.key = v;
        settings.push_back(key_only);
        SwatchToneSettings dehaze_only;
        dehaze_only.dehaze = v;
        settings.push_back(dehaze_only);
    }
    for (const ZShortVector& p : palettes)
        for (const SwatchToneSettings& s : settings) {
            const ZShortVector out = adjust_palette(p, s);
            ASSERT_EQ(out.inq_count(), p.inq_count());
            for (int i = 0; i < out.inq_count(); ++i) {
                // Asserting ends the test at the first bad value instead of reporting hundreds of
                // entries.
                ASSERT_GE(out[i], 0);
                ASSERT_LE(out[i], 255);
            }
        }
}

TEST(SwatchPaletteAdjustTest, SaturationZeroMakesGreysAndTemperatureWarms)
{
    const ZShortVector palette = random_palette(32, 20, 230, 6);
    SwatchToneSettings grey;
    grey.saturation = -1.0;
    const ZShortVector greys = adjust_palette(palette, grey);
    for (int i = 0; i < 32; ++i) {
        // Neighbouring channels may differ by one level of rounding, so the first and third may be
        // two apart.
        EXPECT_NEAR(greys[3 * i], greys[3 * i + 1], 1) << i;
        EXPECT_NEAR(greys[3 * i + 1], greys[3 * i + 2], 1) << i;
    }
    SwatchToneSettings warm;
    warm.temperature = 0.3;
    const ZShortVector warmer = adjust_palette(palette, warm);
    for (int i = 0; i < 32; ++i) {
        // Warming must not raise the entry at index 0, the blue end, nor lower the one at index 2,
        // the red end. Equality passes because a small shift can round away, and the middle entry
        // is left unchecked.
        EXPECT_LE(warmer[3 * i], palette[3 * i]) << i;
        EXPECT_GE(warmer[3 * i + 2], palette[3 * i + 2]) << i;
    }
}
