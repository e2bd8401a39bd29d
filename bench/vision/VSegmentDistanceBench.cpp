// Distances from a million points to a contour of 100 edges, beside
// boost::geometry::distance to the same linestring. Every form runs on the
// program's worker count and writes into an output that is reused.
//
// - ContourDistance: per point, the nearest of the contour's segments
//   (VPoint2D::inq_closest_segment) in a parallel loop over the points;
// - EdgeDistances: per edge, the distance list of VLineSegment2D (its own
//   parallel loop), folded into the running minimum;
// - BoostDistance: per point, boost::geometry::distance to the linestring in
//   the same parallel loop.
// The argument is the thread count: 0 for the program's worker count, 1 for
// a single thread, which a busy machine disturbs least.
#include "bench/support/BenchPeer.h"
#include "foundation/system/ZProcessor.h"
#include "vision/core/array/VArray.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/segment/VLineSegment2D.h"

#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/linestring.hpp>
#include <boost/geometry/geometries/point_xy.hpp>

#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BLine = bg::model::linestring<BPoint>;

constexpr int point_count = 1000000;
constexpr int edge_count = 100;

const std::vector<VPoint2D>& points()
{
    static const std::vector<VPoint2D> pts = [] {
        std::mt19937 gen(9);
        std::uniform_real_distribution<double> d(0.0, 1000.0);
        std::vector<VPoint2D> v;
        v.reserve(point_count);
        for (int i = 0; i < point_count; ++i)
            v.push_back(VPoint2D(d(gen), d(gen)));
        return v;
    }();
    return pts;
}

// A closed wavy ring of 100 vertices about the middle of the points.
const VContour& contour()
{
    static const VContour ring = [] {
        VContour c(true);
        for (int i = 0; i < edge_count; ++i) {
            const double a = 2 * M_PI * i / edge_count;
            const double r = 300 + 40 * std::sin(7 * a);
            c.add_point(VPoint2D(500 + r * std::cos(a), 500 + r * std::sin(a)));
        }
        return c;
    }();
    return ring;
}

void BM_ContourDistance(benchmark::State& state)
{
    const std::vector<VPoint2D>& pts = points();
    const std::vector<VLineSegment2D> segments = contour().inq_line_segments();
    std::vector<double> out(pts.size());
    const int n = int(pts.size());
    const int threads = state.range(0) > 0 ? int(state.range(0)) : inq_worker_count();
    bench::run_timed(state, [&] {
#pragma omp parallel for num_threads(threads) schedule(static)
        for (int i = 0; i < n; ++i) {
            int index;
            double t;
            out[size_t(i)] = pts[size_t(i)].inq_closest_segment(segments, &index, &t, true);
        }
        benchmark::DoNotOptimize(out.data());
    });
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ContourDistance)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EdgeDistances(benchmark::State& state)
{
    const std::vector<VPoint2D>& pts = points();
    const std::vector<VLineSegment2D> segments = contour().inq_line_segments();
    std::vector<double> out(pts.size());
    const int n = int(pts.size());
    const int threads = state.range(0) > 0 ? int(state.range(0)) : inq_worker_count();
    bench::run_timed(state, [&] {
        std::fill(out.begin(), out.end(), 1e300);
        for (const VLineSegment2D& s : segments) {
            const VArray d = s.inq_distances(pts);
            const double* dd = d.inq_data_ptr();
#pragma omp parallel for num_threads(threads) schedule(static)
            for (int i = 0; i < n; ++i)
                out[size_t(i)] = std::min(out[size_t(i)], dd[i]);
        }
        benchmark::DoNotOptimize(out.data());
    });
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_EdgeDistances)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BoostDistance(benchmark::State& state)
{
    const std::vector<VPoint2D>& pts = points();
    std::vector<BPoint> bpts;
    bpts.reserve(pts.size());
    for (const VPoint2D& p : pts)
        bpts.emplace_back(p.x, p.y);
    BLine line;
    for (const VPoint2D& p : contour().contour_points)
        line.emplace_back(p.x, p.y);
    line.push_back(line.front());
    std::vector<double> out(pts.size());
    const int n = int(pts.size());
    const int threads = state.range(0) > 0 ? int(state.range(0)) : inq_worker_count();
    bench::run_timed(state, [&] {
#pragma omp parallel for num_threads(threads) schedule(static)
        for (int i = 0; i < n; ++i)
            out[size_t(i)] = bg::distance(bpts[size_t(i)], line);
        benchmark::DoNotOptimize(out.data());
    });
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BoostDistance)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
