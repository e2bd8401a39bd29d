// The similarity transform: its closed-form fits and their refusals,
// comparisons, compositions, inverse, the mapped objects (rectangles,
// ellipses, contours, lines) and the image rotation set-ups.
#include "vision/geometry/transform/VTransform2DSim.h"

#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VMersenneTwister.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/ellipse/VEllipse.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/segment/VLine2D.h"
#include "vision/geometry/transform/VTransform2DAff.h"
#include "vision/geometry/transform/VTransform2DEuc.h"
#include "vision/geometry/transform/VTransform2DProj.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;

namespace {

// Looks at the coordinates only. Whether a point is present has to be checked separately through
// set_flag.
void expect_similar_point(const VPoint2D& a, const VPoint2D& b, double tolerance = 1e-9)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
}

// A point that counts as missing but still carries its coordinates, so a test can follow where
// they are mapped.
VPoint2D missing(double x, double y)
{
    VPoint2D p(x, y);
    p.set_flag = false;
    return p;
}

}  // namespace

TEST(VTransform2DSim, ClosedFormFits)
{
    // The first two points are the source and the last two their targets. The source segment (1,
    // 0) becomes (0, 2), which means a scale of 2 and a quarter turn, and the origin goes to (1,
    // 1), which is the offset.
    const VTransform2DSim two(VPoint2D(0, 0), VPoint2D(1, 0), VPoint2D(1, 1), VPoint2D(1, 3));
    EXPECT_NEAR(two.scale, 2.0, 1e-12);
    EXPECT_NEAR(two.angle, M_PI / 2, 1e-12);
    EXPECT_NEAR(two.x_offset, 1.0, 1e-12);
    EXPECT_NEAR(two.y_offset, 1.0, 1e-12);

    const VPoint2DVec same(VPoint2D(1, 2), VPoint2D(5, -3), VPoint2D(-4, 8));
    EXPECT_TRUE(VTransform2DSim(same, same).is_close(VTransform2DSim(), 1e-9));

    // is_close compares angles as plain numbers, so the fit has to return -2.2 itself and not the
    // same direction a whole turn away.
    const VTransform2DSim truth(-2.2, 0.6, 14, -9);
    VPoint2DVec from, to;
    for (int i = 0; i < 20; ++i) {
        from.emplace_back(std::cos(i * 0.9) * 30, std::sin(i * 1.3) * 20 + i);
        to.push_back(truth.apply(from.back()));
    }
    EXPECT_TRUE(VTransform2DSim(from, to).is_close(truth, 1e-9));
    EXPECT_TRUE(VTransform2DSim(VArray(from), VArray(to)).is_close(truth, 1e-9));
    // The weighted form; the weights of outliers are 0.
    VPoint2DVec noisy_to = to;
    // Pair 3 is moved far from its true target and then given weight 0. It must have no influence
    // at all, as the tolerance is that of the clean fit.
    noisy_to[3] = VPoint2D(500, 500);
    VArray weights = VArray::ones_array(20, 1, 1);
    weights.set(3, 0.0);
    EXPECT_TRUE(VTransform2DSim(from, noisy_to, weights).is_close(truth, 1e-9));
    // Rectangles: r1 onto r2.
    const VRect r1(VPoint2D(10, 10), 8, 4, 0.0);
    // The scale and turn of truth make r2 4.8 by 2.4 with angle -2.2. Corners must keep their
    // index under the mapping, because the fit pairs them by it.
    const VRect r2 = truth.apply(r1);
    const VTransform2DSim rects(r1, r2);
    for (size_t k = 0; k < 4; ++k) expect_similar_point(rects.apply(r1.inq_corners()[k]), r2.inq_corners()[k]);
}

TEST(VTransform2DSim, FitRefusals)
{
    ReportCapture reports;
    // Values that are clearly not the identity, so that a reset can be told from an untouched
    // transform. They are set again before each refusal, since the one before may have reset them.
    VTransform2DSim sim(1, 2, 3, 4);
    // Three rows are not a list of plane points; the call reports the shape and resets to the
    // identity.
    EXPECT_FALSE(sim.compute(VArray(3, 4), VArray(3, 4)));
    EXPECT_TRUE(sim.is_identity());
    sim.set(1, 2, 3, 4);
    EXPECT_FALSE(sim.compute(VArray(2, 1), VArray(2, 1)));
    EXPECT_TRUE(sim.is_identity());
    // Asserted, because the two texts are read by index next.
    ASSERT_EQ(reports.texts().size(), 2);
    EXPECT_EQ(reports.texts()[0].toStdString(), "VTransform2DSim::compute -- the data must be in matching 2 x N arrays\n");
    EXPECT_EQ(reports.texts()[1].toStdString(), "VTransform2DSim::compute - need at least 2 data points");

    // Only one pair with both points present.
    reports.reset();
    sim.set(1, 2, 3, 4);
    // A pair counts only if both its points are present. The second lacks its source and the third
    // its target, so one pair is left where two are needed.
    EXPECT_FALSE(sim.compute_from_point_vector(VPoint2DVec(VPoint2D(0, 0), missing(1, 1), VPoint2D(2, 2)),
                                               VPoint2DVec(VPoint2D(0, 0), VPoint2D(1, 1), missing(2, 2))));
    EXPECT_TRUE(sim.is_identity());
    EXPECT_EQ(reports.single().toStdString(), "VTransform2DSim::compute - need at least 2 data points");
    // Unequal sizes leave the transform as it was.
    reports.reset();
    sim.set(1, 2, 3, 4);
    // Here the sizes are refused before anything is changed, so unlike the cases above the old
    // parameters remain.
    EXPECT_FALSE(sim.compute_from_point_vector(VPoint2DVec(VPoint2D(0, 0)), VPoint2DVec(VPoint2D(0, 0), VPoint2D(1, 1))));
    EXPECT_EQ(sim, VTransform2DSim(1, 2, 3, 4));
    EXPECT_EQ(reports.single().toStdString(),
              "VTransform2DSim::compute_from_point_vector -- the input vectors are not the same size\n");
}

TEST(VTransform2DSim, ZeroDenominatorsAreRefused)
{
    // All source points at their mean: no scale can be found.
    ReportCapture reports;
    VTransform2DSim sim(1, 2, 3, 4);
    // The scale is found by dividing by the spread of the source points about their mean, which is
    // 0 when all of them are (2, 2). The targets do differ, so the refusal comes from the source
    // alone.
    EXPECT_FALSE(sim.compute(VArray(std::vector<VPoint2D>{VPoint2D(2, 2), VPoint2D(2, 2), VPoint2D(2, 2)}),
                             VArray(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(1, 0), VPoint2D(0, 1)})));
    EXPECT_TRUE(sim.is_identity());
    EXPECT_EQ(reports.single().toStdString(), "VTransform2DSim::compute -- the source points all lie at their mean\n");

    // All weights 0, and a weighted spread of 0.
    reports.reset();
    const VPoint2DVec from(VPoint2D(0, 0), VPoint2D(4, 1), VPoint2D(2, 7));
    const VPoint2DVec to(VPoint2D(1, 1), VPoint2D(3, 3), VPoint2D(0, 5));
    // With a weight sum of 0 there is no weighted mean to fit about. A constructor cannot return
    // false, so the identity and the report are the signs of failure.
    const VTransform2DSim no_weight(from, to, VArray::zeros_array(3, 1, 1));
    EXPECT_TRUE(no_weight.is_identity());
    VArray one_weight = VArray::zeros_array(3, 1, 1);
    one_weight.set(1, 1.0);
    // Only the point (4, 1) has weight, so it is its own weighted mean and the spread is 0,
    // although the weight sum is not.
    const VTransform2DSim one_point(from, to, one_weight);
    EXPECT_TRUE(one_point.is_identity());
    ASSERT_EQ(reports.texts().size(), 2);
    EXPECT_EQ(reports.texts()[1].toStdString(),
              "VTransform2DSim::VTransform2DSim -- the weighted source points have no spread\n");
}

TEST(VTransform2DSim, ComparisonsCompositionsAndInverse)
{
    // 4.0 and 4.0 - 2 pi, about -2.28, are the same direction. The == operator treats them as
    // equal, while is_close sees a difference of 6.28 and refuses.
    const VTransform2DSim a(4.0, 1.5, 1, 2), b(4.0 - 2 * M_PI, 1.5, 1, 2);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_FALSE(a.is_close(b, 0.1));
    // The identity test has no tolerance: an offset of 1e-300 is enough to fail it.
    EXPECT_FALSE(VTransform2DSim(0, 1, 1e-300, 0).is_identity());

    const VTransform2DSim c(-0.3, 0.5, -4, 7);
    const VPoint2D p(3, -8);
    // The right operand acts first, here and in the mixed products below, where the result may be
    // of another kind.
    expect_similar_point((a * c).apply(p), a.apply(c.apply(p)));
    // The product's angle must come out near 0 and not near a full turn, as is_close does not wrap
    // angles.
    EXPECT_TRUE((a * a.invert_new()).is_close(VTransform2DSim(), 1e-12));
    const VTransform2DEuc e(0.2, 1, 1);
    expect_similar_point((a * e).apply(p), a.apply(e.apply(p)));
    const VTransform2DAff f(1, 0.5, 0, 2, 1, 1);
    expect_similar_point((a * f).apply(p), a.apply(f.apply(p)));
    const VTransform2DProj h(1, 0, 1, 0, 1, 1, 0.01, 0, 1);
    expect_similar_point((a * h).apply(p), a.apply(h.apply(p)));
    // Parameter-space scaling.
    EXPECT_EQ(c * 2.0, VTransform2DSim(-0.6, 1.0, -8, 14));
    // The similarity takes angle, scale, x, y, and the Euclidean kind angle, x, y. The conversion
    // puts in a scale of 1.
    EXPECT_TRUE(VTransform2DSim(e) == VTransform2DSim(0.2, 1, 1, 1));

    // A quarter turn makes a missing point present.
    EXPECT_TRUE(VTransform2DSim::make_rotation(M_PI / 2).apply(missing(1, 0)).set_flag);
    // The centre of a rotation is its fixed point, whatever the angle.
    expect_similar_point(VTransform2DSim::make_rotation_about(VPoint2D(3, 3), 1.0).apply(VPoint2D(3, 3)), VPoint2D(3, 3));
    expect_similar_point(VTransform2DSim::make_scaling(3).apply(VPoint2D(1, 2)), VPoint2D(3, 6));
    expect_similar_point(VTransform2DSim::make_translation(1, 2).apply(VPoint2D(1, 2)), VPoint2D(2, 4));

    VArray m = a.inq_rotation_matrix();
    // The matrix includes the scale: its lower left entry is scale times sine, about -1.135, and
    // not the bare sine.
    EXPECT_DOUBLE_EQ(m.inq(1, 0), 1.5 * std::sin(4.0));
    EXPECT_EQ(a.inq_translation().inq(1, 0), 2.0);
}

TEST(VTransform2DSim, RandomTransforms)
{
    // Two generators with the same seed give the same sequence. The first feeds make_random and
    // the second replays the draws, so a change in their order or number breaks this test.
    VMersenneTwister first(7), second(7);
    const VTransform2DSim r = VTransform2DSim::make_random(0.5, 0.1, 3, 4, VPoint2D(10, 10), first);
    // The draws in their order: angle, log scale, dx, dy.
    const double angle = second.inq_uniform(-0.5, 0.5);
    // The logarithm of the scale is what is drawn evenly, so a bound of 0.1 allows scales from
    // about 0.905 to 1.105, and enlarging is as likely as shrinking.
    const double scale = std::exp(second.inq_uniform(-0.1, 0.1));
    const double dx = second.inq_uniform(-3, 3), dy = second.inq_uniform(-4, 4);
    EXPECT_NEAR(r.angle, angle, 1e-15);
    EXPECT_NEAR(r.scale, scale, 1e-15);
    // The centre moves by the translation and the scaling only.
    expect_similar_point(r.apply(VPoint2D(10, 10)), VPoint2D(10 * scale + dx, 10 * scale + dy));
    const VTransform2DSim g = VTransform2DSim::make_random();
    // Without arguments the angle is bounded by 1 and the log scale by 0.2. The small extra
    // allowance is for rounding in taking the exponential and then the logarithm.
    EXPECT_LE(std::fabs(g.angle), 1.0);
    EXPECT_LE(std::fabs(std::log(g.scale)), 0.2 + 1e-12);
}

TEST(VTransform2DSim, MappedObjects)
{
    const VTransform2DSim s(0.5, 2.0, 3, -1);
    const VRect r(VPoint2D(4, 5), 6, 2, 0.25);
    // The centre is mapped as a point, both sides are multiplied by the scale (6 to 12, 2 to 4)
    // and the angles add: 0.25 + 0.5 = 0.75.
    const VRect moved = s.apply(r);
    expect_similar_point(moved.centre, s.apply(r.centre));
    EXPECT_DOUBLE_EQ(moved.width, 12);
    EXPECT_DOUBLE_EQ(moved.height, 4);
    EXPECT_DOUBLE_EQ(moved.angle, 0.75);

    VContour contour(false);
    contour.contour_points = VPoint2DVec(std::vector<VPoint2D>{VPoint2D(0, 0), missing(1, 1)});
    const VContour mapped = s.apply(contour);
    // The closed flag is carried over as it is, but the missing second point comes out present, so
    // gaps in a contour are not kept.
    EXPECT_FALSE(mapped.closed_flag);
    EXPECT_TRUE(mapped.contour_points[1].set_flag);

    // Both points below lie on x + y - 2 = 0, so their images must satisfy the returned
    // coefficients.
    const std::array<double, 3> line = s.apply_to_line(1, 1, -2);
    for (const VPoint2D& p : {VPoint2D(2, 0), VPoint2D(0, 2)}) {
        const VPoint2D q = s.apply(p);
        EXPECT_NEAR(line[0] * q.x + line[1] * q.y + line[2], 0.0, 1e-12);
    }
}

TEST(VTransform2DSim, MappedEllipses)
{
    const VTransform2DSim s(0.4, 1.5, 3, -2);
    const VEllipse e(VPoint2D(1, 2), 4, 2, 0.3);
    const VEllipse moved = s.apply(e);
    expect_similar_point(moved.centre, s.apply(e.centre));
    EXPECT_TRUE(moved.centre.set_flag);
    // Width 4 and height 2 are multiplied by 1.5, and the angle becomes 0.3 + 0.4.
    EXPECT_DOUBLE_EQ(moved.width, 6);
    EXPECT_DOUBLE_EQ(moved.height, 3);
    EXPECT_DOUBLE_EQ(moved.angle, 0.7);
    // The images of the outline lie on the mapped outline, so the angle is
    // turned the same way as the points.
    for (const VPoint2D& p : e.inq_points(12)) {
        // In the unit frame the outline is a circle of radius 0.5, not 1, because width and height
        // are full lengths and not half axes.
        const VPoint2D q = moved.to_unit_frame(s.apply(p));
        EXPECT_NEAR(std::hypot(q.x, q.y), 0.5, 1e-12);
    }

    // A missing centre is mapped like any other and comes out present.
    const VEllipse unset(missing(1, 2), 4, 2, 0.3);
    const VEllipse from_unset = s.apply(unset);
    EXPECT_TRUE(from_unset.centre.set_flag);
    expect_similar_point(from_unset.centre, moved.centre);
}

TEST(VTransform2DSim, MappedLinesPassThroughMappedPoints)
{
    VMersenneTwister random(11);
    for (int trial = 0; trial < 50; ++trial) {
        // Angles reach 3 either way and scales run from about 0.37 to 2.72, so lines are tried
        // under nearly every direction and under both shrinking and enlarging.
        const VTransform2DSim s = VTransform2DSim::make_random(3.0, 1.0, 20, 20, VPoint2D(5, -5), random);
        const VPoint2D p1(random.inq_uniform(-10, 10), random.inq_uniform(-10, 10));
        const VPoint2D p2(random.inq_uniform(-10, 10), random.inq_uniform(-10, 10));
        const VLine2D line(p1, p2);
        const VLine2D mapped = s.apply_to_line(line);
        const std::array<double, 3> raw = s.apply_to_line(line.a, line.b, line.c);
        // Compared exactly: the line overload must return the raw coefficients, with no
        // normalising in between.
        EXPECT_EQ(mapped.a, raw[0]);
        EXPECT_EQ(mapped.b, raw[1]);
        EXPECT_EQ(mapped.c, raw[2]);
        EXPECT_NEAR(mapped.inq_distance(s.apply(p1)), 0.0, 1e-9) << "trial " << trial;
        EXPECT_NEAR(mapped.inq_distance(s.apply(p2)), 0.0, 1e-9) << "trial " << trial;
        // A point off the line stays off it by the scaled distance.
        const VPoint2D off(p1.x - line.a, p1.y - line.b);
        // The point is moved from p1 along the line's normal (a, b), so it lies off the line. The
        // tolerance grows with the expected distance, as rounding does: for a distance of 50 it is
        // 5.1e-8.
        EXPECT_NEAR(mapped.inq_distance(s.apply(off)), s.scale * line.inq_distance(off),
                    1e-9 * (1 + s.scale * line.inq_distance(off)));
    }
    // Axis-parallel lines: x = 2 and y = -1.
    const VTransform2DSim quarter(M_PI / 2, 2, 1, 1);
    // This transform is x' = 1 - 2y, y' = 1 + 2x, so x = 2 becomes y' = 5. Coefficients are fixed
    // only up to a factor, so both sides are normalised before they are compared.
    const VLine2D vertical = quarter.apply_to_line(VLine2D(1, 0, -2)).inq_normalised();
    const VLine2D expected_v = VLine2D(0, 1, -5).inq_normalised();
    EXPECT_NEAR(vertical.a, expected_v.a, 1e-12);
    EXPECT_NEAR(vertical.b, expected_v.b, 1e-12);
    EXPECT_NEAR(vertical.c, expected_v.c, 1e-12);
    // The line y = -1 becomes x' = 1 + 2 = 3.
    const VLine2D horizontal = quarter.apply_to_line(VLine2D(0, 1, 1)).inq_normalised();
    const VLine2D expected_h = VLine2D(1, 0, -3).inq_normalised();
    EXPECT_NEAR(horizontal.a, expected_h.a, 1e-12);
    EXPECT_NEAR(horizontal.b, expected_h.b, 1e-12);
    EXPECT_NEAR(horizontal.c, expected_h.c, 1e-12);
}

TEST(VTransform2DSim, ImageRotationSetUps)
{
    // The array has 50 rows and 100 columns, so the width is 100 and the height 50. Unequal sizes
    // show up any mix of the two.
    const VArray image(50, 100);
    VTransform2DSim anticlockwise;
    // The top right corner goes to the origin and the old origin to (0, 100), as x' = y, y' = w -
    // x gives. The full width 100 is used, not the last column index 99.
    anticlockwise.set_image_rotation_90_anticlockwise(image);
    expect_similar_point(anticlockwise.apply(VPoint2D(100, 0)), VPoint2D(0, 0));
    expect_similar_point(anticlockwise.apply(VPoint2D(0, 0)), VPoint2D(0, 100));
    VTransform2DSim clockwise;
    // Here the height enters the offset: for (30, 10), x' = 50 - 10 = 40 and y' = 30.
    clockwise.set_image_rotation_90_clockwise(image);
    // x' = h - y, y' = x.
    expect_similar_point(clockwise.apply(VPoint2D(30, 10)), VPoint2D(40, 30));
    VTransform2DSim half;
    // Both coordinates are reflected, x' = w - x and y' = h - y, so (25, 10) goes to (75, 40).
    half.set_image_rotation_180(image);
    expect_similar_point(half.apply(VPoint2D(0, 0)), VPoint2D(100, 50));
    expect_similar_point(half.apply(VPoint2D(25, 10)), VPoint2D(75, 40));
}
