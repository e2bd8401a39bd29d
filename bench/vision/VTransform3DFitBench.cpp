// The rigid fit of 100,000 point pairs in space beside Eigen's umeyama
// (without scaling) on the same points, both on one thread.
#include "vision/core/array/VArray.h"
#include "vision/geometry/transform3d/VTransform3DEuc.h"
#include "vision/geometry/transform3d/VTransform3DRot.h"

#include "bench/support/BenchPeer.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <random>

using namespace TavikVisionLib;

namespace {

// Both fits recover a rotation and a translation from the same noisy point pairs, which point_sets
// builds once from a fixed seed and keeps until exit. The points are stored one per column, in
// VArrays for one side and in Eigen matrices for the other, so no conversion falls inside the
// timing.
constexpr int pairs = 100000;

struct PointSets {
    VArray from, to;
    Eigen::Matrix3Xd eigen_from, eigen_to;
};

const PointSets& point_sets()
{
    static const PointSets sets = [] {
        PointSets s;
        std::mt19937 gen(3);
        std::normal_distribution<double> normal;
        const VTransform3DEuc truth(VTransform3DRot(VPoint3D(0.5, -1.0, 0.25)).rotation_matrix,
                                    VPoint3D(4, 5, -6));
        s.from = VArray(3, pairs);
        s.eigen_from.resize(3, pairs);
        s.eigen_to.resize(3, pairs);
        for (int i = 0; i < pairs; ++i)
            for (int r = 0; r < 3; ++r)
                s.from.set(r, i, 20.0 * normal(gen));
        s.to = truth * s.from;
        // The noise goes in after the exact transform and before the copy to Eigen; copying first
        // would give the two sides different targets. With a deviation of 0.01 against a point
        // spread of 20, the fit is close but not exact.
        for (int i = 0; i < pairs; ++i)
            for (int r = 0; r < 3; ++r) {
                s.to.add(r, i, 0.01 * normal(gen));
                s.eigen_from(r, i) = s.from.inq(r, i);
                s.eigen_to(r, i) = s.to.inq(r, i);
            }
        return s;
    }();
    return sets;
}

void BM_VTransform3DEucFit(benchmark::State& state)
{
    const PointSets& s = point_sets();
    VTransform3DEuc fit;
    bench::run_timed(state, [&] {
        benchmark::DoNotOptimize(fit.compute(s.from, s.to));
        benchmark::DoNotOptimize(fit.translation_vector.inq_data_ptr());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(pairs));
}

void BM_EigenUmeyama(benchmark::State& state)
{
    Eigen::setNbThreads(1);
    const PointSets& s = point_sets();
    Eigen::Matrix4d fit;
    bench::run_timed(state, [&] {
        // The last argument turns scale estimation off, which leaves a rigid transform as a 4 x 4
        // homogeneous matrix.
        fit = Eigen::umeyama(s.eigen_from, s.eigen_to, false);
        benchmark::DoNotOptimize(fit.data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(pairs));
}

}  // namespace

BENCHMARK(BM_VTransform3DEucFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenUmeyama)->Unit(benchmark::kMillisecond);
