// The Euclidean transform: mapping, composition, inverse, power, lines,
// rectangles, ellipses and its least-squares fits.
#include "vision/geometry/transform/VTransform2DEuc.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/ellipse/VEllipse.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DAff.h"
#include "vision/geometry/transform/VTransform2DProj.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;

namespace {

// Absolute tolerance on x and y only. Presence flags are not looked at, which is why the ellipse
// checks test set_flag separately.
void expect_euclidean_point(const VPoint2D& a, const VPoint2D& b, double tolerance = 1e-12)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
}

}  // namespace

TEST(VTransform2DEuc, MappingCompositionAndInverse)
{
    // Rotation comes before the offset: (1, 0) turns into (0, 1) and then moves by (1, 0) to (1,
    // 1). Shifting first would give (0, 2).
    expect_euclidean_point(VTransform2DEuc(M_PI / 2, 1.0, 0.0).apply(VPoint2D(1.0, 0.0)), VPoint2D(1.0, 1.0));

    const VTransform2DEuc a(0.5, 1.0, 2.0), b(0.25, -1.0, 0.0);
    const VTransform2DEuc ab = a * b;
    // The angles add up, and the right-hand offset (-1, 0) is turned by the left-hand angle 0.5
    // before the left offset (1, 2) is added. That gives the two expressions below.
    EXPECT_DOUBLE_EQ(ab.angle, 0.75);
    EXPECT_NEAR(ab.x_offset, -std::cos(0.5) + 1.0, 1e-15);
    EXPECT_NEAR(ab.y_offset, -std::sin(0.5) + 2.0, 1e-15);
    for (const VPoint2D& p : {VPoint2D(3, 4), VPoint2D(-2, 7)}) {
        expect_euclidean_point(ab.apply(p), a.apply(b.apply(p)));
        expect_euclidean_point(a.inq_inverse().apply(a.apply(p)), p);
    }
    EXPECT_TRUE((a * a.inq_inverse()).inq_is_close(VTransform2DEuc(), 1e-12));
    // Power: the angle and offsets scaled.
    EXPECT_EQ(a.inq_power(2.0), VTransform2DEuc(1.0, 2.0, 4.0));
    // Angles are compared as plain numbers. A full extra turn is the same rotation, yet it does
    // not count as close, so callers must bring angles into the same range first.
    EXPECT_FALSE(a.inq_is_close(VTransform2DEuc(0.5 + 2 * M_PI, 1.0, 2.0), 0.1));
    EXPECT_FALSE(a.is_identity());
    EXPECT_TRUE(VTransform2DEuc().is_identity());

    // The rotation about a point keeps that point.
    VTransform2DEuc about;
    // Keeping the point c fixed requires the offset c - Rc, with R the rotation, so the offsets
    // are generally not zero although the call names only a point and an angle.
    about.set_rotation_about_point(VPoint2D(5, 6), 1.1);
    expect_euclidean_point(about.apply(VPoint2D(5, 6)), VPoint2D(5, 6));
    EXPECT_DOUBLE_EQ(about.angle, 1.1);
}

TEST(VTransform2DEuc, MixedCompositionsAndConversions)
{
    const VTransform2DEuc e(0.3, 1.0, -2.0);
    const VTransform2DSim s(-0.7, 1.5, 3.0, 0.5);
    const VTransform2DAff a(1.2, 0.1, -0.3, 0.9, 4.0, 5.0);
    const VTransform2DProj h(1.0, 0.1, 2.0, 0.05, 1.1, -1.0, 0.001, 0.002, 1.0);
    const VPoint2D p(7.0, -3.0);
    // The product takes the more general of the two kinds: a similarity, an affine map and a
    // projective map here. The right-hand transform acts first each time.
    const VTransform2DSim es = e * s;
    const VTransform2DAff ea = e * a;
    const VTransform2DProj eh = e * h;
    expect_euclidean_point(es.apply(p), e.apply(s.apply(p)), 1e-12);
    expect_euclidean_point(ea.apply(p), e.apply(a.apply(p)), 1e-12);
    expect_euclidean_point(eh.apply(p), e.apply(h.apply(p)), 1e-12);

    const VArray r = e.inq_rotation_matrix();
    // The sine above the diagonal is negative, which makes positive angles turn x towards y. The
    // translation is a column vector, so its y part is at row 1, column 0.
    EXPECT_DOUBLE_EQ(r.inq(0, 1), -std::sin(0.3));
    EXPECT_DOUBLE_EQ(e.inq_translation_vector().inq(1, 0), -2.0);
}

TEST(VTransform2DEuc, LinesAndRectangles)
{
    const VTransform2DEuc e(0.8, 3.0, -1.0);
    // The line x + 2y - 4 = 0 through (4, 0) and (0, 2).
    const std::array<double, 3> line = e.apply_to_line(1.0, 2.0, -4.0);
    // Both points satisfy x + 2y = 4. Since two points fix a line, their images fulfilling the
    // mapped equation is enough; the scale of its coefficients is not checked.
    for (const VPoint2D& p : {VPoint2D(4, 0), VPoint2D(0, 2)}) {
        const VPoint2D q = e.apply(p);
        EXPECT_NEAR(line[0] * q.x + line[1] * q.y + line[2], 0.0, 1e-12);
    }
    const VRect r(VPoint2D(10, 10), 4, 2, 0.1);
    const VRect moved = e * r;
    expect_euclidean_point(moved.centre, e.apply(r.centre));
    EXPECT_DOUBLE_EQ(moved.width, 4.0);
    // A rigid motion leaves the side lengths alone and adds its angle to the rectangle's: 0.1 +
    // 0.8 = 0.9.
    EXPECT_DOUBLE_EQ(moved.angle, 0.9);

    // Ellipses follow the rectangle rule; a missing centre comes out present.
    VPoint2D centre(10, 10);
    centre.set_flag = false;
    const VEllipse ellipse(centre, 4, 2, 0.1);
    for (const VEllipse& turned : {e.apply(ellipse), e * ellipse}) {
        EXPECT_TRUE(turned.centre.set_flag);
        expect_euclidean_point(turned.centre, e.apply(VPoint2D(10, 10)));
        EXPECT_DOUBLE_EQ(turned.width, 4.0);
        EXPECT_DOUBLE_EQ(turned.height, 2.0);
        EXPECT_DOUBLE_EQ(turned.angle, 0.9);
    }
    const VEllipse placed = e * VEllipse(VPoint2D(10, 10), 4, 2, 0.1);
    for (const VPoint2D& p : VEllipse(VPoint2D(10, 10), 4, 2, 0.1).inq_points(8)) {
        const VPoint2D q = placed.to_unit_frame(e.apply(p));
        // Width and height are full axis lengths, so in the unit frame the outline is a circle of
        // radius 0.5, not 1. Mapped outline points must lie on it for the moved ellipse to be
        // right.
        EXPECT_NEAR(std::hypot(q.x, q.y), 0.5, 1e-12);
    }
}

TEST(VTransform2DEuc, Fits)
{
    // Two pairs: third points are appended; a quarter turn and (1, 1).
    const VTransform2DEuc two(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(1, 0)}, std::vector<VPoint2D>{VPoint2D(1, 1), VPoint2D(1, 2)});
    EXPECT_NEAR(two.angle, M_PI / 2, 1e-12);
    EXPECT_NEAR(two.x_offset, 1.0, 1e-12);
    EXPECT_NEAR(two.y_offset, 1.0, 1e-12);

    // Many noisy pairs of a known motion.
    const VTransform2DEuc truth(-0.6, 12.0, -4.0);
    std::vector<VPoint2D> from, to;
    for (int i = 0; i < 30; ++i) {
        // The two unrelated frequencies scatter the points over a 40 by 30 area without a random
        // generator. The targets are exact images under the known motion, so the tolerance of 1e-9
        // covers rounding only.
        from.emplace_back(std::cos(i * 1.7) * 20, std::sin(i * 2.3) * 15);
        to.push_back(truth.apply(from.back()));
    }
    EXPECT_TRUE(VTransform2DEuc(from, to).inq_is_close(truth, 1e-9));
    // Equal weights give the same motion.
    EXPECT_TRUE(VTransform2DEuc(from, to, VArray::ones_array(30, 1, 1)).inq_is_close(truth, 1e-9));

    // A mirror image still gets the best rotation, never a reflection's
    // angle: no angle on a fine grid leaves a smaller residual.
    std::vector<VPoint2D> mirrored;
    for (const VPoint2D& p : from) mirrored.emplace_back(-p.x, p.y);
    const VTransform2DEuc reflected(from, mirrored);
    // Sums the squared distances between the moved sources and the mirrored targets, the quantity
    // a least-squares fit has to make smallest.
    auto residual = [&](const VTransform2DEuc& t) {
        double sum = 0;
        for (size_t i = 0; i < from.size(); ++i) {
            const VPoint2D d = t.apply(from[i]) - mirrored[i];
            sum += d.x * d.x + d.y * d.y;
        }
        return sum;
    };
    const double fitted = residual(reflected);
    // The grid covers the full circle in 3600 steps of 0.1 degrees.
    for (int step = 0; step < 3600; ++step) {
        const double angle = -M_PI + step * (M_PI / 1800);
        VTransform2DEuc rotation(angle, 0, 0);
        double ox = 0, oy = 0;
        for (size_t i = 0; i < from.size(); ++i) {
            // For a fixed angle the best offset is the mean of target minus rotated source. Each
            // grid angle is thus compared at its own best, which makes the bound on the fit as
            // strict as it can be.
            const VPoint2D d = mirrored[i] - rotation.apply(from[i]);
            ox += d.x / double(from.size());
            oy += d.y / double(from.size());
        }
        ASSERT_LE(fitted, residual(VTransform2DEuc(angle, ox, oy)) + 1e-9) << "angle " << angle;
    }

    ReportCapture reports;
    // Starting away from the identity shows that the refused fit resets the object. One pair could
    // fix the offset but not the angle.
    VTransform2DEuc one(0.5, 1, 1);
    EXPECT_FALSE(one.compute(VArray(std::vector<VPoint2D>{VPoint2D(1, 1)}),
                             VArray(std::vector<VPoint2D>{VPoint2D(2, 2)})));
    EXPECT_TRUE(one.is_identity());
    // Five columns against six cannot be paired. This refusal has its own message, separate from
    // the one for too few points.
    EXPECT_FALSE(one.compute(VArray(2, 5), VArray(2, 6)));
    ASSERT_EQ(reports.texts().size(), 2);
    EXPECT_EQ(reports.texts()[0].toStdString(), "VTransform2DEuc::compute - need at least 2 data points");
    EXPECT_EQ(reports.texts()[1].toStdString(),
              "VTransform2DEuc::compute -- the data must be in matching 2 x N arrays\n");
}
