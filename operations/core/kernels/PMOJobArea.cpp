#include "operations/core/kernels/PMOJobArea.h"

#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/kernels/PMOThread.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cstdint>

namespace {

// Containers locked by the run, unlocked on every way out. A lock that gave
// no map counted nothing, so it is not undone.
class ContainerLocks {
public:
    ContainerLocks() = default;
    ContainerLocks(const ContainerLocks&) = delete;
    ContainerLocks& operator=(const ContainerLocks&) = delete;
    ~ContainerLocks() { release(); }

    // The map of the container, or null (nothing counted) for a null
    // container or one that gave no map.
    ZGeneralPixelMap* lock(PixelMapContainerBase* c, bool refresh)
    {
        if (!c)
            return nullptr;
        ZGeneralPixelMap* map = refresh ? c->lock() : c->lock_without_refresh();
        if (map)
            held[n_held++] = c;
        return map;
    }

    void release()
    {
        while (n_held > 0)
            held[--n_held]->unlock();
    }

    bool is_empty() const { return n_held == 0; }

private:
    PixelMapContainerBase* held[2 * PMOJobArea::max_ports] = {};
    int n_held = 0;
};

// Waits for the threads a run started, also when the run is left by an
// exception, so no worker outlives the maps it writes.
class StartedThreads {
public:
    StartedThreads() = default;
    StartedThreads(const StartedThreads&) = delete;
    StartedThreads& operator=(const StartedThreads&) = delete;
    ~StartedThreads() { wait_all(); }

    // Starts the collected threads together; those the system refused to
    // start are left to the caller (false in started()).
    void start_all()
    {
        PMOThread::start_jobs(threads, n, taken);
        n_started = n;
    }
    void wait_all()
    {
        if (n_started == 0)
            return;
        PMOThread* running[PMOJobArea::max_bands] = {};
        int k = 0;
        for (int i = 0; i < n_started; ++i)
            if (taken[i])
                running[k++] = threads[i];
        PMOThread::wait_jobs(running, k);
        n_started = 0;
    }

    // Takes the jobs back from started threads that have not woken for them
    // yet; they need no waiting for.
    void withdraw_unwoken()
    {
        for (int i = 0; i < n_started; ++i)
            if (taken[i] && threads[i]->withdraw_jobs())
                taken[i] = false;
    }

    void add(PMOThread* t) { threads[n++] = t; }
    int count() const { return n; }
    PMOThread* at(int i) const { return threads[i]; }
    bool started(int i) const { return taken[i]; }

private:
    PMOThread* threads[PMOJobArea::max_bands] = {};
    bool taken[PMOJobArea::max_bands] = {};
    int n = 0;
    int n_started = 0;
};

// Ceiling of v / d for v >= 0, d > 0.
int ceil_div(int v, int d)
{
    return (v - 1 + d) / d;
}

// floor(t * h / n) without overflow for any image height.
int band_row(int t, int h, int n)
{
    return static_cast<int>(static_cast<int64_t>(t) * h / n);
}

} // namespace

PMOJobArea::PMOJobArea(int n_in, int n_out, int lvl, int kernel_mode, const bool* whole)
    : n_inputs(n_in), n_outputs(n_out), level(lvl), mode(kernel_mode), whole_inputs(whole)
{
}

int PMOJobArea::inq_run_threads(long long pixels, double time_per_pixel_ms, int pool_size)
{
    if (pool_size <= 1)
        return pool_size < 1 ? 0 : 1;
    if (!(time_per_pixel_ms > 0.0))
        return pixels < unmeasured_pixel_limit ? 1 : pool_size;
    if (pixels < serial_pixel_limit &&
        time_per_pixel_ms * static_cast<double>(pixels) * pool_size < serial_time_limit_ms)
        return 1;
    return pool_size;
}

bool PMOJobArea::cut_into_bands(int bands)
{
    n_bands = bands < 1 ? 1 : (bands > max_bands ? max_bands : bands);
    bool made = false;
    for (int k = 0; k < max_rects; ++k) {
        ZIntRect cur = missing[k];
        if (!cur.is_empty() && mode == KIM_COPY_BASE)
            copy_base_outside_inputs(cur);
        if (cur.is_empty()) {
            for (int t = 0; t < n_bands; ++t)
                job_rects[t][k][0] = ZIntRect();
            continue;
        }
        cut_rect(k, cur);
        made = true;
    }
    return made;
}

void PMOJobArea::copy_base_outside_inputs(ZIntRect& cur)
{
    const int scale = 1 << level;
    ContainerLocks locks;
    ZGeneralPixelMap* base = nullptr;
    ZGeneralPixelMap* outputs[max_ports] = {};
    bool locked = false;

    for (int i = 1; i < n_inputs && !cur.is_empty(); ++i) {
        if (covered[i].contains(cur))
            continue;
        ZIntRect pieces[4];
        cur.subtract(covered[i], pieces);
        for (const ZIntRect& q : pieces) {
            if (q.is_empty())
                continue;
            ZIntRect source = q;
            source.translate(ZIntPoint(-covered[0].x0, -covered[0].y0));
            source.shift_right(level);
            // A piece thinner than one pixel of the level vanishes here.
            if (source.is_empty())
                continue;
            if (!locked) {
                locked = true;
                base = locks.lock(input_containers[0], true);
                for (int j = 0; j < n_outputs; ++j)
                    outputs[j] = locks.lock(output_containers[j], false);
            }
            if (!base) {
                map_missing = true;
                continue;
            }
            const ZIntPoint at((q.x0 - output_area.x0) / scale, (q.y0 - output_area.y0) / scale);
            for (int j = 0; j < n_outputs; ++j) {
                if (outputs[j])
                    outputs[j]->copy_area(*base, source, at);
                else if (output_containers[j])
                    map_missing = true;
            }
        }
        cur.intersect(covered[i]);
    }
}

void PMOJobArea::cut_rect(int k, const ZIntRect& cur)
{
    const int scale = 1 << level;
    const int w = ceil_div(cur.x1 - cur.x0, scale);
    const int h = ceil_div(cur.y1 - cur.y0, scale);
    const int n = n_bands;

    for (int t = 0; t < n; ++t) {
        const int r = band_row(t, h, n);
        // Without inputs nothing below marks the band, which then runs nothing.
        if (n_inputs == 0)
            job_rects[t][k][0] = ZIntRect();
        output_positions[t][k] = ZIntPoint((cur.x0 - output_area.x0) / scale, (cur.y0 - output_area.y0) / scale + r);
        level_positions[t][k] = ZIntPoint(cur.x0 / scale, cur.y0 / scale + r);
        for (int i = 0; i < n_inputs; ++i) {
            int x = 0;
            int y = 0;
            int wi = w;
            int hi = h;
            if (is_whole(i)) {
                wi = ceil_div(covered[i].x1 - covered[i].x0, scale);
                hi = ceil_div(covered[i].y1 - covered[i].y0, scale);
            } else {
                x = (cur.x0 - covered[i].x0) / scale;
                y = (cur.y0 - covered[i].y0) / scale;
            }
            job_rects[t][k][i] = ZIntRect(x, y + band_row(t, hi, n), x + wi, y + band_row(t + 1, hi, n));
        }
    }
}

bool PMOJobArea::band_has_work(int band) const
{
    for (int k = 0; k < max_rects; ++k)
        if (!job_rects[band][k][0].is_empty())
            return true;
    return false;
}

PMOJobArea::Outcome PMOJobArea::run_unthreaded(PMOInternal* kernel)
{
    bool ran = false;
    for (int k = 0; k < max_rects; ++k) {
        if (job_rects[0][k][0].is_empty())
            continue;
        kernel->apply_to_region_unthreaded(input_containers, job_rects[0][k], output_containers,
                                           output_positions[0][k], level_positions[0][k]);
        ran = true;
    }
    return ran ? Outcome::done : Outcome::nothing_run;
}

PMOJobArea::Outcome PMOJobArea::run(PMOInternal* kernel, PMOThread* const* threads, int n_threads)
{
    failure = nullptr;
    if (!kernel->is_multithreaded())
        return run_unthreaded(kernel);

    ContainerLocks locks;
    bool complete = true;
    for (int i = 0; i < n_inputs; ++i) {
        input_maps[i] = locks.lock(input_containers[i], true);
        if (input_containers[i] && !input_maps[i])
            complete = false;
    }
    // A kernel writing into a missing map would write into nothing.
    for (int j = 0; j < n_outputs; ++j) {
        output_maps[j] = locks.lock(output_containers[j], false);
        if (output_containers[j] && !output_maps[j])
            complete = false;
    }
    if (!complete)
        return Outcome::no_map;

    // On more than one thread the bands are claimed: a cut-independent
    // kernel's in pieces, any other kernel's whole, as they were cut.
    const int n = n_bands < n_threads ? n_bands : n_threads;
    const Outcome outcome = n > 1 ? run_claimed(kernel, threads, n) : run_fixed(kernel, threads, n);
    locks.release();
    return outcome;
}

PMOJobArea::Outcome PMOJobArea::run_fixed(PMOInternal* kernel, PMOThread* const* threads, int n)
{
    bool any = false;
    {
        StartedThreads started;
        for (int t = 0; t < n; ++t) {
            PMOThread* thread = threads[t];
            thread->set_jobs(kernel, input_maps, &job_rects[t], output_maps, output_positions[t],
                             level_positions[t], t);
            // A band without rows in any rectangle needs no thread.
            if (!band_has_work(t))
                continue;
            any = true;
            // The calling thread takes band 0 itself instead of idling: one
            // worker fewer to wake, which on a virtual machine costs more
            // than a small band's pixels.
            if (t > 0)
                started.add(thread);
        }
        started.start_all();
        if (n > 0 && band_has_work(0))
            threads[0]->run_jobs();
        // A thread the system refused to start leaves its band to us rather
        // than leave its rows uncomputed.
        for (int i = 0; i < started.count(); ++i)
            if (!started.started(i))
                started.at(i)->run_jobs();
        started.wait_all();
    }
    for (int t = 0; t < n; ++t)
        if (threads[t]->is_failed() && !failure)
            failure = threads[t]->inq_failure();
    // Bands beyond a pool shorter than the cut (the caller cuts no more bands
    // than it has threads; this only keeps rows from being skipped) run here
    // on the first thread object, after its own failure was collected.
    for (int t = n; t < n_bands && n > 0 && !failure; ++t) {
        if (!band_has_work(t))
            continue;
        any = true;
        threads[0]->set_jobs(kernel, input_maps, &job_rects[t], output_maps, output_positions[t],
                             level_positions[t], t);
        threads[0]->run_jobs();
        if (threads[0]->is_failed())
            failure = threads[0]->inq_failure();
    }
    if (failure)
        return Outcome::failed;
    return any ? Outcome::done : Outcome::nothing_run;
}

PMOJobArea::Outcome PMOJobArea::run_claimed(PMOInternal* kernel, PMOThread* const* threads, int n)
{
    bool any = false;
    for (int t = 0; t < n_bands && !any; ++t)
        any = band_has_work(t);
    if (!any)
        return Outcome::nothing_run;
    claimed_pieces = kernel->is_cut_independent() ? pieces_per_band : 1;
    next_piece.store(0, std::memory_order_relaxed);
    {
        StartedThreads started;
        for (int t = 0; t < n; ++t) {
            threads[t]->set_claimed_jobs(kernel, this, t);
            if (t > 0)
                started.add(threads[t]);
        }
        started.start_all();
        // The calling thread claims pieces too, and so takes over the pieces
        // of threads the system refused to start or has not woken yet.
        threads[0]->run_jobs();
        started.withdraw_unwoken();
        started.wait_all();
    }
    for (int t = 0; t < n; ++t)
        if (threads[t]->is_failed() && !failure)
            failure = threads[t]->inq_failure();
    return failure ? Outcome::failed : Outcome::done;
}

void PMOJobArea::run_claimed_pieces(PMOInternal* kernel, int thread_index)
{
    const int pieces = claimed_pieces;
    const int n_pieces = n_bands * pieces;
    ZIntRect rects[max_ports];
    for (int j = next_piece.fetch_add(1, std::memory_order_relaxed); j < n_pieces;
         j = next_piece.fetch_add(1, std::memory_order_relaxed)) {
        const int t = j / pieces;
        const int p = j % pieces;
        for (int k = 0; k < max_rects; ++k) {
            if (job_rects[t][k][0].is_empty())
                continue;
            if (pieces == 1) {
                // A whole band, with its own index as in a fixed run.
                kernel->apply_to_region(input_maps, job_rects[t][k], output_maps, output_positions[t][k],
                                        level_positions[t][k], t);
                continue;
            }
            ZIntPoint output_position;
            ZIntPoint level_position;
            inq_piece(t, k, p, rects, output_position, level_position);
            if (rects[0].is_empty())
                continue;
            kernel->apply_to_region(input_maps, rects, output_maps, output_position, level_position, thread_index);
        }
    }
}

void PMOJobArea::inq_piece(int t, int k, int p, ZIntRect* rects, ZIntPoint& output_position,
                           ZIntPoint& level_position) const
{
    const int n = n_inputs > 0 ? n_inputs : 1;
    for (int i = 0; i < n; ++i) {
        const ZIntRect& r = job_rects[t][k][i];
        const int h = r.y1 - r.y0;
        rects[i] = ZIntRect(r.x0, r.y0 + band_row(p, h, pieces_per_band), r.x1,
                            r.y0 + band_row(p + 1, h, pieces_per_band));
    }
    const int dy = rects[0].y0 - job_rects[t][k][0].y0;
    output_position = ZIntPoint(output_positions[t][k].x, output_positions[t][k].y + dy);
    level_position = ZIntPoint(level_positions[t][k].x, level_positions[t][k].y + dy);
}
