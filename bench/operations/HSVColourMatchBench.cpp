// HSV Color Match on a 24-megapixel photo beside OpenCV in the same run:
// the kernel's pass over the photo against cv::cvtColor BGR2HSV_FULL and
// back (8-bit; at 16 bits the peer is the same pair in single precision,
// OpenCV having no 16-bit HSV conversion); the re-render of a 1920 x 1080
// view after a fade change against the cvtColor pair on that view; and the
// source statistics against cv::calcHist of the H, S and V planes of the
// same sampled pixels (converted by cvtColor inside the timing, as our
// builder converts them).
//
// The OpenCV lines are floors, not peers: the round trips do no hue,
// saturation or brightness mapping, and the view round trip none of the
// net's work after a parameter change; the sampled histograms get their
// pixels gathered beforehand, untimed. Every line runs once untimed and then
// reuses its outputs. Threads: the photo and view lines run on the
// program's worker count on both sides (OpenCV's pool set to it); the
// statistics on one thread on both sides, as our builder runs.
#include "bench/support/BenchPeer.h"
#include "operations/advanced/HSVColourMatchInternal.h"
#include "operations/advanced/HSVColourMatchOp.h"
#include "operations/colour/RGBColourMatchInternal.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include "bench/support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <vector>

namespace {

using bench::as_mat;
using bench::photo_h;
using bench::photo_w;
using bench::source_photo;


template <class T>
std::unique_ptr<HSVColourMatchInternal> matched_kernel(int type)
{
    auto k = std::make_unique<HSVColourMatchInternalTyped<T>>();
    constexpr int n = HSVColourMatchInternalTyped<T>::brightness_bins;
    std::vector<int> hue(256), saturation(256), brightness(n);
    build_hsv_histograms<T>(source_photo(type), nullptr, hue.data(), saturation.data(), brightness.data(), n);
    k->measure_histograms(bench::photo(type), nullptr);
    k->build_hue_map(0.0f, hue.data(), 256);
    k->build_channel_map(1, 0.0f, saturation.data(), 256);
    k->build_channel_map(2, 0.0f, brightness.data(), n);
    return k;
}

// ---- The kernel over the photo -------------------------------------------------------------------

void BM_HSVColourMatch_Kernel(benchmark::State& state)
{
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    std::unique_ptr<HSVColourMatchInternal> k =
        type == bgra8 ? matched_kernel<uint8_t>(type) : matched_kernel<uint16_t>(type);
    ZGeneralPixelMap& in = const_cast<ZGeneralPixelMap&>(bench::photo(type));
    ZGeneralPixelMap out(photo_w, photo_h, type);
    bench::run_timed(state, [&] {
        bench::run_banded(*k, {&in, nullptr}, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
BENCHMARK(BM_HSVColourMatch_Kernel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HSVColourMatch_OpenCV_HsvRoundTripFloor(benchmark::State& state)
{
    cv::Mat in = as_mat(bench::photo(state.range(0) == 0 ? bgra8 : bgra16));
    if (state.range(0) != 0) {
        cv::Mat wide;
        in.convertTo(wide, CV_32F, 1.0 / 65535.0);
        in = wide;
    }
    cv::Mat hsv, back;
    bench::run_timed(state, [&] {
        cv::cvtColor(in, hsv, cv::COLOR_BGR2HSV_FULL);
        cv::cvtColor(hsv, back, cv::COLOR_HSV2BGR_FULL);
        benchmark::DoNotOptimize(back.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
BENCHMARK(BM_HSVColourMatch_OpenCV_HsvRoundTripFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A fade change, then a 1920 x 1080 view --------------------------------------------------------

const ZIntRect view(2000, 1500, 3920, 2580);

void BM_HSVColourMatch_FadeViewRerender(benchmark::State& state)
{
    static const bool registered = [] {
        OpRegistry::instance().register_kind<MetaHSVColourMatchOp>();
        return true;
    }();
    (void)registered;
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    OperationNet net("Bench", 1);
    PixelMapOperation* target = bench::add_source(net, bench::photo(type).clone(), nullptr);
    PixelMapOperation* source = bench::add_source(net, source_photo(type).clone(), nullptr);
    auto* op = static_cast<HSVColourMatchOp*>(net.add_operation(OpTypeIds::hsv_colour_match, 1, 0, nullptr));
    op->set_input(target, 0, 0);
    op->set_input(source, 1, 0);
    // The first display measures both sides, untimed.
    benchmark::DoNotOptimize(net.render_output(0, op, 0, OutputAreaMap(view), nullptr));
    int step = 0;
    bench::run_timed(state, [&] {
        net.set_parameter(op->fade_parameter(HSVColourMatchOp::hue), 0.3f + 0.01f * static_cast<float>(step++ % 50));
        benchmark::DoNotOptimize(net.render_output(0, op, 0, OutputAreaMap(view), nullptr));
    });
    state.SetItemsProcessed(state.iterations() * int64_t(view.inq_width()) * view.inq_height());
}
BENCHMARK(BM_HSVColourMatch_FadeViewRerender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HSVColourMatch_OpenCV_ViewHsvRoundTripFloor(benchmark::State& state)
{
    cv::Mat whole = as_mat(bench::photo(state.range(0) == 0 ? bgra8 : bgra16));
    cv::Mat in = whole(cv::Rect(view.x0, view.y0, view.inq_width(), view.inq_height()));
    if (state.range(0) != 0) {
        cv::Mat wide;
        in.convertTo(wide, CV_32F, 1.0 / 65535.0);
        in = wide;
    }
    cv::Mat hsv, back;
    bench::run_timed(state, [&] {
        cv::cvtColor(in, hsv, cv::COLOR_BGR2HSV_FULL);
        cv::cvtColor(hsv, back, cv::COLOR_HSV2BGR_FULL);
        benchmark::DoNotOptimize(back.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(view.inq_width()) * view.inq_height());
}
BENCHMARK(BM_HSVColourMatch_OpenCV_ViewHsvRoundTripFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Source statistics -----------------------------------------------------------------------------

void BM_HSVColourMatch_SourceStatistics(benchmark::State& state)
{
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    const ZGeneralPixelMap& picture = source_photo(type);
    const int n = type == bgra8 ? 256 : 65536;
    std::vector<int> hue(256), saturation(256), brightness(static_cast<size_t>(n));
    bench::run_timed(state, [&] {
        if (type == bgra8)
            build_hsv_histograms<uint8_t>(picture, nullptr, hue.data(), saturation.data(), brightness.data(), n);
        else
            build_hsv_histograms<uint16_t>(picture, nullptr, hue.data(), saturation.data(), brightness.data(), n);
        benchmark::DoNotOptimize(hue.data());
    });
}
BENCHMARK(BM_HSVColourMatch_SourceStatistics)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HSVColourMatch_OpenCV_SampledCalcHistFloor(benchmark::State& state)
{
    const bench::PeerThreads one(1);
    // The pixels our builder visits, gathered beforehand into one matrix.
    const bool wide = state.range(0) != 0;
    const cv::Mat whole = as_mat(source_photo(wide ? bgra16 : bgra8));
    const int step = colour_match::sampling_step(photo_w, photo_h);
    const int rows = (photo_h + step - 1) / step;
    const int cols = (photo_w + step - 1) / step;
    cv::Mat sampled(rows, cols, whole.type());
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            if (wide)
                sampled.at<cv::Vec4w>(y, x) = whole.at<cv::Vec4w>(y * step, x * step);
            else
                sampled.at<cv::Vec4b>(y, x) = whole.at<cv::Vec4b>(y * step, x * step);
        }
    if (wide) {
        cv::Mat f;
        sampled.convertTo(f, CV_32F, 1.0 / 65535.0);
        sampled = f;
    }
    cv::Mat hsv;
    cv::Mat hist[3];
    const int channels[3] = {0, 1, 2};
    const int size = 256;
    const float range8[2] = {0, 256};
    const float hue_range32[2] = {0, 360};
    const float unit_range32[2] = {0, 1.0001f};
    bench::run_timed(state, [&] {
        cv::cvtColor(sampled, hsv, cv::COLOR_BGR2HSV_FULL);
        for (int c = 0; c < 3; ++c) {
            const float* ranges[1] = {wide ? (c == 0 ? hue_range32 : unit_range32) : range8};
            cv::calcHist(&hsv, 1, &channels[c], cv::Mat(), hist[c], 1, &size, ranges);
        }
        benchmark::DoNotOptimize(hist[2].data);
    });
}
BENCHMARK(BM_HSVColourMatch_OpenCV_SampledCalcHistFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
