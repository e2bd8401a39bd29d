// Convex hulls of contours against OpenCV's, and the closed-flag setter.
#include "vision/geometry/contour/VContour.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <set>
#include <utility>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Feeds the same points to inq_convex_hull and to cv::convexHull and compares the vertices as sets
// of coordinates, which leaves the start vertex and direction open. The random test therefore
// checks direction separately, through the sign of twice_signed_area, and repeats through the
// number of points. Small fixed inputs then cover a dent, an empty contour and repeated points,
// and the last test covers copying and the closed flag.
double twice_signed_area(const VPoint2DVec& ring)
{
    double sum = 0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const VPoint2D& p = ring[i];
        // The remainder brings the last point back to the first, so the closing edge is counted
        // without a repeated point. An empty ring never gets here and sums to 0.
        const VPoint2D& q = ring[(i + 1) % ring.size()];
        // The ring (0, 0), (0, 1), (1, 1), (1, 0) gives 0 - 1 - 1 + 0 = -2: twice the area,
        // negative for clockwise with y up.
        sum += p.x * q.y - q.x * p.y;
    }
    return sum;
}

}  // namespace

TEST(VContourHull, RandomPointSetsHaveOpenCvsHullVertices)
{
    std::mt19937 gen(20261214);
    std::uniform_real_distribution<float> coordinate(-500.0f, 500.0f);
    std::uniform_int_distribution<int> count(3, 300);
    for (int k = 0; k < 1000; ++k) {
        const int n = count(gen);
        std::vector<cv::Point2f> cloud;
        // Open and closed inputs alternate; the hull must come out closed for both.
        VContour contour(k % 2 == 0);
        for (int i = 0; i < n; ++i) {
            cloud.emplace_back(coordinate(gen), coordinate(gen));
            // The coordinates are read back from the cloud because the order in which the two
            // draws above are evaluated is unspecified. Float to double is exact, so both sides
            // see the same point.
            contour.add_point(VPoint2D(cloud.back().x, cloud.back().y));
        }
        std::vector<cv::Point2f> theirs;
        cv::convexHull(cloud, theirs);
        std::set<std::pair<double, double>> expected;
        for (const cv::Point2f& p : theirs)
            expected.insert({p.x, p.y});

        const VContour hull = contour.inq_convex_hull();
        std::set<std::pair<double, double>> ours;
        for (const VPoint2D& p : hull.contour_points) {
            ours.insert({p.x, p.y});
            EXPECT_TRUE(p.set_flag);
        }
        // Exact equality is fair because hull vertices are input points, not computed ones.
        ASSERT_EQ(ours, expected) << k;
        // Each vertex once, without the closing repeat, clockwise in a y-up
        // frame (the ring's signed area is negative).
        EXPECT_EQ(size_t(hull.inq_no_points()), ours.size()) << k;
        EXPECT_TRUE(hull.inq_is_closed());
        EXPECT_LT(twice_signed_area(hull.contour_points), 0.0) << k;
    }
}

TEST(VContourHull, LargeCloudsWithPointsOnTheOutline)
{
    // A disc of points plus points spread along the edges of its bounding
    // square: the square's corners are the hull, the edge points lie on it.
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    VContour contour(true);
    for (int i = 0; i < 200000; ++i) {
        const float x = d(gen), y = d(gen);
        // 1e6 is the radius 1000 squared, so the disc stays within the square added below.
        if (x * x + y * y < 1e6f)
            contour.add_point(VPoint2D(x, y));
    }
    // i runs from -999 to 999 in 55 steps, giving 220 points on the edges and none on a corner.
    for (int i = -999; i < 1000; i += 37)
        for (const VPoint2D& p : {VPoint2D(i, -1000), VPoint2D(i, 1000), VPoint2D(-1000, i), VPoint2D(1000, i)})
            contour.add_point(p);
    for (const VPoint2D& p : {VPoint2D(-1000, -1000), VPoint2D(1000, -1000), VPoint2D(1000, 1000), VPoint2D(-1000, 1000)})
        contour.add_point(p);
    std::vector<cv::Point2f> cloud;
    // The values are floats already or small whole numbers, so the narrowing loses nothing.
    for (const VPoint2D& p : contour.contour_points)
        cloud.emplace_back(float(p.x), float(p.y));
    std::vector<cv::Point2f> theirs;
    cv::convexHull(cloud, theirs);
    std::set<std::pair<double, double>> expected, ours;
    for (const cv::Point2f& p : theirs)
        expected.insert({p.x, p.y});
    const VContour hull = contour.inq_convex_hull();
    for (const VPoint2D& p : hull.contour_points)
        ours.insert({p.x, p.y});
    EXPECT_EQ(ours, expected);
    // Agreement with OpenCV alone would pass if both kept points lying on the edges; the fixed
    // count rules that out.
    EXPECT_EQ(ours.size(), 4u);
    EXPECT_EQ(hull.inq_no_points(), 4);
}

TEST(VContourHull, SmallAndDegenerateInputs)
{
    // The third point (1, 1) dents the right side inwards, so the hull must drop it and keep four
    // of the five.
    const VContour square(VPoint2D(0, 0), VPoint2D(2, 0), VPoint2D(1, 1), VPoint2D(2, 2), VPoint2D(0, 2), true);
    const VContour hull = square.inq_convex_hull();
    ASSERT_EQ(hull.inq_no_points(), 4);
    const std::set<std::pair<double, double>> corners = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    std::set<std::pair<double, double>> got;
    for (const VPoint2D& p : hull.contour_points)
        got.insert({p.x, p.y});
    EXPECT_EQ(got, corners);

    // The input is open and empty, and the hull is empty but closed.
    const VContour none = VContour(false).inq_convex_hull();
    EXPECT_EQ(none.inq_no_points(), 0);
    EXPECT_TRUE(none.inq_is_closed());
    // Repeated points give a degenerate hull on that point only.
    for (int n = 1; n <= 3; ++n) {
        VContour repeated(true);
        for (int i = 0; i < n; ++i)
            repeated.add_point(VPoint2D(3, 3));
        const VContour dot = repeated.inq_convex_hull();
        // How often the point appears is left open; the loop below requires that no other point
        // does.
        EXPECT_GE(dot.inq_no_points(), 1) << n;
        for (const VPoint2D& p : dot.contour_points)
            EXPECT_EQ(p, VPoint2D(3, 3)) << n;
    }
}

TEST(VContourHull, CopiesAndTheClosedFlag)
{
    VContour c(VPoint2D(0, 0), VPoint2D(1, 0), VPoint2D(0, 1), false);
    // One point flag is cleared to show that setting the closed flag leaves it alone and that the
    // copy carries it over.
    c.contour_points[1].set_flag = false;
    c.set_closed_flag(true);
    EXPECT_TRUE(c.inq_is_closed());
    const VContour copy(c);
    EXPECT_EQ(copy, c);
    EXPECT_TRUE(copy.inq_is_closed());
    EXPECT_FALSE(copy.contour_points[1].set_flag);
    // Changed after the copy was made, so the last check shows that the copy has a flag of its
    // own.
    c.set_closed_flag(false);
    EXPECT_FALSE(c.inq_is_closed());
    EXPECT_TRUE(copy.inq_is_closed());
}
