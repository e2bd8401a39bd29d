// Fitting planar transforms: the closed forms beside OpenCV and Eigen, the
// projective refinement, the weighted fits and the robust fit.
#include "vision/geometry/transform/VTransform2DAff.h"
#include "vision/geometry/transform/VTransform2DEuc.h"
#include "vision/geometry/transform/VTransform2DMLSEuc.h"
#include "vision/geometry/transform/VTransform2DProj.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VRandPerm.h"
#include "vision/core/numerics/VRandom.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

struct Pairs {
    std::vector<VPoint2D> from, to;
    VArray from_array() const { return VArray(from); }
    VArray to_array() const { return VArray(to); }
    std::vector<cv::Point2f> cv_from() const { return cv_points(from); }
    std::vector<cv::Point2f> cv_to() const { return cv_points(to); }
    static std::vector<cv::Point2f> cv_points(const std::vector<VPoint2D>& p)
    {
        std::vector<cv::Point2f> c;
        for (const VPoint2D& q : p)
            c.emplace_back(float(q.x), float(q.y));
        return c;
    }
};

const double true_h[9] = {1.1, 0.2, 12.0, -0.15, 0.95, -7.0, 4e-4, -3e-4, 1.0};

VPoint2D through(const double* h, const VPoint2D& p)
{
    const double w = h[6] * p.x + h[7] * p.y + h[8];
    return VPoint2D((h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w);
}

// n pairs in a 200 x 150 frame under the homography above, with Gaussian
// noise of the given size on the targets; the first `outliers` targets are
// moved far off. Coordinates are rounded to floats so that OpenCV sees the
// same numbers.
Pairs homography_pairs(int n, double noise, int outliers, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> ux(0.0, 200.0), uy(0.0, 150.0), off(-60.0, 60.0);
    std::normal_distribution<double> normal(0.0, noise > 0 ? noise : 1.0);
    Pairs p;
    for (int i = 0; i < n; ++i) {
        const VPoint2D s(float(ux(gen)), float(uy(gen)));
        VPoint2D t = through(true_h, s);
        if (noise > 0) {
            t.x += normal(gen);
            t.y += normal(gen);
        }
        if (i < outliers) {
            t.x += off(gen) + 40.0;
            t.y += off(gen) - 40.0;
        }
        p.from.push_back(s);
        p.to.push_back(VPoint2D(float(t.x), float(t.y)));
    }
    return p;
}

double squared_error(const double* h, const Pairs& p, int first = 0)
{
    double sum = 0.0;
    for (size_t i = size_t(first); i < p.from.size(); ++i) {
        const VPoint2D m = through(h, p.from[i]);
        sum += (m.x - p.to[i].x) * (m.x - p.to[i].x) + (m.y - p.to[i].y) * (m.y - p.to[i].y);
    }
    return sum;
}

std::vector<double> entries(const VTransform2DProj& t)
{
    std::vector<double> h;
    for (int i = 0; i < 9; ++i)
        h.push_back(t.inq_matrix().inq(i) / t.inq_matrix().inq(8));
    return h;
}

}  // namespace

TEST(VTransform2DFit, AffineOfThreePairsEqualsOpenCV)
{
    const Pairs p = {{VPoint2D(3, 4), VPoint2D(50, 9), VPoint2D(20, 70)},
                     {VPoint2D(10, -2), VPoint2D(61, 20), VPoint2D(-5, 66)}};
    VTransform2DAff fit;
    ASSERT_TRUE(fit.compute(p.from_array(), p.to_array()));
    const cv::Mat m = cv::getAffineTransform(p.cv_from(), p.cv_to());
    const double ours[6] = {fit.a11, fit.a12, fit.x_offset, fit.a21, fit.a22, fit.y_offset};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(ours[i], m.at<double>(i / 3, i % 3), 1e-9 * (1 + std::abs(ours[i])));
}

TEST(VTransform2DFit, ProjectiveOfFourPairsEqualsOpenCV)
{
    const Pairs p = homography_pairs(4, 0.0, 0, 3);
    VTransform2DProj fit;
    ASSERT_TRUE(fit.compute(p.from_array(), p.to_array()));
    // The four-point map touches neither the stored points nor the optimiser.
    EXPECT_TRUE(fit.inq_source_points().inq_is_empty());
    EXPECT_EQ(fit.inq_no_parameters(), 0);
    const cv::Mat m = cv::getPerspectiveTransform(p.cv_from(), p.cv_to());
    const std::vector<double> ours = entries(fit);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(ours[size_t(i)], m.at<double>(i / 3, i % 3) / m.at<double>(2, 2),
                    1e-5 * (1 + std::abs(ours[size_t(i)])));
    // Ours maps the four sources onto the targets.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(fit.apply(p.from[i]).x, p.to[i].x, 1e-9);
        EXPECT_NEAR(fit.apply(p.from[i]).y, p.to[i].y, 1e-9);
    }
}

TEST(VTransform2DFit, ProjectiveRefinementOfManyPairs)
{
    // Pairs exact up to their rounding to floats: H proportional to the
    // true matrix.
    const Pairs exact = homography_pairs(5, 0.0, 0, 4);
    VTransform2DProj five;
    ASSERT_TRUE(five.compute(exact.from_array(), exact.to_array()));
    const std::vector<double> h5 = entries(five);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(h5[size_t(i)], true_h[i], 1e-4 * (1 + std::abs(true_h[i])));
    EXPECT_EQ(five.inq_source_points().inq_no_cols(), 5);
    EXPECT_EQ(five.inq_no_parameters(), 1);

    // Noisy pairs: the reprojection error is within 1% of OpenCV's
    // least-squares fit (which refines by Levenberg-Marquardt).
    const Pairs noisy = homography_pairs(50, 0.5, 0, 5);
    VTransform2DProj fifty;
    // (The refinement may end at its limit of 200 iterations, with its line.)
    const ReportCapture quiet;
    ASSERT_TRUE(fifty.compute(noisy.from_array(), noisy.to_array()));
    const cv::Mat m = cv::findHomography(noisy.cv_from(), noisy.cv_to(), 0);
    double theirs[9];
    for (int i = 0; i < 9; ++i)
        theirs[i] = m.at<double>(i / 3, i % 3);
    const double ours_error = squared_error(fifty.inq_matrix().inq_data_ptr(), noisy);
    const double cv_error = squared_error(theirs, noisy);
    EXPECT_LE(ours_error, 1.01 * cv_error) << ours_error << " against " << cv_error;
    // Copies take H and the points, not the optimiser's handles.
    const VTransform2DProj copy(fifty);
    EXPECT_EQ(copy.inq_no_parameters(), 0);
    EXPECT_EQ(copy.inq_source_points().inq_no_cols(), 50);
    EXPECT_TRUE(copy.inq_matrix().inq_is_equal(fifty.inq_matrix()));
}

TEST(VTransform2DFit, EuclideanEqualsUmeyamaWithoutScaling)
{
    std::mt19937 gen(8);
    std::normal_distribution<double> normal;
    const VTransform2DEuc truth(0.7, 5.0, -3.0);
    std::vector<VPoint2D> from, to;
    Eigen::Matrix2Xd src(2, 30), dst(2, 30);
    for (int i = 0; i < 30; ++i) {
        const VPoint2D s(10 * normal(gen), 10 * normal(gen));
        const VPoint2D t = truth.apply(s) + VPoint2D(0.1 * normal(gen), 0.1 * normal(gen));
        from.push_back(s);
        to.push_back(t);
        src.col(i) << s.x, s.y;
        dst.col(i) << t.x, t.y;
    }
    VTransform2DEuc fit;
    ASSERT_TRUE(fit.compute(VArray(from), VArray(to)));
    const Eigen::Matrix3d u = Eigen::umeyama(src, dst, false);
    EXPECT_NEAR(fit.angle, std::atan2(u(1, 0), u(0, 0)), 1e-12);
    EXPECT_NEAR(fit.x_offset, u(0, 2), 1e-10);
    EXPECT_NEAR(fit.y_offset, u(1, 2), 1e-10);
}

TEST(VTransform2DFit, EuclideanSpecialCases)
{
    // Two pairs get a third point each: a quarter turn and offsets (1, 1).
    VTransform2DEuc two;
    ASSERT_TRUE(two.compute(VArray(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(1, 0)}),
                            VArray(std::vector<VPoint2D>{VPoint2D(1, 1), VPoint2D(1, 2)})));
    EXPECT_NEAR(two.angle, M_PI / 2, 1e-15);
    EXPECT_NEAR(two.x_offset, 1.0, 1e-15);
    EXPECT_NEAR(two.y_offset, 1.0, 1e-15);

    // A mirror image is fitted by the best rotation, which is that of
    // Eigen's umeyama (its determinant correction).
    const std::vector<VPoint2D> from = {VPoint2D(0, 0), VPoint2D(4, 1), VPoint2D(1, 3), VPoint2D(5, 5)};
    std::vector<VPoint2D> to;
    Eigen::Matrix2Xd src(2, 4), dst(2, 4);
    for (size_t i = 0; i < from.size(); ++i) {
        to.push_back(VPoint2D(-from[i].x, from[i].y));
        src.col(int(i)) << from[i].x, from[i].y;
        dst.col(int(i)) << to[i].x, to[i].y;
    }
    VTransform2DEuc mirrored;
    ASSERT_TRUE(mirrored.compute(VArray(from), VArray(to)));
    const Eigen::Matrix3d u = Eigen::umeyama(src, dst, false);
    EXPECT_NEAR(mirrored.angle, std::atan2(u(1, 0), u(0, 0)), 1e-12);
    EXPECT_NEAR(mirrored.x_offset, u(0, 2), 1e-12);
    EXPECT_NEAR(mirrored.y_offset, u(1, 2), 1e-12);

    ReportCapture reports;
    VTransform2DEuc one(0.5, 1, 1);
    EXPECT_FALSE(one.compute(VArray(std::vector<VPoint2D>{VPoint2D(0, 0)}),
                             VArray(std::vector<VPoint2D>{VPoint2D(1, 1)})));
    EXPECT_EQ(reports.single().toStdString(), "VTransform2DEuc::compute - need at least 2 data points");
    EXPECT_TRUE(one.is_identity());
}

// Noisy three-point sets are where a fit that picks a reflection's angle
// goes wrong; the rigid and the similarity fit must both agree with
// umeyama on every one of many random sets.
TEST(VTransform2DFit, RigidAndSimilarityFitsEqualUmeyamaOnRandomSets)
{
    std::mt19937 gen(107);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> angle(-M_PI, M_PI), scale(0.2, 5.0);
    int rigid_wrong = 0, similarity_wrong = 0;
    for (int set = 0; set < 10000; ++set) {
        const VTransform2DSim truth(angle(gen), scale(gen), 10 * normal(gen), 10 * normal(gen));
        const double noise = set % 2 == 0 ? 0.5 : 5.0;
        std::vector<VPoint2D> from, to;
        Eigen::Matrix2Xd src(2, 3), dst(2, 3);
        for (int i = 0; i < 3; ++i) {
            from.emplace_back(10 * normal(gen), 10 * normal(gen));
            to.push_back(truth.apply(from.back()) + VPoint2D(noise * normal(gen), noise * normal(gen)));
            src.col(i) << from[size_t(i)].x, from[size_t(i)].y;
            dst.col(i) << to[size_t(i)].x, to[size_t(i)].y;
        }
        VTransform2DEuc rigid;
        VTransform2DSim similar;
        ASSERT_TRUE(rigid.compute(VArray(from), VArray(to)));
        ASSERT_TRUE(similar.compute(VArray(from), VArray(to)));
        const Eigen::Matrix3d r = Eigen::umeyama(src, dst, false);
        const Eigen::Matrix3d s = Eigen::umeyama(src, dst, true);
        const double r_angle = std::atan2(r(1, 0), r(0, 0));
        const double s_angle = std::atan2(s(1, 0), s(0, 0));
        const double s_scale = std::hypot(s(0, 0), s(1, 0));
        auto angle_gap = [](double a, double b) { return std::abs(std::remainder(a - b, 2 * M_PI)); };
        if (angle_gap(rigid.angle, r_angle) > 1e-9 || std::abs(rigid.x_offset - r(0, 2)) > 1e-7 ||
            std::abs(rigid.y_offset - r(1, 2)) > 1e-7)
            ++rigid_wrong;
        if (angle_gap(similar.angle, s_angle) > 1e-9 || std::abs(similar.scale - s_scale) > 1e-9 * s_scale ||
            std::abs(similar.x_offset - s(0, 2)) > 1e-7 || std::abs(similar.y_offset - s(1, 2)) > 1e-7)
            ++similarity_wrong;
    }
    EXPECT_EQ(rigid_wrong, 0);
    EXPECT_EQ(similarity_wrong, 0);
}

TEST(VTransform2DFit, WeightedFitsRefuseDegenerateInput)
{
    const std::vector<VPoint2D> from = {VPoint2D(0, 0), VPoint2D(2, 0), VPoint2D(0, 3), VPoint2D(1, 1)};
    const VTransform2DAff truth(1.2, -0.3, 0.4, 0.9, 5, -2);
    const VTransform2DEuc rigid(0.3, 2, 1);
    std::vector<VPoint2D> to_aff, to_euc;
    for (const VPoint2D& p : from) {
        to_aff.push_back(truth.apply(p));
        to_euc.push_back(rigid.apply(p));
    }
    const VArray weights = array_making::row({1.0, 2.0, 0.5, 1.0});

    // Sound weights: the exact maps come back.
    VTransform2DAff aff;
    EXPECT_TRUE(aff.compute_weighted(from, to_aff, weights));
    EXPECT_TRUE(aff.inq_is_close(truth, 1e-12));
    VTransform2DEuc euc;
    EXPECT_TRUE(euc.compute_weighted(from, to_euc, weights));
    EXPECT_TRUE(euc.inq_is_close(rigid, 1e-12));

    struct Case {
        const char* name;
        std::vector<VPoint2D> from;
        VArray weights;
    };
    const std::vector<Case> cases = {
        {"weights summing to 0", from, array_making::row({0.0, 0.0, 0.0, 0.0})},
        {"weights cancelling", from, array_making::row({1.0, -1.0, 1.0, -1.0})},
        // All weight on one point: no spread at all.
        {"one weighted point", from, array_making::row({0.0, 0.0, 0.0, 1.0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture reports;
        VTransform2DAff a(0.5, 0, 0, 0.5, 1, 1);
        EXPECT_FALSE(a.compute_weighted(c.from, to_aff, c.weights));
        EXPECT_TRUE(a.is_identity());
        EXPECT_EQ(reports.texts().back().toStdString(),
                  "VTransform2DAff::compute_weighted -- the weights sum to 0 or the weighted system is singular\n");
        reports.reset();
        VTransform2DEuc e(0.5, 1, 1);
        EXPECT_FALSE(e.compute_weighted(c.from, to_euc, c.weights));
        EXPECT_TRUE(e.is_identity());
        EXPECT_EQ(reports.texts().back().toStdString(),
                  "VTransform2DEuc::compute_weighted -- the weights sum to 0 or the weighted points fix no "
                  "rotation\n");
        // The constructors give the identity too, never non-finite values.
        EXPECT_TRUE(VTransform2DAff(c.from, to_aff, c.weights).is_identity());
        EXPECT_TRUE(VTransform2DEuc(c.from, to_euc, c.weights).is_identity());
    }
    // Collinear weighted points leave the affine system singular.
    const std::vector<VPoint2D> line = {VPoint2D(0, 0), VPoint2D(1, 1), VPoint2D(2, 2), VPoint2D(3, 3)};
    ReportCapture reports;
    VTransform2DAff collinear;
    EXPECT_FALSE(collinear.compute_weighted(line, to_aff, weights));
    EXPECT_TRUE(collinear.is_identity());
    EXPECT_FALSE(reports.none());
}

TEST(VTransform2DFit, RobustFitFindsTheConsensus)
{
    // Eight pairs follow a translation exactly, two are far off.
    std::vector<VPoint2D> from, to;
    for (int i = 0; i < 10; ++i) {
        const VPoint2D s(3.0 * i, 7.0 - 2.0 * (i % 3));
        from.push_back(s);
        to.push_back(i < 8 ? s + VPoint2D(4, -2) : s + VPoint2D(40, 25 * i));
    }
    VRandSeed(1234);
    VTransform2DEuc fit;
    ReportCapture reports;
    EXPECT_EQ(fit.compute_robust(from, to, 1.0, 10, 0), 0.8);
    EXPECT_NEAR(fit.angle, 0.0, 1e-12);
    EXPECT_NEAR(fit.x_offset, 4.0, 1e-12);
    EXPECT_NEAR(fit.y_offset, -2.0, 1e-12);
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();

    // The same seed repeats the run.
    VRandSeed(1234);
    VTransform2DEuc again;
    EXPECT_EQ(again.compute_robust(VArray(from), VArray(to), 1.0, 10, 0), 0.8);
    EXPECT_TRUE(again == fit);

    // Distance 0: the test is strict, nothing is an inlier.
    VTransform2DEuc none(0.2, 1, 1);
    EXPECT_EQ(none.compute_robust(from, to, 0.0, 10, 0), 0.0);
    EXPECT_TRUE(none.is_identity());
    reports.reset();

    // Zero tolerances count exact residuals (the bound is included): samples
    // of four pairs fit the translation without rounding.
    VTransform2DEuc exact;
    EXPECT_EQ(exact.compute_robust(from, to, VArray::zeros_array(2, 10, 1), 50, 4), 0.8);
    EXPECT_EQ(exact.x_offset, 4.0);
    EXPECT_EQ(exact.y_offset, -2.0);
    // When every pair agrees the loop stops after the first sample: the
    // generator has drawn one permutation only.
    const std::vector<VPoint2D> inliers_from(from.begin(), from.begin() + 8), inliers_to(to.begin(), to.begin() + 8);
    VRandSeed(5);
    EXPECT_EQ(exact.compute_robust(inliers_from, inliers_to, VArray::zeros_array(2, 8, 1), 50, 4), 1.0);
    const double next = VRand();
    VRandSeed(5);
    const VRandPerm one_draw(8);
    EXPECT_EQ(next, VRand());
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
}

TEST(VTransform2DFit, RobustProjectiveWithOutliers)
{
    const Pairs p = homography_pairs(100, 0.3, 30, 9);
    VRandSeed(77);
    VTransform2DProj fit;
    const double fraction = fit.compute_robust(p.from_array(), p.to_array(), 2.0, 200, 0);
    EXPECT_GE(fraction, 0.65);
    EXPECT_LE(fraction, 0.72);
    // On the true inliers the error is that of the noise.
    EXPECT_LT(squared_error(fit.inq_matrix().inq_data_ptr(), p, 30) / 70.0, 4 * 0.3 * 0.3);
}

TEST(VTransform2DFit, RobustFitRefusals)
{
    ReportCapture reports;
    VTransform2DEuc euc;
    EXPECT_EQ(euc.compute_robust(VArray(2, 5), VArray(2, 6), 1.0, 10, 0), 0.0);
    EXPECT_EQ(reports.single().toStdString(),
              "VTransform2DBase:: compute robust -- needs two 2 x I arrays of same size");
    reports.reset();
    VTransform2DMLSEuc mls;
    EXPECT_EQ(mls.compute_robust(VArray(2, 5), VArray(2, 5), 1.0, 10, 0), 0.0);
    EXPECT_EQ(reports.single().toStdString(), "VTransform2DBase:: this type of transformation cannot be used with "
                                              "RANSAC without specifying min number of points \n");
}
