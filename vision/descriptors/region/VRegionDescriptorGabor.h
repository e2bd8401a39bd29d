#pragma once
// VRegionDescriptorGabor: a region described by the complex responses of a
// bank of Gabor filters, sampled on a sparse grid whose spacing grows with
// each filter's scale. The region is used at its own size, never resampled
// or mirrored; flip_x and fixed_size are kept and written only.

#include "vision/framework/families/VRegionDescriptorBase.h"

namespace TavikVisionLib {

class VRegionDescriptorGabor : public VRegionDescriptorBase {
public:
    using VRegionDescriptorBase::compute;
    using VRegionDescriptorBase::train;

    // The default bank: deviations 3, 6, 12, 18, each at the orientations
    // k pi / 8, k = 0..7.
    VRegionDescriptorGabor();

    VString inq_component_sub_type() const override { return VString("VRegionDescriptorGabor"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    // Two values (real, imaginary) per filter and grid position.
    int inq_descriptor_length() const override;
    VArray compute(const VArray& image) override;
    VArray compute(const VArray& image, const VPoint2DVec& points) override { return compute_at_points(image, points); }
    // Takes the first image's size as the region size.
    bool train(const std::vector<VArray>& images) override;

    const VArray& inq_sd() const { return sd; }
    const VArray& inq_orientation() const { return orientation; }

private:
    // The grid positions sd, sd + step, ... below limit, step = sd x
    // sampling_factor.
    std::vector<int> inq_positions(double deviation, int limit) const;
    VArray sample_responses(const VArray& responses) const;

    double sampling_factor = 4.0;
    VArray orientation;
    VArray sd;
    double no_wavelength_per_sd = 0.7;
};

}  // namespace TavikVisionLib
