/*
 * Turns the reported view geometry into the picture rectangle and mip level of one pass. plan_view
 * takes the level the zoom needs, then goes coarser for a drag or, outside one, while the
 * predicted time exceeds the budget. That prediction uses the speeds ViewThroughput has blended
 * from the passes given to add_pass.
 */
#include "app/item/ViewPlan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Half the int range is the limit, so the difference of two clamped edges still fits in an int.
int to_int_clamped(double v)
{
    // NaN must leave here, as fmin would turn it into the limit.
    if (!(v == v))
        return 0;
    const double lim = static_cast<double>(std::numeric_limits<int>::max() / 2);
    return static_cast<int>(std::fmax(-lim, std::fmin(lim, v)));
}

// A drag's extra step can still reach 31, the last index of the throughput arrays.
constexpr int deepest_level = 30;

} // namespace

ViewThroughput::ViewThroughput(double initial) : initial(initial) {}

double ViewThroughput::inq_pixels_per_ms(int level) const
{
    level = std::clamp(level, 0, n_levels - 1);
    for (int step = 0; step < n_levels; ++step) {
        if (level - step >= 0 && measured[level - step])
            return speed[level - step];
        if (level + step < n_levels && measured[level + step])
            return speed[level + step];
    }
    return initial;
}

void ViewThroughput::add_pass(int level, double pixels, double elapsed_ms)
{
    // A pass that drew nothing (an empty rectangle) tells nothing of the speed.
    if (!(pixels > 0.0))
        return;
    level = std::clamp(level, 0, n_levels - 1);
    const double measured_speed = pixels / std::max(1.0, elapsed_ms);
    // A level's first pass blends with the borrowed estimate, so the flag is set only afterwards:
    // 1,000,000 pixels in 20 ms against 100,000 give 95,000.
    speed[level] = 0.1 * measured_speed + 0.9 * inq_pixels_per_ms(level);
    measured[level] = true;
}

ViewPlan plan_view(const ViewGeometry& view, int picture_width, int picture_height, const ViewThroughput& throughput,
                   bool need_render, bool dragging)
{
    ViewPlan plan;
    if (view.contents_width <= 0.0 || view.contents_height <= 0.0 || picture_width <= 0 || picture_height <= 0)
        return plan;
    plan.drawable = true;
    const double scale_x = view.contents_width / picture_width;
    const double scale_y = view.contents_height / picture_height;
    const double scale = scale_y > scale_x ? scale_x : scale_y;

    const double fx0 = view.x / scale;
    const double fy0 = view.y / scale;
    const double fx1 = fx0 + view.window_width / scale;
    const double fy1 = fy0 + view.window_height / scale;
    ZIntRect rect(to_int_clamped(std::floor(fx0)), to_int_clamped(std::floor(fy0)), to_int_clamped(std::ceil(fx1)),
                  to_int_clamped(std::ceil(fy1)));
    rect.intersect(ZIntRect(0, 0, picture_width, picture_height));
    plan.rect = rect;

    int level = 0;
    double s = scale;
    double area = rect.is_empty() ? 0.0 : static_cast<double>(rect.inq_width()) * rect.inq_height();
    // A scale of 0.2 doubles to 0.4, then 0.8: level 2, a sixteenth of the area.
    while (0.5 > s && level < deepest_level) {
        s *= 2.0;
        ++level;
        area *= 0.25;
    }
    if (need_render && dragging) {
        plan.coarser = true;
        ++level;
        area *= 0.25;
    } else if (need_render) {
        const auto predicted_ms = [&] {
            const double speed = throughput.inq_pixels_per_ms(level);
            return speed > 0.0 ? area / speed : 0.0;
        };
        // 40,000,000 pixels at 100,000 per ms predict 400 ms; one level coarser, at the same
        // speed, predicts 100 ms and the loop stops.
        while (predicted_ms() > view_budget_ms && level < deepest_level) {
            plan.coarser = true;
            ++level;
            area *= 0.25;
        }
    }
    plan.level = level;
    plan.area = area;
    return plan;
}
