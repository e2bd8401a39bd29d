// Crop And Rotate on the 24-megapixel photo beside cv::warpAffine
// (INTER_LINEAR, all cores) on the same pixels: a 6000 x 4000 frame turned
// by 30 degrees about the photo's centre, so both produce 24 megapixels
// (black where the frame leaves the photo), at 8 and 16 bits. The
// unrotated frame (whole-pixel copy) is timed beside a cv::Mat copy of the
// same rectangle.
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/place/CropRotateOp.h"
#include "operations/place/PlaceOpsRegistration.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <mutex>

namespace {

constexpr double pi = 3.14159265358979323846;

void register_once()
{
    register_place_ops();
}

// The frame: w x h turned by a about the photo's centre.
struct Frame {
    QPointF c0;
    double w, h, a;
};

Frame frame_of(double degrees)
{
    const double a = degrees * pi / 180;
    const double w = bench::photo_w;
    const double h = bench::photo_h;
    const QPointF centre(w / 2, h / 2);
    const QPointF c0 = centre - QPointF(std::cos(a) * w / 2 - std::sin(a) * h / 2,
                                        std::sin(a) * w / 2 + std::cos(a) * h / 2);
    return Frame{c0, w, h, a};
}

void set_frame(OperationNet& net, CropRotateOp* op, const Frame& f)
{
    const QPointF ex(std::cos(f.a), std::sin(f.a));
    const QPointF ey(-std::sin(f.a), std::cos(f.a));
    const QPointF c1 = f.c0 + f.w * ex;
    const QPointF c2 = c1 + f.h * ey;
    const QPointF c3 = f.c0 + f.h * ey;
    net.set_parameter(op->bottom_left_parameter(), f.c0.x(), f.c0.y(), false);
    net.set_parameter(op->bottom_right_parameter(), c1.x(), c1.y(), false);
    net.set_parameter(op->top_right_parameter(), c2.x(), c2.y(), false);
    net.set_parameter(op->top_left_parameter(), c3.x(), c3.y(), false);
    net.set_parameter(op->active_parameter(), true);
}

void render_again(OperationNet& net, PixelMapOperation* op)
{
    // Recomputed into the output it holds, as the peer writes into its reused one.
    op->invalidate_output(OutputAreaMap(op->inq_output_rect(0)), -1, -1);
    ZVirtualGeneralPixelMap* out = net.render_output(0, op, 0, OutputAreaMap(op->inq_output_rect(0)), nullptr);
    benchmark::DoNotOptimize(out);
}

void BM_CropRotate_Op(benchmark::State& state, int type, double degrees)
{
    register_once();
    OperationNet net("Bench", 1);
    PixelMapOperation* source = bench::add_source(net, new ZGeneralPixelMap(bench::photo(type)), nullptr);
    auto* op = static_cast<CropRotateOp*>(net.add_operation(OpTypeIds::crop_rotate, 1, 0, nullptr));
    op->set_input(source, 0, 0);
    set_frame(net, op, frame_of(degrees));
    render_again(net, op);
    bench::run_timed(state, [&] {
        render_again(net, op);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(bench::photo_w) * bench::photo_h);
}

void BM_CropRotate_OpenCV_WarpAffine(benchmark::State& state, int type, double degrees)
{
    const cv::Mat in = bench::as_mat(bench::photo(type));
    const Frame f = frame_of(degrees);
    // Output index (x, y) reads input index c0 + R(a) (x + 0.5, y + 0.5) - 0.5.
    const double c = std::cos(f.a), s = std::sin(f.a);
    const cv::Mat m = (cv::Mat_<double>(2, 3) << c, -s, f.c0.x() + 0.5 * c - 0.5 * s - 0.5, s, c,
                       f.c0.y() + 0.5 * s + 0.5 * c - 0.5);
    cv::Mat out;
    bench::run_timed(state, [&] {
        cv::warpAffine(in, out, m, cv::Size(int(f.w), int(f.h)), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                       cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 255));
        benchmark::DoNotOptimize(out.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(bench::photo_w) * bench::photo_h);
}

BENCHMARK_CAPTURE(BM_CropRotate_Op, bgra8_30deg, bgra8, 30.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CropRotate_OpenCV_WarpAffine, bgra8_30deg, bgra8, 30.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CropRotate_Op, bgra16_30deg, bgra16, 30.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CropRotate_OpenCV_WarpAffine, bgra16_30deg, bgra16, 30.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Unrotated: whole pixels copied, against a cv::Mat copy of the same area.
void BM_CropRotate_PureCrop_Op(benchmark::State& state)
{
    register_once();
    OperationNet net("Bench", 1);
    PixelMapOperation* source = bench::add_source(net, new ZGeneralPixelMap(bench::photo(bgra8)), nullptr);
    auto* op = static_cast<CropRotateOp*>(net.add_operation(OpTypeIds::crop_rotate, 1, 0, nullptr));
    op->set_input(source, 0, 0);
    set_frame(net, op, Frame{QPointF(500, 400), 5000, 3200, 0.0});
    render_again(net, op);
    bench::run_timed(state, [&] {
        render_again(net, op);
    });
    state.SetItemsProcessed(state.iterations() * 5000 * 3200);
}
BENCHMARK(BM_CropRotate_PureCrop_Op)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CropRotate_PureCrop_OpenCV_Copy(benchmark::State& state)
{
    const cv::Mat in = bench::as_mat(bench::photo(bgra8));
    cv::Mat out;
    bench::run_timed(state, [&] {
        in(cv::Rect(500, 400, 5000, 3200)).copyTo(out);
        benchmark::DoNotOptimize(out.data);
    });
    state.SetItemsProcessed(state.iterations() * 5000 * 3200);
}
BENCHMARK(BM_CropRotate_PureCrop_OpenCV_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
