// VRegionDescriptorFPLBP: codes of the four-patch binary patterns.
#include "vision/descriptors/region/VRegionDescriptorFPLBP.h"

#include "vision/core/numerics/VScalar.h"
#include "vision/framework/xml/VXmlNode.h"

#include <algorithm>
#include <vector>

namespace TavikVisionLib {

VRegionDescriptorFPLBP::VRegionDescriptorFPLBP()
{
    patch_offset = 1;
    update_border();
}

void VRegionDescriptorFPLBP::update_border()
{
    // Wide enough for a patch centred on the larger ring: radii 4 and 5 with patches 3 wide give 5
    // + 2 = 7 pixels.
    border = VCeil(std::max(inner_radius, outer_radius)) + VCeil(patch_width / 2.0);
}

void VRegionDescriptorFPLBP::set_radii(double inner, double outer)
{
    inner_radius = inner;
    outer_radius = outer;
    // The border is renewed first, so the block counts are recomputed with the new value in place.
    update_border();
    recompute_block_counts();
}

void VRegionDescriptorFPLBP::write_radius_keys(VXmlNode& node) const
{
    node.add_property("inner_radius", inner_radius);
    node.add_property("outer_radius", outer_radius);
}

// Only the radii change here; the border derived from them needs update_border afterwards.
void VRegionDescriptorFPLBP::read_radius_keys(const VXmlNode& node)
{
    node.inq_prop_val("inner_radius", inner_radius);
    node.inq_prop_val("outer_radius", outer_radius);
}

VArray VRegionDescriptorFPLBP::compute_codes(const VArray& image) const
{
    const int rows = image.inq_no_rows(), cols = image.inq_no_cols();
    VArray out(rows, cols);
    const double* plane = image.inq_data_ptr();
    const unsigned half_turn = no_patches / 2;
    // The largest index used below is (no_patches - 1) + half_turn + patch_offset, the last entry.
    // With 8 patches and an offset of 1 that is 12 of 13 entries, so the inner loop needs no
    // wrap-around.
    const unsigned positions = no_patches + half_turn + patch_offset;
    std::vector<int> inner_rows(positions), inner_cols(positions), outer_rows(positions), outer_cols(positions);
    ring_patch_offsets(inner_radius, no_patches, patch_width, positions, inner_rows.data(), inner_cols.data());
    ring_patch_offsets(outer_radius, no_patches, patch_width, positions, outer_rows.data(), outer_cols.data());
    const double threshold = inq_bit_threshold();
    // Pixels within the border are not written, and an image no larger than twice the border gets
    // no codes.
    for (int y = border; y < rows - border; ++y) {
        double* code_row = out.inq_data_ptr(y, 0);
        for (int x = border; x < cols - border; ++x) {
            unsigned code = 0;
            for (unsigned k = 0; k < no_patches; ++k) {
                // Each bit compares two pairs: an inner patch with the outer patch half a turn on,
                // and the same pair moved on by patch_offset.
                const unsigned a = k, b = k + half_turn, c = k + patch_offset, e = k + half_turn + patch_offset;
                const double d1 = ssd(plane, cols, y + inner_rows[a], x + inner_cols[a], y + outer_rows[b],
                                      x + outer_cols[b]);
                const double d2 = ssd(plane, cols, y + inner_rows[c], x + inner_cols[c], y + outer_rows[e],
                                      x + outer_cols[e]);
                // The test is strict, so a difference equal to the threshold leaves the bit clear;
                // 8 patches give codes 0 to 255.
                if (threshold < d1 - d2)
                    code |= 1u << k;
            }
            code_row[x] = double(code);
        }
    }
    return out;
}

}  // namespace TavikVisionLib
