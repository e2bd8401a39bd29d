// VProbModelGauss: the three fits, densities and sampling.
#include "vision/framework/probability/VProbModelGauss.h"

#include "vision/core/numerics/VRandom.h"
#include "vision/core/numerics/VScalar.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;
using array_making::column;
using array_making::row;

namespace {

// The third argument is the variance, not the standard deviation, matching the order of the
// VProbModelGauss constructor used below.
double log_normal(double x, double m, double v) { return -0.5 * std::log(2 * M_PI * v) - (x - m) * (x - m) / (2 * v); }

}  // namespace

TEST(VProbModelGaussTest, MaximumLikelihoodAsRowOrColumn)
{
    // The same three values must give the same fit in either orientation. The variance divides by
    // n, not n - 1: (1 + 0 + 1) / 3 = 2/3.
    for (const VArray& data : {row({1, 2, 3}), column({1, 2, 3})}) {
        VProbModelGauss g;
        const double ll = g.fit_ml(data);
        EXPECT_DOUBLE_EQ(g.inq_mean(), 2.0);
        EXPECT_DOUBLE_EQ(g.inq_var(), 2.0 / 3);
        EXPECT_EQ(g.estimation_state, 1);
        EXPECT_NEAR(ll, log_normal(1, 2, 2.0 / 3) + log_normal(2, 2, 2.0 / 3) + log_normal(3, 2, 2.0 / 3), 1e-14);
    }
    VProbModelGauss g(5.0, 4.0);
    ReportCapture reports;
    // A 2 x 2 input is neither a row nor a column, so the fit returns 0.0, reports, and leaves the
    // mean 5 and variance 4 alone.
    EXPECT_EQ(g.fit_ml(VArray(2, 2)), 0.0);
    EXPECT_EQ(reports.single(), "VProbModelGauss:fit_ml - must be trained with vector\n");
    EXPECT_EQ(g.inq_mean(), 5.0);
    EXPECT_EQ(g.inq_var(), 4.0);
}

TEST(VProbModelGaussTest, MapAndBayesianFits)
{
    VProbModelGauss g;
    // With alpha, beta, gamma = 1 and delta = 0, the mean is (1 * 0 + 2) / (1 + 1) = 1. The
    // variance is (1 + 2 * 1 + 1) / (1 + 3 + 2) = 4/6.
    g.fit_map(row({2}), VNormInvGammaPrior(1, 1, 1, 0));
    EXPECT_DOUBLE_EQ(g.inq_mean(), 1.0);
    EXPECT_DOUBLE_EQ(g.inq_var(), 4.0 / 6);
    EXPECT_EQ(g.estimation_state, 2);

    {
        ReportCapture reports;
        // Unlike fit_ml, this fit refuses a column of three values, because it reads the rows as
        // dimensions.
        EXPECT_EQ(g.fit_map(column({1, 2, 3}), VNormInvGammaPrior()), 0.0);
        EXPECT_EQ(reports.single(), "VProbModelGauss:fit_map - number of dimensions must be one");
        EXPECT_DOUBLE_EQ(g.inq_mean(), 1.0);
    }

    // The conjugate update replaces the prior and leaves mean and variance.
    VProbModelGauss b(0.5, 2.0);
    b.fit_bayes(row({1, 3}), VNormInvGammaPrior(2, 3, 4, 1));
    EXPECT_EQ(b.inq_mean(), 0.5);
    EXPECT_EQ(b.inq_var(), 2.0);
    EXPECT_EQ(b.estimation_state, 3);
    const VNormInvGammaPrior& p = b.inq_prior();
    EXPECT_DOUBLE_EQ(p.alpha, 3.0);
    EXPECT_DOUBLE_EQ(p.gamma, 6.0);
    EXPECT_DOUBLE_EQ(p.delta, (4.0 + 4.0) / 6.0);
    // This is 3 + 5 + 2 - 64/12 = 4.667, where 64/12 is gamma * delta squared over two after the
    // update.
    EXPECT_DOUBLE_EQ(p.beta, 3.0 + 10.0 / 2 + 4.0 / 2 - 64.0 / 12);
}

TEST(VProbModelGaussTest, PredictiveDensityIntegratesToOne)
{
    VProbModelGauss g;
    g.fit_bayes(row({0.5, 1.5, 1.0, 2.0}), VNormInvGammaPrior(2, 1, 1, 0));
    double sum = 0.0;
    const double h = 0.001;
    // The updated alpha is 2 + 4/2 = 4, so the predictive density has heavier tails than a normal
    // one; the wide range keeps the lost mass far below the tolerance.
    for (double x = -60; x <= 60; x += h)
        sum += std::exp(g.inq_log_prob_bayes(x)) * h;
    EXPECT_NEAR(sum, 1.0, 1e-4);
}

TEST(VProbModelGaussTest, DensitiesAndSamples)
{
    VProbModelGauss g(1.0, 4.0);
    EXPECT_DOUBLE_EQ(g.inq_log_prob(2.0), log_normal(2, 1, 4));
    EXPECT_DOUBLE_EQ(g.inq_prob(2.0), std::exp(log_normal(2, 1, 4)));
    const VArray lp = g.inq_log_prob(column({0, 3}));
    ASSERT_EQ(lp.inq_no_rows(), 1);
    ASSERT_EQ(lp.inq_no_cols(), 2);
    EXPECT_DOUBLE_EQ(lp.inq(1), log_normal(3, 1, 4));
    {
        ReportCapture reports;
        EXPECT_TRUE(g.inq_log_prob(VArray(2, 2)).inq_is_empty());
        EXPECT_EQ(reports.single(), "VProbModelGauss:inq_log_prob - requires vector of univariate values\n");
    }
    VRandSeed(11u);
    double s1 = 0.0, s2 = 0.0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        const double x = g.inq_sample();
        s1 += x;
        s2 += x * x;
    }
    // The standard error of the mean is 2 / sqrt(200000), about 0.0045, and that of the variance
    // about 0.013, so both tolerances are more than four standard errors wide.
    EXPECT_NEAR(s1 / n, 1.0, 0.02);
    EXPECT_NEAR(s2 / n - (s1 / n) * (s1 / n), 4.0, 0.06);
}
