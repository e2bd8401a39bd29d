/*
 * Matches detections to ground truth one image at a time and keeps only running counts, from which
 * the per-image rates are worked out on request. Because each rate is a quotient of plain sums,
 * tallies from separate runs can be joined with operator+ and still give the correct rate for the
 * whole set.
 */
#include "vision/objects/VDetectionScore.h"

#include <cstddef>

namespace TavikVisionLib {

VDetectionScore VDetectionScore::operator+(const VDetectionScore& other) const
{
    VDetectionScore sum;
    sum.false_positives = false_positives + other.false_positives;
    sum.true_positives = true_positives + other.true_positives;
    sum.no_ground_truth = no_ground_truth + other.no_ground_truth;
    sum.no_detections = no_detections + other.no_detections;
    sum.no_images = no_images + other.no_images;
    sum.score_sum = score_sum + other.score_sum;
    return sum;
}

void VDetectionScore::add_image(std::vector<VRect> detections, std::vector<VRect> ground_truth)
{
    for (const VRect& found : detections) {
        // The tiny positive start keeps a rectangle with no overlap from being chosen; best_index
        // then stays -1.
        double best = 1e-100;
        int best_index = -1;
        for (std::size_t g = 0; g < ground_truth.size(); ++g) {
            const double overlap = found.inq_overlap_score(ground_truth[g]);
            if (overlap > best) {
                best = overlap;
                best_index = int(g);
            }
        }
        // The comparison is strict: with the default threshold, an overlap of exactly 0.5 is a
        // false positive.
        if (best_index >= 0 && best > overlap_threshold) {
            ++true_positives;
            // A matched rectangle moves far away so that it cannot match twice.
            ground_truth[std::size_t(best_index)].centre = VPoint2D(-1e10, -1e10);
        } else {
            ++false_positives;
        }
    }
    ++no_images;
    // Matched rectangles were moved, not erased, so the size still counts them.
    no_ground_truth += int(ground_truth.size());
    no_detections += int(detections.size());
}

double VDetectionScore::inq_false_positives_per_image() const
{
    return no_images == 0 ? 0.0 : double(false_positives) / no_images;
}

double VDetectionScore::inq_misses_per_image() const
{
    // With 10 true rectangles, 7 matched, over 2 images this gives 1.5.
    return no_images == 0 ? 0.0 : double(no_ground_truth - true_positives) / no_images;
}

double VDetectionScore::inq_errors_per_image() const
{
    return no_images == 0 ? 0.0 : double(no_ground_truth - true_positives + false_positives) / no_images;
}

}  // namespace TavikVisionLib
