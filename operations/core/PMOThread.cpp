#include "operations/core/PMOThread.h"

#include "operations/core/PMOInternal.h"
#include "operations/core/PixelMapOperation.h"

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

} // namespace

PMOThread::PMOThread() : QThread(nullptr) {}

PMOThread::~PMOThread()
{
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
    thread_index = index;
    failed = false;
    ran = false;
    failure = nullptr;
}

void PMOThread::run()
{
    run_jobs();
}

void PMOThread::run_jobs() noexcept
{
    ran = true;
    if (!kernel || !jobs)
        return;
    try {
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
