#pragma once
// VRegionDescriptorSIFT: a region described by SIFT-like histograms of
// gradient orientation. A grid of (possibly overlapping) blocks covers the
// region, every block is cut into no_sub_blocks_x x no_sub_blocks_y
// sub-blocks, and every sub-block adds up the gradient magnitude of its
// pixels in 8 orientation bins. Blocks are normalised to unit length, clipped
// at 0.2 and normalised again; in the sum-normalised mode (the two-scale
// descriptor's) every block is divided by its total magnitude instead.
//
// Layout: blocks row by row (block row j, column i at j no_blocks_x + i),
// sub-blocks row by row inside a block, then the 8 bins.

#include "vision/descriptors/region/VRegionBlockGrid.h"
#include "vision/framework/families/VRegionDescriptorBase.h"

namespace TavikVisionLib {

class VRegionDescriptorSIFT : public VRegionDescriptorBase {
public:
    using VRegionDescriptorBase::compute;
    using VRegionDescriptorBase::train;

    // The only orientation quantisation the histograms have.
    static constexpr unsigned orientation_bins = 8;

    VString inq_component_sub_type() const override { return VString("VRegionDescriptorSIFT"); }
    int inq_no_opt_parameters() const override { return 6; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    // An orientation quantisation other than 8 is reported and not taken
    // (false); the other keys are read.
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    int inq_descriptor_length() const override;
    // Empty when the region is narrower or lower than one block.
    VArray compute(const VArray& image) override;
    VArray compute(const VArray& image, const VPoint2DVec& points) override { return compute_at_points(image, points); }
    bool train(const std::vector<VArray>& images) override;
    void set_image_size(int rows, int cols, bool fixed) override;

    void set_block_size(unsigned block_height, unsigned block_width);
    // An orientation quantisation other than 8 is reported and changes
    // nothing (false).
    bool set_descriptor_parameters(unsigned block_x, unsigned block_y, double overlap_x, double overlap_y,
                                   unsigned sub_blocks_x, unsigned sub_blocks_y, unsigned orientation_quantisation);
    void set_sub_blocks(unsigned sub_blocks_x, unsigned sub_blocks_y);
    void set_sum_normalised(bool on) { sum_normalised = on; }
    void set_flip_x(bool on) { flipped = on; }

    // Orientation bins (0-7) and magnitudes of every pixel, row by row; the
    // outermost ring keeps bin 0 and magnitude 0.
    static void compute_gradients(const VArray& image, int* bins, double* magnitudes);

    const VRegionBlockGrid& inq_grid() const { return grid; }
    unsigned inq_no_sub_blocks_x() const { return no_sub_blocks_x; }
    unsigned inq_no_sub_blocks_y() const { return no_sub_blocks_y; }
    unsigned inq_orientation_quantisation() const { return orientation_quantisation; }
    bool inq_sum_normalised() const { return sum_normalised; }

private:
    void describe_clipped(const int* bins, const double* magnitudes, int width, int height, double* out) const;
    void describe_summed(const int* bins, const double* magnitudes, int width, int height, double* out) const;

    VRegionBlockGrid grid;
    unsigned no_sub_blocks_x = 4;
    unsigned no_sub_blocks_y = 4;
    unsigned orientation_quantisation = orientation_bins;
    bool sum_normalised = false;
};

}  // namespace TavikVisionLib
