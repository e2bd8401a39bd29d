#pragma once
// VRegionDescriptorTPLBP: three-patch binary patterns. Bit k of a pixel's
// code compares the patch centred on the pixel with two patches of a ring
// around it, at positions k and k + patch_offset: it is set when the first
// lies farther from the centre (by sum of squared differences) than the
// second, by more than the bit threshold.

#include "vision/descriptors/region/VRegionDescriptorPatchLBP.h"

namespace TavikVisionLib {

class VRegionDescriptorTPLBP : public VRegionDescriptorPatchLBP {
public:
    VRegionDescriptorTPLBP();

    VString inq_component_sub_type() const override { return VString("VRegionDescriptorTPLBP"); }
    VArray compute_codes(const VArray& image) const override;
    // ceil(patch_width / 2) + ceil(radius).
    void update_border() override;

    double inq_radius() const { return radius; }
    void set_radius(double r);

protected:
    void write_radius_keys(VXmlNode& node) const override;
    void read_radius_keys(const VXmlNode& node) override;
    const char* params_element() const override { return "VRegionDescriptionTPLBPParams"; }

private:
    double radius = 2.0;
};

}  // namespace TavikVisionLib
