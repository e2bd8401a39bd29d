#pragma once
// VRegionDescriptorLocalHistogram: a region described by grey-value
// histograms of a centred grid of blocks. Every block's histogram counts the
// share of its pixels in each of histogram_bins bins, the first centred near
// histogram_min and the last near histogram_max; values beyond the range
// fall into the end bins.

#include "vision/descriptors/region/VRegionBlockGrid.h"
#include "vision/framework/families/VRegionDescriptorBase.h"

namespace TavikVisionLib {

class VRegionDescriptorLocalHistogram : public VRegionDescriptorBase {
public:
    using VRegionDescriptorBase::compute;
    using VRegionDescriptorBase::train;

    VString inq_component_sub_type() const override { return VString("VRegionDescriptorLocalHistogram"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    int inq_descriptor_length() const override;
    // Empty when the region is smaller than one block.
    VArray compute(const VArray& image) override;
    VArray compute(const VArray& image, const VPoint2DVec& points) override { return compute_at_points(image, points); }
    bool train(const std::vector<VArray>& images) override;
    void set_image_size(int rows, int cols, bool fixed) override;

    // A range whose minimum is not below its maximum, or fewer than one
    // bin, is reported and changes nothing.
    bool set_descriptor_parameters(double min, double max, int bins, unsigned block_x, unsigned block_y,
                                   double overlap_x, double overlap_y);

    const VRegionBlockGrid& inq_grid() const { return grid; }
    double inq_histogram_min() const { return histogram_min; }
    double inq_histogram_max() const { return histogram_max; }
    int inq_histogram_bins() const { return histogram_bins; }

private:
    VRegionBlockGrid grid;
    double histogram_min = 0.0;
    double histogram_max = 255.0;
    int histogram_bins = 256;
};

}  // namespace TavikVisionLib
