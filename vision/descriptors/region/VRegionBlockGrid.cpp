// VRegionBlockGrid: block counts of the block-based region descriptors.
#include "vision/descriptors/region/VRegionBlockGrid.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

int inq_block_count(int extent, unsigned block, double overlap)
{
    if (block == 0 || overlap >= 1.0) {
        if (extent != 0 || block != 0)
            VError("VRegionDescriptor -- blocks need a size above 0 and an overlap below 1; no blocks fit\n");
        return 0;
    }
    const float o = float(overlap);
    const float numerator = float(extent) - float(block) * o;
    const double denominator = (1.0 - double(o)) * double(block);
    const int count = int(double(numerator) / denominator);
    return count > 0 ? count : 0;
}

void VRegionBlockGrid::recompute(int width, int height)
{
    no_blocks_x = inq_block_count(width, block_x_size, block_overlap_prop_x);
    no_blocks_y = inq_block_count(height, block_y_size, block_overlap_prop_y);
}

void VRegionBlockGrid::take_unset_sizes(int width, int height)
{
    if (block_x_size == 0 || block_y_size == 0) {
        block_x_size = unsigned(width);
        block_y_size = unsigned(height);
    }
}

}  // namespace TavikVisionLib
