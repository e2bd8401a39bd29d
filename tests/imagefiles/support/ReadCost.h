#pragma once
// What one read of a file costs: the read runs in a forked child, so that its
// peak memory is the child's own (the kernel's high-water mark, reset when
// the child starts, less what the child held then) and a read that would
// take the machine down takes only the child. Time is the child's processor time (user and
// system): on a machine shared by several builds the wall clock says more
// about the neighbours than about the reader.

#include "foundation/errors/ZException.h"
#include "imagefiles/readers/ZImageRWError.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace imagefile_test {

struct ReadCost {
    enum Outcome { read, refused, other_exception, crashed };
    Outcome outcome = crashed;
    std::string detail;      // the refusal's detail text
    double seconds = 0;      // processor time of the read
    double peak_mb = 0;      // peak memory above what the test process held
};

// Sanitizer builds run several times slower and keep freed memory in
// quarantine: their limits are scaled.
#if defined(__SANITIZE_ADDRESS__)
constexpr double sanitizer_factor = 4.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr double sanitizer_factor = 4.0;
#else
constexpr double sanitizer_factor = 1.0;
#endif
#else
constexpr double sanitizer_factor = 1.0;
#endif

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in KB.
inline long status_kb(const char* field)
{
    long kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, n) == 0)
                kb = std::atol(line + n);
        std::fclose(f);
    }
    return kb;
}

// Runs read in a child process; a ZImageRWError it throws is a refusal.
inline ReadCost measure_read(const std::function<void()>& read)
{
    ReadCost cost;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return cost;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        return cost;
    }
    if (child == 0) {
        close(pipe_ends[0]);
        // Writing 5 to clear_refs resets the high-water mark to the pages
        // held now.
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        const long start_kb = status_kb("VmRSS:");
        int status = 0;
        std::string message;
        try {
            read();
        } catch (const ZImageRWError& e) {
            status = 1;
            message = e.inq_detail().inq_data();
        } catch (...) {
            status = 2;
        }
        message = std::to_string(status_kb("VmHWM:") - start_kb) + "\n" + message;
        if (write(pipe_ends[1], message.data(), message.size()) < 0)
            status = 3;
        _exit(status);
    }
    close(pipe_ends[1]);
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0)
        cost.detail.append(buffer, size_t(n));
    close(pipe_ends[0]);
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    if (wait4(child, &status, 0, &usage) != child)
        return cost;
    cost.seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const size_t line_end = cost.detail.find('\n');
    if (line_end == std::string::npos)
        return cost;
    cost.peak_mb = double(std::atol(cost.detail.c_str())) / 1024.0;
    cost.detail.erase(0, line_end + 1);
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        cost.outcome = code == 0 ? ReadCost::read : code == 1 ? ReadCost::refused : ReadCost::other_exception;
    }
    return cost;
}

} // namespace imagefile_test
