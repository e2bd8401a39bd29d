#pragma once
// The library's rule for OpenMP teams: a loop runs on the process's worker
// count only when its work is large enough to repay starting a team and no
// other parallel region is running around it. A small warp or a call from
// inside another worker's loop stays on the calling thread, where a team
// would only wait for busy processors.
#include <cstdint>

namespace TavikVisionLib {

// The threads for a loop of `work` units (pixels, elements, products...):
// 1 below min_work or inside an active parallel region, else
// inq_worker_count(). Use with "num_threads(t) if (t > 1)".
int VParallelThreads(int64_t work, int64_t min_work);

// Units of work below which the element-wise conversions and copies of
// images stay serial: about a 256 x 256 single-layer image.
constexpr int64_t v_parallel_min_elements = int64_t(1) << 16;

}  // namespace TavikVisionLib
