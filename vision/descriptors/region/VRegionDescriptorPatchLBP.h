#pragma once
// VRegionDescriptorPatchLBP: what the three- and four-patch binary pattern
// descriptors share. Every pixel away from the border gets a code of
// no_patches bits, each bit comparing sums of squared differences of small
// square patches on rings around the pixel (the members' code rules). A grid
// of blocks starting at patch_offset counts the codes; every block histogram
// is normalised to unit length, entries at or below keep_threshold are
// dropped, and it is normalised again.
//
// They describe the input as it is: it must have the region size (others
// are refused), and only its first plane is read; it is neither resampled
// nor mirrored.
//
// Layout: blocks row by row (block row c, column d at c no_blocks_x + d),
// each block's 2^no_patches bins in code order.

#include "vision/framework/families/VRegionDescriptorBase.h"

namespace TavikVisionLib {

class VRegionDescriptorPatchLBP : public VRegionDescriptorBase {
public:
    using VRegionDescriptorBase::compute;
    using VRegionDescriptorBase::train;

    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    int inq_descriptor_length() const override;
    // Empty, with a report, when the image is not of the region size.
    VArray compute(const VArray& image) override;
    VArray compute(const VArray& image, const VPoint2DVec& points) override { return compute_at_points(image, points); }
    bool train(const std::vector<VArray>& images) override;
    void set_image_size(int rows, int cols, bool fixed) override;

    // The codes of the image's first plane (rows x cols); the border keeps 0.
    virtual VArray compute_codes(const VArray& image) const = 0;
    virtual void update_border() = 0;

    // The least difference of the two patch distances that sets a bit:
    // diff_threshold scaled from 3 x 3 patches of 0 .. 255 values.
    double inq_bit_threshold() const;
    // The codes of the last image described.
    const VArray& inq_codes() const { return codes; }
    int inq_border() const { return border; }
    int inq_no_blocks_x() const { return no_blocks_x; }
    int inq_no_blocks_y() const { return no_blocks_y; }

    // Settings; the derived border and block counts follow at once. More
    // than 16 patches are refused with a report (false).
    bool set_no_patches(unsigned n);
    void set_patch(unsigned width, unsigned offset);
    void set_block_size(unsigned x, unsigned y);
    void set_diff_threshold(double threshold) { diff_threshold = threshold; }
    void set_keep_threshold(double threshold) { keep_threshold = threshold; }

protected:
    // The keys between patch_offset and diff_threshold: the ring radii.
    virtual void write_radius_keys(VXmlNode& node) const = 0;
    virtual void read_radius_keys(const VXmlNode& node) = 0;
    // The parameter element's name.
    virtual const char* params_element() const = 0;
    void recompute_block_counts();
    // The sum of squared differences of the w x w patches with top-left
    // pixels (ya, xa) and (yb, xb) of a plane of the given width.
    double ssd(const double* plane, int width, int ya, int xa, int yb, int xb) const;

    VArray codes;
    unsigned no_patches = 8;
    double diff_threshold = 0.01;
    double keep_threshold = 0.2;
    unsigned patch_width = 3;
    unsigned patch_offset = 5;
    unsigned block_x_size = 20;
    unsigned block_y_size = 20;
    int no_blocks_x = 3;
    int no_blocks_y = 3;
    int border = 4;
};

// The ring patches' top-left offsets (rows, columns) from a pixel for ring
// positions 0 .. count - 1 of a ring of the given radius with positions
// patches to the turn.
void ring_patch_offsets(double radius, unsigned patches, unsigned patch_width, unsigned count, int* rows,
                        int* cols);

}  // namespace TavikVisionLib
