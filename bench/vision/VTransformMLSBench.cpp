// The affine moving-least-squares warp of a 200 x 200 mesh grid with 100
// control pairs (weights, tables and warp, rebuilt every iteration) on the
// program's worker count beside the same warp with every OpenMP region
// serialised.
#include "foundation/system/ZProcessor.h"
#include "vision/geometry/transform/VTransform2DMLSAff.h"

#include "bench/support/BenchPeer.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <random>

using namespace TavikVisionLib;

namespace {

void warp(benchmark::State& state)
{
    std::mt19937 gen(100);
    std::uniform_real_distribution<double> position(0.0, 1999.0), shift(-30.0, 30.0);
    std::vector<VPoint2D> sources, destinations;
    for (int j = 0; j < 100; ++j) {
        sources.emplace_back(position(gen), position(gen));
        destinations.emplace_back(sources.back().x + shift(gen), sources.back().y + shift(gen));
    }
    VTransform2DMLSAff t;
    t.set_control_points(sources, destinations);
    t.set_mesh_grid_count(2000, 2000, 200, 200);
    const std::vector<VPoint2D> mesh = t.inq_mesh_points();
    bench::run_timed(state, [&] {
        t.set_mesh_points(mesh, VRect());  // clears the tables
        const std::vector<VPoint2D> out = t.transform();
        benchmark::DoNotOptimize(out.data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(mesh.size()));
}

void BM_MLSAffineWarpWorkers(benchmark::State& state)
{
    state.counters["threads"] = inq_worker_count();
    warp(state);
}

void BM_MLSAffineWarpOneThread(benchmark::State& state)
{
    // No parallel region may be active: each runs on its one thread.
    const int previous = omp_get_max_active_levels();
    omp_set_max_active_levels(0);
    warp(state);
    omp_set_max_active_levels(previous);
}

}  // namespace

BENCHMARK(BM_MLSAffineWarpWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MLSAffineWarpOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
