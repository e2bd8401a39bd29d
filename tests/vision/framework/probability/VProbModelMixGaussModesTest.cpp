// VProbModelMixGauss: the mode search, the prediction of missing entries and
// the derivatives of the density.
#include "vision/framework/probability/VProbModelMixGauss.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;
using array_making::column;
using array_making::matrix;

namespace {

// Both components share the covariance c and take the weights w0 and 1 - w0. The dimension comes
// from m0 alone, so m1 must have as many entries.
VProbModelMixGauss two_components(const VArray& m0, const VArray& m1, const VArray& c, double w0)
{
    VProbModelMixGauss mix(m0.inq_count(), 2, full);
    mix.set_gaussian(0, VProbModelMVarGauss(m0, c));
    mix.set_gaussian(1, VProbModelMVarGauss(m1, c));
    mix.set_weights(VProbModelCat(column({w0, 1 - w0})));
    return mix;
}

}  // namespace

TEST(VProbModelMixGaussModesTest, ModesOfSimpleMixtures)
{
    VProbModelMixGauss one(2, 1, full);
    one.set_gaussian(0, VProbModelMVarGauss(column({1.5, -2}), matrix(2, 2, {1, 0.3, 0.3, 0.5})));
    const VArray mode = one.inq_mode();
    ASSERT_EQ(mode.inq_count(), 2);
    EXPECT_NEAR(mode.inq(0), 1.5, 1e-4);
    EXPECT_NEAR(mode.inq(1), -2.0, 1e-4);

    // Equal, far-apart components: the point reached from the first mean.
    const VArray c = matrix(2, 2, {1, 0, 0, 1});
    // With equal weights and one covariance the two peaks are equally high. The exact comparison
    // below requires the tie to go to the first component, down to the last bit.
    VProbModelMixGauss equal = two_components(column({0, 0}), column({20, 0}), c, 0.5);
    const VArray from_first = equal.find_local_mode(column({0, 0}));
    const VArray best = equal.inq_mode();
    EXPECT_TRUE(best == from_first);
    EXPECT_NEAR(best.inq(0), 0.0, 1e-4);

    // A heavier second component wins.
    VProbModelMixGauss heavier = two_components(column({0, 0}), column({20, 0}), c, 0.3);
    // With equal covariances the peak heights go by the weights, 0.7 against 0.3, so the search
    // must not stop at the first component's mode.
    EXPECT_NEAR(heavier.inq_mode().inq(0), 20.0, 1e-4);

    // Without components: an empty mode.
    EXPECT_TRUE(VProbModelMixGauss().inq_mode().inq_is_empty());
}

TEST(VProbModelMixGaussModesTest, PredictsMissingEntries)
{
    const VArray c = matrix(2, 2, {1, 0.8, 0.8, 1});
    VProbModelMixGauss mix = two_components(column({0, 0}), column({10, 10}), c, 0.5);
    // Nothing missing: x itself.
    EXPECT_TRUE(mix.predict_missing(column({3, 4}), column({0, 0})) == column({3, 4}));
    // The first entry known near the second component: its conditional mean.
    const VArray filled = mix.predict_missing(column({9, 0}), column({0, 1}));
    ASSERT_EQ(filled.inq_count(), 2);
    EXPECT_EQ(filled.inq(0), 9.0);
    // The expected value is 9.2. At a first entry of 9 the first component's weight is down by
    // about exp(-40), too little to pull the result.
    EXPECT_NEAR(filled.inq(1), 10 + 0.8 * (9 - 10), 1e-3);
    // Everything missing: the mode.
    const VArray all = mix.predict_missing(column({5, 5}), column({1, 1}));
    EXPECT_NEAR(all.inq(0), 0.0, 1e-4);

    ReportCapture capture;
    // Each call must give an empty array and one report: first x has three entries for a 2-D
    // mixture, then a flag is neither 0 nor 1.
    EXPECT_TRUE(mix.predict_missing(column({1, 2, 3}), column({0, 0, 1})).inq_is_empty());
    EXPECT_TRUE(mix.predict_missing(column({1, 2}), column({0, 2})).inq_is_empty());
    EXPECT_EQ(capture.texts().size(), 2);
}

TEST(VProbModelMixGaussModesTest, DerivativesAgreeWithCentralDifferences)
{
    VProbModelMixGauss one(2, 1, full);
    one.set_gaussian(0, VProbModelMVarGauss(column({1, 2}), matrix(2, 2, {2, 0.5, 0.5, 1})));
    const VArray at_mean = one.inq_dprob_dx(column({1, 2}));
    EXPECT_NEAR(at_mean.inq(0), 0.0, 1e-15);
    EXPECT_NEAR(at_mean.inq(1), 0.0, 1e-15);

    // The components overlap, so both contribute to the density and its slope at the points
    // tested.
    VProbModelMixGauss mix =
        two_components(column({0, 0}), column({1.5, 1}), matrix(2, 2, {1, 0.2, 0.2, 0.7}), 0.35);
    // The truncation error of a central difference goes with h * h = 1e-10 and rounding adds about
    // 1e-11, both well below the 1e-7 allowed.
    const double h = 1e-5;
    for (const VArray& x : {column({0.3, -0.4}), column({1.2, 0.9}), column({-1, 2})}) {
        const VArray dx = mix.inq_dprob_dx(x);
        const VArray dm = mix.inq_dprob_dmean(1, x);
        for (int i = 0; i < 2; ++i) {
            VArray up = x, down = x;
            up.add(i, h);
            down.add(i, -h);
            EXPECT_NEAR(dx.inq(i), (mix.inq_prob(up) - mix.inq_prob(down)) / (2 * h), 1e-7);
            // Moving component 1's mean by +h is moving x by -h for it alone.
            VProbModelMixGauss shifted_up = mix, shifted_down = mix;
            VArray m_up = mix.inq_mean(1), m_down = mix.inq_mean(1);
            m_up.add(i, h);
            m_down.add(i, -h);
            // The mean is changed in place through the pointer, so each copy must own its
            // components: mix has to stay unshifted for the next coordinate.
            shifted_up.inq_p_gaussian(1)->set_mean(m_up);
            shifted_down.inq_p_gaussian(1)->set_mean(m_down);
            EXPECT_NEAR(dm.inq(i), (shifted_up.inq_prob(x) - shifted_down.inq_prob(x)) / (2 * h), 1e-7);
        }
    }
}
