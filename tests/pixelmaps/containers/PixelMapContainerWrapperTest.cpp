// PixelMapContainerWrapper: a rectangle of another holder seen as a map of
// its own, without copying pixels.
#include "tests/pixelmaps/support/PixelMapContainerTestSupport.h"
#include "tests/pixelmaps/support/PixelMapTestSupport.h"

#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pixel_map_container_test;
using pixel_map_test::fill_noise;

namespace {

class PixelMapContainerWrapperTest : public ContainerFixture {};

// The bytes of pixel (x, y) of two maps are the same.
bool same_pixel(const ZGeneralPixelMap& a, int ax, int ay, const ZGeneralPixelMap& b, int bx, int by)
{
    const int bpp = a.inq_bytes_per_pixel();
    // The sizes are compared first, so maps with different bytes per pixel count as unequal and no
    // bytes are read with the wrong length.
    return bpp == b.inq_bytes_per_pixel()
           && std::memcmp(a.inq_row(ay) + ax * bpp, b.inq_row(by) + bx * bpp, static_cast<size_t>(bpp)) == 0;
}

class PixelMapContainerWrapperTypeTest : public ContainerFixture, public ::testing::WithParamInterface<int> {};

TEST_P(PixelMapContainerWrapperTypeTest, ViewShowsTheRectangleOfTheContainer)
{
    const int type = GetParam();
    PixelMapContainer c(500, 400, type);
    fill_noise(*c.lock(), 21);
    c.unlock();

    // The rectangle is left, top, right, bottom, with right and bottom excluded: 110 - 10 = 100
    // wide and 70 - 20 = 50 high.
    PixelMapContainerWrapper w(&c, ZIntRect(10, 20, 110, 70));
    EXPECT_EQ(w.inq_width(), 100);
    EXPECT_EQ(w.inq_height(), 50);
    EXPECT_EQ(w.inq_pixel_type(), type);

    ZGeneralPixelMap* view = w.lock();
    ZGeneralPixelMap* whole = c.lock();
    // The wrapper's lock holds one lock on the container and the test's own lock is the second.
    // The wrapper keeps a separate count of its own.
    EXPECT_EQ(c.inq_lock_count(), 2);
    EXPECT_EQ(w.inq_lock_count(), 1);
    EXPECT_EQ(view->inq_width(), 100);
    EXPECT_EQ(view->inq_height(), 50);
    EXPECT_EQ(view->inq_pixel_type(), type);
    EXPECT_FALSE(view->inq_owns_data());
    EXPECT_TRUE(same_pixel(*view, 0, 0, *whole, 10, 20));
    // The view's last pixel: 10 + 99 = 109 across and 20 + 49 = 69 down.
    EXPECT_TRUE(same_pixel(*view, 99, 49, *whole, 109, 69));
    // Writing through the view writes the container's pixels.
    std::memset(view->inq_row(7) + 5 * view->inq_bytes_per_pixel(), 0xA5,
                static_cast<size_t>(view->inq_bytes_per_pixel()));
    // Pixel (5, 7) of the view is pixel (15, 27) of the container.
    EXPECT_EQ(whole->inq_row(27)[15 * whole->inq_bytes_per_pixel()], 0xA5);
    c.unlock();
    w.unlock();
    EXPECT_TRUE(c.is_unlocked());
    EXPECT_EQ(w.inq_lock_count(), 0);
    // The wrapper counts nothing with the manager.
    EXPECT_EQ(manager().inq_total_bytes(), baseline_total + container_bytes + map_bytes(500, 400, type));
}

INSTANTIATE_TEST_SUITE_P(PixelTypes, PixelMapContainerWrapperTypeTest, ::testing::Values(grey8, bgra16, quad64));

TEST_F(PixelMapContainerWrapperTest, SetAreaDropsTheViewAndTheNextLockBuildsANewOne)
{
    PixelMapContainer c(64, 48, bgra8);
    fill_noise(*c.lock(), 4);
    c.unlock();
    PixelMapContainerWrapper w(&c, ZIntRect(1, 2, 11, 12));
    // Locking once first makes the wrapper build a view of the old rectangle, which set_area then
    // has to drop.
    w.lock();
    w.unlock();

    // The new area is 60 - 30 = 30 by 48 - 20 = 28 and reaches exactly to the bottom row of the
    // map.
    w.set_area(&c, ZIntRect(30, 20, 60, 48));
    EXPECT_EQ(w.inq_width(), 30);
    EXPECT_EQ(w.inq_height(), 28);
    ZGeneralPixelMap* view = w.lock();
    ZGeneralPixelMap* whole = c.lock();
    EXPECT_EQ(view->inq_width(), 30);
    EXPECT_EQ(view->inq_height(), 28);
    EXPECT_TRUE(same_pixel(*view, 0, 0, *whole, 30, 20));
    c.unlock();
    w.unlock();
}

TEST_F(PixelMapContainerWrapperTest, KeptViewFollowsTheMapAfterAPageOut)
{
    PixelMapContainer c(64, 48, grey16);
    fill_noise(*c.lock(), 8);
    c.unlock();
    PixelMapContainerWrapper w(&c, ZIntRect(5, 6, 25, 26));
    w.lock();
    w.unlock();

    // Another map takes the place of the one the view was made on.
    c.swap_out();
    // With the same size and type, this map may well be given the memory just freed. A view still
    // pointing there would then show the wrong pixels.
    PixelMapContainer other(64, 48, grey16);
    other.lock();
    other.unlock();

    ZGeneralPixelMap* view = w.lock();
    ZGeneralPixelMap* whole = c.lock();
    // The view has to start at row 6, 5 pixels in, at 2 bytes per grey16 pixel, in the map that
    // was read back.
    EXPECT_EQ(view->inq_data(), whole->inq_row(6) + 5 * 2);
    EXPECT_TRUE(same_pixel(*view, 3, 4, *whole, 8, 10));
    c.unlock();
    w.unlock();
}

TEST_F(PixelMapContainerWrapperTest, WrapperOfAWrapperAddsTheOffsets)
{
    PixelMapContainer c(100, 80, bgra8);
    fill_noise(*c.lock(), 12);
    c.unlock();
    PixelMapContainerWrapper outer(&c, ZIntRect(20, 10, 90, 70));
    PixelMapContainerWrapper inner(&outer, ZIntRect(5, 5, 15, 25));
    // Known before any lock, as the type is passed on from the container through the outer
    // wrapper.
    EXPECT_EQ(inner.inq_pixel_type(), bgra8);
    ZGeneralPixelMap* view = inner.lock();
    // Locking the inner wrapper locks the outer one, which locks the container; one unlock of the
    // inner undoes the chain.
    EXPECT_EQ(outer.inq_lock_count(), 1);
    EXPECT_EQ(c.inq_lock_count(), 1);
    ZGeneralPixelMap* whole = c.lock();
    EXPECT_EQ(view->inq_width(), 10);
    EXPECT_EQ(view->inq_height(), 20);
    // The offsets add up: 20 + 5 = 25 across and 10 + 5 = 15 down.
    EXPECT_TRUE(same_pixel(*view, 0, 0, *whole, 25, 15));
    c.unlock();
    inner.unlock();
    EXPECT_TRUE(c.is_unlocked());
    EXPECT_EQ(outer.inq_lock_count(), 0);

    // The inner view follows the outer one when the container's map moved.
    c.swap_out();
    view = inner.lock();
    whole = c.lock();
    EXPECT_EQ(view->inq_data(), whole->inq_row(15) + 25 * 4);
    c.unlock();
    inner.unlock();
}

TEST_F(PixelMapContainerWrapperTest, LockWithoutRefreshPassesThrough)
{
    ZGeneralPixelMap lent(40, 40, grey8);
    PixelMapContainer c(&lent, false);
    c.set_discard_count(1);
    PixelMapContainerWrapper w(&c, ZIntRect(0, 0, 10, 10));
    // Takes the container's own lock_without_refresh, so the pending discard does not happen. The
    // area starts at (0, 0), so both data pointers are equal.
    ZGeneralPixelMap* view = w.lock_without_refresh();
    EXPECT_EQ(view->inq_data(), lent.inq_data());
    // The discard waits until no lock is left, so this must come before the next lock.
    w.unlock();
    // lock discards the lent map, and the view moves to the fresh one.
    view = w.lock();
    EXPECT_NE(view->inq_data(), lent.inq_data());
    w.unlock();
}

TEST_F(PixelMapContainerWrapperTest, ArraysOfWrappersStartEmpty)
{
    ErrorCapture errors;
    PixelMapContainer c(8, 8, grey8);
    auto* wrappers = new PixelMapContainerWrapper[3];
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(wrappers[i].inq_width(), 0);
        EXPECT_EQ(wrappers[i].inq_height(), 0);
        EXPECT_EQ(wrappers[i].inq_container(), nullptr);
    }
    // Locking a wrapper that points nowhere is a program error, not a crash.
    EXPECT_EQ(wrappers[0].lock(), nullptr);
    EXPECT_EQ(errors.reports, 1);
    // A wrapper built empty becomes usable once it is given an area, here 6 - 2 = 4 pixels wide.
    wrappers[1].set_area(&c, ZIntRect(2, 2, 6, 6));
    EXPECT_EQ(wrappers[1].lock()->inq_width(), 4);
    wrappers[1].unlock();
    delete[] wrappers;
    EXPECT_TRUE(c.is_unlocked());
}

TEST_F(PixelMapContainerWrapperTest, SetAreaWhileLockedIsRefused)
{
    ErrorCapture errors;
    PixelMapContainer c(20, 20, grey8);
    PixelMapContainerWrapper w(&c, ZIntRect(0, 0, 10, 10));
    ZGeneralPixelMap* view = w.lock();
    // Changing the area or dropping the view would pull the map away from the caller holding it,
    // so both calls are refused, each with one report.
    w.set_area(&c, ZIntRect(5, 5, 8, 8));
    w.release_view();
    EXPECT_EQ(errors.reports, 2);
    EXPECT_EQ(w.inq_width(), 10);
    // The view in use is still the one handed out.
    EXPECT_EQ(view->inq_width(), 10);
    w.unlock();
    // Accepted now that the lock is gone: 8 - 5 = 3 pixels wide.
    w.set_area(&c, ZIntRect(5, 5, 8, 8));
    EXPECT_EQ(w.inq_width(), 3);
}

} // namespace
