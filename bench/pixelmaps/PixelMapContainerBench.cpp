// Cost of the container layer: a lock and unlock of a map that is already in
// memory (what every kernel run and mip-level access pays), and a page-out
// followed by the page-in of a 24-megapixel bgra8 map (96 MB through a page
// file in the temporary folder), beside a plain memcpy of the same bytes.
// Bytes per second of the round trip count the bytes written plus read.
#include "bench/support/BenchPeer.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

constexpr int width = 6000;
constexpr int height = 4000;

void BM_ContainerLockUnlockInMemory(benchmark::State& state)
{
    PixelMapContainer c(256, 256, bgra8);
    c.lock();
    c.unlock();
    bench::run_timed(state, [&] {
        ZGeneralPixelMap* m = c.lock();
        benchmark::DoNotOptimize(m);
        c.unlock();
    });
}
BENCHMARK(BM_ContainerLockUnlockInMemory);

void BM_ContainerPageOutAndIn(benchmark::State& state)
{
    PixelMapContainer c(width, height, bgra8);
    std::memset(c.lock()->inq_data(), 0x5A, static_cast<size_t>(width) * height * 4);
    c.unlock();
    bench::run_timed(state, [&] {
        c.swap_out();
        ZGeneralPixelMap* m = c.lock();
        benchmark::DoNotOptimize(m->inq_data());
        c.unlock();
    });
    state.SetBytesProcessed(state.iterations() * int64_t(2) * width * height * 4);
}
BENCHMARK(BM_ContainerPageOutAndIn)->Unit(benchmark::kMillisecond);

void BM_MemcpySameBytes(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    std::unique_ptr<uint8_t[]> from(new uint8_t[bytes]);
    std::unique_ptr<uint8_t[]> to(new uint8_t[bytes]);
    std::memset(from.get(), 0x5A, bytes);
    bench::run_timed(state, [&] {
        std::memcpy(to.get(), from.get(), bytes);
        benchmark::ClobberMemory();
    });
    state.SetBytesProcessed(state.iterations() * int64_t(2) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

} // namespace
