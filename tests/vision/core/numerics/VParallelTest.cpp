// The library's rule for OpenMP teams: small work and work inside another
// parallel region stay on the calling thread; large work gets the process's
// worker count.
#include "vision/core/numerics/VParallel.h"

#include "foundation/system/ZProcessor.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>

using namespace TavikVisionLib;

TEST(VParallel, SmallOrNestedWorkStaysSerial)
{
    EXPECT_EQ(VParallelThreads(0, 1000), 1);
    EXPECT_EQ(VParallelThreads(999, 1000), 1);
    EXPECT_EQ(VParallelThreads(16 * 16, v_parallel_min_elements), 1);
    EXPECT_EQ(VParallelThreads(1000, 1000), inq_worker_count());
    EXPECT_EQ(VParallelThreads(int64_t(6000) * 4000 * 3, v_parallel_min_elements), inq_worker_count());
    // Inside an active team, whatever the size: every member asks and every
    // one is told 1.
    std::atomic<int> asked{0}, serial{0};
#pragma omp parallel num_threads(2)
    {
        if (omp_get_num_threads() == 2) {
            ++asked;
            if (VParallelThreads(int64_t(1) << 40, 1) == 1)
                ++serial;
        }
    }
    EXPECT_EQ(asked.load(), serial.load());
}
