// The smart brush's stroke step: the stroke geometry and the contrast of its
// two sides, the colour statistics, the sample sets, the graph cut and the
// dab of one brush position.
#include "selection/brush/BrushSegmentationEngine.h"

#include "pixelmaps/filters/IntSqrt.h"
#include "pixelmaps/mip/MipPyramid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Both the stroke history and the contrast records are rings that overwrite their oldest entry.
constexpr int history_size = 32;
// The size is tied to the weights: 65 down to 2 makes 64 terms, which sum to 67 * 32 = 2144.
// Changing it means changing the weights and their sum too.
constexpr int contrast_size = 64;
// The weights 65 down to 2 of the smoothed side contrast add up to this.
constexpr double contrast_weight_sum = 2144.0;
// A side whose smoothed contrast stays below this, and below the other
// side's, gives no outer samples.
constexpr double quiet_side_contrast = 0.4;

// Stores the squares along with the radii so that tests per pixel need no roots. Passing the same
// disc twice with outside_limit false describes a plain disc.
SampleRegion make_region(const ZIntPoint& centre, int radius, const ZIntPoint& limit_centre, int limit_radius,
                         bool outside_limit)
{
    SampleRegion r;
    r.centre = centre;
    r.radius = radius;
    r.radius_sq = radius * radius;
    r.limit_centre = limit_centre;
    r.limit_radius = limit_radius;
    r.limit_radius_sq = limit_radius * limit_radius;
    r.outside_limit = outside_limit;
    return r;
}

int64_t distance_sq(const ZIntPoint& a, const ZIntPoint& b)
{
    const int64_t dx = int64_t(a.x) - b.x;
    const int64_t dy = int64_t(a.y) - b.y;
    return dx * dx + dy * dy;
}

// How far a side's colours lie from the detection disc's, channel by
// channel, in units of the smaller deviation.
double side_contrast_of(const int side_mean[3], const int side_dev[3], const int disc_mean[3], const int disc_dev[3])
{
    double means = 0.0, deviations = 0.0;
    for (int c = 0; c < 3; ++c) {
        // The floor of 1 prevents a division by zero on flat colours. If each channel's means
        // differ by 30 with deviations of 10 and 15, the result is (9 + 1.5) / 6 = 1.75.
        const double w = std::max(1, std::min(side_dev[c], disc_dev[c]));
        means += std::abs(side_mean[c] - disc_mean[c]) / w;
        deviations += std::abs(side_dev[c] - disc_dev[c]) / w;
    }
    return (means + deviations) / 6.0;
}

} // namespace

// Chooses the code by the mask's pixel type; for other types it does nothing and leaves dirty as
// it was.
void BrushSegmentationEngine::stroke_step(int x, int y, ZIntRect& dirty, bool is_learning, SampleRegion* shown)
{
    if (mask->inq_pixel_type() == grey8)
        stroke_step_typed<uint8_t>(x, y, dirty, is_learning, shown);
    else if (mask->inq_pixel_type() == grey16)
        stroke_step_typed<uint16_t>(x, y, dirty, is_learning, shown);
}

// Runs one brush position from sampling to painting. The steps build on each other: the statistics
// set the tolerance, the samples feed the ratings, and the cut uses both before the dab is
// painted. An early return leaves the changed rectangle untouched.
template <class T>
void BrushSegmentationEngine::stroke_step_typed(int x, int y, ZIntRect& changed, bool is_learning,
                                                SampleRegion* shown)
{
    learning = is_learning;
    const int r = brush_radius;
    const int d = detect_radius;
    const ZIntRect bounds = inq_mask_rect();
    ZIntRect detection_box(x - d, y - d, x + d, y + d);
    detection_box.intersect(bounds);
    step_rect = ZIntRect(x - r, y - r, x + r, y + r);
    step_rect.intersect(bounds);
    const ZIntPoint corner(x - r, y - r);

    if (!smart) {
        paint_plain_dab<T>(step_rect, corner);
        changed.unite(step_rect);
        return;
    }
    if (detection_box.is_empty())
        return;
    reset_samples(learning);

    const ZIntPoint p(x, y);
    // Sampling reaches a third beyond the brush, to 40 pixels for a radius of 30, so the outer set
    // also sees colours outside the rim.
    const int sampling_radius = r + r / 3;
    ZIntRect sampling_box(x - sampling_radius, y - sampling_radius, x + sampling_radius, y + sampling_radius);
    sampling_box.intersect(bounds);
    const ZGeneralPixelMap& image = *image_pyramid->inq_level(0);
    SampleRegion sides[2];
    double average[2] = {0.0, 0.0};

    if (learning) {
        auto history = [&](int k) -> ZIntPoint& {
            // history(0) is the newest point and larger k go back in time. The second modulo
            // handles negative values: head 2 and k = 5 give -3, which becomes slot 29.
            return stroke_history[((history_head - k) % history_size + history_size) % history_size];
        };
        // A point that turns back against the last movement starts the
        // direction afresh and swaps the sides.
        const ZIntPoint h0 = history(0);
        const ZIntPoint h1 = history(1);
        const int64_t turn = (int64_t(h0.x) - h1.x) * (int64_t(x) - h0.x) + (int64_t(h0.y) - h1.y) * (int64_t(y) - h0.y);
        // A negative product means a turn of more than 90 degrees. The sides are defined relative
        // to the direction, so after a reversal the contrast records must change places to stay
        // with their part of the image.
        if (turn < 0) {
            for (int i = 0; i < contrast_size; ++i)
                std::swap(side_contrast[0][i], side_contrast[1][i]);
            std::fill(stroke_history, stroke_history + history_size, h0);
        }
        // The direction from the newest recorded point farther than D; the
        // oldest when none is. Squares in 64 bits: long diagonals pass 32.
        const int64_t reach = inq_mask_height() / 100;
        // A mask 2000 high asks for more than 20 pixels between the points, which keeps small
        // jitters from setting the direction.
        int k = history_size - 1;
        for (int i = 0; i < history_size - 1; ++i) {
            if (distance_sq(history(i), p) > reach * reach) {
                k = i;
                break;
            }
        }
        const int64_t vx = int64_t(x) - history(k).x;
        const int64_t vy = int64_t(y) - history(k).y;
        // Without movement the length would be 0, so it is raised to 1. Both limit centres then
        // fall on p, and each side covers the full sampling disc.
        const int64_t length = std::max<int64_t>(1, int_sqrt64(vx * vx + vy * vy));

        // The point is recorded only after the direction is known; earlier, it would have been its
        // own newest neighbour.
        history_head = (history_head + 1) % history_size;
        stroke_history[history_head] = p;
        contrast_step = (contrast_step + 1) % contrast_size;

        int disc_mean[3], disc_dev[3];
        disc_statistics(detection_box, image, make_region(p, d, p, d, false), disc_mean, disc_dev);
        // The limit disc lies 4 r to the side with a radius of 3.5 r, so it ends half a radius
        // short of p. For r = 20 it leaves out everything within 10 pixels of the brush centre.
        const int side_offset = 4 * r;
        const int side_limit = 3 * r + r / 2;
        for (int s = 0; s < 2; ++s) {
            const int64_t sign = s == 0 ? -1 : 1;
            // The offset is perpendicular to the movement. For a stroke to the right, side 0 lies
            // towards larger y and side 1 towards smaller y.
            const ZIntPoint limit(static_cast<int>(x + (side_offset * sign * vy) / length),
                                  static_cast<int>(y - (side_offset * sign * vx) / length));
            sides[s] = make_region(p, sampling_radius, limit, side_limit, false);
            double contrast = 0.0;
            if (!sampling_box.is_empty()) {
                int mean[3], dev[3];
                disc_statistics(sampling_box, image, sides[s], mean, dev);
                contrast = side_contrast_of(mean, dev, disc_mean, disc_dev);
            }
            side_contrast[s][contrast_step] = contrast;
            double sum = 0.0;
            for (int i = 0; i < contrast_size; ++i)
                sum += (65 - i) * side_contrast[s][(contrast_step - i + contrast_size) % contrast_size];
            // The newest contrast weighs 65 and the oldest 2, so a side changes its standing
            // gradually along the stroke.
            average[s] = sum / contrast_weight_sum;
        }
    }

    int brush_mean[3], brush_dev[3];
    disc_statistics(step_rect, image, make_region(p, r, p, r, false), brush_mean, brush_dev);
    // The floor of 6 keeps the tolerance from reaching zero on flat areas, where the arc weights
    // divide by its square. Deviations of 10, 14 and 18 give 14.
    colour_tolerance = std::max(6, (brush_dev[0] + brush_dev[1] + brush_dev[2]) / 3);

    // Inner colours are taken only while learning; other dabs work with the set that is already
    // there.
    if (learning)
        collect_inner_samples(detection_box, p);

    SampleRegion regions[2];
    int n_regions = 0;
    if (learning) {
        for (int s = 0; s < 2; ++s) {
            // The two averages cannot each be below the other, so at least one side remains.
            // Averages of 0.2 and 0.9 drop the first; 0.2 on both sides keeps both.
            const bool used = !(average[s] < quiet_side_contrast && average[s] < average[1 - s]);
            if (used)
                regions[n_regions++] = sides[s];
            // When given, shown must have room for two regions; an unused one is reset to a
            // default region.
            if (shown)
                shown[s] = used ? sides[s] : SampleRegion();
        }
    } else {
        // Without learning, the outer samples come from the sampling disc without the detection
        // disc in its middle.
        regions[n_regions++] = make_region(p, sampling_radius, p, d, true);
        if (shown) {
            shown[0] = regions[0];
            shown[1] = SampleRegion();
        }
    }
    if (!gather_outer_samples<T>(regions, n_regions))
        return;
    if (!refine_samples(learning))
        return;
    // The largest value of T is passed as the full mask value. The cut has to run before the
    // painting, which reads the map it leaves.
    if (graph_cut_on)
        graph_cut_dab<T>(x, y, std::numeric_limits<T>::max(), learning);
    paint_smart_dab<T>(step_rect, corner);
    changed.unite(step_rect);
}

// These two instances match the two pixel types that stroke_step accepts.
template void BrushSegmentationEngine::stroke_step_typed<uint8_t>(int, int, ZIntRect&, bool, SampleRegion*);
template void BrushSegmentationEngine::stroke_step_typed<uint16_t>(int, int, ZIntRect&, bool, SampleRegion*);
