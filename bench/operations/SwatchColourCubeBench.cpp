// Recolor's colour cube on a 24-megapixel photo beside OpenCV in the same
// run: the cube's trilinear apply over the photo (eight nodes per pixel,
// three offsets each) through the worker pool's bands, against cv::LUT with
// one 256-entry table per channel on the same photo into a reused output,
// both on the program's worker count. cv::LUT takes 8-bit pictures only: the
// 16-bit apply is set beside the 8-bit table on the same pixel count. And
// the palette work of an exact redraw on the editor thread: the tone
// adjustment of a 128-colour palette and the cube's build.
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"
#include "operations/recolour/SwatchColourCube.h"
#include "operations/recolour/SwatchModel.h"
#include "operations/recolour/SwatchOp.h"
#include "operations/recolour/SwatchPaletteAdjust.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <memory>

namespace {

using bench::photo_h;
using bench::photo_w;

// The photo's palette and a final palette a stop brighter and warmer.
void palettes_of(const ZGeneralPixelMap& photo, ZShortVector& source, ZShortVector& final_palette)
{
    ZGeneralPixelMap small(photo_w / 16, photo_h / 16, photo.inq_pixel_type());
    small.scale_from(photo);
    SwatchModel().sample_palette(small, nullptr, source, 0.5);
    SwatchToneSettings tone;
    tone.exposure = 0.5;
    tone.temperature = 0.2;
    tone.contrast = 0.3;
    final_palette = adjust_palette(source, tone);
}

void BM_Recolour_CubeApply(benchmark::State& state)
{
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    ZGeneralPixelMap& in = const_cast<ZGeneralPixelMap&>(bench::photo(type));
    SwatchInternal kernel;
    ZShortVector source;
    ZShortVector final_palette;
    palettes_of(in, source, final_palette);
    kernel.cube.build(final_palette, source);
    // Second argument 1: through a soft Area mask, faded.
    kernel.has_mask = state.range(1) != 0;
    ZGeneralPixelMap* mask = kernel.has_mask ? &const_cast<ZGeneralPixelMap&>(bench::ramp_mask(type)) : nullptr;
    ZGeneralPixelMap out(photo_w, photo_h, type);
    bench::run_timed(state, [&] {
        bench::run_banded(kernel, {&in, mask}, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
BENCHMARK(BM_Recolour_CubeApply)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Recolour_OpenCV_LUT(benchmark::State& state)
{
    const cv::Mat in = bench::as_mat(bench::photo(bgra8));
    cv::Mat table(1, 256, CV_8UC4);
    for (int i = 0; i < 256; ++i)
        table.at<cv::Vec4b>(0, i) = cv::Vec4b(cv::saturate_cast<uchar>(i * 0.9), cv::saturate_cast<uchar>(i * 1.1),
                                              cv::saturate_cast<uchar>(i * 1.2 + 5), uchar(i));
    cv::Mat out;
    bench::run_timed(state, [&] {
        cv::LUT(in, table, out);
        benchmark::DoNotOptimize(out.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
BENCHMARK(BM_Recolour_OpenCV_LUT)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Recolour_PaletteAndCube(benchmark::State& state)
{
    ZShortVector source;
    ZShortVector final_palette;
    palettes_of(bench::photo(bgra8), source, final_palette);
    SwatchToneSettings tone;
    tone.exposure = 0.7;
    tone.key = 0.3;
    tone.saturation = 0.2;
    SwatchColourCube cube;
    bench::run_timed(state, [&] {
        cube.build(adjust_palette(source, tone), source);
        benchmark::DoNotOptimize(cube.inq_table());
    });
}
BENCHMARK(BM_Recolour_PaletteAndCube)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
