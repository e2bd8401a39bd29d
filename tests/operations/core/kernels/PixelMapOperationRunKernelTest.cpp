// run_kernel through an operation: what the inputs let it compute, what it
// asks of the outputs, and what is left of the outputs when a run does not
// finish.
#include "tests/operations/core/support/KernelRunTestSupport.h"

#include "foundation/errors/ZException.h"
#include "foundation/system/ZProcessor.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/kernels/PMOThread.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace kernel_run_test;

namespace {

constexpr int image_w = 64;
constexpr int image_h = 48;

class RunKernelMeta : public MetaPixelMapOperation {
public:
    RunKernelMeta(int n_in, int n_out) : n_in(n_in), n_out(n_out) {}
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_inputs() const override { return n_in; }
    int inq_n_outputs() const override { return n_out; }
    OpTypeId inq_type_id() const override { return 9901; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Kernel run"); }
    QStringList inq_categories() const override { return {QString()}; }
    PixelMapOperation* create_operation() override { return nullptr; }

private:
    int n_in;
    int n_out;
};

// An operation whose inputs are maps the test holds, with an optional margin
// around every pixel (as blur-like kinds have).
class RunKernelOp : public PixelMapOperation {
public:
    explicit RunKernelOp(RunKernelMeta* meta) : PixelMapOperation(meta) {}

    Parameter* inq_parameter(int) override { return nullptr; }

    bool compute_area(int level, int, const OutputAreaMap& area) override
    {
        return run_kernel(kernel, area.inq_bounds(), level, mode, whole_inputs);
    }

    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override
    {
        if (input == 0 && forced_input) {
            covered = ZIntRect(0, 0, image_w, image_h);
            return forced_input;
        }
        if (input >= static_cast<int>(sources.size()) || !sources[static_cast<size_t>(input)]) {
            covered.set_empty();
            return nullptr;
        }
        return sources[static_cast<size_t>(input)]->inq_level_container(level, covered, 1);
    }

    void expand_request(ZIntRect& rect, int level, int) override
    {
        if (margin == 0)
            return;
        if (rect.x0 != 0)
            rect.x0 += margin;
        if (rect.y0 != 0)
            rect.y0 += margin;
        if (rect.x1 != image_w)
            rect.x1 -= margin;
        if (rect.y1 != image_h)
            rect.y1 -= margin;
        inq_output(0)->shrink_rect_to_level(rect, level);
    }

    void free_output_memory() override
    {
        ++n_freed;
        PixelMapOperation::free_output_memory();
    }

    void make_outputs()
    {
        for (int j = 0; j < inq_n_outputs(); ++j)
            set_output(j, new ZVirtualGeneralPixelMap(image_w, image_h, 1, 0, 6));
    }

    std::vector<ZVirtualGeneralPixelMap*> sources;
    PixelMapContainerBase* forced_input = nullptr;
    PMOInternal* kernel = nullptr;
    int mode = KIM_ALL_LOCAL;
    const bool* whole_inputs = nullptr;
    int margin = 0;
    int n_freed = 0;
};

// Counts internal program errors instead of printing them.
class CountingErrorOutput : public ZProgramErrorOutput {
public:
    bool report_error(const ZWideString&, const char*, int) override
    {
        ++reports;
        return false;
    }
    int reports = 0;
};

class PixelMapOperationRunKernelTest : public ::testing::Test {
protected:
    // A fully valid pattern picture.
    std::unique_ptr<ZVirtualGeneralPixelMap> make_picture()
    {
        return std::make_unique<ZVirtualGeneralPixelMap>(
            new PixelMapContainer(new_pattern_map(image_w, image_h), true), 6);
    }

    // A picture valid only over (0, 0, w, h) at level 0.
    std::unique_ptr<ZVirtualGeneralPixelMap> make_partial_picture(int w, int h)
    {
        auto map = std::make_unique<ZVirtualGeneralPixelMap>(image_w, image_h, 1, 0, 6);
        ZIntRect parts[5];
        ZIntRect covered;
        PixelMapContainerWrapper* view =
            map->request_area(ZIntRect(0, 0, w, h), 0, map->inq_rect(), parts, covered);
        ZGeneralPixelMap* m = view->lock_without_refresh();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                m->inq_row(y)[x] = pattern(x, y);
        view->unlock();
        return map;
    }

    // Whether output j holds exactly the same pixels as the source over the
    // area at the level.
    static bool output_matches(RunKernelOp& op, int j, ZVirtualGeneralPixelMap& source, const ZIntRect& area,
                               int level)
    {
        ZVirtualGeneralPixelMap* out = op.inq_output(j);
        if (!out->inq_valid_area(level).contains(area))
            return false;
        PixelMapContainerWrapper* a = out->inq_area_container(area, level, 0);
        PixelMapContainerWrapper* b = source.inq_area_container(area, level, 1);
        ZGeneralPixelMap* ma = a->lock();
        ZGeneralPixelMap* mb = b->lock();
        bool same = ma->inq_width() == mb->inq_width() && ma->inq_height() == mb->inq_height();
        for (int y = 0; same && y < ma->inq_height(); ++y)
            same = std::memcmp(ma->inq_row(y), mb->inq_row(y), static_cast<size_t>(ma->inq_width())) == 0;
        b->unlock();
        a->unlock();
        return same;
    }
};

} // namespace

// The first operation fills the shared pool with one thread per core (at
// most 16); later operations reuse it.
TEST_F(PixelMapOperationRunKernelTest, OperationsShareOnePool)
{
    RunKernelMeta meta(1, 1);
    RunKernelOp first(&meta);
    const std::vector<PMOThread*> pool = PixelMapOperation::inq_worker_pool();
    EXPECT_EQ(static_cast<int>(pool.size()), inq_worker_count());
    RunKernelOp second(&meta);
    EXPECT_EQ(PixelMapOperation::inq_worker_pool(), pool);
}

// A copy kernel makes the requested area of the output valid and equal to the
// input, at level 0 and at a coarser level.
TEST_F(PixelMapOperationRunKernelTest, CopiesTheAreaAtEachLevel)
{
    auto picture = make_picture();
    for (const int level : {0, 1, 3}) {
        SCOPED_TRACE(level);
        RunKernelMeta meta(1, 1);
        RunKernelOp op(&meta);
        op.sources = {picture.get()};
        op.make_outputs();
        CopyKernel kernel;
        op.kernel = &kernel;
        const ZIntRect area = level == 0 ? ZIntRect(8, 8, 40, 40) : ZIntRect(0, 0, image_w, image_h);
        op.run_kernel(&kernel, area, level, KIM_ALL_LOCAL, nullptr);
        EXPECT_TRUE(output_matches(op, 0, *picture, area, level));
        EXPECT_FALSE(kernel.calls.empty());

        // Nothing is missing any more: a second run computes nothing.
        const size_t calls = kernel.calls.size();
        op.run_kernel(&kernel, area, level, KIM_ALL_LOCAL, nullptr);
        EXPECT_EQ(kernel.calls.size(), calls);
        EXPECT_EQ(op.n_freed, 0);
    }
}

// A small area is cut into the same bands as ever, but every band runs on
// the calling thread: the result is the same, no worker is woken.
TEST_F(PixelMapOperationRunKernelTest, SmallAreasRunEveryBandOnTheCallingThread)
{
    auto picture = make_picture();
    RunKernelMeta meta(1, 1);
    RunKernelOp op(&meta);
    op.sources = {picture.get()};
    op.make_outputs();
    CopyKernel kernel;
    op.kernel = &kernel;
    const ZIntRect area(0, 0, image_w, image_h);
    // Every worker started and asleep, as after any earlier run.
    PMOThread::install_pool();
    std::vector<PMOThread*> threads = PixelMapOperation::inq_worker_pool();
    CopyKernel idle;
    for (size_t t = 0; t < threads.size(); ++t)
        threads[t]->set_jobs(&idle, nullptr, nullptr, nullptr, nullptr, nullptr, static_cast<int>(t));
    std::unique_ptr<bool[]> started(new bool[threads.size()]());
    PMOThread::start_jobs(threads.data(), static_cast<int>(threads.size()), started.get());
    PMOThread::wait_jobs(threads.data(), static_cast<int>(threads.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long long idle_before = PMOThread::inq_idle_wakeups();
    op.run_kernel(&kernel, area, 0, KIM_ALL_LOCAL, nullptr);
    EXPECT_TRUE(output_matches(op, 0, *picture, area, 0));
    // The sleeping workers were left asleep (they used to be woken for nothing).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(PMOThread::inq_idle_wakeups(), idle_before);
    const int pool = static_cast<int>(PixelMapOperation::inq_worker_pool().size());
    EXPECT_EQ(static_cast<int>(kernel.calls.size()), std::min(pool, image_h));
    for (const auto& call : kernel.calls)
        EXPECT_EQ(call.thread, std::this_thread::get_id());
}

// Every output is written over output 0's missing rectangles.
TEST_F(PixelMapOperationRunKernelTest, WritesEveryOutput)
{
    auto picture = make_picture();
    RunKernelMeta meta(1, 2);
    RunKernelOp op(&meta);
    op.sources = {picture.get()};
    op.make_outputs();
    CopyKernel kernel;
    kernel.n_outputs = 2;
    const ZIntRect area(16, 0, 48, 32);
    op.run_kernel(&kernel, area, 0, KIM_ALL_LOCAL, nullptr);
    EXPECT_TRUE(output_matches(op, 0, *picture, area, 0));
    EXPECT_TRUE(output_matches(op, 1, *picture, area, 0));
}

// Without inputs nothing can be computed; an area reaching past what the
// inputs can supply (their valid rectangle less the kind's margin) is neither
// requested nor computed.
TEST_F(PixelMapOperationRunKernelTest, ComputesOnlyWhatTheInputsSupply)
{
    {
        RunKernelMeta meta(0, 1);
        RunKernelOp op(&meta);
        op.make_outputs();
        CopyKernel kernel;
        op.run_kernel(&kernel, ZIntRect(0, 0, 8, 8), 0, KIM_ALL_LOCAL, nullptr);
        EXPECT_TRUE(kernel.calls.empty());
        EXPECT_TRUE(op.inq_output(0)->inq_valid_area(0).is_empty());
    }

    auto partial = make_partial_picture(32, 32);
    struct Case {
        ZIntRect area;
        bool computed;
    };
    const Case cases[] = {
        {ZIntRect(0, 0, 29, 29), true},
        {ZIntRect(0, 0, 30, 29), false},
        {ZIntRect(4, 27, 20, 30), false},
    };
    for (const Case& c : cases) {
        RunKernelMeta meta(1, 1);
        RunKernelOp op(&meta);
        op.sources = {partial.get()};
        op.margin = 3;
        op.make_outputs();
        CopyKernel kernel;
        // The result says whether the inputs let the area be computed.
        EXPECT_EQ(op.run_kernel(&kernel, c.area, 0, KIM_ALL_LOCAL, nullptr), c.computed);
        EXPECT_EQ(!kernel.calls.empty(), c.computed);
        // compute_area passes that on.
        op.kernel = &kernel;
        EXPECT_EQ(op.compute_area(0, 0, OutputAreaMap(c.area)), c.computed);
        EXPECT_EQ(op.inq_output(0)->inq_valid_area(0).contains(c.area), c.computed);
        if (!c.computed) {
            EXPECT_TRUE(op.inq_output(0)->inq_valid_area(0).is_empty()) << "nothing was requested";
        }
    }
}

// In mode 0 a second input limits the area; in mode 2 a whole input does not.
TEST_F(PixelMapOperationRunKernelTest, WholeInputsDoNotLimitTheArea)
{
    auto picture = make_picture();
    auto small = make_partial_picture(16, 16);
    const bool whole[2] = {false, true};
    for (const int mode : {int(KIM_ALL_LOCAL), int(KIM_SOME_WHOLE)}) {
        RunKernelMeta meta(2, 1);
        RunKernelOp op(&meta);
        op.sources = {picture.get(), small.get()};
        op.make_outputs();
        CopyKernel kernel;
        const ZIntRect area(0, 0, 40, 40);
        op.run_kernel(&kernel, area, 0, mode, whole);
        EXPECT_EQ(output_matches(op, 0, *picture, area, 0), mode == KIM_SOME_WHOLE) << mode;
    }
}

// A kernel that is not multithreaded runs in the calling thread.
TEST_F(PixelMapOperationRunKernelTest, UnthreadedKernelRunsHere)
{
    auto picture = make_picture();
    RunKernelMeta meta(1, 1);
    RunKernelOp op(&meta);
    op.sources = {picture.get()};
    op.make_outputs();
    UnthreadedKernel kernel;
    const ZIntRect area(0, 0, 32, 48);
    op.run_kernel(&kernel, area, 0, KIM_ALL_LOCAL, nullptr);
    ASSERT_EQ(kernel.calls.size(), 1u);
    EXPECT_EQ(kernel.calls[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(output_matches(op, 0, *picture, area, 0));
}

// A band that throws: every thread still finishes, the caller gets the
// program's exception, the outputs hold no computed level (nothing half
// computed passes as valid), and the next run works with every flag cleared.
TEST_F(PixelMapOperationRunKernelTest, FailedBandDiscardsTheOutputsAndRethrows)
{
    struct Case {
        Throw what;
        const char* text;
    };
    const Case cases[] = {
        {Throw::z_exception, "band failed"},
        {Throw::runtime_error, "An image kernel failed while computing a picture."},
        {Throw::bad_alloc, z_out_of_memory_text},
    };
    auto picture = make_picture();
    for (const Case& c : cases) {
        RunKernelMeta meta(1, 1);
        // A dear kind: even this small area goes to the whole pool.
        meta.set_time_per_pixel(1.0f);
        RunKernelOp op(&meta);
        op.sources = {picture.get()};
        op.make_outputs();
        CopyKernel copy;
        op.run_kernel(&copy, ZIntRect(0, 0, 64, 8), 0, KIM_ALL_LOCAL, nullptr);
        ASSERT_FALSE(op.inq_output(0)->inq_valid_area(0).is_empty());

        FailingKernel failing({0}, c.what);
        try {
            op.run_kernel(&failing, ZIntRect(0, 8, 64, 48), 0, KIM_ALL_LOCAL, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const ZException& e) {
            EXPECT_STREQ(e.inq_text(), c.text);
        }
        EXPECT_EQ(op.n_freed, 1);
        EXPECT_TRUE(op.inq_output(0)->inq_valid_area(0).is_empty());
        EXPECT_EQ(op.inq_output(0)->inq_component()->inq_level_container_ptr(0), nullptr);
        // Bands are claimed: the other bands ran at most once each, and those
        // not yet claimed when band 0 failed may be left undone (the outputs
        // are discarded either way).
        std::set<int> bands_run;
        for (const KernelCall& call : failing.calls) {
            EXPECT_NE(call.thread_index, 0);
            EXPECT_TRUE(bands_run.insert(call.thread_index).second);
        }
        EXPECT_LE(static_cast<int>(failing.calls.size()), static_cast<int>(PixelMapOperation::inq_worker_pool().size()) - 1);

        const ZIntRect all(0, 0, image_w, image_h);
        op.run_kernel(&copy, all, 0, KIM_ALL_LOCAL, nullptr);
        EXPECT_TRUE(output_matches(op, 0, *picture, all, 0));
        for (PMOThread* thread : PixelMapOperation::inq_worker_pool())
            EXPECT_FALSE(thread->is_failed());
    }
}

// An exception in the calling thread (an unthreaded kernel) propagates as it
// is, after the outputs were discarded.
TEST_F(PixelMapOperationRunKernelTest, ExceptionInTheCallingThreadDiscardsTheOutputs)
{
    class ThrowingUnthreaded : public UnthreadedKernel {
    public:
        bool apply_to_region_unthreaded(PixelMapContainerBase* const*, const ZIntRect*, PixelMapContainerBase* const*,
                                        const ZIntPoint&, const ZIntPoint&) override
        {
            throw ZException("unthreaded failed", 3);
        }
    };
    auto picture = make_picture();
    RunKernelMeta meta(1, 1);
    RunKernelOp op(&meta);
    op.sources = {picture.get()};
    op.make_outputs();
    ThrowingUnthreaded kernel;
    EXPECT_THROW(op.run_kernel(&kernel, ZIntRect(0, 0, 16, 16), 0, KIM_ALL_LOCAL, nullptr), ZException);
    EXPECT_EQ(op.n_freed, 1);
    EXPECT_TRUE(op.inq_output(0)->inq_valid_area(0).is_empty());
}

// An input that gives no pixels after the outputs were asked for the area:
// nothing is computed, the requested area does not stay valid, and the fault
// is reported as an internal error.
TEST_F(PixelMapOperationRunKernelTest, InputWithoutPixelsLeavesNothingValid)
{
    CountingErrorOutput errors;
    set_program_error_output(&errors);
    NoMapContainer none;
    RunKernelMeta meta(1, 1);
    RunKernelOp op(&meta);
    op.forced_input = &none;
    op.make_outputs();
    CopyKernel kernel;
    op.run_kernel(&kernel, ZIntRect(0, 0, 32, 32), 0, KIM_ALL_LOCAL, nullptr);
    set_program_error_output(nullptr);
    EXPECT_TRUE(kernel.calls.empty());
    EXPECT_EQ(op.n_freed, 1);
    EXPECT_TRUE(op.inq_output(0)->inq_valid_area(0).is_empty());
    EXPECT_EQ(errors.reports, 1);
}
