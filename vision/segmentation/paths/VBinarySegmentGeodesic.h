#pragma once
// VBinarySegmentGeodesic: labels the pixels of an image box 0 or 1 from
// labelled seed pixels. A pixel takes label 1 when it is strictly nearer to
// the label-1 seeds than to the label-0 seeds; nearness is the least sum of
// step costs along a path of 4-neighbours, a step between pixels p and q
// costing 1 - exp(-D / difference_scale) + weight_offset, D the summed
// squared difference of p and q over every layer.
//
// A plain class: made with its constants, filled with seeds (which only
// accumulate) and asked any number of times. Refused input is reported
// through VError; nothing throws.

#include "vision/segmentation/paths/VSeedBox.h"

#include <vector>

namespace TavikVisionLib {

class VSegmentation;

class VBinarySegmentGeodesic {
public:
    VBinarySegmentGeodesic() = default;

    // Label 0 or 1; any other label is reported and the seed dropped. The
    // coordinates are taken as they are.
    void set_seed(int row, int col, int label);
    int inq_n_seeds() const { return int(seeds.size()); }
    const std::vector<VGeodesicSeed>& inq_seeds() const { return seeds; }
    double inq_difference_scale() const { return difference_scale; }
    double inq_weight_offset() const { return weight_offset; }
    // The cost of one step between two pixels whose summed squared
    // difference is d.
    double inq_step_cost(double d) const;

    // Box height x width: 1.0 nearer to label 1, 0.0 otherwise, -1.0 outside
    // the segment. The labelling keeps to segment_id's pixels when the
    // segmentation has a map and 0 <= segment_id < its number of segments.
    VArray segment(const VArray& image, const VRect& box, const VSegmentation& segmentation, int segment_id) const;

private:
    std::vector<VGeodesicSeed> seeds;
    double difference_scale = 800.0;
    double weight_offset = 0.0001;
};

}  // namespace TavikVisionLib
