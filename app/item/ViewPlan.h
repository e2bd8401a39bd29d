// The editor thread's choice of what to draw: the visible rectangle in
// picture pixels and the mip level. The level follows the zoom (halving the
// picture until the view scale reaches one half); when a pass is predicted to
// take longer than its budget, coarser levels are taken, each quartering the
// work, and a finer pass follows once the queue is empty again. While a
// parameter is dragged the pass is one level coarser than the zoom's.
#pragma once

#include "foundation/math/ZIntRect.h"

// What the view reported last: the scroll position and the size of the
// zoomed picture (contents) and of the window, in window pixels.
struct ViewGeometry {
    double x = 0.0;
    double y = 0.0;
    double contents_width = 0.0;
    double contents_height = 0.0;
    double window_width = 0.0;
    double window_height = 0.0;
};

struct ViewPlan {
    bool drawable = false;  // false: no contents size yet, nothing to draw
    ZIntRect rect;          // visible rectangle, clipped to the picture
    int level = 0;
    double area = 0.0;      // pixels of the rectangle at the chosen level's share
    bool coarser = false;   // coarser than the zoom asks for: refine later
};

constexpr double view_budget_ms = 100.0;

// picture_width and picture_height: the loaded picture's size. throughput in
// pixels per millisecond; with need_render false (a refinement pass) the
// level is the zoom's. dragging: a parameter is being dragged, and the pass
// takes the level one coarser than the zoom's (shown at most twice enlarged),
// whatever the throughput; a refinement follows when the drag pauses or ends.
ViewPlan plan_view(const ViewGeometry& view, int picture_width, int picture_height, double throughput,
                   bool need_render, bool dragging = false);
