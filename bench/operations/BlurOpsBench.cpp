// The blur and convolution kinds on a 24-megapixel photo (a Plasma wallpaper
// scaled up, or a synthetic scene without one) beside OpenCV on the same
// pixels in the same run: Gaussian blur against cv::GaussianBlur with the
// matching sigma, smart blur against cv::bilateralFilter of the same reach,
// local variance against the box-filter variance. Then the interactive case:
// a Radius change and the re-render of a 1920 x 1080 view through a net,
// for the whole photo at the editor's level and for a 100 % view.
#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"
#include "operations/blur/BlurOp.h"
#include "operations/blur/BlurOpsRegistration.h"
#include "operations/blur/DepthOfFieldOp.h"
#include "operations/blur/LocalVarianceOp.h"
#include "operations/blur/NoiseControlOp.h"
#include "operations/blur/SmartBlurOp.h"
#include "operations/blur/SoftMaxOp.h"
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
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

using bench::as_mat;
using bench::photo;
using bench::photo_h;
using bench::photo_w;
using bench::run_banded;

// ---- Gaussian blur ------------------------------------------------------------------------------

// The cases are named by the effective sigma of our blur: the spread of
// its seven taps over blocks of ceil(sigma) pixels, with the blocks' own
// spread added, where sigma = Radius / 2.05. The peer blurs with that sigma.
double effective_sigma(double radius)
{
    const double sigma = radius / 2.05;
    const int step = std::max(1, static_cast<int>(std::ceil(sigma)));
    const double spread = 3.0 * sigma / std::sqrt(8.0);
    return std::sqrt(spread * spread + (step * step - 1) / 12.0);
}

// The Radius whose effective sigma is the given one (it grows with the
// Radius).
double radius_for_sigma(double effective)
{
    double low = 0.001, high = 1000.0;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (low + high);
        (effective_sigma(mid) < effective ? low : high) = mid;
    }
    return high;
}

// range(0): the pixel type; range(1): the effective sigma; range(2): 1 for
// the AVX2 build of the plain blur where the processor has it, 0 for the
// plain build (the form before it); range(3): 0 for the worker threads, 1
// for one thread.
void BM_GaussianBlur(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    const double radius = radius_for_sigma(static_cast<double>(state.range(1)));
    const int thread_index = state.range(3) == 1 ? 0 : -1;
    const ZGeneralPixelMap& in = photo(type);
    ZGeneralPixelMap out(photo_w, photo_h, type);
    std::unique_ptr<BlurInternal> kernel(type == bgra16 ? static_cast<BlurInternal*>(new BlurInternalTyped<uint16_t>(3))
                                                        : new BlurInternalTyped<uint8_t>(3));
    kernel->set_radius(radius, 0.2f);
    kernel->use_wide_rows = state.range(2) != 0;
    bench::run_timed(state, [&] {
        if (type == bgra16)
            static_cast<BlurInternalTyped<uint16_t>*>(kernel.get())
                ->blur_region(&in, ZIntRect(0, 0, photo_w, photo_h), nullptr, ZIntRect(), &out, ZIntPoint(0, 0),
                              thread_index, radius / 2.05);
        else
            static_cast<BlurInternalTyped<uint8_t>*>(kernel.get())
                ->blur_region(&in, ZIntRect(0, 0, photo_w, photo_h), nullptr, ZIntRect(), &out, ZIntPoint(0, 0),
                              thread_index, radius / 2.05);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// range(0): the pixel type; range(1): the sigma; range(2): 0 for the same
// threads as ours, 1 for one thread.
void BM_OpenCvGaussianBlur(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    const double sigma = static_cast<double>(state.range(1));
    bench::PeerThreads threads(state.range(2) == 1 ? 1 : bench::same_threads());
    const ZGeneralPixelMap& in = photo(type);
    ZGeneralPixelMap out(photo_w, photo_h, type);
    cv::Mat src = as_mat(in);
    cv::Mat dst = as_mat(out);
    bench::run_timed(state, [&] {
        cv::GaussianBlur(src, dst, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
        benchmark::DoNotOptimize(dst.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// ---- Smart blur -----------------------------------------------------------------------------------

// range(0): the radius in pixels (at quality 0.2 from 10 on two passes, the
// first with a step of a fifth of the radius or more); range(1): 0 the
// kernel's run as operations make it over the photo (its own bands after one
// first pass they all share), 1 a 1500 x 1000 area from its middle in one
// call on this thread, 2 the pool's bands over the photo each through its
// own first pass, which also makes the rows its second pass reaches (the
// form the kernel's run replaces, its peer).
void BM_SmartBlur(benchmark::State& state)
{
    const ZGeneralPixelMap& in = photo(bgra8);
    ZGeneralPixelMap out(photo_w, photo_h, bgra8);
    SmartBlurInternalTyped<uint8_t> kernel(3);
    kernel.set_radius(static_cast<float>(state.range(0)), 0.2f);
    kernel.threshold = 0.2f;
    const int form = static_cast<int>(state.range(1));
    const ZIntRect area(2250, 1500, 3750, 2500);
    const ZIntRect whole(0, 0, photo_w, photo_h);
    PixelMapContainer in_container(const_cast<ZGeneralPixelMap*>(&in), false);
    PixelMapContainer out_container(&out, false);
    bench::run_timed(state, [&] {
        if (form == 0) {
            PixelMapContainerBase* inputs[1] = {&in_container};
            PixelMapContainerBase* outputs[1] = {&out_container};
            kernel.apply_to_region_unthreaded(inputs, &whole, outputs, ZIntPoint(0, 0), ZIntPoint(0, 0));
        } else if (form == 1) {
            ZGeneralPixelMap* inputs[1] = {const_cast<ZGeneralPixelMap*>(&in)};
            ZGeneralPixelMap* outputs[1] = {&out};
            kernel.apply_to_region(inputs, &area, outputs, ZIntPoint(0, 0), area.inq_top_left(), 0);
        } else {
            run_banded(kernel, {const_cast<ZGeneralPixelMap*>(&in)}, out);
        }
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() *
                            (form == 1 ? int64_t(area.inq_width()) * area.inq_height() : int64_t(photo_w) * photo_h));
}

void BM_OpenCvBilateral(benchmark::State& state)
{
    cv::Mat src;
    cv::cvtColor(as_mat(photo(bgra8)), src, cv::COLOR_BGRA2BGR);
    cv::Mat dst;
    const int reach = static_cast<int>(state.range(0));
    bench::run_timed(state, [&] {
        cv::bilateralFilter(src, dst, 2 * reach + 1, 0.2 * 255.0, reach / 2.0);
        benchmark::DoNotOptimize(dst.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// ---- Noise control ---------------------------------------------------------------------------------

// The kernel as the editor's fit view runs it on the photo: the processed
// and the unprocessed picture at mip level 1 (3000 x 2000), both read again
// at level 5 (16 x coarser, four levels between); and as a drag at the fit
// view runs it, one level coarser (1500 x 1000, three levels between). The
// unprocessed picture is the photo, the processed one the photo with its
// contrast raised.
// range(0): 0 the pool's bands, 1 the whole area in one call on this thread;
// range(1): the level computed, 1 (the fit view's) or 2 (its drag's).
void BM_NoiseControl(benchmark::State& state)
{
    struct Inputs {
        std::unique_ptr<ZGeneralPixelMap> p, pc, o, oc;
        explicit Inputs(int level)
        {
            const ZGeneralPixelMap& full = photo(bgra8);
            const int w = photo_w >> level;
            const int h = photo_h >> level;
            o = std::make_unique<ZGeneralPixelMap>(w, h, bgra8);
            o->reduce_blocks_from(full, ZIntRect(0, 0, photo_w, photo_h), 1 << level);
            p = std::make_unique<ZGeneralPixelMap>(w, h, bgra8);
            for (int y = 0; y < h; ++y) {
                const uint8_t* in = o->inq_row(y);
                uint8_t* out = p->inq_row(y);
                for (int x = 0; x < 4 * w; ++x)
                    out[x] = (x & 3) == 3 ? in[x] : static_cast<uint8_t>(std::clamp(2 * (in[x] - 64), 0, 255));
            }
            const int cw = (photo_w + 31) / 32;
            const int ch = (photo_h + 31) / 32;
            pc = std::make_unique<ZGeneralPixelMap>(cw, ch, bgra8);
            pc->reduce_blocks_from(*p, ZIntRect(0, 0, w, h), 32 >> level);
            oc = std::make_unique<ZGeneralPixelMap>(cw, ch, bgra8);
            oc->reduce_blocks_from(*o, ZIntRect(0, 0, w, h), 32 >> level);
        }
    };
    const int level = static_cast<int>(state.range(1));
    static const Inputs fit_view(1);
    static const Inputs drag(2);
    const Inputs& inputs = level == 2 ? drag : fit_view;
    const int w = photo_w >> level;
    const int h = photo_h >> level;
    ZGeneralPixelMap out(w, h, bgra8);
    NoiseControlInternalTyped<uint8_t> kernel;
    kernel.set_parameters(0.25f, 0.2f);
    kernel.level_shift = 5 - level;
    const bool one_call = state.range(0) == 1;
    bench::run_timed(state, [&] {
        if (one_call) {
            const ZIntRect whole(0, 0, w, h);
            kernel.control_region(*inputs.p, whole, *inputs.pc, whole, *inputs.o, whole, *inputs.oc, whole, out,
                                  ZIntPoint(0, 0));
        } else {
            run_banded(kernel, {inputs.p.get(), inputs.pc.get(), inputs.o.get(), inputs.oc.get()}, out);
        }
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

// ---- Local variance --------------------------------------------------------------------------------

void BM_LocalVariance(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    const ZGeneralPixelMap& in = photo(type);
    ZGeneralPixelMap out(photo_w, photo_h, type);
    std::unique_ptr<LocalVarianceInternal> kernel(
        type == bgra16 ? static_cast<LocalVarianceInternal*>(new LocalVarianceInternalTyped<uint16_t>(3))
                       : new LocalVarianceInternalTyped<uint8_t>(3));
    kernel->deviation_type = 1;
    kernel->kernel_type = LocalVarianceInternal::square;
    kernel->make_weights(static_cast<float>(state.range(1)), 0.25f, 1.5f);
    bench::run_timed(state, [&] {
        run_banded(*kernel, {const_cast<ZGeneralPixelMap*>(&in)}, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

void BM_OpenCvBoxVariance(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    cv::Mat src = as_mat(photo(type));
    const int n = static_cast<int>(state.range(1));
    const cv::Size size(2 * n + 1, 2 * n + 1);
    // Every intermediate is a matrix of its own, made by the warm-up and
    // reused, as ours reuse their scratch.
    cv::Mat f, mean, square, mean_square, mean_squared, variance;
    bench::run_timed(state, [&] {
        src.convertTo(f, CV_32F);
        cv::boxFilter(f, mean, CV_32F, size);
        cv::multiply(f, f, square);
        cv::boxFilter(square, mean_square, CV_32F, size);
        cv::multiply(mean, mean, mean_squared);
        cv::subtract(mean_square, mean_squared, variance);
        benchmark::DoNotOptimize(variance.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// ---- Interactive re-render ---------------------------------------------------------------------------

// range(0): 0 Gaussian blur, 1 noise control, 2 depth of field, 3 soft max,
// 4 smart blur;
// range(1): 0 the whole photo at the level that fits 1920 x 1080, 1 a 1920 x
// 1080 area at 100 %.
void BM_InteractiveRadiusChange(benchmark::State& state)
{
    static std::once_flag once;
    std::call_once(once, [] { register_blur_ops(); });
    const int kind = static_cast<int>(state.range(0));
    const bool full_view = state.range(1) == 0;
    OperationNet net("Bench", 1);
    auto* selection = new ZGeneralPixelMap(photo_w, photo_h, grey8);
    for (int y = 0; y < photo_h; ++y)
        for (int x = 0; x < photo_w; ++x)
            selection->inq_row(y)[x] = static_cast<uint8_t>(255 * x / (photo_w - 1));
    PixelMapOperation* source = bench::add_source(net, new ZGeneralPixelMap(photo(bgra8)), selection);
    PixelMapOperation* op = nullptr;
    ParameterPixels* radius = nullptr;
    ParameterTyped<float>* amount = nullptr;
    switch (kind) {
    case 0: {
        auto* blur = static_cast<BlurOp*>(net.add_operation(OpTypeIds::blur, 1, 0, nullptr));
        blur->set_input(source, 0, 0);
        radius = blur->radius_parameter();
        op = blur;
        break;
    }
    case 1: {
        auto* noise = static_cast<NoiseControlOp*>(net.add_operation(OpTypeIds::noise_control, 1, 0, nullptr));
        PixelMapOperation* original = bench::add_source(net, new ZGeneralPixelMap(photo(bgra8)), nullptr);
        noise->set_input(source, 0, 0);
        noise->set_input(original, 1, 0);
        amount = noise->amount_parameter();
        op = noise;
        break;
    }
    case 2: {
        auto* dof = static_cast<DepthOfFieldOp*>(net.add_operation(OpTypeIds::depth_of_field, 1, 0, nullptr));
        dof->set_input(source, 0, 0);
        net.set_parameter(dof->area_parameter(), 1);
        radius = dof->radius_parameter();
        op = dof;
        break;
    }
    case 4: {
        auto* smart = static_cast<SmartBlurOp*>(net.add_operation(OpTypeIds::smart_blur, 1, 0, nullptr));
        smart->set_input(source, 0, 0);
        radius = smart->radius_parameter();
        op = smart;
        break;
    }
    default: {
        auto* soft = static_cast<SoftMaxOp*>(net.add_operation(OpTypeIds::soft_max, 1, 0, nullptr));
        soft->set_input(source, 0, 0);
        radius = soft->radius_parameter();
        op = soft;
        break;
    }
    }
    const int level = full_view ? 2 : 0;
    const ZIntRect view = full_view ? ZIntRect(0, 0, photo_w, photo_h) : ZIntRect(2000, 1500, 3920, 2580);
    // The source's levels are ready before the timed changes, as they are in
    // the editor after the photo's first display.
    net.render_output(level, source, 0, OutputAreaMap(view), nullptr);
    // One untimed change first: the coarser levels of the photo and its
    // selection that the kinds read are derived once, as after the first
    // display of the photo in the editor.
    if (radius)
        net.set_parameter(radius, 0.4f);
    else
        net.set_parameter(amount, 0.4f);
    net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
    int i = 0;
    bench::run_timed(state, [&] {
        const float value = (i++ % 2) ? 0.5f : 0.6f;
        if (radius)
            net.set_parameter(radius, value);
        else
            net.set_parameter(amount, value);
        ZVirtualGeneralPixelMap* out = net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
        benchmark::DoNotOptimize(out);
    });
}

} // namespace

BENCHMARK(BM_GaussianBlur)
    ->ArgNames({"type", "sigma", "avx2", "one_thread"})
    ->ArgsProduct({{bgra8, bgra16}, {1, 2, 3, 5, 27}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OpenCvGaussianBlur)
    ->ArgNames({"type", "sigma", "one_thread"})
    ->ArgsProduct({{bgra8, bgra16}, {1, 2, 3, 5, 27}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SmartBlur)
    ->ArgNames({"radius", "form"})
    ->ArgsProduct({{10, 60}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OpenCvBilateral)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoiseControl)
    ->ArgNames({"one_call", "level"})
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LocalVariance)->ArgsProduct({{bgra8, bgra16}, {5}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvBoxVariance)->ArgsProduct({{bgra8, bgra16}, {5}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InteractiveRadiusChange)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
