// Mean-shift modes: two clusters of unit vectors, a single point, the
// weighted kernel against a plain Gaussian mean shift, vanishing weights,
// and equal results on one and on all worker threads.
#include "vision/descriptors/modes/VMeanShift.h"

#include "vision/core/numerics/VRandom.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Unit vectors at the given angles (2 x n).
VArray unit_vectors(const std::vector<double>& angles)
{
    // Each column is one point, the layout that the mode search and plain_mean_shift both read.
    VArray p(2, int(angles.size()));
    for (size_t j = 0; j < angles.size(); ++j) {
        p.set(0, int(j), std::cos(angles[j]));
        p.set(1, int(j), std::sin(angles[j]));
    }
    return p;
}

std::vector<double> two_clusters(unsigned seed)
{
    // The groups are 2.1 radians apart, a squared chord of about 3.0. With h = 0.1 the kernel
    // exp(-d^2 / h) is then about 1e-13, so neither group pulls on the other.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> jitter(-0.02, 0.02);
    std::vector<double> angles;
    for (int k = 0; k < 60; ++k)
        angles.push_back(0.3 + jitter(gen));
    for (int k = 0; k < 40; ++k)
        angles.push_back(2.4 + jitter(gen));
    return angles;
}

// The plain Gaussian mean shift, exp(-d^2 / h), from one start.
std::vector<double> plain_mean_shift(std::vector<double> x, const VArray& p, double h)
{
    for (int it = 0; it < 100; ++it) {
        std::vector<double> num(x.size(), 0.0);
        double den = 0.0;
        for (int j = 0; j < p.inq_no_cols(); ++j) {
            double d2 = 0.0;
            for (size_t d = 0; d < x.size(); ++d)
                d2 += (p.inq(int(d), j) - x[d]) * (p.inq(int(d), j) - x[d]);
            // Beyond this limit a term is below exp(-100), about 4e-44, and adds nothing that a
            // double sum would keep.
            if (d2 / h >= 100.0)
                continue;
            const double k = std::exp(-d2 / h);
            den += k;
            for (size_t d = 0; d < x.size(); ++d)
                num[d] += k * p.inq(int(d), j);
        }
        double e = 0.0;
        for (size_t d = 0; d < x.size(); ++d) {
            // The caller starts at a column of p, whose own term is exp(0) = 1, so den is at least
            // 1 in the first pass. A start far from all points would divide by zero.
            num[d] /= den;
            e += (num[d] - x[d]) * (num[d] - x[d]);
        }
        x = num;
        // Tested after x has moved, so the last step is kept. The limit is on the squared step,
        // which means a step of 1e-4.
        if (e <= 1e-8)
            break;
    }
    return x;
}

}  // namespace

TEST(VMeanShiftTest, TwoClustersOfUnitVectorsGiveTwoModesByCount)
{
    // Fixes the library's random state, so the search runs the same way each time.
    VRandSeed(11);
    const VMeanShift shift(0.1);
    const std::vector<VMeanShiftMode> modes = shift.find_modes_directional(unit_vectors(two_clusters(3)));
    ASSERT_EQ(modes.size(), 2u);
    // Modes come with the largest count first, which lets the test address them by index.
    EXPECT_EQ(modes[0].count, 60);
    EXPECT_EQ(modes[1].count, 40);
    EXPECT_NEAR(std::atan2(modes[0].position.inq(1), modes[0].position.inq(0)), 0.3, 0.02);
    EXPECT_NEAR(std::atan2(modes[1].position.inq(1), modes[1].position.inq(0)), 2.4, 0.02);
    // The mean of differing unit vectors is shorter than 1: two at +-0.02 radians average to
    // length 0.9998. A length of 1 within 1e-12 therefore needs the mode to be scaled back onto
    // the circle.
    EXPECT_NEAR(std::hypot(modes[0].position.inq(0), modes[0].position.inq(1)), 1.0, 1e-12);
}

TEST(VMeanShiftTest, SinglePointIsItsOwnMode)
{
    const VMeanShift shift(0.1);
    for (bool directional : {true, false}) {
        const VArray p = unit_vectors({0.7});
        VArray w(1, 1);
        // A lone weight cancels in the weighted mean, so 2.0 must not move the point. The count
        // below stays 1 because it counts points, not weight.
        w.set(0, 2.0);
        const auto modes = shift.find_modes(p, w, directional);
        ASSERT_EQ(modes.size(), 1u);
        EXPECT_EQ(modes[0].count, 1);
        EXPECT_NEAR(modes[0].position.inq(0), std::cos(0.7), 1e-12);
        EXPECT_NEAR(modes[0].position.inq(1), std::sin(0.7), 1e-12);
    }
    // No points give an empty list of modes, not a mode at some default place.
    EXPECT_TRUE(shift.find_modes_directional(VArray(2, 0)).empty());
}

TEST(VMeanShiftTest, UnitWeightsMakeAPlainGaussianMeanShift)
{
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const VMeanShift shift(0.1);
    for (int set = 0; set < 200; ++set) {
        // Sizes run from 5 to 44 while the start index s wraps within them: set 47 has n = 12 and
        // s = 11, the last column.
        const int n = 5 + set % 40;
        VArray p(2, n), w(1, n);
        for (int j = 0; j < n; ++j) {
            p.set(0, j, u(gen));
            p.set(1, j, u(gen));
            w.set(j, 1.0);
        }
        const int s = set % n;
        // The column range includes both ends, so (s, s) selects the single start point.
        const VArray ours = shift.converge_weighted(p.inq_cols(s, s), p, w);
        const std::vector<double> plain = plain_mean_shift({p.inq(0, s), p.inq(1, s)}, p, 0.1);
        // Both sides stop at a finite step, so agreement to 1e-12 depends on their stopping after
        // the same iteration, not just on reaching the same mode.
        ASSERT_NEAR(ours.inq(0), plain[0], 1e-12) << "set " << set;
        ASSERT_NEAR(ours.inq(1), plain[1], 1e-12) << "set " << set;
    }
}

TEST(VMeanShiftTest, StartWithoutWeightKeepsItsPlace)
{
    // The start carries weight 0 and lies far from the weighted points.
    VArray p(1, 3), w(1, 3);
    p.set(0, 0.0);
    p.set(1, 0.05);
    // The squared distance to the other points is about 2495, and exp(-24950) underflows to 0.
    // With its own weight 0 as well, the weights at this start sum to 0, and a plain weighted mean
    // would be 0 / 0.
    p.set(2, 50.0);
    w.set(0, 1.0);
    w.set(1, 1.0);
    w.set(2, 0.0);
    const VMeanShift shift(0.1);
    const VArray end = shift.converge_weighted(p.inq_cols(2, 2), p, w);
    EXPECT_EQ(end.inq(0), 50.0);
    VRandSeed(2);
    // The weightless start does not come back after its push, so only the
    // weighted pair remains, and nothing is NaN.
    const auto modes = shift.find_modes_weighted(p, w);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].count, 2);
    // The pair has equal weights and lies only 0.05 apart, so it shares one mode at its midpoint.
    EXPECT_NEAR(modes[0].position.inq(0), 0.025, 1e-6);
}

TEST(VMeanShiftTest, SameModesOnOneAndOnAllWorkerThreads)
{
    // Enough points for the weight loop to run on the workers.
    std::mt19937 gen(9);
    std::normal_distribution<double> g(0.0, 0.05);
    std::vector<double> angles;
    // Gives 2000 points around each of the angles 0, 1.1 and 2.2.
    for (int k = 0; k < 6000; ++k)
        angles.push_back((k % 3) * 1.1 + g(gen));
    const VArray p = unit_vectors(angles);
    const VMeanShift shift(0.1);
    VRandSeed(4);
    const auto many = shift.find_modes_directional(p);
    // Parallel regions kept to one thread.
    const int levels = omp_get_max_active_levels();
    omp_set_max_active_levels(0);
    // Seeded again with the same value, so that both runs draw the same random numbers and differ
    // only in the number of threads.
    VRandSeed(4);
    const auto one = shift.find_modes_directional(p);
    // Restored before the first assertion, since a failing ASSERT leaves the test at once and
    // later tests would keep the limit.
    omp_set_max_active_levels(levels);
    ASSERT_EQ(many.size(), one.size());
    ASSERT_GE(many.size(), 3u);
    for (size_t m = 0; m < many.size(); ++m) {
        EXPECT_EQ(many[m].count, one[m].count);
        // Exact equality: a floating-point sum whose order depended on the thread count could
        // differ in its last bits.
        EXPECT_EQ(many[m].position.inq(0), one[m].position.inq(0));
        EXPECT_EQ(many[m].position.inq(1), one[m].position.inq(1));
    }
}
