// The smart brush's fill regions on a 24-megapixel mask (6000 x 4000, a
// selected ring with soft edges around an unselected hole), one thread each:
// the region search against cv::connectedComponentsWithStats (4-connected)
// run once per threshold the search tries, on the same level map; the fill
// of the hole against cv::floodFill, cv::dilate (elliptic, the same radius)
// and cv::resize (nearest) to full size on the same maps; and the fill's
// dilation alone against that cv::dilate.
#include "bench/support/BenchPeer.h"
#include "operations/blur/SoftMaxOp.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "selection/brush/BrushSegmentationEngine.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int mask_width = 6000;
constexpr int mask_height = 4000;

struct FillScene {
    FillScene() : mask(mask_width, mask_height, grey8), saved(mask_width, mask_height, grey8)
    {
        // Selected between radii 900 and 1500, ramps of 20 pixels.
        for (int y = 0; y < mask_height; ++y) {
            uint8_t* row = mask.inq_row(y);
            for (int x = 0; x < mask_width; ++x) {
                const double d = std::hypot(x - 3000.0, y - 2000.0);
                const double in = std::min(std::clamp((d - 900.0) / 20.0, 0.0, 1.0),
                                           std::clamp((1500.0 - d) / 20.0, 0.0, 1.0));
                row[x] = static_cast<uint8_t>(std::lround(255.0 * in));
            }
        }
        saved.copy_from(mask);
        engine = std::make_unique<BrushSegmentationEngine>(&mask, &saved, nullptr);
        engine->set_adding(1);
        engine->detect_radius = 40;
        engine->prepare_stroke();

        MipPyramid pyramid(&mask, true, false);
        const ZGeneralPixelMap& level = *pyramid.inq_level(engine->fill_level);
        level_map.create(level.inq_height(), level.inq_width(), CV_8UC1);
        for (int y = 0; y < level.inq_height(); ++y)
            std::copy_n(level.inq_row(y), level.inq_width(), level_map.ptr<uint8_t>(y));
        thresholds.push_back(128);
        if (engine->n_fill_regions > 1)
            for (int t = 255; t >= engine->fill_threshold; t -= 8)
                thresholds.push_back(t);
    }

    ZGeneralPixelMap mask;
    ZGeneralPixelMap saved;
    std::unique_ptr<BrushSegmentationEngine> engine;
    cv::Mat level_map;
    std::vector<int> thresholds;
};

FillScene& scene()
{
    static FillScene s;
    return s;
}

void BM_PrepareStroke(benchmark::State& state)
{
    FillScene& s = scene();
    bench::run_timed(state, [&] { s.engine->prepare_stroke(); });
    state.counters["regions"] = s.engine->n_fill_regions;
    state.counters["searches"] = double(s.thresholds.size());
}

void BM_CvComponentsPerThreshold(benchmark::State& state)
{
    bench::PeerThreads one(1);
    FillScene& s = scene();
    cv::Mat below, labels, stats, centroids;
    bench::run_timed(state, [&] {
        for (int t : s.thresholds) {
            cv::compare(s.level_map, t, below, cv::CMP_LT);
            cv::connectedComponentsWithStats(below, labels, stats, centroids, 4, CV_32S);
        }
    });
}

// The hole (region 1) filled into the mask; the mask is put back untimed.
void BM_ApplyFillRegion(benchmark::State& state)
{
    FillScene& s = scene();
    for (auto _ : state) {
        s.engine->apply_fill_region(1);
        benchmark::ClobberMemory();
        state.PauseTiming();
        s.mask.copy_from(s.saved);
        state.ResumeTiming();
    }
}

// The same steps on the same maps: the region grown from the same seed on
// the level map, dilated by the same margin, enlarged to the full size and
// merged into the mask; the mask is put back untimed.
void BM_CvFloodDilateResize(benchmark::State& state)
{
    bench::PeerThreads one(1);
    FillScene& s = scene();
    const BrushSegmentationEngine& e = *s.engine;
    const int m = e.fill_margin;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * m + 1, 2 * m + 1));
    cv::Mat mask(mask_height, mask_width, CV_8UC1, s.mask.inq_data(), size_t(s.mask.inq_row_stride()));
    cv::Mat working, region, dilated, enlarged;
    const cv::Point seed(e.fill_seed[1].x, e.fill_seed[1].y);
    const cv::Rect inner(m, m, s.level_map.cols - 2 * m, s.level_map.rows - 2 * m);
    for (auto _ : state) {
        cv::compare(s.level_map, e.fill_threshold & 0xFF, working, cv::CMP_LT);
        region = cv::Mat::zeros(working.rows + 2, working.cols + 2, CV_8UC1);
        cv::Mat inner_region = region(cv::Rect(inner.x, inner.y, inner.width + 2, inner.height + 2));
        cv::floodFill(working(inner), inner_region, seed - inner.tl(), cv::Scalar(255), nullptr, cv::Scalar(0),
                      cv::Scalar(0), 4 | cv::FLOODFILL_MASK_ONLY | (255 << 8));
        cv::dilate(region(cv::Rect(1, 1, working.cols, working.rows)), dilated, kernel);
        cv::resize(dilated, enlarged, mask.size(), 0, 0, cv::INTER_NEAREST);
        mask.setTo(255, enlarged);
        benchmark::ClobberMemory();
        state.PauseTiming();
        s.mask.copy_from(s.saved);
        state.ResumeTiming();
    }
}

// The grown hole at the level, for the two dilations.
cv::Mat grown_hole()
{
    FillScene& s = scene();
    const BrushSegmentationEngine& e = *s.engine;
    cv::Mat grown(s.level_map.size(), CV_8UC1);
    cv::compare(s.level_map, e.fill_threshold & 0xFF, grown, cv::CMP_LT);
    cv::Mat flood = cv::Mat::zeros(grown.rows + 2, grown.cols + 2, CV_8UC1);
    cv::floodFill(grown, flood, cv::Point(e.fill_seed[1].x, e.fill_seed[1].y), cv::Scalar(255), nullptr,
                  cv::Scalar(0), cv::Scalar(0), 4 | cv::FLOODFILL_MASK_ONLY | (255 << 8));
    return flood(cv::Rect(1, 1, grown.cols, grown.rows)).clone();
}

void BM_FillDilation(benchmark::State& state)
{
    FillScene& s = scene();
    cv::Mat grown = grown_hole();
    ZGeneralPixelMap in;
    in.wrap(grown.cols, grown.rows, grown.data, int(grown.step), grey8);
    ZGeneralPixelMap out(grown.cols, grown.rows, grey8);
    SoftMaxInternalTyped<uint8_t> dilation(1);
    dilation.soft_max_type = 0;
    dilation.set_kernel(float(s.engine->fill_margin), 1.0f);
    ZGeneralPixelMap* inputs[1] = {&in};
    const ZIntRect rects[1] = {in.inq_rect()};
    ZGeneralPixelMap* outputs[1] = {&out};
    bench::run_timed(state, [&] {
        dilation.apply_to_region(inputs, rects, outputs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
    });
}

void BM_CvDilateElliptic(benchmark::State& state)
{
    bench::PeerThreads one(1);
    FillScene& s = scene();
    const int m = s.engine->fill_margin;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * m + 1, 2 * m + 1));
    cv::Mat grown = grown_hole();
    cv::Mat dilated;
    bench::run_timed(state, [&] { cv::dilate(grown, dilated, kernel); });
}

} // namespace

BENCHMARK(BM_PrepareStroke)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvComponentsPerThreshold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyFillRegion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvFloodDilateResize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillDilation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvDilateElliptic)->Unit(benchmark::kMicrosecond);
