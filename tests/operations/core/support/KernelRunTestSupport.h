// Kernels and maps for the tests of the worker pool and the kernel runs: a
// copy kernel that records every call, a kernel that fails on chosen bands,
// a kernel that runs only in the calling thread, and grey maps whose pixel
// values tell where they came from.
#pragma once

#include "foundation/errors/ZException.h"
#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/core/kernels/PMOInternal.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace kernel_run_test {

// A grey value that differs between neighbouring pixels in both directions.
inline uint8_t pattern(int x, int y)
{
    return static_cast<uint8_t>(x * 7 + y * 13 + 1);
}

inline ZGeneralPixelMap* new_pattern_map(int w, int h)
{
    auto* m = new ZGeneralPixelMap(w, h, grey8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m->inq_row(y)[x] = pattern(x, y);
    return m;
}

inline ZGeneralPixelMap* new_filled_map(int w, int h, uint8_t v)
{
    auto* m = new ZGeneralPixelMap(w, h, grey8);
    for (int y = 0; y < h; ++y)
        std::memset(m->inq_row(y), v, static_cast<size_t>(w));
    return m;
}

struct KernelCall {
    ZIntRect input0;
    ZIntPoint output_position;
    ZIntPoint level_position;
    int thread_index = -1;
    std::thread::id thread;
};

// Copies the band of input 0 into every output (any pixel type of equal
// size) and records the call.
class CopyKernel : public PMOInternal {
public:
    void apply_to_region(ZGeneralPixelMap* const* inputs, const ZIntRect* rects, ZGeneralPixelMap* const* outputs,
                         const ZIntPoint& out_pos, const ZIntPoint& lvl_pos, int thread_index) override
    {
        record(rects[0], out_pos, lvl_pos, thread_index);
        const ZIntRect band = inq_output_band(rects, out_pos);
        for (int j = 0; j < n_outputs; ++j)
            copy_band(*inputs[0], rects[0], *outputs[j], band);
    }

    static void copy_band(const ZGeneralPixelMap& in, const ZIntRect& r, ZGeneralPixelMap& out, const ZIntRect& band)
    {
        const size_t bytes = static_cast<size_t>(r.inq_width()) * in.inq_bytes_per_pixel();
        for (int y = 0; y < r.inq_height(); ++y)
            std::memcpy(out.inq_row(band.y0 + y) + band.x0 * out.inq_bytes_per_pixel(),
                        in.inq_row(r.y0 + y) + r.x0 * in.inq_bytes_per_pixel(), bytes);
    }

    void record(const ZIntRect& r, const ZIntPoint& out_pos, const ZIntPoint& lvl_pos, int thread_index)
    {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back({r, out_pos, lvl_pos, thread_index, std::this_thread::get_id()});
    }

    int n_outputs = 1;
    std::mutex mutex;
    std::vector<KernelCall> calls;
};

// Writes a constant into the output band: shows where the kernel ran.
class FillKernel : public CopyKernel {
public:
    explicit FillKernel(uint8_t v) : value(v) {}
    void apply_to_region(ZGeneralPixelMap* const*, const ZIntRect* rects, ZGeneralPixelMap* const* outputs,
                         const ZIntPoint& out_pos, const ZIntPoint& lvl_pos, int thread_index) override
    {
        record(rects[0], out_pos, lvl_pos, thread_index);
        const ZIntRect band = inq_output_band(rects, out_pos);
        for (int y = band.y0; y < band.y1; ++y)
            std::memset(outputs[0]->inq_row(y) + band.x0, value, static_cast<size_t>(band.inq_width()));
    }
    uint8_t value;
};

// A copy kernel whose bands may be cut anywhere: its runs claim pieces.
class ClaimedCopyKernel : public CopyKernel {
public:
    bool is_cut_independent() const override { return true; }
};

// Which exception a failing band throws.
enum class Throw { z_exception, runtime_error, bad_alloc };

// A copy kernel whose calls on the given thread indices throw.
class FailingKernel : public CopyKernel {
public:
    FailingKernel(std::set<int> failing, Throw what = Throw::z_exception) : failing(std::move(failing)), what(what)
    {
    }
    void apply_to_region(ZGeneralPixelMap* const* inputs, const ZIntRect* rects, ZGeneralPixelMap* const* outputs,
                         const ZIntPoint& out_pos, const ZIntPoint& lvl_pos, int thread_index) override
    {
        if (failing.count(thread_index)) {
            switch (what) {
            case Throw::z_exception:
                throw ZException("band failed", 7);
            case Throw::runtime_error:
                throw std::runtime_error("band failed");
            case Throw::bad_alloc:
                throw std::bad_alloc();
            }
        }
        CopyKernel::apply_to_region(inputs, rects, outputs, out_pos, lvl_pos, thread_index);
    }
    std::set<int> failing;
    Throw what;
};

// Runs in the calling thread on containers; records each call.
class UnthreadedKernel : public CopyKernel {
public:
    bool is_multithreaded() const override { return false; }
    bool apply_to_region_unthreaded(PixelMapContainerBase* const* inputs, const ZIntRect* rects,
                                    PixelMapContainerBase* const* outputs, const ZIntPoint& out_pos,
                                    const ZIntPoint& lvl_pos) override
    {
        record(rects[0], out_pos, lvl_pos, -1);
        input_containers.push_back(inputs[0]);
        output_containers.push_back(outputs[0]);
        ZGeneralPixelMap* in = inputs[0]->lock();
        ZGeneralPixelMap* out = outputs[0]->lock_without_refresh();
        copy_band(*in, rects[0], *out, inq_output_band(rects, out_pos));
        outputs[0]->unlock();
        inputs[0]->unlock();
        return true;
    }
    std::vector<PixelMapContainerBase*> input_containers;
    std::vector<PixelMapContainerBase*> output_containers;
};

// A holder that never gives a map (a page-in that came back with nothing).
class NoMapContainer : public PixelMapContainerBase {
public:
    NoMapContainer() : PixelMapContainerBase(8, 8, grey8) {}
    ZGeneralPixelMap* lock() override { return nullptr; }
    ZGeneralPixelMap* lock_without_refresh() override { return nullptr; }
    void unlock() override { ++unlocks; }
    int unlocks = 0;
};

} // namespace kernel_run_test
