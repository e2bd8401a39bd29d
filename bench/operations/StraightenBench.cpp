// Straighten on a 24-megapixel photo beside OpenCV in the same run: the
// resampling kernel over the photo, tilted by 5 degrees, against
// cv::warpAffine (INTER_LINEAR) with the equivalent affine map; and the
// re-render of a 1920 x 1080 view after a handle drag against the same warp
// of that view. Both at 8 and 16 bits, on the same number of threads.
#include "operations/advanced/MetaStraightenOp.h"
#include "operations/advanced/StraightenInternal.h"
#include "operations/advanced/StraightenOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>

namespace {

using bench::as_mat;
using bench::photo_h;
using bench::photo_w;

// The lines of a horizon rising by 5 degrees between upright sides: a
// parallelogram inside the picture, as Straighten fits it.
void tilted_lines(int w, int h, QLineF& first, QLineF& last)
{
    const double rise = (w - 2) * std::tan(5.0 * 3.14159265358979323846 / 180.0);
    first = QLineF(0, rise, w - 2, 0);
    last = QLineF(0, h - 2, w - 2, h - 2 - rise);
}

// Output (X, Y) reads first.p1 + X / W (first.p2 - first.p1) + Y / H
// (last.p1 - first.p1); shifted for a view whose corner is (x0, y0).
cv::Mat affine_of(const QLineF& first, const QLineF& last, int w, int h, int x0 = 0, int y0 = 0)
{
    const double a = (first.x2() - first.x1()) / w;
    const double b = (last.x1() - first.x1()) / h;
    const double d = (first.y2() - first.y1()) / w;
    const double e = (last.y1() - first.y1()) / h;
    return (cv::Mat_<double>(2, 3) << a, b, first.x1() + a * x0 + b * y0, d, e, first.y1() + d * x0 + e * y0);
}

std::unique_ptr<StraightenInternal> make_kernel(int type, int w, int h)
{
    if (type == bgra8)
        return std::make_unique<StraightenInternalTyped<unsigned char, unsigned short>>(w, h, true);
    return std::make_unique<StraightenInternalTyped<unsigned short, unsigned int>>(w, h, true);
}

void BM_Straighten_Kernel(benchmark::State& state)
{
    bench::same_threads();
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    ZGeneralPixelMap& in = const_cast<ZGeneralPixelMap&>(bench::photo(type));
    ZGeneralPixelMap out(photo_w, photo_h, type);
    std::unique_ptr<StraightenInternal> k = make_kernel(type, photo_w, photo_h);
    // As Straighten runs it: every channel written, as the warp writes them.
    k->resample_alpha = true;
    QLineF first, last;
    tilted_lines(photo_w, photo_h, first, last);
    k->set_lines(last, first);
    bench::run_timed(state, [&] { bench::run_banded(*k, {&in}, out); });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
BENCHMARK(BM_Straighten_Kernel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Straighten_OpenCV_WarpAffine(benchmark::State& state)
{
    bench::same_threads();
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    const cv::Mat in = as_mat(bench::photo(type));
    QLineF first, last;
    tilted_lines(photo_w, photo_h, first, last);
    const cv::Mat m = affine_of(first, last, photo_w, photo_h);
    cv::Mat out(photo_h, photo_w, in.type());
    bench::run_timed(state, [&] {
        cv::warpAffine(in, out, m, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
BENCHMARK(BM_Straighten_OpenCV_WarpAffine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A handle drag, then a 1920 x 1080 view ----------------------------------------------------------

const ZIntRect view(2000, 1500, 3920, 2580);

void BM_Straighten_DragViewRerender(benchmark::State& state)
{
    bench::same_threads();
    static const bool registered = [] {
        OpRegistry::instance().register_kind<MetaStraightenOp>();
        return true;
    }();
    (void)registered;
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    OperationNet net("Bench", 1);
    PixelMapOperation* source = bench::add_source(net, bench::photo(type).clone(), nullptr);
    auto* op = static_cast<StraightenOp*>(net.add_operation(OpTypeIds::straighten, 1, 0, nullptr));
    op->set_input(source, 0, 0);
    net.set_parameter(&op->active, true);
    const double rise = photo_w * std::tan(5.0 * 3.14159265358979323846 / 180.0);
    int step = 0;
    auto drag = [&] {
        // Each step moves the right end of the horizon a little, as a drag
        // does; the verticals turn with it.
        const double y = 0.6 * photo_h - rise + (step++ % 20);
        net.set_parameter(&op->horizon_right, double(photo_w), y, false);
        benchmark::DoNotOptimize(net.render_output(0, op, 0, OutputAreaMap(view), nullptr));
    };
    bench::run_timed(state, drag);
    state.SetItemsProcessed(state.iterations() * int64_t(view.inq_width()) * view.inq_height());
}
BENCHMARK(BM_Straighten_DragViewRerender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Straighten_OpenCV_ViewWarpAffine(benchmark::State& state)
{
    bench::same_threads();
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    const cv::Mat in = as_mat(bench::photo(type));
    QLineF first, last;
    tilted_lines(photo_w, photo_h, first, last);
    const cv::Mat m = affine_of(first, last, photo_w, photo_h, view.x0, view.y0);
    cv::Mat out(view.inq_height(), view.inq_width(), in.type());
    bench::run_timed(state, [&] {
        cv::warpAffine(in, out, m, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(view.inq_width()) * view.inq_height());
}
BENCHMARK(BM_Straighten_OpenCV_ViewWarpAffine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
