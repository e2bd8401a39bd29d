#pragma once
// VRegionDescriptorSIFT2Scale: two sum-normalised SIFT descriptors stacked,
// one over the whole region (one block) and one over its centred half-size
// crop (one block of half the size). The engine of the dense two-scale SIFT
// features.

#include "vision/descriptors/region/VRegionDescriptorSIFT.h"
#include "vision/framework/families/VRegionDescriptorBase.h"

namespace TavikVisionLib {

class VRegionDescriptorSIFT2Scale : public VRegionDescriptorBase {
public:
    using VRegionDescriptorBase::compute;
    using VRegionDescriptorBase::train;

    VString inq_component_sub_type() const override { return VString("VRegionDescriptorSIFT2Scale"); }
    int inq_no_opt_parameters() const override { return 2; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    int inq_descriptor_length() const override;
    // The whole-region descriptor followed by the half-size one; both inner
    // descriptors switch to the sum-normalised mode for good.
    VArray compute(const VArray& image) override;
    VArray compute(const VArray& image, const VPoint2DVec& points) override { return compute_at_points(image, points); }
    bool train(const std::vector<VArray>& images) override;
    void set_image_size(int rows, int cols, bool fixed) override;

    void set_descriptor_parameters(int height, int width, bool fixed, int sub_blocks_x, int sub_blocks_y,
                                   bool flip);
    // These two reach the inner descriptors at the next configuration.
    void set_sub_blocks(int sub_blocks_x, int sub_blocks_y);
    void set_flip_x_flag(bool flip) { flipped = flip; }

    const VRegionDescriptorSIFT& inq_whole() const { return whole; }
    const VRegionDescriptorSIFT& inq_half() const { return half; }

private:
    void configure_inner();
    // The centred crop of half the image's columns and rows.
    static VArray inq_half_crop(const VArray& image);

    VRegionDescriptorSIFT whole;
    VRegionDescriptorSIFT half;
    int no_sub_blocks_x = 4;
    int no_sub_blocks_y = 4;
};

}  // namespace TavikVisionLib
