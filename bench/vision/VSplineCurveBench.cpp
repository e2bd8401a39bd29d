// The curves' two heavy paths beside their peers:
// - FitOpen10k: the open uniform spline fit through 10,000 values (the sparse
//   system built and solved by VSparseMatrix's LU), beside Eigen's SparseLU
//   solving the same system from the same triplets (built untimed);
// - ClosestParam1M: 1,000,000 closest-parameter queries on a planar Bezier
//   curve of 100 segments, beside boost::geometry::distance from the same
//   points to the curve sampled into a 1,600-point linestring (an
//   approximate answer, for scale).
// Both sides are serial.
#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArray.h"
#include "vision/core/sparse/VSparseMatrix.h"
#include "vision/geometry/curve/VBezierCurve2D.h"
#include "vision/geometry/curve/VCubicSplineCurve1D.h"

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>
#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/linestring.hpp>
#include <boost/geometry/geometries/point_xy.hpp>

#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Two pairs of timings run on generated data. For the fit, the curve builds and solves its system
// inside the timing, while the peer gets the system from build_uniform_system beforehand and times
// matrix assembly, factorisation and solution. For the queries, both sides call winding_curve and
// query_points, whose fixed seed gives them the same points. The peer stores distances and the
// curve stores parameters, so the two outputs cannot be compared value by value.
constexpr int fit_values = 10000;
constexpr int queries = 1000000;

VArray fit_data()
{
    // The fixed seed gives both fit benchmarks the same values: a sine of amplitude 50 with a
    // period of about 628 samples, so roughly 16 waves, plus noise within 1 of it.
    std::mt19937 random(1);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    VArray y(1, fit_values);
    for (int i = 0; i < fit_values; ++i)
        y.set(i, 50.0 * std::sin(i * 0.01) + noise(random));
    return y;
}

void BM_VCubicSplineCurve1DFitOpen10k(benchmark::State& state)
{
    const VArray y = fit_data();
    VCubicSplineCurve1D curve;
    bench::run_timed(state, [&] {
        curve.set(y, false);
        benchmark::DoNotOptimize(curve.inq_splines().data());
    });
    state.counters["segments"] = curve.inq_no_segments();
}

void BM_EigenSparseLUSplineSystem10k(benchmark::State& state)
{
    Eigen::setNbThreads(1);
    VSparseMatrix a;
    VArray rhs;
    VCubicSplineCurve1D::build_uniform_system(fit_data(), false, 1e-10, a, rhs);
    std::vector<Eigen::Triplet<double>> triplets;
    for (int k = 0; k < a.inq_no_entries(); ++k)
        triplets.emplace_back(a.inq_row_indices()[size_t(k)], a.inq_col_indices()[size_t(k)],
                              a.inq_values()[size_t(k)]);
    const int n = a.inq_no_rows();
    // The map reads the right-hand side in place without copying it, so rhs must stay alive and
    // unchanged while b is in use.
    const Eigen::Map<const Eigen::VectorXd> b(rhs.inq_data_ptr(), n);
    Eigen::VectorXd x(n);
    bench::run_timed(state, [&] {
        // Assembly from triplets is part of the timed work, and setFromTriplets leaves the matrix
        // in the compressed form that SparseLU needs. The order of calls is fixed: analyzePattern
        // finds the column ordering that factorize relies on, and solve needs the finished
        // factors.
        Eigen::SparseMatrix<double> m(n, n);
        m.setFromTriplets(triplets.begin(), triplets.end());
        Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> lu;
        lu.analyzePattern(m);
        lu.factorize(m);
        x = lu.solve(b);
        benchmark::DoNotOptimize(x.data());
    });
}

// A winding curve through 101 points over about 1000 x 600 units.
VBezierCurve2D winding_curve()
{
    // The inclusive bound gives 101 points and so 100 segments of the open curve. The first point
    // is (0, 340), as the sine term is 0 and the cosine term adds 40.
    std::vector<VPoint2D> points;
    for (int i = 0; i <= 100; ++i)
        points.emplace_back(10.0 * i, 300.0 + 250.0 * std::sin(i * 0.2) + 40.0 * std::cos(i * 0.7));
    return VBezierCurve2D(points, false);
}

std::vector<VPoint2D> query_points()
{
    std::mt19937 random(2);
    std::uniform_real_distribution<double> x(-50.0, 1050.0), y(-50.0, 650.0);
    std::vector<VPoint2D> points;
    points.reserve(queries);
    for (int i = 0; i < queries; ++i)
        points.emplace_back(x(random), y(random));
    return points;
}

void BM_VBezierCurve2DClosestParam1M(benchmark::State& state)
{
    const VBezierCurve2D curve = winding_curve();
    const std::vector<VPoint2D> points = query_points();
    std::vector<double> params(points.size());
    bench::run_timed(state, [&] {
        for (size_t i = 0; i < points.size(); ++i)
            params[i] = curve.inq_closest_param(points[i]);
        benchmark::DoNotOptimize(params.data());
    });
}

void BM_BoostDistanceToSampledCurve1M(benchmark::State& state)
{
    using Point = boost::geometry::model::d2::point_xy<double>;
    const VBezierCurve2D curve = winding_curve();
    boost::geometry::model::linestring<Point> line;
    // The curve parameter runs from 0 to 100, one unit per segment. Dividing by 1599 rather than
    // 1600 puts the last sample, k = 1599, exactly at 100, so both ends of the curve are included
    // and each segment gets about 16 samples.
    for (int k = 0; k < 1600; ++k) {
        const VPoint2D p = curve.inq_position(100.0 * k / 1599.0);
        line.emplace_back(p.x, p.y);
    }
    const std::vector<VPoint2D> points = query_points();
    std::vector<double> distances(points.size());
    bench::run_timed(state, [&] {
        for (size_t i = 0; i < points.size(); ++i)
            distances[i] = boost::geometry::distance(Point(points[i].x, points[i].y), line);
        benchmark::DoNotOptimize(distances.data());
    });
}

}  // namespace

BENCHMARK(BM_VCubicSplineCurve1DFitOpen10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenSparseLUSplineSystem10k)->Unit(benchmark::kMillisecond);
// One pass already answers a million queries, so the iteration count is fixed at 2 instead of
// being left to the library's own calibration.
BENCHMARK(BM_VBezierCurve2DClosestParam1M)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BoostDistanceToSampledCurve1M)->Unit(benchmark::kMillisecond)->Iterations(2);
