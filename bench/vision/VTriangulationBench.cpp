// Constrained Delaunay triangulation of 100,000 points and 1,000 short,
// non-crossing constraint segments in a 1,000 x 1,000 frame, through the
// library's own VCDTTriangulator and through CGAL's constrained Delaunay
// triangulation on the same input, both on one thread.
//
// - Random: the points in random order;
// - Rows: a jittered grid read row by row, as image grids arrive.
// VCDTTriangulator numbers vertices in the caller's order, so it takes the
// points as they come; CGAL inserts the range in its own spatial order.
// Each iteration builds the whole triangulation from nothing, allocating its
// own structures as each library does (that is part of the work), after one
// untimed build on each side. One thread on both sides.
#include "bench/support/BenchPeer.h"
#include "vision/geometry/mesh/VCDTTriangulator.h"
#include "vision/geometry/segment/VLineSegment2D.h"

#include <benchmark/benchmark.h>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, CGAL::Default, CGAL::Exact_predicates_tag>;

constexpr double side = 1000.0;
constexpr int point_count = 100000;
constexpr int segment_count = 1000;

struct Input {
    std::vector<VPoint2D> points;
    std::vector<VLineSegment2D> segments;
};

bool cross(const VLineSegment2D& s, const VLineSegment2D& t)
{
    auto orient = [](const VPoint2D& a, const VPoint2D& b, const VPoint2D& c) {
        return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    };
    const double d1 = orient(s.point_1, s.point_2, t.point_1);
    const double d2 = orient(s.point_1, s.point_2, t.point_2);
    const double d3 = orient(t.point_1, t.point_2, s.point_1);
    const double d4 = orient(t.point_1, t.point_2, s.point_2);
    return d1 * d2 <= 0 && d3 * d4 <= 0;
}

Input make_input(bool rows)
{
    Input in;
    std::mt19937 random(100);
    std::uniform_real_distribution<double> u(1.0, side - 1.0);
    if (rows) {
        const int n = int(std::ceil(std::sqrt(double(point_count))));
        const double step = (side - 2.0) / n;
        std::uniform_real_distribution<double> jitter(-0.3 * step, 0.3 * step);
        for (int y = 0; y < n && int(in.points.size()) < point_count; ++y)
            for (int x = 0; x < n && int(in.points.size()) < point_count; ++x)
                in.points.emplace_back(1.0 + (x + 0.5) * step + jitter(random), 1.0 + (y + 0.5) * step + jitter(random));
    } else {
        for (int i = 0; i < point_count; ++i) in.points.emplace_back(u(random), u(random));
    }
    std::uniform_real_distribution<double> offset(-20.0, 20.0);
    while (int(in.segments.size()) < segment_count) {
        const VPoint2D a(u(random), u(random));
        const VPoint2D b(std::min(side - 1.0, std::max(1.0, a.x + offset(random))),
                         std::min(side - 1.0, std::max(1.0, a.y + offset(random))));
        const VLineSegment2D s(a, b);
        bool clear = true;
        for (const VLineSegment2D& t : in.segments) clear = clear && !cross(s, t);
        if (clear) in.segments.push_back(s);
    }
    return in;
}

const Input& input(bool rows)
{
    static const Input random_order = make_input(false);
    static const Input row_order = make_input(true);
    return rows ? row_order : random_order;
}

void BM_OwnTriangulator(benchmark::State& state)
{
    const Input& in = input(state.range(0) != 0);
    bench::run_timed(state, [&] {
        VCDTTriangulator t(VPoint2D(0.0, 0.0), VPoint2D(side, 0.0), VPoint2D(side, side), VPoint2D(0.0, side));
        for (const VPoint2D& p : in.points) t.add_point(p);
        for (const VLineSegment2D& s : in.segments) t.add_edge(s);
        t.triangulate();
        benchmark::DoNotOptimize(&t);
    });
    state.SetLabel(state.range(0) ? "rows" : "random");
}

void BM_CgalTriangulation(benchmark::State& state)
{
    const Input& in = input(state.range(0) != 0);
    std::vector<Kernel::Point_2> points;
    points.reserve(in.points.size() + 4);
    for (const VPoint2D& p : {VPoint2D(0.0, 0.0), VPoint2D(side, 0.0), VPoint2D(side, side), VPoint2D(0.0, side)})
        points.emplace_back(p.x, p.y);
    for (const VPoint2D& p : in.points) points.emplace_back(p.x, p.y);
    bench::run_timed(state, [&] {
        Cdt cdt;
        cdt.insert(points.begin(), points.end());
        for (const VLineSegment2D& s : in.segments)
            cdt.insert_constraint(Kernel::Point_2(s.point_1.x, s.point_1.y), Kernel::Point_2(s.point_2.x, s.point_2.y));
        benchmark::DoNotOptimize(cdt.number_of_faces());
    });
    state.SetLabel(state.range(0) ? "rows" : "random");
}

}  // namespace

BENCHMARK(BM_OwnTriangulator)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CgalTriangulation)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
