// Float colour operations: compositing, interpolation, luminance, the
// key-value form and the 16-bit level of an int.
#include "pixelmaps/map/ZFloatColour.h"

#include "foundation/kv/ZKVFloat.h"
#include "foundation/text/ZString.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

void expect_colour(const ZF32_Pixel& c, float r, float g, float b, float a)
{
    EXPECT_FLOAT_EQ(c.red, r);
    EXPECT_FLOAT_EQ(c.green, g);
    EXPECT_FLOAT_EQ(c.blue, b);
    EXPECT_FLOAT_EQ(c.alpha, a);
}

} // namespace

TEST(ZFloatColourTest, CompositeOver)
{
    const ZF32_Pixel backdrop(0.2f, 0.4f, 0.6f, 0.5f);

    // A source alpha of 0 (or at most 0.000001) changes nothing.
    ZF32_Pixel c = backdrop;
    ZFloatColour::composite_over(c, ZF32_Pixel(1.0f, 1.0f, 1.0f, 0.0000005f));
    expect_colour(c, 0.2f, 0.4f, 0.6f, 0.5f);

    // An opaque source replaces the colour.
    c = backdrop;
    ZFloatColour::composite_over(c, ZF32_Pixel(0.9f, 0.8f, 0.7f, 1.0f));
    expect_colour(c, 0.9f, 0.8f, 0.7f, 1.0f);

    // Over a transparent colour the source stands with its own alpha.
    c = ZF32_Pixel(0.1f, 0.1f, 0.1f, 0.0f);
    ZFloatColour::composite_over(c, ZF32_Pixel(0.9f, 0.8f, 0.7f, 0.25f));
    expect_colour(c, 0.9f, 0.8f, 0.7f, 0.25f);

    // In between: alpha' = 0.5 + 0.5 - 0.25 and each component
    // (s * 0.5 + c * 0.5 * 0.5) / 0.75.
    c = backdrop;
    ZFloatColour::composite_over(c, ZF32_Pixel(1.0f, 0.0f, 0.5f, 0.5f));
    expect_colour(c, (0.5 + 0.2 * 0.25) / 0.75, (0.4 * 0.25) / 0.75, (0.25 + 0.6 * 0.25) / 0.75, 0.75f);

    // Alphas outside 0..1 that cancel out give no NaN.
    c = ZF32_Pixel(0.3f, 0.3f, 0.3f, 2.0f);
    ZFloatColour::composite_over(c, ZF32_Pixel(0.9f, 0.8f, 0.7f, 2.0f));
    expect_colour(c, 0.9f, 0.8f, 0.7f, 0.0f);
}

TEST(ZFloatColourTest, InterpolationAndLuminance)
{
    const ZF32_Pixel a(0.0f, 0.5f, 1.0f, 0.2f);
    const ZF32_Pixel b(1.0f, 0.5f, 0.0f, 0.6f);
    expect_colour(ZFloatColour::interpolated(a, b, 0.0), 0.0f, 0.5f, 1.0f, 0.2f);
    expect_colour(ZFloatColour::interpolated(a, b, 1.0), 1.0f, 0.5f, 0.0f, 0.6f);
    expect_colour(ZFloatColour::interpolated(a, b, 0.25), 0.25f, 0.5f, 0.75f, 0.3f);

    ZF32_Pixel c = a;
    ZFloatColour::interpolate(c, b, 0.5);
    expect_colour(c, 0.5f, 0.5f, 0.5f, 0.4f);

    EXPECT_DOUBLE_EQ(ZFloatColour::inq_luminance(ZF32_Pixel(1.0f, 0.0f, 0.0f)), 0.3);
    EXPECT_NEAR(ZFloatColour::inq_luminance(ZF32_Pixel(0.5f, 0.25f, 1.0f)), 0.15 + 0.15 + 0.1, 1e-7);

    ZFloatColour::clear(c);
    expect_colour(c, 0.0f, 0.0f, 0.0f, 0.0f);
}

TEST(ZFloatColourTest, KeyValueFormHoldsRedGreenBlueAlpha)
{
    const std::unique_ptr<ZKVFloat> kv(ZFloatColour::to_kv(ZF32_Pixel(0.25f, 0.5f, 0.75f, 1.0f), ZString("tint")));
    ASSERT_EQ(kv->inq_count(), 4);
    EXPECT_EQ(kv->inq_key(), ZString("tint"));
    EXPECT_EQ((*kv)[0], 0.25);
    EXPECT_EQ((*kv)[1], 0.5);
    EXPECT_EQ((*kv)[2], 0.75);
    EXPECT_EQ((*kv)[3], 1.0);
    EXPECT_EQ(kv->inq_mode(), 0);
    EXPECT_EQ(kv->inq_precision(), 6);
    // It reads back as the same colour.
    expect_colour(ZF32_Pixel(*kv), 0.25f, 0.5f, 0.75f, 1.0f);
}

TEST(ZFloatColourTest, ToWordKeepsTheLow16Bits)
{
    EXPECT_EQ(to_word(0), 0);
    EXPECT_EQ(to_word(65535), 65535);
    EXPECT_EQ(to_word(65536), 0);
    EXPECT_EQ(to_word(70000), 70000 - 65536);
    EXPECT_EQ(to_word(-1), 65535);
}
