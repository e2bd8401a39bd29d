// The editor thread's choice of rectangle and mip level.
#include "app/item/ViewPlan.h"

#include <gtest/gtest.h>

namespace {

// A view showing the whole picture scaled by s, window as large as the
// contents.
ViewGeometry whole_view(int w, int h, double s)
{
    return ViewGeometry{0.0, 0.0, w * s, h * s, w * s, h * s};
}

TEST(ViewPlanTest, LevelFollowsTheZoom)
{
    struct Case {
        double scale;
        int level;
    };
    for (const Case c : {Case{1.0, 0}, Case{0.5, 0}, Case{0.3, 1}, Case{0.2, 2}, Case{0.1, 3}}) {
        SCOPED_TRACE(c.scale);
        const ViewPlan plan = plan_view(whole_view(1000, 800, c.scale), 1000, 800, ViewThroughput(1e12), true);
        ASSERT_TRUE(plan.drawable);
        EXPECT_EQ(plan.level, c.level);
        EXPECT_FALSE(plan.coarser);
        EXPECT_EQ(plan.rect, ZIntRect(0, 0, 1000, 800));
    }
}

TEST(ViewPlanTest, SlowPassesGoCoarserByQuarters)
{
    // 1000 x 800 visible at full scale.
    const ViewGeometry view{0.0, 0.0, 1000.0, 800.0, 1000.0, 800.0};
    const ViewPlan fast = plan_view(view, 1000, 800, ViewThroughput(100000.0), true);
    EXPECT_EQ(fast.level, 0);
    EXPECT_FALSE(fast.coarser);

    // 800 ms predicted: 200, then 50: two extra levels.
    const ViewPlan slow = plan_view(view, 1000, 800, ViewThroughput(1000.0), true);
    EXPECT_EQ(slow.level, 2);
    EXPECT_TRUE(slow.coarser);
    EXPECT_DOUBLE_EQ(slow.area, 800000.0 / 16.0);  // the pixels the pass draws

    // The refinement pass renders at the zoom's level.
    const ViewPlan refine = plan_view(view, 1000, 800, ViewThroughput(1000.0), false);
    EXPECT_EQ(refine.level, 0);
    EXPECT_FALSE(refine.coarser);
}

// A fitted view draws a quarter of the pixels its rectangle covers: the
// prediction counts those, so a view that fits within the budget at its
// level is drawn once.
TEST(ViewPlanTest, PredictionCountsThePixelsDrawnAtTheLevel)
{
    // 1000 x 800 at scale 0.3: level 1, 500 x 400 = 200,000 pixels drawn.
    const ViewGeometry fitted = whole_view(1000, 800, 0.3);
    struct Case {
        double pixels_per_ms;
        int level;
        bool coarser;
        double area;
    };
    // 4000 px/ms: 50 ms, drawn once. 1000 px/ms: 200 ms, then 50 at level 2.
    // 100 px/ms: 2000, 500, 125, then 31 ms at level 4.
    for (const Case c : {Case{4000.0, 1, false, 200000.0}, Case{1000.0, 2, true, 50000.0},
                         Case{100.0, 4, true, 3125.0}}) {
        SCOPED_TRACE(c.pixels_per_ms);
        const ViewPlan plan = plan_view(fitted, 1000, 800, ViewThroughput(c.pixels_per_ms), true);
        EXPECT_EQ(plan.level, c.level);
        EXPECT_EQ(plan.coarser, c.coarser);
        EXPECT_DOUBLE_EQ(plan.area, c.area);
    }
}

// The estimate of a level not drawn yet: the nearest level drawn, the finer
// one on a tie, else the initial estimate.
TEST(ViewPlanTest, ALevelNotDrawnYetTakesTheNearestDrawnLevel)
{
    ViewThroughput speed(5000.0);
    EXPECT_DOUBLE_EQ(speed.inq_pixels_per_ms(0), 5000.0);
    EXPECT_DOUBLE_EQ(speed.inq_pixels_per_ms(7), 5000.0);

    // Each level's first pass moves a tenth of the way from what it took.
    speed.add_pass(1, 150000.0, 10.0);  // 15000 px/ms: 6000
    speed.add_pass(3, 1000.0, 0.2);     // counted as 1 ms: 1000 px/ms: 5500
    speed.add_pass(0, 0.0, 30.0);       // nothing drawn: level 0 stays undrawn
    struct Case {
        int level;
        double expected;
    };
    for (const Case c : {Case{0, 6000.0}, Case{1, 6000.0}, Case{2, 6000.0}, Case{3, 5500.0}, Case{4, 5500.0},
                         Case{31, 5500.0}, Case{-1, 6000.0}}) {
        SCOPED_TRACE(c.level);
        EXPECT_DOUBLE_EQ(speed.inq_pixels_per_ms(c.level), c.expected);
    }
}

// A drag draws its frames one level coarser, and such a frame costs more
// per pixel than the exact one (a coarse guide or statistics of the same
// size whatever the level, the view map made at a new size). Thirty of them
// must not make the exact step that follows a two-pass one.
TEST(ViewPlanTest, CoarseDragFramesLeaveTheExactLevelsEstimate)
{
    const ViewGeometry fitted = whole_view(1000, 800, 0.3);  // level 1, 200,000 pixels
    struct Case {
        const char* what;
        double exact_ms;  // each earlier exact pass of the 200,000 pixels
        double drag_ms;   // each drag frame of 50,000 pixels at level 2
        bool coarser;
    };
    for (const Case c : {Case{"exact passes of 60 ms, drag frames of 40 ms", 60.0, 40.0, false},
                         Case{"exact passes of 90 ms, drag frames of 70 ms", 90.0, 70.0, false},
                         Case{"exact passes of 150 ms", 150.0, 40.0, true}}) {
        SCOPED_TRACE(c.what);
        ViewThroughput speed;
        for (int i = 0; i < 100; ++i)
            speed.add_pass(1, 200000.0, c.exact_ms);
        for (int i = 0; i < 30; ++i)
            speed.add_pass(2, 50000.0, c.drag_ms);
        // The refinement when the drag ends.
        speed.add_pass(1, 200000.0, c.exact_ms);
        const ViewPlan exact = plan_view(fitted, 1000, 800, speed, true);
        EXPECT_EQ(exact.coarser, c.coarser);
        EXPECT_EQ(exact.level, c.coarser ? 2 : 1);
        // The next drag frame is at level 2 whatever was measured.
        EXPECT_EQ(plan_view(fitted, 1000, 800, speed, true, true).level, 2);
    }
}

TEST(ViewPlanTest, DragsRenderOneLevelCoarserWhateverTheThroughput)
{
    // Fit view (level 1) and full scale (level 0): a drag takes the next
    // level, at most twice enlarged, even when a pass is predicted to be
    // slow, and the refinement goes back to the zoom's level.
    for (const double scale : {0.3, 1.0}) {
        SCOPED_TRACE(scale);
        const ViewGeometry view = whole_view(1000, 800, scale);
        const int zoom_level = plan_view(view, 1000, 800, ViewThroughput(1e12), false).level;
        for (const double throughput : {1e12, 10.0}) {
            const ViewPlan drag = plan_view(view, 1000, 800, ViewThroughput(throughput), true, true);
            EXPECT_EQ(drag.level, zoom_level + 1);
            EXPECT_TRUE(drag.coarser);
        }
        EXPECT_EQ(plan_view(view, 1000, 800, ViewThroughput(10.0), false, true).level, zoom_level);
    }
}

TEST(ViewPlanTest, VisibleRectangleIsCoveredAndClipped)
{
    // Scrolled to (150.5, 30) at scale 0.5 in a 300 x 200 window over a
    // 1000 x 800 picture: x from 301 to 901, y from 60 to 460.
    const ViewPlan plan = plan_view(ViewGeometry{150.5, 30.0, 500.0, 400.0, 300.0, 200.0}, 1000, 800, ViewThroughput(1e9), true);
    EXPECT_EQ(plan.rect, ZIntRect(301, 60, 901, 460));

    // Past the picture's far corner the rectangle is clipped.
    const ViewPlan edge = plan_view(ViewGeometry{400.0, 300.0, 500.0, 400.0, 300.0, 200.0}, 1000, 800, ViewThroughput(1e9), true);
    EXPECT_EQ(edge.rect, ZIntRect(800, 600, 1000, 800));
}

TEST(ViewPlanTest, NothingToDrawWithoutContentsOrPicture)
{
    EXPECT_FALSE(plan_view(ViewGeometry{0, 0, 0, 400, 300, 200}, 1000, 800, ViewThroughput(1e5), true).drawable);
    EXPECT_FALSE(plan_view(ViewGeometry{0, 0, 500, 400, 300, 200}, 0, 0, ViewThroughput(1e5), true).drawable);
    // Entirely outside: drawable, but an empty rectangle.
    EXPECT_TRUE(plan_view(ViewGeometry{-5000, 0, 500, 400, 300, 200}, 1000, 800, ViewThroughput(1e5), true).rect.is_empty());
}

} // namespace
