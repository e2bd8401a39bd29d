// ZVector3: lengths, segment geometry, normalising and the key-value form.
#include "foundation/math/ZVector3.h"

#include "foundation/errors/ZException.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

TEST(ZVector3Test, ComponentsAndArithmetic)
{
    ZVector3 v(1, 2, 3);
    EXPECT_EQ(v.component(0), 1.0);
    EXPECT_EQ(v.component(1), 2.0);
    EXPECT_EQ(v.component(7), 3.0);
    v.component(2) = 5;
    EXPECT_EQ(v.z, 5.0);
    EXPECT_EQ(v + ZVector3(1, 1, 1), ZVector3(2, 3, 6));
    EXPECT_EQ(v - ZVector3(1, 1, 1), ZVector3(0, 1, 4));
    EXPECT_EQ(2.0 * v, ZVector3(2, 4, 10));
    EXPECT_EQ(v.dot(ZVector3(1, 0, 1)), 6.0);
    v.zero();
    EXPECT_EQ(v, ZVector3(0, 0, 0));
}

TEST(ZVector3Test, DistancesAndSegments)
{
    ZVector3 p(5, 5, 0);
    ZVector3 a(0, 0, 0);
    ZVector3 b(1, 0, 0);
    EXPECT_EQ(p.inq_closest_on_segment(a, b), b);
    EXPECT_EQ(p.inq_segment_parameter(a, b), 5.0);
    EXPECT_EQ(p.inq_distance_squared_to_segment(a, b), 41.0);
    EXPECT_DOUBLE_EQ(p.inq_distance_to_segment(a, b), std::sqrt(41.0));
    EXPECT_EQ(ZVector3(0.5, 3, 0).inq_closest_on_segment(a, b), ZVector3(0.5, 0, 0));
    // A segment without length: its start.
    EXPECT_EQ(p.inq_segment_parameter(b, b), 0.0);
    EXPECT_EQ(p.inq_closest_on_segment(b, b), b);
    EXPECT_EQ(ZVector3(3, 4, 12).inq_length(), 13.0);
    EXPECT_EQ(ZVector3(1, 1, 1).inq_distance(ZVector3(4, 5, 1)), 5.0);
    EXPECT_TRUE(a.is_within(b, 1.5));
    EXPECT_FALSE(a.is_within(b, 1.0));
}

TEST(ZVector3Test, Normalising)
{
    ZVector3 v(0, 3, 4);
    v.normalise();
    EXPECT_DOUBLE_EQ(v.y, 0.6);
    EXPECT_DOUBLE_EQ(v.z, 0.8);
    ZVector3 zero;
    try {
        zero.normalised();
        FAIL() << "no exception";
    } catch (const ZException& e) {
        EXPECT_STREQ(e.inq_text(), "ZMATH");
        EXPECT_EQ(e.inq_code(), 1);
    }
}

TEST(ZVector3Test, KeyValueForm)
{
    std::unique_ptr<ZKVFloat> kv(ZVector3(1.5, -2, 3).to_kv("normal"));
    EXPECT_EQ(kv->inq_count(), 3);
    EXPECT_EQ(kv->inq_precision(), 6);
    EXPECT_EQ(ZVector3(*kv), ZVector3(1.5, -2, 3));
    ZKVFloat two("normal", 1.0, 2.0);
    EXPECT_THROW(ZVector3{two}, ZKVDException);
}
