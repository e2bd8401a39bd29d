#include "vision/geometry/point/VPointChunks.h"

#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"

#include <omp.h>

#include <algorithm>
#include <mutex>

namespace TavikVisionLib::point_chunks {

namespace {

BandRunnerSet& runners()
{
    static BandRunnerSet set;
    return set;
}

// Held while the runners serve a call: a second thread does not queue
// behind the first but scans on its own.
std::mutex& gate()
{
    static std::mutex m;
    return m;
}

} // namespace

int inq_chunk_count(int64_t n)
{
    if (n < 2 * grain || inq_worker_count() < 2)
        return 1;
    return static_cast<int>(std::min<int64_t>(max_chunks, n / grain));
}

void run(int n, void (*job)(void* context, int index), void* context)
{
    if (n <= 0)
        return;
    if (n > 1 && !omp_in_parallel()) {
        std::unique_lock<std::mutex> lock(gate(), std::try_to_lock);
        if (lock.owns_lock()) {
            runners().run(n, std::min(n, inq_worker_count()), job, context);
            return;
        }
    }
    for (int i = 0; i < n; ++i)
        job(context, i);
}

} // namespace TavikVisionLib::point_chunks
