// The rigid and non-rigid image alignments: the robust fit against OpenCV's
// partial affine estimate, the strict inlier test, the pre-transform, the
// non-rigid fit of set pairs and its mesh warp, and the configurations.
#include "vision/descriptors/align/VImageAlignNonRigid.h"
#include "vision/descriptors/align/VImageAlignRigid.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>

using namespace TavikVisionLib;

namespace {

// Writes one alignment's configuration and reads it into another, through a
// document as a file would hold it.
void config_round_trip(const VPipelineComponentBase& from, VPipelineComponentBase& to)
{
    VXmlDoc doc;
    doc.add_root(from.write_config_to_xml(&doc));
    EXPECT_TRUE(to.read_config_from_xml(doc.inq_root()));
}

// A similarity: scale 1.1, a turn of 0.2 radians, a shift of (12, -7).
VPoint2D similarity(const VPoint2D& p)
{
    const double s = 1.1, c = std::cos(0.2), n = std::sin(0.2);
    return VPoint2D(s * (c * p.x - n * p.y) + 12.0, s * (n * p.x + c * p.y) - 7.0);
}

double distance(const VPoint2D& a, const VPoint2D& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

TEST(VImageAlignTest, TheRobustRigidFitRecoversTheTransformDespiteOutliersAsOpenCVDoes)
{
    cv::RNG rng(21);
    VPoint2DVec source, target;
    std::vector<cv::Point2f> cv_source, cv_target;
    std::vector<bool> outlier;
    for (int i = 0; i < 200; ++i) {
        // Float-exact coordinates, so both sides fit the same numbers.
        const VPoint2D p(std::round(rng.uniform(0.0, 640.0) * 8.0) / 8.0, std::round(rng.uniform(0.0, 480.0) * 8.0) / 8.0);
        VPoint2D q = similarity(p);
        const bool bad = i % 10 < 3;  // 30 %
        if (bad)
            q = VPoint2D(q.x + rng.uniform(15.0, 60.0) * (i % 2 ? 1 : -1), q.y + rng.uniform(15.0, 60.0));
        q = VPoint2D(double(float(q.x)), double(float(q.y)));
        source.push_back(p);
        target.push_back(q);
        cv_source.emplace_back(float(p.x), float(p.y));
        cv_target.emplace_back(float(q.x), float(q.y));
        outlier.push_back(bad);
    }
    VImageAlignRigid align;
    align.transform_type = VTransform2DSimilarity;
    VRandSeed(5u);
    const double fraction = align.compute_ransac(source, target);
    EXPECT_NEAR(fraction, 0.7, 1e-12);
    ASSERT_NE(align.inq_transform(), nullptr);
    EXPECT_EQ(align.inq_transform()->inq_type(), int(VTransform2DSimilarity));
    EXPECT_EQ(align.inq_source_points().size(), 140u);
    EXPECT_EQ(align.inq_target_points().size(), 140u);

    const cv::Mat theirs = cv::estimateAffinePartial2D(cv_source, cv_target, cv::noArray(), cv::RANSAC, 1.0);
    ASSERT_FALSE(theirs.empty());
    double ours_worst = 0.0, theirs_worst = 0.0;
    for (size_t i = 0; i < source.size(); ++i) {
        if (outlier[i])
            continue;
        const VPoint2D p = source[i];
        ours_worst = std::max(ours_worst, distance(align.inq_transform()->apply(p), target[i]));
        const VPoint2D t(theirs.at<double>(0, 0) * p.x + theirs.at<double>(0, 1) * p.y + theirs.at<double>(0, 2),
                         theirs.at<double>(1, 0) * p.x + theirs.at<double>(1, 1) * p.y + theirs.at<double>(1, 2));
        theirs_worst = std::max(theirs_worst, distance(t, target[i]));
    }
    EXPECT_LT(ours_worst, 0.01);
    EXPECT_LT(theirs_worst, 0.01);
}

TEST(VImageAlignTest, APairExactlyAtTheInlierDistanceIsAnOutlier)
{
    // Every pair stays in place except the last, moved by exactly 1. With
    // no search iterations the transform stays the identity, so the inlier
    // test alone decides which pairs are kept.
    VPoint2DVec source, target;
    for (int i = 0; i < 12; ++i) {
        source.emplace_back(10.0 * i, 5.0 * (i % 4));
        target.push_back(source.back());
    }
    source.emplace_back(40.0, 40.0);
    target.emplace_back(41.0, 40.0);
    for (const double limit : {1.0, 1.0 + 1e-9}) {
        SCOPED_TRACE(limit);
        VImageAlignRigid align;
        align.ransac_inlier_distance = limit;
        align.no_ransac_iterations = 0;
        ReportCapture reports;  // the refit of no pairs is refused
        align.compute_ransac(source, target);
        ASSERT_NE(align.inq_transform(), nullptr);
        ASSERT_TRUE(align.inq_transform()->is_identity());
        EXPECT_EQ(align.inq_source_points().size(), limit == 1.0 ? 12u : 13u);
    }
}

TEST(VImageAlignTest, APreTransformOnlySteersTheSearchAndTheInliersAreRefitted)
{
    // A large similarity that a Euclidean search could not find from the
    // raw points within 1 pixel, given as the pre-transform.
    VPoint2DVec source, target;
    for (int i = 0; i < 30; ++i) {
        source.emplace_back(7.0 * i, 3.0 * (i % 7));
        target.push_back(similarity(source.back()));
    }
    target[4] = VPoint2D(target[4].x + 40.0, target[4].y);
    VTransform2DSim guess;
    ASSERT_TRUE(guess.compute(static_cast<const std::vector<VPoint2D>&>(source),
                              static_cast<const std::vector<VPoint2D>&>(target)));
    VImageAlignRigid align;
    align.transform_type = VTransform2DSimilarity;
    VRandSeed(8u);
    align.compute_ransac(source, target, &guess);
    // The stored pairs are the untransformed inliers, and the transform maps
    // them directly.
    ASSERT_EQ(align.inq_source_points().size(), 29u);
    for (size_t i = 0; i < 29; ++i)
        EXPECT_LT(distance(align.inq_transform()->apply(align.inq_source_points()[i]), align.inq_target_points()[i]),
                  1e-6);
}

TEST(VImageAlignTest, TheRigidAlignmentStartsAsTheIdentityAndReadsItsType)
{
    VArray image(20, 30, 3);
    for (int i = 0; i < image.inq_count(); ++i)
        image.set(i, double(i % 251));
    VImageAlignRigid align;
    ReportCapture reports;
    EXPECT_TRUE(align.apply(image, 0) == image);
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();

    VXmlNode node(nullptr, VString("image_align_rigid_config"));
    node.add_property("transform_type", "aFFine");
    node.add_property("no_ransac_iterations", 120);
    VXmlDoc config;
    config.add_root(node);
    ASSERT_TRUE(align.read_config_from_xml(config.inq_root()));
    ASSERT_NE(align.inq_transform(), nullptr);
    EXPECT_EQ(align.inq_transform()->inq_type(), int(VTransform2DAffine));
    EXPECT_TRUE(align.inq_transform()->is_identity());
    EXPECT_EQ(align.no_ransac_iterations, 120u);
    EXPECT_EQ(align.ransac_inlier_distance, 1.0);

    // A missing type reads as Euclidean; the written element names it.
    ASSERT_TRUE(align.read_config_from_xml(VXmlNode(nullptr, VString("image_align_rigid_config"))));
    EXPECT_EQ(align.inq_transform()->inq_type(), int(VTransform2DEuclidean));
    VImageAlignRigid back;
    align.transform_type = VTransform2DProjective;
    config_round_trip(align, back);
    EXPECT_EQ(back.inq_transform()->inq_type(), int(VTransform2DProjective));
    EXPECT_EQ(back.no_ransac_iterations, 120u);

    // The optimiser's type label replaces the transform too.
    ASSERT_TRUE(back.define_opt_parameters());
    EXPECT_EQ(back.inq_no_parameters(), 3);
    back.inq_parameters()[2].set_state(2);
    EXPECT_TRUE(back.SetOptParameters());
    EXPECT_EQ(back.inq_transform()->inq_type(), int(VTransform2DSimilarity));
}

TEST(VImageAlignTest, TheNonRigidFitUsesSetPairsAndItsWarpMovesSourcesOntoTargets)
{
    // A smooth bend: points move by up to about 4 pixels.
    const int rows = 120, cols = 160;
    auto bend = [&](const VPoint2D& p) {
        return VPoint2D(p.x + 3.0 * std::sin(p.y / 40.0) + 1.0, p.y + 2.0 * std::cos(p.x / 50.0) - 0.5);
    };
    VPoint2DVec source, target;
    for (int y = 20; y < rows - 10; y += 20)
        for (int x = 20; x < cols - 10; x += 20) {
            source.emplace_back(double(x), double(y));
            target.push_back(bend(source.back()));
        }
    VPoint2DVec with_gaps = source, targets_with_gaps = target;
    with_gaps.push_back(VPoint2D());  // not set
    targets_with_gaps.emplace_back(5.0, 5.0);
    targets_with_gaps.push_back(VPoint2D());
    with_gaps.emplace_back(7.0, 7.0);

    VImageAlignNonRigid align;
    {
        ReportCapture reports;
        align.compute(with_gaps, target);  // different lengths
        EXPECT_EQ(reports.single(), "VImageAlignNonRigid::compute -- the point vectors must be the same size\n");
        EXPECT_EQ(align.inq_transform(), nullptr);
    }
    align.compute(with_gaps, targets_with_gaps);
    ASSERT_NE(align.inq_transform(), nullptr);
    EXPECT_EQ(align.inq_source_points().size(), source.size());
    EXPECT_EQ(align.inq_target_points(), target);

    // Bright dots on the sources; after the warp each sits on its target.
    VArray image(rows, cols);
    for (const VPoint2D& p : source)
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                image.set(int(p.y) + dy, int(p.x) + dx, 200.0 * std::exp(-(dx * dx + dy * dy) / 4.0));
    const VArray warped = align.apply(image, 0);
    ASSERT_EQ(warped.inq_no_rows(), rows);
    ASSERT_EQ(warped.inq_no_cols(), cols);
    for (size_t i = 0; i < target.size(); ++i) {
        SCOPED_TRACE(i);
        double sum = 0.0, sx = 0.0, sy = 0.0;
        const int cx = int(std::lround(target[i].x)), cy = int(std::lround(target[i].y));
        for (int y = cy - 6; y <= cy + 6; ++y)
            for (int x = cx - 6; x <= cx + 6; ++x) {
                const double v = warped.inq(y, x);
                sum += v;
                sx += v * x;
                sy += v * y;
            }
        ASSERT_GT(sum, 0.0);
        EXPECT_LT(distance(VPoint2D(sx / sum, sy / sum), target[i]), 0.5);
    }
}

TEST(VImageAlignTest, TheNonRigidRobustFitScoresThroughTheWarp)
{
    // A bend with two pairs thrown far off: the warp's own mapping finds
    // them; the identity would have found nothing.
    VPoint2DVec source, target;
    for (int y = 0; y < 100; y += 20)
        for (int x = 0; x < 100; x += 20) {
            source.emplace_back(double(x), double(y));
            target.emplace_back(x + 6.0 + 0.01 * y, y - 4.0);
        }
    target[3] = VPoint2D(target[3].x + 30.0, target[3].y);
    target[17] = VPoint2D(target[17].x, target[17].y - 25.0);
    VImageAlignNonRigid align;
    align.ransac_inlier_distance = 2.0;
    VRandSeed(9u);
    const double fraction = align.compute_ransac(source, target);
    EXPECT_NEAR(fraction, 23.0 / 25.0, 1e-12);
    EXPECT_EQ(align.inq_source_points().size(), 23u);

    align.mesh_grid_x = 30;
    align.mesh_include_source_points = true;
    align.no_ransac_points = 5;
    VImageAlignNonRigid back;
    config_round_trip(align, back);
    EXPECT_EQ(back.mesh_grid_x, 30u);
    EXPECT_TRUE(back.mesh_include_source_points);
    EXPECT_EQ(back.no_ransac_points, 5u);
    EXPECT_EQ(back.transform_type, int(VTransform2DMLSEuclidean));
    EXPECT_EQ(back.inq_transform(), nullptr);  // reading creates none
    ASSERT_TRUE(back.define_opt_parameters());
    EXPECT_EQ(back.inq_no_parameters(), back.inq_no_opt_parameters());
}
