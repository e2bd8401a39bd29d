/*
 * Checks that a LockedPixelMap keeps its container locked for as long as it lives, and that
 * moving, assigning, resetting or destroying it releases the lock exactly once. The container's
 * lock count is the measure throughout, and inner scopes end the handles before the final count is
 * read.
 */
#include "operations/core/net/LockedPixelMap.h"

#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(LockedPixelMapTest, HoldsOneLockUntilItGoes)
{
    PixelMapContainer container(8, 4, grey8);
    {
        LockedPixelMap handle(&container);
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle.inq_map()->inq_width(), 8);
        EXPECT_EQ(container.inq_lock_count(), 1);

        // Moving hands the one lock on: it is released once, by the last owner.
        LockedPixelMap moved(std::move(handle));
        EXPECT_FALSE(handle);
        EXPECT_EQ(handle.inq_map(), nullptr);
        EXPECT_EQ(container.inq_lock_count(), 1);

        LockedPixelMap assigned;
        assigned = std::move(moved);
        EXPECT_TRUE(assigned);
        EXPECT_EQ(container.inq_lock_count(), 1);

        // Assigning over a live handle releases what it held.
        PixelMapContainer other(2, 2, grey8);
        // The temporary locks the new container, and the move assignment then has to drop the old
        // lock; otherwise container would stay at 1.
        assigned = LockedPixelMap(&other);
        EXPECT_EQ(container.inq_lock_count(), 0);
        EXPECT_EQ(other.inq_lock_count(), 1);
        assigned.reset();
        EXPECT_EQ(other.inq_lock_count(), 0);
        EXPECT_FALSE(assigned);
    }
    EXPECT_EQ(container.inq_lock_count(), 0);
}

TEST(LockedPixelMapTest, OwnedWrapperIsUnlockedThenDeleted)
{
    PixelMapContainer container(8, 8, grey8);
    {
        // Passing true hands the wrapper over to the handle. The rectangle's right and bottom are
        // exclusive: 6 - 2 = 4 wide, 5 - 2 = 3 high.
        LockedPixelMap handle(new PixelMapContainerWrapper(&container, ZIntRect(2, 2, 6, 5)), true);
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle.inq_map()->inq_width(), 4);
        EXPECT_EQ(handle.inq_map()->inq_height(), 3);
        // Locking the wrapper locks the container beneath it.
        EXPECT_EQ(container.inq_lock_count(), 1);
    }
    // The sanitizer build reports the wrapper if it leaked.
    EXPECT_EQ(container.inq_lock_count(), 0);
}

TEST(LockedPixelMapTest, EmptyHandles)
{
    LockedPixelMap none;
    EXPECT_FALSE(none);
    LockedPixelMap null_holder(nullptr);
    EXPECT_FALSE(null_holder);
    none.reset();
    EXPECT_FALSE(none);
}

} // namespace
