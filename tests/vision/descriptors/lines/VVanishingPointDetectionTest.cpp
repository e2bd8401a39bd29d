// Vanishing points and the horizon: segments of a scene seen by a turned
// and tilted camera, repeatability, the empty cases, points at infinity in
// the horizon, and a point that no segment agrees with any more.
#include "vision/descriptors/lines/VVanishingPointDetection.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// The camera and the random segment starts both derive from this frame size. The integer halves
// 320 and 240 are exact, and 240 is also the row of the default horizon that later tests expect.
constexpr int cols = 640, rows = 480;

// Both focal lengths are 1120 and the principal point is (320, 240). Everything that projects,
// back-projects or detects here has to use this one camera, or the expected directions no longer
// match the image points.
VIntrinsic scene_camera() { return VIntrinsic(double(cols + rows), double(cols + rows), cols / 2, rows / 2, 0.0); }

// The scene's camera turned 30 degrees about the vertical, tilted 10
// degrees down and rolled 2 degrees; the three world directions (two
// horizontal, then the vertical) as camera directions.
std::vector<cv::Vec3d> scene_directions()
{
    const double yaw = 30.0 * M_PI / 180.0, pitch = 10.0 * M_PI / 180.0, roll = 2.0 * M_PI / 180.0;
    const cv::Matx33d ry(std::cos(yaw), 0, std::sin(yaw), 0, 1, 0, -std::sin(yaw), 0, std::cos(yaw));
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(pitch), -std::sin(pitch), 0, std::sin(pitch), std::cos(pitch));
    const cv::Matx33d rz(std::cos(roll), -std::sin(roll), 0, std::sin(roll), std::cos(roll), 0, 0, 0, 1);
    // With column vectors the rightmost factor acts first, so the turn is applied, then the tilt,
    // then the roll. Another order would give other directions, because rotations about different
    // axes do not commute.
    const cv::Matx33d r = rz * rx * ry;
    // These products are the columns 0, 2 and 1 of a rotation matrix, so they are perpendicular
    // unit vectors. Callers rely on the order: indices 0 and 1 are horizontal, index 2 is
    // vertical.
    return {r * cv::Vec3d(1, 0, 0), r * cv::Vec3d(0, 0, 1), r * cv::Vec3d(0, 1, 0)};
}

VProjPoint2D image_point(const cv::Vec3d& d)
{
    // The result is homogeneous and not yet scaled. For direction 0 the third coordinate is
    // negative, about -0.49, so callers normalise before they read x and y as pixels.
    return scene_camera().inq_projected(VProjPoint2D(d[0], d[1], d[2]));
}

// Segments of 30 to 100 pixels pointing at each vanishing point, ends
// jittered by up to 0.2 pixels.
std::vector<VProjLineSegment2D> scene_segments(const std::vector<int>& counts)
{
    // The fixed seed gives equal segments for equal counts on each call. The test can therefore
    // expect exact cluster sizes.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> px(20, cols - 20), py(20, rows - 20), len(30, 100), jitter(-0.2, 0.2);
    const std::vector<cv::Vec3d> dirs = scene_directions();
    std::vector<VProjLineSegment2D> segments;
    for (size_t i = 0; i < dirs.size(); ++i) {
        VProjPoint2D v = image_point(dirs[i]);
        v.normalise();
        // counts is read without a bounds check, so it needs an entry for each of the three
        // directions.
        for (int k = 0; k < counts[i]; ++k) {
            const double x = px(gen), y = py(gen), l = len(gen);
            // The three points fall at about (-1642, -26), (983, 66) and (98, 6588), all outside
            // the frame. A start inside the frame therefore never coincides with one, and n stays
            // above zero. Dividing by n gives a unit step that l scales to the segment's length;
            // the far end may leave the frame.
            const double dx = v.x - x, dy = v.y - y, n = std::hypot(dx, dy);
            segments.emplace_back(x + jitter(gen), y + jitter(gen), x + l * dx / n + jitter(gen),
                                  y + l * dy / n + jitter(gen));
        }
    }
    return segments;
}

double angle_to(const VProjPoint2D& v, const cv::Vec3d& d)
{
    // The image point becomes a viewing ray, so the error is an angle in space. A pixel distance
    // would grow without bound for points far outside the image.
    const VProjPoint2D b = scene_camera().inq_back_projected(v);
    const double n = std::sqrt(b.x * b.x + b.y * b.y + b.w * b.w);
    // The absolute value treats a ray and its opposite as the same direction, since the sign of a
    // homogeneous point is arbitrary. The result is thus between 0 and 90 degrees.
    const double c = std::fabs(b.x * d[0] + b.y * d[1] + b.w * d[2]) / (n * cv::norm(d));
    // Rounding can lift the cosine just above 1, for which acos would return NaN.
    return std::acos(std::min(1.0, c)) * 180.0 / M_PI;
}

// Solves h.x * x + h.y * y + h.w = 0 for y, so the scale and sign of h cancel. For example (0, 1,
// -240) gives row 240 at every column. h.y must not be zero.
double horizon_row(const VProjPoint2D& h, double x) { return -(h.x * x + h.w) / h.y; }

VVanishingPointCluster cluster_at(double x, double y, double w, int segments)
{
    VVanishingPointCluster c;
    c.vanishing_point = VProjPoint2D(x, y, w);
    // The copies are fillers: the tests use such clusters only for their point and their number of
    // segments, not for the geometry of the segments.
    c.segments.assign(size_t(segments), VProjLineSegment2D(0, 0, 1, 1));
    return c;
}

}  // namespace

TEST(VVanishingPointDetectionTest, SceneGivesItsThreeDirectionsAndHorizon)
{
    const std::vector<VProjLineSegment2D> segments = scene_segments({25, 25, 20});
    const VVanishingPointDetection detection;
    const std::vector<VVanishingPointCluster> clusters = detection.detect_vanishing_points(segments, scene_camera());
    // More than three clusters are allowed, as chance groups may appear. The loop below looks up
    // each true direction by angle and does not rely on its position in the list.
    ASSERT_GE(clusters.size(), 3u);
    const std::vector<cv::Vec3d> dirs = scene_directions();
    // Every direction found within half a degree, with its segments.
    for (size_t i = 0; i < dirs.size(); ++i) {
        // Starts above the largest angle that angle_to can return, so the first cluster replaces
        // it.
        double best = 180.0;
        size_t at = 0;
        for (size_t k = 0; k < clusters.size(); ++k) {
            const double a = angle_to(clusters[k].vanishing_point, dirs[i]);
            if (a < best) {
                best = a;
                at = k;
            }
        }
        EXPECT_LT(best, 0.5) << "direction " << i;
        // The exact count shows that no segment was lost to another cluster and that no foreign
        // one was taken in.
        EXPECT_EQ(clusters[at].segments.size(), i < 2 ? 25u : 20u) << "direction " << i;
        if (i == 2) {
            EXPECT_EQ(vertical_vanishing_point_index(clusters, cols / 2, rows / 2), int(at));
        }
    }
    for (size_t k = 1; k < clusters.size(); ++k)
        EXPECT_GE(clusters[k - 1].segments.size(), clusters[k].segments.size());

    // The true horizon runs through the two horizontal vanishing points.
    VProjPoint2D a = image_point(dirs[0]), b = image_point(dirs[1]);
    // Brings both points to pixel scale before they are joined. Their raw third coordinates differ
    // in size and in sign.
    a.normalise();
    b.normalise();
    // Built from two points, the object holds the line through them as coefficients x, y, w, the
    // form that horizon_row reads.
    const VProjPoint2D truth(a, b);
    const VProjPoint2D horizon = horizon_from_vanishing_points(clusters, scene_camera());
    // A horizon fitted to points comes scaled to y = -1, while the default one has y = 1.
    // horizon_row gives the right row for both.
    EXPECT_DOUBLE_EQ(horizon.y, -1.0);
    // Two straight lines that differ by at most one pixel at columns 0 and 639 do so at every
    // column between them, so the two edges are enough.
    for (double x : {0.0, double(cols - 1)})
        EXPECT_NEAR(horizon_row(horizon, x), horizon_row(truth, x), 1.0) << "at column " << x;
}

TEST(VVanishingPointDetectionTest, EveryCallGivesTheSameResult)
{
    const std::vector<VProjLineSegment2D> segments = scene_segments({12, 9, 7});
    const VVanishingPointDetection detection;
    const auto first = detection.detect_vanishing_points(segments, scene_camera());
    const auto second = detection.detect_vanishing_points(segments, scene_camera());
    ASSERT_EQ(first.size(), second.size());
    for (size_t k = 0; k < first.size(); ++k) {
        // Compared without a tolerance: one detector is called twice, so a difference in the last
        // bit would mean that state carries over from call to call.
        EXPECT_EQ(first[k].vanishing_point.x, second[k].vanishing_point.x);
        EXPECT_EQ(first[k].vanishing_point.y, second[k].vanishing_point.y);
        EXPECT_EQ(first[k].vanishing_point.w, second[k].vanishing_point.w);
        EXPECT_EQ(first[k].segments.size(), second[k].segments.size());
    }
}

TEST(VVanishingPointDetectionTest, TooFewSegmentsGiveTheDefaults)
{
    const VVanishingPointDetection detection;
    const VIntrinsic k = scene_camera();
    // A vanishing point is where lines meet, so one segment cannot determine any.
    for (size_t n : {0u, 1u}) {
        const std::vector<VProjLineSegment2D> segments(n, VProjLineSegment2D(0, 0, 10, 10));
        const auto clusters = detection.detect_vanishing_points(segments, k);
        EXPECT_TRUE(clusters.empty());
        const VProjPoint2D h = horizon_from_vanishing_points(clusters, k);
        EXPECT_EQ(h.x, 0.0);
        EXPECT_EQ(h.y, 1.0);
        // The default line is 0 * x + 1 * y - 240 = 0, the level row through the principal point.
        EXPECT_EQ(h.w, -240.0);
        EXPECT_EQ(vertical_vanishing_point_index(clusters, k.cx, k.cy), -1);
        const VVanishingPointCluster v = vertical_vanishing_point_cluster(clusters, k.cx, k.cy);
        EXPECT_TRUE(v.segments.empty());
        EXPECT_EQ(v.vanishing_point.w, 0.0);
    }
}

TEST(VVanishingPointDetectionTest, PointsAtInfinityLeaveTheHorizonAlone)
{
    const VIntrinsic k = scene_camera();
    // Vertical straight below the principal point (not the largest), two
    // finite points on the row 100 and a point at infinity to the right.
    std::vector<VVanishingPointCluster> clusters = {cluster_at(-500, 100, 1, 9), cluster_at(1500, 100, 1, 6),
                                                    cluster_at(320, 5000, 1, 4)};
    // The vertical has the fewest segments of the three, so this index cannot come from the
    // cluster size. It must then be left out of the horizon, which would otherwise not stay on row
    // 100.
    EXPECT_EQ(vertical_vanishing_point_index(clusters, k.cx, k.cy), 2);
    const VProjPoint2D plain = horizon_from_vanishing_points(clusters, k);
    EXPECT_NEAR(horizon_row(plain, 0), 100.0, 1e-9);
    EXPECT_NEAR(horizon_row(plain, 639), 100.0, 1e-9);
    // w = 0 puts the point at infinity. With 20 segments and the first place it would dominate any
    // weighting by size, yet the horizon has to stay as it was.
    clusters.insert(clusters.begin(), cluster_at(1, 0, 0, 20));
    const VProjPoint2D with_infinite = horizon_from_vanishing_points(clusters, k);
    EXPECT_DOUBLE_EQ(with_infinite.x, plain.x);
    EXPECT_DOUBLE_EQ(with_infinite.w, plain.w);
    // Only points at infinity besides the vertical: the default horizon.
    const std::vector<VVanishingPointCluster> only = {cluster_at(1, 0, 0, 20), cluster_at(320, 5000, 1, 4)};
    const VProjPoint2D fallback = horizon_from_vanishing_points(only, k);
    EXPECT_EQ(fallback.x, 0.0);
    EXPECT_EQ(fallback.w, -240.0);
}

TEST(VVanishingPointDetectionTest, PointWithoutConsistentSegmentsKeepsItsDirection)
{
    // Three sides of a triangle have no common point: their least-squares
    // point lies within 2 pixels of none of them.
    const std::vector<VProjLineSegment2D> segments = {VProjLineSegment2D(100, 100, 300, 110),
                                                      VProjLineSegment2D(300, 110, 200, 300),
                                                      VProjLineSegment2D(200, 300, 100, 100)};
    // A hand-made cluster of segment indices skips the grouping step and forces all three sides
    // into one estimate.
    VPreferenceCluster all;
    all.members = {0, 1, 2};
    const VIntrinsic k = scene_camera();
    VProjPoint2D start = VVanishingPointDetection::least_squares_vanishing_point(segments, k, false);
    // An assertion, because the rest of the test means nothing if one side does agree with the
    // starting point.
    for (const VProjLineSegment2D& s : segments)
        ASSERT_GE(s.inq_consistency_distance(start), 2.0);

    const VVanishingPointDetection detection;
    const auto clusters = detection.estimate_vanishing_points(segments, {all}, k);
    ASSERT_EQ(clusters.size(), 1u);
    VProjPoint2D found = clusters[0].vanishing_point;
    // The cluster is kept with an empty segment list, so callers must not assume that each
    // returned point has support.
    EXPECT_TRUE(clusters[0].segments.empty());
    // Both points are homogeneous and may differ by a factor, so x and y are comparable only after
    // scaling.
    start.normalise();
    found.normalise();
    // The tolerance is relative, with a small absolute part that keeps it above zero when the
    // coordinate is near 0.
    EXPECT_NEAR(found.x, start.x, 1e-6 * std::fabs(start.x) + 1e-9);
    EXPECT_NEAR(found.y, start.y, 1e-6 * std::fabs(start.y) + 1e-9);
}
