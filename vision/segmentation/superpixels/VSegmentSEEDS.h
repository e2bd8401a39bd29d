#pragma once
// VSegmentSEEDS: SEEDS superpixels. The image is cut into a hierarchy of
// blocks whose top level gives the superpixels; blocks and then single
// boundary pixels move between neighbouring superpixels by colour
// histograms and colour distance (SeedsEngine). The labels are the indices
// of the top-level blocks, row-major; a superpixel that lost all its pixels
// stays as an empty segment.

#include "vision/segmentation/superpixels/VSegmentBase.h"

namespace TavikVisionLib {

class VSegmentSEEDS : public VSegmentBase {
public:
    VSegmentSEEDS() = default;

    VString inq_component_sub_type() const override { return VString("VSegmentSEEDS"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // Three layers are red, green and blue; any other layer count is grey
    // from layer 0. Values are clamped to 0-255. An image smaller than one
    // top-level block, or settings that are not positive, give one segment
    // covering the image, with a report.
    VSegmentation segment_image(const VArray& image) override;

    int histogram_bins = 5;
    int seed_height = 3;
    int seed_width = 4;
    int no_levels = 4;
};

}  // namespace TavikVisionLib
