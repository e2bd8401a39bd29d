// The Place And Merge kernel on the 24-megapixel photo: the photo at half
// size (the level the operation reads it at) placed over the full photo in
// a frame of half its size turned by 30 degrees, bgra8 and bgra16, on every
// worker. Normal beside cv::warpAffine (bilinear) plus cv::addWeighted on
// the same pixels; every mode with and without an Area mask, in megapixels
// of output per second.
#include "foundation/math/ZDoublePoint.h"
#include "operations/place/PlaceAndMergeInternal.h"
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
using bench::ramp_mask;

constexpr int placed_w = photo_w / 2;
constexpr int placed_h = photo_h / 2;
constexpr double angle = 30.0 * 3.14159265358979323846 / 180.0;

const ZGeneralPixelMap& placed_picture(int type)
{
    static std::unique_ptr<ZGeneralPixelMap> maps[2];
    std::unique_ptr<ZGeneralPixelMap>& m = maps[type == bgra16 ? 1 : 0];
    if (!m) {
        m = std::make_unique<ZGeneralPixelMap>(placed_w, placed_h, type);
        cv::Mat dst = as_mat(*m);
        cv::resize(as_mat(bench::photo(type)), dst, dst.size(), 0, 0, cv::INTER_AREA);
    }
    return *m;
}

// The frame corner of placed position (px, py): the placed picture's centre
// on the photo's, turned by the angle.
ZDoublePoint frame_point(double px, double py)
{
    const double dx = px - placed_w / 2.0, dy = py - placed_h / 2.0;
    return ZDoublePoint(photo_w / 2.0 + dx * std::cos(angle) - dy * std::sin(angle),
                        photo_h / 2.0 + dx * std::sin(angle) + dy * std::cos(angle));
}

std::unique_ptr<PlaceAndMergeInternal> make_kernel(int type, int mode, bool masked)
{
    std::unique_ptr<PlaceAndMergeInternal> k;
    if (type == bgra16)
        k = std::make_unique<PlaceAndMergeInternalTyped<uint16_t, uint64_t>>(3, 3, 0.7f);
    else
        k = std::make_unique<PlaceAndMergeInternalTyped<uint8_t, uint32_t>>(3, 3, 0.7f);
    k->set_corners(frame_point(0, 0), frame_point(placed_w, placed_h), frame_point(placed_w, 0),
                   frame_point(0, placed_h), placed_w, placed_h, 0);
    k->set_source_rect(ZIntRect(0, 0, placed_w, placed_h));
    k->set_mask_rect(ZIntRect(0, 0, photo_w, photo_h));
    k->set_merge_type(mode);
    k->set_has_area(masked);
    k->set_mask_frame(masked ? 0 : -1);
    return k;
}

// range(0): MergeType; range(1): bgra8 or bgra16; range(2): 1 with the mask.
void BM_PlaceKernel(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const int type = static_cast<int>(state.range(1));
    const bool masked = state.range(2) != 0;
    auto kernel = make_kernel(type, mode, masked);
    const ZGeneralPixelMap& base = bench::photo(type);
    const ZGeneralPixelMap& placed = placed_picture(type);
    ZGeneralPixelMap out(photo_w, photo_h, type);
    std::vector<ZGeneralPixelMap*> inputs = {const_cast<ZGeneralPixelMap*>(&base),
                                             const_cast<ZGeneralPixelMap*>(&placed)};
    if (masked)
        inputs.push_back(const_cast<ZGeneralPixelMap*>(&ramp_mask(type)));
    bench::run_timed(state, [&] {
        bench::run_banded(*kernel, inputs, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
    state.counters["MP/s"] = benchmark::Counter(double(photo_w) * photo_h / 1e6 * state.iterations(),
                                                benchmark::Counter::kIsRate);
}

// Normal at 8 bits, unmasked, in one call on the calling thread: the serial
// form the banded run must never be slower than.
void BM_PlaceKernel_Serial(benchmark::State& state)
{
    auto kernel = make_kernel(bgra8, merge_normal, false);
    const ZGeneralPixelMap& base = bench::photo(bgra8);
    ZGeneralPixelMap out(photo_w, photo_h, bgra8);
    ZGeneralPixelMap* inputs[2] = {const_cast<ZGeneralPixelMap*>(&base),
                                   const_cast<ZGeneralPixelMap*>(&placed_picture(bgra8))};
    ZGeneralPixelMap* outputs[1] = {&out};
    const ZIntRect whole(0, 0, photo_w, photo_h);
    const ZIntRect rects[2] = {whole, whole};
    bench::run_timed(state, [&] {
        kernel->apply_to_region(inputs, rects, outputs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// The peer: the placed picture warped onto the photo's grid, then blended
// with it at the same opacity.
void BM_OpenCvWarpAffineAddWeighted(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    cv::Mat base = as_mat(bench::photo(type));
    cv::Mat placed = as_mat(placed_picture(type));
    ZGeneralPixelMap out(photo_w, photo_h, type);
    cv::Mat dst = as_mat(out);
    cv::Mat warped(photo_h, photo_w, base.type());
    const ZDoublePoint o = frame_point(0, 0);
    const cv::Matx23d m(std::cos(angle), -std::sin(angle), o.x, std::sin(angle), std::cos(angle), o.y);
    bench::run_timed(state, [&] {
        cv::warpAffine(placed, warped, m, warped.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        cv::addWeighted(base, 0.3, warped, 0.7, 0.0, dst);
        benchmark::DoNotOptimize(dst.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
    state.counters["MP/s"] = benchmark::Counter(double(photo_w) * photo_h / 1e6 * state.iterations(),
                                                benchmark::Counter::kIsRate);
}

void place_args(benchmark::internal::Benchmark* b)
{
    for (int type : {int(bgra8), int(bgra16)})
        for (int masked : {0, 1})
            for (int mode = 0; mode < 26; ++mode)
                b->Args({mode, type, masked});
}

} // namespace

BENCHMARK(BM_OpenCvWarpAffineAddWeighted)->Arg(bgra8)->Arg(bgra16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlaceKernel)->Apply(place_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlaceKernel_Serial)->Unit(benchmark::kMillisecond)->UseRealTime();
