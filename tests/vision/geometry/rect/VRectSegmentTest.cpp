// Rectangles with segments and contours: the edges, segment containment and
// crossing, edges of contours inside, bounding rectangles of contours, and
// the rectangle covering an image.
#include "vision/geometry/rect/VRect.h"

#include "vision/core/image/VImage.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/segment/VLineSegment2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace TavikVisionLib;

TEST(VRectSegments, EdgesRunRoundTheCornersInTheirOrder)
{
    const VRect r(VPoint2D(5, 5), 4, 2, 0.3);
    const std::vector<VLineSegment2D> edges = r.inq_edges();
    ASSERT_EQ(edges.size(), 4u);
    // The edges go top-left, bottom-left, bottom-right, top-right and back. The corner names
    // belong to the rectangle's own frame, so edge 0 has the height as its length and edge 1 the
    // width, even when turned.
    EXPECT_EQ(edges[0], VLineSegment2D(r.inq_top_left(), r.inq_bottom_left()));
    EXPECT_EQ(edges[1], VLineSegment2D(r.inq_bottom_left(), r.inq_bottom_right()));
    EXPECT_EQ(edges[2], VLineSegment2D(r.inq_bottom_right(), r.inq_top_right()));
    EXPECT_EQ(edges[3], VLineSegment2D(r.inq_top_right(), r.inq_top_left()));
    EXPECT_NEAR(edges[0].inq_length(), 2.0, 1e-12);
    EXPECT_NEAR(edges[1].inq_length(), 4.0, 1e-12);
}

TEST(VRectSegments, ContainmentAndCrossingOfSegments)
{
    // Two points are taken as opposite corners, not as a centre and a size.
    const VRect box(VPoint2D(0, 0), VPoint2D(10, 10));
    // The two answers are independent: crossing means meeting the boundary. A segment along an
    // edge is both contained and crossing, while one wholly inside is contained only.
    struct Case {
        VLineSegment2D s;
        bool contained, crosses;
    } cases[] = {
        {{VPoint2D(1, 1), VPoint2D(9, 9)}, true, false},
        {{VPoint2D(0, 0), VPoint2D(10, 0)}, true, true},  // along an edge
        {{VPoint2D(5, 5), VPoint2D(15, 5)}, false, true},
        {{VPoint2D(-5, 5), VPoint2D(15, 5)}, false, true},  // both ends outside
        {{VPoint2D(11, 1), VPoint2D(20, 20)}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(box.inq_contains(c.s), c.contained) << c.s.point_1.x << "," << c.s.point_1.y;
        EXPECT_EQ(box.inq_intersects(c.s), c.crosses) << c.s.point_1.x << "," << c.s.point_1.y;
    }
    // A turned rectangle tests against its own edges.
    const VRect diamond(VPoint2D(0, 0), 2, 2, M_PI / 4);
    // The corners lie on the axes at a distance of √2, so a point is inside while |x| + |y| is at
    // most 1.414. Here the sum is 1.8, although (0.9, 0.9) is inside both the unturned square and
    // the bounding box.
    EXPECT_FALSE(diamond.inq_contains(VLineSegment2D(VPoint2D(0.9, 0.9), VPoint2D(0, 0))));
    EXPECT_TRUE(diamond.inq_intersects(VLineSegment2D(VPoint2D(0.9, 0.9), VPoint2D(0, 0))));
}

TEST(VRectSegments, ContoursWithAnEdgeInside)
{
    const VRect box(VPoint2D(0, 0), VPoint2D(10, 10));
    // Only the closing edge, from the last point to the first, lies inside.
    const VContour closing(VPoint2D(1, 1), VPoint2D(20, 1), VPoint2D(20, 5), VPoint2D(2, 5), true);
    EXPECT_TRUE(box.inq_contains_any_edge(closing));
    // Clearing the flag removes the edge from (2, 5) to (1, 1); the three that remain all have an
    // end at x = 20.
    VContour open = closing;
    open.closed_flag = false;
    EXPECT_FALSE(box.inq_contains_any_edge(open));
    // The first edge starts outside, so the search has to go on to the second.
    EXPECT_TRUE(box.inq_contains_any_edge(VContour(VPoint2D(20, 20), VPoint2D(3, 3), VPoint2D(4, 4), false)));
    // One point inside has no edge to offer.
    EXPECT_FALSE(box.inq_contains_any_edge(VContour(std::vector<VPoint2D>{VPoint2D(1, 1)}, true)));
    EXPECT_FALSE(box.inq_contains_any_edge(VContour()));
}

TEST(VRectSegments, BoundingRectanglesOfContoursAndImages)
{
    const VContour first(VPoint2D(1, 1), VPoint2D(4, 5), false);
    const VContour second(VPoint2D(-2, 3), VPoint2D(0, 9), VPoint2D(1, 2), true);
    const VRect one(first);
    // The points span 1 to 4 in x and 1 to 5 in y, which gives centre (2.5, 3) and size 3 by 4.
    EXPECT_EQ(one, VRect(VPoint2D(2.5, 3), 3, 4));
    const VRect both(std::vector<VContour>{first, second});
    EXPECT_EQ(both, VRect(VPoint2D(-2, 1), VPoint2D(4, 9)));
    // Starting from a non-empty rectangle shows that set replaces the old bounds rather than
    // growing them.
    VRect set_later(10, 10);
    set_later.set(std::vector<VContour>{first, second});
    EXPECT_EQ(set_later, both);
    set_later.set(second);
    EXPECT_EQ(set_later, VRect(VPoint2D(-2, 2), VPoint2D(1, 9)));
    // Fewer than two points all told: the default rectangle.
    EXPECT_EQ(VRect(std::vector<VContour>{VContour(std::vector<VPoint2D>{VPoint2D(3, 3)}, true), VContour()}),
              VRect());

    // An image is given as rows, columns, channels, so the width comes from the second number.
    const VRect covering(VImage(480, 640, 3));
    EXPECT_EQ(covering.centre, VPoint2D(320, 240));
    EXPECT_EQ(covering.width, 640);
    EXPECT_EQ(covering.height, 480);
    EXPECT_EQ(covering.angle, 0.0);
    EXPECT_TRUE(covering.centre.set_flag);
    // An image without pixels gives an empty rectangle.
    EXPECT_TRUE(VRect(VImage()).inq_is_empty());
}
