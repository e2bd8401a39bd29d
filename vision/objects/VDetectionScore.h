#pragma once
// VDetectionScore: counts of one detector's hits and misses against
// ground-truth rectangles, over one image or summed over many.

#include "vision/geometry/rect/VRect.h"

#include <vector>

namespace TavikVisionLib {

class VDetectionScore {
public:
    int false_positives = 0;
    int true_positives = 0;
    int no_ground_truth = 0;
    int no_detections = 0;
    int no_images = 0;
    double score_sum = 0.0;
    double overlap_threshold = 0.5;

    VDetectionScore() = default;
    explicit VDetectionScore(double threshold) : overlap_threshold(threshold) {}

    // Field by field; the sum's threshold is 0.5.
    VDetectionScore operator+(const VDetectionScore& other) const;

    // Greedy matching of one image: each detection in order takes the
    // ground-truth rectangle it overlaps most (VRect::inq_overlap_score); above
    // the threshold it is a true positive and that rectangle cannot match
    // again, otherwise a false positive. The image and list sizes are added.
    void add_image(std::vector<VRect> detections, std::vector<VRect> ground_truth);
    void set_score_sum(double value) { score_sum = value; }

    // Rates per image; 0 while no image is counted.
    double inq_false_positives_per_image() const;
    double inq_misses_per_image() const;
    double inq_errors_per_image() const;
};

}  // namespace TavikVisionLib
