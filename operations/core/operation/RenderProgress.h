// RenderProgress: the optional progress sink of a render: the render asks it
// whether to stop and tells it how far it got (0 to 1).
#pragma once

class RenderProgress {
public:
    virtual ~RenderProgress() = default;
    virtual bool is_cancel_requested() = 0;
    virtual void set_progress(double fraction) = 0;
};
