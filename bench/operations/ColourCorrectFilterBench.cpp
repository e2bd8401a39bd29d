// Colour correct and Filter on a 24-megapixel photo (a Plasma wallpaper
// scaled up, or a synthetic scene without one). Colour correct's table pass
// runs beside cv::LUT on the same pixels in the same run (OpenCV has no
// 16-bit LUT: the 16-bit pass is shown beside cv::LUT on the 8-bit photo,
// the same number of pixels); both use every worker. The Filter kernel runs
// a few of its types over the same photo. Then the interactive
// case: a slider change and the re-render of a 1920 x 1080 view through a
// net, for the whole photo at the editor's level and for a 100 % view.
#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"
#include "operations/colour/ColourCorrectInternal.h"
#include "operations/colour/ColourCorrectOp.h"
#include "operations/colour/ColourOpsRegistration.h"
#include "operations/colour/FilterInternal.h"
#include "operations/colour/FilterOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QImage>

#include <opencv2/core.hpp>

#include <cstring>
#include <memory>
#include <mutex>

namespace {

using bench::as_mat;
using bench::photo;
using bench::photo_h;
using bench::photo_w;
using bench::run_banded;

// ---- Colour correct beside cv::LUT ------------------------------------------------------------

template <class T>
void colour_correct(benchmark::State& state, int type)
{
    const ZGeneralPixelMap& in = photo(type);
    ZGeneralPixelMap out(photo_w, photo_h, type);
    ColourCorrectInternalTyped<T> kernel(3);
    ZGeneralPixelMap thumb(in, ZIntRect(0, 0, 200, 150));
    kernel.count(thumb, nullptr);
    for (int c = 0; c < 3; ++c)
        kernel.build_table(0.8f, 0.9f, c);
    // Both sides write into memory already touched once.
    std::memset(out.inq_data(), 0, static_cast<size_t>(out.inq_row_stride()) * photo_h);
    bench::run_timed(state, [&] {
        run_banded(kernel, {const_cast<ZGeneralPixelMap*>(&in)}, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

void BM_ColourCorrect(benchmark::State& state)
{
    if (state.range(0) == bgra16)
        colour_correct<uint16_t>(state, bgra16);
    else
        colour_correct<uint8_t>(state, bgra8);
}

void BM_OpenCvLut(benchmark::State& state)
{
    cv::Mat src = as_mat(photo(bgra8));
    cv::Mat lut(1, 256, CV_8UC4);
    for (int v = 0; v < 256; ++v)
        lut.at<cv::Vec4b>(0, v) = cv::Vec4b(static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v / 2),
                                            static_cast<uint8_t>(v), static_cast<uint8_t>(v));
    cv::Mat dst(src.size(), src.type(), cv::Scalar::all(0));
    bench::run_timed(state, [&] {
        cv::LUT(src, lut, dst);
        benchmark::DoNotOptimize(dst.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// ---- Interactive re-render ---------------------------------------------------------------------

void ensure_colour_kinds()
{
    static std::once_flag once;
    std::call_once(once, [] { register_colour_ops(); });
}

// range(0): the photo's pixel type; range(1): 0 the whole photo at the level
// that fits 1920 x 1080, 1 a 1920 x 1080 area at 100 %.
void BM_InteractiveColourCorrect(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    const bool full_view = state.range(1) == 0;
    OperationNet net("Bench", 1);
    PixelMapOperation* source = bench::add_source(net, new ZGeneralPixelMap(photo(type)), nullptr);
    ensure_colour_kinds();
    auto* op = static_cast<ColourCorrectOp*>(net.add_operation(OpTypeIds::colour_correct, 1, 0, nullptr));
    op->set_input(source, 0, 0);
    const int level = full_view ? 2 : 0;
    const ZIntRect view = full_view ? ZIntRect(0, 0, photo_w, photo_h) : ZIntRect(2000, 1500, 3920, 2580);
    // The photo's levels are ready, and the statistics taken, before the
    // timed changes, as in the editor after the first display.
    net.render_output(level, source, 0, OutputAreaMap(view), nullptr);
    net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
    int i = 0;
    bench::run_timed(state, [&] {
        net.set_parameter(op->darken_parameter(i % 3), (i % 2) ? 0.5f : 0.6f);
        ++i;
        ZVirtualGeneralPixelMap* out = net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
        benchmark::DoNotOptimize(out);
    });
}

// ---- Filter ---------------------------------------------------------------------------------------

// range(0): the photo's pixel type; range(1): the filter type; range(2): 1
// for the row forms of the types that have one, 0 for the general pixel
// loop (the form before them).
void BM_FilterKernel(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    const ZGeneralPixelMap& in = photo(type);
    ZGeneralPixelMap out(photo_w, photo_h, type);
    std::unique_ptr<FilterInternal> kernel;
    if (type == bgra16)
        kernel = std::make_unique<FilterInternal16>(3, 0.7f);
    else
        kernel = std::make_unique<FilterInternal8>(3, 0.7f);
    kernel->filter_type = static_cast<int>(state.range(1));
    kernel->use_fast_rows = state.range(2) != 0;
    kernel->set_colour(ZF_Pixel(0.8, 0.5, 0.2, 1.0));
    kernel->prepare(int64_t(photo_w) * photo_h);
    std::memset(out.inq_data(), 0, static_cast<size_t>(out.inq_row_stride()) * photo_h);
    bench::run_timed(state, [&] {
        run_banded(*kernel, {const_cast<ZGeneralPixelMap*>(&in)}, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// range(0): the photo's pixel type; range(1): 0 the whole photo at the level
// that fits 1920 x 1080, 1 a 1920 x 1080 area at 100 %; range(2): the filter
// type (Set base color measures the average once, before the timed
// changes).
void BM_InteractiveFilter(benchmark::State& state)
{
    ensure_colour_kinds();
    const int type = static_cast<int>(state.range(0));
    const bool full_view = state.range(1) == 0;
    OperationNet net("Bench", 1);
    PixelMapOperation* source = bench::add_source(net, new ZGeneralPixelMap(photo(type)), nullptr);
    auto* op = static_cast<FilterOp*>(net.add_operation(OpTypeIds::filter, 1, 0, nullptr));
    op->set_input(source, 0, 0);
    net.set_parameter(op->type_parameter(), static_cast<int>(state.range(2)));
    net.set_parameter(op->fill_parameter(), ZF_Pixel(0.8, 0.5, 0.2, 1.0));
    const int level = full_view ? 2 : 0;
    const ZIntRect view = full_view ? ZIntRect(0, 0, photo_w, photo_h) : ZIntRect(2000, 1500, 3920, 2580);
    net.render_output(level, source, 0, OutputAreaMap(view), nullptr);
    net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
    int i = 0;
    bench::run_timed(state, [&] {
        net.set_parameter(op->opacity_parameter(), (i++ % 2) ? 0.5f : 0.6f);
        ZVirtualGeneralPixelMap* out = net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
        benchmark::DoNotOptimize(out);
    });
}

} // namespace

BENCHMARK(BM_ColourCorrect)->Arg(bgra8)->Arg(bgra16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvLut)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InteractiveColourCorrect)->ArgsProduct({{bgra8, bgra16}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterKernel)->ArgsProduct({{bgra8, bgra16}, {filter_multiply, filter_overlay, filter_saturate, filter_set_hue, filter_set_saturation, filter_set_luminosity, filter_vibrance3}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InteractiveFilter)->ArgsProduct({{bgra8, bgra16}, {0, 1}, {filter_overlay, filter_set_base_colour, filter_set_hue}})->Unit(benchmark::kMillisecond)->UseRealTime();
