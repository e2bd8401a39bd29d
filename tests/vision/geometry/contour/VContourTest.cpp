// Contours: construction with and without missing points, editing and its
// reports, the operators' presence flags, the segment list, the Qt polygons
// and the three stored forms (the stream record byte for byte).
#include "vision/geometry/contour/VContour.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "vision/core/array/VArray.h"
#include "vision/core/files/VFile.h"
#include "vision/core/text/VString.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/curve/VCubicSplineCurve2D.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QPolygon>
#include <QPolygonF>

#include <cstring>
#include <vector>

using namespace TavikVisionLib;

namespace {

// The constructor marks a point as present, so the flag is cleared afterwards. The coordinates
// stay, which lets the tests tell code that looks at the flag from code that looks at the
// position.
VPoint2D missing(double x, double y)
{
    VPoint2D p(x, y);
    p.set_flag = false;
    return p;
}

const VPoint2D a(1, 2), b(3, 4), c(5, 6), d(7, 8);

QByteArray stream_bytes(const VContour& contour)
{
    // The inner block ends the writer's life before the bytes are taken from the data object.
    ZData data;
    {
        ZWMemory out(data);
        contour.write(out);
    }
    // This QByteArray constructor makes a deep copy, so the result outlives the local data object.
    return QByteArray(reinterpret_cast<const char*>(data.inq_data()), data.inq_size());
}

// Returns the verdict of the read, so that damaged records can be tested. The reader is declared
// after the data it works on and is destroyed first.
bool read_stream(VContour& contour, const QByteArray& bytes)
{
    const ZData data(bytes);
    ZRMemory in(data);
    return contour.read(in);
}

}  // namespace

TEST(VContour, ConstructorsKeepOnlyPresentPointsExceptTheFixedForms)
{
    const std::vector<VPoint2D> four = {a, missing(3, 4), c, d};
    const VContour from_vector(four, true);
    EXPECT_EQ(from_vector.inq_no_points(), 3);
    EXPECT_TRUE(from_vector.inq_is_closed());
    // The absent second point was dropped, so the third one has moved up to index 1.
    EXPECT_EQ(from_vector.inq_point(1), c);
    EXPECT_EQ(VContour(VPoint2DVec(four), false).inq_no_points(), 3);

    const VContour fixed(a, missing(3, 4), c, d, false);
    // The forms that take single points keep an absent one in its place, so the indices match the
    // arguments.
    ASSERT_EQ(fixed.inq_no_points(), 4);
    EXPECT_FALSE(fixed.inq_point(1).set_flag);
    EXPECT_EQ(VContour(a, b, c, d, a, b, c, true).inq_no_points(), 7);

    // Row 0 holds x and row 1 holds y, one column per point; column 2 gives (2, 20).
    VArray xy(2, 3);
    for (int j = 0; j < 3; ++j) {
        xy.set(0, j, j);
        xy.set(1, j, 10 * j);
    }
    const VContour from_array(xy, false);
    ASSERT_EQ(from_array.inq_no_points(), 3);
    EXPECT_EQ(from_array.inq_point(2), VPoint2D(2, 20));
    ReportCapture reports;
    // Three rows cannot be read as x and y, so the contour is left empty, with a report from the
    // point conversion.
    EXPECT_EQ(VContour(VArray(3, 3), true).inq_no_points(), 0);
    EXPECT_EQ(reports.single(), "VPoint2D::array_to_point_vector -- the array must be 2 x N");

    // Corners top-left, top-right, bottom-right, bottom-left; closed.
    const VContour outline(VRect(VPoint2D(5, 5), 4, 2));
    // The rectangle is given by its centre (5, 5), width 4 and height 2, so it spans x from 3 to 7
    // and y from 4 to 6.
    EXPECT_EQ(outline, VContour(VPoint2D(3, 4), VPoint2D(7, 4), VPoint2D(7, 6), VPoint2D(3, 6), true));
    EXPECT_FALSE(VContour().inq_is_closed());
    EXPECT_TRUE(VContour(true).inq_is_closed());
}

TEST(VContour, FromASplineCurveTakesItsPointsAtWholeParameters)
{
    const std::vector<VPoint2D> through = {VPoint2D(0, 0), VPoint2D(10, 2), VPoint2D(12, 9), VPoint2D(3, 11)};
    // Open: every knot, the last one included.
    const VCubicSplineCurve2D open(through, false);
    const VContour from_open(open);
    EXPECT_FALSE(from_open.inq_is_closed());
    const VPoint2DVec open_points = open.inq_points();
    // The sizes must agree before the loop uses the same index in both lists.
    ASSERT_EQ(from_open.inq_no_points(), int(open_points.size()));
    for (int i = 0; i < from_open.inq_no_points(); ++i)
        EXPECT_EQ(from_open.inq_point(unsigned(i)), open_points[size_t(i)]) << i;
    // The curve passes through the points it was made from; the values are computed, hence the
    // tolerance.
    EXPECT_NEAR(from_open.inq_point(0).x, through.front().x, 1e-9);
    EXPECT_NEAR(from_open.inq_last_point().y, through.back().y, 1e-9);
    // The contour is closed exactly when the curve's ends meet, and then
    // does not repeat the first point.
    const VCubicSplineCurve2D closed(through, true);
    const VContour from_closed(closed);
    // The expected flag is asked of the curve and not assumed from the true passed to its
    // constructor.
    EXPECT_EQ(from_closed.inq_is_closed(), closed.inq_ends_meet());
    EXPECT_EQ(from_closed.inq_no_points(), int(closed.inq_points().size()));
    // A curve without segments gives an empty open contour.
    const VContour empty{VCubicSplineCurve2D()};
    // The braces in the declaration above matter: with round brackets that line would declare a
    // function instead of a contour.
    EXPECT_EQ(empty.inq_no_points(), 0);
    EXPECT_FALSE(empty.inq_is_closed());
}

TEST(VContour, EditingAndItsReports)
{
    VContour contour(a, b, c, false);
    ReportCapture reports;
    // Index 3 is one past the end of three points, the first that must be refused.
    const VPoint2D none = contour.inq_point(3);
    EXPECT_EQ(reports.single(), "VContour::inq_point -- the index is out of range\n");
    // The equality holds because comparing points ignores the flag; the next check shows that the
    // point is absent.
    EXPECT_EQ(none, VPoint2D(0, 0));
    EXPECT_FALSE(none.set_flag);
    // Without the reset the next check for a single message would also find this one.
    reports.reset();
    EXPECT_FALSE(contour.set_point(3, d));
    EXPECT_EQ(reports.single(), "VContour::set_point -- index out of range\n");
    reports.reset();
    EXPECT_FALSE(contour.delete_point(3));
    EXPECT_EQ(reports.single(), "VContour::delete_point -- index out of range\n");
    // The refused edits must leave the contour as it was.
    EXPECT_EQ(contour, VContour(a, b, c, false));

    // An absent point may be stored on purpose. The comparison after the deletion still succeeds
    // with a present (9, 9), as flags are not compared.
    EXPECT_TRUE(contour.set_point(1, missing(9, 9)));
    EXPECT_FALSE(contour.inq_point(1).set_flag);
    EXPECT_TRUE(contour.delete_point(0));
    EXPECT_EQ(contour, VContour(VPoint2D(9, 9), c, false));
    EXPECT_EQ(contour.inq_last_point(), c);
    EXPECT_FALSE(VContour().inq_last_point().set_flag);

    // Adding a point keeps it even when absent, unlike construction from a vector.
    contour.add_point(missing(1, 1));
    EXPECT_EQ(contour.inq_no_points(), 3);
    // Source and target are the same list here, which grows while it is being read; references
    // into it could go stale, so the doubling from 3 to 6 is worth a test of its own.
    contour.add_points(contour);
    EXPECT_EQ(contour.inq_no_points(), 6) << "appending itself";
    VContour closed(true);
    // Appending an open contour does not change the flag of the one that receives it.
    closed.add_points(VContour(a, b, false));
    EXPECT_TRUE(closed.inq_is_closed());

    const VContour abcd(a, b, c, d, true);
    // The range includes the first index and leaves out the second, so (1, 3) takes two points.
    // The result is open even though the source is closed.
    const VContour sub = abcd.inq_sub_contour(1, 3);
    EXPECT_EQ(sub, VContour(b, c, false));
    EXPECT_EQ(abcd.inq_sub_contour(2, 2).inq_no_points(), 0);
    // -4 becomes 0 and 99 becomes 4, which gives the whole list.
    EXPECT_EQ(abcd.inq_sub_contour(-4, 99).inq_no_points(), 4) << "indices are clamped";
    EXPECT_EQ(abcd.inq_reversed(), VContour(d, c, b, a, true));
}

TEST(VContour, OperatorsAndTheirPresenceFlags)
{
    const VContour with_missing(a, missing(3, 4), false);
    VContour other = with_missing;
    other.set_point(1, b);
    // The second points agree in position and differ only in the flag.
    EXPECT_TRUE(with_missing == other) << "presence flags are not compared";
    // The closed flag, in contrast, is part of the comparison, and so is the number of points.
    EXPECT_FALSE(VContour(a, b, true) == VContour(a, b, false));
    EXPECT_FALSE(VContour(a, b, true) == VContour(a, b, c, true));

    // One row for each operation on the same contour, whose second point is an absent (3, 4).
    // Adding and scaling keep it absent, while subtracting and flipping return it as present; the
    // names say which row failed.
    struct Case {
        const char* name;
        VContour result;
        VPoint2D second;
        bool second_present;
    } cases[] = {
        {"+", with_missing + VPoint2D(1, 1), VPoint2D(4, 5), false},
        {"-", with_missing - VPoint2D(1, 1), VPoint2D(2, 3), true},
        {"*", with_missing * 2.0, VPoint2D(6, 8), false},
        {"scaled", with_missing.inq_scaled(2, 3), VPoint2D(6, 12), false},
        {"flipped x", with_missing.inq_flipped_x(100), VPoint2D(96, 4), true},
        {"flipped y", with_missing.inq_flipped_y(10), VPoint2D(3, 5), true},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(k.result.inq_no_points(), 2) << k.name;
        EXPECT_EQ(k.result.inq_point(1), k.second) << k.name;
        EXPECT_EQ(k.result.inq_point(1).set_flag, k.second_present) << k.name;
        EXPECT_FALSE(k.result.inq_is_closed()) << k.name;
    }

    VContour moved = with_missing;
    moved -= VPoint2D(1, 1);
    // Subtracting in place keeps the flag, whereas the binary minus in the table above loses it.
    EXPECT_FALSE(moved.inq_point(1).set_flag);
    moved += VPoint2D(1, 1);
    // Multiplying by 1 leaves the position alone, so this step tests only the flag.
    moved *= 1.0;
    EXPECT_FALSE(moved.inq_point(1).set_flag);
    moved.translate(VPoint2D(0, 1));
    // Translating marks the point as present, unlike += with the same kind of offset. The position
    // has gone from (3, 4) to (2, 3), back to (3, 4) and on to (3, 5).
    EXPECT_TRUE(moved.inq_point(1).set_flag);
    EXPECT_EQ(moved.inq_point(1), VPoint2D(3, 5));

    const VContour flipped = VContour(VPoint2D(0, 0), VPoint2D(99.5, 0), false).inq_flipped_x(100);
    // The flip maps x to width - 1 - x, so that column 0 and column 99 of 100 change places. 99.5
    // gives -0.5: the result is not clamped.
    EXPECT_EQ(flipped.inq_point(0).x, 99.0);
    EXPECT_EQ(flipped.inq_point(1).x, -0.5);

    // Adding a vector appends its points and does not move the contour. The closed flag comes from
    // the left operand and the absent point is kept.
    const VContour longer = VContour(std::vector<VPoint2D>{a}, true) + std::vector<VPoint2D>{missing(5, 5), c};
    ASSERT_EQ(longer.inq_no_points(), 3);
    EXPECT_TRUE(longer.inq_is_closed());
    EXPECT_FALSE(longer.inq_point(1).set_flag);
}

TEST(VContour, SegmentLists)
{
    const VContour closed_triangle(a, b, c, true);
    const VContour open_triangle(a, b, c, false);
    const std::vector<VLineSegment2D> closed = closed_triangle.inq_line_segments();
    ASSERT_EQ(closed.size(), 3u);
    // A closed contour has as many segments as points, the last one running from the last point to
    // the first; an open one has one fewer.
    EXPECT_EQ(closed[2], VLineSegment2D(c, a));
    EXPECT_EQ(open_triangle.inq_line_segments().size(), 2u);
    EXPECT_EQ(closed_triangle.inq_line_segment(2), VLineSegment2D(c, a));
    EXPECT_DOUBLE_EQ(closed[2].inq_length(), c.inq_dist(a));

    ReportCapture reports;
    // Index 2 is the closing segment, valid for the closed triangle but out of range for the open
    // one with the same points.
    const VLineSegment2D none = open_triangle.inq_line_segment(2);
    EXPECT_EQ(reports.single(), "VContour::inq_line_segment -- index out of range\n");
    EXPECT_EQ(none, VLineSegment2D());
    reports.reset();
    closed_triangle.inq_line_segment(3);
    EXPECT_FALSE(reports.none());

    // One closed point still counts as one segment, equal to a default one; code that walks the
    // list must cope with it. The open form has none.
    const std::vector<VLineSegment2D> one = VContour(std::vector<VPoint2D>{a}, true).inq_line_segments();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], VLineSegment2D());
    EXPECT_TRUE(VContour(std::vector<VPoint2D>{a}, false).inq_line_segments().empty());
    const std::vector<VLineSegment2D> two = VContour(a, b, true).inq_line_segments();
    ASSERT_EQ(two.size(), 2u);
    // Two closed points give a way out and a way back over the same line.
    EXPECT_EQ(two[1], VLineSegment2D(b, a));
}

TEST(VContour, ConvexHullIsTheOuterPointsClockwiseWithYUp)
{
    VContour cloud(false);
    for (const VPoint2D& p : {VPoint2D(0, 0), VPoint2D(4, 0), VPoint2D(2, 1), VPoint2D(4, 4), VPoint2D(1, 2),
                              VPoint2D(0, 4), VPoint2D(3, 3)})
        cloud.add_point(p);
    // Index 2 is (2, 1), inside the outer square, so the hull must come out the same with it
    // absent.
    cloud.contour_points[2].set_flag = false;
    const VContour hull = cloud.inq_convex_hull();
    EXPECT_TRUE(hull.inq_is_closed());
    ASSERT_EQ(hull.inq_no_points(), 4);
    for (const VPoint2D& p : hull.contour_points)
        EXPECT_TRUE(p.set_flag);
    // Clockwise with y up: the signed area of the ring is negative.
    double twice_area = 0;
    // The shoelace sum gives twice the signed area: 16 for the 4 x 4 square, so -32 for a
    // clockwise ring. The index wraps round to include the closing edge.
    for (int i = 0; i < 4; ++i) {
        const VPoint2D& p = hull.contour_points[size_t(i)];
        const VPoint2D& q = hull.contour_points[size_t((i + 1) % 4)];
        twice_area += p.x * q.y - q.x * p.y;
    }
    EXPECT_DOUBLE_EQ(twice_area, -32.0);
    // The starting corner is left open, so each corner is looked for anywhere in the ring.
    for (const VPoint2D& corner : {VPoint2D(0, 0), VPoint2D(4, 0), VPoint2D(4, 4), VPoint2D(0, 4)})
        EXPECT_TRUE(VPoint2DVec(hull.contour_points).inq_contains(corner));
    EXPECT_EQ(VContour().inq_convex_hull().inq_no_points(), 0);
}

TEST(VContour, QtPolygons)
{
    const VContour contour(VPoint2D(2.5, -2.5), VPoint2D(2.4, -2.6), VPoint2D(0.5, 7), true);
    const QPolygon ints = contour.inq_int_polygon();
    ASSERT_EQ(ints.size(), 3);
    // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3, where dropping the fraction
    // would give 2 and -2.
    EXPECT_EQ(ints[0], QPoint(3, -3));
    EXPECT_EQ(ints[1], QPoint(2, -3));
    EXPECT_EQ(ints[2], QPoint(1, 7));
    const QPolygonF reals = contour.inq_polygon();
    ASSERT_EQ(reals.size(), 3) << "no closing point is added";
    EXPECT_EQ(reals[1], QPointF(2.4, -2.6));
}

TEST(VContour, StreamRecordByteForByte)
{
    // These coordinates are exact as floats, so the contour read back can equal the one written.
    const VContour contour(VPoint2D(1.5, -2), missing(0.25, 3), true);
    // The record is the closed flag in one byte, a four-byte count, and for each point two
    // four-byte coordinates and a presence byte: 1 + 4 + 2 * 9 = 23 bytes.
    const QByteArray expected = QByteArray::fromHex("01"
                                                    "00000002"
                                                    "3fc00000"
                                                    "c0000000"
                                                    "01"
                                                    "3e800000"
                                                    "40400000"
                                                    "00");
    const QByteArray bytes = stream_bytes(contour);
    EXPECT_EQ(bytes.toHex(), expected.toHex());

    // The target starts with more points than the record holds, so points left over from before
    // would show.
    VContour back(VPoint2D(9, 9), VPoint2D(9, 9), VPoint2D(9, 9), false);
    ASSERT_TRUE(read_stream(back, bytes));
    EXPECT_EQ(back, contour);
    // Needed on its own, as the comparison above does not look at the flags.
    EXPECT_FALSE(back.inq_point(1).set_flag);

    // Coordinates travel as floats.
    VContour fine(VPoint2D(0.1, 0.2), VPoint2D(1, 1), false);
    VContour rounded;
    ASSERT_TRUE(read_stream(rounded, stream_bytes(fine)));
    // 0.1 has no exact float, so the value read is the nearest float widened to double and differs
    // from 0.1.
    EXPECT_EQ(rounded.inq_point(0).x, double(0.1f));
    EXPECT_EQ(rounded.inq_point(0).y, double(0.2f));
    EXPECT_FALSE(rounded.inq_is_closed());
}

TEST(VContour, DamagedStreamRecordsAreRefusedWithoutAllocatingForTheirCount)
{
    const VContour contour(a, b, c, true);
    // Three points make 1 + 4 + 3 * 9 = 32 bytes. The first five are flag and count, which is why
    // the cases below replace them and append good.mid(5); left(3) stops in the middle of the
    // count.
    const QByteArray good = stream_bytes(contour);
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        // A count of 2^31 - 1 over three records: reading stops where the
        // bytes end rather than reserving for the count.
        {"huge count", QByteArray::fromHex("017fffffff") + good.mid(5)},
        {"negative count", QByteArray::fromHex("01ffffffff") + good.mid(5)},
        {"cut record", good.left(good.size() - 4)},
        {"no count", good.left(3)},
        {"nothing", QByteArray()},
    };
    for (const Case& k : cases) {
        // A new target for each case, with points that do not occur in the record, so that a
        // partly stored read cannot pass as unchanged.
        VContour target(d, a, false);
        EXPECT_FALSE(read_stream(target, k.bytes)) << k.name;
        EXPECT_EQ(target, VContour(d, a, false)) << k.name << ": left as it was";
    }
}

// A fixture of its own gives these tests their suite name; the base supplies the helpers for paths
// and bytes.
class VContourFileTest : public FileBytesTest {};

TEST_F(VContourFileTest, FileRecordRoundTrip)
{
    // 0.1 is chosen because it is not exact as a float: if it comes back unchanged, it was stored
    // as a double.
    const VContour contour(VPoint2D(1.5, -2), missing(0.1, 3), true);
    const QString name = path("contour.bin");
    {
        VFile file(VString(name), 1);
        ASSERT_TRUE(contour.write(file));
        // The file is closed before its bytes are compared, so nothing can still be waiting to be
        // written.
        ASSERT_TRUE(file.close());
    }
    // The point list, then the flag as a 32-bit 1.
    EXPECT_EQ(bytes_of(name).toHex(),
              (le32({2}) + le64({1.5, -2}) + le32({1}) + le64({0.1, 3}) + le32({0}) + le32({1})).toHex());
    // The record is 4 + 2 * (16 + 4) + 4 = 48 bytes, with the flag last, while the stream form
    // puts it first.
    VFile file(VString(name), 0);
    VContour back;
    ASSERT_TRUE(back.read(file));
    EXPECT_EQ(back, contour);
    EXPECT_TRUE(back.inq_is_closed());
    EXPECT_FALSE(back.inq_point(1).set_flag);
    EXPECT_EQ(back.inq_point(1).x, 0.1) << "doubles survive whole";

    // Without its flag the record is not read, and nothing changes.
    put_bytes(path("short.bin"), bytes_of(name).left(bytes_of(name).size() - 4));
    VFile cut(VString(path("short.bin")), 0);
    VContour untouched(a, b, false);
    // The points can still be read in full here and only the flag is gone, so the read must not
    // store them before it has the flag.
    EXPECT_FALSE(untouched.read(cut));
    EXPECT_EQ(untouched, VContour(a, b, false));
}

TEST(VContour, XmlElementRoundTrip)
{
    VXmlDoc doc;
    const VContour contour(VPoint2D(1.5, -2), missing(4, 5), VPoint2D(0, 7.25), true);
    // The node is made for this document and then becomes its root, so the document has to exist
    // first.
    ASSERT_TRUE(doc.add_root(contour.write_to_xml(&doc)));
    VXmlNode root = doc.inq_root();
    EXPECT_EQ(root.inq_name(), VString("Contour"));
    bool flag = false;
    ASSERT_TRUE(root.inq_prop_val("closed_flag", flag));
    EXPECT_TRUE(flag);
    ASSERT_TRUE(root.inq_has_child("contour_points"));

    VContour back;
    ASSERT_TRUE(back.read_from_xml(root));
    ASSERT_EQ(back.inq_no_points(), 3);
    EXPECT_TRUE(back.inq_is_closed());
    EXPECT_EQ(back.inq_point(0), contour.inq_point(0));
    EXPECT_EQ(back.inq_point(2), contour.inq_point(2));
    // A point written missing comes back as a missing (0, 0).
    EXPECT_EQ(back.inq_point(1), VPoint2D(0, 0));
    // The file does not keep the position of an absent point: the (4, 5) written above is lost,
    // whereas both binary forms return it.
    EXPECT_FALSE(back.inq_point(1).set_flag);

    // Without its children: the flag keeps its value, the points go, true.
    VXmlDoc empty_doc;
    // A root with the right name but nothing in it.
    empty_doc.add_root(VXmlNode(&empty_doc, VString("Contour")));
    VContour kept(a, b, true);
    ReportCapture reports;
    EXPECT_TRUE(kept.read_from_xml(empty_doc.inq_root()));
    EXPECT_TRUE(kept.inq_is_closed());
    // A missing point list empties the contour, while a missing flag leaves the old one in place,
    // and the read still succeeds.
    EXPECT_EQ(kept.inq_no_points(), 0);
    // Only the missing points are reported; the missing flag passes without a message.
    EXPECT_EQ(reports.single(), "VXmlNode::inq_prop_val -- Could not find contour_points in xml file\n");
}
