// The angle helpers: wrapping into a turn, the turn between two vectors and
// the short way between two angles, also for angles too large to lose a
// turn by subtraction.
#include "vision/geometry/segment/VAngles.h"

#include "vision/geometry/point/VPoint2D.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;

TEST(VAngles, WrappingAndDifferences)
{
    struct Case {
        const char* name;
        double got, expected;
    } cases[] = {
        {"wrap 3pi/2", VWrapAngle(1.5 * M_PI), -0.5 * M_PI},
        {"wrap pi", VWrapAngle(M_PI), -M_PI},
        {"wrap -pi", VWrapAngle(-M_PI), -M_PI},
        {"wrap -7pi/2", VWrapAngle(-3.5 * M_PI), 0.5 * M_PI},
        {"positive -pi/2", VWrapAnglePositive(-0.5 * M_PI), 1.5 * M_PI},
        {"positive 2pi", VWrapAnglePositive(2 * M_PI), 0.0},
        {"between x and y", VAngleBetween(VPoint2D(1, 0), VPoint2D(0, 1)), 0.5 * M_PI},
        {"between y and x", VAngleBetween(VPoint2D(0, 1), VPoint2D(1, 0)), 1.5 * M_PI},
        {"difference across 0", VAngleDifference(0.1, 2 * M_PI - 0.1), 0.2},
        {"difference of -1 and 1", VAngleDifference(1, -1), 2.0},
        {"difference with b of 5pi", VAngleDifference(0, 5 * M_PI), M_PI},
        {"difference of a of 7pi", VAngleDifference(7 * M_PI, 0.5), M_PI - 0.5},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.got, c.expected, 1e-12) << c.name;
}

TEST(VAngles, HugeAnglesWrapInsteadOfLoopingForever)
{
    // 1e20 - 2 pi is 1e20 again: subtracting turns one by one never ends.
    for (double x : {1e20, -1e20, 3e300, 1e7 + 0.5}) {
        const double w = VWrapAngle(x);
        EXPECT_GE(w, -M_PI) << x;
        EXPECT_LT(w, M_PI) << x;
        // Whole turns of the double 2 pi come off exactly.
        double expected = std::fmod(x, 2 * M_PI);
        if (expected < -M_PI)
            expected += 2 * M_PI;
        if (expected >= M_PI)
            expected -= 2 * M_PI;
        EXPECT_DOUBLE_EQ(w, expected) << x;
        const double p = VWrapAnglePositive(x);
        EXPECT_GE(p, 0.0) << x;
        EXPECT_LT(p, 2 * M_PI) << x;
        const double d = VAngleDifference(0.0, x);
        EXPECT_GE(d, 0.0) << x;
        EXPECT_LE(d, M_PI) << x;
    }
    EXPECT_TRUE(std::isnan(VAngleDifference(INFINITY, 0)));
}
