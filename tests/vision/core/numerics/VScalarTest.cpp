// Scalar helpers: selection, rounding, gamma functions and the small test
// functions.
#include "vision/core/numerics/VScalar.h"

#include "vision/core/array/VArray.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace TavikVisionLib;

// On a tie the two-argument forms return the second index, as in VArgMax(2, 2) = 1, while the
// forms with three or four arguments return the first of the tied ones, as in VArgMax(1, 5, 5) =
// 1. Code that relies on tie order can't swap one form for another.
TEST(VScalar, SelectionTiesFollowTheArgumentOrder)
{
    struct Case {
        int got, expected;
    } cases[] = {
        {VArgMax(2, 2), 1},       {VArgMax(3, 2), 0},       {VArgMax(5, 5, 1), 0},    {VArgMax(1, 5, 5), 1},
        {VArgMax(1, 2, 3), 2},    {VArgMax(1, 2, 3, 4), 3}, {VArgMax(4, 4, 4, 4), 0}, {VArgMax(1, 3, 3, 2), 1},
        {VArgMax(1, 2, 3, 3), 2}, {VArgMin(3, 3), 1},       {VArgMin(2, 3), 0},       {VArgMin(1, 1, 5), 0},
        {VArgMin(5, 1, 1), 1},    {VArgMin(3, 2, 1), 2},    {VArgMin(4, 3, 2, 1), 3}, {VArgMin(2, 2, 1, 1), 2},
    };
    int i = 0;
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << "case " << i++;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Comparisons with NaN are false, and the second argument is then the result: a NaN in first
    // place is dropped, and one in second place is passed on.
    EXPECT_EQ(VMax(nan, 2.0), 2.0);
    EXPECT_TRUE(std::isnan(VMax(2.0, nan)));
    EXPECT_EQ(VMin(nan, 2.0), 2.0);
    EXPECT_EQ(VMax(1.0, 4.0, 2.0, 3.0), 4.0);
    EXPECT_EQ(VMin(1.0, 4.0, -2.0), -2.0);
}

TEST(VScalar, RoundingAndClampingTables)
{
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The even and odd columns hold
    // the nearest integer of that parity, so 3.2 gives 4 and 3, and an exact 3.0 goes up to the
    // even 4. The byte column truncates before it limits, so 2.9 gives 2, 300.7 gives 255 and
    // negative values give 0.
    struct Case {
        double x;
        int round, even, odd, floor, ceil, byte;
    } cases[] = {
        {2.5, 3, 2, 3, 2, 3, 2},     {-2.5, -3, -2, -3, -3, -1, 0}, {3.2, 3, 4, 3, 3, 4, 3},
        {2.9, 3, 2, 3, 2, 3, 2},     {-3.2, -3, -4, -3, -4, -2, 0}, {-2.9, -3, -2, -3, -3, -1, 0},
        {-2.2, -2, -2, -3, -3, -1, 0}, {1.2, 1, 2, 1, 1, 2, 1},       {3.0, 3, 4, 3, 3, 3, 3},
        {-1.5, -2, -2, -1, -2, 0, 0}, {300.7, 301, 300, 301, 300, 301, 255}, {-0.3, 0, 0, -1, -1, 0, 0},
        {12.9, 13, 12, 13, 12, 13, 12}, {0.0, 0, 0, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VRound(c.x), c.round) << c.x;
        EXPECT_EQ(VRoundEven(c.x), c.even) << c.x;
        EXPECT_EQ(VRoundOdd(c.x), c.odd) << c.x;
        EXPECT_EQ(VFloor(c.x), c.floor) << c.x;
        EXPECT_EQ(VCeil(c.x), c.ceil) << c.x;
        EXPECT_EQ(VClampToByte(c.x), c.byte) << c.x;
    }
    EXPECT_EQ(VClamp(5.0, 0.0, 2.0), 2.0);
    EXPECT_EQ(VClamp(-5, 0, 2), 0);
    // The lower end is not part of the interval. VIsClose is strict as well: a difference of
    // exactly 0.5 is not within 0.5.
    EXPECT_FALSE(VIsBetween(1.0, 1.0, 2.0));
    EXPECT_TRUE(VIsBetween(1.5, 1.0, 2.0));
    EXPECT_FALSE(VIsClose(1.0, 1.5, 0.5));
    EXPECT_TRUE(VIsInteger(-3.0));
    EXPECT_FALSE(VIsInteger(2.5));
    EXPECT_TRUE(VIsNotFinite(std::numeric_limits<double>::infinity()));
}

TEST(VScalar, ModuloSignAndSmallFunctions)
{
    // The result takes the sign of the divisor, as x - y * floor(x / y) does: -1 + 3 = 2 for (-1,
    // 3), and 7 - 9 = -2 for (7, -3).
    EXPECT_EQ(VMod(-1, 3), 2.0);
    EXPECT_EQ(VMod(7, 3), 1.0);
    EXPECT_EQ(VMod(7, -3), -2.0);
    EXPECT_EQ(VMod(5.5, 2), 1.5);
    // Zero counts as positive and NaN as negative, so the result is never 0 for these inputs.
    EXPECT_EQ(VSign(0.0), 1.0);
    EXPECT_EQ(VSign(std::numeric_limits<double>::quiet_NaN()), -1.0);
    EXPECT_EQ(VStep(-0.1), 0.0);
    EXPECT_EQ(VPositivePart(-2.0), 0.0);
    EXPECT_EQ(VSigmoid(0.0), 0.5);
    EXPECT_NEAR(VLogit(VSigmoid(1.7)), 1.7, 1e-12);
    EXPECT_DOUBLE_EQ(VLog2(8.0), 3.0);
    EXPECT_DOUBLE_EQ(VLogBase(1000.0, 10.0), 3.0);
    EXPECT_EQ(VRosenbrock(1.0, 1.0), 0.0);
    // (1 - x)^2 + 100 (y - x^2)^2 at (0, 1) is 1 + 100 = 101.
    EXPECT_EQ(VRosenbrock(0.0, 1.0), 101.0);
    // The gradient vanishes at the minimum (1, 1). The resulting zeros then serve as the point (0,
    // 0), where the x derivative is -2 (1 - 0) = -2.
    VArray g = VRosenbrockGradient(1.0, 1.0);
    EXPECT_EQ(g.inq_no_rows(), 2);
    EXPECT_EQ(g.inq(0), 0.0);
    EXPECT_EQ(g.inq(1), 0.0);
    EXPECT_EQ(VRosenbrockGradient(g).inq(0), -2.0);  // at (0, 0)
    VArray soft = VSoftmax(VArray(1, 2));
    EXPECT_EQ(soft.inq(0), 0.5);
    EXPECT_EQ(soft.inq(1), 0.5);
}

TEST(VScalar, GammaFunctionsAgreeWithTheStandardLibrary)
{
    // Fine steps below 2, coarser ones up to 171, close to where the gamma function exceeds the
    // range of a double.
    for (double x = 0.001; x <= 171.0; x += x < 2 ? 0.001 : 0.0973) {
        const double g = VGamma(x), expected = std::tgamma(x);
        // Gamma grows to huge values, so its error is measured as a ratio. Its logarithm is zero
        // at 1 and 2, where a ratio would fail, so that error is absolute.
        ASSERT_NEAR(g / expected, 1.0, 1e-12) << x;
        ASSERT_NEAR(VLogGamma(x), std::lgamma(x), 1e-12) << x;
    }
    EXPECT_NEAR(VGamma(5.0), 24.0, 1e-12);
    EXPECT_NEAR(VGamma(0.5), std::sqrt(std::acos(-1.0)), 1e-14);
    EXPECT_NEAR(VLogGamma(20.0), 39.3398841872, 1e-10);
    EXPECT_EQ(VGamma(200.0), std::numeric_limits<double>::infinity());
    // For so small an x the expected value is the short form 1 / (x (1 + c x)), c being Euler's
    // constant. It departs from the true gamma by about 1.6e-7 in relative terms, so this point
    // would not pass the loop's 1e-12 check, which starts at 0.001.
    EXPECT_NEAR(VGamma(0.0005) * 0.0005, 1.0 / (1.0 + 0.5772156649015329 * 0.0005), 1e-15);

    ReportCapture reports;
    // Zero and negative arguments return 0 and file a report, even -1.5, where gamma itself is
    // finite.
    EXPECT_EQ(VGamma(0.0), 0.0);
    EXPECT_EQ(VGamma(-1.5), 0.0);
    EXPECT_EQ(VLogGamma(0.0), 0.0);
    EXPECT_EQ(reports.texts(), QStringList({"VGamma - argument must be positive", "VGamma - argument must be positive",
                                            "VLogGamma:: argument must be positive"}));
}
