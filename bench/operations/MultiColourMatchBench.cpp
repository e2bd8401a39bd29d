// Multi Color Match on a 24-megapixel photo beside OpenCV in the same run:
// the kernel's pass over the photo (each pixel's three nearest samples and
// their weighted shifts) against cv::transform with a 3x3 colour matrix
// (the fourth channel carried through) on the same photo into a reused
// output, both on the program's worker count (cv::transform alone runs on
// one thread: the peer runs it in bands of rows on OpenCV's pool); and the work a new source
// costs before any pixel is drawn: sampling the source and the picture at
// their sample level (750 x 500 for 6000 x 4000), filing, pairing and the
// first shifts, on one thread as the editor thread does it.
//
// The source is a second picture: the photo turned upside down and warmed,
// so every channel moves.
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"
#include "operations/advanced/colourmatch/MultiColourMatchInternal.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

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


// A picture at the sample level of the photo (level 3: 750 x 500).
std::unique_ptr<ZGeneralPixelMap> at_sample_level(const ZGeneralPixelMap& picture)
{
    auto small = std::make_unique<ZGeneralPixelMap>(photo_w / 8, photo_h / 8, picture.inq_pixel_type());
    small->scale_from(picture);
    return small;
}

std::unique_ptr<MultiColourMatchInternal> new_kernel(int type)
{
    if (type == bgra8)
        return std::make_unique<MultiColourMatchInternalTyped<uint8_t, int32_t>>();
    return std::make_unique<MultiColourMatchInternalTyped<uint16_t, int64_t>>();
}

// ---- The kernel over the photo -------------------------------------------------------------------

void BM_MultiColourMatch_Kernel(benchmark::State& state)
{
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    std::unique_ptr<MultiColourMatchInternal> k = new_kernel(type);
    std::vector<ColourSample> source(MultiColourMatchInternal::sample_count);
    k->sample_source(*at_sample_level(source_photo(type)), nullptr, source.data());
    k->prepare_match(*at_sample_level(bench::photo(type)), nullptr, source.data());
    k->update_mapping(source.data(), 0.0f, 1.0f);
    ZGeneralPixelMap& in = const_cast<ZGeneralPixelMap&>(bench::photo(type));
    ZGeneralPixelMap out(photo_w, photo_h, type);
    bench::run_timed(state, [&] {
        bench::run_banded(*k, {&in, nullptr}, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
BENCHMARK(BM_MultiColourMatch_Kernel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pass, each time after new shifts (Opacity moved between two
// values, as while its slider is dragged): every colour's shift is mixed
// anew from its nearest samples, which stay known.
void BM_MultiColourMatch_KernelNewShifts(benchmark::State& state)
{
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    std::unique_ptr<MultiColourMatchInternal> k = new_kernel(type);
    std::vector<ColourSample> source(MultiColourMatchInternal::sample_count);
    k->sample_source(*at_sample_level(source_photo(type)), nullptr, source.data());
    k->prepare_match(*at_sample_level(bench::photo(type)), nullptr, source.data());
    ZGeneralPixelMap& in = const_cast<ZGeneralPixelMap&>(bench::photo(type));
    ZGeneralPixelMap out(photo_w, photo_h, type);
    bool high = false;
    bench::run_timed(state, [&] {
        high = !high;
        k->update_mapping(source.data(), 0.0f, high ? 0.9f : 0.8f);
        bench::run_banded(*k, {&in, nullptr}, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
BENCHMARK(BM_MultiColourMatch_KernelNewShifts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MultiColourMatch_OpenCV_Transform3x3(benchmark::State& state)
{
    const cv::Mat in = as_mat(bench::photo(state.range(0) == 0 ? bgra8 : bgra16));
    // A warming colour matrix; the fourth channel is passed through.
    const cv::Matx44f m(0.7f, 0.1f, 0.0f, 0.0f,
                        0.05f, 0.9f, 0.05f, 0.0f,
                        0.0f, 0.1f, 1.1f, 0.0f,
                        0.0f, 0.0f, 0.0f, 1.0f);
    cv::Mat out(in.size(), in.type());
    bench::run_timed(state, [&] {
        bench::peer_bands(in.rows, [&](int y0, int y1) {
            cv::Mat rows = out.rowRange(y0, y1);
            cv::transform(in.rowRange(y0, y1), rows, m);
        });
        benchmark::DoNotOptimize(out.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
BENCHMARK(BM_MultiColourMatch_OpenCV_Transform3x3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A new source --------------------------------------------------------------------------------

void BM_MultiColourMatch_NewSource(benchmark::State& state)
{
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    std::unique_ptr<MultiColourMatchInternal> k = new_kernel(type);
    const std::unique_ptr<ZGeneralPixelMap> source_level = at_sample_level(source_photo(type));
    const std::unique_ptr<ZGeneralPixelMap> picture_level = at_sample_level(bench::photo(type));
    std::vector<ColourSample> source(MultiColourMatchInternal::sample_count);
    bench::run_timed(state, [&] {
        k->sample_source(*source_level, nullptr, source.data());
        k->prepare_match(*picture_level, nullptr, source.data());
        k->update_mapping(source.data(), 0.0f, 1.0f);
        benchmark::DoNotOptimize(k->shifts);
    });
}
BENCHMARK(BM_MultiColourMatch_NewSource)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
