// What every fuzz target uses to stop at a broken promise, to keep Qt's
// messages off the fuzzer's output, and to run the program's work on the
// fuzzing thread alone.
#pragma once

#include "foundation/system/ZProcessor.h"

#include <QtGlobal>

#include <cstdlib>

#include <sched.h>

namespace fuzz_support {

// A failed check ends the run, so libFuzzer keeps the input as a crash.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

inline void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Makes the process's worker count one, so row bands and parallel loops run
// on the calling thread: helper threads reach no other code, and on a busy
// machine every band handed to a helper waits for it to be scheduled (the
// scene targets spent most of each input waiting so). The worker count is
// read once, on its first call: it is read here while the process may run
// on one processor only, and the process then gets back every processor it
// had, so parallel fuzzing jobs still spread over them. Call before any
// work, from LLVMFuzzerInitialize.
inline void one_worker()
{
    cpu_set_t all;
    CPU_ZERO(&all);
    if (sched_getaffinity(0, sizeof all, &all) != 0) {
        (void)inq_worker_count();
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    sched_setaffinity(0, sizeof one, &one);
    const int workers = inq_worker_count();
    sched_setaffinity(0, sizeof all, &all);
    if (workers != 1)
        std::abort();
}

} // namespace fuzz_support
