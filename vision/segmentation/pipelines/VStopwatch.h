#pragma once
// VStopwatch: times pipeline steps in wall-clock seconds on a steady clock
// (a processor clock would sum the time of every worker thread).

#include <chrono>

namespace TavikVisionLib {

class VString;

class VStopwatch {
public:
    using Clock = std::chrono::steady_clock;

    VStopwatch() : start_time(Clock::now()) {}

    // Restarts the watch; returns the new start reading.
    Clock::time_point start();
    // Seconds since the start.
    double inq_elapsed() const;
    // "<label>: <seconds> secs" on the information output; the watch keeps
    // running from the same start.
    void print_elapsed(const VString& label) const;

private:
    Clock::time_point start_time;
};

} // namespace TavikVisionLib
