#pragma once
// How many threads a short parallel job should use, given how many threads
// of this process already want a processor.
//
// A job of a millisecond or so cut into bands gains from helper threads
// only when they get a processor at once. Threads of one process compete
// with each other for the processor time the scheduler gives the process
// (work of other programs stands apart: each session gets its share), so
// when the process's own runnable threads already fill every CPU, a woken
// helper shares a CPU with them: it can be pre-empted in the middle of a
// band it has claimed, and the caller then waits out the rest of a time
// slice for a band worth tens of microseconds, longer than the whole job on
// its own thread. So a short job takes one helper per CPU the process's
// other runnable threads leave free, and none when they leave none. Long
// jobs are not asked about: one held band costs them little.
//
// The count is read from the system (a few microseconds per thread of the
// process, under a tenth of a millisecond for a few dozen threads) and kept
// for a tenth of a second, so short jobs, even one per frame, rarely pay for
// a reading; how busy the process keeps the machine changes more slowly
// than that. Any thread may ask at any time.
#include <atomic>
#include <cstdint>
#include <functional>

class ZProcessLoad {
public:
    // Threads of the process running or ready to run, the asking thread
    // included; 0 (or less) when not known.
    using Source = std::function<int()>;
    // A monotonic time in nanoseconds.
    using Clock = std::function<int64_t()>;

    // How long one reading of the source is used.
    static constexpr int64_t default_hold_ns = 100'000'000;

    ZProcessLoad(Source runnable_threads, int n_processors, Clock clock = steady_clock_ns,
                 int64_t hold_ns = default_hold_ns);
    ZProcessLoad(const ZProcessLoad&) = delete;
    ZProcessLoad& operator=(const ZProcessLoad&) = delete;

    // Threads (the caller included, 1 .. wanted) for a short job that would
    // use `wanted` threads on an idle machine.
    int inq_short_job_threads(int wanted);

    // The rule alone: the caller plus one thread for every CPU the
    // process's runnable threads (the caller among them) leave free, at most
    // `wanted`, at least 1; `wanted` when the count is not known.
    static int short_job_threads(int wanted, int runnable_threads, int n_processors);

    // This process, read through the platform layer, on the CPUs it may use.
    static ZProcessLoad& process();

    static int64_t steady_clock_ns();

private:
    int inq_runnable_threads();

    Source source;
    Clock clock;
    int n_processors;
    int64_t hold_ns;
    // The last reading and when it was taken.
    static constexpr int64_t never = INT64_MIN;
    std::atomic<int> sampled{0};
    std::atomic<int64_t> sampled_at{never};
};
