// The entry point of the benchmark programs that run OpenMP loops. Idle
// OpenMP threads must sleep, as they do in the program, rather than spin and
// take processor time from the other threads being measured. The OpenMP
// runtime reads its settings when it is loaded, before main, so a run
// without the setting starts itself again with it. The peers' pools get
// the same thread count as ours, and the heap keeps freed blocks as the
// program's does.
#include "bench/support/BenchPeer.h"
#include "platform/PlatformHeap.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (!std::getenv("OMP_WAIT_POLICY")) {
        setenv("OMP_WAIT_POLICY", "passive", 1);
        execv("/proc/self/exe", argv);
        // Not restarted: measure as we are.
    }
    platform::keep_freed_blocks();
    bench::same_threads();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
