// ZMatrix33: the constructor kinds, products, inverse, decomposition and
// segment transforms.
#include "foundation/math/ZMatrix33.h"

#include "foundation/errors/ZException.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;

ZMatrix33 rows(std::initializer_list<double> values)
{
    ZMatrix33 m;
    int i = 0;
    for (double v : values) {
        m.set_element(i / 3, i % 3, v);
        ++i;
    }
    return m;
}

void expect_near(const ZMatrix33& a, const ZMatrix33& b, double tolerance = 1e-12)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a.inq_element(r, c), b.inq_element(r, c), tolerance) << "at (" << r << ", " << c << ")";
}

void expect_point(const ZDoublePoint& p, double x, double y, double tolerance = 1e-12)
{
    EXPECT_NEAR(p.x, x, tolerance);
    EXPECT_NEAR(p.y, y, tolerance);
}

} // namespace

TEST(ZMatrix33Test, ConstructorKinds)
{
    EXPECT_EQ(ZMatrix33(ZMatrixIdentity), rows({1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(ZMatrix33(ZMatrixZero), rows({0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ZMatrix33(1, 2.0), rows({2, 0, 0, 0, 2, 0, 0, 0, 1}));
    EXPECT_EQ(ZMatrix33(0, ZDoublePoint(3, 4)), rows({1, 0, 3, 0, 1, 4, 0, 0, 1}));
    EXPECT_EQ(ZMatrix33(1, ZDoublePoint(3, 4)), rows({3, 0, 0, 0, 4, 0, 0, 0, 1}));
    EXPECT_EQ(ZMatrix33(1, 2.0, ZDoublePoint(1, 1)), rows({2, 0, -1, 0, 2, -1, 0, 0, 1}));
    EXPECT_EQ(ZMatrix33(0, ZDoublePoint(2, 3), ZDoublePoint(1, 1)), rows({2, 0, -1, 0, 3, -2, 0, 0, 1}));
    expect_near(ZMatrix33(0, pi / 2), rows({0, -1, 0, 1, 0, 0, 0, 0, 1}));
    expect_near(ZMatrix33(0, ZDoublePoint(5, 6), pi / 2, 2.0), rows({0, -2, 5, 2, 0, 6, 0, 0, 1}));
}

TEST(ZMatrix33Test, UnlistedKindsAreReported)
{
    RecordingErrorOutput errors;
    ZMatrix33 a(5);
    ZMatrix33 b(1, ZDoublePoint(1, 1), ZDoublePoint(0, 0));
    ZMatrix33 c(2, ZDoublePoint(1, 1), 0.5, 2.0);
    EXPECT_EQ(errors.count(), 3);
    EXPECT_TRUE(errors.contains(u"Invalid constructor value for ZMatrix33."));
}

TEST(ZMatrix33Test, RotationAboutACentre)
{
    ZMatrix33 m(0, pi / 2, ZDoublePoint(1, 0));
    expect_point(m.apply_to_point(ZDoublePoint(1, 0)), 1, 0);
    expect_point(m.apply_to_point(ZDoublePoint(2, 0)), 1, 1);
    // Vectors ignore the translation.
    expect_point(m.apply_to_vector(ZDoublePoint(1, 0)), 0, 1);
}

TEST(ZMatrix33Test, RowsColumnsAndProducts)
{
    ZMatrix33 a = rows({1, 2, 3, 4, 5, 6, 7, 8, 10});
    EXPECT_EQ(a.inq_row(1), ZVector3(4, 5, 6));
    EXPECT_EQ(a.inq_column(2), ZVector3(3, 6, 10));
    EXPECT_EQ(a * ZVector3(1, 0, -1), ZVector3(-2, -2, -3));
    EXPECT_EQ(a.transpose().inq_row(2), ZVector3(3, 6, 10));
    ZMatrix33 t(a);
    t.transpose_in_place();
    EXPECT_EQ(t, a.transpose());
    ZMatrix33 b = rows({0, 1, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_EQ(a * b, rows({2, 1, 3, 5, 4, 6, 8, 7, 10}));
    ZMatrix33 c(a);
    c *= b;
    EXPECT_EQ(c, a * b);
    c.set_row(0, ZVector3(9, 9, 9));
    c.set_column(2, ZVector3(1, 2, 3));
    EXPECT_EQ(c.inq_row(0), ZVector3(9, 9, 1));
    EXPECT_EQ(c.inq_column(2), ZVector3(1, 2, 3));
}

TEST(ZMatrix33Test, Inverse)
{
    ZMatrix33 a = rows({1, 2, 3, 4, 5, 6, 7, 8, 10});
    EXPECT_DOUBLE_EQ(a.inq_determinant(), -3.0);
    expect_near(a * a.inverse(), ZMatrix33(ZMatrixIdentity));
    ZMatrix33 b(a);
    b.invert();
    expect_near(b, a.inverse(), 0.0);

    ZMatrix33 singular = rows({1, 2, 3, 2, 4, 6, 0, 0, 1});
    try {
        singular.invert();
        FAIL() << "no exception";
    } catch (const ZException& e) {
        EXPECT_STREQ(e.inq_text(), "ZMATH");
        EXPECT_EQ(e.inq_code(), 2);
    }
    EXPECT_EQ(singular, rows({1, 2, 3, 2, 4, 6, 0, 0, 1}));
}

TEST(ZMatrix33Test, ScaleAndDecompose)
{
    ZMatrix33 m(0, ZDoublePoint(3, 4), -0.5, 2.0);
    EXPECT_NEAR(m.inq_scale(), 2.0, 1e-12);
    EXPECT_FALSE(m.is_axis_aligned());
    EXPECT_TRUE(ZMatrix33(1, 3.0).is_axis_aligned());
    ZDoublePoint t;
    double angle = 0;
    double scale = 0;
    EXPECT_TRUE(m.decompose(t, angle, scale));
    expect_point(t, 3, 4);
    EXPECT_NEAR(angle, -0.5, 1e-12);
    EXPECT_NEAR(scale, 2.0, 1e-12);

    EXPECT_TRUE(ZMatrix33(0, 0.7).decompose(t, angle, scale));
    EXPECT_NEAR(angle, 0.7, 1e-12);

    EXPECT_FALSE(rows({1, 1, 0, 0, 1, 0, 0, 0, 1}).decompose(t, angle, scale));
    // A reflection has no positive scale.
    EXPECT_EQ(rows({1, 0, 0, 0, -1, 0, 0, 0, 1}).inq_scale(), 0.0);
}

TEST(ZMatrix33Test, SegmentTransform)
{
    ZMatrix33 m = segment_transform(ZDoublePoint(0, 0), ZDoublePoint(1, 0), ZDoublePoint(1, 1), ZDoublePoint(1, 3));
    expect_point(m.apply_to_point(ZDoublePoint(0, 0)), 1, 1);
    expect_point(m.apply_to_point(ZDoublePoint(1, 0)), 1, 3);
    ZMatrix33 shift = segment_transform(ZDoublePoint(2, 2), ZDoublePoint(2, 2), ZDoublePoint(5, 7), ZDoublePoint(6, 9));
    EXPECT_EQ(shift, ZMatrix33(0, ZDoublePoint(3, 5)));
}
