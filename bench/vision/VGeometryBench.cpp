// Point-list searches over a million points: the parallel box search beside
// a serial std::copy_if, and the bounding rectangle beside cv::boundingRect,
// on the same coordinates.
#include "bench/support/BenchPeer.h"
#include "vision/geometry/point/VPoint2DVec.h"
#include "vision/geometry/rect/VRect.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Both point lists have this length, since the OpenCV list is copied from the library's own.
const int point_count = 1000000;

const VPoint2DVec& points()
{
    static const VPoint2DVec pts = [] {
        std::mt19937 gen(3);
        std::uniform_real_distribution<double> d(0.0, 1000.0);
        VPoint2DVec v;
        v.reserve(point_count);
        // Coordinates are rounded to float before they are stored, so the OpenCV copy, which holds
        // floats, has exactly the same values.
        for (int i = 0; i < point_count; ++i)
            v.push_back(VPoint2D(float(d(gen)), float(d(gen))));
        return v;
    }();
    return pts;
}

const std::vector<cv::Point2f>& cv_points()
{
    static const std::vector<cv::Point2f> pts = [] {
        std::vector<cv::Point2f> v;
        for (const VPoint2D& p : points())
            v.emplace_back(float(p.x), float(p.y));
        return v;
    }();
    return pts;
}

void BM_InqNear(benchmark::State& state)
{
    // Fetched first, so that drawing the million points is not timed.
    const VPoint2DVec& pts = points();
    bench::run_timed(state, [&] {
        benchmark::DoNotOptimize(pts.inq_near(VPoint2D(500.0, 500.0), 100.0));
    });
}
// Real time, because the box search is parallel and the main thread's CPU time would miss the work
// of other threads.
BENCHMARK(BM_InqNear)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SerialCopyIf(benchmark::State& state)
{
    const VPoint2DVec& pts = points();
    bench::run_timed(state, [&] {
        // Starts empty without a reserve, so the time includes its growth. The box is 200 wide in
        // a 1000 x 1000 field, which is 4 % of the area or about 40,000 hits.
        std::vector<VPoint2D> hits;
        std::copy_if(pts.begin(), pts.end(), std::back_inserter(hits), [](const VPoint2D& q) {
            return std::fabs(q.x - 500.0) < 100.0 && std::fabs(q.y - 500.0) < 100.0;
        });
        benchmark::DoNotOptimize(hits);
    });
}
BENCHMARK(BM_SerialCopyIf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BoundingRect(benchmark::State& state)
{
    const VPoint2DVec& pts = points();
    bench::run_timed(state, [&] {
        benchmark::DoNotOptimize(VRect(pts));
    });
}
BENCHMARK(BM_BoundingRect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvBoundingRect(benchmark::State& state)
{
    // The conversion to cv::Point2f happens here, outside the run.
    const std::vector<cv::Point2f>& pts = cv_points();
    bench::run_timed(state, [&] {
        // The result is a cv::Rect with integer sides, even for float points.
        benchmark::DoNotOptimize(cv::boundingRect(pts));
    });
}
BENCHMARK(BM_CvBoundingRect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
