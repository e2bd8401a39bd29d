// The standard normal functions against the C library's erfc and a
// bisection on it.
#include "vision/framework/probability/VNormalDistribution.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;

namespace {

double reference_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// Phi^-1(p) by bisection on the reference distribution function.
double reference_quantile(double p)
{
    double lo = -40.0;
    double hi = 40.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2.0;
        if (reference_cdf(mid) < p)
            lo = mid;
        else
            hi = mid;
    }
    return (lo + hi) / 2.0;
}

}  // namespace

TEST(VNormalDistributionTest, FixedValues)
{
    EXPECT_EQ(VNormCdf(0.0), 0.5);
    EXPECT_EQ(VNormCdf(-40.0), 0.0);
    EXPECT_NEAR(VNormPdf(0.0), 0.3989422804014327, 1e-15);
    EXPECT_NEAR(VNormPdf(1.5), std::exp(-1.125) / std::sqrt(2.0 * M_PI), 1e-15);
    // p <= 0 and p >= 1 are answered at the break points.
    EXPECT_EQ(VNormInv(0.0), VNormInv(0.002425));
    EXPECT_EQ(VNormInv(-1.0), VNormInv(0.002425));
    EXPECT_EQ(VNormInv(1.0), VNormInv(0.997575));
    // The search stays inside [0, 1]: Phi(0) = 0.5 > 0.3 drives it to 2^-10.
    EXPECT_DOUBLE_EQ(VNormCdfInvBisect(0.3), std::ldexp(1.0, -10));
    EXPECT_NEAR(VNormCdfInvBisect(VNormCdf(0.4)), 0.4, 0.001);
}

TEST(VNormalDistributionTest, CdfMatchesErfcOverTheRange)
{
    for (double x = -8.0; x <= 8.0; x += 0.003125) {
        const double expected = reference_cdf(x);
        const double got = VNormCdf(x);
        if (expected < 2.220446049250313e-16)
            EXPECT_EQ(got, 0.0) << x;
        else
            EXPECT_LE(std::fabs(got - expected), 1e-13 * expected) << x;
    }
    EXPECT_EQ(VNormCdf(-9.0), 0.0);
    EXPECT_EQ(VNormCdf(9.0), 1.0);
}

TEST(VNormalDistributionTest, QuantileMatchesBisectionWhereEachFormulaHolds)
{
    // Below and above the tail break points, and inside the range the
    // central formula was fitted on.
    const double lows[] = {1e-300, 1e-20, 1e-10, 1e-5, 1e-4, 0.001, 0.002, 0.0024};
    for (double p : lows) {
        const double r = reference_quantile(p);
        EXPECT_LE(std::fabs(VNormInv(p) - r), 1.2e-9 * std::fabs(r)) << p;
    }
    // Near 1 a double resolves 1 - p only where it is exact: powers of two,
    // against the lower tail by symmetry.
    for (int k : {9, 12, 20, 30, 45}) {
        const double small = std::ldexp(1.0, -k);
        const double r = -reference_quantile(small);
        EXPECT_LE(std::fabs(VNormInv(1.0 - small) - r), 1.2e-9 * std::fabs(r)) << k;
    }
    for (double p = 0.02425; p <= 0.97575; p += 0.0075) {
        const double r = reference_quantile(p);
        EXPECT_LE(std::fabs(VNormInv(p) - r), 1.2e-9 * std::fabs(r) + 1e-15) << p;
    }
}
