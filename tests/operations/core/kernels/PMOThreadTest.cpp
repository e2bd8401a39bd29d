// One worker on its own: which jobs it runs, how a failure ends its run, and
// the process-wide pool the operations share.
#include "tests/operations/core/support/KernelRunTestSupport.h"

#include "foundation/system/ZProcessor.h"
#include "operations/core/kernels/PMOThread.h"
#include "operations/core/operation/PixelMapOperation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace kernel_run_test;

namespace {

// Five jobs of one input; jobs 1 and 3 have no rows.
struct Jobs {
    Jobs()
    {
        table[0][0] = ZIntRect(0, 0, 4, 1);
        table[2][0] = ZIntRect(0, 1, 4, 2);
        table[4][0] = ZIntRect(0, 2, 4, 3);
        for (int k = 0; k < PMOJobArea::max_rects; ++k) {
            out_pos[k] = ZIntPoint(0, k);
            lvl_pos[k] = ZIntPoint(100, 200 + k);
        }
        input_map.reset(new_pattern_map(4, 3));
        output_map.reset(new_filled_map(4, 5, 0));
        inputs[0] = input_map.get();
        outputs[0] = output_map.get();
    }
    PMOJobArea::JobTable table;
    ZIntPoint out_pos[PMOJobArea::max_rects];
    ZIntPoint lvl_pos[PMOJobArea::max_rects];
    std::unique_ptr<ZGeneralPixelMap> input_map;
    std::unique_ptr<ZGeneralPixelMap> output_map;
    ZGeneralPixelMap* inputs[1] = {};
    ZGeneralPixelMap* outputs[1] = {};
};

} // namespace

TEST(PMOThreadTest, NewThreadHasNoJobs)
{
    {
        PMOThread never_started;
        never_started.wait_jobs(); // returns at once: nothing was handed over
    }
    PMOThread thread;
    EXPECT_EQ(thread.inq_thread_index(), -1);
    EXPECT_FALSE(thread.is_failed());
    EXPECT_FALSE(thread.inq_failure());
    ASSERT_TRUE(thread.start_jobs());
    thread.wait_jobs();
    EXPECT_TRUE(thread.has_run());
    EXPECT_FALSE(thread.is_failed());
    EXPECT_TRUE(thread.isRunning()) << "the worker sleeps between runs";
}

// Jobs whose rectangle of input 0 is empty are skipped; the others run in
// order with their positions and the thread's index.
TEST(PMOThreadTest, RunsTheNonEmptyJobsInOrder)
{
    Jobs jobs;
    CopyKernel kernel;
    PMOThread thread;
    thread.set_jobs(&kernel, jobs.inputs, &jobs.table, jobs.outputs, jobs.out_pos, jobs.lvl_pos, 5);
    EXPECT_FALSE(thread.has_run());
    ASSERT_TRUE(thread.start_jobs());
    thread.wait_jobs();
    EXPECT_TRUE(thread.has_run());
    EXPECT_FALSE(thread.is_failed());
    ASSERT_EQ(kernel.calls.size(), 3u);
    const int expected_jobs[] = {0, 2, 4};
    for (int i = 0; i < 3; ++i) {
        const KernelCall& call = kernel.calls[static_cast<size_t>(i)];
        const int k = expected_jobs[i];
        EXPECT_EQ(call.input0, jobs.table[k][0]);
        EXPECT_EQ(call.output_position, ZIntPoint(0, k));
        EXPECT_EQ(call.level_position, ZIntPoint(100, 200 + k));
        EXPECT_EQ(call.thread_index, 5);
    }
    EXPECT_EQ(jobs.output_map->inq_row(4)[3], pattern(3, 2));
}

// One worker runs many hand-overs in a row, each to its end, on the same
// system thread.
TEST(PMOThreadTest, ReusedForManyRuns)
{
    Jobs jobs;
    PMOThread thread;
    std::set<std::thread::id> ids;
    for (int run = 0; run < 200; ++run) {
        CopyKernel kernel;
        thread.set_jobs(&kernel, jobs.inputs, &jobs.table, jobs.outputs, jobs.out_pos, jobs.lvl_pos, run % 16);
        ASSERT_TRUE(thread.start_jobs());
        thread.wait_jobs();
        ASSERT_EQ(kernel.calls.size(), 3u) << run;
        ids.insert(kernel.calls[0].thread);
    }
    EXPECT_EQ(ids.size(), 1u);
}

// The first exception ends the run: later jobs are skipped, the flag and the
// exception are kept until the next set_jobs, and the thread can run again.
TEST(PMOThreadTest, FailureEndsTheRunAndIsClearedBySetJobs)
{
    for (const Throw what : {Throw::z_exception, Throw::runtime_error, Throw::bad_alloc}) {
        Jobs jobs;
        FailingKernel failing({1});
        PMOThread thread;
        thread.set_jobs(&failing, jobs.inputs, &jobs.table, jobs.outputs, jobs.out_pos, jobs.lvl_pos, 1);
        failing.what = what;
        ASSERT_TRUE(thread.start_jobs());
        thread.wait_jobs();
        EXPECT_TRUE(thread.is_failed());
        ASSERT_TRUE(thread.inq_failure());
        EXPECT_TRUE(failing.calls.empty());
        EXPECT_EQ(jobs.output_map->inq_row(0)[0], 0);

        CopyKernel copy;
        thread.set_jobs(&copy, jobs.inputs, &jobs.table, jobs.outputs, jobs.out_pos, jobs.lvl_pos, 1);
        EXPECT_FALSE(thread.is_failed());
        EXPECT_FALSE(thread.inq_failure());
        ASSERT_TRUE(thread.start_jobs());
        thread.wait_jobs();
        EXPECT_FALSE(thread.is_failed());
        EXPECT_EQ(copy.calls.size(), 3u);
    }
}

// The pool holds one PMOThread per core, capped at 16, and is made once.
TEST(PMOThreadTest, PoolHasOneThreadPerCoreCappedAt16)
{
    PMOThread::install_pool();
    const std::vector<PMOThread*> pool = PixelMapOperation::inq_worker_pool();
    EXPECT_EQ(static_cast<int>(pool.size()), inq_worker_count());
    EXPECT_LE(pool.size(), static_cast<size_t>(PMOJobArea::max_bands));
    PMOThread::install_pool();
    EXPECT_EQ(PixelMapOperation::inq_worker_pool(), pool);
}

// Jobs taken back before the worker woke for them never run and need no
// waiting; jobs the worker took run to their end and cannot be taken back.
// Every other hand-over waits until the worker has run its jobs.
TEST(PMOThreadTest, WithdrawnJobsNeverRun)
{
    auto in = std::unique_ptr<ZGeneralPixelMap>(new_pattern_map(8, 4));
    auto out = std::unique_ptr<ZGeneralPixelMap>(new_filled_map(8, 4, 0));
    ZGeneralPixelMap* inputs[1] = {in.get()};
    ZGeneralPixelMap* outputs[1] = {out.get()};
    PMOJobArea::JobTable jobs;
    jobs[0][0] = ZIntRect(0, 0, 8, 4);
    for (int k = 1; k < PMOJobArea::max_rects; ++k)
        jobs[k][0] = ZIntRect();
    const ZIntPoint positions[PMOJobArea::max_rects] = {};
    PMOThread thread;
    CopyKernel kernel;
    int withdrawn = 0;
    for (int i = 0; i < 200; ++i) {
        const size_t before = kernel.calls.size();
        thread.set_jobs(&kernel, inputs, &jobs, outputs, positions, positions, 1);
        ASSERT_TRUE(thread.start_jobs());
        if (i % 2 == 1) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            auto calls = [&] {
                std::lock_guard<std::mutex> guard(kernel.mutex);
                return kernel.calls.size();
            };
            while (calls() == before && std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
            ASSERT_EQ(calls(), before + 1);
        }
        const bool taken_back = thread.withdraw_jobs();
        if (i % 2 == 1)
            EXPECT_FALSE(taken_back) << "jobs the worker took stay with it";
        thread.wait_jobs();
        EXPECT_EQ(kernel.calls.size(), before + (taken_back ? 0u : 1u)) << "hand-over " << i;
        EXPECT_FALSE(thread.withdraw_jobs()) << "nothing is pending after the wait";
        withdrawn += taken_back ? 1 : 0;
    }
    RecordProperty("withdrawn", withdrawn);
}

