#pragma once
// VRegionDescriptorFHOG: the Felzenszwalb variant of HOG: per cell, signed
// and unsigned orientation channels, four texture energies and a final zero
// layer.

#include "vision/descriptors/region/VRegionDescriptorGradientBase.h"

namespace TavikVisionLib {

class VRegionDescriptorFHOG : public VRegionDescriptorGradientBase {
public:
    VRegionDescriptorFHOG() : VRegionDescriptorGradientBase(8, 9) {}

    VString inq_component_sub_type() const override { return VString("VRegionDescriptorFHOG"); }

    double inq_clip_hog_threshold() const { return clip_hog_threshold; }
    void set_clip_hog_threshold(double clip) { clip_hog_threshold = clip; }

protected:
    VArray features(const VArray& prepared) const override;
    int inq_layers_per_cell() const override { return 3 * n_orients + 5; }
    void write_own_config(VXmlNode& node) const override;
    void read_own_config(const VXmlNode& node) override;

private:
    double clip_hog_threshold = 0.2;
};

}  // namespace TavikVisionLib
