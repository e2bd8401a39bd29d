// Edge set-up of the triangle renderers: which rows an edge serves, its
// per-row steps, clipping, and the arithmetic at the ends of the 32-bit
// range.
#include "pixelmaps/rendering/TriangleEdge.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

constexpr int one = 16384;

ZIntPoint fixed(double x, double y)
{
    return ZIntPoint(static_cast<int>(x * one), static_cast<int>(y * one));
}

} // namespace

TEST(TriangleEdgeTest, ServesTheRowsWhoseCentreLineItReaches)
{
    TriangleEdge e;
    // From y = 0.2 to 0.4 no row centre (0.5) is reached.
    e.set_up(ZIntPoint(0, 3277), ZIntPoint(0, 6554), ZIntPoint(), ZIntPoint(), 0, 100);
    EXPECT_EQ(e.n_rows, 0);
    EXPECT_EQ(e.y_start, 0);
    EXPECT_EQ(e.x, 0);
    EXPECT_EQ(e.dx, 0);

    // From 0.2 to 1.6: rows 0 and 1.
    e.set_up(ZIntPoint(0, 3277), ZIntPoint(0, 26214), ZIntPoint(), ZIntPoint(), 0, 100);
    EXPECT_EQ(e.y_start, 0);
    EXPECT_EQ(e.n_rows, 2);

    // An edge ending exactly on a centre line serves that row; one starting
    // exactly on it does not.
    e.set_up(fixed(0, 0.5), fixed(0, 2.5), ZIntPoint(), ZIntPoint(), 0, 100);
    EXPECT_EQ(e.y_start, 1);
    EXPECT_EQ(e.n_rows, 2);
}

TEST(TriangleEdgeTest, StepsAndStartsOnTheFirstCentreLine)
{
    TriangleEdge e;
    // x from 0 to 8 over y 0..4, attributes (100, 0) .. (100 + 4 * 4096,
    // -4 * 8192) in their own unit.
    e.set_up(fixed(0, 0), fixed(8, 4), ZIntPoint(100, 0), ZIntPoint(100 + 4 * 4096, -4 * 8192), 0, 100);
    EXPECT_EQ(e.y_start, 0);
    EXPECT_EQ(e.n_rows, 4);
    EXPECT_EQ(e.dx, 2 * one);
    EXPECT_EQ(e.du, 4096);
    EXPECT_EQ(e.dv, -8192);
    // Half a row down from y = 0.
    EXPECT_EQ(e.x, one);
    EXPECT_EQ(e.u, 100 + 2048);
    EXPECT_EQ(e.v, -4096);
    e.step();
    EXPECT_EQ(e.x, 3 * one);
    EXPECT_EQ(e.u, 100 + 2048 + 4096);
    EXPECT_EQ(e.v, -4096 - 8192);

    e.shift_source(2);
    EXPECT_EQ(e.u, (100 + 2048 + 4096) >> 2);
    EXPECT_EQ(e.v, (-4096 - 8192) >> 2);
    EXPECT_EQ(e.du, 1024);
    EXPECT_EQ(e.dv, -2048);
    EXPECT_EQ(e.x, 3 * one);
}

TEST(TriangleEdgeTest, ClippingMovesTheStartButNotTheSlopes)
{
    const ZIntPoint p0 = fixed(1, 0.25);
    const ZIntPoint p1 = fixed(31, 20.25);
    const ZIntPoint a0(0, 1000);
    const ZIntPoint a1(30000, -5000);
    TriangleEdge whole;
    whole.set_up(p0, p1, a0, a1, 0, 100);
    TriangleEdge clipped;
    clipped.set_up(p0, p1, a0, a1, 5, 12);
    EXPECT_EQ(whole.y_start, 0);
    EXPECT_EQ(whole.n_rows, 20);
    EXPECT_EQ(clipped.y_start, 5);
    EXPECT_EQ(clipped.n_rows, 7);
    EXPECT_EQ(clipped.dx, whole.dx);
    EXPECT_EQ(clipped.du, whole.du);
    EXPECT_EQ(clipped.dv, whole.dv);
    // The clipped record holds the values of row 5 itself (computed from p0,
    // so within the rounding of five steps of the whole record).
    for (int i = 0; i < 5; ++i)
        whole.step();
    EXPECT_NEAR(clipped.x, whole.x, 3);
    EXPECT_NEAR(clipped.u, whole.u, 3);
    EXPECT_NEAR(clipped.v, whole.v, 3);
    // Exactly: x at y = 5.5 is 1 + 1.5 * 5.25 = 8.875 pixels; u and v move
    // 5.25 rows of their steps 1500 and -300 from (0, 1000).
    EXPECT_EQ(clipped.x, 145408);
    EXPECT_EQ(clipped.u, 7875);
    EXPECT_EQ(clipped.v, -575);
}

TEST(TriangleEdgeTest, FarPointsAndSteepSlopesDoNotOverflow)
{
    TriangleEdge e;
    // The ends of the 32-bit range in both coordinates: the differences need
    // more than 32 bits and the slope saturates.
    e.set_up(ZIntPoint(INT_MIN, INT_MAX - 20000), ZIntPoint(INT_MAX, INT_MAX), ZIntPoint(INT_MAX, INT_MIN),
             ZIntPoint(INT_MIN, INT_MAX), 0, INT_MAX);
    EXPECT_EQ(e.n_rows, 1);
    EXPECT_EQ(e.dx, INT_MAX);
    EXPECT_EQ(e.du, INT_MIN);
    EXPECT_EQ(e.dv, INT_MAX);
    e.step();  // wraps, never traps

    // An upside-down edge serves nothing.
    e.set_up(fixed(0, 5), fixed(0, 1), ZIntPoint(), ZIntPoint(), 0, 100);
    EXPECT_EQ(e.n_rows, 0);
}
