// The lasso display's path: sampling, self-crossings, the automatic finish
// and the closing along the image border or by a straight line.
#include "selection/LassoGeometry.h"
#include "tests/selection/support/LassoDisplayTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(LassoPathTest, FirstSampleShowsTheItemAndTheWindowHoldsLaterOnes)
{
    BareDisplay d(1000, 1000);
    EXPECT_FALSE(d.display.isVisible());
    d.display.load_path(QPolygonF());
    d.sample(QPointF(100, 100), 0);
    EXPECT_TRUE(d.display.isVisible());
    ASSERT_EQ(d.display.inq_path().size(), 1);
    // 50 ms and less after the accepted point: nothing, however far.
    for (int i = 0; i < 5; ++i)
        d.sample(QPointF(300, 300), 10);
    EXPECT_EQ(d.display.inq_path().size(), 1);
    d.sample(QPointF(300, 300), 1);
    ASSERT_EQ(d.display.inq_path().size(), 2);
    EXPECT_EQ(d.display.inq_path()[1], QPointF(300, 300));
}

TEST(LassoPathTest, CandidateIsTheMedianOfEachAxis)
{
    struct Case {
        QVector<QPointF> samples;
        QPointF expected;
    };
    const Case cases[] = {
        {{{1, 9}, {5, 3}, {2, 4}}, {2, 4}},
        // Four samples: the third smallest of each axis.
        {{{7, 1}, {3, 8}, {9, 2}, {4, 6}}, {7, 6}},
    };
    for (const Case& c : cases) {
        BareDisplay d(100, 100);  // spacing 0.5
        d.display.load_path(QPolygonF({QPointF(50, 50)}));
        for (int i = 0; i + 1 < c.samples.size(); ++i)
            d.sample(c.samples[i], 10);
        d.sample(c.samples.last(), 60);
        ASSERT_EQ(d.display.inq_path().size(), 2);
        EXPECT_EQ(d.display.inq_path()[1], c.expected);
    }
}

TEST(LassoPathTest, PointerWithinTheSpacingAddsNothing)
{
    BareDisplay d(1000, 800);  // spacing 5
    d.display.load_path(QPolygonF({QPointF(500, 500)}));
    for (int i = 0; i < 40; ++i)
        d.sample(QPointF(503, 504), 100);
    EXPECT_EQ(d.display.inq_path().size(), 1);
    // A sample beyond it takes the median of everything gathered meanwhile.
    d.sample(QPointF(520, 520), 100);
    EXPECT_EQ(d.display.inq_path().size(), 1);
    for (int i = 0; i < 42; ++i)
        d.sample(QPointF(520, 520), 1);
    ASSERT_EQ(d.display.inq_path().size(), 2);
    EXPECT_EQ(d.display.inq_path()[1], QPointF(520, 520));
}

// A path along y = 500 from x = 100 in steps of 50 (count - 1 points), then
// a last point below segment k; the next sample lies above it, so the new
// segment crosses segment k only, at (125 + 50 k, 500).
QPolygonF comb(int count, int k)
{
    QPolygonF path;
    for (int i = 0; i + 1 < count; ++i)
        path << QPointF(100 + 50 * i, 500);
    path << QPointF(125 + 50 * k, 600);
    return path;
}

TEST(LassoPathTest, CrossingsFinishTheLassoOrCutTheLoop)
{
    struct Case {
        int count;
        int segment;
        bool finishes;
        int kept;  // points kept before the crossing point
    };
    const Case cases[] = {{12, 0, true, 0}, {12, 1, true, 0}, {8, 0, false, 1}, {12, 5, false, 6}, {12, 2, false, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " points, segment " << c.segment);
        BareDisplay d(1000, 1000);
        const QPolygonF path = comb(c.count, c.segment);
        d.display.load_path(path);
        d.sample(QPointF(125 + 50 * c.segment, 400));
        if (c.finishes) {
            EXPECT_EQ(d.display.inq_state(), 0);
            continue;
        }
        EXPECT_EQ(d.display.inq_state(), 1);
        const QPolygonF& now = d.display.inq_path();
        ASSERT_EQ(now.size(), c.kept + 1);
        for (int i = 0; i < c.kept; ++i)
            EXPECT_EQ(now[i], path[i]);
        EXPECT_EQ(now.last(), QPointF(125 + 50 * c.segment, 500));
    }
}

TEST(LassoPathTest, BorderRectanglesOfA4000By3000Image)
{
    // Inner rectangle (375, 375) to (3625, 2625): the path closes along the
    // border only when both ends lie outside it.
    struct Case {
        QPointF first;
        bool border;
    };
    const Case cases[] = {{{374, 1500}, true},  {{376, 1500}, false}, {{3626, 1500}, true}, {{3624, 1500}, false},
                          {{2000, 374}, true},  {{2000, 376}, false}, {{2000, 2626}, true}, {{2000, 2624}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first.x() << "," << c.first.y());
        BareDisplay d(4000, 3000);
        // The last point 10 pixels from the left edge, far from the first.
        d.display.load_path(QPolygonF({c.first, QPointF(1500, 1400), QPointF(1000, 1300), QPointF(500, 1200),
                                       QPointF(10, 1100)}));
        EXPECT_EQ(d.display.is_border_closed(), c.border);
    }

    // The closing runs toward the outer rectangle (-93, -93) to (4093, 3093),
    // its samples at most one closing step (80) short of it.
    BareDisplay d(4000, 3000);
    d.display.load_path(QPolygonF(
        {QPointF(2000, 2900), QPointF(2100, 2200), QPointF(2200, 1500), QPointF(2100, 800), QPointF(2000, 100)}));
    ASSERT_TRUE(d.display.is_border_closed());
    const QRectF box = d.display.inq_outline().boundingRect();
    EXPECT_GE(box.left(), -93);
    EXPECT_LT(box.left(), -93 + 80);
    EXPECT_GE(box.top(), -93);
    EXPECT_LT(box.top(), -93 + 80);
    EXPECT_LE(box.bottom(), 3093);
    EXPECT_GT(box.bottom(), 3093 - 80);
    EXPECT_LT(box.right(), 2300);
    EXPECT_EQ(d.display.inq_offset_count(), 10);
}

TEST(LassoPathTest, TiedZonesCloseBackwardUnlessTheLongWay)
{
    // First point near the bottom (zone 5), last near the top (zone 1).
    BareDisplay d(4000, 3000);
    d.display.load_path(QPolygonF(
        {QPointF(2000, 2900), QPointF(2100, 2200), QPointF(2200, 1500), QPointF(2100, 800), QPointF(2000, 100)}));
    auto closing_sides = [&d] {
        bool left = false;
        bool right = false;
        bool top = false;
        bool bottom = false;
        for (const QPointF& p : d.display.inq_outline()) {
            left |= p.x() < -13;
            right |= p.x() > 4013;
            top |= p.y() < -13;
            bottom |= p.y() > 3013;
        }
        return QVector<bool>{left, top, right, bottom};
    };
    // Through zones 0, 7 and 6: up, down the left side, along the bottom.
    EXPECT_EQ(closing_sides(), (QVector<bool>{true, true, false, true}));
    // The last leg heads for the first point's spot on the outer bottom.
    const QPointF end = d.display.inq_outline().last();
    EXPECT_LT(std::hypot(end.x() - 2000, end.y() - 3093), 2 * 80);
    EXPECT_GT(end.y(), 3013);
    d.display.close_lasso(true);
    EXPECT_TRUE(d.display.is_long_way());
    EXPECT_EQ(closing_sides(), (QVector<bool>{false, true, true, true}));
}

TEST(LassoPathTest, SameZoneClosesTheSameEitherWay)
{
    BareDisplay d(4000, 3000);
    // Both ends near the top edge, far apart.
    d.display.load_path(QPolygonF(
        {QPointF(1000, 100), QPointF(1200, 900), QPointF(2000, 1200), QPointF(2800, 900), QPointF(3000, 100)}));
    ASSERT_TRUE(d.display.is_border_closed());
    const QPolygonF short_way = d.display.inq_outline();
    d.display.close_lasso(true);
    EXPECT_EQ(d.display.inq_outline(), short_way);
    EXPECT_LT(short_way.boundingRect().top(), -13);
    EXPECT_GT(short_way.boundingRect().bottom(), 1200 - 1e-9);
    EXPECT_LT(short_way.boundingRect().bottom(), 1200 + 1e-9);
}

TEST(LassoPathTest, StraightStrokeIsDroppedWithAHint)
{
    BareDisplay d(1000, 1000);
    HintLog log;
    QPolygonF stroke;
    for (int i = 0; i < 15; ++i)
        stroke << QPointF(300 + 20 * i, 400 + (i % 2));
    d.draw(stroke);
    EXPECT_TRUE(d.display.inq_parts().isEmpty());
    EXPECT_TRUE(d.display.inq_outline().isEmpty());
    EXPECT_TRUE(d.display.inq_path().isEmpty());
    EXPECT_EQ(log.texts().last(), LassoDisplay::drop_hint());
}

TEST(LassoPathTest, StraightClosingSamplesTheGapInSteps)
{
    BareDisplay d(1000, 1000);  // closing step 20
    // A gap of 15 adds nothing: the outline is the path, closed implicitly.
    const QPolygonF near({QPointF(400, 400), QPointF(600, 400), QPointF(600, 600), QPointF(400, 600),
                          QPointF(400, 415)});
    d.display.load_path(near);
    EXPECT_FALSE(d.display.is_border_closed());
    EXPECT_EQ(d.display.inq_outline(), near);
    EXPECT_EQ(d.display.inq_offset_count(), 5);

    // A gap of 190: 9 points from the last toward the first.
    const QPolygonF far({QPointF(400, 400), QPointF(600, 400), QPointF(600, 600), QPointF(400, 600),
                         QPointF(400, 590)});
    d.display.load_path(far);
    const QPolygonF& outline = d.display.inq_outline();
    ASSERT_EQ(outline.size(), 5 + 9);
    EXPECT_EQ(outline[5], QPointF(400, 590));
    EXPECT_NEAR(outline.last().y(), 590 - 8 * 190.0 / 9, 1e-9);
    // The closing line stays put in both band lines.
    EXPECT_EQ(d.display.inq_offset_count(), 5);
}

TEST(LassoPathTest, EraseLastTakesOnePointAndClosesAgain)
{
    BareDisplay d(1000, 1000);
    HintLog log;
    d.display.erase_last();
    EXPECT_EQ(log.texts(), QStringList{LassoDisplay::erase_hint()});
    d.display.load_path(circle_points(QPointF(500, 500), 200, 20));
    d.display.erase_last();
    EXPECT_EQ(d.display.inq_path().size(), 19);
    // The gap of two 18-degree steps (124 pixels) takes 6 closing samples.
    EXPECT_EQ(d.display.inq_outline().size(), 19 + 6);
    d.display.load_path(QPolygonF({QPointF(5, 5)}));
    d.display.erase_last();
    EXPECT_EQ(d.display.inq_path().size(), 1);
    EXPECT_EQ(log.texts().size(), 2);
}

}  // namespace
