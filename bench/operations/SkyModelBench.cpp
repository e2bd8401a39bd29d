// The sky model on the 24-megapixel photo, on every worker: drawing a new
// sky over the whole photo (a sky mask with a soft horizon, the rest
// recoloured) beside cv::addWeighted of two pictures of that size; the
// cloud separation of a 1,920 x 1,080 view, beside the same addWeighted on
// that area (the peer on OpenCV's pool, at the same thread count, in bands
// of rows: cv::addWeighted alone runs on one thread); and the fit of the
// committed labelled photos' skies at the sky operation's estimation level
// (about 190 x 125), on the editor's thread.
#include "operations/sky/SkiesModel.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include "bench/operations/SkyBenchPhotos.h"
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <memory>

namespace {

using bench::photo_h;
using bench::photo_w;

// Sky over the top 40 % of the photo, a soft horizon of 200 rows, ground
// below: grey8 for bgra8, grey16 for bgra16.
const ZGeneralPixelMap& sky_mask(int type)
{
    static std::unique_ptr<ZGeneralPixelMap> masks[2];
    std::unique_ptr<ZGeneralPixelMap>& m = masks[type == bgra16 ? 1 : 0];
    if (!m) {
        const bool wide = type == bgra16;
        m = std::make_unique<ZGeneralPixelMap>(photo_w, photo_h, wide ? grey16 : grey8);
        const int top = photo_h * 2 / 5;
        for (int y = 0; y < photo_h; ++y) {
            const double a = std::clamp(1.0 - double(y - top) / 200.0, 0.0, 1.0);
            for (int x = 0; x < photo_w; ++x) {
                if (wide)
                    reinterpret_cast<uint16_t*>(m->inq_row(y))[x] = uint16_t(a * 65535);
                else
                    m->inq_row(y)[x] = uint8_t(a * 255);
            }
        }
    }
    return *m;
}

SkyParams sky(double b, double g, double r, double slope)
{
    SkyParams p;
    p.inq_element(0, 0) = b;
    p.inq_element(1, 0) = g;
    p.inq_element(2, 0) = r;
    for (int k = 0; k < 3; ++k) {
        p.inq_element(k, 2) = slope;
        p.inq_element(k, 1) = 8.0;
    }
    return p;
}

SkiesModel& model()
{
    static SkiesModel m;
    m.sky_from_row_0 = true;
    m.precision = 127;
    return m;
}

// range(0): bgra8 or bgra16.
void BM_SkyRenderSky(benchmark::State& state)
{
    const int type = int(state.range(0));
    const ZGeneralPixelMap& src = bench::photo(type);
    const ZGeneralPixelMap& mask = sky_mask(type);
    ZGeneralPixelMap out(photo_w, photo_h, type);
    const SkyParams new_sky = sky(120, 90, 160, 60), old_sky = sky(210, 150, 100, 30);
    const int extent = photo_h * 2 / 5 + 200;
    bench::run_timed(state, [&] {
        // Cut as the Sky kernel's output 0 is: finer pieces claimed by free
        // threads (its pixels do not depend on the cut).
        bench::run_bands(photo_w, photo_h, true, [&](int y0, int y1) {
            model().render_sky(new_sky, old_sky, 0.5, src, 0, y0, out, 0, y0, &mask, 0, y0, 0, y0, photo_w, y1 - y0,
                               extent, photo_w, photo_h);
        });
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// range(0): bgra8 or bgra16; range(1): the side of the square area, 0 for
// the whole photo.
void BM_SkyPeerAddWeighted(benchmark::State& state)
{
    const int type = int(state.range(0));
    const int w = state.range(1) ? 1920 : photo_w, h = state.range(1) ? 1080 : photo_h;
    const cv::Rect area(0, 0, w, h);
    const cv::Mat a = bench::as_mat(bench::photo(type))(area);
    const cv::Mat b = bench::as_mat(bench::source_photo(type))(area);
    ZGeneralPixelMap out(w, h, type);
    cv::Mat dst = bench::as_mat(out);
    bench::run_timed(state, [&] {
        bench::peer_bands(h, [&](int y0, int y1) {
            cv::Mat rows = dst.rowRange(y0, y1);
            cv::addWeighted(a.rowRange(y0, y1), 0.5, b.rowRange(y0, y1), 0.5, 0.0, rows);
        });
        benchmark::DoNotOptimize(dst.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

// range(0): bgra8 or bgra16. The view's gradient is drawn once; the timed
// step separates the clouds of the view, each band with its own background.
void BM_SkySeparateClouds1080(benchmark::State& state)
{
    const int type = int(state.range(0));
    const ZGeneralPixelMap& image = bench::photo(type);
    const int w = 1920, h = 1080, x0 = 2000, y0 = 200;
    const ZIntRect view(x0, y0, x0 + w, y0 + h);
    const bool wide = type == bgra16;
    ZGeneralPixelMap mask(w, h, wide ? grey16 : grey8);
    mask.copy_from(ZGeneralPixelMap(sky_mask(type), view));
    ZGeneralPixelMap gradient(w, h, type);
    gradient.copy_from(ZGeneralPixelMap(image, view));
    const SkyParams fitted = sky(210, 150, 100, 30);
    const int extent = photo_h * 2 / 5 + 200;
    model().render_sky(fitted, fitted, 0.0, gradient, 0, 0, gradient, 0, 0, &mask, 0, 0, x0, y0, w, h, extent, photo_w,
                       photo_h);
    ZGeneralPixelMap clouds(w, h, type), opacity(w, h, wide ? grey16 : grey8);
    bench::run_timed(state, [&] {
        bench::run_bands(w, h, false, [&](int b0, int b1) {
            const ZIntRect band(x0, y0 + b0, x0 + w, y0 + b1);
            const ZIntRect rows(0, b0, w, b1);
            ZGeneralPixelMap mask_rows(mask, rows), gradient_rows(gradient, rows), cloud_rows(clouds, rows),
                opacity_rows(opacity, rows);
            model().separate_clouds(image, band, &mask_rows, gradient_rows, cloud_rows, opacity_rows,
                                    std::max(photo_w, photo_h));
        });
        benchmark::DoNotOptimize(clouds.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

// range(0): the committed labelled photo (bench/operations/SkyBenchPhotos.h);
// range(1): bgra8 or bgra16. The photo and its Sky region at the level the
// Sky operation fits it (about 190 x 125), fitted with the committed model
// on the editor's thread. A photo whose sky the fit does not find (it
// would leave at its first test) is an error, not a figure.
void BM_SkyFitAtEstimationLevel(benchmark::State& state)
{
    const int index = int(state.range(0));
    const bench::SkyFitInput* in = bench::sky_fit_input(index, state.range(1) == bgra16);
    if (!in) {
        state.SkipWithError("the labelled photo could not be read");
        return;
    }
    const SkiesModel& committed = bench::committed_sky_model();
    SkyParams fitted = committed.fit_sky_params(*in->image, in->mask.get());
    if (fitted.inq_vector() == committed.mean * 1.5) {
        state.SkipWithError("the fit found no sky in the photo");
        return;
    }
    bench::run_timed(state, [&] {
        fitted = committed.fit_sky_params(*in->image, in->mask.get());
        benchmark::DoNotOptimize(fitted.inq_data());
    });
    state.SetLabel(bench::sky_photo_name(index));
    state.counters["width"] = in->image->inq_width();
    state.counters["height"] = in->image->inq_height();
}

}  // namespace

BENCHMARK(BM_SkyRenderSky)->Arg(bgra8)->Arg(bgra16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkyPeerAddWeighted)
    ->Args({bgra8, 0})
    ->Args({bgra16, 0})
    ->Args({bgra8, 1})
    ->Args({bgra16, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SkySeparateClouds1080)->Arg(bgra8)->Arg(bgra16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkyFitAtEstimationLevel)
    ->ArgsProduct({{0, 1, 2}, {bgra8, bgra16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
