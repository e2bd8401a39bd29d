// Reshaping contours: scaling about the centroid, growing and shrinking
// along the vertex normals, Melkman's hull and simplification within a
// tolerance (where a run ends and which points survive).
#include "vision/geometry/contour/ContourVec.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;

namespace {

// Counter-clockwise with y up and centred on (5, 5). Tests that need it open clear the flag on a
// copy.
const VContour reshape_square(VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(10, 10), VPoint2D(0, 10), true);

// Checks count, order, positions and presence flags, but not whether the contour is closed;
// callers test that themselves where it matters.
void expect_points_near(const VContour& c, const std::vector<VPoint2D>& expected)
{
    // This stops the helper before it reads past the end, but it returns only from the helper: the
    // calling test goes on.
    ASSERT_EQ(c.inq_no_points(), int(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(c.inq_point(unsigned(i)).x, expected[i].x, 1e-12) << i;
        EXPECT_NEAR(c.inq_point(unsigned(i)).y, expected[i].y, 1e-12) << i;
        EXPECT_TRUE(c.inq_point(unsigned(i)).set_flag) << i;
    }
}

}  // namespace

TEST(VContourReshape, ExpandAboutTheCentroid)
{
    const VContour big = reshape_square.inq_expand_contour(2);
    EXPECT_TRUE(big.inq_is_closed());
    // Each corner moves to twice its offset from (5, 5): (0, 0) is at (-5, -5) from the centre and
    // ends at (5 - 10, 5 - 10).
    expect_points_near(big, {VPoint2D(-5, -5), VPoint2D(15, -5), VPoint2D(15, 15), VPoint2D(-5, 15)});

    VContour open = reshape_square;
    open.closed_flag = false;
    ReportCapture reports;
    // An open contour has no centroid, so the scaling is about (0, 0) instead and (10, 10) goes to
    // (20, 20). The result is closed although the input was not.
    const VContour about_origin = open.inq_expand_contour(2);
    EXPECT_TRUE(about_origin.inq_is_closed());
    expect_points_near(about_origin, {VPoint2D(0, 0), VPoint2D(20, 0), VPoint2D(20, 20), VPoint2D(0, 20)});
    EXPECT_EQ(reports.single(), "VContour::inq_expand_contour only works for closed contours\n");
}

TEST(VContourReshape, GrowAndShrinkAlongVertexNormals)
{
    // The distance is measured along the diagonal normal of a corner, so sqrt(2) moves each corner
    // by 1 in x and 1 in y and each edge by 1.
    const double d = std::sqrt(2.0);
    expect_points_near(reshape_square.inq_grown(d), {VPoint2D(-1, -1), VPoint2D(11, -1), VPoint2D(11, 11), VPoint2D(-1, 11)});
    expect_points_near(reshape_square.inq_shrunk(d), {VPoint2D(1, 1), VPoint2D(9, 1), VPoint2D(9, 9), VPoint2D(1, 9)});
    // Either orientation moves the same way; a negative distance swaps.
    expect_points_near(reshape_square.inq_reversed().inq_grown(d),
                       {VPoint2D(-1, 11), VPoint2D(11, 11), VPoint2D(11, -1), VPoint2D(-1, -1)});
    expect_points_near(reshape_square.inq_grown(-d), {VPoint2D(1, 1), VPoint2D(9, 1), VPoint2D(9, 9), VPoint2D(1, 9)});

    VContour in_place = reshape_square;
    in_place.grow(d);
    EXPECT_EQ(in_place, reshape_square.inq_grown(d));
    in_place.shrink(d);
    // Growing leaves the directions of the corners as they were, so shrinking by the same distance
    // returns to the start, up to rounding.
    expect_points_near(in_place, {VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(10, 10), VPoint2D(0, 10)});

    VContour open = reshape_square;
    open.closed_flag = false;
    ReportCapture reports;
    // Growing or shrinking an open contour gives it back unchanged and without a report, unlike
    // inq_expand_contour above.
    EXPECT_EQ(open.inq_grown(d), open);
    EXPECT_EQ(open.inq_shrunk(d), open);
    VContour kept = open;
    kept.grow(d);
    EXPECT_EQ(kept, open);
    EXPECT_TRUE(reports.texts().isEmpty());

    // An edge folding back on itself cancels its normals: that vertex stays.
    const VContour spike(VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(20, 0), VPoint2D(10, 0), true);
    // At (0, 0) and (20, 0) the contour turns straight back, so the two edge normals are opposite
    // and add up to zero. Scaling that sum to unit length would divide by zero, and the loop makes
    // sure that no infinity or NaN reaches the points.
    const VContour grown = spike.inq_grown(1);
    for (const VPoint2D& p : grown.contour_points)
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

TEST(VContourReshape, MelkmanHull)
{
    const VContour dented({VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(5, 2), VPoint2D(10, 10), VPoint2D(0, 10)}, true);
    const VContour hull = dented.inq_simple_convex_hull();
    EXPECT_TRUE(hull.inq_is_closed());
    // Contours compare point by point in order, so this fixes the starting point, (0, 10), as well
    // as the shape. Only the dent at (5, 2) is gone, and the hull runs counter-clockwise with y
    // up.
    EXPECT_EQ(hull, VContour(VPoint2D(0, 10), VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(10, 10), true));

    const VContour line(VPoint2D(0, 0), VPoint2D(5, 0), VPoint2D(10, 0), false);
    // Collinear points give no area, yet all three are kept, in reverse order, and the result is
    // closed.
    EXPECT_EQ(line.inq_simple_convex_hull(), VContour(VPoint2D(10, 0), VPoint2D(5, 0), VPoint2D(0, 0), true));

    const VContour two(VPoint2D(1, 2), VPoint2D(3, 4), false);
    // Two points are too few for a hull and come back as they are, with the contour still open.
    EXPECT_EQ(two.inq_simple_convex_hull(), two);
    EXPECT_FALSE(two.inq_simple_convex_hull().inq_is_closed());

    // A point within the tolerance of a hull edge is left out.
    const VContour nearly({VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(10, 10), VPoint2D(5, 10.00001), VPoint2D(0, 10)},
                          false);
    // The extra point is only 0.00001 above the top edge, so four of the five points remain.
    EXPECT_EQ(nearly.inq_simple_convex_hull().inq_no_points(), 4);
}

TEST(VContourReshape, SimplificationRunsEndOnlyBeforeTheLastIndex)
{
    const VContour wave({VPoint2D(0, 0), VPoint2D(1, 0.1), VPoint2D(2, 0), VPoint2D(3, 0.1), VPoint2D(4, 0)}, false);
    // The inner points are at most 0.1 from the chord between the ends, well within 1, so only the
    // ends stay.
    EXPECT_EQ(wave.inq_simplified(1), VContour(VPoint2D(0, 0), VPoint2D(4, 0), false));
    // The chord from (0, 0) to (2, 0) misses (1, 0.1) by 0.1, more than 0.05, so a run ends there;
    // the next ends at (2, 0) in the same way. The run after it reaches the last index, where no
    // run is broken, so (3, 0.1) is dropped.
    EXPECT_EQ(wave.inq_simplified(0.05),
              VContour(VPoint2D(0, 0), VPoint2D(1, 0.1), VPoint2D(2, 0), VPoint2D(4, 0), false));

    const VContour two(VPoint2D(1, 2), VPoint2D(3, 4), true);
    EXPECT_EQ(two.inq_simplified(0.5), two);

    // Closed: the last run keeps its last point only when it strays beyond
    // the tolerance from the chord back to the start.
    const VContour box({VPoint2D(0, 0), VPoint2D(5, 0.01), VPoint2D(10, 0), VPoint2D(10, 10), VPoint2D(0, 10)}, true);
    EXPECT_EQ(box.inq_simplified(0.5), VContour(VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(10, 10), true));
    const VContour back_home({VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(10, 10), VPoint2D(0, 10), VPoint2D(0, 5)},
                             true);
    // (0, 5) lies on the line from (0, 10) back to the start, so the outline is the same without
    // it.
    EXPECT_EQ(back_home.inq_simplified(0.5),
              VContour(VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(10, 10), VPoint2D(0, 10), true));
}

TEST(VContourReshape, ListsReshapeEveryContour)
{
    const ContourVec list(reshape_square, reshape_square + VPoint2D(20, 0));
    const ContourVec grown = list.inq_grown(std::sqrt(2.0));
    ASSERT_EQ(grown.inq_no_contours(), 2);
    // Each contour grows along its own normals, so the list gives the same result as growing its
    // members one at a time.
    EXPECT_EQ(grown.inq_contour(1), (reshape_square + VPoint2D(20, 0)).inq_grown(std::sqrt(2.0)));
    const ContourVec scaled = list.inq_scaled(2, 3);
    // The factors apply to x and y from the origin, not from each contour's centre: (30, 10)
    // becomes (60, 30).
    EXPECT_EQ(scaled.inq_contour(1).inq_point(2), VPoint2D(60, 30));
    const VContour wave({VPoint2D(0, 0), VPoint2D(1, 0.1), VPoint2D(2, 0)}, false);
    EXPECT_EQ(ContourVec(wave).inq_simplified(1).inq_contour(0), VContour(VPoint2D(0, 0), VPoint2D(2, 0), false));
}
