#pragma once
// The peak resident memory of this process while something runs, above what
// was resident when it started. Linux sets the high-water mark back to what
// is resident when "5" is written to clear_refs; where that is not allowed,
// the peak of getrusage stands in, which sees only what rises above every
// earlier peak of the process. Also how many pages of a block are resident,
// which tells whether freed memory went back to the system.

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace test_memory {

// A "VmRSS:", "VmHWM:" or "VmSize:" line of /proc/self/status, in KiB (0
// when unknown).
inline int64_t status_kb(const char* field)
{
    int64_t kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, n) == 0)
                kb = std::atoll(line + n);
        std::fclose(f);
    }
    return kb;
}

inline int64_t maxrss_kb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// How many of the whole pages inside [block, block + bytes) are resident; a
// page no longer mapped is not.
inline std::size_t resident_pages(const void* block, std::size_t bytes)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(block) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + bytes) / page * page;
    std::size_t n = 0;
    for (std::uintptr_t at = first; at < end; at += page) {
        unsigned char in = 0;
        if (mincore(reinterpret_cast<void*>(at), page, &in) == 0)
            n += in & 1;
    }
    return n;
}

class PeakMemory {
public:
    PeakMemory()
    {
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            resettable = std::fputs("5", f) >= 0;
            resettable = std::fclose(f) == 0 && resettable;
        }
        start_kb = resettable ? status_kb("VmRSS:") : maxrss_kb();
    }

    int64_t peak_above_start_kb() const
    {
        const int64_t peak = resettable ? status_kb("VmHWM:") : maxrss_kb();
        return std::max<int64_t>(0, peak - start_kb);
    }

private:
    bool resettable = false;
    int64_t start_kb = 0;
};

} // namespace test_memory
