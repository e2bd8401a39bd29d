#include "foundation/system/ZProgressTrackerStepper.h"

// Without any step the whole tracker is one step: 1 / n would make the first
// step end at infinity (or below 0), and every fraction a tracker nested in it
// reports would be lost as an infinite or undefined value.
ZProgressTrackerStepper::ZProgressTrackerStepper(int n, IProgressListener* listener)
    : ZProgressTracker(n > 0 ? 1.0 / static_cast<double>(n) : 1.0, listener), steps(n)
{
}

void ZProgressTrackerStepper::step()
{
    if (done >= steps)
        return;
    ++done;
    if (done > 1)
        set_progress(static_cast<double>(done) / static_cast<double>(steps));
}
