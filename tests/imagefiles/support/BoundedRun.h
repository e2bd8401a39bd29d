#pragma once
// Runs one action in a child process and reports what it cost: the growth
// of the child's peak resident memory over what it started with, and the
// wall time. A separate process for each action, because the peak of the
// test process only ever grows and would hide a later action's cost. A
// child that crashes or hangs reports no result.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace imagefile_test {

struct RunCost {
    bool finished = false;  // the child reported and exited normally
    bool answered = false;  // what the action said of its outcome
    int64_t peak_growth_kb = 0;
    double seconds = 0;
};

// The limits a hostile input must stay within. The sanitizers' shadow
// memory, quarantine and slower code need room of their own.
#if defined(ORVENNA_SANITIZE) || defined(__SANITIZE_ADDRESS__)
constexpr int64_t hostile_memory_limit_kb = 3 * 256 * 1024;
constexpr double hostile_time_limit_s = 10.0;
#else
constexpr int64_t hostile_memory_limit_kb = 256 * 1024;
constexpr double hostile_time_limit_s = 2.0;
#endif

inline int64_t current_rss_kb()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    long pages_total = 0;
    long pages_resident = 0;
    const int n = std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident);
    std::fclose(statm);
    return n == 2 ? int64_t(pages_resident) * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// The action answers whether the outcome was the expected one (an
// exception leaving it counts as no). The child is killed after timeout_s
// seconds.
inline RunCost run_bounded(const std::function<bool()>& action, int timeout_s = 60)
{
    RunCost cost;
    int channel[2];
    if (pipe(channel) != 0)
        return cost;
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return cost;
    }
    if (child == 0) {
        close(channel[0]);
        alarm(unsigned(timeout_s));
        const int64_t start_kb = current_rss_kb();
        // Processor time, not wall time: a busy machine must not fail the bound.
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
        const int64_t report[3] = {int64_t(usage.ru_maxrss) - start_kb, int64_t(seconds * 1e6), answered};
        const ssize_t written = write(channel[1], report, sizeof report);
        _exit(written == ssize_t(sizeof report) ? 0 : 1);
    }
    close(channel[1]);
    int64_t report[3] = {0, 0, 0};
    const ssize_t got = read(channel[0], report, sizeof report);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    cost.finished = got == ssize_t(sizeof report) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.peak_growth_kb = report[0];
    cost.seconds = double(report[1]) / 1e6;
    cost.answered = report[2] != 0;
    return cost;
}

inline ::testing::AssertionResult within_hostile_limits(const RunCost& cost)
{
    if (!cost.finished)
        return ::testing::AssertionFailure() << "the read crashed or hung";
    if (cost.peak_growth_kb > hostile_memory_limit_kb)
        return ::testing::AssertionFailure() << "peak memory grew by " << cost.peak_growth_kb / 1024 << " MB";
    if (cost.seconds > hostile_time_limit_s)
        return ::testing::AssertionFailure() << "took " << cost.seconds << " s";
    if (!cost.answered)
        return ::testing::AssertionFailure() << "not the expected outcome";
    return ::testing::AssertionSuccess() << cost.peak_growth_kb / 1024 << " MB, " << cost.seconds << " s";
}

} // namespace imagefile_test
