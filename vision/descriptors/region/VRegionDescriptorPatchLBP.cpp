// VRegionDescriptorPatchLBP: the shared blocks, elements and sizes of the
// patch-based binary pattern descriptors.
#include "vision/descriptors/region/VRegionDescriptorPatchLBP.h"

#include "vision/descriptors/region/VRegionBlockGrid.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/framework/xml/VXmlNode.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace TavikVisionLib {

namespace {

// Turns an image of exactly the region size into a column of block histograms of binary codes,
// while the derived descriptor supplies the code rule, the border, the ring radii and the
// parameter element's name. compute has compute_codes fill the shared codes array, then counts and
// normalises it block by block. The border depends on the patch settings and the block counts
// depend on the border, so set_patch updates them in that order. ssd, inq_bit_threshold and
// ring_patch_offsets are the tools offered to the code rules.
constexpr unsigned max_patches = 16;

int block_count(int extent, int border, unsigned block)
{
    // Only whole blocks between the two borders count: an extent of 70 with a border of 4 leaves
    // 62, which holds 3 blocks of 20.
    const int inside = extent - 2 * border;
    // A zero block would divide by zero, and a negative inside would become a huge number in the
    // unsigned division below.
    if (block == 0 || inside <= 0)
        return 0;
    return int(unsigned(inside) / block);
}

}  // namespace

void ring_patch_offsets(double radius, unsigned patches, unsigned patch_width, unsigned count, int* rows, int* cols)
{
    // Dividing by 2.0 keeps the fraction for the rounding up: a width of 3 gives 2, where integer
    // division would give 1.
    const int half = VCeil(patch_width / 2.0);
    for (unsigned m = 0; m < count; ++m) {
        // The angle step depends on patches, not on count, so a smaller count covers just the
        // first part of the turn. With radius 4, 8 patches and width 3, m = 0 gives row -2, column
        // 2, and m = 1 (45 degrees, 2.83 rounded to 3) gives row 1, column 1.
        const double angle = m * 2.0 * M_PI / patches;
        rows[m] = VRound(radius * std::sin(angle)) - half;
        cols[m] = VRound(radius * std::cos(angle)) - half;
    }
}

double VRegionDescriptorPatchLBP::ssd(const double* plane, int width, int ya, int xa, int yb, int xb) const
{
    // Nothing is checked against the plane here: the caller must keep both patches inside it,
    // which is what the border is for. width is the row stride.
    const int w = int(patch_width);
    double sum = 0.0;
    for (int r = 0; r < w; ++r) {
        const double* a = plane + long(ya + r) * width + xa;
        const double* b = plane + long(yb + r) * width + xb;
        for (int c = 0; c < w; ++c) {
            const double d = a[c] - b[c];
            sum += d * d;
        }
    }
    return sum;
}

double VRegionDescriptorPatchLBP::inq_bit_threshold() const
{
    // ssd adds up patch_width squared terms, so the threshold grows with the patch area: a
    // diff_threshold of 0.01 gives 650.25 for width 3 and 1806.25 for width 5.
    return diff_threshold * 255.0 * 255.0 * patch_width * patch_width / 9.0;
}

bool VRegionDescriptorPatchLBP::set_no_patches(unsigned n)
{
    // The count is the number of code bits, so each block takes 2^n bins: already 65536 at the
    // upper limit.
    if (n < 1 || n > max_patches) {
        VError("%s -- the patches must number 1 to 16\n", inq_component_sub_type().to_std_string().c_str());
        return false;
    }
    no_patches = n;
    return true;
}

void VRegionDescriptorPatchLBP::set_patch(unsigned width, unsigned offset)
{
    patch_width = width;
    patch_offset = offset;
    // The border comes first, because the block counts are fitted inside it.
    update_border();
    recompute_block_counts();
}

void VRegionDescriptorPatchLBP::set_block_size(unsigned x, unsigned y)
{
    block_x_size = x;
    block_y_size = y;
    recompute_block_counts();
}

void VRegionDescriptorPatchLBP::recompute_block_counts()
{
    no_blocks_x = block_count(input_width, border, block_x_size);
    no_blocks_y = block_count(input_height, border, block_y_size);
}

VXmlNode VRegionDescriptorPatchLBP::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, inq_component_sub_type());
    node.add_property("block_x_size", block_x_size);
    node.add_property("block_y_size", block_y_size);
    node.add_property("patch_width", patch_width);
    node.add_property("patch_offset", patch_offset);
    write_radius_keys(node);
    node.add_property("diff_threshold", diff_threshold);
    node.add_property("no_patches", no_patches);
    write_region_keys(node);
    return node;
}

VXmlNode VRegionDescriptorPatchLBP::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    VXmlNode node(destination, VString(params_element()));
    node.add_property("region_width", input_width);
    node.add_property("region_height", input_height);
    node.add_property("no_blocks_x", no_blocks_x);
    node.add_property("no_blocks_y", no_blocks_y);
    node.add_property("block_x_size", block_x_size);
    node.add_property("block_y_size", block_y_size);
    return node;
}

bool VRegionDescriptorPatchLBP::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("block_x_size", block_x_size);
    node.inq_prop_val("block_y_size", block_y_size);
    node.inq_prop_val("patch_width", patch_width);
    node.inq_prop_val("patch_offset", patch_offset);
    read_radius_keys(node);
    node.inq_prop_val("diff_threshold", diff_threshold);
    // Read into a local so that the range check in set_no_patches applies; a refused number is
    // reported and the earlier count stays.
    unsigned patches = no_patches;
    node.inq_prop_val("no_patches", patches);
    set_no_patches(patches);
    read_region_keys(node);
    // Runs after the patch and radius keys have been read, as the border is derived from those
    // settings.
    update_border();
    return true;
}

bool VRegionDescriptorPatchLBP::read_params_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("region_width", input_width);
    node.inq_prop_val("region_height", input_height);
    // The counts are taken as written, not derived again from the sizes; compute clips its blocks
    // to the code image.
    node.inq_prop_val("no_blocks_x", no_blocks_x);
    node.inq_prop_val("no_blocks_y", no_blocks_y);
    node.inq_prop_val("block_x_size", block_x_size);
    node.inq_prop_val("block_y_size", block_y_size);
    update_border();
    return true;
}

int VRegionDescriptorPatchLBP::inq_descriptor_length() const
{
    // Negative counts are treated as none. The defaults give 256 * 3 * 3 = 2304.
    return (1 << no_patches) * std::max(0, no_blocks_x) * std::max(0, no_blocks_y);
}

void VRegionDescriptorPatchLBP::set_image_size(int rows, int cols, bool fixed)
{
    VRegionDescriptorBase::set_image_size(rows, cols, fixed);
    // The counts must be derived from the new region size, hence after the base call.
    recompute_block_counts();
}

bool VRegionDescriptorPatchLBP::train(const std::vector<VArray>& images)
{
    const std::string message = inq_component_sub_type().to_std_string() + "::train -- training data is empty\n";
    if (!take_region_size(images, message.c_str()))
        return false;
    if (block_x_size == 0 || block_y_size == 0) {
        block_x_size = unsigned(images.front().inq_no_cols());
        block_y_size = unsigned(images.front().inq_no_rows());
    }
    recompute_block_counts();
    return true;
}

VArray VRegionDescriptorPatchLBP::compute(const VArray& image)
{
    // The grid and the rings are laid out for the region: another size
    // would be read beyond its edges.
    if (image.inq_no_cols() != input_width || image.inq_no_rows() != input_height) {
        VError("%s -- incoming image is incorrect size\n", inq_component_sub_type().to_std_string().c_str());
        return VArray();
    }
    // Kept in the member so that inq_codes can return the codes after the call.
    codes = compute_codes(image);
    const int bins = 1 << no_patches;
    const long rows = codes.inq_no_rows(), cols = codes.inq_no_cols();
    VArray result(inq_descriptor_length(), 1);
    double* h = result.inq_data_ptr();
    // h moves on by one histogram per block, so the loop order, rows outside and columns inside,
    // is what fixes the layout of the result.
    for (int c = 0; c < no_blocks_y; ++c)
        for (int d = 0; d < no_blocks_x; ++d, h += bins) {
            const long y0 = long(patch_offset) + long(c) * block_y_size;
            const long x0 = long(patch_offset) + long(d) * block_x_size;
            // The counts are fitted using border while the blocks start at patch_offset, so a last
            // block may pass the edge and is cut off there.
            const long y1 = std::min(rows, y0 + long(block_y_size)), x1 = std::min(cols, x0 + long(block_x_size));
            for (long y = y0; y < y1; ++y) {
                // Each code is used directly as an index into h, so compute_codes must deliver
                // values from 0 to bins - 1.
                const double* row = codes.inq_data_ptr(int(y), 0);
                for (long x = x0; x < x1; ++x)
                    h[int(row[x])] += 1.0;
            }
            // The first normalisation makes keep_threshold a share of the block's length,
            // independent of the pixel count. Counts of 3, 4 and 1 become about 0.588, 0.784 and
            // 0.196; at a threshold of 0.2 the last is dropped, and the second normalisation gives
            // 0.6, 0.8 and 0.
            normalise_block(h, bins);
            // The negated comparison also sets a NaN entry to 0, which a plain "at or below" test
            // would leave in place.
            for (int b = 0; b < bins; ++b)
                if (!(h[b] > keep_threshold))
                    h[b] = 0.0;
            normalise_block(h, bins);
        }
    return result;
}

}  // namespace TavikVisionLib
