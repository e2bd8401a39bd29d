// VCubicSplineCurve1D: the four fits (checked by their defining conditions,
// against an independent natural-spline solve and against Eigen's solution
// of the same equations), evaluation, sub-curves and the stored forms.
#include "vision/geometry/curve/VCubicSplineCurve1D.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "vision/core/array/VArray.h"
#include "vision/core/files/VFile.h"
#include "vision/core/sparse/VSparseMatrix.h"
#include "vision/core/text/VString.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/curve/VBezierCurve1D.h"

#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/EigenReference.h"
#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// A 1 x N array, the shape the fits ask for; a column is refused.
VArray row(const std::vector<double>& v) { return VArray(1, int(v.size()), v.data()); }

// The second derivative of at^3 + bt^2 + ct + d. At t = 0 it is 2b and at t = 1 it is 6a + 2b.
double second_deriv(const VCubicSpline1D& s, double t) { return 6 * s.inq_a() * t + 2 * s.inq_b(); }

// Value, slope and curvature agree where segment k meets segment k + 1.
void expect_smooth_joins(const VCubicSplineCurve1D& curve, bool closed, double tolerance)
{
    // An open curve of n segments has n - 1 inner joins. A closed one has one more, where the last
    // segment meets the first; the modulo below turns k + 1 = n into 0.
    const int n = curve.inq_no_segments();
    const int joins = closed ? n : n - 1;
    for (int k = 0; k < joins; ++k) {
        // Each segment runs over its own parameter from 0 to 1, and the knots are one unit apart,
        // so slopes and curvatures of neighbours compare directly without scaling.
        const VCubicSpline1D a = curve.inq_spline(unsigned(k)), b = curve.inq_spline(unsigned((k + 1) % n));
        EXPECT_NEAR(a.inq_position(1), b.inq_position(0), tolerance) << "value at join " << k;
        EXPECT_NEAR(a.inq_deriv(1), b.inq_deriv(0), tolerance) << "slope at join " << k;
        EXPECT_NEAR(second_deriv(a, 1), second_deriv(b, 0), tolerance) << "curvature at join " << k;
    }
}

// The natural spline of unit knot spacing through y, from the classic
// tridiagonal system for the knot curvatures M: M(k-1) + 4 M(k) + M(k+1) =
// 6 (y(k+1) - 2 y(k) + y(k-1)), M at both ends 0.
std::vector<VCubicSpline1D> natural_spline(const std::vector<double>& y)
{
    // Needs at least two values. Only the inner knots 1 to n - 2 are unknowns; the two end entries
    // of m stay at their initial 0, which is the natural end condition.
    const int n = int(y.size());
    std::vector<double> m(size_t(n), 0.0), diag(size_t(n), 4.0), rhs(size_t(n), 0.0);
    for (int k = 1; k < n - 1; ++k)
        rhs[size_t(k)] = 6 * (y[size_t(k + 1)] - 2 * y[size_t(k)] + y[size_t(k - 1)]);
    // Forward elimination. It starts at row 2 because row 1 has no unknown to its left. The
    // off-diagonal entries are 1, so f alone scales the row above. The pivots run 4, 3.75, 3.733
    // and stay above 3, so no row exchange is needed.
    for (int k = 2; k < n - 1; ++k) {
        const double f = 1.0 / diag[size_t(k - 1)];
        diag[size_t(k)] -= f;
        rhs[size_t(k)] -= f * rhs[size_t(k - 1)];
    }
    // Back substitution from the last inner knot. Its right neighbour is the end knot with
    // curvature 0, so that row has nothing to subtract.
    for (int k = n - 2; k >= 1; --k)
        m[size_t(k)] = (rhs[size_t(k)] - (k + 1 < n - 1 ? m[size_t(k + 1)] : 0.0)) / diag[size_t(k)];
    std::vector<VCubicSpline1D> out;
    for (int k = 0; k < n - 1; ++k) {
        // Turns the two knot curvatures and values into power coefficients. For y = 0, 1, 0 the
        // system gives M(1) = -12 / 4 = -3, so the first segment has a = -0.5, b = 0, c = 1 + 0.5
        // = 1.5 and d = 0; at t = 1 that is -0.5 + 1.5 = 1, the next value.
        const double m0 = m[size_t(k)], m1 = m[size_t(k + 1)];
        out.emplace_back((m1 - m0) / 6, m0 / 2, y[size_t(k + 1)] - y[size_t(k)] - (2 * m0 + m1) / 6, y[size_t(k)]);
    }
    return out;
}

Eigen::MatrixXd dense(const VArray& a)
{
    // Copying by row and column index keeps the result independent of how either matrix type lays
    // out its memory.
    Eigen::MatrixXd m(a.inq_no_rows(), a.inq_no_cols());
    for (int r = 0; r < a.inq_no_rows(); ++r)
        for (int c = 0; c < a.inq_no_cols(); ++c)
            m(r, c) = a.inq(r, c);
    return m;
}

// Entries at one place add up, as in the sparse solve.
Eigen::MatrixXd dense(const VSparseMatrix& a)
{
    // The matrix must start from zero because entries are added to it, and Eigen does not clear a
    // matrix that is merely sized.
    Eigen::MatrixXd m = Eigen::MatrixXd::Zero(a.inq_no_rows(), a.inq_no_cols());
    for (int k = 0; k < a.inq_no_entries(); ++k)
        m(a.inq_row_indices()[size_t(k)], a.inq_col_indices()[size_t(k)]) += a.inq_values()[size_t(k)];
    return m;
}

// The normal equations A'A x = A'b solved by column-pivoted QR.
Eigen::VectorXd normal_solution(const Eigen::MatrixXd& a, const VArray& b)
{
    // The right side is read by a single running index, so it may be a row or a column. The result
    // has one entry per column of a, in the order of the system's unknowns.
    Eigen::VectorXd rhs(b.inq_count());
    for (int i = 0; i < b.inq_count(); ++i)
        rhs(i) = b.inq(i);
    return eigen_reference::least_squares(a.transpose() * a, a.transpose() * rhs);
}

// Lists the coefficients segment by segment as a, b, c and, on request, d, to match the order of
// the unknowns. A uniform fit takes d directly from the data, so it is not an unknown there; an
// offset fit has to solve for it.
std::vector<double> coefficients(const VCubicSplineCurve1D& curve, bool with_d)
{
    std::vector<double> out;
    for (const VCubicSpline1D& s : curve.inq_splines()) {
        out.push_back(s.inq_a());
        out.push_back(s.inq_b());
        out.push_back(s.inq_c());
        if (with_d)
            out.push_back(s.inq_d());
    }
    return out;
}

}  // namespace

TEST(VCubicSplineCurve1D, OpenUniformFitOfTheExample)
{
    const VCubicSplineCurve1D curve(row({0, 1, 0}), false);
    ASSERT_EQ(curve.inq_no_segments(), 2);
    EXPECT_FALSE(curve.inq_closed());
    // The start condition of the natural spline holds exactly, because the first b is not solved
    // for. The end condition below comes out of the solve and holds only within a tolerance.
    EXPECT_EQ(curve.inq_spline(0).inq_b(), 0.0);
    const VCubicSpline1D last = curve.inq_spline(1);
    EXPECT_NEAR(6 * last.inq_a() + 2 * last.inq_b(), 0.0, 1e-9);
    EXPECT_NEAR(curve.inq_position(0), 0.0, 1e-12);
    EXPECT_NEAR(curve.inq_position(1), 1.0, 1e-9);
    EXPECT_NEAR(curve.inq_position(2), 0.0, 1e-9);
    expect_smooth_joins(curve, false, 1e-9);
    // The symmetric data give the symmetric curve: flat at the top.
    EXPECT_NEAR(curve.inq_deriv(1), 0.0, 1e-9);
    // By hand the first segment is -0.5t^3 + 1.5t, so both positions are about 0.6875.
    EXPECT_NEAR(curve.inq_position(0.5), curve.inq_position(1.5), 1e-9);
}

TEST(VCubicSplineCurve1D, OpenUniformFitIsTheNaturalSpline)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-50, 50);
    // Three values are the fewest an open fit accepts; 40 give a long chain of dependent segments.
    for (int n : {3, 4, 7, 40}) {
        std::vector<double> y;
        for (int i = 0; i < n; ++i)
            y.push_back(value(random));
        const VCubicSplineCurve1D curve(row(y), false);
        const std::vector<VCubicSpline1D> expected = natural_spline(y);
        ASSERT_EQ(curve.inq_no_segments(), n - 1);
        for (int k = 0; k < n - 1; ++k) {
            const VCubicSpline1D s = curve.inq_spline(unsigned(k));
            EXPECT_NEAR(s.inq_a(), expected[size_t(k)].inq_a(), 1e-7) << n << " " << k;
            EXPECT_NEAR(s.inq_b(), expected[size_t(k)].inq_b(), 1e-7) << n << " " << k;
            EXPECT_NEAR(s.inq_c(), expected[size_t(k)].inq_c(), 1e-7) << n << " " << k;
            // The constant of each segment is the data value itself, so it is compared without a
            // tolerance.
            EXPECT_EQ(s.inq_d(), y[size_t(k)]);
        }
    }
    // A straight line is reproduced up to the fit's regularisation.
    const VCubicSplineCurve1D line(row({1, 3, 5, 7, 9}), false);
    // Steps of 0.125 are exact in binary, so x ends on 4, the end of the last segment, without
    // being clipped.
    for (double x = 0; x <= 4; x += 0.125)
        EXPECT_NEAR(line.inq_position(x), 1 + 2 * x, 1e-9);
}

TEST(VCubicSplineCurve1D, ClosedUniformFitJoinsItsEnds)
{
    const std::vector<double> y = {2, -1, 4, 0.5};
    const VCubicSplineCurve1D curve(row(y), true);
    // A closed fit has as many segments as values; the fourth leads from 0.5 back to 2.
    ASSERT_EQ(curve.inq_no_segments(), 4);
    EXPECT_TRUE(curve.inq_closed());
    // The regularisation leaves about 1e-9 at the joins.
    EXPECT_NEAR(curve.inq_position(4), 2.0, 1e-8);
    // Parameter 0 reads the constant of the first segment, which is exact. Parameter 4 is the same
    // place reached as the end of the last segment, so it carries the error of the solve.
    EXPECT_EQ(curve.inq_position(0), 2.0);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(curve.inq_position(k), y[size_t(k)], 1e-8);
    expect_smooth_joins(curve, true, 1e-8);
    // The same holds for knots: the closing knot is evaluated at the end of the last segment,
    // while knot 2 is the stored start of its own segment.
    EXPECT_NEAR(curve.inq_knot(4), 2.0, 1e-8);
    EXPECT_EQ(curve.inq_knot(2), 4.0);
}

TEST(VCubicSplineCurve1D, UniformFitsEqualTheNormalEquationsSolution)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<double> value(-5, 5);
    // Open and closed fits differ in their number of unknowns: 25 values give 24 * 3 - 1 = 71 when
    // open and 25 * 3 = 75 when closed.
    for (bool closed : {false, true}) {
        std::vector<double> y;
        for (int i = 0; i < 25; ++i)
            y.push_back(value(random));
        VSparseMatrix a;
        VArray rhs;
        ASSERT_TRUE(VCubicSplineCurve1D::build_uniform_system(row(y), closed, 1e-10, a, rhs));
        // The system is taken from the class, but the solution is not: a dense solve in double
        // precision stands against the sparse one.
        const Eigen::VectorXd x = normal_solution(dense(a), rhs);
        const VCubicSplineCurve1D curve(row(y), closed);
        std::vector<double> got = coefficients(curve, false);
        if (!closed)
            got.erase(got.begin() + 1);  // the first segment has no b unknown
        // The sizes must agree before the loop indexes both lists. A mismatch would also mean that
        // the coefficients are paired with the wrong unknowns.
        ASSERT_EQ(int(got.size()), int(x.size()));
        for (int i = 0; i < int(x.size()); ++i)
            EXPECT_NEAR(got[size_t(i)], x(i), 1e-8) << (closed ? "closed " : "open ") << i;
    }
}

TEST(VCubicSplineCurve1D, OffsetFitsPlaceTheValuesInsideTheirSegments)
{
    ReportCapture reports;
    // An offset places value k at parameter k + offset. In an open curve the last value sits on
    // the end point, with no segment after it, so its offset of 0.2 is refused; the same data with
    // a final 0 are accepted further down.
    const VCubicSplineCurve1D refused(row({1, 2, 3}), row({0.5, 0.5, 0.2}), false);
    EXPECT_EQ(refused.inq_no_segments(), 0);
    EXPECT_EQ(reports.single(), "VCubicSplineCurve1D::set -- offsets are not valid \n");
    reports.reset();
    // An offset above 1 would leave its segment, and two offsets can't place three values. Both
    // are refused with the same report, so the capture is reset on each pass.
    for (const VArray& offsets : {row({0.5, 1.5, 0}), row({0.5, 0})}) {
        EXPECT_EQ(VCubicSplineCurve1D(row({1, 2, 3}), offsets, false).inq_no_segments(), 0);
        EXPECT_EQ(reports.single(), "VCubicSplineCurve1D::set -- offsets are not valid \n");
        reports.reset();
    }

    // The square system goes through the library's least-squares solver in
    // single precision, so the values sit at their places to about 1e-6.
    const VCubicSplineCurve1D open(row({1, 2, 3}), row({0.5, 0.5, 0}), false);
    ASSERT_EQ(open.inq_no_segments(), 2);
    EXPECT_TRUE(reports.none());
    // Value 0 lies at 0 + 0.5 and value 1 at 1 + 0.5, while the last lies at the end, 2.
    EXPECT_NEAR(open.inq_position(0.5), 1.0, 1e-5);
    EXPECT_NEAR(open.inq_position(1.5), 2.0, 1e-5);
    EXPECT_NEAR(open.inq_position(2), 3.0, 1e-5);
    // Unlike in the uniform fit, the zero start curvature is checked with a tolerance here.
    EXPECT_NEAR(open.inq_spline(0).inq_b(), 0.0, 1e-5);
    expect_smooth_joins(open, false, 1e-5);

    const std::vector<double> y = {0, 3, 1, -2, 5};
    // The offsets cover a value on a knot (0.0) and values near either end of a segment (0.1 and
    // 0.9). The last may be non-zero because a closed curve has a segment after its last value: 5
    // lies at 4.25.
    const VArray o = row({0.1, 0.9, 0.5, 0.0, 0.25});
    const VCubicSplineCurve1D closed(row(y), o, true);
    ASSERT_EQ(closed.inq_no_segments(), 5);
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(closed.inq_position(k + o.inq(k)), y[size_t(k)], 1e-4) << k;
    expect_smooth_joins(closed, true, 1e-4);

    // The same equations solved in double precision by Eigen.
    VArray a, rhs;
    ASSERT_TRUE(VCubicSplineCurve1D::build_offset_system(row(y), o, true, 1e-10, a, rhs));
    const Eigen::VectorXd x = normal_solution(dense(a), rhs);
    // With d included there are 5 * 4 = 20 unknowns.
    const std::vector<double> got = coefficients(closed, true);
    ASSERT_EQ(int(got.size()), int(x.size()));
    // The tolerance grows with the size of the coefficient, since single precision limits the
    // relative error: an expected 9 may be off by 0.01, an expected 0 by 0.001.
    for (int i = 0; i < int(x.size()); ++i)
        EXPECT_NEAR(got[size_t(i)], x(i), 1e-3 * (1 + std::abs(x(i)))) << i;
}

TEST(VCubicSplineCurve1D, RefusedFitsLeaveNoSegments)
{
    // The curve starts with three segments, so the first refusal has to clear it and not just
    // leave it as it was.
    VCubicSplineCurve1D curve(row({1, 2, 3}), true);
    ASSERT_EQ(curve.inq_no_segments(), 3);
    ReportCapture reports;
    // A column is refused whatever its length. The call asks for an open curve, yet the closed
    // flag keeps its old value because the fit is refused.
    curve.set(VArray(3, 1), false);
    EXPECT_EQ(curve.inq_no_segments(), 0);
    EXPECT_TRUE(curve.inq_closed());  // the flag stays
    EXPECT_EQ(reports.single(), "VCubicSplineCurve1D::set -- the data must be a 1D row vector\n");

    struct Case {
        std::vector<double> y;
        bool closed;
    };
    // An open fit needs at least three values and a closed one at least two, so these cases are
    // one value short of each limit.
    const Case too_few[] = {{{1, 2}, false}, {{1}, true}};
    for (const Case& c : too_few) {
        reports.reset();
        curve.set(row(c.y), c.closed);
        EXPECT_EQ(curve.inq_no_segments(), 0);
        EXPECT_EQ(reports.texts().size(), 1);
    }
    reports.reset();
    // The offset form also refuses a single value, even with a valid offset of 0.
    curve.set(row({1}), row({0}), false);
    EXPECT_EQ(curve.inq_no_segments(), 0);
    EXPECT_EQ(reports.texts().size(), 1);
    // The smallest closed fit: one segment from 4 to 6 and one back.
    EXPECT_EQ(VCubicSplineCurve1D(row({4, 6}), true).inq_no_segments(), 2);
}

TEST(VCubicSplineCurve1D, EvaluationClipsAndGuardsTheEmptyCurve)
{
    // Four values give three segments, so the parameter runs from 0 to 3.
    const VCubicSplineCurve1D curve(row({5, 1, 2, 8}), false);
    ReportCapture reports;
    EXPECT_EQ(curve.inq_position(-1), curve.inq_position(0));
    EXPECT_EQ(reports.single(), "VCubicSplineCurve1D::inq_position -- the curve parameter is out of range -- clipping\n");
    reports.reset();
    EXPECT_EQ(curve.inq_deriv(3.5), curve.inq_deriv(3));
    EXPECT_EQ(reports.single(), "VCubicSplineCurve1D::inq_deriv -- the curve parameter is out of range -- clipping\n");
    reports.reset();
    // Index 3 is one past the last segment. The result is a zero polynomial together with a
    // report.
    EXPECT_EQ(VArray(curve.inq_spline(3)).inq_sum_all(), 0.0);
    EXPECT_EQ(reports.single(), "VCubicSplineCurve1D::inq_spline -- index is out of range\n");

    // One position per segment start plus the end of the last segment, returned as a column.
    const VArray positions = curve.inq_positions();
    ASSERT_EQ(positions.inq_no_rows(), 4);
    EXPECT_NEAR(positions.inq(3), 8.0, 1e-9);
    // The value 8 is reached at the end of a segment and carries the error of the fit, so it needs
    // a margin. The value 1 is the constant of a segment and is exact, so the minimum can't be
    // above it.
    EXPECT_GE(curve.inq_max(), 8.0 - 1e-9);
    EXPECT_LE(curve.inq_min(), 1.0);

    const VCubicSplineCurve1D empty;
    reports.reset();
    EXPECT_EQ(empty.inq_position(0.5), 0.0);
    EXPECT_EQ(reports.single(), "VCubicSplineCurve1D::inq_position -- curve has no segments");
    reports.reset();
    EXPECT_EQ(empty.inq_knot(0), 0.0);
    EXPECT_EQ(reports.single(), "VCubicSplineCurve1D::inq_knot -- curve has no segments\n");
    reports.reset();
    EXPECT_EQ(empty.inq_deriv(0), 0.0);
    EXPECT_EQ(empty.inq_max(), 0.0);
    // The count is the number of segments plus one, so an empty curve still gives one entry.
    EXPECT_EQ(empty.inq_positions().inq_count(), 1);
}

TEST(VCubicSplineCurve1D, SubCurvesFollowTheCurve)
{
    // The range 0.5 to 2 takes the second half of segment 0 and the whole of segment 1. It ends on
    // a knot, and no empty piece of segment 2 is added.
    const VCubicSplineCurve1D curve(row({0, 2, -1, 3}), false);
    const VCubicSplineCurve1D part = curve.inq_sub_curve(0.5, 2);
    ASSERT_EQ(part.inq_no_segments(), 2);
    // Inside a segment the pieces are exact; at the knots the curve's own
    // segments differ by the fit's regularisation.
    for (double u = 0; u < 1; u += 0.25) {
        // Each piece again runs over one unit, so the half segment is stretched: u covers 0.5 to 1
        // of the curve. The second piece is a whole segment and keeps its scale.
        EXPECT_NEAR(part.inq_position(u), curve.inq_position(0.5 + 0.5 * u), 1e-12);
        EXPECT_NEAR(part.inq_position(1 + u), curve.inq_position(1 + u), 1e-12);
    }
    // The sub-curve reaches this point at the end of its second piece, the curve at the start of
    // segment 2, which explains the wider tolerance.
    EXPECT_NEAR(part.inq_position(2), curve.inq_position(2), 1e-8);
    // Both ends lie inside segment 1, so a single piece from 0.25 to 0.75 of that segment results.
    const VCubicSplineCurve1D inner = curve.inq_sub_curve(1.25, 1.75);
    ASSERT_EQ(inner.inq_no_segments(), 1);
    EXPECT_NEAR(inner.inq_position(1), curve.inq_position(1.75), 1e-12);
    EXPECT_EQ(curve.inq_sub_curve(0, 3).inq_no_segments(), 3);

    ReportCapture reports;
    // Refused are a reversed range, an end beyond parameter 3 and a closed curve, the last even
    // though 0 to 1 lies within it. Each gives an empty curve and one report.
    EXPECT_EQ(curve.inq_sub_curve(2, 1).inq_no_segments(), 0);
    EXPECT_EQ(curve.inq_sub_curve(1, 3.5).inq_no_segments(), 0);
    EXPECT_EQ(VCubicSplineCurve1D(row({0, 2, 1}), true).inq_sub_curve(0, 1).inq_no_segments(), 0);
    EXPECT_EQ(reports.texts().size(), 3);
}

TEST(VCubicSplineCurve1D, BezierCurvesConvertBack)
{
    const VCubicSplineCurve1D curve(row({0, 2, -1, 3}), true);
    const VBezierCurve1D bezier(curve);
    EXPECT_TRUE(bezier.inq_closed());
    const VCubicSplineCurve1D back(bezier);
    EXPECT_TRUE(back.inq_closed());
    ASSERT_EQ(back.inq_no_segments(), 4);
    // The tolerance is far below the error of a fit at its joins, so the segments themselves must
    // survive the two conversions, along with the closed flag.
    for (double x = 0; x <= 4; x += 0.2)
        EXPECT_NEAR(back.inq_position(x), curve.inq_position(x), 1e-12);
}

TEST(VCubicSplineCurve1D, XmlElement)
{
    const VCubicSplineCurve1D curve(row({0.5, 2, -1}), false);
    VXmlDoc doc;
    ASSERT_TRUE(doc.add_root(curve.write_to_xml(&doc)));
    VXmlNode root = doc.inq_root();
    EXPECT_EQ(root.inq_name(), VString("SplineCurve1D"));
    EXPECT_EQ(root.inq_first_child().inq_name(), VString("cubic_spline_1d"));
    // The target starts closed and with four segments, so both the flag and the segments must be
    // replaced by what the element says.
    VCubicSplineCurve1D back(row({1, 2, 3, 4}), true);
    ASSERT_TRUE(back.read_from_xml(root));
    EXPECT_FALSE(back.inq_closed());
    // Rounding to six decimals moves a coefficient by at most 5e-7. Four of them change a value by
    // at most 2e-6 for parameters from 0 to 1, which is within the tolerance below.
    ASSERT_EQ(back.inq_no_segments(), 2);
    // Six decimals in the document.
    for (double x = 0; x <= 2; x += 0.25)
        EXPECT_NEAR(back.inq_position(x), curve.inq_position(x), 5e-6);
}

class VCubicSplineCurve1DFileTest : public FileBytesTest {};

TEST_F(VCubicSplineCurve1DFileTest, RecordsAreACountAndTheSegments)
{
    const VCubicSplineCurve1D curve(row({1, 4, 2}), false);
    const QString name = path("c.bin");
    {
        VFile f(VString(name), 1);
        ASSERT_TRUE(f.write(curve));
        ASSERT_TRUE(f.close());
    }
    // The record is a 32-bit count followed by 32 bytes per segment, here 4 + 2 * 32 = 68 bytes.
    // The closed flag has no place in it.
    QByteArray expected = le32({2});
    for (const VCubicSpline1D& s : curve.inq_splines())
        expected += le64({s.inq_a(), s.inq_b(), s.inq_c(), s.inq_d()});
    EXPECT_EQ(bytes_of(name), expected);

    // Starting closed and with three segments shows what a read replaces: the segments change, the
    // flag does not.
    VCubicSplineCurve1D back(row({1, 2, 3}), true);
    {
        VFile f(VString(name), 0);
        ASSERT_TRUE(f.read(back));
    }
    EXPECT_TRUE(back.inq_closed());  // not in the record
    ASSERT_EQ(back.inq_no_segments(), 2);
    EXPECT_EQ(back.inq_spline(1).inq_a(), curve.inq_spline(1).inq_a());

    // A count the file cannot hold and a cut segment: false, curve kept.
    const QByteArray damaged[] = {le32({100000000}) + le64({1, 2, 3, 4}), le32({-1}),
                                  le32({2}) + le64({1, 2, 3, 4, 5, 6, 7, 8}).left(60)};
    // The first count promises 100 million segments where one follows, the second is negative, and
    // the third record lacks the last 4 bytes of its second segment. A reader must reject the
    // count or notice the short data before it touches the curve.
    for (const QByteArray& bytes : damaged) {
        put_bytes(path("bad.bin"), bytes);
        VFile f(VString(path("bad.bin")), 0);
        VCubicSplineCurve1D kept(row({1, 2, 3}), false);
        ReportCapture reports;
        EXPECT_FALSE(f.read(kept));
        EXPECT_EQ(kept.inq_no_segments(), 2);
    }

    ZData data;
    ZWMemory out(data);
    curve.write_to_stream(out);
    // The stream form stores floats, so a segment takes 16 bytes, and its count is big-endian,
    // unlike the little-endian file record.
    ASSERT_EQ(data.inq_size(), 4 + 2 * 16);
    EXPECT_EQ(std::vector<uint8_t>(data.inq_data(), data.inq_data() + 4), (std::vector<uint8_t>{0, 0, 0, 2}));
    ZRMemory in(data);
    VCubicSplineCurve1D from_stream;
    ASSERT_TRUE(from_stream.read_from_stream(in));
    ASSERT_EQ(from_stream.inq_no_segments(), 2);
    // The stored coefficient went through a float, so the expected value is narrowed in the same
    // way before the exact comparison.
    EXPECT_EQ(from_stream.inq_spline(0).inq_c(), double(float(curve.inq_spline(0).inq_c())));

    ZData huge;
    ZWMemory huge_out(huge);
    // Two billion segments would need 32 GB of floats, but only 4 bytes follow. The read must fail
    // and leave the two segments from the read above in place.
    huge_out.write_int32(2000000000);
    huge_out.write_float(1.0f);
    ZRMemory huge_in(huge);
    EXPECT_FALSE(from_stream.read_from_stream(huge_in));
    EXPECT_EQ(from_stream.inq_no_segments(), 2);
}
