// ZDoubleRect: construction, the two notions of empty, overlap and
// containment at touching edges, the in-place and new-rectangle operations,
// and the integer rectangles of a real one.
#include "pixelmaps/map/ZDoubleRect.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

// The flag must be clear, but the area isn't checked, so rectangles with zero or negative width
// pass too.
void expect_rect(const ZDoubleRect& r, double x0, double y0, double x1, double y1)
{
    EXPECT_FALSE(r.empty);
    EXPECT_DOUBLE_EQ(r.x0, x0);
    EXPECT_DOUBLE_EQ(r.y0, y0);
    EXPECT_DOUBLE_EQ(r.x1, x1);
    EXPECT_DOUBLE_EQ(r.y1, y1);
}

// Stricter than testing the flag alone: the four coordinates must be exactly zero, so a rectangle
// that became empty can't keep old corners.
void expect_cleared(const ZDoubleRect& r)
{
    EXPECT_TRUE(r.empty);
    EXPECT_EQ(r.x0, 0.0);
    EXPECT_EQ(r.y0, 0.0);
    EXPECT_EQ(r.x1, 0.0);
    EXPECT_EQ(r.y1, 0.0);
}

void expect_int_rect(const ZIntRect& r, int x0, int y0, int x1, int y1)
{
    EXPECT_FALSE(r.empty);
    EXPECT_EQ(r.x0, x0);
    EXPECT_EQ(r.y0, y0);
    EXPECT_EQ(r.x1, x1);
    EXPECT_EQ(r.y1, y1);
}

TEST(ZDoubleRectTest, Construction)
{
    expect_cleared(ZDoubleRect());
    const ZDoublePoint pts[] = {{1, 5}, {3, 2}, {2, 4}};
    expect_rect(ZDoubleRect(3, pts), 1, 2, 3, 5);
    EXPECT_TRUE(ZDoubleRect(0, pts).empty);
    EXPECT_TRUE(ZDoubleRect(-1, pts).empty);
    // Width and height are added to the point: 1 + 3.5 = 4.5 and 2 - 1 = 1. The negative height is
    // kept, not normalised.
    expect_rect(ZDoubleRect(ZDoublePoint(1, 2), 3.5, -1), 1, 2, 4.5, 1);
    expect_rect(ZDoubleRect(ZDoublePoint(4, 3), ZDoublePoint(1, 2)), 4, 3, 1, 2);
    expect_rect(ZDoubleRect(ZIntRect(1, 2, 3, 4)), 1, 2, 3, 4);
    EXPECT_TRUE(ZDoubleRect(ZIntRect()).empty);
    ZDoubleRect r(0, 0, 2, 2);
    r = r;
    expect_rect(r, 0, 0, 2, 2);
}

TEST(ZDoubleRectTest, QueriesAndEmptiness)
{
    const ZDoubleRect r(1, 2, 5, 8);
    EXPECT_EQ(r.inq_width(), 4);
    EXPECT_EQ(r.inq_height(), 6);
    EXPECT_EQ(r.inq_centre(), ZDoublePoint(3, 5));
    EXPECT_EQ(r.inq_top_right(), ZDoublePoint(5, 2));
    EXPECT_EQ(r.inq_bottom_left(), ZDoublePoint(1, 8));

    // is_empty() looks for a zero extent, not at the flag: height 0 counts as empty, while width
    // -1 below does not until something else clears it.
    EXPECT_TRUE(ZDoubleRect(0, 0, 10, 0).is_empty());
    ZDoubleRect negative(0, 0, -1, 5);
    EXPECT_FALSE(negative.is_empty());
    negative.normalise();
    expect_rect(negative, -1, 0, 0, 5);
    EXPECT_FALSE(negative.is_empty());
}

TEST(ZDoubleRectTest, ContainmentAndOverlapAtTouchingEdges)
{
    const ZDoubleRect a(0, 0, 10, 10);
    // Overlap needs shared area, so edges that meet at x = 10 don't count, yet contains() below
    // includes points on the edges.
    EXPECT_FALSE(a.intersects(ZDoubleRect(10, 0, 20, 10)));
    EXPECT_TRUE(a.intersects(ZDoubleRect(9.5, 0, 20, 10)));
    EXPECT_TRUE(a.contains(ZDoublePoint(10, 10)));
    EXPECT_TRUE(a.contains(ZDoublePoint(0, 0)));
    EXPECT_FALSE(a.contains(ZDoublePoint(10.001, 5)));
    EXPECT_TRUE(a.contains(ZDoubleRect(0, 0, 10, 10)));
    EXPECT_TRUE(a.contains(ZDoubleRect(2, 3, 4, 5)));
    EXPECT_FALSE(a.contains(ZDoubleRect(2, 3, 11, 5)));
    // Nothing with an empty rectangle on either side.
    EXPECT_FALSE(a.contains(ZDoubleRect(2, 3, 2, 5)));
    EXPECT_FALSE(ZDoubleRect().contains(ZDoublePoint(0, 0)));
    // A rectangle without area doesn't contain even its own corner.
    EXPECT_FALSE(ZDoubleRect(5, 5, 5, 5).contains(ZDoublePoint(5, 5)));
    EXPECT_FALSE(a.intersects(ZDoubleRect()));
}

TEST(ZDoubleRectTest, Intersect)
{
    const ZDoubleRect a(0, 0, 10, 10);
    expect_rect(a.intersected(ZDoubleRect(5, 5, 20, 20)), 5, 5, 10, 10);
    // Touching at one corner gives the cleared rectangle, not a zero-sized one at (10, 10).
    expect_cleared(a.intersected(ZDoubleRect(10, 10, 20, 20)));
    expect_cleared(a.intersected(ZDoubleRect()));
    expect_rect(a, 0, 0, 10, 10);  // intersected leaves it alone
    ZDoubleRect b = a;
    b.intersect(ZDoubleRect(-5, 2, 3, 4));
    expect_rect(b, 0, 2, 3, 4);
    ZDoubleRect e;
    e.intersect(a);
    EXPECT_TRUE(e.empty);
}

TEST(ZDoubleRectTest, UniteGrowsFromSinglePoints)
{
    ZDoubleRect r;
    r.unite(ZDoublePoint(3, 4));
    expect_rect(r, 3, 4, 3, 4);
    // The flag is clear while is_empty() is true. Uniting has to go by the flag, or the next point
    // would replace (3, 4) instead of extending it.
    EXPECT_TRUE(r.is_empty());
    // The points united so far are kept although the rectangle has no area.
    r.unite(ZDoublePoint(3, 9));
    expect_rect(r, 3, 4, 3, 9);
    r.unite(ZDoublePoint(-1, 6));
    expect_rect(r, -1, 4, 3, 9);
    expect_rect(ZDoubleRect().united(ZDoublePoint(1, 1)), 1, 1, 1, 1);

    ZDoubleRect s(0, 0, 2, 2);
    s.unite(ZDoubleRect());
    expect_rect(s, 0, 0, 2, 2);
    s.unite(ZDoubleRect(5, 1, 4, 3));  // both corners of the other count
    expect_rect(s, 0, 0, 5, 3);
    // The zeros of a cleared rectangle must not count as a corner, otherwise the result would
    // start at (0, 0).
    expect_rect(ZDoubleRect().united(ZDoubleRect(1, 2, 3, 4)), 1, 2, 3, 4);
}

TEST(ZDoubleRectTest, InflateScaleTranslate)
{
    ZDoubleRect r(0, 0, 10, 10);
    r.inflate(-6);  // width -2
    expect_cleared(r);
    r = ZDoubleRect(0, 0, 10, 10);
    // Each axis has its own amount: x grows by 1 on both sides to -1..11, y shrinks by 2 to 2..8.
    r.inflate(ZDoublePoint(1, -2));
    expect_rect(r, -1, 2, 11, 8);
    // x becomes 4..6 but y becomes 7..3. One negative extent is enough to clear the whole
    // rectangle.
    r.inflate(-5);  // width 2, height -4
    expect_cleared(r);
    r.inflate(3);
    expect_cleared(r);

    ZDoubleRect s(0, 0, 10, 4);
    // The centre (5, 2) stays put and the half extents 5 and 2 become 2.5 and 1.
    s.scale_about_centre(0.5);
    expect_rect(s, 2.5, 1, 7.5, 3);
    s.translate(ZDoublePoint(1, -1));
    expect_rect(s, 3.5, 0, 8.5, 2);
    ZDoubleRect e;
    e.translate(ZDoublePoint(1, 1));
    e.scale_about_centre(2);
    expect_cleared(e);
}

TEST(ZDoubleRectTest, ExpandedToAspect)
{
    const ZDoubleRect a(0, 0, 10, 10);
    // Aspect is width over height. Height 10 needs width 20, so 5 is added on each side; the
    // rectangle only grows.
    expect_rect(a.expanded_to_aspect(2), -5, 0, 15, 10);
    expect_rect(a.expanded_to_aspect(0.5), 0, -5, 10, 15);
    expect_rect(a.expanded_to_aspect(1), 0, 0, 10, 10);
    // An aspect of zero or below has no matching shape and leaves the rectangle as it is.
    expect_rect(a.expanded_to_aspect(0), 0, 0, 10, 10);
    expect_rect(a.expanded_to_aspect(-1), 0, 0, 10, 10);
}

TEST(ZDoubleRectTest, IntegerRectangles)
{
    const ZDoubleRect r(1.5, -2.5, 4.5, 3.2);
    expect_int_rect(r.covering(), 1, -3, 5, 4);
    expect_int_rect(r.nearest(), 1, -3, 4, 3);  // halves go down
    // Lower edges round up and upper edges down: 1.5 to 2, -2.5 to -2, 4.5 to 4, 3.2 to 3.
    expect_int_rect(r.inside(), 2, -2, 4, 3);
    EXPECT_TRUE(ZDoubleRect(1.2, 0, 1.8, 5).inside().empty);  // ceil 2 > floor 1
    // Equal edges are still a real rectangle here; the flag is set only when the rounded lower
    // edge passes the upper one.
    expect_int_rect(ZDoubleRect(2.0, 0, 2.0, 5).inside(), 2, 0, 2, 5);
    EXPECT_TRUE(ZDoubleRect().covering().empty);
    EXPECT_TRUE(ZDoubleRect().nearest().empty);
    EXPECT_TRUE(ZDoubleRect().inside().empty);
    // Geometry past the int range, or not a number, gives no undefined
    // conversion.
    const ZDoubleRect huge(-1e300, std::numeric_limits<double>::quiet_NaN(), 1e300, 5);
    // Values beyond the range stop at INT_MIN and INT_MAX, and the NaN becomes 0.
    expect_int_rect(huge.covering(), INT_MIN, 0, INT_MAX, 5);
}

} // namespace
