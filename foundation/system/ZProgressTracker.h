// Progress of long computations as one overall fraction from 0 to 1.
//
// Trackers nest per thread: a tracker made while another one is alive on the
// same thread works inside the current step of that one, so a routine can
// report its own 0..1 progress without knowing who called it. Each report
// says how far the finished part of the work reaches: a new step is reported
// with the fraction 0 of that step.
//
// A tracker must be made and destroyed on one thread, strictly nested with the
// other trackers of that thread. Trackers of different threads never meet, so
// nothing is locked.
#pragma once

class ZProgressTracker
{
public:
    // Receives the overall fractions of a tracker; not owned by the tracker.
    class IProgressListener
    {
    public:
        virtual ~IProgressListener() = default;
        // An ordinary report.
        virtual void on_progress(double fraction) = 0;
        // A report made while a tracker closes (finishes or is destroyed).
        virtual void on_progress_closing(double fraction) = 0;
    };

    // The first step runs from 0 to end on the tracker's own scale.
    explicit ZProgressTracker(double end);
    // As above; the listener is told 0 before the tracker joins its thread's
    // stack (the enclosing tracker is not told).
    ZProgressTracker(double end, IProgressListener* listener);
    virtual ~ZProgressTracker();

    ZProgressTracker(const ZProgressTracker&) = delete;
    ZProgressTracker& operator=(const ZProgressTracker&) = delete;

    // Begins the step from the current end to x and reports its start.
    void set_progress(double x);
    // The same, reported as closing.
    void set_progress_closing(double x);
    // Begins the last step, up to 1, and reports its start as closing.
    void finish();

    // Reports the fraction t of the current step to the enclosing trackers and
    // the listener.
    void report(double t);
    void report_closing(double t);
    // The fraction t of the current step on this tracker's scale; nobody told.
    double map_fraction(double t) const;

    double inq_start() const { return start; }
    double inq_end() const { return end; }
    ZProgressTracker* inq_parent() const { return parent; }
    IProgressListener* inq_listener() const { return listener; }

    // The innermost live tracker of the calling thread, or null.
    static ZProgressTracker* inq_current();

private:
    void join_thread_stack();

    double start = 0.0;
    double end = 0.0;
    ZProgressTracker* parent = nullptr;
    IProgressListener* listener = nullptr;
};
