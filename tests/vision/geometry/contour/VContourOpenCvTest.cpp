// Contours against OpenCV on 1,000 random simple (star-shaped) polygons:
// areas equal cv::contourArea, inside tests of points away from the edges
// agree with cv::pointPolygonTest, Melkman's hull has the vertices of
// cv::convexHull, and masks equal cv::fillPoly except on cells an edge
// crosses. Coordinates are floats, so OpenCV sees exactly our polygons.
#include "vision/geometry/contour/VContour.h"

#include "vision/core/array/VArray.h"

#include <gtest/gtest.h>

#include <QPolygon>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <utility>

using namespace TavikVisionLib;

namespace {

// Draws one set of random polygons on first use and runs four comparisons with OpenCV over it. The
// polygons() function keeps the set for the whole run, and make_polygons has its own seeded
// generator, so the order of the tests does not change the data. A failure prints the index k,
// which finds the same polygon again. The hull test also relies on the polygons being simple,
// which make_polygons ensures by rejecting unsuitable angles.
constexpr int polygon_count = 1000;
// Centres lie within 95-105 and radii within 10-90, so coordinates stay between about 5 and 195
// and fit a grid of this size.
constexpr int side = 200;

// Both members hold the same vertices in the same order, once as doubles and once as floats.
struct Polygon {
    VContour contour;
    std::vector<cv::Point2f> cv_points;
};

std::vector<Polygon> make_polygons()
{
    std::mt19937 random(2086);
    std::uniform_int_distribution<int> vertices(3, 40);
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
    std::uniform_real_distribution<float> radius(10.0f, 90.0f);
    std::uniform_real_distribution<float> centre(95.0f, 105.0f);
    std::vector<Polygon> polygons;
    // Rejected draws are repeated, so the loop ends with exactly polygon_count polygons.
    while (int(polygons.size()) < polygon_count) {
        const int n = vertices(random);
        std::vector<float> angles(static_cast<size_t>(n));
        for (float& a : angles)
            a = angle(random);
        // Visiting the vertices by rising angle makes the polygon turn once around its centre.
        std::sort(angles.begin(), angles.end());
        // Distinct angles less than half a turn apart keep the centre in the
        // polygon's kernel, and so the polygon simple.
        if (std::adjacent_find(angles.begin(), angles.end()) != angles.end())
            continue;
        // This is the gap across the turn, from the last angle to the first. For 0.5, 2.0 and 5.0
        // it is about 1.78, but the gap from 2.0 to 5.0 is 3.0, so that draw is rejected.
        float widest = angles.front() + 6.2831853f - angles.back();
        for (size_t i = 1; i < angles.size(); ++i)
            widest = std::max(widest, angles[i] - angles[i - 1]);
        // The limit lies a little under half a turn, about 3.14, which leaves room for float
        // rounding.
        if (widest >= 3.0f)
            continue;
        const float cx = centre(random), cy = centre(random);
        Polygon p;
        p.contour.closed_flag = true;
        for (float a : angles) {
            const float r = radius(random);
            // Computed once as float and then stored in both forms; widening to double is exact.
            const float x = cx + r * std::cos(a);
            const float y = cy + r * std::sin(a);
            p.cv_points.emplace_back(x, y);
            p.contour.add_point(VPoint2D(double(x), double(y)));
        }
        polygons.push_back(std::move(p));
    }
    return polygons;
}

const std::vector<Polygon>& polygons()
{
    // A local static is built at the first call and lives until the program ends, so the returned
    // reference stays valid.
    static const std::vector<Polygon> all = make_polygons();
    return all;
}

}  // namespace

TEST(VContourOpenCv, AreasEqualContourArea)
{
    for (size_t k = 0; k < polygons().size(); ++k) {
        const Polygon& p = polygons()[k];
        const double theirs = cv::contourArea(p.cv_points);
        // The tolerance is relative: an area of 5000 may differ by 5e-6.
        EXPECT_NEAR(p.contour.inq_area(), theirs, 1e-9 * theirs) << k;
        // contourArea gives an unsigned area by default, so the reversed contour must match the
        // same value.
        EXPECT_NEAR(p.contour.inq_reversed().inq_area(), theirs, 1e-9 * theirs) << k;
    }
}

TEST(VContourOpenCv, InsideTestsAwayFromEdgesAgreeWithPointPolygonTest)
{
    std::mt19937 random(3086);
    std::uniform_real_distribution<float> coordinate(0.0f, float(side));
    int tested = 0;
    for (size_t k = 0; k < polygons().size(); ++k) {
        const Polygon& p = polygons()[k];
        // The counter rises only for accepted points, so points too near an edge are replaced by
        // new draws.
        for (int found = 0; found < 10;) {
            const float x = coordinate(random), y = coordinate(random);
            // With the last argument true the result is a signed distance, positive inside.
            const double d = cv::pointPolygonTest(p.cv_points, cv::Point2f(x, y), true);
            // Close to an edge rounding could decide the side differently in the two libraries.
            if (std::fabs(d) < 0.5)
                continue;
            const VPoint2D q(static_cast<double>(x), static_cast<double>(y));
            EXPECT_EQ(p.contour.inq_is_inside(q), d > 0) << k << ": " << q.x << "," << q.y;
            // The contour's distance has the opposite sign to OpenCV's: negative means inside.
            EXPECT_EQ(p.contour.inq_signed_distance(q) < 0, d > 0) << k;
            ++found;
            ++tested;
        }
    }
    EXPECT_EQ(tested, 10000);
}

TEST(VContourOpenCv, MelkmanHullHasTheVerticesOfConvexHull)
{
    for (size_t k = 0; k < polygons().size(); ++k) {
        const Polygon& p = polygons()[k];
        std::vector<cv::Point2f> hull;
        cv::convexHull(p.cv_points, hull);
        std::set<std::pair<double, double>> theirs, ours;
        for (const cv::Point2f& h : hull)
            theirs.insert({double(h.x), double(h.y)});
        const VContour mine = p.contour.inq_simple_convex_hull();
        for (const VPoint2D& q : mine.contour_points)
            ours.insert({q.x, q.y});
        EXPECT_EQ(ours, theirs) << k << ": " << testing::PrintToString(p.cv_points);
        // The sets above merge repeats, so the count is compared as well.
        EXPECT_EQ(size_t(mine.inq_no_points()), ours.size()) << k << ": no vertex twice";
        EXPECT_TRUE(mine.inq_is_closed());
    }
}

TEST(VContourOpenCv, MasksEqualFillPolyExceptOnCellsAnEdgeCrosses)
{
    long compared = 0;
    for (size_t k = 0; k < polygons().size(); ++k) {
        const Polygon& p = polygons()[k];
        // Rounding to whole pixels can make a polygon touch or cross itself. The odd-even rule is
        // asked for because fillPoly fills by parity too.
        const VArray ours = p.contour.inq_mask(side, side, Qt::OddEvenFill);
        // The same rounded polygon for both.
        std::vector<cv::Point> rounded;
        for (const QPoint& q : p.contour.inq_int_polygon())
            rounded.emplace_back(q.x(), q.y());
        cv::Mat theirs = cv::Mat::zeros(side, side, CV_8U);
        cv::fillPoly(theirs, std::vector<std::vector<cv::Point>>{rounded}, cv::Scalar(1));
        // The distance test needs float points here, and it must measure against the rounded
        // outline that was filled, not the original one.
        std::vector<cv::Point2f> outline(rounded.begin(), rounded.end());
        for (int r = 0; r < side; ++r) {
            for (int c = 0; c < side; ++c) {
                const bool a = ours.inq(r, c) != 0.0;
                const bool b = theirs.at<uint8_t>(r, c) != 0;
                if (a == b)
                    continue;
                // An edge crosses the unit cell only when it passes within
                // half a diagonal of the cell's centre.
                const double d = std::fabs(cv::pointPolygonTest(outline, cv::Point2f(float(c), float(r)), true));
                // Half the diagonal of a unit cell is sqrt(0.5), about 0.707; the small addition
                // absorbs rounding.
                EXPECT_LE(d, std::sqrt(0.5) + 1e-6) << "polygon " << k << " cell " << r << "," << c;
            }
        }
        compared += long(side) * side;
    }
    // 1000 polygons of 200 x 200 cells make 40,000,000, so an empty or short polygon list cannot
    // pass unnoticed.
    EXPECT_EQ(compared, long(polygon_count) * side * side);
}
