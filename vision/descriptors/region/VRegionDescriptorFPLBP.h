#pragma once
// VRegionDescriptorFPLBP: four-patch binary patterns. Bit k of a pixel's
// code compares two pairs of patches, each pair an inner-ring patch and the
// outer-ring patch half a turn away: the pair at position k and the pair
// patch_offset positions on. It is set when the first pair differs more (by
// sum of squared differences) than the second, by more than the bit
// threshold.

#include "vision/descriptors/region/VRegionDescriptorPatchLBP.h"

namespace TavikVisionLib {

class VRegionDescriptorFPLBP : public VRegionDescriptorPatchLBP {
public:
    VRegionDescriptorFPLBP();

    VString inq_component_sub_type() const override { return VString("VRegionDescriptorFPLBP"); }
    VArray compute_codes(const VArray& image) const override;
    // ceil(max(inner_radius, outer_radius)) + ceil(patch_width / 2).
    void update_border() override;

    double inq_inner_radius() const { return inner_radius; }
    double inq_outer_radius() const { return outer_radius; }
    void set_radii(double inner, double outer);

protected:
    void write_radius_keys(VXmlNode& node) const override;
    void read_radius_keys(const VXmlNode& node) override;
    const char* params_element() const override { return "VRegionDescriptionFPLBPParams"; }

private:
    double inner_radius = 4.0;
    double outer_radius = 5.0;
};

}  // namespace TavikVisionLib
