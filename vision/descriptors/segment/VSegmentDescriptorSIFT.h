#pragma once
// VSegmentDescriptorSIFT: a region's magnitude-weighted histogram of
// gradient orientations, no_orientations bins over the full turn for every
// image layer, scaled to sum 1. Bin j is centred on the direction
// -pi + 2 pi j / no_orientations, so bins j and j + no_orientations / 2 are
// opposite directions. The outer frame of pixels never contributes.

#include "vision/framework/families/VSegmentDescriptorBase.h"

#include "vision/core/array/VArrayInt.h"

namespace TavikVisionLib {

class VSegmentDescriptorSIFT : public VSegmentDescriptorBase {
public:
    VSegmentDescriptorSIFT() = default;

    VString inq_component_sub_type() const override { return VString("VSegmentDescriptorSIFT"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // Sobel gradients of every layer, their magnitudes and orientation bins;
    // the descriptor length becomes layers x no_orientations.
    void precompute(const VArray& image) override;
    VArray inq_descriptor_binary_mask(const VSegmentation& mask) const override;
    // (layers x no_orientations) x segments; a map of another size than the
    // image is reported and gives an empty array.
    VArray inq_descriptor_superpixel_map(const VArray& image, const VSegmentation& superpixels) override;

    void compute_orientation_maps(const VArray& image);

    VArray magnitude_map;        // rows x cols x layers
    VArrayInt orientation_map;   // rows x cols x layers, the bin of every pixel
    int no_layers = 0;
    unsigned no_orientations = 8;
};

}  // namespace TavikVisionLib
