#pragma once
// VSegmentDescriptorColorMULTI: a region's mean colour, and optionally its
// spread, in up to three colour spaces (RGB, HSV, Lab, in that order, each
// value on 0..1), optionally followed by its bounding-box centre as
// fractions of the image's width and height.

#include "vision/framework/families/VSegmentDescriptorBase.h"

namespace TavikVisionLib {

class VSegmentDescriptorColorMULTI : public VSegmentDescriptorBase {
public:
    // 0: RGB means (3 values); 1: RGB, HSV and Lab means (9); 2: with the
    // spreads (18); 3: with the spreads and the centre (20). Other types
    // give type 1.
    explicit VSegmentDescriptorColorMULTI(int type = 1);

    VString inq_component_sub_type() const override { return VString("VSegmentDescriptorColorMULTI"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // The colour features of a three-layer image (0..255, RGB).
    void precompute(const VArray& image) override;
    bool prepare(const VArray& image);
    VArray inq_descriptor_binary_mask(const VSegmentation& mask) const override;
    // length x segments; the features are released afterwards. A map of
    // another size than the image is reported and gives an empty array.
    VArray inq_descriptor_superpixel_map(const VArray& image, const VSegmentation& superpixels) override;

    void update_descriptor_length();

    bool use_rgb = true;
    bool use_lab = true;
    bool use_hsv = true;
    bool use_std = false;
    bool use_location = false;

private:
    int colour_rows() const { return 3 * (int(use_rgb) + int(use_hsv) + int(use_lab)); }

    VArray features;  // rows x cols x colour rows, every value / 255
};

}  // namespace TavikVisionLib
