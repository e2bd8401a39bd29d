#pragma once
// VRegionDescriptorLBP: a region described by histograms of uniform local
// binary patterns. Every pixel away from the border is compared with
// n_sample points on a circle of the given radius around it (bilinear
// samples; sample 0 lies radius rows below the centre, the others follow
// clockwise as seen on screen); a sample brighter than the centre sets its
// bit. The patterns with at most two circular 0/1 transitions each have a
// bin of their own, all others share the last bin. A centred grid of blocks
// collects the bins; every block histogram is normalised to unit length,
// clipped at max_hist_value and normalised again.
//
// Layout: blocks row by row (block row j, column i at j no_blocks_x + i),
// each block's bins in bin order.

#include "vision/descriptors/region/VRegionBlockGrid.h"
#include "vision/framework/families/VRegionDescriptorBase.h"

#include <vector>

namespace TavikVisionLib {

class VRegionDescriptorLBP : public VRegionDescriptorBase {
public:
    using VRegionDescriptorBase::compute;
    using VRegionDescriptorBase::train;

    VRegionDescriptorLBP();

    VString inq_component_sub_type() const override { return VString("VRegionDescriptorLBP"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    int inq_descriptor_length() const override;
    // Empty when the region is narrower or lower than one block.
    VArray compute(const VArray& image) override;
    VArray compute(const VArray& image, const VPoint2DVec& points) override { return compute_at_points(image, points); }
    bool train(const std::vector<VArray>& images) override;
    void set_image_size(int rows, int cols, bool fixed) override;

    // Stores the settings, derives the block counts, the sample offsets, the
    // border and the pattern bins. Fewer than 1 or more than 24 samples, or
    // a negative radius, are reported and change nothing (false).
    bool set_descriptor_parameters(double radius, int n_sample, unsigned block_x, unsigned block_y, double overlap_x,
                                   double overlap_y, double max_hist_value);

    // The bin of a pattern of n_sample bits.
    int inq_uniform_bin(unsigned pattern) const { return uniform_map[pattern]; }
    int inq_bins() const { return bins; }
    int inq_border() const { return border; }
    double inq_radius() const { return radius; }
    int inq_n_sample() const { return n_sample; }
    double inq_max_hist_value() const { return max_hist_value; }
    const VRegionBlockGrid& inq_grid() const { return grid; }

private:
    void build_uniform_map(int n);
    // Pattern bins of the pixels away from the border, row by row (W x H).
    void compute_codes(const VArray& image, std::vector<int>& codes) const;

    std::vector<int> uniform_map;
    int map_size = 0;
    int bins = 0;
    double radius = 1.0;
    int n_sample = 8;
    VRegionBlockGrid grid;
    // Every sample of a pixel this far from each side, and the pixels next
    // to it that its blend reads, lie inside the image.
    int border = 0;
    std::vector<double> column_offsets;
    std::vector<double> row_offsets;
    double max_hist_value = 0.2;
};

}  // namespace TavikVisionLib
