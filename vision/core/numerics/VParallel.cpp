/*
 * Sizes a loop's OpenMP team; a surrounding region of a single thread does not count as parallel.
 */
#include "vision/core/numerics/VParallel.h"

#include "foundation/system/ZProcessor.h"

#include <omp.h>

namespace TavikVisionLib {

int VParallelThreads(int64_t work, int64_t min_work)
{
    if (work < min_work || omp_in_parallel())
        return 1;
    return inq_worker_count();
}

}  // namespace TavikVisionLib
