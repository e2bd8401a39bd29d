#pragma once
// VRegionDescriptorPixels: a region described by its own grey values, row
// after row, at the region size (region_height x region_width values).

#include "vision/framework/families/VRegionDescriptorBase.h"

namespace TavikVisionLib {

class VRegionDescriptorPixels : public VRegionDescriptorBase {
public:
    using VRegionDescriptorBase::compute;
    using VRegionDescriptorBase::train;

    VString inq_component_sub_type() const override { return VString("VRegionDescriptorPixels"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    int inq_descriptor_length() const override { return input_width * input_height; }
    VArray compute(const VArray& image) override;
    VArray compute(const VArray& image, const VPoint2DVec& points) override { return compute_at_points(image, points); }
    bool train(const std::vector<VArray>& images) override;
};

}  // namespace TavikVisionLib
