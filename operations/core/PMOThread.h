// PMOThread: one worker of the process-wide pool that runs operation kernels.
// The pool (PixelMapOperation::inq_worker_pool) holds one thread per
// processor core, capped at 16, made once per process and reused by every
// kernel run: a run gives each thread its band of up to five missing
// rectangles (set_jobs), starts the threads together and waits for all.
//
// The thread catches whatever its jobs throw: the first exception ends its
// run, sets `failed` and is kept for the caller, which rethrows it once every
// thread is done, so one bad band never takes the process down and the pool
// stays usable for the next run.
//
// Threads: set_jobs, start and the queries are called by the thread that runs
// the kernel (the editor thread) while the worker is idle; run happens on the
// worker between start and wait.
#pragma once

#include "operations/core/PMOJobArea.h"

#include <QThread>

#include <exception>

class PMOInternal;
class ZGeneralPixelMap;

class PMOThread : public QThread {
public:
    PMOThread();
    // Waits for a run still going.
    ~PMOThread() override;

    // Stores the band's jobs (nothing is owned) and clears the failure of the
    // previous run.
    void set_jobs(PMOInternal* kernel, ZGeneralPixelMap* const* input_maps, const PMOJobArea::JobTable* jobs,
                  ZGeneralPixelMap* const* output_maps, const ZIntPoint* output_positions,
                  const ZIntPoint* level_positions, int thread_index);

    // Runs the stored jobs in the calling thread: every job whose rectangle of
    // input 0 is not empty, in order, until one throws. What run does on the
    // worker; also the fallback when the system refuses to start a thread.
    void run_jobs() noexcept;

    bool is_failed() const { return failed; }
    // The exception that ended the latest run; null when it did not fail.
    std::exception_ptr inq_failure() const { return failure; }
    // Whether the jobs stored by the latest set_jobs have been run.
    bool has_run() const { return ran; }
    int inq_thread_index() const { return thread_index; }

    // Makes the pool's threads PMOThreads and fills the pool when it is still
    // empty. Runs at start-up and again before each kernel run, so the order
    // in which the program's pieces start does not matter.
    static void install_pool();

protected:
    void run() override;

private:
    PMOInternal* kernel = nullptr;
    ZGeneralPixelMap* const* input_maps = nullptr;
    const PMOJobArea::JobTable* jobs = nullptr;
    ZGeneralPixelMap* const* output_maps = nullptr;
    const ZIntPoint* output_positions = nullptr;
    const ZIntPoint* level_positions = nullptr;
    int thread_index = -1;
    bool failed = false;
    bool ran = false;
    std::exception_ptr failure;
};
