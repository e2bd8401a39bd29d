/*
 * Decides how many chunks a point list is worth and runs one job per chunk, on an OpenMP team
 * where that pays. Jobs share one context and may overlap in any order, so each must write to its
 * own part of it. Failures surface only after the loop.
 */
#include "vision/geometry/point/VPointChunks.h"

#include "foundation/system/ZProcessor.h"

#include <omp.h>

#include <algorithm>
#include <exception>

namespace TavikVisionLib::point_chunks {

int inq_chunk_count(int64_t n)
{
    if (n < 2 * grain || inq_worker_count() < 2)
        return 1;
    // With a grain of 32768, 100000 points give 3 chunks; from 524288 points on the cap of 16
    // applies.
    return static_cast<int>(std::min<int64_t>(max_chunks, n / grain));
}

void run(int n, void (*job)(void* context, int index), void* context)
{
    if (n <= 0)
        return;
    // Inside another parallel loop the threads are already busy.
    if (n == 1 || omp_in_parallel()) {
        for (int i = 0; i < n; ++i)
            job(context, i);
        return;
    }
    std::exception_ptr failure;
#pragma omp parallel for num_threads(std::min(n, inq_worker_count())) schedule(dynamic, 1)
    for (int i = 0; i < n; ++i) {
        // An exception may not leave an OpenMP loop body, so it is stored here and the remaining
        // jobs still run.
        try {
            job(context, i);
        } catch (...) {
#pragma omp critical(vision_point_chunks_failure)
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace TavikVisionLib::point_chunks
