#pragma once
// VTopoSIFT2Scale: dense two-scale SIFT features. compute keeps a copy of
// the image; a query cuts the patch of the region size centred on the pixel
// and describes it with an embedded VRegionDescriptorSIFT2Scale, which owns
// the whole configuration.

#include "vision/descriptors/region/VRegionDescriptorSIFT2Scale.h"
#include "vision/framework/features/VTopoBase.h"

namespace TavikVisionLib {

class VTopoSIFT2Scale : public VTopoBase {
public:
    using VTopoBase::inq_descriptor;

    VString inq_component_sub_type() const override { return VString("VTopoSIFT2Scale"); }
    // "VTopoSIFT2Scale" holding the region descriptor's element.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // The region descriptor reads the first child element.
    bool read_config_from_xml(const VXmlNode& node) override;

    bool compute(const VArray& image) override;
    VArray inq_descriptor(int x, int y) const override;
    int inq_descriptor_length() const override { return descriptor.inq_descriptor_length(); }

    VRegionDescriptorSIFT2Scale& inq_region_descriptor() { return descriptor; }

private:
    VArray image;
    // Describing a patch updates the descriptor's inner state.
    mutable VRegionDescriptorSIFT2Scale descriptor;
};

}  // namespace TavikVisionLib
