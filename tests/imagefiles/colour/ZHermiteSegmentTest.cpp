#include "imagefiles/colour/ZHermiteSegment.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(ZHermiteSegmentTest, MeetsEndsAndSlopes)
{
    struct Case {
        float x0, x1, y0, y1, m0, m1;
        float x;
        float expected;
    };
    const Case cases[] = {
        {0, 1, 0, 1, 1, 1, 0.25f, 0.25f},          // the straight line
        {0, 1, 0, 1, 0, 0, 0.5f, 0.5f},            // smoothstep
        {0, 1, 0, 1, 0, 0, 0.25f, 0.15625f},
        {2, 6, 10, -2, 1.5f, -0.5f, 2, 10},        // the ends
        {2, 6, 10, -2, 1.5f, -0.5f, 6, -2},
        {0, 1, 0, 1, 1, 1, 2, 2},                  // extrapolated
    };
    for (const Case& c : cases) {
        const ZHermiteSegment segment(c.x0, c.x1, c.y0, c.y1, c.m0, c.m1);
        EXPECT_FLOAT_EQ(segment.evaluate(c.x), c.expected) << c.x0 << ".." << c.x1 << " at " << c.x;
    }

    // The slopes are per unit of x: numerically at both ends.
    const ZHermiteSegment segment(2, 6, 10, -2, 1.5f, -0.5f);
    const float h = 1e-2f;
    EXPECT_NEAR((segment.evaluate(2 + h) - segment.evaluate(2)) / h, 1.5f, 0.05f);
    EXPECT_NEAR((segment.evaluate(6) - segment.evaluate(6 - h)) / h, -0.5f, 0.05f);
}

TEST(ZHermiteSegmentTest, WiderSegmentScalesTheSlopeTerm)
{
    const ZHermiteSegment narrow(0, 1, 0, 1, 2, 3);
    const ZHermiteSegment wide(0, 2, 0, 1, 2, 3);
    EXPECT_FLOAT_EQ(narrow.inq_c1(), 2.0f);
    EXPECT_FLOAT_EQ(wide.inq_c1(), 4.0f);
    EXPECT_FLOAT_EQ(wide.inq_c0(), 0.0f);
    // c2 = 3 y1 - (2 m0 d + 3 y0) - m1 d, c3 = m0 d + 2 y0 - 2 y1 + m1 d
    EXPECT_FLOAT_EQ(wide.inq_c2(), 3.0f - 8.0f - 6.0f);
    EXPECT_FLOAT_EQ(wide.inq_c3(), 4.0f - 2.0f + 6.0f);
}

TEST(ZHermiteSegmentTest, SegmentOfNoWidthIsAFiniteStep)
{
    // Equal x values used to divide by zero (NaN or infinities in every
    // curve table built from such a segment).
    const ZHermiteSegment s(0.5f, 0.5f, 0.2f, 0.8f, 1.0f, 3.0f);
    struct Case {
        float x;
        float y;
    };
    for (const Case c : {Case{0.0f, 0.2f}, Case{0.49f, 0.2f}, Case{0.5f, 0.8f}, Case{1.0f, 0.8f}}) {
        const float y = s.evaluate(c.x);
        EXPECT_TRUE(std::isfinite(y)) << c.x;
        EXPECT_NEAR(y, c.y, 1e-6f) << c.x;
    }
}
