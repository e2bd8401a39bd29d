// Selective Tone on a 24-megapixel photo beside OpenCV in the same run, on
// the program's worker count:
// - a cached re-render after an edit: the output palette changes and the
//   kernel mixes every pixel from the clusters and weights its workers keep
//   (the peer: cv::transform with a 3x3 colour matrix, the row
//   BM_MultiColourMatch_OpenCV_Transform3x3 of the same program);
// - a first render, every pixel's three nearest clusters searched through
//   the brightness rows, over a 1000 x 1000 crop of the photo, beside
//   cv::BFMatcher::knnMatch (k = 3) of the same crop's colours against the
//   512 clusters;
// - one brush step of the default radius (and a wide one) on the
//   full-resolution photo, with the output palette rebuilt after it, on
//   one thread as the editor thread does it.
// The palette is sampled from the photo at its palette level (187 x 125).
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"
#include "operations/advanced/colourmatch/ColourSampling.h"
#include "operations/advanced/selectivetone/BaseToneEdit.h"
#include "operations/advanced/selectivetone/SelectiveToneInternal.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <memory>
#include <vector>

namespace {

using bench::photo_h;
using bench::photo_w;

constexpr int n = SelectiveToneInternal::n_clusters;

class BenchOwner : public ToneEditOwner {
public:
    explicit BenchOwner(int max) : max(max) {}
    void refresh_output() override {}
    int inq_max_value() const override { return max; }
    int max;
};

// The operation's tables and a kernel on them, the palette sampled from the
// photo at its palette level.
struct Palette {
    int32_t buckets[128 * 64];
    ColourSample source[n];
    ColourSample output[n];
    std::unique_ptr<SelectiveToneInternal> kernel;

    explicit Palette(int type)
    {
        if (type == bgra8)
            kernel = std::make_unique<SelectiveToneInternalTyped<uint8_t, int32_t>>(buckets, source, output);
        else
            kernel = std::make_unique<SelectiveToneInternalTyped<uint16_t, int64_t>>(buckets, source, output);
        ZGeneralPixelMap small(photo_w / 32, photo_h / 32, type);
        small.scale_from(bench::photo(type));
        kernel->build_palette(small);
        std::copy(source, source + n, output);
    }
};

// An edit that marks a warm and a dark group of clusters and pulls them
// towards a colour; amount alternates so that every apply changes the
// output palette.
void change_palette(Palette& p, ColourContrastToneEdit& edit, int round)
{
    std::copy(p.source, p.source + n, p.output);
    edit.set_parameters(40, 120, 240, round % 2 == 0 ? 120 : 200, 384);
    edit.apply_to_palette(p.kernel->inq_max_value());
}

// ---- A cached re-render after an edit -----------------------------------------------------------

void BM_SelectiveTone_CachedRender(benchmark::State& state)
{
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    Palette p(type);
    BenchOwner owner(p.kernel->inq_max_value());
    ColourContrastToneEdit edit(p.buckets, p.source, p.output, &owner);
    for (int i = 0; i < n; i += 7)
        edit.mark_cluster(i, true);
    ZGeneralPixelMap& in = const_cast<ZGeneralPixelMap&>(bench::photo(type));
    ZGeneralPixelMap out(photo_w, photo_h, type);
    // The first render fills the records; every timed one finds them.
    bench::run_banded(*p.kernel, {&in}, out);
    const long long searched = p.kernel->inq_searched_pixels();
    int round = 0;
    bench::run_timed(state, [&] {
        change_palette(p, edit, ++round);
        bench::run_banded(*p.kernel, {&in}, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    if (p.kernel->inq_searched_pixels() != searched)
        state.SkipWithError("a cached render searched again");
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
BENCHMARK(BM_SelectiveTone_CachedRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A first render: the cluster search ----------------------------------------------------------

constexpr int crop = 1000;

std::unique_ptr<ZGeneralPixelMap> photo_crop(int type)
{
    const ZGeneralPixelMap& photo = bench::photo(type);
    auto map = std::make_unique<ZGeneralPixelMap>(crop, crop, type);
    const int bytes = photo.inq_bytes_per_pixel();
    const int x0 = (photo_w - crop) / 2;
    const int y0 = (photo_h - crop) / 2;
    for (int y = 0; y < crop; ++y)
        std::copy(photo.inq_row(y0 + y) + bytes * x0, photo.inq_row(y0 + y) + bytes * (x0 + crop), map->inq_row(y));
    return map;
}

void BM_SelectiveTone_FirstRender(benchmark::State& state)
{
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    Palette p(type);
    std::unique_ptr<ZGeneralPixelMap> in = photo_crop(type);
    ZGeneralPixelMap out(crop, crop, type);
    bench::run_timed(state, [&] {
        // Every record and every colour met before is forgotten.
        p.kernel->drop_caches();
        bench::run_banded(*p.kernel, {in.get()}, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(crop) * crop);
}
BENCHMARK(BM_SelectiveTone_FirstRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SelectiveTone_OpenCV_BFMatcherKnn3(benchmark::State& state)
{
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    Palette p(type);
    std::unique_ptr<ZGeneralPixelMap> in = photo_crop(type);
    // The crop's colours and the clusters as float descriptors (blue,
    // green, red).
    cv::Mat query(crop * crop, 3, CV_32F);
    for (int y = 0; y < crop; ++y)
        for (int x = 0; x < crop; ++x)
            for (int c = 0; c < 3; ++c)
                query.at<float>(y * crop + x, c) =
                    type == bgra8 ? static_cast<float>(in->inq_row(y)[4 * x + c])
                                  : static_cast<float>(reinterpret_cast<const uint16_t*>(in->inq_row(y))[4 * x + c]);
    cv::Mat train(n, 3, CV_32F);
    for (int i = 0; i < n; ++i) {
        train.at<float>(i, 0) = static_cast<float>(p.source[i].blue);
        train.at<float>(i, 1) = static_cast<float>(p.source[i].green);
        train.at<float>(i, 2) = static_cast<float>(p.source[i].red);
    }
    cv::BFMatcher matcher(cv::NORM_L2SQR);
    std::vector<std::vector<cv::DMatch>> matches;
    bench::run_timed(state, [&] {
        matcher.knnMatch(query, train, matches, 3);
        benchmark::DoNotOptimize(matches.data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(crop) * crop);
}
BENCHMARK(BM_SelectiveTone_OpenCV_BFMatcherKnn3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- One brush step -------------------------------------------------------------------------------

void BM_SelectiveTone_BrushStep(benchmark::State& state)
{
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    const float radius = static_cast<float>(state.range(1));
    Palette p(type);
    BenchOwner owner(p.kernel->inq_max_value());
    const ZGeneralPixelMap& photo = bench::photo(type);
    int round = 0;
    bench::run_timed(state, [&] {
        // A fresh edit each time, so that every sample's cluster is marked
        // anew; the disc moves along the photo.
        ColourContrastToneEdit edit(p.buckets, p.source, p.output, &owner);
        const float x = 500.0f + static_cast<float>((++round * 97) % (photo_w - 1000));
        p.kernel->brush_clusters(photo, x, photo_h / 3.0f, radius, true, &edit);
        change_palette(p, edit, round);
        benchmark::DoNotOptimize(p.output);
    });
}
BENCHMARK(BM_SelectiveTone_BrushStep)
    ->Args({0, 32})
    ->Args({1, 32})
    ->Args({0, 200})
    ->Args({1, 200})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
