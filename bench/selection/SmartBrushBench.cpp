// The smart-brush engine beside OpenCV, one thread each: region growing on a
// 2000 x 2000 map against cv::floodFill, the colour classifier over a
// 1920 x 1080 photo against cv::calcBackProject of a 32 x 32 x 32 histogram,
// one sample refinement against cv::BFMatcher::radiusMatch of the same inner
// samples against the outer ones, and building and destroying an engine
// against making and filling a cv::Mat the size of its distance table.
#include "bench/support/BenchPeer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "selection/brush/BrushSegmentationEngine.h"
#include "selection/brush/RegionGrowing.h"

#include <benchmark/benchmark.h>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QImage>

#include <cstring>
#include <memory>
#include <random>

namespace {

constexpr int grow_side = 2000;

// Random walls (value 1) over 30 % of the map: one large winding region.
const ZGeneralPixelMap& grow_walls()
{
    // Made on first use and kept, so both region benchmarks work on the same walls. The fixed seed
    // also repeats them from run to run.
    static std::unique_ptr<ZGeneralPixelMap> walls;
    if (!walls) {
        walls = std::make_unique<ZGeneralPixelMap>(grow_side, grow_side, grey8);
        std::mt19937 rng(2000);
        std::bernoulli_distribution wall(0.3);
        for (int y = 0; y < grow_side; ++y)
            for (int x = 0; x < grow_side; ++x)
                walls->inq_row(y)[x] = wall(rng) ? 1 : 0;
        // The start pixel of both fills must be open. The random draw makes it a wall three times
        // in ten, and cv::floodFill would then spread through wall pixels instead of the open
        // region.
        walls->inq_row(grow_side / 2)[grow_side / 2] = 0;
    }
    return *walls;
}

void BM_GrowRegion(benchmark::State& state)
{
    const ZGeneralPixelMap& walls = grow_walls();
    ZGeneralPixelMap target(grow_side, grow_side, grey8);
    int filled = 0;
    bench::run_timed(state, [&] {
        // Cleared inside the timing, as the peer resets its mask, so that every iteration grows
        // from an empty target.
        target.clear();
        filled = grow_region_below_thresholds<uint8_t>(target, walls, grow_side / 2, grow_side / 2, 1, 255, 1);
    });
    state.counters["filled"] = filled;
}

void BM_CvFloodFill(benchmark::State& state)
{
    bench::PeerThreads one(1);
    const ZGeneralPixelMap& walls = grow_walls();
    // A header over the map's own pixels, with its stride, so nothing is copied. The walls are
    // shared between benchmarks and must not be written to.
    cv::Mat image(grow_side, grow_side, CV_8UC1, walls.inq_data(), static_cast<size_t>(walls.inq_row_stride()));
    // cv::floodFill wants a mask one pixel larger on each side; image pixel (x, y) belongs to mask
    // pixel (x + 1, y + 1).
    cv::Mat mask(grow_side + 2, grow_side + 2, CV_8UC1);
    int filled = 0;
    bench::run_timed(state, [&] {
        // Nonzero mask pixels are barriers to the fill. Without the reset, the second iteration
        // would find its start already marked and fill nothing.
        mask.setTo(0);
        // Zero differences with a fixed range admit only pixels equal to the start value, 0, so
        // walls of 1 stop the fill. It spreads through 4 neighbours and writes 255 (the value
        // shifted by 8) to the mask. Mask-only mode leaves the image alone, which makes the new
        // colour argument irrelevant.
        filled = cv::floodFill(image, mask, cv::Point(grow_side / 2, grow_side / 2), cv::Scalar(0), nullptr,
                               cv::Scalar(0), cv::Scalar(0),
                               4 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (255 << 8));
    });
    state.counters["filled"] = filled;
}

// A 1920 x 1080 wallpaper photo (a synthetic one without the package), an
// engine over it and the sample sets of one stroke step in its middle: inner
// samples from the detection disc, outer ones from the ring around the
// brush, refined.
struct PhotoStroke {
    PhotoStroke()
    {
        QImage photo;
        QDir dir(QStringLiteral("/usr/share/wallpapers"));
        // The first picture that loads is used. A missing folder gives an empty list, and the
        // photo then stays null and is replaced by the computed pattern below.
        for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (photo.load(dir.filePath(sub + QStringLiteral("/contents/images/1920x1080.jpg"))))
                break;
        }
        if (photo.isNull()) {
            photo = QImage(1920, 1080, QImage::Format_ARGB32);
            for (int y = 0; y < 1080; ++y)
                for (int x = 0; x < 1920; ++x)
                    photo.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x / 9 + y) % 256, (x ^ y) % 256));
        }
        image = std::make_unique<ZGeneralPixelMap>(photo);
        mask = std::make_unique<ZGeneralPixelMap>(image->inq_width(), image->inq_height(), grey8);
        saved = std::make_unique<ZGeneralPixelMap>(image->inq_width(), image->inq_height(), grey8);
        mask->clear();
        saved->clear();
        pyramid = std::make_unique<MipPyramid>(image.get(), true, false);
        engine = std::make_unique<BrushSegmentationEngine>(mask.get(), saved.get(), pyramid.get());
        // The brush is set before the first collect(), which takes its radii from the engine.
        engine->set_adding(1);
        engine->set_brush(60, 0.5, 1.0, true, false);
        // Tries up to three places until refinement succeeds. The chosen place stays in point for
        // later calls of collect(); if none succeeds, that is the last one, (1500, 800).
        for (const ZIntPoint& p : {ZIntPoint(960, 540), ZIntPoint(400, 300), ZIntPoint(1500, 800)}) {
            point = p;
            collect();
            if (engine->refine_samples(true))
                break;
        }
    }

    // One step's sample sets before refinement.
    void collect()
    {
        // Old samples go first, or the new sets would be mixed with those of an earlier place or
        // benchmark.
        engine->reset_samples(true);
        const int r = engine->detect_radius;
        // The far edges lie one past the last pixel, so the rectangle is 2 * r + 1 pixels a side
        // and centred on point.
        engine->collect_inner_samples(ZIntRect(point.x - r, point.y - r, point.x + r + 1, point.y + r + 1), point);
        SampleRegion ring;
        // Two circles round the same centre: the outer has twice the brush radius, and
        // outside_limit keeps what lies beyond the inner one. A brush_radius of 30 would give
        // samples between 30 and 60 pixels out, with squares of 900 and 3600. The squares are
        // stored beside the radii and must change with them.
        ring.centre = point;
        ring.radius = 2 * engine->brush_radius;
        ring.radius_sq = ring.radius * ring.radius;
        ring.limit_centre = point;
        ring.limit_radius = engine->brush_radius;
        ring.limit_radius_sq = ring.limit_radius * ring.limit_radius;
        ring.outside_limit = true;
        engine->gather_outer_samples<uint8_t>(&ring, 1);
    }

    std::unique_ptr<ZGeneralPixelMap> image;
    std::unique_ptr<ZGeneralPixelMap> mask;
    std::unique_ptr<ZGeneralPixelMap> saved;
    std::unique_ptr<MipPyramid> pyramid;
    // Declared last and so destroyed first, while the mask, saved map and pyramid it was given
    // pointers to still exist.
    std::unique_ptr<BrushSegmentationEngine> engine;
    ZIntPoint point;
};

PhotoStroke& photo_stroke()
{
    // One object for all the benchmarks below. Its engine is changed by collect() and
    // refine_samples(), so what one benchmark leaves behind is what the next one finds.
    static PhotoStroke stroke;
    return stroke;
}

void BM_ClassifyColour(benchmark::State& state)
{
    // Classifies with whatever samples the engine holds now and does not collect its own.
    PhotoStroke& s = photo_stroke();
    const int w = s.image->inq_width();
    const int h = s.image->inq_height();
    ZGeneralPixelMap out(w, h, grey8);
    bench::run_timed(state, [&] {
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = s.image->inq_row(y);
            uint8_t* o = out.inq_row(y);
            for (int x = 0; x < w; ++x)
                o[x] = s.engine->classify_colour<uint8_t>(row, x);
        }
    });
    state.counters["samples"] = s.engine->n_samples[0] + s.engine->n_samples[1];
}

void BM_CvCalcBackProject(benchmark::State& state)
{
    bench::PeerThreads one(1);
    PhotoStroke& s = photo_stroke();
    // Wraps the image without a copy, which requires four bytes per pixel in the map.
    const cv::Mat photo = cv::Mat(s.image->inq_height(), s.image->inq_width(), CV_8UC4, s.image->inq_data(),
                                  static_cast<size_t>(s.image->inq_row_stride()));
    // The histogram of the detection disc, 32 bins per channel.
    const int r = s.engine->detect_radius;
    // A view of the square round the stroke point. It must lie within the photo, since OpenCV
    // rejects a rectangle that leaves it: at (1500, 800) with 1080 rows that holds up to r = 279.
    const cv::Mat disc = photo(cv::Rect(s.point.x - r, s.point.y - r, 2 * r + 1, 2 * r + 1));
    const int channels[3] = {0, 1, 2};
    const int bins[3] = {32, 32, 32};
    // The upper end is exclusive, so 256 takes in the value 255. Each of the 32 bins spans 8
    // values; 200 falls in bin 25.
    const float range[2] = {0.0f, 256.0f};
    const float* ranges[3] = {range, range, range};
    cv::Mat histogram;
    cv::calcHist(&disc, 1, channels, cv::Mat(), histogram, 3, bins, ranges);
    cv::Mat back;
    bench::run_timed(state, [&] { cv::calcBackProject(&photo, 1, channels, histogram, back, ranges); });
}

// The sample sets as one stroke step leaves them, put back before every
// refinement (the copy is timed with it: a few tens of kilobytes).
struct SampleSnapshot {
    explicit SampleSnapshot(const BrushSegmentationEngine& e)
    {
        // The sizes come from this struct's own arrays, so their types and dimensions must stay
        // equal to the engine's. The colours in sample_colour are not copied; restoring relies on
        // refinement leaving them as they are.
        std::memcpy(count, e.sample_count, sizeof count);
        std::memcpy(list, e.bucket_list, sizeof list);
        std::memcpy(n, e.n_samples, sizeof n);
        std::memcpy(lo, e.bucket_min, sizeof lo);
        std::memcpy(hi, e.bucket_max, sizeof hi);
    }
    void restore(BrushSegmentationEngine& e) const
    {
        std::memcpy(e.sample_count, count, sizeof count);
        std::memcpy(e.bucket_list, list, sizeof list);
        std::memcpy(e.n_samples, n, sizeof n);
        std::memcpy(e.bucket_min, lo, sizeof lo);
        std::memcpy(e.bucket_max, hi, sizeof hi);
    }
    // In each array the first index is the side: 0 for inner samples, 1 for outer ones.
    int32_t count[2][BrushSegmentationEngine::max_samples];
    int16_t list[2][BrushSegmentationEngine::n_buckets][BrushSegmentationEngine::bucket_slots];
    int32_t n[2];
    int32_t lo[2];
    int32_t hi[2];
};

void BM_RefineSamples(benchmark::State& state)
{
    PhotoStroke& s = photo_stroke();
    s.collect();
    // Brings the bucket ranges up to date before the snapshot, so that the stored limits belong to
    // the samples just collected.
    for (int side = 0; side < 2; ++side)
        s.engine->update_bucket_range(side);
    auto snapshot = std::make_unique<SampleSnapshot>(*s.engine);
    bool ok = false;
    bench::run_timed(state, [&] {
        snapshot->restore(*s.engine);
        ok = s.engine->refine_samples(true);
    });
    // Taken from the snapshot because the engine's own counts are those after the last refinement.
    state.counters["inner"] = snapshot->n[0];
    state.counters["outer"] = snapshot->n[1];
    state.counters["refined"] = ok;
}

void BM_CvRadiusMatch(benchmark::State& state)
{
    bench::PeerThreads one(1);
    PhotoStroke& s = photo_stroke();
    // Collected afresh because an earlier refinement may have changed the sets; the matcher should
    // see them as they are before refining.
    s.collect();
    cv::Mat sets[2];
    for (int side = 0; side < 2; ++side) {
        // One row per sample and one column per colour channel, in floats: the matcher treats each
        // row as a descriptor.
        sets[side].create(s.engine->n_samples[side], 3, CV_32F);
        for (int i = 0; i < s.engine->n_samples[side]; ++i)
            for (int k = 0; k < 3; ++k)
                sets[side].at<float>(i, k) = s.engine->sample_colour[side][i][k];
    }
    cv::BFMatcher matcher(cv::NORM_L2);
    std::vector<std::vector<cv::DMatch>> matches;
    // Each inner sample is compared with the outer ones and gets its own list of those within a
    // distance of 6. Colours (100, 100, 100) and (103, 104, 100) are 5 apart and match.
    bench::run_timed(state, [&] { matcher.radiusMatch(sets[0], sets[1], matches, 6.0f); });
    state.counters["inner"] = sets[0].rows;
    state.counters["outer"] = sets[1].rows;
}

void BM_EngineLifetime(benchmark::State& state)
{
    // Small maps and no pyramid, so that the time is mainly the engine's own setup. The engine is
    // destroyed at the end of each iteration, inside the timing.
    ZGeneralPixelMap mask(64, 64, grey8);
    ZGeneralPixelMap saved(64, 64, grey8);
    bench::run_timed(state, [&] {
        auto engine = std::make_unique<BrushSegmentationEngine>(&mask, &saved, nullptr);
        benchmark::DoNotOptimize(engine.get());
    });
}

void BM_CvMatDistanceTable(benchmark::State& state)
{
    bench::PeerThreads one(1);
    bench::run_timed(state, [&] {
        // Allocated, filled and freed within each iteration, like the engine. Filling writes every
        // entry, so the cost of first touching the memory is counted too.
        cv::Mat table(BrushSegmentationEngine::max_samples, BrushSegmentationEngine::max_samples, CV_32S);
        table.setTo(-1);
        benchmark::DoNotOptimize(table.data);
    });
}

} // namespace

// By default benchmarks run in the order registered here. The classifier comes before the two that
// call collect() again, and so uses the samples left by the PhotoStroke constructor.
BENCHMARK(BM_GrowRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvFloodFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvCalcBackProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefineSamples)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvRadiusMatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineLifetime)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvMatDistanceTable)->Unit(benchmark::kMicrosecond);
