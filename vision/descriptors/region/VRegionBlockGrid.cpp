// VRegionBlockGrid: block counts of the block-based region descriptors.
#include "vision/descriptors/region/VRegionBlockGrid.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VString.h"
#include "vision/framework/xml/VXmlNode.h"

#include <cmath>

namespace TavikVisionLib {

// Solves block + (count - 1) * step <= extent for the count, with a step of (1 - overlap) * block:
// 64 pixels, block 16 and overlap 0.5 give (64 - 8) / 8 = 7, the last block starting at pixel 48.
int inq_block_count(int extent, unsigned block, double overlap)
{
    if (block == 0 || overlap >= 1.0) {
        if (extent != 0 || block != 0)
            VError("VRegionDescriptor -- blocks need a size above 0 and an overlap below 1; no blocks fit\n");
        return 0;
    }
    const float o = float(overlap);
    // For 8 pixels, block 8 and overlap 0.1 this rounds to about 7.1999998 while the double
    // denominator stays near 7.19999999, so the quotient is just under 1 and truncates to 0.
    // Widening this line can change the counts.
    const float numerator = float(extent) - float(block) * o;
    const double denominator = (1.0 - double(o)) * double(block);
    const int count = int(double(numerator) / denominator);
    // An extent smaller than the overlapped part of one block makes the numerator negative.
    return count > 0 ? count : 0;
}

void normalise_block(double* values, int n)
{
    double sum = 0.0;
    for (int b = 0; b < n; ++b)
        sum += values[b] * values[b];
    // Leaves before a division by a zero norm; otherwise values 3, 4 become 0.6, 0.8.
    if (sum <= 0.0)
        return;
    const double norm = std::sqrt(sum);
    for (int b = 0; b < n; ++b)
        values[b] /= norm;
}

void VRegionBlockGrid::recompute(int width, int height)
{
    no_blocks_x = inq_block_count(width, block_x_size, block_overlap_prop_x);
    no_blocks_y = inq_block_count(height, block_y_size, block_overlap_prop_y);
}

void VRegionBlockGrid::take_unset_sizes(int width, int height)
{
    // One unset size replaces both, so 0 x 16 over a 64 x 32 image becomes 64 x 32. The counts are
    // not touched here; recompute has to follow.
    if (block_x_size == 0 || block_y_size == 0) {
        block_x_size = unsigned(width);
        block_y_size = unsigned(height);
    }
}

void VRegionBlockGrid::write_block_keys(VXmlNode& node) const
{
    node.add_property("block_x_size", block_x_size);
    node.add_property("block_y_size", block_y_size);
    node.add_property("block_overlap_prop_x", block_overlap_prop_x);
    node.add_property("block_overlap_prop_y", block_overlap_prop_y);
}

void VRegionBlockGrid::read_block_keys(const VXmlNode& node)
{
    node.inq_prop_val("block_x_size", block_x_size);
    node.inq_prop_val("block_y_size", block_y_size);
    node.inq_prop_val("block_overlap_prop_x", block_overlap_prop_x);
    node.inq_prop_val("block_overlap_prop_y", block_overlap_prop_y);
}

void VRegionBlockGrid::write_parameters(VXmlNode& node, int width, int height) const
{
    node.add_property("region_width", width);
    node.add_property("region_height", height);
    node.add_property("no_blocks_x", no_blocks_x);
    node.add_property("no_blocks_y", no_blocks_y);
    node.add_property("block_x_size", block_x_size);
    node.add_property("block_y_size", block_y_size);
}

// Takes the counts as stored instead of deriving them; the overlaps are not among these keys.
void VRegionBlockGrid::read_parameters(const VXmlNode& node, int& width, int& height)
{
    node.inq_prop_val("region_width", width);
    node.inq_prop_val("region_height", height);
    node.inq_prop_val("no_blocks_x", no_blocks_x);
    node.inq_prop_val("no_blocks_y", no_blocks_y);
    node.inq_prop_val("block_x_size", block_x_size);
    node.inq_prop_val("block_y_size", block_y_size);
}

}  // namespace TavikVisionLib
