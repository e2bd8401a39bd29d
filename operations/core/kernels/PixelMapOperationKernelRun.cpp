// The parallel kernel run that almost every compute_area ends in: find what
// the inputs let the operation compute, ask the outputs what is missing of
// the area, cut that into bands for the worker pool and run the kernel (a
// small area's bands on the calling thread alone).
//
// Whatever the run leaves undone must not pass as a result: request_output_area
// marks the requested area valid before any pixel is computed, so every way
// out that does not finish the kernel (an input that gives no pixels, an
// exception here or on a worker) discards the outputs' computed levels
// through free_output_memory before it returns or rethrows.

#include "foundation/errors/ZException.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"
#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/kernels/PMOThread.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"

#include <QtDebug>

#include <algorithm>
#include <exception>
#include <new>

namespace {

const char* const kernel_failure_text = "An image kernel failed while computing a picture.";

// Worker failures reach the editor as the program's own exceptions.
[[noreturn]] void rethrow_kernel_failure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ZException&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw ZException(z_out_of_memory_text, 0);
    } catch (const std::exception& e) {
        qWarning("Image kernel failed: %s", e.what());
        throw ZException(kernel_failure_text, 0);
    } catch (...) {
        throw ZException(kernel_failure_text, 0);
    }
}

} // namespace

bool PixelMapOperation::run_kernel(PMOInternal* kernel, const ZIntRect& area, int level, int mode,
                                   const bool* whole_inputs)
{
    if (!kernel || level < 0 || level > 30)
        return false;
    const int nin = inq_n_inputs();
    const int nout = inq_n_outputs();
    if (!PMOJobArea::fits(nin, nout)) {
        Z_PROGRAM_ERROR(ZWideString("run_kernel: more inputs or outputs than a kernel run holds"));
        return false;
    }
    PMOThread::install_pool();
    const std::vector<PMOThread*>& pool = inq_worker_pool();
    if (pool.empty()) {
        Z_PROGRAM_ERROR(ZWideString("run_kernel: no worker threads"));
        return false;
    }

    PMOJobArea job(nin, nout, level, mode, whole_inputs);

    // What the inputs let the operation compute.
    ZIntRect computable;
    bool first = true;
    for (int i = 0; i < nin; ++i) {
        job.input_containers[i] = inq_input_pixel_map(i, level, job.covered[i]);
        if (!job.input_containers[i] || job.covered[i].is_empty())
            continue;
        if (first) {
            first = false;
            computable = job.covered[i];
            expand_request(computable, level, i);
        } else if (mode == KIM_ALL_LOCAL || (mode == KIM_SOME_WHOLE && !(whole_inputs && whole_inputs[i]))) {
            ZIntRect t = job.covered[i];
            expand_request(t, level, i);
            computable.intersect(t);
        }
    }
    if (!computable.contains(area))
        return false;

    const int n_bands = kernel->is_multithreaded()
                            ? std::min(static_cast<int>(pool.size()), static_cast<int>(PMOJobArea::max_bands))
                            : 1;
    PMOJobArea::Outcome outcome = PMOJobArea::Outcome::nothing_run;
    try {
        job.output_containers[0] = request_output_area(0, area, level, computable, job.missing, job.output_area);
        for (int j = 1; j < nout; ++j) {
            ZIntRect scratch_missing[PMOJobArea::max_rects];
            ZIntRect scratch_covered;
            job.output_containers[j] = request_output_area(j, job.output_area, level, job.output_area,
                                                           scratch_missing, scratch_covered);
        }
        const bool made = job.cut_into_bands(n_bands);
        if (job.is_map_missing())
            outcome = PMOJobArea::Outcome::no_map;
        else if (made)
            outcome = job.run(kernel, pool.data(),
                              PMOJobArea::inq_run_threads(
                                  static_cast<long long>(area.inq_width()) * area.inq_height(),
                                  meta ? static_cast<double>(inq_level_cost(level) * meta->inq_time_per_pixel()) : 0.0,
                                  static_cast<int>(pool.size())));
    } catch (...) {
        free_output_memory();
        throw;
    }

    switch (outcome) {
    case PMOJobArea::Outcome::no_map:
        // The area was requested from the outputs but nothing was computed.
        free_output_memory();
        Z_PROGRAM_ERROR(ZWideString("run_kernel: a container gave no pixel map"));
        return false;
    case PMOJobArea::Outcome::failed:
        // The containers are unlocked by now: discarding levels deletes the
        // containers the area views point into.
        free_output_memory();
        rethrow_kernel_failure(job.inq_failure());
    case PMOJobArea::Outcome::nothing_run:
    case PMOJobArea::Outcome::done:
        break;
    }
    return true;
}
