#include "foundation/system/ZProcessor.h"

#include "platform/PlatformCores.h"

#include <algorithm>

int inq_processor_core_count()
{
    return std::max(1, platform::physical_core_count());
}

int inq_processor_count()
{
    return std::max(1, platform::logical_core_count());
}

bool is_wow64_process()
{
    // WOW64 is Windows' layer for running 32-bit programs on a 64-bit system.
    // We are built as a native 64-bit Linux program, so there is no such layer
    // between us and the system and nothing to probe.
    return false;
}

int inq_worker_count()
{
    // A function-local static so that the first call from any thread, even
    // during static initialisation, reads the core count exactly once.
    static const int count = std::min(inq_processor_core_count(), worker_count_cap);
    return count;
}

bool is_avx2_available()
{
    static const bool available = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return available;
}
