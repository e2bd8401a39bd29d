// The job area on its own: how missing rectangles are cut into bands, how
// mode 1 copies the base image, how the bands run on worker threads and how
// failures come back. Plain containers stand in for an operation's inputs
// and outputs.
#include "tests/operations/core/support/KernelRunTestSupport.h"

#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/kernels/PMOThread.h"
#include "pixelmaps/containers/PixelMapContainer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

using namespace kernel_run_test;

namespace {

class PMOJobAreaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto& t : threads)
            t = std::make_unique<PMOThread>();
        for (int i = 0; i < PMOJobArea::max_bands; ++i)
            thread_ptrs[i] = threads[i].get();
    }

    // A w x h pattern input covering (0, 0, w, h) and an output container
    // over the same rectangle, cleared to 0.
    void set_up_copy(PMOJobArea& job, int w, int h)
    {
        input = std::make_unique<PixelMapContainer>(new_pattern_map(w, h), true);
        output = std::make_unique<PixelMapContainer>(new_filled_map(w, h, 0), true);
        job.input_containers[0] = input.get();
        job.covered[0] = ZIntRect(0, 0, w, h);
        job.output_containers[0] = output.get();
        job.output_area = ZIntRect(0, 0, w, h);
    }

    // After a copy of the 50 x 40 set-up with rows 0 - 37 and columns 5 - 45
    // of rows 37 - 40 missing: those copied, the rest untouched, nothing left
    // locked.
    void expect_two_rectangles_copied()
    {
        ZGeneralPixelMap* out = output->lock();
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 50; ++x) {
                const bool missing = y < 37 || (x >= 5 && x < 45);
                if (out->inq_row(y)[x] != (missing ? pattern(x, y) : 0)) {
                    output->unlock();
                    FAIL() << "pixel " << x << ", " << y;
                }
            }
        output->unlock();
        EXPECT_EQ(input->inq_lock_count(), 0);
        EXPECT_EQ(output->inq_lock_count(), 0);
    }

    std::unique_ptr<PMOThread> threads[PMOJobArea::max_bands];
    PMOThread* thread_ptrs[PMOJobArea::max_bands] = {};
    std::unique_ptr<PixelMapContainer> input;
    std::unique_ptr<PixelMapContainer> output;
};

} // namespace

// Every missing rectangle is cut into bands of consecutive rows that cover it
// exactly once and differ in height by at most one row, at any level; the
// positions follow the rectangle's place in the output and in the image.
TEST_F(PMOJobAreaTest, BandsCoverEachRectangleOnce)
{
    struct Case {
        ZIntRect missing;
        int level;
        int bands;
    };
    const Case cases[] = {
        {ZIntRect(0, 0, 64, 64), 0, 8},     {ZIntRect(16, 8, 48, 61), 0, 5},  {ZIntRect(0, 0, 64, 64), 2, 16},
        {ZIntRect(8, 4, 40, 64), 2, 3},     {ZIntRect(0, 60, 64, 64), 0, 16}, {ZIntRect(32, 0, 64, 2), 1, 4},
        {ZIntRect(0, 0, 63, 63), 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "missing (" << c.missing.x0 << ", " << c.missing.y0 << ", "
                                        << c.missing.x1 << ", " << c.missing.y1 << ") level " << c.level
                                        << " bands " << c.bands);
        PMOJobArea job(2, 1, c.level, KIM_ALL_LOCAL, nullptr);
        job.covered[0] = ZIntRect(0, 0, 64, 64);
        job.covered[1] = ZIntRect(0, 0, 64, 64);
        job.output_area = ZIntRect(0, 0, 64, 64);
        job.missing[1] = c.missing;
        ASSERT_TRUE(job.cut_into_bands(c.bands));
        ASSERT_EQ(job.inq_n_bands(), c.bands);

        const int scale = 1 << c.level;
        const int w = (c.missing.inq_width() + scale - 1) / scale;
        const int h = (c.missing.inq_height() + scale - 1) / scale;
        int next_row = c.missing.y0 / scale;
        int shortest = h;
        int tallest = 0;
        for (int t = 0; t < c.bands; ++t) {
            const ZIntRect& r = job.inq_job_rect(t, 1, 0);
            EXPECT_EQ(job.inq_job_rect(t, 1, 1), r) << "inputs with the same cover read the same place";
            EXPECT_EQ(r.x0, c.missing.x0 / scale);
            EXPECT_EQ(r.inq_width(), w);
            EXPECT_EQ(r.y0, next_row);
            EXPECT_EQ(job.inq_level_position(t, 1), ZIntPoint(c.missing.x0 / scale, next_row));
            EXPECT_EQ(job.inq_output_position(t, 1), ZIntPoint(c.missing.x0 / scale, next_row));
            next_row = r.y1;
            shortest = std::min(shortest, r.inq_height());
            tallest = std::max(tallest, r.inq_height());
            EXPECT_TRUE(job.inq_job_rect(t, 0, 0).is_empty()) << "an empty rectangle gives empty jobs";
        }
        EXPECT_EQ(next_row, c.missing.y0 / scale + h);
        EXPECT_LE(tallest - shortest, 1);
    }
}

// Job rectangles are in pixels of each input's container, whose origin is the
// input's valid rectangle; output positions are relative to the output
// container.
TEST_F(PMOJobAreaTest, RectanglesFollowEachContainersOrigin)
{
    PMOJobArea job(2, 1, 1, KIM_ALL_LOCAL, nullptr);
    job.covered[0] = ZIntRect(0, 0, 100, 80);
    job.covered[1] = ZIntRect(20, 10, 100, 80);
    job.output_area = ZIntRect(16, 8, 90, 70);
    job.missing[0] = ZIntRect(24, 12, 64, 52);
    ASSERT_TRUE(job.cut_into_bands(2));
    EXPECT_EQ(job.inq_job_rect(0, 0, 0), ZIntRect(12, 6, 32, 16));
    EXPECT_EQ(job.inq_job_rect(1, 0, 0), ZIntRect(12, 16, 32, 26));
    EXPECT_EQ(job.inq_job_rect(0, 0, 1), ZIntRect(2, 1, 22, 11));
    EXPECT_EQ(job.inq_job_rect(1, 0, 1), ZIntRect(2, 11, 22, 21));
    EXPECT_EQ(job.inq_output_position(0, 0), ZIntPoint(4, 2));
    EXPECT_EQ(job.inq_output_position(1, 0), ZIntPoint(4, 12));
    EXPECT_EQ(job.inq_level_position(1, 0), ZIntPoint(12, 16));
}

// A whole input is read over its full width and the band's share of its full
// height, wherever the band lies in the output.
TEST_F(PMOJobAreaTest, WholeInputSpansItsFullWidth)
{
    const bool whole[2] = {false, true};
    PMOJobArea job(2, 1, 0, KIM_SOME_WHOLE, whole);
    job.covered[0] = ZIntRect(0, 0, 64, 64);
    job.covered[1] = ZIntRect(0, 0, 40, 30);
    job.output_area = ZIntRect(0, 0, 64, 64);
    job.missing[2] = ZIntRect(10, 20, 30, 36);
    ASSERT_TRUE(job.cut_into_bands(4));
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(job.inq_job_rect(t, 2, 1), ZIntRect(0, t * 30 / 4, 40, (t + 1) * 30 / 4)) << "band " << t;
        EXPECT_EQ(job.inq_job_rect(t, 2, 0), ZIntRect(10, 20 + t * 16 / 4, 30, 20 + (t + 1) * 16 / 4));
    }
}

TEST(PMOJobAreaThreadsTest, SmallRunsStayOnTheCallingThread)
{
    struct Case {
        long long pixels;
        double ms_per_pixel;
        int pool;
        int threads;
    };
    const long long limit = PMOJobArea::serial_pixel_limit;
    for (const Case c : {
             Case{100, 0.0, 8, 1},                   // tiny, nothing measured
             Case{64 * 64, 0.0, 8, 8},               // unmeasured: only below 64 x 64
             Case{limit - 1, 1e-9, 8, 1},            // cheap kind: 2 microseconds on one thread
             Case{limit - 1, 2e-6, 8, 8},            // dear kind: 4 ms on one thread
             Case{limit, 1e-9, 8, 8},                // at the pixel limit the pool works
             Case{1000, 1e-3, 8, 8},                 // very dear kind, small area
             Case{6000LL * 4000, 1e-9, 8, 8},        // a whole photo
             Case{6000LL * 4000, 0.0, 1, 1},         // one CPU
             Case{100, 0.0, 0, 0},                   // no pool
         }) {
        SCOPED_TRACE(testing::Message() << c.pixels << " px, " << c.ms_per_pixel << " ms/px, pool " << c.pool);
        EXPECT_EQ(PMOJobArea::inq_run_threads(c.pixels, c.ms_per_pixel, c.pool), c.threads);
    }
}

// The bands of a kernel that is not cut-independent are claimed whole by the
// threads, each band once with its own index, and together write every
// missing pixel; a rectangle lower than the number of threads leaves some
// bands without rows, and they are skipped.
TEST_F(PMOJobAreaTest, BandsRunOnTheThreads)
{
    PMOJobArea job(1, 1, 0, KIM_ALL_LOCAL, nullptr);
    set_up_copy(job, 50, 40);
    job.missing[0] = ZIntRect(0, 0, 50, 37);
    job.missing[3] = ZIntRect(5, 37, 45, 40); // three rows for eight bands
    ASSERT_TRUE(job.cut_into_bands(8));
    CopyKernel kernel;
    EXPECT_EQ(job.run(&kernel, thread_ptrs, 8), PMOJobArea::Outcome::done);

    EXPECT_EQ(kernel.calls.size(), 8u + 3u);
    std::set<int> indices;
    std::multiset<std::pair<int, int>> bands;
    for (const KernelCall& call : kernel.calls) {
        indices.insert(call.thread_index);
        // Whichever thread claimed a band, the kernel gets the band whole
        // with the band's own index.
        const int k = call.input0.y0 < 37 ? 0 : 3;
        EXPECT_EQ(call.input0, job.inq_job_rect(call.thread_index, k, 0)) << call.thread_index;
        bands.insert({call.thread_index, k});
    }
    EXPECT_EQ(indices.size(), 8u);
    for (const auto& band : bands)
        EXPECT_EQ(bands.count(band), 1u) << "band " << band.first << " ran twice";

    expect_two_rectangles_copied();
}

// A cut-independent kernel on several threads: every band is cut into
// pieces the threads claim (the caller's included, with index 0), each
// piece reads the same rows of every local input and the band's share of a
// whole input, and together the pieces write every missing pixel once. On
// one thread the fixed bands run as before.
TEST_F(PMOJobAreaTest, CutIndependentKernelsRunClaimedPieces)
{
    const bool whole[2] = {false, true};
    for (int n_threads : {8, 3, 1}) {
        SCOPED_TRACE(testing::Message() << n_threads << " threads");
        PMOJobArea job(2, 1, 0, KIM_SOME_WHOLE, whole);
        set_up_copy(job, 50, 40);
        job.input_containers[1] = input.get();
        job.covered[1] = ZIntRect(0, 0, 50, 40);
        job.missing[0] = ZIntRect(0, 0, 50, 37);
        job.missing[3] = ZIntRect(5, 37, 45, 40);
        ASSERT_TRUE(job.cut_into_bands(8));
        ClaimedCopyKernel kernel;
        EXPECT_EQ(job.run(&kernel, thread_ptrs, n_threads), PMOJobArea::Outcome::done);

        const int pieces = n_threads > 1 ? PMOJobArea::pieces_per_band : 1;
        // Rectangle 0 has 37 rows (every piece has some), rectangle 3 three
        // rows in eight bands, so only its three bands' first pieces.
        EXPECT_EQ(kernel.calls.size(), static_cast<size_t>(8 * pieces + 3));
        std::multiset<int> rows;
        for (const KernelCall& call : kernel.calls) {
            if (n_threads > 1) {
                EXPECT_GE(call.thread_index, 0);
                EXPECT_LT(call.thread_index, n_threads);
                EXPECT_EQ(call.thread == std::this_thread::get_id(), call.thread_index == 0) << call.thread_index;
            } else {
                EXPECT_EQ(call.thread, std::this_thread::get_id());
            }
            EXPECT_EQ(call.output_position.y, call.input0.y0);
            EXPECT_EQ(call.level_position, call.output_position);
            for (int y = call.input0.y0; y < call.input0.y1; ++y)
                rows.insert(y);
        }
        for (int y = 0; y < 40; ++y)
            EXPECT_EQ(rows.count(y), 1u) << "row " << y;

        ZIntRect rects[2];
        ZIntPoint out_pos;
        ZIntPoint lvl_pos;
        int whole_rows = 0;
        for (int p = 0; p < PMOJobArea::pieces_per_band; ++p) {
            job.inq_piece(5, 0, p, rects, out_pos, lvl_pos);
            EXPECT_EQ(rects[1].x1 - rects[1].x0, 50) << "a whole input keeps its width";
            EXPECT_EQ(rects[1].y0, job.inq_job_rect(5, 0, 1).y0 + whole_rows) << "piece " << p;
            whole_rows += rects[1].inq_height();
        }
        EXPECT_EQ(whole_rows, job.inq_job_rect(5, 0, 1).inq_height());

        expect_two_rectangles_copied();
    }
}

// A claimed run whose first piece throws, on whichever thread claimed it:
// the failure comes back from that thread, the other threads claim on, and
// the next run starts clean. Which thread claims which piece is up to the
// scheduler, so the kernel fails where the first piece runs, not on a
// chosen thread.
TEST_F(PMOJobAreaTest, FailingClaimedPieceIsReportedAndThePoolStaysUsable)
{
    struct FailingFirstPiece : CopyKernel {
        bool is_cut_independent() const override { return true; }
        void apply_to_region(ZGeneralPixelMap* const* inputs, const ZIntRect* rects, ZGeneralPixelMap* const* outputs,
                             const ZIntPoint& out_pos, const ZIntPoint& lvl_pos, int thread_index) override
        {
            if (!failed.exchange(true)) {
                failed_thread = thread_index;
                throw ZException("piece failed", 7);
            }
            CopyKernel::apply_to_region(inputs, rects, outputs, out_pos, lvl_pos, thread_index);
        }
        std::atomic<bool> failed{false};
        std::atomic<int> failed_thread{-1};
    };
    PMOJobArea job(1, 1, 0, KIM_ALL_LOCAL, nullptr);
    set_up_copy(job, 32, 64);
    job.missing[0] = ZIntRect(0, 0, 32, 64);
    ASSERT_TRUE(job.cut_into_bands(4));
    FailingFirstPiece failing;
    EXPECT_EQ(job.run(&failing, thread_ptrs, 4), PMOJobArea::Outcome::failed);
    ASSERT_TRUE(job.inq_failure());
    const int failed_thread = failing.failed_thread.load();
    ASSERT_GE(failed_thread, 0);
    ASSERT_LT(failed_thread, 4);
    EXPECT_TRUE(threads[failed_thread]->is_failed());
    try {
        std::rethrow_exception(job.inq_failure());
    } catch (const ZException& e) {
        EXPECT_EQ(e.inq_code(), 7);
    } catch (...) {
        ADD_FAILURE() << "the piece's own exception comes back";
    }
    EXPECT_EQ(input->inq_lock_count(), 0);
    EXPECT_EQ(output->inq_lock_count(), 0);

    ClaimedCopyKernel copy;
    EXPECT_EQ(job.run(&copy, thread_ptrs, 4), PMOJobArea::Outcome::done);
    EXPECT_FALSE(job.inq_failure());
    ZGeneralPixelMap* out = output->lock();
    for (int y = 0; y < 64; ++y)
        ASSERT_EQ(out->inq_row(y)[31], pattern(31, y)) << y;
    output->unlock();
}

// Mode 1: where input 1 is not valid the output is a copy of input 0 and the
// kernel runs only where both are valid; with input 1 valid nowhere in the
// rectangle the whole rectangle is copied and no band is made.
TEST_F(PMOJobAreaTest, CopyBaseModeCopiesWhereLaterInputsAreMissing)
{
    for (const bool overlap : {true, false}) {
        SCOPED_TRACE(overlap ? "left half valid" : "nothing valid");
        PMOJobArea job(2, 1, 0, KIM_COPY_BASE, nullptr);
        set_up_copy(job, 40, 24);
        job.covered[1] = overlap ? ZIntRect(0, 0, 20, 24) : ZIntRect(50, 50, 60, 60);
        job.missing[0] = ZIntRect(0, 0, 40, 24);
        EXPECT_EQ(job.cut_into_bands(4), overlap);
        EXPECT_EQ(input->inq_lock_count(), 0);
        EXPECT_EQ(output->inq_lock_count(), 0);

        FillKernel kernel(250);
        const auto outcome = job.run(&kernel, thread_ptrs, 4);
        EXPECT_EQ(outcome, overlap ? PMOJobArea::Outcome::done : PMOJobArea::Outcome::nothing_run);
        for (const KernelCall& call : kernel.calls)
            EXPECT_EQ(call.input0.x1, 20);

        ZGeneralPixelMap* out = output->lock();
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(out->inq_row(y)[x], overlap && x < 20 ? 250 : pattern(x, y)) << x << ", " << y;
        output->unlock();
    }
}

// At a coarser level the copied piece is taken from input 0's container in
// level pixels; a piece thinner than one level pixel is skipped.
TEST_F(PMOJobAreaTest, CopyBaseModeWorksInLevelPixels)
{
    PMOJobArea job(2, 1, 2, KIM_COPY_BASE, nullptr);
    input = std::make_unique<PixelMapContainer>(new_pattern_map(16, 16), true);
    output = std::make_unique<PixelMapContainer>(new_filled_map(12, 12, 0), true);
    job.input_containers[0] = input.get();
    job.covered[0] = ZIntRect(0, 0, 64, 64);
    job.output_containers[0] = output.get();
    job.output_area = ZIntRect(16, 16, 64, 64);
    job.missing[0] = ZIntRect(16, 16, 64, 64);
    job.covered[1] = ZIntRect(0, 0, 40, 64);
    ASSERT_TRUE(job.cut_into_bands(1));
    ZGeneralPixelMap* out = output->lock();
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(out->inq_row(y)[x], x >= 6 ? pattern(x + 4, y + 4) : 0) << x << ", " << y;
    output->unlock();
    EXPECT_EQ(job.inq_job_rect(0, 0, 0), ZIntRect(4, 4, 10, 16));

    // Input 1 misses only row 61 of level 0: less than one level-2 pixel, so
    // nothing is copied and the kernel computes the row with the rest.
    auto blank = std::make_unique<PixelMapContainer>(new_filled_map(16, 16, 0), true);
    PMOJobArea thin(2, 1, 2, KIM_COPY_BASE, nullptr);
    thin.input_containers[0] = input.get();
    thin.covered[0] = ZIntRect(0, 0, 64, 64);
    thin.covered[1] = ZIntRect(0, 0, 64, 61);
    thin.output_containers[0] = blank.get();
    thin.output_area = ZIntRect(0, 0, 64, 64);
    thin.missing[0] = ZIntRect(0, 0, 64, 62);
    ASSERT_TRUE(thin.cut_into_bands(1));
    EXPECT_EQ(thin.inq_job_rect(0, 0, 0), ZIntRect(0, 0, 16, 16));
    out = blank->lock();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(out->inq_row(y)[x], 0) << x << ", " << y;
    blank->unlock();
}

// A kernel that is not multithreaded gets one job per missing rectangle, in
// order, in the calling thread, with the containers instead of locked maps.
TEST_F(PMOJobAreaTest, UnthreadedKernelRunsInTheCallingThread)
{
    PMOJobArea job(1, 1, 0, KIM_ALL_LOCAL, nullptr);
    set_up_copy(job, 30, 30);
    job.missing[1] = ZIntRect(0, 20, 30, 30);
    job.missing[4] = ZIntRect(0, 0, 10, 20);
    ASSERT_TRUE(job.cut_into_bands(1));
    UnthreadedKernel kernel;
    EXPECT_EQ(job.run(&kernel, thread_ptrs, 16), PMOJobArea::Outcome::done);
    ASSERT_EQ(kernel.calls.size(), 2u);
    EXPECT_EQ(kernel.calls[0].input0, ZIntRect(0, 20, 30, 30));
    EXPECT_EQ(kernel.calls[1].input0, ZIntRect(0, 0, 10, 20));
    for (const KernelCall& call : kernel.calls)
        EXPECT_EQ(call.thread, std::this_thread::get_id());
    EXPECT_EQ(kernel.input_containers, std::vector<PixelMapContainerBase*>(2, input.get()));
    EXPECT_EQ(kernel.output_containers, std::vector<PixelMapContainerBase*>(2, output.get()));
    EXPECT_EQ(input->inq_lock_count(), 0);
}

// A band that throws stops the thread that claimed it only, the containers
// are unlocked, the first failure is kept, and the next run starts with
// every flag cleared.
TEST_F(PMOJobAreaTest, FailingBandLeavesTheOthersAndThePoolUsable)
{
    PMOJobArea job(1, 1, 0, KIM_ALL_LOCAL, nullptr);
    set_up_copy(job, 32, 32);
    job.missing[0] = ZIntRect(0, 0, 32, 16);
    job.missing[1] = ZIntRect(0, 16, 32, 32);
    ASSERT_TRUE(job.cut_into_bands(4));
    FailingKernel failing({2});
    EXPECT_EQ(job.run(&failing, thread_ptrs, 4), PMOJobArea::Outcome::failed);
    ASSERT_TRUE(job.inq_failure());
    EXPECT_THROW(std::rethrow_exception(job.inq_failure()), ZException);
    // Whichever thread claimed band 2 failed and stopped at its first job;
    // other threads may have done the other bands (when the caller failed,
    // workers not yet awake are not waited for: a failed run is discarded).
    int n_failed = 0;
    for (int t = 0; t < 4; ++t)
        n_failed += threads[t]->is_failed() ? 1 : 0;
    EXPECT_EQ(n_failed, 1);
    EXPECT_LE(failing.calls.size(), 6u);
    for (const KernelCall& call : failing.calls)
        EXPECT_NE(call.thread_index, 2);
    EXPECT_EQ(input->inq_lock_count(), 0);
    EXPECT_EQ(output->inq_lock_count(), 0);
    ZGeneralPixelMap* out = output->lock();
    EXPECT_EQ(out->inq_row(0)[0], pattern(0, 0));
    EXPECT_EQ(out->inq_row(8)[3], 0) << "rows of the failed band stay uncomputed";
    output->unlock();

    CopyKernel copy;
    EXPECT_EQ(job.run(&copy, thread_ptrs, 4), PMOJobArea::Outcome::done);
    EXPECT_FALSE(job.inq_failure());
    for (int t = 0; t < 4; ++t)
        EXPECT_FALSE(threads[t]->is_failed()) << t;
    out = output->lock();
    EXPECT_EQ(out->inq_row(8)[3], pattern(3, 8));
    output->unlock();
}

// A container that gives no map when locked: no thread starts, and what was
// locked is unlocked again.
TEST_F(PMOJobAreaTest, ContainerWithoutMapRunsNothing)
{
    PMOJobArea job(2, 1, 0, KIM_ALL_LOCAL, nullptr);
    set_up_copy(job, 16, 16);
    NoMapContainer none;
    job.input_containers[1] = &none;
    job.covered[1] = ZIntRect(0, 0, 16, 16);
    job.missing[0] = ZIntRect(0, 0, 16, 16);
    ASSERT_TRUE(job.cut_into_bands(4));
    CopyKernel kernel;
    EXPECT_EQ(job.run(&kernel, thread_ptrs, 4), PMOJobArea::Outcome::no_map);
    EXPECT_TRUE(kernel.calls.empty());
    EXPECT_EQ(none.unlocks, 0);
    EXPECT_EQ(input->inq_lock_count(), 0);
    EXPECT_EQ(output->inq_lock_count(), 0);
}

// Mode 1 with a base that gives no map: the pieces that should have been
// copied are reported as skipped, so the caller does not take them as done.
TEST_F(PMOJobAreaTest, CopyBaseWithoutMapIsReported)
{
    PMOJobArea job(2, 1, 0, KIM_COPY_BASE, nullptr);
    set_up_copy(job, 16, 16);
    NoMapContainer none;
    job.input_containers[0] = &none;
    job.covered[1] = ZIntRect(0, 0, 8, 16);
    job.missing[0] = ZIntRect(0, 0, 16, 16);
    EXPECT_TRUE(job.cut_into_bands(2));
    EXPECT_TRUE(job.is_map_missing());
    EXPECT_EQ(output->inq_lock_count(), 0);

    PMOJobArea complete(2, 1, 0, KIM_COPY_BASE, nullptr);
    set_up_copy(complete, 16, 16);
    complete.covered[1] = ZIntRect(0, 0, 8, 16);
    complete.missing[0] = ZIntRect(0, 0, 16, 16);
    EXPECT_TRUE(complete.cut_into_bands(2));
    EXPECT_FALSE(complete.is_map_missing());
}
