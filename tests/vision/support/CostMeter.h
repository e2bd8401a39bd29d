#pragma once
// Peak memory of one step, for the tables of hostile inputs: each damaged or
// oversized input must be refused (or bounded) cheaply, not after allocating
// what its header claims. The memory is the bound on the work a test can
// hold on any machine; how long the steps take is measured by the
// benchmarks in bench/vision, where a shared machine's load does not fail
// a test.
//
// The peak is the highest resident size reached during the step above the
// resident size at its start. Linux lets a process reset its recorded peak
// (clear_refs 5); where that is refused the peak is known only when the step
// raised the process's own lifetime peak, and 0 is counted otherwise.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace cost_meter {

constexpr int64_t max_peak_bytes = int64_t(256) << 20;

struct Cost {
    int64_t peak_bytes = 0;
};

inline int64_t status_kilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::stoll(line.substr(length + 1));
    return -1;
}

inline bool reset_peak()
{
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr)
        return false;
    const bool written = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && written;
}

inline int64_t lifetime_peak_kilobytes()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return int64_t(usage.ru_maxrss);
}

template <typename Step>
Cost measure(Step&& step)
{
    const bool was_reset = reset_peak();
    const int64_t start_kb = status_kilobytes("VmRSS");
    const int64_t lifetime_before = lifetime_peak_kilobytes();
    step();
    Cost cost;
    int64_t peak_kb = 0;
    if (was_reset)
        peak_kb = status_kilobytes("VmHWM");
    else if (lifetime_peak_kilobytes() > lifetime_before)
        peak_kb = lifetime_peak_kilobytes();
    if (peak_kb > start_kb && start_kb >= 0)
        cost.peak_bytes = (peak_kb - start_kb) * 1024;
    return cost;
}

}  // namespace cost_meter

// Runs the step (a callable; variadic so that commas in a lambda body pass)
// and checks its peak memory against the bound.
#define EXPECT_CHEAP(...)                                                                     \
    do {                                                                                      \
        const cost_meter::Cost cost_of_step = cost_meter::measure(__VA_ARGS__);               \
        EXPECT_LT(cost_of_step.peak_bytes, cost_meter::max_peak_bytes) << "peak bytes";       \
    } while (false)
