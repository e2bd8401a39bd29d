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
        const ViewPlan plan = plan_view(whole_view(1000, 800, c.scale), 1000, 800, 1e12, true);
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
    const ViewPlan fast = plan_view(view, 1000, 800, 100000.0, true);
    EXPECT_EQ(fast.level, 0);
    EXPECT_FALSE(fast.coarser);

    // 800 ms predicted: 200, then 50: two extra levels.
    const ViewPlan slow = plan_view(view, 1000, 800, 1000.0, true);
    EXPECT_EQ(slow.level, 2);
    EXPECT_TRUE(slow.coarser);
    EXPECT_DOUBLE_EQ(slow.area, 800000.0 / 16.0);

    // The refinement pass renders at the zoom's level.
    const ViewPlan refine = plan_view(view, 1000, 800, 1000.0, false);
    EXPECT_EQ(refine.level, 0);
    EXPECT_FALSE(refine.coarser);
}

TEST(ViewPlanTest, DragsRenderOneLevelCoarserWhateverTheThroughput)
{
    // Fit view (level 1) and full scale (level 0): a drag takes the next
    // level, at most twice enlarged, even when a pass is predicted to be
    // slow, and the refinement goes back to the zoom's level.
    for (const double scale : {0.3, 1.0}) {
        SCOPED_TRACE(scale);
        const ViewGeometry view = whole_view(1000, 800, scale);
        const int zoom_level = plan_view(view, 1000, 800, 1e12, false).level;
        for (const double throughput : {1e12, 10.0}) {
            const ViewPlan drag = plan_view(view, 1000, 800, throughput, true, true);
            EXPECT_EQ(drag.level, zoom_level + 1);
            EXPECT_TRUE(drag.coarser);
        }
        EXPECT_EQ(plan_view(view, 1000, 800, 10.0, false, true).level, zoom_level);
    }
}

TEST(ViewPlanTest, VisibleRectangleIsCoveredAndClipped)
{
    // Scrolled to (150.5, 30) at scale 0.5 in a 300 x 200 window over a
    // 1000 x 800 picture: x from 301 to 901, y from 60 to 460.
    const ViewPlan plan = plan_view(ViewGeometry{150.5, 30.0, 500.0, 400.0, 300.0, 200.0}, 1000, 800, 1e9, true);
    EXPECT_EQ(plan.rect, ZIntRect(301, 60, 901, 460));

    // Past the picture's far corner the rectangle is clipped.
    const ViewPlan edge = plan_view(ViewGeometry{400.0, 300.0, 500.0, 400.0, 300.0, 200.0}, 1000, 800, 1e9, true);
    EXPECT_EQ(edge.rect, ZIntRect(800, 600, 1000, 800));
}

TEST(ViewPlanTest, NothingToDrawWithoutContentsOrPicture)
{
    EXPECT_FALSE(plan_view(ViewGeometry{0, 0, 0, 400, 300, 200}, 1000, 800, 1e5, true).drawable);
    EXPECT_FALSE(plan_view(ViewGeometry{0, 0, 500, 400, 300, 200}, 0, 0, 1e5, true).drawable);
    // Entirely outside: drawable, but an empty rectangle.
    EXPECT_TRUE(plan_view(ViewGeometry{-5000, 0, 500, 400, 300, 200}, 1000, 800, 1e5, true).rect.is_empty());
}

} // namespace
