// VCubicSpline1D and VBezier1D: evaluation with clipping, the extremes, the
// exact conversions between the two forms, sub-pieces and the stored forms.
#include "vision/geometry/curve/VCubicSpline1D.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "vision/core/array/VArray.h"
#include "vision/core/files/VFile.h"
#include "vision/core/text/VString.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace TavikVisionLib;

namespace {

// Dense sampling: the extremes a search of the derivative must match.
double sampled_extreme(const VCubicSpline1D& p, bool largest)
{
    // Starting from the value at 0 and ending at i = 100000, where i / 100000.0 is exactly 1.0,
    // puts both ends in the sample without leaving the valid range. An inner extreme lies at most
    // 5e-6 from a sample; with coefficients up to 10 the second derivative stays within 80, so the
    // sampled value is off by at most about 40 * (5e-6)^2 = 1e-9.
    double m = p.inq_position(0.0);
    for (int i = 1; i <= 100000; ++i) {
        const double v = p.inq_position(i / 100000.0);
        m = largest ? std::max(m, v) : std::min(m, v);
    }
    return m;
}

// Evaluates the Bezier form straight from its definition, without the classes under test, so it
// can judge both of them. At t = 0 only x0 remains and at t = 1 only x3.
double bernstein(double x0, double x1, double x2, double x3, double t)
{
    const double u = 1.0 - t;
    return u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3;
}

}  // namespace

TEST(VCubicSpline1D, EvaluatesAndClipsWithOneReport)
{
    // The arguments run from the cubic coefficient down to the constant: t^3 - 2t^2 + 3t + 4,
    // which is 5.125 at t = 0.5. The derivative 3t^2 - 4t + 3 is 1.75 there.
    const VCubicSpline1D p(1, -2, 3, 4);
    EXPECT_DOUBLE_EQ(p.inq_position(0.5), 0.125 - 0.5 + 1.5 + 4);
    EXPECT_DOUBLE_EQ(p.inq_deriv(0.5), 0.75 - 2 + 3);
    ReportCapture reports;
    // Only the call with 1.5 is out of range, so one report is expected although two evaluations
    // run.
    EXPECT_EQ(p.inq_position(1.5), p.inq_position(1.0));
    EXPECT_EQ(reports.single(), "VCubicSpline1D::inq_position -- parameter must be in region [0,1] -- clipping\n");
    reports.reset();
    // Clipping moves -2 to 0, where the derivative is just the linear coefficient, 3.
    EXPECT_EQ(p.inq_deriv(-2), 3.0);
    EXPECT_EQ(reports.single(), "VCubicSpline1D::inq_deriv -- parameter must be in region [0,1] -- clipping\n");
    reports.reset();
    // The Bezier form clips 7 to 1, and its value there is the last control value.
    EXPECT_EQ(VBezier1D(0, 1, 2, 3).inq_position(7), 3.0);
    EXPECT_EQ(reports.single(), "VBezier1D::inq_position -- parameter must be in region [0,1] -- clipping\n");
}

TEST(VCubicSpline1D, ExtremesOfTheExampleAndOfRandomPieces)
{
    // The derivative 3t^2 - 2t vanishes at 0 and at 2/3. The value at 2/3 is 8/27 - 12/27 = -4/27,
    // while both ends give 0, so the minimum lies inside and the maximum on the ends.
    const VCubicSpline1D p(1, -1, 0, 0);  // t^3 - t^2
    EXPECT_NEAR(p.inq_min(), -4.0 / 27.0, 1e-15);
    EXPECT_EQ(p.inq_max(), 0.0);
    // A quadratic piece takes its vertex; a straight one only its ends.
    EXPECT_DOUBLE_EQ(VCubicSpline1D(0, -4, 4, 1).inq_max(), 2.0);
    // For -4t^2 + 4t + 1 the vertex at t = 0.5 gives 2 and both ends give 1, so the minimum must
    // come from the ends even though the derivative has a root inside.
    EXPECT_DOUBLE_EQ(VCubicSpline1D(0, -4, 4, 1).inq_min(), 1.0);
    EXPECT_DOUBLE_EQ(VCubicSpline1D(0, 0, -3, 1).inq_min(), -2.0);
    EXPECT_DOUBLE_EQ(VCubicSpline1D(0, 0, -3, 1).inq_max(), 1.0);

    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> coefficient(-10, 10);
    for (int i = 0; i < 200; ++i) {
        // Each tenth piece has no cubic term, so the quadratic case is covered with random values
        // too. The order in which constructor arguments are evaluated is not fixed, so the draws
        // may land on different coefficients with another compiler; no check depends on that.
        const VCubicSpline1D q(i % 10 == 0 ? 0.0 : coefficient(random), coefficient(random), coefficient(random),
                               coefficient(random));
        // The 1e-7 tolerance leaves room for an extreme that falls between two samples.
        EXPECT_NEAR(q.inq_max(), sampled_extreme(q, true), 1e-7);
        EXPECT_NEAR(q.inq_min(), sampled_extreme(q, false), 1e-7);
        // These two bounds are much tighter because they are one-sided: a true maximum can't lie
        // below a sampled value, nor a true minimum above one, except by rounding.
        EXPECT_GE(q.inq_max(), sampled_extreme(q, true) - 1e-12);
        EXPECT_LE(q.inq_min(), sampled_extreme(q, false) + 1e-12);
    }
}

TEST(VCubicSpline1D, BezierAndPowerFormsConvertBothWays)
{
    // Evenly spaced control values describe a straight line: a = 3 - 3*2 + 3*1 - 0 = 0, b = 3 * (0
    // - 2*1 + 2) = 0 and c = 3 * (1 - 0) = 3. These are small whole numbers, so exact comparison
    // is possible.
    const VCubicSpline1D line(VBezier1D(0, 1, 2, 3));
    EXPECT_EQ(line.inq_a(), 0.0);
    EXPECT_EQ(line.inq_b(), 0.0);
    EXPECT_EQ(line.inq_c(), 3.0);
    EXPECT_EQ(line.inq_d(), 0.0);

    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(-100, 100);
    for (int i = 0; i < 1000; ++i) {
        // The round trip starts from the Bezier form and then goes on to the power form again, so
        // both directions are checked against values they did not produce themselves.
        const VBezier1D z(value(random), value(random), value(random), value(random));
        const VCubicSpline1D p(z);
        const VBezier1D back(p);
        EXPECT_NEAR(back.inq_x0(), z.inq_x0(), 1e-12);
        EXPECT_NEAR(back.inq_x1(), z.inq_x1(), 1e-12);
        EXPECT_NEAR(back.inq_x2(), z.inq_x2(), 1e-12);
        EXPECT_NEAR(back.inq_x3(), z.inq_x3(), 1e-12);
        const VCubicSpline1D again(back);
        EXPECT_NEAR(again.inq_a(), p.inq_a(), 1e-12);
        EXPECT_NEAR(again.inq_b(), p.inq_b(), 1e-12);
        EXPECT_NEAR(again.inq_c(), p.inq_c(), 1e-12);
        EXPECT_NEAR(again.inq_d(), p.inq_d(), 1e-12);
        // Both forms are the same function, the Bernstein sum written out.
        for (double t : {0.0, 0.3, 0.5, 0.9, 1.0}) {
            // Comparing with the written-out sum catches two conversions that undo each other but
            // are both wrong, which the round trip alone would miss.
            const double expected = bernstein(z.inq_x0(), z.inq_x1(), z.inq_x2(), z.inq_x3(), t);
            EXPECT_NEAR(p.inq_position(t), expected, 1e-9);
            EXPECT_NEAR(z.inq_position(t), expected, 1e-9);
        }
        EXPECT_DOUBLE_EQ(z.inq_max(), p.inq_max());
    }
}

TEST(VCubicSpline1D, SubCurveReparameterises)
{
    // On [0.25, 0.75] the line t becomes 0.25 + 0.5u, so the slope shrinks with the length of the
    // range and the constant is the value at its start.
    const VCubicSpline1D line(0, 0, 1, 0);
    const VCubicSpline1D half = line.inq_sub_curve(0.25, 0.75);
    EXPECT_DOUBLE_EQ(half.inq_c(), 0.5);
    EXPECT_DOUBLE_EQ(half.inq_d(), 0.25);

    const VCubicSpline1D p(2, -3, 0.5, 1);
    const VCubicSpline1D piece = p.inq_sub_curve(0.2, 0.9);
    // The step 0.125 is exact in binary, so u reaches 1.0 itself and the end of the piece is
    // tested. The range 0.2 to 0.9 has length 0.7, hence 0.2 + 0.7u.
    for (double u = 0; u <= 1.0; u += 0.125)
        EXPECT_NEAR(piece.inq_position(u), p.inq_position(0.2 + 0.7 * u), 1e-14);
    // Equal parameters are a valid range of length zero: the result is the constant value at 0.4,
    // with no report expected.
    const VCubicSpline1D point = p.inq_sub_curve(0.4, 0.4);
    EXPECT_EQ(point.inq_a(), 0.0);
    EXPECT_DOUBLE_EQ(point.inq_d(), p.inq_position(0.4));

    ReportCapture reports;
    // Three ways to be invalid: start after end, start below 0, end above 1. Each must give a zero
    // polynomial and one report.
    for (auto [s, e] : {std::pair<double, double>{0.6, 0.5}, {-0.1, 0.5}, {0.2, 1.1}}) {
        const VCubicSpline1D bad = p.inq_sub_curve(s, e);
        EXPECT_EQ(VArray(bad).inq_sum_all(), 0.0);
    }
    EXPECT_EQ(reports.texts().size(), 3);
    EXPECT_EQ(reports.texts().front(), "VCubicSpline1D::inq_sub_curve -- curve parameters not valid\n");
}

TEST(VCubicSpline1D, ArraysInAndOut)
{
    // Row 0 holds the cubic coefficient and row 3 the constant.
    const VArray column(4, 1, std::vector<double>{1, 2, 3, 4}.data());
    const VCubicSpline1D p(column);
    EXPECT_EQ(p.inq_a(), 1.0);
    EXPECT_EQ(p.inq_d(), 4.0);
    const VArray back(p);
    ASSERT_EQ(back.inq_no_rows(), 4);
    ASSERT_EQ(back.inq_no_cols(), 1);
    EXPECT_TRUE(back.inq_is_close(column, 0.0));
    // The Bezier form reads the same column as its four control values, so the third entry becomes
    // x2.
    EXPECT_EQ(VBezier1D(column).inq_x2(), 3.0);

    ReportCapture reports;
    // Four values in a row have the right count but the wrong shape; they are refused, not
    // transposed.
    EXPECT_EQ(VCubicSpline1D(VArray(1, 4)).inq_a(), 0.0);
    EXPECT_EQ(reports.single(), "VCubicSpline1D::VCubicSPline1D(VArray) -- array must be 4 x 1");
    reports.reset();
    EXPECT_EQ(VBezier1D(VArray(4, 2)).inq_x0(), 0.0);
    EXPECT_EQ(reports.single(), "VBezier1D::VBezier1D(VArray) -- array must be 4 x 1");
}

TEST(VCubicSpline1D, XmlElements)
{
    VXmlDoc doc;
    ASSERT_TRUE(doc.add_root(VCubicSpline1D(1.5, -2, 0.25, 8).write_to_xml(&doc)));
    VXmlNode root = doc.inq_root();
    EXPECT_EQ(root.inq_name(), VString("cubic_spline_1d"));
    VCubicSpline1D p;
    ASSERT_TRUE(p.read_from_xml(root));
    // Zero tolerance is possible because these coefficients have short decimal forms that are also
    // exact in binary, so writing them as text loses nothing.
    EXPECT_EQ(VArray(p).inq_is_close(VArray(VCubicSpline1D(1.5, -2, 0.25, 8)), 0.0), true);

    VXmlDoc bezier_doc;
    ASSERT_TRUE(bezier_doc.add_root(VBezier1D(1, 2, 3, 4.5).write_to_xml(&bezier_doc)));
    EXPECT_EQ(bezier_doc.inq_root().inq_name(), VString("VBezier1D"));
    double x3 = 0;
    ASSERT_TRUE(bezier_doc.inq_root().inq_prop_val("x3", x3));
    EXPECT_EQ(x3, 4.5);
    VBezier1D z;
    ASSERT_TRUE(z.read_from_xml(bezier_doc.inq_root()));
    EXPECT_EQ(z.inq_x1(), 2.0);
}

class VCubicSpline1DFileTest : public FileBytesTest {};

TEST_F(VCubicSpline1DFileTest, RecordsAreFourValues)
{
    // 0.1 has no exact binary form, so it shows which precision a stored form keeps: the file
    // record holds doubles, the stream below holds floats.
    const VCubicSpline1D p(1.25, -2, 0.1, 7);
    const QString name = path("s.bin");
    {
        // The file is closed and its scope left before the bytes are read back, so the comparison
        // sees the finished file.
        VFile f(VString(name), 1);
        ASSERT_TRUE(f.write(p));
        ASSERT_TRUE(f.close());
    }
    // The record is the four doubles from cubic coefficient to constant, 32 bytes, with no header.
    EXPECT_EQ(bytes_of(name), le64({1.25, -2, 0.1, 7}));
    VCubicSpline1D back;
    {
        VFile f(VString(name), 0);
        ASSERT_TRUE(f.read(back));
    }
    EXPECT_TRUE(VArray(back).inq_is_close(VArray(p), 0.0));

    // Three values only: false, and the segment keeps its values.
    put_bytes(path("short.bin"), le64({1, 2, 3}));
    // The file has 24 of the 32 bytes needed. The first value alone could be read, so an unchanged
    // 9 shows that nothing is assigned before the whole record has arrived.
    VFile cut(VString(path("short.bin")), 0);
    VCubicSpline1D kept(9, 9, 9, 9);
    EXPECT_FALSE(cut.read(kept));
    EXPECT_EQ(kept.inq_a(), 9.0);

    ZData data;
    ZWMemory out(data);
    p.write_to_stream(out);
    // Four floats of 4 bytes each, again with no header.
    ASSERT_EQ(data.inq_size(), 16);
    EXPECT_EQ(data.inq_data()[0], 0x3F);  // 1.25f big-endian: 3F A0 00 00
    EXPECT_EQ(data.inq_data()[1], 0xA0);
    ZRMemory in(data);
    VCubicSpline1D from_stream;
    ASSERT_TRUE(from_stream.read_from_stream(in));
    // The float nearest to 0.1, widened to double, differs from the double 0.1, so the expected
    // value takes the same detour. 7 is exact in both.
    EXPECT_EQ(from_stream.inq_c(), double(0.1f));
    EXPECT_EQ(from_stream.inq_d(), 7.0);
    ZRMemory empty_in(data);
    // Skipping 12 of the 16 bytes leaves one float, so the read starts with data but runs out.
    empty_in.skip(12);
    EXPECT_FALSE(kept.read_from_stream(empty_in));
    EXPECT_EQ(kept.inq_a(), 9.0);
}
