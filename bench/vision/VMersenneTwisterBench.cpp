// The Mersenne Twister source beside std::mt19937: 10^8 words from the same
// seed, both generators made and warmed up before the timing.
#include "bench/support/BenchPeer.h"
#include "vision/core/numerics/VMersenneTwister.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

using namespace TavikVisionLib;

namespace {

// Times drawing words from VMersenneTwister and from std::mt19937 in two matching benchmarks. A
// generator is not reseeded between iterations, so the stream simply runs on.
constexpr int64_t draws = 100000000;

void BM_MersenneTwisterWords(benchmark::State& state)
{
    VMersenneTwister g(5489u);
    for (int i = 0; i < 100000; ++i)
        benchmark::DoNotOptimize(g.inq_uint32());
    bench::run_timed(state, [&] {
        // Folding the words into one value that is then handed to DoNotOptimize keeps the compiler
        // from dropping the draws.
        uint32_t mixed = 0;
        for (int64_t i = 0; i < draws; ++i)
            mixed ^= g.inq_uint32();
        benchmark::DoNotOptimize(mixed);
    });
    // Lets the report show words per second beside the time.
    state.SetItemsProcessed(state.iterations() * draws);
}
BENCHMARK(BM_MersenneTwisterWords)->Unit(benchmark::kMillisecond);

void BM_StdMt19937Words(benchmark::State& state)
{
    std::mt19937 g(5489u);
    for (int i = 0; i < 100000; ++i)
        benchmark::DoNotOptimize(g());
    bench::run_timed(state, [&] {
        uint32_t mixed = 0;
        for (int64_t i = 0; i < draws; ++i)
            mixed ^= g();
        benchmark::DoNotOptimize(mixed);
    });
    state.SetItemsProcessed(state.iterations() * draws);
}
BENCHMARK(BM_StdMt19937Words)->Unit(benchmark::kMillisecond);

}  // namespace
