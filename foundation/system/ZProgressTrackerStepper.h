// A progress tracker that divides its work into n equal steps. step() is
// called at the beginning of each step; the first step reports nothing, step k
// reports (k - 1) / n, and calls beyond the n-th do nothing.
#pragma once

#include "foundation/system/ZProgressTracker.h"

class ZProgressTrackerStepper : public ZProgressTracker
{
public:
    // A listener, when given, is told 0 first, as with ZProgressTracker.
    explicit ZProgressTrackerStepper(int n, IProgressListener* listener = nullptr);

    void step();

    int inq_steps() const { return steps; }
    int inq_done() const { return done; }

private:
    int steps = 0;
    int done = 0;
};
