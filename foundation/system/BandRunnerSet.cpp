#include "foundation/system/BandRunnerSet.h"

#include <algorithm>

BandRunnerSet::~BandRunnerSet()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
    }
    wake_helpers.notify_all();
    for (std::thread& t : helpers)
        t.join();
}

int BandRunnerSet::inq_n_helpers() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return static_cast<int>(helpers.size());
}

ZIntRect BandRunnerSet::inq_band(const ZIntRect& r, int i, int n)
{
    const long long h = static_cast<long long>(r.y1) - r.y0;
    const int top = static_cast<int>(r.y0 + (i * h) / n);
    const int bottom = static_cast<int>(r.y0 + ((i + 1) * h) / n);
    return ZIntRect(r.x0, top, r.x1, bottom);
}

void BandRunnerSet::ensure_helpers(int n)
{
    // Called with call_mutex held and no call running, so the helpers'
    // list is not read by anybody else while it grows.
    while (static_cast<int>(helpers.size()) < n) {
        try {
            helpers.emplace_back([this] { helper_loop(); });
        } catch (const std::system_error&) {
            // No more threads to be had: the ones there are (and the
            // caller) do the work.
            break;
        }
    }
}

void BandRunnerSet::run(int jobs, int n_threads, Job f, void* ctx)
{
    if (jobs <= 0 || !f)
        return;
    std::lock_guard<std::mutex> call_guard(call_mutex);
    const int wanted = std::clamp(std::min(n_threads, jobs), 1, max_bands) - 1;
    if (wanted == 0) {
        for (int i = 0; i < jobs; ++i)
            f(ctx, i);
        return;
    }
    ensure_helpers(wanted);

    std::unique_lock<std::mutex> lock(mutex);
    job = f;
    context = ctx;
    n_jobs = jobs;
    next_job = 0;
    unfinished = jobs;
    helpers_wanted = std::min(wanted, static_cast<int>(helpers.size()));
    helpers_joined = 0;
    failure = nullptr;
    ++generation;
    lock.unlock();
    if (helpers_wanted > 0)
        wake_helpers.notify_all();
    lock.lock();

    work(lock);
    wake_caller.wait(lock, [this] { return unfinished == 0; });
    // Helpers that wake from now on find no job and sleep again.
    job = nullptr;
    context = nullptr;
    std::exception_ptr first = failure;
    failure = nullptr;
    lock.unlock();
    if (first)
        std::rethrow_exception(first);
}

void BandRunnerSet::work(std::unique_lock<std::mutex>& lock)
{
    while (job && next_job < n_jobs) {
        const int index = next_job++;
        Job f = job;
        void* ctx = context;
        lock.unlock();
        std::exception_ptr thrown;
        try {
            f(ctx, index);
        } catch (...) {
            thrown = std::current_exception();
        }
        lock.lock();
        if (thrown && !failure)
            failure = thrown;
        if (--unfinished == 0)
            wake_caller.notify_all();
    }
}

void BandRunnerSet::helper_loop()
{
    std::unique_lock<std::mutex> lock(mutex);
    uint64_t seen = generation;
    for (;;) {
        wake_helpers.wait(lock, [&] { return stopping || generation != seen; });
        if (stopping)
            return;
        seen = generation;
        // Only as many helpers as the call asked for take part.
        if (helpers_joined >= helpers_wanted)
            continue;
        ++helpers_joined;
        work(lock);
    }
}
