#include "operations/core/kernels/PMOThread.h"

#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/operation/PixelMapOperation.h"

#include <condition_variable>
#include <mutex>

namespace {

PMOThread* create_worker()
{
    return new PMOThread;
}

void destroy_worker(PMOThread* thread)
{
    delete thread;
}

// Operations constructed before the first kernel run find the factory in
// place and fill the pool themselves. Only the factory is set here: threads
// are made later, by the first operation, not during static initialisation.
const bool factory_installed = [] {
    PixelMapOperation::set_worker_factory(create_worker, destroy_worker);
    return true;
}();

// One hand-over for the whole pool: a run wakes every worker with one
// broadcast, and only the last worker to finish wakes the caller.
struct Handover {
    std::mutex mutex;
    std::condition_variable wake_workers;
    std::condition_variable wake_caller;
    // Hand-overs not finished yet.
    int outstanding = 0;
    // Threads asleep on either condition: a hand-over or the last result
    // signals only when somebody sleeps.
    int sleeping_workers = 0;
    bool caller_sleeping = false;
    // Wake-ups that found no jobs, for inq_idle_wakeups.
    long long idle_wakeups = 0;
};

// Never destroyed: the pool's threads are deleted during static destruction,
// after a static hand-over made on first use would already be gone.
Handover& handover()
{
    static Handover* h = new Handover;
    return *h;
}

} // namespace

PMOThread::PMOThread() : QThread(nullptr) {}

PMOThread::~PMOThread()
{
    Handover& h = handover();
    {
        std::lock_guard<std::mutex> guard(h.mutex);
        stopping = true;
    }
    h.wake_workers.notify_all();
    wait();
}

void PMOThread::set_jobs(PMOInternal* k, ZGeneralPixelMap* const* inputs, const PMOJobArea::JobTable* job_table,
                         ZGeneralPixelMap* const* outputs, const ZIntPoint* out_positions,
                         const ZIntPoint* lvl_positions, int index)
{
    kernel = k;
    input_maps = inputs;
    jobs = job_table;
    output_maps = outputs;
    output_positions = out_positions;
    level_positions = lvl_positions;
    claimed_area = nullptr;
    thread_index = index;
    failed = false;
    ran = false;
    failure = nullptr;
}

void PMOThread::set_claimed_jobs(PMOInternal* k, PMOJobArea* area, int index)
{
    set_jobs(k, nullptr, nullptr, nullptr, nullptr, nullptr, index);
    claimed_area = area;
}

bool PMOThread::withdraw_jobs()
{
    Handover& h = handover();
    std::lock_guard<std::mutex> guard(h.mutex);
    if (!jobs_pending)
        return false;
    jobs_pending = false;
    jobs_done = true;
    --h.outstanding;
    return true;
}

void PMOThread::run()
{
    Handover& h = handover();
    for (;;) {
        std::unique_lock<std::mutex> lock(h.mutex);
        while (!jobs_pending && !stopping) {
            ++h.sleeping_workers;
            h.wake_workers.wait(lock);
            --h.sleeping_workers;
            if (!jobs_pending && !stopping)
                ++h.idle_wakeups;
        }
        if (!jobs_pending)
            return;
        jobs_pending = false;
        lock.unlock();
        run_jobs();
        lock.lock();
        jobs_done = true;
        if (--h.outstanding == 0 && h.caller_sleeping)
            h.wake_caller.notify_all();
    }
}

long long PMOThread::inq_idle_wakeups()
{
    Handover& h = handover();
    std::lock_guard<std::mutex> guard(h.mutex);
    return h.idle_wakeups;
}

bool PMOThread::start_jobs()
{
    bool started = false;
    PMOThread* self = this;
    start_jobs(&self, 1, &started);
    return started;
}

void PMOThread::wait_jobs()
{
    PMOThread* self = this;
    wait_jobs(&self, 1);
}

void PMOThread::start_jobs(PMOThread* const* threads, int n, bool* started)
{
    for (int t = 0; t < n; ++t) {
        PMOThread* thread = threads[t];
        if (!thread->isRunning())
            thread->start(QThread::InheritPriority);
        started[t] = thread->isRunning();
    }
    Handover& h = handover();
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(h.mutex);
        int handed = 0;
        for (int t = 0; t < n; ++t) {
            if (!started[t])
                continue;
            threads[t]->jobs_done = false;
            threads[t]->jobs_pending = true;
            ++h.outstanding;
            ++handed;
        }
        // A run kept on the calling thread hands nothing over: waking the
        // sleeping pool for it would cost every worker a pointless round.
        wake = handed > 0 && h.sleeping_workers > 0;
    }
    if (wake)
        h.wake_workers.notify_all();
}

void PMOThread::wait_jobs(PMOThread* const* threads, int n)
{
    auto all_done = [&] {
        for (int t = 0; t < n; ++t)
            if (!threads[t]->jobs_done)
                return false;
        return true;
    };
    Handover& h = handover();
    std::unique_lock<std::mutex> lock(h.mutex);
    h.caller_sleeping = true;
    h.wake_caller.wait(lock, all_done);
    h.caller_sleeping = false;
}

void PMOThread::run_jobs() noexcept
{
    ran = true;
    if (!kernel || (!jobs && !claimed_area))
        return;
    try {
        if (claimed_area) {
            claimed_area->run_claimed_pieces(kernel, thread_index);
            return;
        }
        for (int k = 0; k < PMOJobArea::max_rects; ++k) {
            const ZIntRect* rects = (*jobs)[k];
            // A band with no rows of this rectangle has nothing to do.
            if (rects[0].is_empty())
                continue;
            kernel->apply_to_region(input_maps, rects, output_maps, output_positions[k], level_positions[k],
                                    thread_index);
        }
    } catch (...) {
        failed = true;
        failure = std::current_exception();
    }
}

void PMOThread::install_pool()
{
    (void)factory_installed;
    if (PixelMapOperation::inq_worker_pool().empty()) {
        PixelMapOperation::set_worker_factory(create_worker, destroy_worker);
        PixelMapOperation::ensure_worker_pool();
    }
}
