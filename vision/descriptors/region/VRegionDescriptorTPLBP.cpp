// VRegionDescriptorTPLBP: codes of the three-patch binary patterns.
#include "vision/descriptors/region/VRegionDescriptorTPLBP.h"

#include "vision/core/numerics/VScalar.h"
#include "vision/framework/xml/VXmlNode.h"

#include <vector>

namespace TavikVisionLib {

// update_border is called here because a base constructor cannot reach this class's override;
// radius already has its initial 2.0 by then.
VRegionDescriptorTPLBP::VRegionDescriptorTPLBP()
{
    patch_offset = 5;
    update_border();
}

// Both terms round up, so a fractional reach still counts as a whole pixel: patch width 3 and
// radius 2.5 give 2 + 3 = 5.
void VRegionDescriptorTPLBP::update_border() { border = VCeil(patch_width / 2.0) + VCeil(radius); }

void VRegionDescriptorTPLBP::set_radius(double r)
{
    radius = r;
    update_border();
    recompute_block_counts();
}

void VRegionDescriptorTPLBP::write_radius_keys(VXmlNode& node) const { node.add_property("radius", radius); }

void VRegionDescriptorTPLBP::read_radius_keys(const VXmlNode& node) { node.inq_prop_val("radius", radius); }

VArray VRegionDescriptorTPLBP::compute_codes(const VArray& image) const
{
    const int rows = image.inq_no_rows(), cols = image.inq_no_cols();
    VArray out(rows, cols);
    const double* plane = image.inq_data_ptr();
    // The second patch sits at k + patch_offset with no wrap-around, so the tables need that many
    // extra entries: 8 patches with offset 5 use indices 0 to 12, which is 13 positions.
    const unsigned positions = no_patches + patch_offset;
    std::vector<int> ring_rows(positions), ring_cols(positions);
    ring_patch_offsets(radius, no_patches, patch_width, positions, ring_rows.data(), ring_cols.data());
    const int centre = int(patch_width / 2);
    const double threshold = inq_bit_threshold();
    // An image with no more than 2 * border rows or columns has no pixel to code, and the loops do
    // not run.
    for (int y = border; y < rows - border; ++y) {
        double* code_row = out.inq_data_ptr(y, 0);
        for (int x = border; x < cols - border; ++x) {
            const int cy = y - centre, cx = x - centre;
            unsigned code = 0;
            for (unsigned k = 0; k < no_patches; ++k) {
                const unsigned m = k + patch_offset;
                const double d1 = ssd(plane, cols, cy, cx, y + ring_rows[k], x + ring_cols[k]);
                const double d2 = ssd(plane, cols, cy, cx, y + ring_rows[m], x + ring_cols[m]);
                // The comparison is strict, so a difference equal to the threshold leaves the bit
                // clear. With threshold 5, distances 10 and 4 differ by 6 and set bit k; for k = 3
                // that adds 8.
                if (threshold < d1 - d2)
                    code |= 1u << k;
            }
            code_row[x] = double(code);
        }
    }
    return out;
}

}  // namespace TavikVisionLib
