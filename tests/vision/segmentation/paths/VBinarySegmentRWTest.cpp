/*
 * Compares the random walker segmentation with a dense reference solver and checks seed handling,
 * reports and boxes without usable seeds. The reference links neighbouring pixels by weights that
 * fall with their difference, fixes the seeded pixels at their labels and solves a linear system
 * for the others. Seeds are given in image coordinates while results are indexed from the corner
 * of the box, so the reference shifts each seed by top and left.
 */
#include "vision/segmentation/paths/VBinarySegmentRW.h"

#include "tests/vision/support/EigenReference.h"
#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Row and column count from the image corner, not from the box.
struct Seed {
    int row, col, label;
};


// The random walker solved densely, straight from its definition.
std::vector<double> dense_walker(const VArray& image, int left, int top, int w, int h, const std::vector<Seed>& seeds)
{
    const int n = w * h;
    Eigen::MatrixXd L = Eigen::MatrixXd::Zero(n, n);
    // Adds one link to the graph Laplacian: the negated weight off the diagonal and the weight on
    // both diagonal entries, so that each row sums to zero.
    auto join = [&](int p, int q, int r1, int c1, int r2, int c2) {
        double d = 0.0;
        for (int l = 0; l < image.inq_no_layers(); ++l) {
            const double diff = image.inq(top + r1, left + c1, l) - image.inq(top + r2, left + c2, l);
            d += diff * diff;
        }
        // The floor takes over once d passes about 921, which is 200 times ln 100. It also keeps
        // all neighbours linked, so one seed is enough to make the system solvable.
        const double weight = std::max(std::exp(-d / 200.0), 0.01);
        L(p, q) = L(q, p) = -weight;
        L(p, p) += weight;
        L(q, q) += weight;
    };
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // Linking only to the right and downwards adds each pair once; going both ways would
            // double the diagonal.
            if (c + 1 < w)
                join(r * w + c, r * w + c + 1, r, c, r, c + 1);
            if (r + 1 < h)
                join(r * w + c, (r + 1) * w + c, r, c, r + 1, c);
        }
    std::vector<int> label(size_t(n), -1);
    // A later seed on the same pixel overwrites the earlier one, the rule that the segmentation
    // has to follow too. Seeds must lie inside the box, as the index is not checked.
    for (const Seed& s : seeds)
        label[size_t((s.row - top) * w + s.col - left)] = s.label;
    std::vector<int> u, m;
    for (int i = 0; i < n; ++i)
        (label[size_t(i)] < 0 ? u : m).push_back(i);
    Eigen::MatrixXd luu(u.size(), u.size());
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(Eigen::Index(u.size()));
    for (size_t i = 0; i < u.size(); ++i) {
        for (size_t j = 0; j < u.size(); ++j)
            luu(Eigen::Index(i), Eigen::Index(j)) = L(u[i], u[j]);
        // L holds the negated weight, so subtracting adds weight times label: only seeds with
        // label 1 contribute.
        for (int k : m)
            rhs(Eigen::Index(i)) -= L(u[i], k) * label[size_t(k)];
    }
    const Eigen::VectorXd x = eigen_reference::full_lu_solve(luu, rhs);
    std::vector<double> out(static_cast<size_t>(n));
    // Unseeded pixels hold -1 only until the next loop writes their solved values.
    for (int i = 0; i < n; ++i)
        out[size_t(i)] = label[size_t(i)];
    for (size_t i = 0; i < u.size(); ++i)
        out[size_t(u[i])] = x(Eigen::Index(i));
    return out;
}

std::vector<double> walk_values(const VArray& a)
{
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

}  // namespace

TEST(VBinarySegmentRWTest, NewInstanceAndWeights)
{
    VBinarySegmentRW rw;
    EXPECT_EQ(rw.inq_n_seeds(), 0);
    EXPECT_EQ(rw.inq_beta(), 200.0);
    EXPECT_EQ(rw.inq_link_weight(0.0), 1.0);  // uniform image
    // 800 / 200 gives exp(-4), about 0.018, which is still above the floor of 0.01.
    EXPECT_EQ(rw.inq_link_weight(800.0), std::exp(-4.0));
    EXPECT_EQ(rw.inq_link_weight(1e6), 0.01);  // a strong edge floors the weight
    ReportCapture reports;
    rw.set_seed(0, 0, 2);
    rw.set_seed(0, 0, -1);
    EXPECT_EQ(rw.inq_n_seeds(), 0);
    EXPECT_EQ(reports.texts(), QStringList({"VBinarySegmentRW::set_seed - Label should be 0 or 1. Seed not used\n",
                                            "VBinarySegmentRW::set_seed - Label should be 0 or 1. Seed not used\n"}));
}

TEST(VBinarySegmentRWTest, EqualsADenseSolveOfTheSameSystem)
{
    std::mt19937 rng(610);
    std::uniform_int_distribution<int> level(0, 3);
    for (int trial = 0; trial < 12; ++trial) {
        const int rows = 17, cols = 16;
        // Levels 0, 8, 16, 24 (strong steps floor at 0.01) in 1 or 3 layers.
        const int layers = trial % 2 == 0 ? 3 : 1;
        VArray image(rows, cols, layers);
        // In one layer the largest step is 24, and 576 gives a weight of about 0.056. Only the
        // trials with three layers, where d can reach 1728, get down to the floor.
        for (int i = 0; i < image.inq_count(); ++i)
            image.set(i, 8.0 * level(rng));
        const int w = 1 + int(rng() % 15), h = 1 + int(rng() % 15);
        // The offsets run up to cols - w and rows - h, so the box never leaves the image.
        const int left = int(rng() % unsigned(cols - w + 1)), top = int(rng() % unsigned(rows - h + 1));
        std::vector<Seed> seeds;
        const int count = 1 + int(rng() % 6);
        // Seeds are drawn inside the box, as the dense solver requires. Labels alternate from 0,
        // so a single seed is always a 0, and two seeds may fall on the same pixel.
        for (int k = 0; k < count; ++k)
            seeds.push_back({top + int(rng() % unsigned(h)), left + int(rng() % unsigned(w)), k % 2});
        VBinarySegmentRW rw;
        for (const Seed& s : seeds)
            rw.set_seed(s.row, s.col, s.label);
        // The second corner is exclusive and points are given as x, then y, so the result has h
        // rows and w columns.
        const VArray out = rw.segment(image, VRect(VPoint2D(left, top), VPoint2D(left + w, top + h)));
        ASSERT_EQ(out.inq_no_rows(), h);
        ASSERT_EQ(out.inq_no_cols(), w);
        const std::vector<double> expected = dense_walker(image, left, top, w, h, seeds);
        const std::vector<double> got = walk_values(out);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], expected[i], 1e-9) << "trial " << trial << " pixel " << i;
    }
}

TEST(VBinarySegmentRWTest, SeededBoxesKeepTheirLabels)
{
    VArray image(2, 2, 3);
    for (int i = 0; i < image.inq_count(); ++i)
        image.set(i, 10.0 * i);
    VBinarySegmentRW rw;
    rw.set_seed(0, 0, 1);
    rw.set_seed(0, 1, 0);
    rw.set_seed(1, 0, 0);
    rw.set_seed(1, 1, 1);
    rw.set_seed(0, 0, 0);  // the later seed on a pixel counts
    ReportCapture reports;
    // The empty rectangle is the whole image.
    EXPECT_EQ(walk_values(rw.segment(image, VRect())), (std::vector<double>{0, 0, 0, 1}));
    EXPECT_TRUE(reports.none());
    // In a uniform row, halfway between a 0 and a 1 seed is one half.
    VBinarySegmentRW line;
    line.set_seed(0, 0, 0);
    line.set_seed(0, 4, 1);
    line.set_seed(0, 5, 1);  // outside the box of five columns
    const std::vector<double> half = walk_values(line.segment(VArray(1, 6), VRect(VPoint2D(0, 0), VPoint2D(5, 1))));
    ASSERT_EQ(half.size(), 5u);
    // With equal weights each free pixel is the mean of its two neighbours, so the values rise
    // evenly: 0, 0.25, 0.5, 0.75, 1. The seed in column 5 is reported and has no effect.
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(half[size_t(i)], 0.25 * i, 1e-12);
    EXPECT_EQ(reports.single(), QString("VBinarySegmentRW::segment -- seeds are outside the box\n"));
}

TEST(VBinarySegmentRWTest, PixelsThatNoSeedReachesGetZeroAfterOneReport)
{
    // A 200 x 200 box without a seed in it: no dense N x N matrix, no
    // singular system, zeros and one report besides the seed report.
    VBinarySegmentRW rw;
    // The only seed lies outside the image, so all 40000 pixels are unknown; a dense matrix of
    // doubles for them would take 12.8 GB.
    rw.set_seed(500, 500, 1);
    ReportCapture reports;
    const VArray out = rw.segment(VArray(200, 200), VRect());
    ASSERT_EQ(out.inq_count(), 40000);
    EXPECT_EQ(out.inq_max_val(), 0.0);
    EXPECT_EQ(out.inq_min_val(), 0.0);
    EXPECT_EQ(reports.texts(),
              QStringList({"VBinarySegmentRW::segment -- seeds are outside the box\n",
                           "VBinarySegmentRW::segment -- no seed reaches part of the box; it gets 0\n"}));
    // Without the reset the reports of the large box would be counted again below.
    reports.reset();
    VBinarySegmentRW empty;
    EXPECT_EQ(walk_values(empty.segment(VArray(1, 2), VRect())), (std::vector<double>{0, 0}));
    EXPECT_EQ(reports.texts().front(), QString("VBinarySegmentRW::segment -- No seeds given\n"));
    EXPECT_EQ(reports.texts().size(), 2);
}
