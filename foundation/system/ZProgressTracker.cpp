#include "foundation/system/ZProgressTracker.h"

#include <algorithm>
#include <deque>

namespace {

// The live trackers of this thread, innermost last. It exists only while the
// thread has a tracker, so threads that never track progress keep nothing.
thread_local std::deque<ZProgressTracker*>* thread_trackers = nullptr;

} // namespace

ZProgressTracker::ZProgressTracker(double end_) : end(end_)
{
    join_thread_stack();
}

ZProgressTracker::ZProgressTracker(double end_, IProgressListener* listener_)
    : end(end_), listener(listener_)
{
    if (listener)
        listener->on_progress(0.0);
    join_thread_stack();
}

void ZProgressTracker::join_thread_stack()
{
    if (!thread_trackers)
        thread_trackers = new std::deque<ZProgressTracker*>;
    parent = thread_trackers->empty() ? nullptr : thread_trackers->back();
    thread_trackers->push_back(this);
}

ZProgressTracker::~ZProgressTracker()
{
    // Normally this is the top entry. A tracker destroyed out of order must
    // not stay behind as an entry or as the parent of a live tracker, or the
    // next report would reach freed memory: its children move up to its parent.
    bool was_on_stack = false;
    if (thread_trackers) {
        auto it = std::find(thread_trackers->rbegin(), thread_trackers->rend(), this);
        if (it != thread_trackers->rend()) {
            thread_trackers->erase(std::next(it).base());
            was_on_stack = true;
            for (ZProgressTracker* t : *thread_trackers)
                if (t->parent == this)
                    t->parent = parent;
        }
    }

    if (end != 1.0)
        finish();

    if (was_on_stack && thread_trackers->empty()) {
        // The outermost tracker tells its listener that everything is done.
        start = end;
        end = 1.0;
        report_closing(0.0);
        delete thread_trackers;
        thread_trackers = nullptr;
    }
}

ZProgressTracker* ZProgressTracker::inq_current()
{
    if (!thread_trackers || thread_trackers->empty())
        return nullptr;
    return thread_trackers->back();
}

void ZProgressTracker::set_progress(double x)
{
    start = end;
    end = x;
    report(0.0);
}

void ZProgressTracker::set_progress_closing(double x)
{
    start = end;
    end = x;
    report_closing(0.0);
}

void ZProgressTracker::finish()
{
    start = end;
    end = 1.0;
    report_closing(0.0);
}

double ZProgressTracker::map_fraction(double t) const
{
    // A step that does not go forward (for example a value set below the old
    // end) reports where it ends.
    if (end > start)
        return start + (end - start) * t;
    return end;
}

void ZProgressTracker::report(double t)
{
    const double y = map_fraction(t);
    if (parent)
        parent->report(y);
    if (listener)
        listener->on_progress(y);
}

void ZProgressTracker::report_closing(double t)
{
    const double y = map_fraction(t);
    if (parent)
        parent->report_closing(y);
    if (listener)
        listener->on_progress_closing(y);
}
