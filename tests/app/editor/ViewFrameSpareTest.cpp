// The view's spare frame: kept, handed out once to a frame of its shape,
// let go for any other.
#include "app/editor/ViewFrameSpare.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

namespace {

TEST(ViewFrameSpareTest, HandsTheKeptMapOutOnceToAFrameOfItsShape)
{
    ViewFrameSpare::release();
    auto* map = new ZGeneralPixelMap(7, 5, bgra8);
    ViewFrameSpare::keep(map);
    EXPECT_EQ(ViewFrameSpare::take(7, 5, bgra8).get(), map);
    EXPECT_EQ(ViewFrameSpare::take(7, 5, bgra8), nullptr);

    // Another width, height or type lets the spare go: it is not there for
    // the right shape afterwards either.
    const struct {
        int width, height, type;
    } others[] = {{6, 5, bgra8}, {7, 4, bgra8}, {7, 5, bgra16}};
    for (const auto& o : others) {
        ViewFrameSpare::keep(new ZGeneralPixelMap(7, 5, bgra8));
        EXPECT_EQ(ViewFrameSpare::take(o.width, o.height, o.type), nullptr);
        EXPECT_EQ(ViewFrameSpare::take(7, 5, bgra8), nullptr);
    }

    // A later frame replaces the one kept; a view of pixels it does not own
    // is never kept; release lets the spare go.
    ViewFrameSpare::keep(new ZGeneralPixelMap(7, 5, bgra8));
    auto* later = new ZGeneralPixelMap(7, 5, bgra8);
    ViewFrameSpare::keep(later);
    EXPECT_EQ(ViewFrameSpare::take(7, 5, bgra8).get(), later);
    ZGeneralPixelMap owner(7, 5, bgra8);
    auto* view = new ZGeneralPixelMap();
    view->alias(owner);
    ViewFrameSpare::keep(view);
    EXPECT_EQ(ViewFrameSpare::take(7, 5, bgra8), nullptr);
    ViewFrameSpare::keep(new ZGeneralPixelMap(7, 5, bgra8));
    ViewFrameSpare::release();
    EXPECT_EQ(ViewFrameSpare::take(7, 5, bgra8), nullptr);
}

// keep_only keeps a spare of the coming frame's shape and lets any other go;
// from then on a map of another shape is not kept, until a release forgets
// the shape.
TEST(ViewFrameSpareTest, KeepsTheSpareOnlyForAFrameOfItsShape)
{
    ViewFrameSpare::release();
    const struct {
        int width, height, type;
        bool kept;
    } shapes[] = {{7, 5, bgra8, true}, {6, 5, bgra8, false}, {7, 4, bgra8, false}, {7, 5, bgra16, false}};
    for (const auto& s : shapes) {
        auto* map = new ZGeneralPixelMap(7, 5, bgra8);
        ViewFrameSpare::keep(map);
        ViewFrameSpare::keep_only(s.width, s.height, s.type);
        EXPECT_EQ(ViewFrameSpare::is_kept(), s.kept) << s.width << " x " << s.height << ", type " << s.type;
        EXPECT_EQ(ViewFrameSpare::take(7, 5, bgra8).get(), s.kept ? map : nullptr);
    }
    ViewFrameSpare::keep_only(7, 5, bgra8);
    EXPECT_FALSE(ViewFrameSpare::is_kept());

    auto* fitting = new ZGeneralPixelMap(7, 5, bgra8);
    ViewFrameSpare::keep(fitting);
    ViewFrameSpare::keep(new ZGeneralPixelMap(6, 5, bgra8));
    EXPECT_EQ(ViewFrameSpare::take(7, 5, bgra8).get(), fitting) << "a map of another shape replaced the spare";
    ViewFrameSpare::keep(new ZGeneralPixelMap(7, 5, bgra16));
    EXPECT_FALSE(ViewFrameSpare::is_kept());
    ViewFrameSpare::release();
    ViewFrameSpare::keep(new ZGeneralPixelMap(6, 5, bgra8));
    EXPECT_TRUE(ViewFrameSpare::is_kept());
    ViewFrameSpare::release();
}

} // namespace
