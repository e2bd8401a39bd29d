#pragma once
// VSegmentFH: graph-based segmentation after Felzenszwalb and Huttenlocher.
// The smoothed image becomes a graph of pixels joined to their eight
// neighbours by colour distance; edges are taken in ascending weight and
// join two components when no heavier than the internal difference of
// either plus k / size; components below a minimum size are then merged
// along the remaining edges. Labels run 0 .. m-1 in the order of each
// component's root pixel index.

#include "vision/segmentation/superpixels/VSegmentBase.h"

#include "vision/core/array/VArrayInt.h"

#include <vector>

namespace TavikVisionLib {

class VSegmentFH : public VSegmentBase {
public:
    VSegmentFH() = default;

    VString inq_component_sub_type() const override { return VString("VSegmentFH"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // Layers 0, 1, 2 are the colour channels; an image with fewer layers
    // uses layer 0 for the missing ones.
    VSegmentation segment_image(const VArray& image) override;

    double sigma = 0.8;
    double k = 100.0;
    int min_size = 100;
};

// The component of every pixel as the index of its root pixel (rows x
// cols), and the number of components.
VArrayInt fh_segment_image(const VArray& image, float sigma, float k, int min_size, int* no_components);

// One half of the Gaussian smoothing mask, entry 0 the centre, before
// normalising: ceil(4 sigma) + 1 taps.
std::vector<float> fh_gaussian_mask(float sigma);

}  // namespace TavikVisionLib
