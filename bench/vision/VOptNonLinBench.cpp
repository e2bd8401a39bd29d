// The gradient optimiser and the robust projective fit beside their peers:
// one minimisation of the 1,000-dimensional chained Rosenbrock function with
// analytic gradients through VOptNonLin against liblbfgs called directly
// with the same callbacks; the robust fit of 1,000 pairs with 30% outliers
// against cv::findHomography with RANSAC (both serial), with the mean squared
// reprojection error on the true inliers as counters.
#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/framework/optimise/VOptNonLin.h"
#include "vision/geometry/transform/VTransform2DProj.h"

#include "bench/support/BenchPeer.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>

#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

constexpr int dimensions = 1000;

double rosenbrock(const double* x, double* g, int n)
{
    double f = 0.0;
    // Cleared first because the loop below accumulates: an inner element receives a share from the
    // pair on either side of it.
    if (g != nullptr)
        for (int i = 0; i < n; ++i)
            g[i] = 0.0;
    for (int i = 0; i + 1 < n; ++i) {
        const double t1 = 1.0 - x[i];
        const double t2 = x[i + 1] - x[i] * x[i];
        f += t1 * t1 + 100.0 * t2 * t2;
        if (g != nullptr) {
            g[i] += -2.0 * t1 - 400.0 * x[i] * t2;
            g[i + 1] += 200.0 * t2;
        }
    }
    return f;
}

// Both sides call this inside the timed body, since a minimisation leaves its result in x and the
// next one must begin from the same point.
void rosenbrock_start(double* x, int n)
{
    for (int i = 0; i < n; ++i)
        x[i] = i % 2 == 0 ? -1.2 : 1.0;
}

class Rosenbrock : public VOptNonLin {
public:
    Rosenbrock() : x(dimensions, 1), g(dimensions, 1) {}
    void start()
    {
        rosenbrock_start(x.inq_data_ptr(), dimensions);
        reset(-1, -1);
        add_parameter_array(&x, 0.0);
    }
    // Fills g as a side effect of computing the cost. compute_derivatives only passes g on, so it
    // relies on this having run last for the current x.
    double compute_cost() override { return rosenbrock(x.inq_data_ptr(), g.inq_data_ptr(), dimensions); }
    void compute_derivatives() override { set_opt_param_derivative(0, g); }
    VArray x, g;
};

void BM_VOptNonLinRosenbrock(benchmark::State& state)
{
    Rosenbrock r;
    bench::run_timed(state, [&] {
        r.start();
        benchmark::DoNotOptimize(r.minimise());
    });
}

lbfgsfloatval_t direct_evaluate(void*, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, int n, lbfgsfloatval_t)
{
    return rosenbrock(x, g, n);
}

// Returning 0 tells liblbfgs to carry on; any other value would stop the minimisation.
int direct_progress(void*, const lbfgsfloatval_t*, const lbfgsfloatval_t*, lbfgsfloatval_t, lbfgsfloatval_t,
                    lbfgsfloatval_t, lbfgsfloatval_t, int, int, int)
{
    return 0;
}

void BM_LiblbfgsRosenbrock(benchmark::State& state)
{
    // Memory from lbfgs_malloc has to go back through lbfgs_free.
    lbfgsfloatval_t* x = lbfgs_malloc(dimensions);
    bench::run_timed(state, [&] {
        lbfgs_parameter_t settings;
        lbfgs_parameter_init(&settings);
        rosenbrock_start(x, dimensions);
        lbfgsfloatval_t fx = 0.0;
        benchmark::DoNotOptimize(lbfgs(dimensions, x, &fx, direct_evaluate, direct_progress, nullptr, &settings));
    });
    lbfgs_free(x);
}

// ---- Robust projective fit ----------------------------------------------------

constexpr int pairs = 1000;
// The first 300 pairs are the outliers, and inlier_error depends on that order when it starts at
// this index.
constexpr int outliers = 300;
// Row by row. Over the 640 x 480 source area the divisor w stays between 0.856 and 1.256, so the
// projection never divides by zero.
const double true_h[9] = {1.1, 0.2, 12.0, -0.15, 0.95, -7.0, 4e-4, -3e-4, 1.0};

struct PointSets {
    VArray from, to;
    std::vector<cv::Point2f> cv_from, cv_to;
};

const PointSets& point_sets()
{
    static const PointSets sets = [] {
        PointSets s;
        std::mt19937 gen(21);
        std::uniform_real_distribution<double> ux(0.0, 640.0), uy(0.0, 480.0), off(-80.0, 80.0);
        std::normal_distribution<double> noise(0.0, 0.5);
        s.from = VArray(2, pairs);
        s.to = VArray(2, pairs);
        for (int i = 0; i < pairs; ++i) {
            const float x = float(ux(gen)), y = float(uy(gen));
            const double w = true_h[6] * x + true_h[7] * y + true_h[8];
            // Noise with deviation 0.5 on both coordinates gives an expected squared error of 2 x
            // 0.25 = 0.5, roughly what inlier_error reports for a good fit.
            double u = (true_h[0] * x + true_h[1] * y + true_h[2]) / w + noise(gen);
            double v = (true_h[3] * x + true_h[4] * y + true_h[5]) / w + noise(gen);
            if (i < outliers) {
                // The shift lies between -20 and 140 in u and between -140 and 20 in v, so
                // outliers lean to one side and a few may still land near their true position.
                u += off(gen) + 60.0;
                v += off(gen) - 60.0;
            }
            s.from.set(0, i, x);
            s.from.set(1, i, y);
            // Rounded to float so that both libraries get the same coordinates, as cv::Point2f
            // holds single precision.
            s.to.set(0, i, float(u));
            s.to.set(1, i, float(v));
            s.cv_from.emplace_back(x, y);
            s.cv_to.emplace_back(float(u), float(v));
        }
        return s;
    }();
    return sets;
}

// Mean squared reprojection error over the true inliers.
double inlier_error(const double* h)
{
    const PointSets& s = point_sets();
    double sum = 0.0;
    for (int i = outliers; i < pairs; ++i) {
        const double x = s.from.inq(0, i), y = s.from.inq(1, i);
        const double w = h[6] * x + h[7] * y + h[8];
        const double du = (h[0] * x + h[1] * y + h[2]) / w - s.to.inq(0, i);
        const double dv = (h[3] * x + h[4] * y + h[5]) / w - s.to.inq(1, i);
        sum += du * du + dv * dv;
    }
    return sum / (pairs - outliers);
}

void BM_VTransform2DProjRobust(benchmark::State& state)
{
    const PointSets& s = point_sets();
    VTransform2DProj fit;
    double fraction = 0.0;
    // Seeded once before the timing, not before each iteration.
    VRandSeed(4);
    bench::run_timed(state, [&] {
        // The 3.0 is the same value that the OpenCV side passes as its RANSAC threshold; the count
        // comes from the registration, 100.
        fraction = fit.compute_robust(s.from, s.to, 3.0, int(state.range(0)), 0);
        benchmark::DoNotOptimize(fraction);
    });
    state.counters["inlier_fraction"] = fraction;
    state.counters["inlier_mse"] = inlier_error(fit.inq_matrix().inq_data_ptr());
}

void BM_OpenCVFindHomographyRansac(benchmark::State& state)
{
    const PointSets& s = point_sets();
    const bench::PeerThreads serial(1);
    cv::Mat h;
    bench::run_timed(state, [&] { h = cv::findHomography(s.cv_from, s.cv_to, cv::RANSAC, 3.0); });
    double entries[9];
    // Copies the 3 x 3 result into the row order inlier_error expects: entry 5 comes from row 1,
    // column 2.
    for (int i = 0; i < 9; ++i)
        entries[i] = h.at<double>(i / 3, i % 3);
    state.counters["inlier_mse"] = inlier_error(entries);
}

}  // namespace

BENCHMARK(BM_VOptNonLinRosenbrock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiblbfgsRosenbrock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VTransform2DProjRobust)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCVFindHomographyRansac)->Unit(benchmark::kMillisecond);
