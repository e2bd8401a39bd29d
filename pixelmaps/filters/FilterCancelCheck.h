// FilterCancelCheck: asked by long-running filters before every row whether
// the caller wants them to stop (the rectangle smoothing of
// MaskedRectSmoother, for one). It is called on the filter's own thread.
#pragma once

class FilterCancelCheck {
public:
    virtual ~FilterCancelCheck() = default;
    // True when the filter should stop as soon as it can.
    virtual bool is_cancelled() = 0;
};
