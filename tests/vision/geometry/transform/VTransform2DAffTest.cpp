// The affine transform: constructors, inverse, power, lines, contours and
// fits.
#include "vision/geometry/transform/VTransform2DAff.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DEuc.h"
#include "vision/geometry/transform/VTransform2DProj.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "tests/vision/support/ReportCapture.h"

#include <QTransform>

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;

namespace {

// Only the two coordinates are compared, each with an absolute tolerance. The points' set_flag is
// ignored, so a test that cares about presence has to check the flag itself.
void expect_point_near(const VPoint2D& a, const VPoint2D& b, double tolerance = 1e-12)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
}

}  // namespace

TEST(VTransform2DAff, InverseAndItsRefusal)
{
    // The map is x' = 2x + 2, y' = 4y + 4. Solved for x and y it gives x = 0.5x' - 1 and y =
    // 0.25y' - 1, which are the six values expected below.
    const VTransform2DAff inv = VTransform2DAff(2, 0, 0, 4, 2, 4).invert_new();
    EXPECT_TRUE(inv.inq_is_close(VTransform2DAff(0.5, 0, 0, 0.25, -1, -1), 1e-15));

    const VTransform2DAff general(1.2, -0.4, 0.3, 0.8, 5, -7);
    for (const VPoint2D& p : {VPoint2D(0, 0), VPoint2D(3, -9)})
        expect_point_near(general.invert_new().apply(general.apply(p)), p);

    // The capture has to exist before the failing call. A zero determinant yields the identity,
    // not an exception, and the report text is compared character for character, so library and
    // test must change together.
    ReportCapture reports;
    EXPECT_TRUE(VTransform2DAff(0, 0, 0, 0, 3, 3).invert_new().is_identity());
    EXPECT_EQ(reports.single().toStdString(),
              "VTransform2DAff::invert_new -- determinant is zero, cannot inver the trannsformation");
}

TEST(VTransform2DAff, Constructors)
{
    // Six values, each in its own field.
    const VTransform2DAff six(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(six.a11, 1);
    EXPECT_EQ(six.a12, 2);
    EXPECT_EQ(six.a21, 3);
    EXPECT_EQ(six.a22, 4);
    EXPECT_EQ(six.x_offset, 5);
    EXPECT_EQ(six.y_offset, 6);
    // The array form is row by row, {a11, a12, x_offset} then {a21, a22, y_offset}, so the offsets
    // 5 and 6 sit at the row ends instead of last as in the six-value constructor.
    const double rows[] = {1, 2, 5, 3, 4, 6};
    EXPECT_TRUE(VTransform2DAff(VArray(2, 3, rows)).inq_is_close(six, 1e-15));

    // Qt's x' = m11 x + m21 y + dx.
    const QTransform qt(1, 3, 2, 4, 5, 6);
    // Qt's constructor takes m11, m12, m21, m22, dx, dy. Its m12 = 3 multiplies x in y' and so
    // becomes a21, which is why 3 and 2 are swapped against the six values above.
    EXPECT_TRUE(VTransform2DAff(qt).inq_is_close(six, 1e-15));
    {
        ReportCapture reports;
        EXPECT_TRUE(VTransform2DAff(VArray(3, 3)).is_identity());
        // The third argument is Qt's m13. At 0.1 it makes the divisor depend on x, which six
        // affine values cannot hold, so the result falls back to the identity.
        EXPECT_TRUE(VTransform2DAff(QTransform(1, 0, 0.1, 0, 1, 0, 0, 0, 1)).is_identity());
        ASSERT_EQ(reports.texts().size(), 2);
        EXPECT_EQ(reports.texts()[0].toStdString(), "VTransform2DAff(VArray) -- array not the correct size\n");
        EXPECT_EQ(reports.texts()[1].toStdString(),
                  "VTransform2DAff::VTransform2DAff -- incoming transformation is not affine\n");
    }
    // Three pairs: exact.
    const VPoint2D p1(0, 0), p2(4, 1), p3(-1, 3);
    // Three pairs that are not collinear give six equations for the six unknowns. The targets come
    // from the known map, for example (4, 1) goes to (4 + 2 + 5, 12 + 4 + 6) = (11, 22).
    const VTransform2DAff exact(p1, p2, p3, six.apply(p1), six.apply(p2), six.apply(p3));
    EXPECT_TRUE(exact.inq_is_close(six, 1e-12));
    // Weighted: equal weights give the least-squares map.
    std::vector<VPoint2D> from = {p1, p2, p3, VPoint2D(7, 7)}, to;
    for (const VPoint2D& p : from) to.push_back(six.apply(p));
    // The fourth pair makes the system overdetermined, but its target lies on the same map, so the
    // least-squares residual is zero and the original values must come back.
    EXPECT_TRUE(VTransform2DAff(from, to, VArray::ones_array(4, 1, 1)).inq_is_close(six, 1e-10));
    // From the similarity and Euclidean kinds.
    const VTransform2DSim sim(0.4, 2.0, 1.0, -1.0);
    expect_point_near(VTransform2DAff(sim).apply(VPoint2D(3, 5)), sim.apply(VPoint2D(3, 5)));
    const VTransform2DEuc euc(-1.2, 4, 4);
    expect_point_near(VTransform2DAff(euc).apply(VPoint2D(3, 5)), euc.apply(VPoint2D(3, 5)));
}

TEST(VTransform2DAff, FitRefusals)
{
    ReportCapture reports;
    // The start value is deliberately not the identity: the check after the refused fit then shows
    // that the failure resets the object instead of leaving the old map.
    VTransform2DAff aff(2, 0, 0, 2, 1, 1);
    EXPECT_FALSE(aff.compute_from_point_vector({VPoint2D(0, 0), VPoint2D(1, 0)}, {VPoint2D(0, 0), VPoint2D(1, 1)}));
    EXPECT_TRUE(aff.is_identity());
    EXPECT_EQ(reports.single().toStdString(), "VTransform2DAff::compute - need at least 3 data points");
}

TEST(VTransform2DAff, PowerLinesContoursAndCompositions)
{
    const VTransform2DAff a(1.5, 0.2, -0.1, 0.9, 3, -2);
    // The exponent acts on the 2x2 part as a matrix power, while the offsets are just multiplied
    // by it: 3 * 0.5 = 1.5. Applying this half twice therefore does not reproduce the offsets of
    // the full map.
    const VTransform2DAff half = a.inq_power(0.5);
    const VTransform2DAff square = half.inq_power(2.0);
    // As close as the array's matrix logarithm and exponential go.
    EXPECT_NEAR(square.a11, a.a11, 1e-4);
    EXPECT_NEAR(square.a12, a.a12, 1e-4);
    EXPECT_NEAR(square.a21, a.a21, 1e-4);
    EXPECT_NEAR(square.a22, a.a22, 1e-4);
    EXPECT_DOUBLE_EQ(half.x_offset, 1.5);

    // Both probe points lie on 2x - y + 3 = 0: 0 - 3 + 3 and 2 - 5 + 3. Their images must satisfy
    // the mapped coefficients, whose overall scale is left open.
    const std::array<double, 3> line = a.apply_to_line(2.0, -1.0, 3.0);
    for (const VPoint2D& p : {VPoint2D(0, 3), VPoint2D(1, 5)}) {
        const VPoint2D q = a.apply(p);
        EXPECT_NEAR(line[0] * q.x + line[1] * q.y + line[2], 0.0, 1e-12);
    }

    VPoint2D missing(1, 1);
    missing.set_flag = false;
    VContour contour(true);
    contour.contour_points = VPoint2DVec(std::vector<VPoint2D>{VPoint2D(0, 0), missing, VPoint2D(2, 0)});
    const VContour moved = a * contour;
    ASSERT_EQ(moved.contour_points.size(), 3u);
    EXPECT_TRUE(moved.closed_flag);
    // A contour maps its missing point like the others and marks it present, unlike the list forms
    // of apply, which keep such a point missing.
    EXPECT_TRUE(moved.contour_points[1].set_flag);
    expect_point_near(moved.contour_points[2], a.apply(VPoint2D(2, 0)));

    const VTransform2DAff b(0.7, -0.3, 0.2, 1.1, -5, 8);
    const VPoint2D p(4, -6);
    // In a product the right-hand transform acts first. The checks below hold the same order for
    // the Euclidean, similarity and projective right-hand sides.
    expect_point_near((a * b).apply(p), a.apply(b.apply(p)));
    const VTransform2DEuc e(0.3, 1, 1);
    const VTransform2DSim s(0.3, 2, 1, 1);
    expect_point_near((a * e).apply(p), a.apply(e.apply(p)));
    expect_point_near((a * s).apply(p), a.apply(s.apply(p)));
    const VTransform2DProj h(1, 0.2, 3, 0, 1, 2, 0.001, 0, 1);
    expect_point_near((a * h).apply(p), a.apply(h.apply(p)));
}
