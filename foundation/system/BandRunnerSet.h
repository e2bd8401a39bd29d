// BandRunnerSet: a small team of long-lived threads that runs numbered jobs
// (bands of rows) for one caller at a time and returns when all are done.
//
// Why not a thread per band per call: starting a system thread costs tens of
// microseconds, and on a machine whose cores other work keeps busy a band
// pinned to a thread that is not scheduled holds up the whole call. Here the
// helper threads are made once and sleep on a condition variable between
// calls (no spinning), every job is claimed by whichever thread is free
// first, and the calling thread claims jobs too. So when the helpers get no
// processor time the caller does the work itself and the call takes about as
// long as the serial loop would.
//
// Threads: run may be called from any thread; calls on one set are
// serialised by the set's own lock, so two threads sharing a set take turns
// instead of mixing their jobs. Different sets run independently.
#pragma once

#include "foundation/math/ZIntRect.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

class BandRunnerSet {
public:
    // The most jobs one call may hold and the most threads (the caller
    // included) that work on them.
    static constexpr int max_bands = 16;

    using Job = void (*)(void* context, int index);

    BandRunnerSet() = default;
    // Wakes and joins the helpers; no call may be running.
    ~BandRunnerSet();
    BandRunnerSet(const BandRunnerSet&) = delete;
    BandRunnerSet& operator=(const BandRunnerSet&) = delete;

    // Runs job(context, i) once for every i in 0 .. n_jobs - 1 with up to
    // n_threads threads (the caller and n_threads - 1 helpers, at most
    // max_bands together) and returns when every job has finished. Jobs run
    // in any order; what they wrote is visible to the caller afterwards. The
    // first exception a job throws is rethrown here once all jobs are done.
    void run(int n_jobs, int n_threads, Job job, void* context);

    // Helper threads made so far (they are kept for later calls).
    int inq_n_helpers() const;

    // Band i of n of r: rows r.y0 + i * h / n up to r.y0 + (i + 1) * h / n
    // (h the height, 64-bit products), all columns.
    static ZIntRect inq_band(const ZIntRect& r, int i, int n);

    // Cuts r into n bands by inq_band and runs f(band, index) for each with
    // up to n_threads threads. More bands than threads let a thread that got
    // the processor take over bands of one that did not.
    template <class F>
    void run_bands(const ZIntRect& r, int n, int n_threads, F&& f)
    {
        struct Context {
            const ZIntRect* r;
            int n;
            std::remove_reference_t<F>* f;
        } context{&r, n, &f};
        run(n, n_threads, [](void* c, int i) {
            Context& x = *static_cast<Context*>(c);
            ZIntRect band = inq_band(*x.r, i, x.n);
            (*x.f)(band, i);
        }, &context);
    }

    // Cuts r into n bands by inq_band and runs f(band, slot) for each, the
    // bands claimed one at a time by whichever of up to n_threads threads is
    // free, so a thread that gets no processor holds up at most the band it
    // is on, and one that wakes after the last band was claimed holds up
    // nothing. slot (0 .. n_threads - 1) tells the threads apart: bands of
    // one slot never run at the same time, so scratch kept per slot is safe.
    // For work whose result does not depend on where the bands are cut.
    template <class F>
    void run_claimed_bands(const ZIntRect& r, int n, int n_threads, F&& f)
    {
        if (n <= 0)
            return;
        struct Context {
            const ZIntRect* r;
            int n;
            std::remove_reference_t<F>* f;
            std::atomic<int> next{0};
        } context{&r, n, &f};
        const int n_slots = std::clamp(std::min(n_threads, n), 1, static_cast<int>(max_bands));
        run(n_slots, n_slots, [](void* c, int slot) {
            Context& x = *static_cast<Context*>(c);
            for (int i = x.next.fetch_add(1); i < x.n; i = x.next.fetch_add(1))
                (*x.f)(inq_band(*x.r, i, x.n), slot);
        }, &context);
    }

private:
    void ensure_helpers(int n);
    void helper_loop();
    // Claims and runs jobs of the current call until none is left; lock is
    // held on entry and on return.
    void work(std::unique_lock<std::mutex>& lock);

    std::mutex call_mutex;
    mutable std::mutex mutex;
    std::condition_variable wake_helpers;
    std::condition_variable wake_caller;
    std::vector<std::thread> helpers;

    // The current call, guarded by mutex.
    Job job = nullptr;
    void* context = nullptr;
    int n_jobs = 0;
    int next_job = 0;
    int unfinished = 0;
    // How many helpers the current call may use.
    int helpers_wanted = 0;
    int helpers_joined = 0;
    uint64_t generation = 0;
    bool stopping = false;
    std::exception_ptr failure;
};
