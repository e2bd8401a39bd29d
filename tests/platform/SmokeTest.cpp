// The smoke check: the platform layer answers the basic questions of the machine.
#include "platform/PlatformCores.h"

#include <gtest/gtest.h>

TEST(Smoke, CoreCountsArePositiveAndConsistent)
{
    EXPECT_GE(platform::logical_core_count(), 1);
    EXPECT_GE(platform::physical_core_count(), 1);
    EXPECT_LE(platform::physical_core_count(), platform::logical_core_count());
}
