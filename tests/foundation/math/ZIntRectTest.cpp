// Integer rectangles and points: the rectangle algebra that dirty areas, mip
// levels and worker bands rely on.
#include "foundation/streams/ZData.h"
#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"

#include <QPointF>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

static void PrintTo(const ZIntRect& r, std::ostream* os)
{
    if (r.empty)
        *os << "empty(" << r.x0 << "," << r.y0 << ")-(" << r.x1 << "," << r.y1 << ")";
    else
        *os << "(" << r.x0 << "," << r.y0 << ")-(" << r.x1 << "," << r.y1 << ")";
}

static void PrintTo(const ZIntPoint& p, std::ostream* os)
{
    *os << "(" << p.x << "," << p.y << ")";
}

namespace {

bool is_cleared_empty(const ZIntRect& r)
{
    return r.empty && r.x0 == 0 && r.y0 == 0 && r.x1 == 0 && r.y1 == 0;
}

} // namespace

TEST(ZIntRectTest, ConstructionAndEmptiness)
{
    EXPECT_TRUE(is_cleared_empty(ZIntRect()));

    const ZIntRect line(ZIntPoint(2, 3), ZIntPoint(2, 9));
    EXPECT_FALSE(line.empty);
    EXPECT_TRUE(line.is_empty());
    EXPECT_TRUE(line.contains(ZIntPoint(2, 5)));

    const ZIntRect sized(ZIntPoint(4, 5), 10, 20);
    EXPECT_EQ(sized, ZIntRect(4, 5, 14, 25));
    EXPECT_EQ(sized.inq_width(), 10);
    EXPECT_EQ(sized.inq_height(), 20);

    const ZIntPoint points[] = {{5, 1}, {-2, 7}, {3, -4}};
    const ZIntRect bounds(points, 3);
    EXPECT_EQ(bounds, ZIntRect(-2, -4, 5, 7));  // the largest values themselves, not one past
    EXPECT_TRUE(is_cleared_empty(ZIntRect(points, 0)));
    EXPECT_EQ(ZIntRect(1, 2, 3, 4).inq_top_right(), ZIntPoint(3, 2));
    EXPECT_EQ(ZIntRect(1, 2, 3, 4).inq_bottom_left(), ZIntPoint(1, 4));
}

TEST(ZIntRectTest, EqualityRespectsTheFlag)
{
    ZIntRect a;
    ZIntRect b;
    b.x1 = 7;  // a flagged rectangle equals another whatever its coordinates
    EXPECT_EQ(a, b);
    EXPECT_NE(ZIntRect(), ZIntRect(0, 0, 0, 0));
    EXPECT_EQ(ZIntRect(1, 2, 3, 4), ZIntRect(1, 2, 3, 4));
    EXPECT_NE(ZIntRect(1, 2, 3, 4), ZIntRect(1, 2, 3, 5));
}

TEST(ZIntRectTest, IntersectsAndContainsAtTheEdges)
{
    const ZIntRect a(0, 0, 10, 10);
    EXPECT_FALSE(a.intersects(ZIntRect(10, 0, 20, 10)));
    EXPECT_TRUE(a.intersects(ZIntRect(9, 9, 20, 20)));
    EXPECT_FALSE(a.intersects(ZIntRect()));
    EXPECT_TRUE(a.contains(ZIntPoint(10, 10)));
    EXPECT_FALSE(a.contains(ZIntPoint(11, 10)));
    EXPECT_TRUE(a.contains(ZIntRect(0, 0, 10, 10)));
    EXPECT_FALSE(a.contains(ZIntRect(5, 5, 11, 6)));
    EXPECT_FALSE(a.contains(ZIntRect()));
    EXPECT_FALSE(ZIntRect().contains(ZIntPoint(0, 0)));
}

TEST(ZIntRectTest, IntersectAndUnite)
{
    EXPECT_EQ(ZIntRect(0, 0, 10, 10).intersected(ZIntRect(5, 5, 20, 20)), ZIntRect(5, 5, 10, 10));
    EXPECT_TRUE(is_cleared_empty(ZIntRect(0, 0, 10, 10).intersected(ZIntRect(10, 0, 20, 10))));
    EXPECT_TRUE(is_cleared_empty(ZIntRect(0, 0, 10, 10).intersected(ZIntRect())));

    EXPECT_EQ(ZIntRect().united(ZIntPoint(4, 7)), ZIntRect(4, 7, 4, 7));
    EXPECT_FALSE(ZIntRect().united(ZIntPoint(4, 7)).empty);
    EXPECT_EQ(ZIntRect(0, 0, 2, 2).united(ZIntPoint(-3, 5)), ZIntRect(-3, 0, 2, 5));
    EXPECT_EQ(ZIntRect(0, 0, 2, 2).united(ZIntRect()), ZIntRect(0, 0, 2, 2));
    EXPECT_EQ(ZIntRect().united(ZIntRect(1, 1, 3, 3)), ZIntRect(1, 1, 3, 3));
    EXPECT_EQ(ZIntRect(0, 0, 2, 2).united(ZIntRect(5, -1, 6, 1)), ZIntRect(0, -1, 6, 2));
}

TEST(ZIntRectTest, UniteExactOnlyWithoutExtraArea)
{
    struct Case {
        ZIntRect a, b;
        bool exact;
        ZIntRect result;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {10, 0, 20, 10}, true, {0, 0, 20, 10}},   // shared full edge
        {{0, 0, 10, 10}, {2, 2, 5, 5}, true, {0, 0, 10, 10}},      // one inside the other
        {{0, 0, 10, 10}, {5, 5, 15, 15}, false, {0, 0, 10, 10}},   // corner overlap
        {{0, 0, 10, 10}, {10, 0, 20, 11}, false, {0, 0, 10, 10}},  // edges of different length
        {{}, {3, 3, 6, 6}, true, {3, 3, 6, 6}},
    };
    for (const Case& c : cases) {
        ZIntRect r = c.a;
        EXPECT_EQ(r.unite_exact(c.b), c.exact);
        EXPECT_EQ(r, c.result);
    }
    // Areas beyond 32 bits must not wrap into a false "exact".
    ZIntRect huge(0, 0, 70000, 70000);
    EXPECT_FALSE(huge.unite_exact(ZIntRect(60000, 60000, 130000, 130000)));
}

TEST(ZIntRectTest, SubtractGivesFourDisjointPieces)
{
    ZIntRect out[4];
    ZIntRect(0, 0, 20, 20).subtract(ZIntRect(5, 5, 10, 10), out);
    EXPECT_EQ(out[0], ZIntRect(0, 0, 20, 5));
    EXPECT_EQ(out[1], ZIntRect(0, 5, 5, 10));
    EXPECT_EQ(out[2], ZIntRect(10, 5, 20, 10));
    EXPECT_EQ(out[3], ZIntRect(0, 10, 20, 20));

    ZIntRect(0, 0, 20, 20).subtract(ZIntRect(30, 30, 40, 40), out);
    EXPECT_EQ(out[0], ZIntRect(0, 0, 20, 20));
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(is_cleared_empty(out[i]));

    // r covering the left part: only the right piece remains.
    ZIntRect(0, 0, 20, 20).subtract(ZIntRect(-5, -5, 10, 25), out);
    EXPECT_TRUE(out[0].empty);
    EXPECT_TRUE(out[1].empty);
    EXPECT_EQ(out[2], ZIntRect(10, 0, 20, 20));
    EXPECT_TRUE(out[3].empty);

    // Every cell of the source outside r lies in exactly one piece.
    const ZIntRect source(0, 0, 12, 9);
    const ZIntRect hole(3, 2, 7, 11);
    source.subtract(hole, out);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) {
            int hits = 0;
            for (const ZIntRect& piece : out)
                if (!piece.is_empty() && x >= piece.x0 && x < piece.x1 && y >= piece.y0 && y < piece.y1)
                    ++hits;
            const bool in_hole = x >= hole.x0 && x < hole.x1 && y >= hole.y0 && y < hole.y1;
            EXPECT_EQ(hits, in_hole ? 0 : 1) << x << "," << y;
        }
}

TEST(ZIntRectTest, InflateTranslateScaleShift)
{
    ZIntRect r(0, 0, 10, 10);
    r.inflate(-5);
    EXPECT_EQ(r, ZIntRect(5, 5, 5, 5));
    EXPECT_FALSE(r.empty);
    r = ZIntRect(0, 0, 10, 10);
    r.inflate(-6);
    EXPECT_TRUE(is_cleared_empty(r));
    r = ZIntRect(0, 0, 10, 10);
    r.inflate(ZIntPoint(2, -1));
    EXPECT_EQ(r, ZIntRect(-2, 1, 12, 9));

    ZIntRect e;
    e.translate(ZIntPoint(3, 3));
    e.inflate(4);
    EXPECT_TRUE(is_cleared_empty(e));
    r = ZIntRect(1, 2, 3, 4);
    r.translate(ZIntPoint(10, -10));
    EXPECT_EQ(r, ZIntRect(11, -8, 13, -6));

    r = ZIntRect(-3, 3, 7, 9);
    r.scale(0.5);
    EXPECT_EQ(r, ZIntRect(-1, 1, 3, 4));  // truncated toward zero

    r = ZIntRect(-7, 8, 9, 17);
    r.shift_right(1);
    EXPECT_EQ(r, ZIntRect(-4, 4, 4, 8));  // arithmetic shift
    r.shift_left(2);
    EXPECT_EQ(r, ZIntRect(-16, 16, 16, 32));
    r.shift_right(33);  // modulo 32
    EXPECT_EQ(r, ZIntRect(-8, 8, 8, 16));
}

TEST(ZIntRectTest, ShiftRightClampedRoundsOutwardsAndClips)
{
    ZIntRect r(3, 3, 9, 9);
    r.shift_right_clamped(1, ZIntRect(0, 0, 4, 4));
    EXPECT_EQ(r, ZIntRect(1, 1, 4, 4));
    r = ZIntRect(5, 1, 13, 7);
    r.shift_right_clamped(2, ZIntRect(0, 0, 100, 100));
    EXPECT_EQ(r, ZIntRect(1, 0, 4, 2));
    r = ZIntRect(0, 0, 0x7FFFFFF0, 8);
    r.shift_right_clamped(4, ZIntRect(0, 0, 0x7FFFFFFF, 100));
    EXPECT_EQ(r.x1, 0x7FFFFFF);  // the rounding addend does not overflow
}

TEST(ZIntRectTest, StreamRoundTripAndShortRead)
{
    ZData bytes;
    {
        ZWMemory out(bytes);
        ZIntRect(-1, 2, 300, 0x01020304).write(out);
    }
    ASSERT_EQ(bytes.inq_size(), 16);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[15], 0x04);

    ZRMemory in(bytes);
    ZIntRect r;
    ASSERT_TRUE(r.read(in));
    EXPECT_EQ(r, ZIntRect(-1, 2, 300, 0x01020304));

    ZData short_bytes(bytes.inq_data(), 10);
    ZRMemory short_in(short_bytes);
    ZIntRect kept(1, 1, 2, 2);
    EXPECT_FALSE(kept.read(short_in));
    EXPECT_EQ(kept, ZIntRect(1, 1, 2, 2));
}

TEST(ZIntPointTest, ArithmeticAndRounding)
{
    ZIntPoint p(1, 2);
    p += ZIntPoint(3, 4);
    EXPECT_EQ(p, ZIntPoint(4, 6));
    p -= ZIntPoint(1, 1);
    EXPECT_EQ(p, ZIntPoint(3, 5));
    EXPECT_EQ(p + ZIntPoint(1, 1), ZIntPoint(4, 6));
    EXPECT_EQ(p * 3, ZIntPoint(9, 15));
    EXPECT_EQ(p.to_fixed6(), ZIntPoint(192, 320));
    EXPECT_DOUBLE_EQ(ZIntPoint(3, 4).inq_length(), 5.0);
    EXPECT_DOUBLE_EQ(ZIntPoint(60000, 80000).inq_length(), 100000.0);

    // Ties go to the even neighbour.
    EXPECT_EQ(ZIntPoint(QPointF(2.5, 3.5)), ZIntPoint(2, 4));
    EXPECT_EQ(ZIntPoint(QPointF(-2.5, -0.5)), ZIntPoint(-2, 0));
    EXPECT_EQ(ZIntPoint(QPointF(1.4999, -1.6)), ZIntPoint(1, -2));

    struct Real {
        double x, y;
    };
    EXPECT_EQ(ZIntPoint::round_of(Real{2.5, -2.5}), ZIntPoint(2, -3));
    EXPECT_EQ(ZIntPoint::floor_of(Real{2.7, -2.2}), ZIntPoint(2, -3));
    EXPECT_EQ(ZIntPoint::ceil_of(Real{2.2, -2.7}), ZIntPoint(3, -2));
}

TEST(ZIntPointTest, KeyValueForm)
{
    std::unique_ptr<ZKVInteger> kv(ZIntPoint(-7, 12).to_kv("pt"));
    EXPECT_EQ(kv->inq_key(), "pt");
    EXPECT_EQ(ZIntPoint(*kv), ZIntPoint(-7, 12));

    const int three[] = {1, 2, 3};
    EXPECT_THROW(ZIntPoint(ZKVInteger("pt", three, 3)), ZKVDException);
    EXPECT_THROW(ZIntPoint(ZKVFloat("pt", 1.0, 2.0)), ZKVDException);
}
