#pragma once
// VSegmentDescriptorO2P: second-order pooling. Every pixel of a region gives
// a local feature f (dense SIFT, RGB, HSV and Lab on 0..1, and its position
// inside the region's box relative to the box's width and height); the
// region is the upper triangle of the average (optionally through the
// matrix logarithm) or the element-wise maximum of f f^T, power-normalised,
// optionally followed by the box centre as fractions of the image size.
// A region without pixels is described by a zero column.

#include "vision/descriptors/dense/VTopoSIFT.h"
#include "vision/framework/families/VSegmentDescriptorBase.h"

#include <memory>

namespace TavikVisionLib {

class VSegmentDescriptorO2P : public VSegmentDescriptorBase {
public:
    // 0: dense SIFT only (length 8256); 1: every cue (10013). Both use power
    // 0.75, no log mapping, average pooling and grid step 1; other types
    // keep no cue.
    explicit VSegmentDescriptorO2P(int type);

    VString inq_component_sub_type() const override { return VString("VSegmentDescriptorO2P"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // The extractor reads the first child when use_sift; its result. A power
    // coefficient outside (0, 1] is refused (false) and the previous kept.
    bool read_config_from_xml(const VXmlNode& node) override;

    // Local features of every pixel for the mask queries.
    void precompute(const VArray& image) override;
    VArray inq_descriptor_binary_mask(const VSegmentation& mask) const override;
    // length x segments, segments pooled in parallel over the grid pixels
    // (every grid_step_size-th row and column); works from the image alone.
    VArray inq_descriptor_superpixel_map(const VArray& image, const VSegmentation& superpixels) override;

    // D, the length of the local feature.
    int inq_local_feature_length() const;
    // Creates the extractor when use_sift needs it and recomputes the length.
    void update_descriptor_length();

    bool use_sift = false;
    bool use_pixel_location = false;
    bool use_location = false;
    bool use_RGB = false;
    bool use_HSV = false;
    bool use_LAB = false;
    bool use_average_pooling = true;

private:
    VArray pool(const VArray& features) const;

    VArray local_features;     // (D - 4 position rows) x (height x width)
    VArray pixel_coordinates;  // 2 x (height x width)
    std::unique_ptr<VTopoSIFT> sift;
};

}  // namespace TavikVisionLib
