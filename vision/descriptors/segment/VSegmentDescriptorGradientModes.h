#pragma once
// VSegmentDescriptorGradientModes: up to four dominant gradient
// orientations of a region, in radians in (-pi/2, pi/2], strongest first.
// The strongest fifth of the region's gradients are taken as doubled-angle
// unit vectors (so opposite directions agree) and their modes found by
// directional mean shift; a mode needs at least 10 starts. Unfilled
// entries hold 1000.

#include "vision/framework/families/VSegmentDescriptorBase.h"

namespace TavikVisionLib {

class VRect;

class VSegmentDescriptorGradientModes : public VSegmentDescriptorBase {
public:
    VSegmentDescriptorGradientModes();

    VString inq_component_sub_type() const override { return VString("VSegmentDescriptorGradientModes"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // Sobel derivatives of the grey image; the outer columns have no
    // horizontal derivative and the outer rows no vertical one.
    void precompute(const VArray& image) override;
    VArray inq_descriptor_binary_mask(const VSegmentation& mask) const override;
    // 4 x segments, one superpixel per worker; a map of another size than
    // the image is reported and gives an empty array.
    VArray inq_descriptor_superpixel_map(const VArray& image, const VSegmentation& superpixels) override;
    // Every mode of the gradients inside the rectangle (clipped to the
    // image): one row (orientation, count) per mode, by count.
    VArray inq_modes_and_count(const VRect& rectangle) const;

    VArray gx;
    VArray gy;
};

}  // namespace TavikVisionLib
