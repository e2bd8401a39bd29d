// The projective transform: identity tests, comparisons, the unit-square
// and four-point maps, the linear fit of more pairs, inverse and lines.
#include "vision/geometry/transform/VTransform2DProj.h"

#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DAff.h"
#include "vision/geometry/transform/VTransform2DEuc.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "tests/vision/support/ArrayMaking.h"

using array_making::matrix;
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;

namespace {

// Compares coordinates only, with an absolute tolerance for each one; a tolerance of 0 demands
// equal values. The set_flag of the points plays no part.
void expect_projected_point(const VPoint2D& a, const VPoint2D& b, double tolerance = 1e-9)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
}

// Gives an array with one point per column, the layout the array overloads of the fits take.
VArray columns(const std::vector<VPoint2D>& points) { return VArray(points); }

}  // namespace

TEST(VTransform2DProj, IdentityAndComparisons)
{
    // Twice the identity matrix is still the identity map, because the common factor divides out:
    // (3.5, -7) becomes (7, -14, 2) and then (3.5, -7) again, exactly, since only factors of 2 are
    // involved.
    const VTransform2DProj twice(2, 0, 0, 0, 2, 0, 0, 0, 2);
    EXPECT_TRUE(twice.is_identity());
    expect_projected_point(twice.apply(VPoint2D(3.5, -7)), VPoint2D(3.5, -7), 0);
    // The zero matrix counts too; a non-zero off-diagonal entry does not.
    EXPECT_TRUE(VTransform2DProj(0, 0, 0, 0, 0, 0, 0, 0, 0).is_identity());
    EXPECT_FALSE(VTransform2DProj(1, 0, 0, 0, 1, 0, 0, 1e-9, 1).is_identity());

    const VTransform2DProj h(1, 0.5, 2, -0.25, 1.5, 3, 0.01, 0.02, 1);
    // A factor of 2 scales exactly, so the normalised matrices agree bit for
    // bit.
    const VTransform2DProj scaled(2, 1, 4, -0.5, 3, 6, 0.02, 0.04, 2);
    // The negated matrix moves points just as h does, but the comparisons tell the two apart: the
    // scale taken out is a positive norm, so an overall sign stays.
    const VTransform2DProj negated(-1, -0.5, -2, 0.25, -1.5, -3, -0.01, -0.02, -1);
    EXPECT_TRUE(h == scaled);
    EXPECT_FALSE(h == negated);
    EXPECT_TRUE(h.inq_is_close(scaled, 1e-12));
    EXPECT_FALSE(h.inq_is_close(negated, 1e-3));

    // The nine values go row by row.
    const VTransform2DProj nine(1, 2, 3, 4, 5, 6, 7, 8, 9);
    // Index i stands for row i / 3 and column i % 3, so i = 5 reads row 1, column 2 and expects 6.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(nine.inq(i / 3, i % 3), i + 1.0);
    EXPECT_TRUE(VArray(nine).inq_is_equal(matrix(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9})));
    // Only a 3 x 3 array is taken.
    EXPECT_TRUE(VTransform2DProj(VArray(2, 3)).inq_matrix().inq_is_equal(VArray::eye_array(3)));

    VTransform2DProj normalised = scaled;
    // Normalising works in place and brings the Frobenius norm to 1. The result still counts as
    // close to the unscaled h, because a positive factor does not matter to inq_is_close.
    normalised.normalise();
    EXPECT_NEAR(normalised.inq_matrix().inq_frobenius_norm(), 1.0, 1e-15);
    EXPECT_TRUE(normalised.inq_is_close(h, 1e-15));

    // Assignment copies the matrix only.
    VTransform2DProj fitted;
    // Five pairs, one more than the four that determine the map, so compute takes the fit that
    // stores its points.
    std::vector<VPoint2D> from = {VPoint2D(0, 0), VPoint2D(1, 0), VPoint2D(0, 1), VPoint2D(1, 1), VPoint2D(2, 3)};
    std::vector<VPoint2D> to;
    for (const VPoint2D& p : from) to.push_back(h.apply(p));
    ASSERT_TRUE(fitted.compute(from, to));
    EXPECT_EQ(fitted.inq_source_points().inq_no_cols(), 5);
    // The stored points survive the assignment, so they now belong to the earlier fit and not to
    // the matrix held.
    fitted = twice;
    EXPECT_TRUE(fitted.is_identity());
    EXPECT_EQ(fitted.inq_source_points().inq_no_cols(), 5);
}

TEST(VTransform2DProj, UnitSquareAndFourPoints)
{
    VTransform2DProj unit;
    // The corner order is (0, 0), (0, 1), (1, 0), (1, 1), which does not run round the outline.
    // With the corners given in this order the map must be the identity.
    ASSERT_TRUE(unit.compute_from_unit_square(columns({VPoint2D(0, 0), VPoint2D(0, 1), VPoint2D(1, 0), VPoint2D(1, 1)})));
    EXPECT_TRUE(unit.inq_matrix().inq_is_close(VArray::eye_array(3), 1e-15));

    const std::vector<VPoint2D> quad = {VPoint2D(10, 10), VPoint2D(12, 40), VPoint2D(50, 5), VPoint2D(45, 48)};
    // Point k of the quadrilateral is the image of corner k, so the same order must be kept here
    // and in the reverse map below.
    ASSERT_TRUE(unit.compute_from_unit_square(columns(quad)));
    const VPoint2D corners[] = {VPoint2D(0, 0), VPoint2D(0, 1), VPoint2D(1, 0), VPoint2D(1, 1)};
    for (int k = 0; k < 4; ++k) expect_projected_point(unit.apply(corners[k]), quad[size_t(k)]);
    VTransform2DProj back;
    ASSERT_TRUE(back.compute_to_unit_square(columns(quad)));
    for (int k = 0; k < 4; ++k) expect_projected_point(back.apply(quad[size_t(k)]), corners[k]);

    ReportCapture reports;
    // Nine distinct values make it visible that a refused input leaves the matrix as it was,
    // unlike compute, which falls back to the identity when there are too few pairs.
    VTransform2DProj kept(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_FALSE(kept.compute_from_unit_square(VArray(2, 2)));
    EXPECT_EQ(reports.single().toStdString(),
              "VTransform2DProj::compute_from_unit_square -- input array not correct size");
    EXPECT_EQ(kept.inq(2, 2), 9.0);

    // Four pairs: exact, nothing stored.
    const std::vector<VPoint2D> target = {VPoint2D(0, 0), VPoint2D(3, 30), VPoint2D(40, -2), VPoint2D(38, 35)};
    VTransform2DProj four;
    ASSERT_TRUE(four.compute(quad, target));
    for (size_t k = 0; k < 4; ++k) expect_projected_point(four.apply(quad[k]), target[k]);
    EXPECT_TRUE(four.inq_source_points().inq_is_empty());
    // Between two rectangles' corner lists.
    const VRect r1(VPoint2D(5, 5), 10, 4), r2(VPoint2D(20, 10), 6, 8, 0.3);
    // Corners are paired by their index, so the turn of r2 by 0.3 is carried into the map.
    const VTransform2DProj rects(r1, r2);
    for (size_t k = 0; k < 4; ++k) expect_projected_point(rects.apply(r1.inq_corners()[k]), r2.inq_corners()[k]);
}

TEST(VTransform2DProj, MorePairsGiveAProportionalMatrix)
{
    // Over the points below the denominator 0.002x - 0.001y + 1 stays above 0.9, so no point is
    // thrown far away and the images are well conditioned for the fit.
    const VTransform2DProj truth(1.1, 0.2, 5, -0.1, 0.95, -3, 0.002, -0.001, 1);
    std::vector<VPoint2D> from, to;
    for (int i = 0; i < 12; ++i) {
        // Multiplying by 7 modulo 11 scatters y while x grows evenly: i = 0, 1, 2 give y = -20,
        // 15, -5. Points on one line would not determine the map.
        from.emplace_back(7.0 * i - 30, 5.0 * ((i * 7) % 11) - 20);
        to.push_back(truth.apply(from.back()));
    }
    VTransform2DProj fitted;
    ASSERT_TRUE(fitted.compute(from, to));
    // The fit finds the matrix only up to a factor, and the comparison removes just a positive
    // one, so either sign has to be accepted.
    EXPECT_TRUE(fitted.inq_is_close(truth, 1e-9) || fitted.inq_is_close(VTransform2DProj(truth.inq_matrix() * -1.0), 1e-9));
    EXPECT_EQ(fitted.inq_target_points().inq_no_cols(), 12);
    for (size_t i = 0; i < from.size(); ++i) expect_projected_point(fitted.apply(from[i]), to[i], 1e-7);

    ReportCapture reports;
    // Three pairs are too few: the call reports, returns false and resets the transform to the
    // identity.
    EXPECT_FALSE(fitted.compute(VArray(2, 3), VArray(2, 3)));
    EXPECT_TRUE(fitted.is_identity());
    // The counts 5 and 6 differ, which gives the second report, about the shapes and not the
    // number of points.
    EXPECT_FALSE(fitted.compute(VArray(2, 5), VArray(2, 6)));
    ASSERT_EQ(reports.texts().size(), 2);
    EXPECT_EQ(reports.texts()[0].toStdString(), "VTransform2DProj::compute - need at least 4 data points");
    EXPECT_EQ(reports.texts()[1].toStdString(),
              "VTransform2DProb::compute -- the data must be in matching 2 x N arrays\n");
}

TEST(VTransform2DProj, InverseLinesAndConversions)
{
    const VTransform2DProj h(1.1, 0.2, 5, -0.1, 0.95, -3, 0.002, -0.001, 1);
    const VPoint2D p(12, -7);
    expect_projected_point(h.inq_inverse().apply(h.apply(p)), p);
    // Both points below lie on x - 3y + 2 = 0 (1 - 3 + 2 and 7 - 9 + 2), so their images must
    // satisfy the mapped coefficients.
    const std::array<double, 3> line = h.apply_to_line(1, -3, 2);
    for (const VPoint2D& q : {VPoint2D(1, 1), VPoint2D(7, 3)}) {
        const VPoint2D m = h.apply(q);
        EXPECT_NEAR(line[0] * m.x + line[1] * m.y + line[2], 0.0, 1e-12);
    }
    const VTransform2DAff a(1.5, 0.2, -0.1, 0.9, 3, -2);
    const VTransform2DEuc e(0.4, -1, 2);
    const VTransform2DSim s(0.4, 1.5, -1, 2);
    expect_projected_point(VTransform2DProj(a).apply(p), a.apply(p));
    expect_projected_point(VTransform2DProj(e).apply(p), e.apply(p));
    expect_projected_point(VTransform2DProj(s).apply(p), s.apply(p));
    // In a product the right operand acts first, whichever kind it is.
    expect_projected_point((h * a).apply(p), h.apply(a.apply(p)));
    expect_projected_point((h * e).apply(p), h.apply(e.apply(p)));
    expect_projected_point((h * s).apply(p), h.apply(s.apply(p)));
}
