// VCubicSplineCurve2D: fitting through points, normals, closest parameters,
// knots and points, sub-curves by partitions, transforms and stored forms.
#include "vision/geometry/curve/VCubicSplineCurve2D.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "vision/core/array/VArray.h"
#include "vision/core/files/VFile.h"
#include "vision/core/text/VString.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/curve/VBezierCurve2D.h"
#include "vision/geometry/partition/VPartition.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/segment/VLineSegment2D.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Compares the coordinates separately. A tolerance of 0.0 demands equal values.
void expect_spline_point(const VPoint2D& a, const VPoint2D& b, double tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
}

// The x values rise evenly by 10, so x is 10 times the parameter up to the error of the fit, and a
// point on the curve belongs to a single parameter. The y values swing up, down and up again,
// which gives extremes inside the segments. Several tests below rely on both.
const std::vector<VPoint2D> wave = {VPoint2D(0, 0), VPoint2D(10, 5), VPoint2D(20, -3), VPoint2D(30, 4)};

}  // namespace

TEST(VCubicSplineCurve2D, FitsThroughThePointsInEveryForm)
{
    const VCubicSplineCurve2D curve(wave, false);
    ASSERT_EQ(curve.inq_no_segments(), 3);
    for (int k = 0; k < 4; ++k)
        expect_spline_point(curve.inq_position(k), wave[size_t(k)], 1e-8);
    // The other constructors take the same points and must lead to the same fit, hence no
    // tolerance.
    const VCubicSplineCurve2D from_points(wave[0], wave[1], wave[2], wave[3], false);
    expect_spline_point(from_points.inq_position(1.5), curve.inq_position(1.5), 0.0);
    const VCubicSplineCurve2D from_vec(VPoint2DVec(wave), false);
    expect_spline_point(from_vec.inq_position(2.5), curve.inq_position(2.5), 0.0);
    const VCubicSplineCurve2D three(wave[0], wave[1], wave[2], false);
    EXPECT_EQ(three.inq_no_segments(), 2);
    const VCubicSplineCurve2D five(wave[0], wave[1], wave[2], wave[3], VPoint2D(40, 0), false);
    EXPECT_EQ(five.inq_no_segments(), 4);

    // The offsets put the first three points in the middle of their segments, so the second point
    // lies at 1.5, and the last on the end of the curve. The tolerance is wider than for the plain
    // fit, as this form goes through the single-precision solver.
    const VCubicSplineCurve2D placed(wave, VArray(1, 4, std::vector<double>{0.5, 0.5, 0.5, 0}.data()), false);
    ASSERT_EQ(placed.inq_no_segments(), 3);
    expect_spline_point(placed.inq_position(1.5), wave[1], 1e-4);
    expect_spline_point(placed.inq_position(3), wave[3], 1e-4);

    VCubicSplineCurve2D kept(wave, false);
    ReportCapture reports;
    // Data of the wrong shape are refused before either coordinate is fitted, so the old curve
    // stays. This differs from the 1D curve, whose refused fit leaves no segments.
    kept.set(VArray(3, 4), false);
    EXPECT_EQ(reports.single(), "VCubicSplineCurve2D::set -- input data must be in format 2 x N");
    reports.reset();
    // The data are 2 x 4 but there are three positions, one short.
    kept.set(VArray(wave), VArray(1, 3), false);
    EXPECT_EQ(reports.single(), "VCubicSplineCurve2D::set -- data and positions must have same number of columns\n");
    EXPECT_EQ(kept.inq_no_segments(), 3);
    expect_spline_point(kept.inq_position(1), wave[1], 1e-9);
}

TEST(VCubicSplineCurve2D, DerivativesAndNormals)
{
    // Together the two lines fix the side of the normal: it is the derivative (dx, dy) turned to
    // (-dy, dx). Direction (1, 0) gives (0, 1), and (0, -1) gives (1, 0).
    const VCubicSplineCurve2D line(VPoint2D(0, 1), VPoint2D(1, 1), VPoint2D(2, 1), false);
    expect_spline_point(line.inq_deriv(0.7), VPoint2D(1, 0), 1e-9);
    expect_spline_point(line.inq_normal(0.7), VPoint2D(0, 1), 1e-12);
    const VCubicSplineCurve2D down(VPoint2D(0, 2), VPoint2D(0, 1), VPoint2D(0, 0), false);
    expect_spline_point(down.inq_normal(1.2), VPoint2D(1, 0), 1e-12);

    // Three equal points give a curve that stands still, so there is no direction to turn into a
    // normal. The result is the zero vector and a report.
    const VCubicSplineCurve2D still(VPoint2D(3, 3), VPoint2D(3, 3), VPoint2D(3, 3), false);
    ReportCapture reports;
    const VPoint2D n = still.inq_normal(1);
    EXPECT_EQ(n, VPoint2D(0, 0));
    EXPECT_EQ(reports.single(), "VCubicSplineCurve2D::inq_normal -- the derivative is zero\n");
}

TEST(VCubicSplineCurve2D, KnotsPointsAndClosing)
{
    const VCubicSplineCurve2D open(wave, false);
    EXPECT_FALSE(open.inq_ends_meet());
    // Three segment starts and the end point, since the ends lie apart.
    EXPECT_EQ(open.inq_points().size(), 4u);
    const VPoint2DVec knots = open.inq_knots();
    ASSERT_EQ(knots.size(), 4u);
    // The last knot is the end of a segment and carries the error of the fit, while knot 1 below
    // is the stored start of a segment and matches exactly.
    expect_spline_point(knots[3], wave[3], 1e-8);
    EXPECT_EQ(open.inq_knot(1), wave[1]);
    EXPECT_EQ(open.inq_x_knot(2), 20.0);

    // A fitted closed curve keeps the fit's rounding at its closing point.
    const VCubicSplineCurve2D closed(wave, true);
    ASSERT_EQ(closed.inq_no_segments(), 4);
    expect_spline_point(closed.inq_position(4), wave[0], 1e-8);
    // The end point is listed unless it equals the start exactly, so the count depends on how the
    // fit happened to round: four starts, with or without a fifth point.
    EXPECT_EQ(closed.inq_points().size(), closed.inq_ends_meet() ? 4u : 5u);

    // Ends that meet exactly (whole-number control points convert without
    // rounding): one point less.
    VBezierCurve2D loop_bezier(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(4, 0), VPoint2D(0, 3)}, false);
    // Seven control points make two cubic pieces that share (3, 0), and the last point repeats the
    // first. They replace the curve fitted by the constructor.
    loop_bezier.set_bezier_points(VPoint2DVec(std::vector<VPoint2D>{
        VPoint2D(0, 0), VPoint2D(1, 1), VPoint2D(2, 1), VPoint2D(3, 0), VPoint2D(2, -1), VPoint2D(1, -1),
        VPoint2D(0, 0)}));
    const VCubicSplineCurve2D loop(loop_bezier);
    ASSERT_EQ(loop.inq_no_segments(), 2);
    EXPECT_TRUE(loop.inq_ends_meet());
    EXPECT_EQ(loop.inq_points().size(), 2u);
    // The Bezier curve was built as open; after the conversions it counts as closed because its
    // ends coincide.
    EXPECT_TRUE(VBezierCurve2D(loop).inq_closed());
    EXPECT_FALSE(VCubicSplineCurve2D().inq_ends_meet());
    EXPECT_TRUE(VCubicSplineCurve2D().inq_knots().empty());
}

TEST(VCubicSplineCurve2D, BoundingRectCoversTheCurve)
{
    const VCubicSplineCurve2D curve(wave, false);
    // The rectangle is aligned with the axes and should come from the extremes of the two
    // coordinates, not from the knots: y goes beyond its knot values inside the segments.
    const VRect r = curve.inq_bounding_rect();
    EXPECT_EQ(r.angle, 0.0);
    double min_x = 1e9, max_x = -1e9, min_y = 1e9, max_y = -1e9;
    // The samples can miss an inner extreme slightly. The curvature of y stays below 30, so half a
    // step of 0.0005 costs at most 15 * 0.0005^2, about 4e-6.
    for (double s = 0; s <= 3; s += 0.001) {
        const VPoint2D p = curve.inq_position(s);
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    EXPECT_NEAR(r.inq_min_x(), min_x, 1e-4);
    EXPECT_NEAR(r.inq_max_x(), max_x, 1e-4);
    EXPECT_NEAR(r.inq_min_y(), min_y, 1e-4);
    EXPECT_NEAR(r.inq_max_y(), max_y, 1e-4);
    EXPECT_EQ(VCubicSplineCurve2D().inq_bounding_rect().width, 0.0);
}

TEST(VCubicSplineCurve2D, ClosestParameterOnTheCurve)
{
    const VCubicSplineCurve2D curve(wave, false);
    // The parameters cover both ends and the inside of each segment. Since x rises along the
    // curve, the closest parameter to a point on it is the one it was made from.
    for (double s : {0.0, 0.4, 1.3, 2.5, 3.0}) {
        const VPoint2D on = curve.inq_position(s);
        EXPECT_NEAR(curve.inq_closest_param(on, 1e-9), s, 1e-6) << s;
    }
    // Beyond an end: that end.
    EXPECT_NEAR(curve.inq_closest_param(VPoint2D(-10, 0), 1e-9), 0.0, 1e-6);
    ReportCapture reports;
    // An empty curve has no closest point; 0 is returned and something is reported.
    EXPECT_EQ(VCubicSplineCurve2D().inq_closest_param(VPoint2D(1, 1), 0.01), 0.0);
    EXPECT_FALSE(reports.none());
}

TEST(VCubicSplineCurve2D, SubCurvesByPartition)
{
    const VCubicSplineCurve2D curve(wave, false);
    // The partition starts out negative, and two separate regions are marked as wanted. Each
    // should become a curve of its own.
    VPartition keep(false);
    keep.set_positve_region(0.5, 1.5);
    keep.set_positve_region(2, 3);
    const std::vector<VCubicSplineCurve2D> pieces = curve.inq_sub_curves(keep);
    ASSERT_EQ(pieces.size(), 2u);
    // The region 0.5 to 1.5 crosses the knot at 1 and so takes two half segments, while 2 to 3 is
    // exactly one whole segment.
    EXPECT_EQ(pieces[0].inq_no_segments(), 2);
    EXPECT_EQ(pieces[1].inq_no_segments(), 1);
    expect_spline_point(pieces[0].inq_position(0), curve.inq_position(0.5), 1e-12);
    // Each piece counts its parameter from 0 in units of its own segments, so the end of the first
    // piece is 2, not 1.5.
    expect_spline_point(pieces[0].inq_position(2), curve.inq_position(1.5), 1e-12);
    expect_spline_point(pieces[1].inq_position(0.5), curve.inq_position(2.5), 1e-12);
    EXPECT_TRUE(VCubicSplineCurve2D().inq_sub_curves(keep).empty());
}

TEST(VCubicSplineCurve2D, TransformsMoveTheCurveExactly)
{
    VCubicSplineCurve2D curve(wave, false);
    const VCubicSplineCurve2D before = curve;
    // The flip maps x to 100 - x and leaves y alone, so (10, 5) moves to (90, 5). It changes the
    // curve in place, which is why a copy was taken first.
    curve.flip_horizontal(100);
    expect_spline_point(curve.inq_position(1), VPoint2D(90, 5), 1e-9);
    for (double s = 0; s <= 3; s += 0.3) {
        const VPoint2D a = before.inq_position(s), b = curve.inq_position(s);
        EXPECT_NEAR(b.x, 100 - a.x, 1e-9);
        EXPECT_NEAR(b.y, a.y, 1e-9);
    }
    const VTransform2DSim t(0.5, 2.0, 3, -1);
    // Returns a new curve. Transforming the curve and transforming its points must agree at the
    // same parameter, since such a map turns a cubic into a cubic without changing its parameter.
    const VCubicSplineCurve2D moved = before.inq_transformed(t);
    for (double s = 0; s <= 3; s += 0.3)
        expect_spline_point(moved.inq_position(s), t.apply(before.inq_position(s)), 1e-9);
}

TEST(VCubicSplineCurve2D, LineSegmentQueriesGoThroughTheBezierForm)
{
    const VCubicSplineCurve2D curve(wave, false);
    // The segment at x = 15 cuts the curve once, near parameter 1.5, where y is about 0.85 and so
    // well between its ends.
    const VLineSegment2D across(VPoint2D(15, -10), VPoint2D(15, 10));
    const VPoint2DVec hits = curve.inq_intersections(across);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].x, 15, 1e-9);
    // Where the segment crosses the curve the distance is zero, so the closest point is the
    // intersection itself.
    expect_spline_point(curve.inq_closest_point(across, 1e-6), hits[0], 1e-9);
    // A horizontal segment above the whole curve and as wide as it: the nearest point is then the
    // highest point, which the bounding rectangle gives independently.
    const VLineSegment2D above(VPoint2D(0, 30), VPoint2D(30, 30));
    const VPoint2D nearest = curve.inq_closest_point(above, 1e-9);
    EXPECT_NEAR(nearest.y, curve.inq_bounding_rect().inq_max_y(), 1e-4);
}

TEST(VCubicSplineCurve2D, XmlElementAndRecords)
{
    const VCubicSplineCurve2D curve(wave, false);
    VXmlDoc doc;
    ASSERT_TRUE(doc.add_root(curve.write_to_xml(&doc)));
    VXmlNode root = doc.inq_root();
    EXPECT_EQ(root.inq_name(), VString("CubicSplineCurve2D"));
    EXPECT_EQ(root.inq_first_child().inq_name(), VString("SplineCurve1D"));
    VCubicSplineCurve2D back;
    ASSERT_TRUE(back.read_from_xml(root));
    // The coefficients pass through decimal text, so the curve comes back only approximately.
    expect_spline_point(back.inq_position(2.2), curve.inq_position(2.2), 1e-5);

    ZData data;
    ZWMemory out(data);
    curve.write_to_stream(out);
    // Two 1D records, x and then y, each with its own count: 2 * 52 = 104 bytes.
    EXPECT_EQ(data.inq_size(), 2 * (4 + 3 * 16));
    ZRMemory in(data);
    VCubicSplineCurve2D from_stream;
    ASSERT_TRUE(from_stream.read_from_stream(in));
    expect_spline_point(from_stream.inq_position(1.5), curve.inq_position(1.5), 1e-4);
    ZData half;
    // Only the last byte is missing, so the x curve is complete and the y curve fails at its final
    // float. The target must stay empty and not keep half a curve.
    half.append(data.inq_data(), data.inq_size() - 1);
    ZRMemory half_in(half);
    VCubicSplineCurve2D kept;
    EXPECT_FALSE(kept.read_from_stream(half_in));
    EXPECT_EQ(kept.inq_no_segments(), 0);
}

class VCubicSplineCurve2DFileTest : public FileBytesTest {};

TEST_F(VCubicSplineCurve2DFileTest, RecordIsTheXCurveThenTheYCurve)
{
    const VCubicSplineCurve2D curve(wave, false);
    const QString name = path("c2.bin");
    {
        VFile f(VString(name), 1);
        ASSERT_TRUE(f.write(curve));
        ASSERT_TRUE(f.close());
    }
    const QByteArray bytes = bytes_of(name);
    // Two records of 100 bytes: a count and three segments of four doubles each.
    ASSERT_EQ(bytes.size(), 2 * (4 + 3 * 32));
    EXPECT_EQ(bytes.left(4), le32({3}));
    EXPECT_EQ(bytes.mid(100, 4), le32({3}));
    // The y record starts at byte 100. After its count of 4 bytes, a, b and c take 24, so the
    // constant of its first segment lies at byte 128.
    EXPECT_EQ(bytes.mid(100 + 4 + 24, 8), le64({curve.inq_y_curve().inq_spline(0).inq_d()}));
    VCubicSplineCurve2D back;
    {
        VFile f(VString(name), 0);
        ASSERT_TRUE(f.read(back));
    }
    // The file holds doubles, so the curve comes back without loss.
    expect_spline_point(back.inq_position(2.7), curve.inq_position(2.7), 0.0);

    // The first 150 bytes hold the whole x record, the y count, one y segment and 14 bytes of the
    // next.
    put_bytes(path("cut.bin"), bytes.left(150));
    VFile f(VString(path("cut.bin")), 0);
    // A closed fit has four segments where the file has three, so taking over the x curve before y
    // is complete would show in the count.
    VCubicSplineCurve2D kept(wave, true);
    ReportCapture reports;
    EXPECT_FALSE(f.read(kept));
    EXPECT_EQ(kept.inq_no_segments(), 4);
}
