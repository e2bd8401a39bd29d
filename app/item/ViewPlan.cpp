#include "app/item/ViewPlan.h"

#include <cmath>
#include <limits>

namespace {

int to_int_clamped(double v)
{
    if (!(v == v))
        return 0;
    const double lim = static_cast<double>(std::numeric_limits<int>::max() / 2);
    return static_cast<int>(std::fmax(-lim, std::fmin(lim, v)));
}

} // namespace

ViewPlan plan_view(const ViewGeometry& view, int picture_width, int picture_height, double throughput,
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
    while (0.5 > s && level < 30) {
        s *= 2.0;
        ++level;
    }
    double area = rect.is_empty() ? 0.0 : static_cast<double>(rect.inq_width()) * rect.inq_height();
    if (need_render && dragging) {
        plan.coarser = true;
        ++level;
        area *= 0.25;
    } else if (need_render && throughput > 0.0) {
        double t = area / throughput;
        if (t > view_budget_ms) {
            plan.coarser = true;
            do {
                t *= 0.25;
                ++level;
                area *= 0.25;
            } while (t > view_budget_ms && level < 30);
        }
    }
    plan.level = level;
    plan.area = area;
    return plan;
}
