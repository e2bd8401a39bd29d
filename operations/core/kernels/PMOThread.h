// PMOThread: one worker of the process-wide pool that runs operation kernels.
// The pool (PixelMapOperation::inq_worker_pool) holds one thread per
// processor core, capped at 16, made once per process and reused by every
// kernel run: a run gives each thread its band of up to five missing
// rectangles (set_jobs), or lets the threads claim pieces of the bands
// (set_claimed_jobs), starts the threads together (start_jobs) and waits
// for all (wait_jobs), after taking back the jobs of threads that did not
// wake in time for a claimed run (withdraw_jobs).
//
// The system thread behind a worker is started on its first run and then
// waits between runs instead of ending: starting a system thread costs tens
// of microseconds, which over a pool would be a tenth of the time of a
// full-picture copy. All workers share one hand-over, so a run wakes the
// pool with one signal and the caller is woken once, by the last worker. The
// system thread ends when the object is deleted (at process end).
//
// The thread catches whatever its jobs throw: the first exception ends its
// run, sets `failed` and is kept for the caller, which rethrows it once every
// thread is done, so one bad band never takes the process down and the pool
// stays usable for the next run.
//
// Threads: set_jobs, start_jobs, wait_jobs and the queries are called by the
// thread that runs the kernel (the editor thread); the jobs run on the worker
// between start_jobs and the end of wait_jobs. The fields handed over are
// published through the workers' shared hand-over mutex.
#pragma once

#include "operations/core/kernels/PMOJobArea.h"

#include <QThread>

#include <atomic>
#include <exception>

class PMOInternal;
class ZGeneralPixelMap;

class PMOThread : public QThread {
public:
    PMOThread();
    // Lets the current jobs finish, then ends the system thread.
    ~PMOThread() override;

    // Stores the band's jobs (nothing is owned) and clears the failure of the
    // previous run.
    void set_jobs(PMOInternal* kernel, ZGeneralPixelMap* const* input_maps, const PMOJobArea::JobTable* jobs,
                  ZGeneralPixelMap* const* output_maps, const ZIntPoint* output_positions,
                  const ZIntPoint* level_positions, int thread_index);

    // Makes the worker's jobs the pieces of a claimed run of area (see
    // PMOJobArea::run): it claims and computes pieces until none is left.
    // Clears the failure of the previous run.
    void set_claimed_jobs(PMOInternal* kernel, PMOJobArea* area, int thread_index);

    // Takes back jobs handed over by start_jobs that the worker has not
    // woken for yet: true when it did (the worker will not run them and
    // needs no waiting for), false when the worker has them already.
    bool withdraw_jobs();

    // Hands the stored jobs to the worker thread, starting it (with the
    // priority of the calling thread) on first use. False when the system
    // refused to start the thread: the jobs have not run, and the caller runs
    // them itself with run_jobs.
    bool start_jobs();
    // Blocks until the jobs handed over by start_jobs are done; returns at
    // once when none are outstanding.
    void wait_jobs();

    // The same for several workers at once, waking them with one signal and
    // waiting for the last of them: a run wakes the whole pool, and one
    // system call per thread each way would cost more than the waking.
    // started[t] tells whether threads[t] took its jobs (see start_jobs).
    static void start_jobs(PMOThread* const* threads, int n, bool* started);
    static void wait_jobs(PMOThread* const* threads, int n);

    // Runs the stored jobs in the calling thread: every job whose rectangle of
    // input 0 is not empty, in order, until one throws. What the worker does
    // for each hand-over.
    void run_jobs() noexcept;

    bool is_failed() const { return failed; }
    // The exception that ended the latest run; null when it did not fail.
    std::exception_ptr inq_failure() const { return failure; }
    // Whether the jobs stored by the latest set_jobs have been run.
    bool has_run() const { return ran; }
    int inq_thread_index() const { return thread_index; }

    // Makes the pool's threads PMOThreads and fills the pool when it is still
    // empty. Runs at start-up and again before each kernel run, so the order
    // in which the parts of the program start does not matter.
    static void install_pool();

    // How often, since the program started, a worker was woken while no
    // jobs were handed to it (a wasted round of the pool's threads).
    static long long inq_idle_wakeups();

protected:
    // The worker's loop: sleep until jobs are handed over or the object is
    // being deleted, run them, report them done.
    void run() override;

private:
    PMOInternal* kernel = nullptr;
    ZGeneralPixelMap* const* input_maps = nullptr;
    const PMOJobArea::JobTable* jobs = nullptr;
    ZGeneralPixelMap* const* output_maps = nullptr;
    const ZIntPoint* output_positions = nullptr;
    const ZIntPoint* level_positions = nullptr;
    // Set for a claimed run instead of the job table.
    PMOJobArea* claimed_area = nullptr;
    int thread_index = -1;
    bool failed = false;
    bool ran = false;
    std::exception_ptr failure;

    // Written under the hand-over mutex shared by all workers
    // (PMOThread.cpp); atomic so the caller's checks may read them without it.
    std::atomic<bool> jobs_pending{false};
    std::atomic<bool> jobs_done{true};
    std::atomic<bool> stopping{false};
};
