#pragma once
// Runs one action in a child process and reports what it cost: the growth
// of the child's peak resident memory over what it held when the action
// began, and the action's processor time (user and system: on a machine
// shared by several builds the wall clock says more about the neighbours).
// A separate process for each action, because the peak of the test process
// only ever grows and would hide a later action's cost, and because an
// action that would take the machine down takes only the child. A child
// that crashes or hangs reports no result.

#include "imagefiles/readers/ZImageRWError.h"
#include "tests/foundation/support/PeakMemory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace imagefile_test {

struct RunCost {
    bool finished = false;  // the child reported and exited normally
    bool answered = false;  // what the action said of its outcome
    int64_t peak_growth_kb = 0;
    double seconds = 0;
    std::string detail;     // what the action handed back (child_detail)
};

// Whether the sanitizers are built in: their shadow memory, quarantine and
// slower code need room of their own, and they reserve address space.
#if defined(ORVENNA_SANITIZE) || defined(__SANITIZE_ADDRESS__)
constexpr bool under_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_sanitizer = true;
#else
constexpr bool under_sanitizer = false;
#endif
#else
constexpr bool under_sanitizer = false;
#endif

// The limit a hostile input must stay within: the memory its read may
// take, the bound on its work that holds on any machine. How long the reads
// take is measured by the benchmarks (bench/imagefiles); the child's alarm
// only ends a read that hangs.
constexpr int64_t hostile_memory_limit_kb = (under_sanitizer ? 3 : 1) * 256 * 1024;

// In the child: a text the action hands back with its answer (a refusal's
// message, say).
inline std::string& child_detail()
{
    static std::string detail;
    return detail;
}

struct RunLimits {
    int timeout_s = 60;            // the child is killed after this
    int64_t address_space_mb = 0;  // when not 0, the child may map at most this much more
};

// The action answers whether the outcome was the expected one (an
// exception leaving it counts as no).
inline RunCost run_bounded(const std::function<bool()>& action, const RunLimits& limits = RunLimits())
{
    RunCost cost;
    int channel[2];
    if (pipe(channel) != 0)
        return cost;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return cost;
    }
    if (child == 0) {
        close(channel[0]);
        alarm(unsigned(limits.timeout_s));
        if (limits.address_space_mb > 0) {
            const rlim_t bytes = rlim_t(test_memory::status_kb("VmSize:") + limits.address_space_mb * 1024) * 1024;
            const rlimit limit{bytes, bytes};
            setrlimit(RLIMIT_AS, &limit);
        }
        const test_memory::PeakMemory memory;
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        int64_t answered = 0;
        try {
            answered = action() ? 1 : 0;
        } catch (...) {
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const auto cpu = [](const rusage& u) {
            return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        const double seconds = cpu(usage) - cpu(before);
        const int64_t report[3] = {memory.peak_above_start_kb(), int64_t(seconds * 1e6), answered};
        bool written = write(channel[1], report, sizeof report) == ssize_t(sizeof report);
        const std::string& detail = child_detail();
        written = written && write(channel[1], detail.data(), detail.size()) == ssize_t(detail.size());
        _exit(written ? 0 : 1);
    }
    close(channel[1]);
    int64_t report[3] = {0, 0, 0};
    const ssize_t got = read(channel[0], report, sizeof report);
    char buffer[512];
    ssize_t n;
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0)
        cost.detail.append(buffer, size_t(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    cost.finished = got == ssize_t(sizeof report) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.peak_growth_kb = report[0];
    cost.seconds = double(report[1]) / 1e6;
    cost.answered = report[2] != 0;
    return cost;
}

// A read run by run_bounded: the expected outcome is that it reads without
// an exception (reads true) or is refused with a ZImageRWError (reads
// false), whose detail comes back in the cost.
inline RunCost run_read_bounded(bool reads, const std::function<void()>& read, const RunLimits& limits = RunLimits())
{
    return run_bounded(
        [&] {
            try {
                read();
            } catch (const ZImageRWError& e) {
                child_detail() = e.inq_detail().inq_data() ? e.inq_detail().inq_data() : "";
                return !reads;
            }
            return reads;
        },
        limits);
}

inline ::testing::AssertionResult within_hostile_limits(const RunCost& cost)
{
    if (!cost.finished)
        return ::testing::AssertionFailure() << "the read crashed or hung";
    if (cost.peak_growth_kb > hostile_memory_limit_kb)
        return ::testing::AssertionFailure() << "peak memory grew by " << cost.peak_growth_kb / 1024 << " MB";
    if (!cost.answered)
        return ::testing::AssertionFailure() << "not the expected outcome: " << cost.detail;
    return ::testing::AssertionSuccess() << cost.peak_growth_kb / 1024 << " MB, " << cost.seconds << " s";
}

} // namespace imagefile_test
