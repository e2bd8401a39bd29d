// Rotated rectangles: corners, containment and bounds against OpenCV, the
// derived rectangles, conversions and the stream record.
#include "vision/geometry/rect/VRect.h"

#include "foundation/math/ZIntRect.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "pixelmaps/map/ZDoubleRect.h"
#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/geometry/point/VPoint2DVec.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <QRect>
#include <QPolygonF>
#include <QRectF>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace TavikVisionLib;

TEST(VRect, CornersContainmentAndBoundsAgreeWithOpenCv)
{
    VRandSeed(11);
    for (int i = 0; i < 1000; ++i) {
        // Angles run past a full turn both ways, so the corners must come out right without the
        // angle being reduced first.
        const VRect r(VPoint2D(VRand(-50, 50), VRand(-50, 50)), VRand(1, 40), VRand(1, 40), VRand(-7, 7));
        // OpenCV takes the angle in degrees and stores everything as floats. The corner tolerance
        // therefore grows with the coordinate: about 0.005 at 50.
        const cv::RotatedRect cv_rect(cv::Point2f(float(r.centre.x), float(r.centre.y)),
                                      cv::Size2f(float(r.width), float(r.height)), float(r.angle * 180 / M_PI));
        cv::Point2f cv_corners[4];
        cv_rect.points(cv_corners);
        // OpenCV lists bottom-left, top-left, top-right, bottom-right.
        const VPoint2D ours[4] = {r.inq_bottom_left(), r.inq_top_left(), r.inq_top_right(), r.inq_bottom_right()};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(ours[k].x, cv_corners[k].x, 1e-4 * (1 + std::fabs(ours[k].x))) << i << " corner " << k;
            EXPECT_NEAR(ours[k].y, cv_corners[k].y, 1e-4 * (1 + std::fabs(ours[k].y))) << i << " corner " << k;
        }
    }

    for (int i = 0; i < 10; ++i) {
        const VRect r(VPoint2D(VRand(-5, 5), VRand(-5, 5)), VRand(2, 10), VRand(2, 10), VRand(-4, 4));
        // The corners are used as a polygon in the order given, so inq_corners must go round the
        // outline without crossing it.
        std::vector<cv::Point2f> poly;
        for (const VPoint2D& p : r.inq_corners())
            poly.emplace_back(float(p.x), float(p.y));
        int checked = 0;
        for (int j = 0; j < 1000; ++j) {
            const VPoint2D p(VRand(-12, 12), VRand(-12, 12));
            cv::Mat contour(poly);
            // The last argument asks for a signed distance, positive inside, rather than just a
            // sign. That lets points too close to an edge be dropped.
            const double signed_distance = cv::pointPolygonTest(contour, cv::Point2f(float(p.x), float(p.y)), true);
            if (std::fabs(signed_distance) < 1e-3)
                continue;  // too near an edge for a float test
            ++checked;
            EXPECT_EQ(r.inq_contains(p), signed_distance > 0) << i << " " << p.x << " " << p.y;
        }
        // Makes sure the skipping above has not quietly emptied the test.
        EXPECT_GT(checked, 900);
    }

    VPoint2DVec pts;
    std::vector<cv::Point2f> cv_pts;
    for (int i = 0; i < 1000; ++i) {
        // Rounded to float first, so both libraries see identical values and the bounds can be
        // compared as doubles.
        const float x = float(VRand(-100, 100));
        const float y = float(VRand(-30, 70));
        pts.push_back(VPoint2D(x, y));
        cv_pts.emplace_back(x, y);
    }
    // The vector becomes a one-column matrix with two channels. Reshaping to one channel gives
    // columns x and y, which minMaxLoc can search separately.
    const cv::Mat xs = cv::Mat(cv_pts).reshape(1).col(0).clone();
    const cv::Mat ys = cv::Mat(cv_pts).reshape(1).col(1).clone();
    double x0, x1, y0, y1;
    cv::minMaxLoc(xs, &x0, &x1);
    cv::minMaxLoc(ys, &y0, &y1);
    const VRect box(pts);
    EXPECT_DOUBLE_EQ(box.inq_min_x(), x0);
    EXPECT_DOUBLE_EQ(box.inq_max_x(), x1);
    EXPECT_DOUBLE_EQ(box.inq_min_y(), y0);
    EXPECT_DOUBLE_EQ(box.inq_max_y(), y1);
    EXPECT_EQ(box.angle, 0.0);
}

TEST(VRect, BoundingRectOfLongListsSkipsMissingPoints)
{
    // Long lists are split into chunks; the extremes may sit in any chunk,
    // missing points never count, and a list that starts with missing points
    // starts from its first present one.
    for (const int count : {1000, 70000, 300001}) {
        VRandSeed(11);
        VPoint2DVec pts;
        for (int i = 0; i < count; ++i)
            pts.push_back(VPoint2D(VRand(-10, 10), VRand(5, 15)));
        // Only the flag is cleared and the coordinates stay. The -1000 and 1000 set below would
        // become the minimum x and maximum y if a missing point were counted.
        for (int i = 0; i < 3; ++i)
            pts[size_t(i)].set_flag = false;
        pts[1].x = -1000;  // missing: ignored
        pts[size_t(count / 2)].set_flag = false;
        pts[size_t(count / 2)].y = 1000;
        // The last point holds the largest x and the smallest y, since the random ones stay within
        // 10 and above 5. A final chunk that was dropped would show up at once.
        pts[size_t(count - 1)] = VPoint2D(20.0, 4.0);
        double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
        for (const VPoint2D& p : pts) {
            if (!p.set_flag)
                continue;
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
        const VRect box(pts);
        EXPECT_DOUBLE_EQ(box.inq_min_x(), x0) << count;
        EXPECT_DOUBLE_EQ(box.inq_max_x(), 20.0) << count;
        EXPECT_DOUBLE_EQ(box.inq_min_y(), 4.0) << count;
        EXPECT_DOUBLE_EQ(box.inq_max_y(), y1) << count;
    }
    // Default points count as missing, so a long list of them gives the default rectangle.
    VPoint2DVec none(100000);
    EXPECT_EQ(VRect(none), VRect());
}

TEST(VRect, DocumentedCases)
{
    const VRect image(VArray(480, 640));
    EXPECT_EQ(image.centre, VPoint2D(320, 240));
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 480);
    EXPECT_EQ(image.inq_min_x(), 0);
    EXPECT_EQ(image.inq_max_y(), 480);
    EXPECT_EQ(VArray(480, 640).inq_rect(), image);
    // The pixel rectangle runs from the first index to the last, 0 to 639 and 0 to 479. It is one
    // smaller each way than the image outline, and its centre sits half a pixel lower.
    const VRect pixels = VArray(480, 640).inq_pixel_rect();
    EXPECT_EQ(pixels, VRect(VPoint2D(319.5, 239.5), 639, 479));

    const VRect diamond(VPoint2D(0, 0), 2, 2, M_PI / 4);
    // Turning the corner (-1, -1) by 45 degrees brings it to (0, -√2), so top-left names a corner
    // of the rectangle's own frame, not a place on the screen.
    EXPECT_NEAR(diamond.inq_top_left().x, 0, 1e-12);
    EXPECT_NEAR(diamond.inq_top_left().y, -std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(diamond.inq_max_x(), std::sqrt(2.0), 1e-12);

    const VRect a(VPoint2D(1, 1), 2, 2);
    EXPECT_TRUE(a.inq_contains(VPoint2D(2, 0.5)));
    // The rectangle spans 0 to 2 and its neighbour 2 to 4. A shared edge is no overlap, and
    // neither is a rectangle of zero width lying inside.
    EXPECT_FALSE(a.inq_is_overlapping(VRect(VPoint2D(3, 1), 2, 2)));  // touching
    EXPECT_TRUE(a.inq_is_overlapping(VRect(VPoint2D(2.9, 1), 2, 2)));
    EXPECT_FALSE(a.inq_is_overlapping(VRect(VPoint2D(1, 1), 0, 2)));
    EXPECT_TRUE(a.inq_intersection(VRect(VPoint2D(10, 10), 2, 2)).inq_is_empty());
    // The second rectangle spans 1 to 3 both ways, so the common part is 1 to 2.
    EXPECT_EQ(a.inq_intersection(VRect(VPoint2D(2, 2), 2, 2)), VRect(VPoint2D(1.5, 1.5), 1, 1));
    EXPECT_EQ(a.inq_union(VRect(VPoint2D(4, 1), 2, 2)), VRect(VPoint2D(2.5, 1), 5, 2));
    // A default rectangle adds nothing; otherwise it could drag the union to the origin.
    EXPECT_EQ(a.inq_union(VRect()), a);

    // Given only a size, the rectangle starts at the origin and a negative width becomes 0 before
    // the centre is worked out.
    const VRect clamped(-3, 5);
    EXPECT_EQ(clamped.width, 0);
    EXPECT_EQ(clamped.height, 5);
    EXPECT_EQ(clamped.centre, VPoint2D(0, 2.5));

    VPoint2D gap;
    // The missing third point is skipped and two remain. A single point is too few and gives the
    // default rectangle.
    EXPECT_EQ(VRect(VPoint2DVec(VPoint2D(1, 1), VPoint2D(4, 5), gap)), VRect(VPoint2D(2.5, 3), 3, 4));
    EXPECT_EQ(VRect(VPoint2DVec(VPoint2D(1, 1))), VRect());

    // A quarter turn swaps the sides and a full turn restores them. At 0.3 the result touches both
    // limits: 1.955 cos 0.3 + 0.44 sin 0.3 is about 2, half the width, and 1.955 sin 0.3 + 0.44
    // cos 0.3 is about 1, half the height.
    struct Aligned {
        double angle, w, h;
    } aligned[] = {{M_PI / 2, 2, 4}, {0.3, 3.91, 0.88}, {0.6, std::sqrt(2.0), std::sqrt(2.0)}, {2 * M_PI, 4, 2}};
    for (const Aligned& c : aligned) {
        const VRect in = VRect(VPoint2D(0, 0), 4, 2, c.angle).inq_internal_aligned_rect();
        EXPECT_NEAR(in.width, c.w, 0.01) << c.angle;
        EXPECT_NEAR(in.height, c.h, 0.01) << c.angle;
        EXPECT_EQ(in.angle, 0) << c.angle;
    }
    // Angles a full turn apart compare equal. Half a turn does not, though the outline is the
    // same, because the named corners change places.
    EXPECT_EQ(VRect(VPoint2D(1, 2), 4, 2, 0), VRect(VPoint2D(1, 2), 4, 2, 2 * M_PI));
    EXPECT_NE(VRect(VPoint2D(1, 2), 4, 2, 0), VRect(VPoint2D(1, 2), 4, 2, M_PI));

    // Distances and nearest boundary points use the edges.
    EXPECT_EQ(a.inq_distance(VPoint2D(1, 1)), 0);
    EXPECT_DOUBLE_EQ(a.inq_distance(VPoint2D(5, 1)), 3);
    // An inside point has distance 0 but still gets a boundary point: the left edge is 0.3 away
    // and the next nearest 0.8.
    EXPECT_EQ(a.inq_closest_boundary_point(VPoint2D(0.3, 1.2)), VPoint2D(0, 1.2));
}

TEST(VRect, OverlapScore)
{
    const VRect a(VPoint2D(1, 1), 2, 2);
    // The shared strip is 1 by 2, and the union is 4 + 4 - 2.
    EXPECT_DOUBLE_EQ(a.inq_overlap_score(VRect(VPoint2D(2, 1), 2, 2)), 2.0 / 6.0);
    EXPECT_NEAR(a.inq_overlap_score(VRect(VPoint2D(1, 1), 2, 2, 2 * M_PI)), 1.0, 1e-12);
    // Boxes without area: no overlap rather than 0/0.
    const double empty = VRect().inq_overlap_score(VRect());
    EXPECT_EQ(empty, 0.0);
    EXPECT_EQ(VRect(VPoint2D(1, 1), 0, 3).inq_overlap_score(VRect(VPoint2D(1, 1), 0, 3)), 0.0);
}

TEST(VRect, DerivedRectangles)
{
    const VRect r(VPoint2D(3, 4), 6, 2, 0.5);
    EXPECT_EQ(r.inq_scaled(-1).width, 0);
    // A negative amount leaves the rectangle as it was, whereas a negative scale gives zero width
    // and a negative border is applied in full on both sides: 6 - 2 * 4 = -2.
    EXPECT_EQ(r.inq_enlarged(-1), r);
    EXPECT_EQ(r.inq_with_border(-4).width, -2);  // not clamped
    // The side is the arithmetic mean of 6 and 2.
    EXPECT_EQ(r.inq_square_mean().height, 4);
    const VRect t = r.inq_transposed();
    EXPECT_EQ(t, VRect(VPoint2D(4, 3), 2, 6, 0.5));
    EXPECT_DOUBLE_EQ(r.inq_flipped_horizontally(10).angle, -0.5);
    // The result keeps the sign of the original angle, so 0.5 becomes π - 0.5 and -0.5 becomes -π
    // + 0.5, both within half a turn of zero.
    EXPECT_DOUBLE_EQ(r.inq_flipped_vertically(10).angle, M_PI - 0.5);
    EXPECT_DOUBLE_EQ(VRect(VPoint2D(0, 0), 1, 1, -0.5).inq_flipped_vertically(10).angle, -M_PI + 0.5);
    EXPECT_EQ(r.inq_flipped_vertically(10).centre, VPoint2D(3, 6));
    // Centre halves go away from zero, 2.5 to 3 and -2.5 to -3, while the sizes 3.2 and 5.2 go up
    // to 4 and 6.
    EXPECT_EQ(VRect(VPoint2D(2.5, -2.5), 3.2, 5.2, 0).inq_rounded(), VRect(VPoint2D(3, -3), 4, 6));
    EXPECT_EQ(r * 2.0, VRect(VPoint2D(6, 8), 12, 4, 0.5));
    // A negative factor acts as zero on centre and size, and the angle survives.
    EXPECT_EQ(r * -2.0, VRect(VPoint2D(0, 0), 0, 0, 0.5));
    EXPECT_EQ(VRect(VPoint2D(1, 1), 2, 2).inq_aligned_rect(3), VRect());
    EXPECT_TRUE(VRect(VPoint2D(1, 1), 1, 1, 0.2).inq_is_inside(VRect(VPoint2D(1, 1), 3, 3)));
    // Turned by 0.2, the half extent grows to 1.5 (cos 0.2 + sin 0.2), about 1.77, so the corners
    // stick out past 1.5.
    EXPECT_FALSE(VRect(VPoint2D(1, 1), 3, 3, 0.2).inq_is_inside(VRect(VPoint2D(1, 1), 3, 3)));
}

TEST(VRect, ConversionsWithAndWithoutHeight)
{
    EXPECT_EQ(VRect(QRect(QPoint(1, 2), QPoint(4, 6))), VRect(VPoint2D(2, 4), 4, 5));  // (1 + 4) / 2 == 2
    EXPECT_EQ(VRect(QRect(QPoint(-3, -3), QPoint(0, 0))).centre, VPoint2D(-1, -1));    // truncates toward zero
    EXPECT_EQ(VRect(QRectF(1, 2, 3, 4)), VRect(VPoint2D(2.5, 4), 3, 4));
    EXPECT_EQ(VRect(ZIntRect(1, 2, 4, 6)), VRect(VPoint2D(2.5, 4), 3, 4));
    // Passing a height flips the y axis, so centre 4 becomes 10 - 4 = 6. The flip also reverses
    // the sense of rotation, hence the negated angle below. A height of 0 means no flip.
    EXPECT_EQ(VRect(ZIntRect(1, 2, 4, 6), 10), VRect(VPoint2D(2.5, 6), 3, 4));
    EXPECT_EQ(VRect(ZDoubleRect(1, 2, 4, 6), 0.3, 10), VRect(VPoint2D(2.5, 6), 3, 4, -0.3));
    EXPECT_EQ(VRect(ZDoubleRect(1, 2, 4, 6), 0.3, 0), VRect(VPoint2D(2.5, 4), 3, 4, 0.3));

    const VRect r(VPoint2D(2.5, 4), 3, 4);
    // QRect's corners are inclusive pixels, so the right one is 1 + 3 - 1 = 3 and the bottom one 2
    // + 4 - 1 = 5.
    EXPECT_EQ(r.to_q_rect(), QRect(QPoint(1, 2), QPoint(3, 5)));
    EXPECT_EQ(r.to_q_rect_f(), QRectF(1, 2, 3, 4));
    EXPECT_EQ(r.to_z_int_rect(), ZIntRect(1, 2, 4, 6));
    // With the flip, the y range 2 to 6 becomes 10 - 6 to 10 - 2.
    EXPECT_EQ(r.to_z_int_rect(10), ZIntRect(1, 4, 4, 8));
    const QPolygonF poly = r.to_q_polygon_f();
    // Five points, because the first is repeated to close the polygon. It goes round the other way
    // from the point list below, whose second entry is bottom-left.
    ASSERT_EQ(poly.size(), 5);
    EXPECT_EQ(poly[1], QPointF(4, 2));  // top-right follows top-left
    EXPECT_EQ(poly[4], poly[0]);

    const VArray zeros(VRect(VPoint2D(0, 0), 3.9, 2.2));
    // Fractional sizes are cut off, not rounded: 2.2 gives two rows and 3.9 three columns.
    EXPECT_EQ(zeros.inq_no_rows(), 2);
    EXPECT_EQ(zeros.inq_no_cols(), 3);
    EXPECT_EQ(VPoint2DVec(r).size(), 4u);
    EXPECT_EQ(VPoint2DVec(r)[1], r.inq_bottom_left());
}

TEST(VRect, StreamRecordKeepsFloatPrecision)
{
    ZData data;
    ZWMemory out(data);
    const VRect r(VPoint2D(1.1, 2.2), 3.3, 4.4, 0.1);
    r.write(out);
    // Width, height and angle take 12 bytes; the centre takes two floats and a flag byte, which
    // puts the flag at offset 20.
    ASSERT_EQ(data.inq_size(), 12 + 9);
    // Assembles the bytes most significant first, whatever the machine's own order, then copies
    // the bits into a float.
    const auto float_at = [&](int offset) {
        const uint8_t* b = data.inq_data() + offset;
        const uint32_t u = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    };
    EXPECT_EQ(float_at(0), 3.3f);
    EXPECT_EQ(float_at(4), 4.4f);
    EXPECT_EQ(float_at(8), 0.1f);
    EXPECT_EQ(float_at(12), 1.1f);
    EXPECT_EQ(data.inq_data()[20], 1);
    ZRMemory in(data);
    VRect back;
    ASSERT_TRUE(back.read(in));
    // The values come back as the nearest floats widened to double, so comparing with the original
    // doubles would fail.
    EXPECT_EQ(back, VRect(VPoint2D(double(1.1f), double(2.2f)), double(3.3f), double(4.4f), double(0.1f)));
    EXPECT_NE(back.width, 3.3);
}

TEST(VArrayGeometry, PositionsAndNonZeroRect)
{
    const VArray a(2, 2, std::vector<double>{3, 7, 7, 1}.data());
    // The value 7 occurs twice and the one in the upper row wins. Positions are given as (column,
    // row), the reverse of the order set takes.
    EXPECT_EQ(a.inq_max_position(), VPoint2D(1, 0));
    EXPECT_EQ(a.inq_min_position(), VPoint2D(1, 1));
    VArray layered(2, 3, 2);
    layered.set(1, 2, 1, 9.0);
    // The array has only two rows, so a y of 3 shows that the layer index is folded into y.
    EXPECT_EQ(layered.inq_max_position(), VPoint2D(2, 3));
    ReportCapture reports;
    EXPECT_FALSE(VArray().inq_max_position().set_flag);
    EXPECT_EQ(reports.single(), "VArray::inq_max_position -- no data to take max of\n");

    VArray sparse(5, 6);
    EXPECT_EQ(sparse.inq_non_zero_rect(), VRect(0, 0));
    sparse.set(1, 4, 2.0);
    // The bounds join element indices, so a single element has size zero.
    EXPECT_EQ(sparse.inq_non_zero_rect(), VRect(VPoint2D(4, 1), 0, 0));
    sparse.set(3, 2, std::nan(""));
    // NaN counts as non-zero. Columns 2 to 4 and rows 1 to 3 give centre (3, 2) and size 2 by 2.
    EXPECT_EQ(sparse.inq_non_zero_rect(), VRect(VPoint2D(3, 2), 2, 2));
}

TEST(VRect, PointFromRectCoordinatesInvertsRectCoordinates)
{
    for (double angle : {0.0, 0.4, -2.1}) {
        const VRect r(VPoint2D(30, 20), 16, 6, angle);
        // The first coordinate runs along the width and the second along the height, from
        // top-left, so (0, 1) is bottom-left.
        const VPoint2D corners[] = {VPoint2D(0, 0), VPoint2D(0, 1), VPoint2D(1, 1), VPoint2D(1, 0)};
        const VPoint2D expected[] = {r.inq_top_left(), r.inq_bottom_left(), r.inq_bottom_right(), r.inq_top_right()};
        for (int k = 0; k < 4; ++k) {
            const VPoint2D p = r.inq_point_from_rect_coordinates(corners[k]);
            EXPECT_NEAR(p.x, expected[k].x, 1e-9);
            EXPECT_NEAR(p.y, expected[k].y, 1e-9);
        }
        const VPoint2D inside(33.0, 21.5);
        // The round trip covers an interior point too, which the four corners alone would not
        // check.
        const VPoint2D back = r.inq_point_from_rect_coordinates(r.inq_rect_coordinates(inside));
        EXPECT_NEAR(back.x, inside.x, 1e-9);
        EXPECT_NEAR(back.y, inside.y, 1e-9);
    }
}
