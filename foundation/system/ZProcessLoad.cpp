/*
 * Sizes short jobs by feeding a briefly cached count of runnable threads into a fixed rule, so
 * that most queries need no new reading while the hold time lasts.
 */
#include "foundation/system/ZProcessLoad.h"

#include "platform/PlatformCores.h"

#include <algorithm>
#include <chrono>
#include <utility>

ZProcessLoad::ZProcessLoad(Source runnable_threads, int processors, Clock time, int64_t hold)
    : source(std::move(runnable_threads)), clock(std::move(time)), n_processors(std::max(1, processors)),
      hold_ns(std::max<int64_t>(0, hold))
{
}

int64_t ZProcessLoad::steady_clock_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int ZProcessLoad::short_job_threads(int wanted, int runnable_threads, int processors)
{
    if (wanted <= 1)
        return 1;
    if (runnable_threads <= 0)
        return wanted;
    // With 8 processors and 6 runnable threads 2 are free, so a job wanting 4 gets 3; with 10
    // runnable the clamp leaves just the caller.
    const int free_cpus = std::max(0, processors - runnable_threads);
    return std::min(wanted, 1 + free_cpus);
}

int ZProcessLoad::inq_short_job_threads(int wanted)
{
    // Decided first, so a job that cannot be split never triggers a reading.
    if (wanted <= 1)
        return 1;
    return short_job_threads(wanted, inq_runnable_threads(), n_processors);
}

int ZProcessLoad::inq_runnable_threads()
{
    const int64_t now = clock();
    const int64_t at = sampled_at.load(std::memory_order_acquire);
    // Testing never first keeps now - at from overflowing; a hold of 0 makes every call read anew.
    if (at != never && now >= at && now - at < hold_ns)
        return sampled.load(std::memory_order_relaxed);
    // Two threads may read at once; either reading will do.
    const int runnable = source ? source() : 0;
    sampled.store(runnable, std::memory_order_relaxed);
    // Stored after the count, with release, so whoever acquires this time also sees that count or
    // a newer one.
    sampled_at.store(now, std::memory_order_release);
    return runnable;
}

ZProcessLoad& ZProcessLoad::process()
{
    static ZProcessLoad load([] { return platform::runnable_thread_count(); }, platform::logical_core_count());
    return load;
}
