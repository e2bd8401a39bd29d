// ZDoublePoint and the QPointF segment functions.
#include "foundation/math/ZDoublePoint.h"

#include "foundation/errors/ZException.h"
#include "foundation/math/ZIntPoint.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/kv/ZKVInteger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

TEST(ZDoublePointTest, ConversionsAndArithmetic)
{
    ZDoublePoint p(ZIntPoint(3, -4));
    EXPECT_EQ(p, ZDoublePoint(3, -4));
    EXPECT_EQ(p.length(), 5.0);
    EXPECT_EQ(p.component(0), 3.0);
    // An index of 5 reads y, just as 1 does, and is not an error.
    EXPECT_EQ(p.component(5), -4.0);
    p.component(1) = 4;
    EXPECT_EQ(-p, ZDoublePoint(-3, -4));
    // p is (3, 4) after the write above; the steps give (4, 5), (4, 3) and (8, 6).
    p += ZDoublePoint(1, 1);
    p -= ZDoublePoint(0, 2);
    p *= 2;
    EXPECT_EQ(p, ZDoublePoint(8, 6));
    EXPECT_EQ(p * 0.5, ZDoublePoint(4, 3));
    EXPECT_EQ(p.dot(ZDoublePoint(1, -1)), 2.0);
    EXPECT_EQ(flip_point_y(ZDoublePoint(2, 3), 10), ZDoublePoint(2, 7));
    // Both halves go down: 2.5 to 2 and -2.5 to -3.
    EXPECT_EQ(ZIntPoint::round_of(ZDoublePoint(2.5, -2.5)), ZIntPoint(2, -3));
}

TEST(ZDoublePointTest, SegmentGeometry)
{
    ZDoublePoint p(0, 1);
    EXPECT_EQ(p.segment_distance(ZDoublePoint(-1, 0), ZDoublePoint(1, 0)), 1.0);
    // A segment of length zero is treated as a point: the offset (-2, 1) gives the root of 5.
    EXPECT_DOUBLE_EQ(p.segment_distance(ZDoublePoint(2, 0), ZDoublePoint(2, 0)), std::sqrt(5.0));
    // The parameter is not clamped: x = 4 on a segment of length 2 gives 2. The distance below is
    // clamped, so it is measured to the end (2, 0) and is 2, not 0.
    EXPECT_EQ(ZDoublePoint(4, 0).segment_parameter(ZDoublePoint(0, 0), ZDoublePoint(2, 0)), 2.0);
    EXPECT_EQ(ZDoublePoint(4, 0).segment_distance(ZDoublePoint(0, 0), ZDoublePoint(2, 0)), 2.0);
    // The limit itself counts as near.
    EXPECT_TRUE(p.is_near(ZDoublePoint(1, 1), 1.0));
    EXPECT_FALSE(p.is_near(ZDoublePoint(1, 1), 0.99));
    EXPECT_EQ(p.distance(ZDoublePoint(3, 5)), 5.0);
}

TEST(ZDoublePointTest, Normalising)
{
    ZDoublePoint p(3, 4);
    p.normalise();
    EXPECT_DOUBLE_EQ(p.x, 0.6);
    EXPECT_DOUBLE_EQ(p.y, 0.8);
    ZDoublePoint zero;
    // Caught by hand because the text and code of the exception are checked too. The point has to
    // be unchanged after the failure.
    try {
        zero.normalise();
        FAIL() << "no exception";
    } catch (const ZException& e) {
        EXPECT_STREQ(e.inq_text(), "ZMATH");
        EXPECT_EQ(e.inq_code(), 1);
    }
    EXPECT_EQ(zero, ZDoublePoint(0, 0));
}

TEST(ZDoublePointTest, KeyValueForm)
{
    // The caller owns the object that to_kv returns.
    std::unique_ptr<ZKVFloat> kv(ZDoublePoint(1.25, -7).to_kv("centre"));
    EXPECT_EQ(kv->inq_count(), 2);
    EXPECT_EQ(kv->inq_mode(), 0);
    EXPECT_EQ(kv->inq_precision(), 6);
    EXPECT_EQ(ZDoublePoint(*kv), ZDoublePoint(1.25, -7));
    ZKVInteger integers("centre", 3);
    // The braces matter: with parentheses this statement would declare a new variable called
    // integers instead of converting the existing one. The type is wrong here; below, the type
    // fits but the count of three does not.
    EXPECT_THROW(ZDoublePoint{integers}, ZKVDException);
    ZKVFloat three("centre", 1.0, 2.0, 3.0);
    EXPECT_THROW(ZDoublePoint{three}, ZKVDException);
}

TEST(ZPointFunctionsTest, QPointFSegments)
{
    QPointF a(0, 0);
    QPointF b(2, 0);
    // The projection is clamped to the segment: x = 5 lies past b and gives b, while x = -3 in the
    // next line gives a.
    EXPECT_EQ(closest_point_on_segment(QPointF(5, 1), a, b), b);
    EXPECT_EQ(closest_point_on_segment(QPointF(-3, 1), a, b), a);
    EXPECT_EQ(closest_point_on_segment(QPointF(1, 4), a, b), QPointF(1, 0));
    // Both ends coincide, so the result is that point and no division by the length may happen.
    EXPECT_EQ(closest_point_on_segment(QPointF(1, 4), b, b), b);
    EXPECT_EQ(distance_squared(QPointF(1, 1), QPointF(4, 5)), 25.0);
    // The nearest point is b = (2, 0); the offset (3, 4) gives 9 + 16 = 25.
    EXPECT_EQ(segment_distance_squared(QPointF(5, 4), a, b), 25.0);
}
