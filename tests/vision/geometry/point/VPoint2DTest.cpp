// 2-D points and point lists: how the presence flag travels, conversions,
// stream records and the list operations that can be refused.
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/point/VPoint2DVec.h"

#include "foundation/math/ZDoublePoint.h"
#include "foundation/math/ZIntPoint.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <QPoint>
#include <QPointF>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

using namespace TavikVisionLib;

namespace {

// The two-argument constructor gives a present point, so the flag is cleared afterwards. The
// coordinates stay real, which lets a test tell an operation that ignores the flag from one that
// replaces the point.
VPoint2D missing(double x, double y)
{
    VPoint2D p(x, y);
    p.set_flag = false;
    return p;
}

std::vector<uint8_t> point_bytes(const ZData& d) { return std::vector<uint8_t>(d.inq_data(), d.inq_data() + d.inq_size()); }

// Shifting takes the most significant byte first whatever the byte order of the host: 1.0f has the
// bits 0x3f800000 and gives 3f 80 00 00. memcpy reads the bits without breaking the aliasing
// rules.
std::vector<uint8_t> float_bytes(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}

}  // namespace

// Most cases start from missing points, so a true flag in the result must come from the operation
// itself. Binary operators build a new, present point even from two missing ones, while compound
// assignments, scaling, swapping and flipping carry the old flag along.
TEST(VPoint2D, FlagRules)
{
    const VPoint2D a = missing(1, 2);
    const VPoint2D b = missing(3, 4);
    // Some expected values need working out. VArray(4, 10) has 4 rows and 10 columns, so x = 1
    // flips to 10 - 1 = 9 and y = 2 to 4 - 2 = 2. In the basis (1, 0), (1, 1) the point (3, 4) is
    // -1 times the first plus 4 times the second. The weighted mean is (0 * 1 + 4 * 3) / (1 + 3) =
    // 3.
    struct Case {
        const char* what;
        VPoint2D got;
        double x, y;
        bool flag;
    } cases[] = {
        {"default", VPoint2D(), 0, 0, false},
        {"a + b", a + b, 4, 6, true},
        {"a - b", a - b, -2, -2, true},
        {"a + 1", a + 1.0, 2, 3, true},
        {"a - 1", a - 1.0, 0, 1, true},
        {"a * 2", a * 2.0, 2, 4, true},
        {"a / 2", a / 2.0, 0.5, 1, true},
        {"a += b", VPoint2D(a) += b, 4, 6, false},
        {"a -= b", VPoint2D(a) -= b, -2, -2, false},
        {"a *= 3", VPoint2D(a) *= 3.0, 3, 6, false},
        {"a /= 2", VPoint2D(a) /= 2.0, 0.5, 1, false},
        {"scaled", a.inq_scaled(2, 3), 2, 6, false},
        {"swapped", a.inq_swapped(), 2, 1, false},
        {"flipped x", a.inq_flipped_x(10.0), 9, 2, false},
        {"flipped x array", a.inq_flipped_x(VArray(4, 10)), 9, 2, false},
        {"flipped y array", a.inq_flipped_y(VArray(4, 10)), 1, 2, false},
        {"normal", missing(0, 2).inq_normal(), -1, 0, true},
        {"normal opposite", missing(0, 2).inq_normal_opposite(), 1, 0, true},
        {"normalised", missing(0, 2).inq_normalised(), 0, 1, false},
        {"basis", missing(3, 4).inq_basis_coordinates(VPoint2D(1, 0), VPoint2D(1, 1)), -1, 4, true},
        {"from 2x1", VPoint2D(VArray(std::vector<double>{5, 6})), 5, 6, true},
        {"from int point flipped", VPoint2D(ZIntPoint(2, 3), 10), 2, 7, true},
        {"from double point flipped at 0", VPoint2D(ZDoublePoint(2, 3), 0), 2, -3, true},
        {"mean ignores flags", VPoint2DVec(missing(0, 0), missing(4, 2)).inq_mean(), 2, 1, true},
        {"weighted mean", VPoint2DVec(VPoint2D(0, 0), VPoint2D(4, 0)).inq_mean(VArray(std::vector<double>{1, 3})),
         3, 0, true},
    };
    // Coordinates and flag are checked one by one because point equality would let a wrong flag
    // pass.
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.x, c.x) << c.what;
        EXPECT_EQ(c.got.y, c.y) << c.what;
        EXPECT_EQ(c.got.set_flag, c.flag) << c.what;
    }
    VPoint2D p = missing(1, 2);
    // The limits come as x low, x high, y low, y high. So (1, 2) is clamped to (0.5, 3), and
    // rounding then gives (1, 3). Read as two corners, the same numbers would leave the point as
    // it was.
    p.clamp(0, 0.5, 3, 4);
    p.round_to_integers();
    EXPECT_FALSE(p.set_flag);
    EXPECT_EQ(p, VPoint2D(1, 3));  // 0.5 rounds away from zero; flags not compared
    // Setting one coordinate marks the whole point present, unlike clamping and rounding, which
    // left the flag false.
    p.set_x(7);
    EXPECT_TRUE(p.set_flag);

    // The list operators mark their results present; the in-place ones keep flags.
    VPoint2DVec list(missing(1, 1), missing(2, 2));
    for (const VPoint2D& q : list * 2.0)
        EXPECT_TRUE(q.set_flag);
    for (const VPoint2D& q : list + VPoint2D(1, 1))
        EXPECT_TRUE(q.set_flag);
    // A point on the right shifts each element: (1, 1) doubles to (2, 2) and moves to (3, 2). A
    // list on the right of += appends instead.
    list *= 2.0;
    list += VPoint2D(1, 0);
    EXPECT_EQ(list, VPoint2DVec(VPoint2D(3, 2), VPoint2D(5, 4)));
    EXPECT_FALSE(list[0].set_flag);
    // An empty list has no nearest point and answers with the large value 1e10, so a caller
    // looking for a minimum must allow for it.
    EXPECT_EQ(VPoint2DVec().inq_min_dist(VPoint2D(0, 0)), 1e10);
}

TEST(VPoint2D, QueriesAndConversions)
{
    // The angle is that of the direction from this point to the argument, in radians.
    EXPECT_DOUBLE_EQ(VPoint2D(0, 0).inq_angle(VPoint2D(0, 1)), M_PI / 2);
    EXPECT_DOUBLE_EQ(VPoint2D(0, 0).inq_angle(VPoint2D(-1, 0)), M_PI);
    EXPECT_EQ(VPoint2D(0, 0).inq_dist(VPoint2D(3, 4)), 5.0);
    EXPECT_EQ(VPoint2D(0, 0).inq_is_near(VPoint2D(3, 4), 5.0), 0.0);  // strict
    // Only the number of columns matters for the x flip: 10 - 3 = 7, even though y = 5 lies beyond
    // the two rows.
    EXPECT_EQ(VPoint2D(3, 5).inq_flipped_x(VArray(2, 10)).x, 7.0);
    // The last column index, 9, still counts as inside, but 9.5 does not, although it is less than
    // the column count.
    EXPECT_EQ(VPoint2D(9, 1).inq_is_inside_array(VArray(2, 10)), 1.0);
    EXPECT_EQ(VPoint2D(9.5, 1).inq_is_inside_array(VArray(2, 10)), 0.0);
    const double nan = std::nan("");
    EXPECT_NE(VPoint2D(nan, 0), VPoint2D(nan, 0));

    // Conversion cuts towards zero, so -2.9 becomes -2 and not -3. A height of 0 means no flip
    // here, whereas the constructor from a ZDoublePoint does flip at 0 and turns y = 3 into -3.
    // With a height of 10, y = -2.9 ends at 12.
    EXPECT_EQ(VPoint2D(2.9, -2.9).to_int_point(0), ZIntPoint(2, -2));
    EXPECT_EQ(VPoint2D(2.9, -2.9).to_int_point(10), ZIntPoint(2, 12));
    // A missing point becomes plain (0, 0). The zero is not flipped, or y would be 10.
    EXPECT_EQ(missing(2.9, 4).to_int_point(10), ZIntPoint(0, 0));
    EXPECT_EQ(VPoint2D(1.5, 2).to_double_point(10), ZDoublePoint(1.5, 8));
    EXPECT_EQ(missing(1.5, 2).to_double_point(0), ZDoublePoint(0, 0));
    EXPECT_EQ(missing(1.5, 2).to_qpointf_or_zero(), QPointF(0, 0));
    // The conversion operator hands over the coordinates whatever the flag says. Callers that want
    // missing points zeroed must use to_qpointf_or_zero.
    EXPECT_EQ(QPointF(missing(1.5, 2)), QPointF(1.5, 2));
    // QPoint follows Qt's own rounding rather than the truncation of to_int_point, so the expected
    // value is taken from QPointF::toPoint.
    EXPECT_EQ(QPoint(VPoint2D(1.5, -1.5)), QPointF(1.5, -1.5).toPoint());

    // Unit-square coordinates in a rotated rectangle, and back through the
    // corners: top-left (0, 0), top-right (1, 0), bottom-left (0, 1).
    const VRect r(VPoint2D(5, 3), 4, 2, 0.7);
    // The rectangle is turned by 0.7, so its corners carry rounding errors from the rotation and
    // are compared with a tolerance.
    const VPoint2D tr = r.inq_top_right().inq_rect_coordinates(r);
    const VPoint2D bl = r.inq_bottom_left().inq_rect_coordinates(r);
    EXPECT_NEAR(tr.x, 1, 1e-12);
    EXPECT_NEAR(tr.y, 0, 1e-12);
    EXPECT_NEAR(bl.x, 0, 1e-12);
    EXPECT_NEAR(bl.y, 1, 1e-12);
    EXPECT_TRUE(VPoint2D(5, 3).inq_is_inside_ellipse(r));
    // A corner belongs to the rectangle but lies outside its ellipse, so the two inside tests are
    // not interchangeable.
    EXPECT_FALSE(r.inq_top_left().inq_is_inside_ellipse(r));

    ReportCapture reports;
    // A rectangle of zero width has no unit-square coordinates. The refusal surfaces as the report
    // of the 2x1 array constructor, so a change to that message also shows up here.
    const VPoint2D none = VPoint2D(1, 1).inq_rect_coordinates(VRect(VPoint2D(0, 0), 0, 2, 0.3));
    EXPECT_FALSE(none.set_flag);
    EXPECT_EQ(reports.single(), "VPoint2D::VPoint2D(array) - array is not a 2x1 vector\n");
}

// The shapes cover a row where a column is needed, a column that is too long and an empty array.
// Each pass has its own capture, so single() sees the report of that one construction.
TEST(VPoint2D, ArrayConstructionIsRefusedUnlessTwoByOne)
{
    const VArray inputs[] = {VArray(1, 2), VArray(3, 1), VArray()};
    for (const VArray& a : inputs) {
        ReportCapture reports;
        const VPoint2D p(a);
        EXPECT_FALSE(p.set_flag);
        EXPECT_EQ(p, VPoint2D(0, 0));
        EXPECT_EQ(reports.single(), "VPoint2D::VPoint2D(array) - array is not a 2x1 vector\n");
    }
}

// Points hold doubles but are written as two 32-bit floats and a flag byte, nine bytes in all.
// Precision is lost on writing: 1.1 comes back as the double value of 1.1f, which is not equal to
// 1.1.
TEST(VPoint2D, StreamRecordsAreBigEndianFloats)
{
    ZData data;
    ZWMemory out(data);
    VPoint2D(1.1, 2.2).write(out);
    std::vector<uint8_t> expected = float_bytes(1.1f);
    const std::vector<uint8_t> y = float_bytes(2.2f);
    expected.insert(expected.end(), y.begin(), y.end());
    expected.push_back(1);
    EXPECT_EQ(point_bytes(data), expected);

    ZRMemory in(data);
    VPoint2D back;
    ASSERT_TRUE(back.read(in));
    EXPECT_EQ(back.x, double(1.1f));
    EXPECT_EQ(back.y, double(2.2f));
    EXPECT_NE(back.x, 1.1);
    EXPECT_TRUE(back.set_flag);

    // A list: count, then nine bytes a point; the flag byte survives.
    ZData list_data;
    ZWMemory list_out(list_data);
    VPoint2DVec(VPoint2D(1, 2), missing(3, 4)).write(list_out);
    const std::vector<uint8_t> b = point_bytes(list_data);
    ASSERT_EQ(b.size(), 4u + 2 * 9);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 2}));
    // The flag is the ninth byte of a record, at offset 8. After the four-byte count, that puts
    // the two flags at bytes 12 and 21 of 22.
    EXPECT_EQ(b[4 + 8], 1);
    EXPECT_EQ(b[4 + 9 + 8], 0);
    ZRMemory list_in(list_data);
    // The list starts with a point of its own so that the comparison also shows that reading
    // replaces the contents instead of appending.
    VPoint2DVec read_back(VPoint2D(9, 9));
    ASSERT_TRUE(read_back.read(list_in));
    EXPECT_EQ(read_back, VPoint2DVec(VPoint2D(1, 2), VPoint2D(3, 4)));
    EXPECT_FALSE(read_back[1].set_flag);
}

TEST(VPoint2DVec, ReadStopsAtTheFirstMissingRecord)
{
    // A count of 2^31 - 1 followed by one and a half records: the read ends,
    // keeps the one whole record and says it failed.
    ZData data;
    ZWMemory out(data);
    // The count is only a promise about what follows. A reader that sized the list from it up
    // front would ask for memory for over two thousand million points.
    out.write_int32(0x7fffffff);
    VPoint2D(1, 2).write(out);
    out.write_float(5.0f);
    ZRMemory in(data);
    VPoint2DVec list;
    // A failed read still changes the list, which then holds the records that were whole. Callers
    // must look at the return value, not at whether the list is empty.
    EXPECT_FALSE(list.read(in));
    EXPECT_EQ(list, VPoint2DVec(VPoint2D(1, 2)));

    ZData negative;
    ZWMemory neg_out(negative);
    neg_out.write_int32(-5);
    ZRMemory neg_in(negative);
    // A negative count is read as an empty list and is not a failure. It also clears the point
    // left in the list by the read above.
    EXPECT_TRUE(list.read(neg_in));
    EXPECT_TRUE(list.empty());
}

TEST(VPoint2DVec, SetMaskedRefusesIndicesOutsideAndShortSources)
{
    const VPoint2DVec original(VPoint2D(0, 0), VPoint2D(1, 1), VPoint2D(2, 2));
    const VPoint2DVec source(VPoint2D(7, 7), VPoint2D(8, 8));

    VPoint2DVec list = original;
    // Source points are used up in order, one for each selected position: position 1 takes (7, 7)
    // and position 2 takes (8, 8). The mask value 0.5 counts as selected.
    EXPECT_TRUE(list.set_masked(source, VArray(std::vector<double>{0, 1, 0.5})));
    EXPECT_EQ(list, VPoint2DVec(VPoint2D(0, 0), VPoint2D(7, 7), VPoint2D(8, 8)));

    // The first mask selects position 3 in a list of three, the second asks for three points from
    // a source of two, and the third has nothing to copy.
    struct Case {
        const char* what;
        std::vector<double> mask;
        VPoint2DVec source;
    } refused[] = {
        {"index past the list", {0, 0, 0, 1}, source},
        {"source too short", {1, 1, 1}, source},
        {"empty source", {0, 1, 0}, VPoint2DVec()},
    };
    for (const Case& c : refused) {
        ReportCapture reports;
        VPoint2DVec target = original;
        EXPECT_FALSE(target.set_masked(c.source, VArray(c.mask))) << c.what;
        // A refusal leaves the target whole. In the "source too short" case two points could have
        // been copied, so the lengths must be checked before the first write.
        EXPECT_EQ(target, original) << c.what;
        EXPECT_EQ(reports.texts().size(), 1) << c.what;
    }
}

TEST(VPoint2DVec, ConstructionSelectionAndRefusals)
{
    // A single row is read as x, y pairs, while an array of two rows holds all x above all y. The
    // temporary vectors live until the end of the full expression, so their data pointers stay
    // valid while the arrays are built.
    EXPECT_EQ(VPoint2DVec(VArray(1, 4, std::vector<double>{1, 2, 3, 4}.data())),
              VPoint2DVec(VPoint2D(1, 2), VPoint2D(3, 4)));
    EXPECT_EQ(VPoint2DVec(VArray(2, 3, std::vector<double>{1, 2, 3, 4, 5, 6}.data())),
              VPoint2DVec(VPoint2D(1, 4), VPoint2D(2, 5), VPoint2D(3, 6)));
    // The first array has three rows, and the second is a vector whose odd length leaves an x
    // without a y.
    for (const VArray& bad : {VArray(3, 3), VArray(1, 3)}) {
        ReportCapture reports;
        EXPECT_TRUE(VPoint2DVec(bad).empty());
        EXPECT_EQ(reports.single(), "VPoint2DVec::VPoint2DVec (VArray) -- needs 2 x N array or vector \n");
    }

    const VPoint2DVec three(VPoint2D(1, 0), VPoint2D(5, 0), VPoint2D(5, 1));
    int index = -1;
    EXPECT_EQ(three.inq_max_x(&index), 5.0);
    // Points 1 and 2 share the largest x, and the first of them is reported.
    EXPECT_EQ(index, 1);
    // For an empty list the index is left alone, so a caller must preset it or check for emptiness
    // first. The returned 1e20 is no real coordinate.
    index = -7;
    EXPECT_EQ(VPoint2DVec().inq_min_y(&index), 1e20);
    EXPECT_EQ(index, -7);
    // Both ends of the range are included: (0, 2) gives three points, and an end of 3 is already
    // out of range.
    EXPECT_EQ(three.inq(0, 2), three);
    EXPECT_EQ(three.inq(1, 2), VPoint2DVec(VPoint2D(5, 0), VPoint2D(5, 1)));

    // Each call runs one operation and returns whether its result was the expected one. Most
    // refusals give an empty or missing result, but add with a shorter list still adds the common
    // part: (1, 0) becomes (2, 1) and the third point stays. The texts are compared exactly,
    // including whether they end in a newline.
    struct Refusal {
        const char* what;
        std::function<bool()> call;
        const char* text;
    } refusals[] = {
        {"inq reversed", [&] { return three.inq(2, 1).empty(); }, "VPoint2DVec::inq() -- arguments are invalid\n"},
        {"inq past end", [&] { return three.inq(0, 3).empty(); }, "VPoint2DVec::inq() -- arguments are invalid\n"},
        {"inq negative", [&] { return three.inq(-1, 1).empty(); }, "VPoint2DVec::inq() -- arguments are invalid\n"},
        {"set past end", [&] { VPoint2DVec c = three; return !c.set(3, VPoint2D()) && c == three; },
         "VPoint2DVec::set -- index out of range\n"},
        {"subtract", [&] { return (three - VPoint2DVec(VPoint2D())).empty(); },
         "VPoint2DVec::operator-: Attempted to subtract VPoint2DVec of unequal length"},
        {"inq_add", [&] { return three.inq_add(VPoint2DVec()).empty(); },
         "VPoint2DVec::inq_add: Attempted to add VPoint2DVec of unequal length"},
        {"add shorter", [&] { VPoint2DVec c = three; c.add(VPoint2DVec(VPoint2D(1, 1))); return c[0] == VPoint2D(2, 1) && c[2] == three[2]; },
         "VPoint2DVec::add: Attempted to add VPoint2DVec of unequal length"},
        {"weights", [&] { return !three.inq_mean(VArray(2, 1)).set_flag; },
         "VPoint2DVec::inq_mean(const VArray & weights): number of weights not equal to the number of points"},
        {"dist", [&] { return three.inq_dist(VPoint2DVec()).inq_is_empty(); },
         "VPoint2DVec::inq_dist To calculate distances between arrays they must be the same size"},
    };
    for (const Refusal& r : refusals) {
        ReportCapture reports;
        EXPECT_TRUE(r.call()) << r.what;
        EXPECT_EQ(reports.single(), r.text) << r.what;
    }

    VPoint2DVec grown = three;
    // Appending a list to itself must cope with its storage moving as it grows, since the source
    // is the same storage.
    grown += grown;
    EXPECT_EQ(grown.size(), 6u);
    // The mask covers four of the six points, and those beyond it are not selected. Unlike in
    // set_masked, 0.5 does not select: point 3, another (1, 0), is left out.
    EXPECT_EQ(grown.inq_selected(VArray(std::vector<double>{1, 0, 1, 0.5})),
              VPoint2DVec(VPoint2D(1, 0), VPoint2D(5, 1)));

    // Rectangles: a point on the edge is inside, so it is dropped.
    VPoint2DVec pts(VPoint2D(0, 0), VPoint2D(2, 2), VPoint2D(10, 10));
    // The rectangle is given by its centre, so it spans 0 to 2 both ways and the first two points
    // are its corners.
    pts.remove_inside(VRect(VPoint2D(1, 1), 2, 2));
    EXPECT_EQ(pts, VPoint2DVec(VPoint2D(10, 10)));

    // Arrays and back: columns are points.
    const VArray xy(VPoint2DVec(VPoint2D(1, 2), VPoint2D(3, 4)));
    EXPECT_EQ(xy.inq_no_rows(), 2);
    EXPECT_EQ(VPoint2DVec(xy), VPoint2DVec(VPoint2D(1, 2), VPoint2D(3, 4)));
    EXPECT_TRUE(VArray(std::vector<VPoint2D>()).inq_is_empty());
    EXPECT_EQ(VPoint2DVec(VPoint2D(1, 2), VPoint2D(3, 4)).inq_xy_column(),
              VArray(std::vector<double>{1, 2, 3, 4}));
}

TEST(VPoint2DVec, FileOrderConversions)
{
    const VPoint2DVec flipped(std::vector<ZDoublePoint>{ZDoublePoint(1, 2)}, 10);
    EXPECT_EQ(flipped, VPoint2DVec(VPoint2D(1, 8)));
    // The caller owns the returned array and must free it with delete[]. It has to be separate
    // storage, as the temporary list is gone by the next statement. The missing point is written
    // as (0, 0) without a flip.
    ZDoublePoint* raw = VPoint2DVec(VPoint2D(1, 2), missing(3, 4)).inq_double_points(10);
    EXPECT_EQ(raw[0], ZDoublePoint(1, 8));
    EXPECT_EQ(raw[1], ZDoublePoint(0, 0));
    delete[] raw;
}

TEST(VPoint2DVec, NearFindsExactlyTheOpenBox)
{
    // Short lists are scanned by the calling thread, long ones in chunks on
    // an OpenMP team; both give the hits in list order.
    for (const int count : {20000, 300003}) {
        // A fixed seed gives the same points on each run, so a failure can be repeated.
        VRandSeed(5);
        VPoint2DVec pts;
        for (int i = 0; i < count; ++i)
            pts.push_back(VPoint2D(VRand(0, 100), VRand(0, 100)));
        // The distance in x is exactly 3, which the strict comparison leaves out.
        pts.push_back(VPoint2D(53, 50));  // on the box edge: excluded
        // A hit in the very last place shows whether the final chunk reaches the end of the list.
        pts.push_back(VPoint2D(52.9, 47.1));  // the last point, inside
        // A plain scan in list order gives the reference. Comparing whole lists then checks the
        // order of the hits as well as their number.
        std::vector<VPoint2D> expected;
        std::copy_if(pts.begin(), pts.end(), std::back_inserter(expected), [&](const VPoint2D& q) {
            return std::fabs(q.x - 50) < 3 && std::fabs(q.y - 50) < 3;
        });
        // An empty or tiny reference would prove little. The box covers 36 of 10000 square units,
        // so evenly spread points give about 72 hits in the shorter list.
        ASSERT_GT(expected.size(), 10u);
        EXPECT_EQ(pts.inq_near(VPoint2D(50, 50), 3), VPoint2DVec(expected)) << count;
    }
    EXPECT_TRUE(VPoint2DVec().inq_near(VPoint2D(0, 0), 1).empty());
}

TEST(VPoint2DVec, NearFromManyThreadsAtOnce)
{
    // Threads searching one list at once each get every hit.
    VPoint2DVec pts;
    // The points form a grid of 1000 by 200 whole numbers, so the number of hits can be worked out
    // exactly.
    for (int i = 0; i < 200000; ++i)
        pts.push_back(VPoint2D(i % 1000, i / 1000));
    std::vector<size_t> found(6);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of found, which was sized beforehand, so no lock is
    // needed. The index t is captured by value because the loop changes it while the threads run.
    for (size_t t = 0; t < found.size(); ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 5; ++k)
                found[t] = pts.inq_near(VPoint2D(500, 100), 10).size();
        });
    for (std::thread& t : threads)
        t.join();
    // Being strictly closer than 10 allows x from 491 to 509 and y from 91 to 109, 19 values each.
    // The box lies wholly within the grid.
    for (size_t n : found)
        EXPECT_EQ(n, 19u * 19u);
}
