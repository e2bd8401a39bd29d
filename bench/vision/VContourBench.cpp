// Contour rasterisation and Boolean operations beside their peers, one
// thread:
// - a 500-vertex star polygon rasterised into a 2000 x 2000 mask: the
//   library's double mask (a new array per call, as callers get it) and its
//   paint into a reused 8-bit image, against cv::fillPoly into a reused
//   8-bit image with the same rounded vertices;
// - union and intersection of two overlapping 1,000-vertex star polygons
//   through the library (conversion both ways and the orientation test
//   included) and through Boost.Geometry called directly on polygons built
//   beforehand.
#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArray.h"
#include "vision/core/image/VImage.h"
#include "vision/geometry/contour/ContourVec.h"
#include "vision/geometry/contour/VContourBoost.h"

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

constexpr int side = 2000;

VContour star(int n, double cx, double cy, double r0, double r1, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> radius(r0, r1);
    VContour c(true);
    for (int i = 0; i < n; ++i) {
        const double a = 2 * 3.14159265358979323846 * i / n;
        const double r = radius(random);
        c.add_point(VPoint2D(cx + r * std::cos(a), cy + r * std::sin(a)));
    }
    return c;
}

const VContour& raster_polygon()
{
    static const VContour c = star(500, 1000, 1000, 300, 950, 1);
    return c;
}

void BM_ContourMask(benchmark::State& state)
{
    const VContour& c = raster_polygon();
    bench::run_timed(state, [&] {
        VArray mask = c.inq_mask(side, side, Qt::OddEvenFill);
        benchmark::DoNotOptimize(mask.inq_data_ptr());
    });
}

void BM_ContourPaint(benchmark::State& state)
{
    const VContour& c = raster_polygon();
    VImage image(side, side);
    bench::run_timed(state, [&] {
        c.paint(image, 1, Qt::OddEvenFill);
        benchmark::DoNotOptimize(image.inq_data_ptr());
    });
}

void BM_OpenCvFillPoly(benchmark::State& state)
{
    const bench::PeerThreads serial(1);
    std::vector<cv::Point> points;
    for (const QPoint& q : raster_polygon().inq_int_polygon())
        points.emplace_back(q.x(), q.y());
    const std::vector<std::vector<cv::Point>> polygons{points};
    cv::Mat image = cv::Mat::zeros(side, side, CV_8U);
    bench::run_timed(state, [&] {
        cv::fillPoly(image, polygons, cv::Scalar(1));
        benchmark::DoNotOptimize(image.data);
    });
}

const VContour& boolean_a()
{
    static const VContour c = star(1000, 500, 500, 250, 400, 2);
    return c;
}

const VContour& boolean_b()
{
    static const VContour c = star(1000, 700, 550, 250, 400, 3);
    return c;
}

void BM_ContourUnion(benchmark::State& state)
{
    bench::run_timed(state, [&] {
        ContourVec r = boolean_a().inq_union(boolean_b());
        benchmark::DoNotOptimize(r.data());
    });
}

void BM_BoostUnion(benchmark::State& state)
{
    const VBoostPolygon a = boolean_a().inq_boost_polygon();
    const VBoostPolygon b = boolean_b().inq_boost_polygon();
    bench::run_timed(state, [&] {
        std::vector<VBoostPolygon> r;
        boost::geometry::union_(a, b, r);
        benchmark::DoNotOptimize(r.data());
    });
}

void BM_ContourIntersection(benchmark::State& state)
{
    bench::run_timed(state, [&] {
        ContourVec r = boolean_a().inq_intersection(boolean_b());
        benchmark::DoNotOptimize(r.data());
    });
}

void BM_BoostIntersection(benchmark::State& state)
{
    const VBoostPolygon a = boolean_a().inq_boost_polygon();
    const VBoostPolygon b = boolean_b().inq_boost_polygon();
    bench::run_timed(state, [&] {
        std::vector<VBoostPolygon> r;
        boost::geometry::intersection(a, b, r);
        benchmark::DoNotOptimize(r.data());
    });
}

}  // namespace

BENCHMARK(BM_ContourMask)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContourPaint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvFillPoly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContourUnion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoostUnion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContourIntersection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoostIntersection)->Unit(benchmark::kMillisecond)->UseRealTime();
