#pragma once
// VRegionBlockGrid: the grid of (possibly overlapping) blocks that the
// block-based region descriptors lay over their region. Blocks of
// block_x_size x block_y_size pixels start (1 - overlap) block sizes after
// each other; the counts are derived from the region size and never
// configured.

namespace TavikVisionLib {

class VXmlNode;

// How many blocks fit into the extent. The numerator is evaluated in single
// precision (stored configurations rely on it: 8 pixels, block 8, overlap
// 0.1 give 0). A block size of 0 or an overlap of 1 or more gives 0 blocks
// and a report; only a block size of 0 over an extent of 0 (a descriptor not
// yet sized) passes silently.
int inq_block_count(int extent, unsigned block, double overlap);

// Scales a block's n values to unit length; a block of zeros (no pixel, or
// every entry dropped) stays zeros.
void normalise_block(double* values, int n);

struct VRegionBlockGrid {
    unsigned block_x_size = 0;
    unsigned block_y_size = 0;
    int no_blocks_x = 1;
    int no_blocks_y = 1;
    double block_overlap_prop_x = 0.0;
    double block_overlap_prop_y = 0.0;

    // Both counts for a region of width x height pixels.
    void recompute(int width, int height);
    // Block sizes of 0 become the image's.
    void take_unset_sizes(int width, int height);

    // The configuration keys block_x_size, block_y_size,
    // block_overlap_prop_x and block_overlap_prop_y, in this order.
    void write_block_keys(VXmlNode& node) const;
    void read_block_keys(const VXmlNode& node);
    // The parameter keys: region_width, region_height, no_blocks_x,
    // no_blocks_y, block_x_size, block_y_size. Absent keys change nothing.
    void write_parameters(VXmlNode& node, int width, int height) const;
    void read_parameters(const VXmlNode& node, int& width, int& height);
};

}  // namespace TavikVisionLib
