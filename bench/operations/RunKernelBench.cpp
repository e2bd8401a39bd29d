// What the kernel-run framework costs on top of the pixel work: a copy kernel
// over a 6000 x 4000 picture through PixelMapOperation::run_kernel, against
// the same copy loop run directly (on one thread, and cut into the same bands
// on plain threads), and an empty kernel through run_kernel, which is the
// framework alone (area request, band cutting, locks, thread start and wait).
#include "bench/support/BenchPeer.h"
#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/kernels/PMOThread.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int bench_w = 6000;
constexpr int bench_h = 4000;

void copy_rows(const ZGeneralPixelMap& in, const ZIntRect& r, ZGeneralPixelMap& out, const ZIntPoint& at)
{
    const int bpp = in.inq_bytes_per_pixel();
    const size_t bytes = static_cast<size_t>(r.inq_width()) * bpp;
    for (int y = 0; y < r.inq_height(); ++y)
        std::memcpy(out.inq_row(at.y + y) + at.x * bpp, in.inq_row(r.y0 + y) + r.x0 * bpp, bytes);
}

class CopyInternal : public PMOInternal {
public:
    void apply_to_region(ZGeneralPixelMap* const* inputs, const ZIntRect* rects, ZGeneralPixelMap* const* outputs,
                         const ZIntPoint& out_pos, const ZIntPoint&, int) override
    {
        copy_rows(*inputs[0], rects[0], *outputs[0], out_pos);
        pixels.fetch_add(rects[0].inq_height() * int64_t(rects[0].inq_width()), std::memory_order_relaxed);
    }
    // Pixels copied, to check that every run really copies the whole picture.
    std::atomic<int64_t> pixels{0};
};

class EmptyInternal : public PMOInternal {
public:
    void apply_to_region(ZGeneralPixelMap* const*, const ZIntRect*, ZGeneralPixelMap* const*, const ZIntPoint&,
                         const ZIntPoint&, int) override
    {
    }
};

class BenchMeta : public MetaPixelMapOperation {
public:
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    OpTypeId inq_type_id() const override { return 9902; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Kernel run bench"); }
    QStringList inq_categories() const override { return {QString()}; }
    PixelMapOperation* create_operation() override { return nullptr; }
};

class BenchOp : public PixelMapOperation {
public:
    BenchOp(BenchMeta* meta, ZVirtualGeneralPixelMap* source) : PixelMapOperation(meta), source(source)
    {
        set_output(0, new ZVirtualGeneralPixelMap(bench_w, bench_h, 4, 0, 0));
    }
    Parameter* inq_parameter(int) override { return nullptr; }
    bool compute_area(int, int, const OutputAreaMap&) override { return true; }
    PixelMapContainerBase* inq_input_pixel_map(int, int level, ZIntRect& covered) override
    {
        return source->inq_level_container(level, covered, 1);
    }
    ZVirtualGeneralPixelMap* source;
};

// One picture and one operation for every benchmark of the program run.
struct Fixture {
    Fixture()
        : input(new PixelMapContainer(new ZGeneralPixelMap(bench_w, bench_h, bgra8), true), 0), op(&meta, &input)
    {
        PixelMapContainerWrapper* view = input.inq_area_container(input.inq_rect(), 0, 0);
        ZGeneralPixelMap* m = view->lock();
        for (int y = 0; y < bench_h; ++y)
            for (int x = 0; x < bench_w * 4; ++x)
                m->inq_row(y)[x] = static_cast<uint8_t>(x + y);
        view->unlock();
        direct_out.reset(new ZGeneralPixelMap(bench_w, bench_h, bgra8));
        std::memset(direct_out->inq_data(), 0, static_cast<size_t>(bench_h) * direct_out->inq_row_stride());
        // The output's level 0 exists from here on; runs only refill it.
        op.run_kernel(&copy, input.inq_rect(), 0, KIM_ALL_LOCAL, nullptr);
    }
    void invalidate_output() { op.inq_output(0)->inq_component()->invalidate(input.inq_rect()); }

    BenchMeta meta;
    ZVirtualGeneralPixelMap input;
    BenchOp op;
    CopyInternal copy;
    EmptyInternal empty;
    std::unique_ptr<ZGeneralPixelMap> direct_out;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

int n_bands()
{
    PMOThread::install_pool();
    return static_cast<int>(PixelMapOperation::inq_worker_pool().size());
}

void BM_CopyDirectOneThread(benchmark::State& state)
{
    Fixture& f = fixture();
    PixelMapContainerWrapper* view = f.input.inq_area_container(f.input.inq_rect(), 0, 0);
    ZGeneralPixelMap* in = view->lock();
    bench::run_timed(state, [&] {
        copy_rows(*in, in->inq_rect(), *f.direct_out, ZIntPoint(0, 0));
        benchmark::ClobberMemory();
    });
    view->unlock();
    state.SetBytesProcessed(state.iterations() * int64_t(bench_w) * bench_h * 4);
}

// The same bands as run_kernel cuts, each on a fresh std::thread.
void BM_CopyDirectBanded(benchmark::State& state)
{
    Fixture& f = fixture();
    const int n = n_bands();
    PixelMapContainerWrapper* view = f.input.inq_area_container(f.input.inq_rect(), 0, 0);
    ZGeneralPixelMap* in = view->lock();
    std::vector<std::thread> threads;
    bench::run_timed(state, [&] {
        threads.clear();
        for (int t = 0; t < n; ++t) {
            const int y0 = static_cast<int>(int64_t(t) * bench_h / n);
            const int y1 = static_cast<int>(int64_t(t + 1) * bench_h / n);
            threads.emplace_back([&, y0, y1] {
                copy_rows(*in, ZIntRect(0, y0, bench_w, y1), *f.direct_out, ZIntPoint(0, y0));
            });
        }
        for (std::thread& t : threads)
            t.join();
        benchmark::ClobberMemory();
    });
    view->unlock();
    state.counters["bands"] = n;
    state.SetBytesProcessed(state.iterations() * int64_t(bench_w) * bench_h * 4);
}

void run_through_framework(benchmark::State& state, PMOInternal* kernel)
{
    Fixture& f = fixture();
    const ZIntRect all = f.input.inq_rect();
    for (auto _ : state) {
        state.PauseTiming();
        f.invalidate_output();
        state.ResumeTiming();
        f.op.run_kernel(kernel, all, 0, KIM_ALL_LOCAL, nullptr);
        benchmark::ClobberMemory();
    }
    state.counters["bands"] = n_bands();
    state.counters["pixels"] = double(fixture().copy.pixels.exchange(0)) / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(bench_w) * bench_h * 4);
}

void BM_RunKernelCopy(benchmark::State& state)
{
    run_through_framework(state, &fixture().copy);
}

// The framework alone: everything run_kernel does except pixel work.
void BM_RunKernelEmpty(benchmark::State& state)
{
    run_through_framework(state, &fixture().empty);
}

} // namespace

BENCHMARK(BM_CopyDirectOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyDirectBanded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunKernelCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunKernelEmpty)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The two parts of the framework's cost: building the job area on the stack,
// and handing empty jobs to the whole pool and waiting for them (the system's
// thread wake-up, which dominates).
namespace {
void BM_JobAreaOnly(benchmark::State& state)
{
    bench::run_timed(state, [&] {
        PMOJobArea job(1, 1, 0, KIM_ALL_LOCAL, nullptr);
        benchmark::DoNotOptimize(&job);
    });
}
void BM_HandOverOnly(benchmark::State& state)
{
    PMOThread::install_pool();
    const auto& pool = PixelMapOperation::inq_worker_pool();
    EmptyInternal k;
    PMOJobArea::JobTable table;
    table[0][0] = ZIntRect(0, 0, 1, 1);
    ZIntPoint pos[5];
    bool started[PMOJobArea::max_bands] = {};
    bench::run_timed(state, [&] {
        for (size_t t = 0; t < pool.size(); ++t)
            pool[t]->set_jobs(&k, nullptr, &table, nullptr, pos, pos, int(t));
        PMOThread::start_jobs(pool.data(), int(pool.size()), started);
        PMOThread::wait_jobs(pool.data(), int(pool.size()));
    });
}
} // namespace
BENCHMARK(BM_JobAreaOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandOverOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Small areas: the copy through run_kernel over a square of the given side,
// with the kind's time per pixel measured as the editor measures it (so
// that the framework may keep the bands on the calling thread), beside the
// same copy run directly on one thread. The framework's form must not be
// slower than the serial one.
namespace {
void BM_RunKernelCopyArea(benchmark::State& state)
{
    Fixture& f = fixture();
    const int side = static_cast<int>(state.range(0));
    const ZIntRect all = f.input.inq_rect();
    // One whole-picture run gives the wall time per pixel.
    f.invalidate_output();
    const auto t0 = std::chrono::steady_clock::now();
    f.op.run_kernel(&f.copy, all, 0, KIM_ALL_LOCAL, nullptr);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    f.meta.set_time_per_pixel(static_cast<float>(ms / (double(bench_w) * bench_h)));
    const ZIntRect area(0, 0, side, side);
    for (auto _ : state) {
        state.PauseTiming();
        f.op.inq_output(0)->inq_component()->invalidate(area);
        state.ResumeTiming();
        f.op.run_kernel(&f.copy, area, 0, KIM_ALL_LOCAL, nullptr);
        benchmark::ClobberMemory();
    }
    f.meta.set_time_per_pixel(0.0f);
    f.copy.pixels.exchange(0);
    state.counters["threads"] = PMOJobArea::inq_run_threads(int64_t(side) * side, ms / (double(bench_w) * bench_h),
                                                            n_bands());
}

void BM_CopyAreaDirectOneThread(benchmark::State& state)
{
    Fixture& f = fixture();
    const int side = static_cast<int>(state.range(0));
    PixelMapContainerWrapper* view = f.input.inq_area_container(f.input.inq_rect(), 0, 0);
    ZGeneralPixelMap* in = view->lock();
    bench::run_timed(state, [&] {
        copy_rows(*in, ZIntRect(0, 0, side, side), *f.direct_out, ZIntPoint(0, 0));
        benchmark::ClobberMemory();
    });
    view->unlock();
}
} // namespace
BENCHMARK(BM_RunKernelCopyArea)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CopyAreaDirectOneThread)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();
