// The editor thread's choice of what to draw: the visible rectangle in
// picture pixels and the mip level. The level follows the zoom (halving the
// picture until the view scale reaches one half); when a pass is predicted to
// take longer than its budget, coarser levels are taken, each quartering the
// work, and a finer pass follows once the queue is empty again. While a
// parameter is dragged the pass is one level coarser than the zoom's.
//
// The prediction counts the pixels a pass draws at its own level, against the
// speed measured at that level: a coarse pass pays costs that do not shrink
// with its pixels (the kinds' coarse guides and statistics, the view map made
// anew at another size), so the many coarse frames of a drag would otherwise
// lower the estimate of the exact pass below its real speed, and every step
// after the drag would draw a needless coarse pass before the exact one.
#pragma once

#include "foundation/math/ZIntRect.h"

#include <array>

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
    double area = 0.0;      // pixels the pass draws: the rectangle at the chosen level
    bool coarser = false;   // coarser than the zoom asks for: refine later
};

constexpr double view_budget_ms = 100.0;
constexpr double view_initial_throughput = 100000.0;

// The drawing speed of the view's passes, in pixels drawn per millisecond,
// kept for each mip level and smoothed over the passes drawn at that level
// (0.1 of the new measurement, 0.9 of the old estimate). A level not drawn
// yet takes the estimate of the nearest level drawn (the finer on a tie),
// else the initial one.
class ViewThroughput {
public:
    explicit ViewThroughput(double initial = view_initial_throughput);
    // A pass drew pixels pixels at level in elapsed_ms (at least 1 ms counts).
    void add_pass(int level, double pixels, double elapsed_ms);
    double inq_pixels_per_ms(int level) const;

private:
    static constexpr int n_levels = 32;
    double initial;
    std::array<double, n_levels> speed{};
    std::array<bool, n_levels> measured{};
};

// picture_width and picture_height: the loaded picture's size. With
// need_render false (a refinement pass) the level is the zoom's. dragging: a
// parameter is being dragged, and the pass takes the level one coarser than
// the zoom's (shown at most twice enlarged), whatever the throughput; a
// refinement follows when the drag pauses or ends.
ViewPlan plan_view(const ViewGeometry& view, int picture_width, int picture_height, const ViewThroughput& throughput,
                   bool need_render, bool dragging = false);
