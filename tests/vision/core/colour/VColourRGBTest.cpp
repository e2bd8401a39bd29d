// VColourRGB: packed values, arrays, names, brightening, scaling, palette.
#include "vision/core/colour/VColourRGB.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

#include <QColor>

#include <gtest/gtest.h>

#include <vector>

using namespace TavikVisionLib;

namespace {

// Checks how VColourRGB turns numbers, arrays, Qt colours and names into three channels, and what
// its arithmetic does at the limits. The helper lists the channels as ints, so that a failure
// prints numbers. Channels wrap modulo 256 in conversions and scaling, while brightening limits
// its factor.
std::vector<int> channels(const VColourRGB& c) { return {c.r, c.g, c.b}; }

}  // namespace

TEST(VColourRGB, ConversionsKeepTheLowEightBits)
{
    // 1193046 is 18 * 65536 + 52 * 256 + 86, so red sits in the highest of the three bytes.
    EXPECT_EQ(channels(VColourRGB(1193046)), (std::vector<int>{18, 52, 86}));
    // Fractions are dropped and 300 wraps to 300 - 256 = 44.
    const double three[] = {10.9, 20.2, 300};
    EXPECT_EQ(channels(VColourRGB(VArray(three, 3))), (std::vector<int>{10, 20, 44}));
    // Four elements are not taken as a colour with something extra; the result is black.
    const double four[] = {1, 2, 3, 4};
    EXPECT_EQ(channels(VColourRGB(VArray(four, 4))), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(channels(VColourRGB(QColor(1, 2, 3))), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(VColourRGB(7, 8, 9).inq_qcolor(), QColor(7, 8, 9, 255));
    EXPECT_EQ(channels(VColourRGB(256 + 5, -1, 0)), (std::vector<int>{5, 255, 0}));
}

TEST(VColourRGB, NamesAreDecidedByTheirFirstKnownLetter)
{
    struct Case {
        const char* name;
        std::vector<int> rgb;
    };
    // The scan goes from the left: "black" is blue because its b comes before the k. "green" has
    // none of the known letters and falls back to red, as "x" does.
    const std::vector<Case> cases = {
        {"k", {0, 0, 0}},       {"w", {255, 255, 255}}, {"blue", {0, 0, 255}}, {"x", {255, 0, 0}},
        {"", {255, 0, 0}},      {"green", {255, 0, 0}}, {"black", {0, 0, 255}}, {"c", {0, 255, 255}},
        {"y", {255, 255, 0}},   {"m", {255, 0, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(channels(VColourRGB(VString(c.name))), c.rgb) << c.name;
}

TEST(VColourRGB, BrighteningStopsAtFullScaleWhileScalingWraps)
{
    // An amount of 1 asks for doubling, but 200 allows only a factor of 255 / 200 = 1.275. All
    // channels share it, which keeps their ratio: 100 becomes 127.5, stored as 127.
    EXPECT_EQ(channels(VColourRGB(100, 200, 50).inq_brightened(1)), (std::vector<int>{127, 255, 63}));
    EXPECT_EQ(channels(VColourRGB(10, 20, 30).inq_brightened(1)), (std::vector<int>{20, 40, 60}));
    // Black has no largest channel to divide by and must stay black.
    EXPECT_EQ(channels(VColourRGB(VColourRGB(0, 0, 0), 5.0)), (std::vector<int>{0, 0, 0}));
    // Here 200 * 2 = 400 wraps to 144.
    EXPECT_EQ(channels(VColourRGB(100, 200, 50).inq_scaled(2)), (std::vector<int>{200, 144, 100}));
    EXPECT_EQ(VColourRGB(0, 0, 0).inq_squared_distance(VColourRGB(1, 2, 3)), 14.0);
    EXPECT_EQ(VColourRGB::inq_palette_colour(17), VColourRGB::inq_palette_colour(1));
    EXPECT_EQ(channels(VColourRGB::inq_palette_colour(1)), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(channels(VColourRGB::inq_palette_colour(14)), (std::vector<int>{51, 153, 235}));
}
