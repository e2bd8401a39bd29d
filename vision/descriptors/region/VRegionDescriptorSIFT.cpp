// VRegionDescriptorSIFT: block and sub-block histograms of gradient
// orientation.
#include "vision/descriptors/region/VRegionDescriptorSIFT.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/framework/filtering/VConvolve2D.h"
#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlNode.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace TavikVisionLib {

namespace {

// Describes a region by how strongly its grey values change in each of eight directions. compute
// prepares the image, compute_gradients gives every pixel a direction bin and a magnitude, and
// describe_summed or describe_clipped, chosen by sum_normalised, adds the magnitudes up per
// sub-block and normalises each block. Both write into a result sized by inq_descriptor_length, so
// that product and their block layout must change together. The block counts in grid depend on the
// region size, block sizes and overlaps, and have to be recomputed when these change.
const char* const quantisation_report =
    "VRegionDescriptorSIFT -- the orientation quantisation must be 8; the setting is not taken\n";

// The kernels as VConvolve2D takes them (mirrored): the right column and the
// lower row weigh +1, +2, +1.
const double sobel_x[9] = {1.0, 0.0, -1.0, 2.0, 0.0, -2.0, 1.0, 0.0, -1.0};
const double sobel_y[9] = {1.0, 2.0, 1.0, 0.0, 0.0, 0.0, -1.0, -2.0, -1.0};

VOptParam candidates(const char* name, std::vector<double> values)
{
    VOptParam p;
    p.set_values_random_start(VString(name), VArray(values));
    return p;
}

}  // namespace

bool VRegionDescriptorSIFT::define_opt_parameters()
{
    // Clearing first lets the method be called again without doubling the list.
    parameters.clear();
    no_parameters = 0;
    // The order of these calls is a contract: SetOptParameters fetches the values by position.
    add_parameter(candidates("no_sub_blocks_x", {4, 6, 8, 10}));
    add_parameter(candidates("no_sub_blocks_y", {4, 6, 8, 10}));
    add_parameter(candidates("block_x_size", {20, 40, 60, 80}));
    add_parameter(candidates("block_y_size", {20, 40, 60, 80}));
    add_parameter(candidates("block_overlap_prop_x", {0, 0.125, 0.25, 0.5}));
    add_parameter(candidates("block_overlap_prop_y", {0, 0.125, 0.25, 0.5}));
    return true;
}

bool VRegionDescriptorSIFT::SetOptParameters()
{
    // Positions 0 to 5 are read below, so define_opt_parameters must have run before.
    if (parameters.size() < 6) {
        VError("VRegionDescriptorSIFT::SetOptParameters -- the optimisable parameters are not defined\n");
        return false;
    }
    parameters[0].inq_value(no_sub_blocks_x);
    parameters[1].inq_value(no_sub_blocks_y);
    // The block settings are assigned directly and no recompute follows: the block counts keep
    // their old values until train, set_image_size or one of the block setters derives them again.
    parameters[2].inq_value(grid.block_x_size);
    parameters[3].inq_value(grid.block_y_size);
    parameters[4].inq_value(grid.block_overlap_prop_x);
    parameters[5].inq_value(grid.block_overlap_prop_y);
    return true;
}

VXmlNode VRegionDescriptorSIFT::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VRegionDescriptorSIFT"));
    grid.write_block_keys(node);
    node.add_property("no_sub_blocks_x", no_sub_blocks_x);
    node.add_property("no_sub_blocks_y", no_sub_blocks_y);
    node.add_property("orientation_quantisation", orientation_quantisation);
    write_region_keys(node);
    return node;
}

VXmlNode VRegionDescriptorSIFT::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    VXmlNode node(destination, VString("VRegionDescriptionSIFTParams"));
    grid.write_parameters(node, input_width, input_height);
    return node;
}

bool VRegionDescriptorSIFT::read_config_from_xml(const VXmlNode& node)
{
    grid.read_block_keys(node);
    node.inq_prop_val("no_sub_blocks_x", no_sub_blocks_x);
    node.inq_prop_val("no_sub_blocks_y", no_sub_blocks_y);
    // Read into a local, so a value that is not supported never reaches the member that the
    // descriptor length is computed from.
    unsigned quantisation = orientation_quantisation;
    node.inq_prop_val("orientation_quantisation", quantisation);
    // Comes before the check, so even when false is returned all the other settings have been
    // taken.
    read_region_keys(node);
    if (quantisation != orientation_bins) {
        VError("%s", quantisation_report);
        return false;
    }
    return true;
}

bool VRegionDescriptorSIFT::read_params_from_xml(const VXmlNode& node)
{
    grid.read_parameters(node, input_width, input_height);
    // Counts from a file must fit the region they describe: more blocks than
    // fit would be read past the image.
    VRegionBlockGrid fitting = grid;
    fitting.recompute(input_width, input_height);
    // Fewer blocks than would fit are accepted as written; a negative count or one too many in
    // either direction replaces the grid. A file naming 5 blocks across where 3 fit ends up with
    // 3.
    if (grid.no_blocks_x < 0 || grid.no_blocks_y < 0 || grid.no_blocks_x > fitting.no_blocks_x ||
        grid.no_blocks_y > fitting.no_blocks_y) {
        VError("VRegionDescriptorSIFT::read_params_from_xml -- the block counts do not fit the region; "
               "recomputed\n");
        grid = fitting;
    }
    return true;
}

int VRegionDescriptorSIFT::inq_descriptor_length() const
{
    // With 8 orientations, 4 by 4 sub-blocks and 2 by 2 blocks this is 8 * 16 * 4 = 512.
    return int(orientation_quantisation * no_sub_blocks_x * no_sub_blocks_y) * grid.no_blocks_x * grid.no_blocks_y;
}

void VRegionDescriptorSIFT::set_image_size(int rows, int cols, bool fixed)
{
    VRegionDescriptorBase::set_image_size(rows, cols, fixed);
    grid.recompute(input_width, input_height);
}

void VRegionDescriptorSIFT::set_block_size(unsigned block_height, unsigned block_width)
{
    // The height comes first in this signature, whereas set_descriptor_parameters and
    // set_sub_blocks take x first.
    grid.block_y_size = block_height;
    grid.block_x_size = block_width;
    grid.recompute(input_width, input_height);
}

bool VRegionDescriptorSIFT::set_descriptor_parameters(unsigned block_x, unsigned block_y, double overlap_x,
                                                      double overlap_y, unsigned sub_blocks_x, unsigned sub_blocks_y,
                                                      unsigned quantisation)
{
    // Checked before anything is assigned, so a refusal leaves all settings as they were.
    if (quantisation != orientation_bins) {
        VError("%s", quantisation_report);
        return false;
    }
    grid.block_x_size = block_x;
    grid.block_y_size = block_y;
    grid.block_overlap_prop_x = overlap_x;
    grid.block_overlap_prop_y = overlap_y;
    no_sub_blocks_x = sub_blocks_x;
    no_sub_blocks_y = sub_blocks_y;
    grid.recompute(input_width, input_height);
    return true;
}

void VRegionDescriptorSIFT::set_sub_blocks(unsigned sub_blocks_x, unsigned sub_blocks_y)
{
    // No recompute is needed: sub-blocks divide a block and do not affect how many blocks fit. The
    // descriptor length does change.
    no_sub_blocks_x = sub_blocks_x;
    no_sub_blocks_y = sub_blocks_y;
}

bool VRegionDescriptorSIFT::train(const std::vector<VArray>& images)
{
    if (!take_region_size(images, "VRegionDescriptorSIFT::train -- training data is empty\n"))
        return false;
    // The block sizes must be settled before the counts are derived from them. Width is passed
    // before height.
    grid.take_unset_sizes(images.front().inq_no_cols(), images.front().inq_no_rows());
    grid.recompute(input_width, input_height);
    return true;
}

void VRegionDescriptorSIFT::compute_gradients(const VArray& image, int* bins, double* magnitudes)
{
    const int width = image.inq_no_cols(), height = image.inq_no_rows();
    const size_t n = size_t(width) * size_t(height);
    // The loop below visits interior pixels only, so the outermost rows and columns keep bin 0 and
    // magnitude 0 and add nothing to a histogram.
    std::fill(bins, bins + n, 0);
    std::fill(magnitudes, magnitudes + n, 0.0);
    // No pixel has all its neighbours for a 3 by 3 kernel, so everything stays 0.
    if (width < 3 || height < 3)
        return;
    std::vector<double> gx(n), gy(n);
    VConvolve2D(image.inq_data_ptr(), width, height, sobel_x, gx.data());
    VConvolve2D(image.inq_data_ptr(), width, height, sobel_y, gy.data());
    const double pi = 3.14159265358979323846;
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < width - 1; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            // Maps the angle from -pi .. pi to 0 .. 8 and rounds to the nearest direction: a
            // gradient along +x (angle 0) gives 4 and one along +y gives 6. Angles near -pi and
            // near +pi are the same direction but round to 0 and 8, so 8 is folded back to 0;
            // without that it would index the next cell. The small offset gives a zero gradient a
            // defined bin (5), which its magnitude of 0 makes harmless.
            int bin = VRound(8.0 * (std::atan2(gy[i] + 1e-10, gx[i] + 1e-10) + pi) / (2.0 * pi));
            bins[i] = bin == 8 ? 0 : bin;
            magnitudes[i] = std::sqrt(gx[i] * gx[i] + gy[i] * gy[i]);
        }
}

void VRegionDescriptorSIFT::describe_clipped(const int* bins, const double* magnitudes, int width, int height,
                                             double* out) const
{
    const unsigned n = no_sub_blocks_x * no_sub_blocks_y * orientation_bins;
    const unsigned bx = grid.block_x_size, by = grid.block_y_size;
    std::vector<double> h(n);
    for (int i = 0; i < grid.no_blocks_x; ++i)
        for (int j = 0; j < grid.no_blocks_y; ++j) {
            // Blocks start at the image corner and advance by the part that does not overlap: with
            // size 20 and overlap 0.25, block 3 starts at 60 * 0.75 = 45.
            const unsigned x0 = unsigned(double(unsigned(i) * bx) * (1.0 - grid.block_overlap_prop_x));
            const unsigned y0 = unsigned(double(unsigned(j) * by) * (1.0 - grid.block_overlap_prop_y));
            std::fill(h.begin(), h.end(), 0.0);
            for (unsigned sy = 0; sy < no_sub_blocks_y; ++sy)
                for (unsigned sx = 0; sx < no_sub_blocks_x; ++sx) {
                    // Cells lie sub-block row by sub-block row, each with eight consecutive
                    // direction bins.
                    double* cell = h.data() + (sy * no_sub_blocks_x + sx) * orientation_bins;
                    // Stale counts (block sizes changed since they were
                    // derived) must not reach past the image.
                    const unsigned y_end = std::min(y0 + (sy + 1) * by / no_sub_blocks_y, unsigned(height));
                    const unsigned x_end = std::min(x0 + (sx + 1) * bx / no_sub_blocks_x, unsigned(width));
                    // Multiplying before dividing makes neighbouring sub-blocks share their edges,
                    // without gap or overlap, even when the size does not divide evenly: 10 pixels
                    // in 4 sub-blocks are cut at 0, 2, 5, 7 and 10.
                    for (unsigned y = y0 + sy * by / no_sub_blocks_y; y < y_end; ++y)
                        for (unsigned x = x0 + sx * bx / no_sub_blocks_x; x < x_end; ++x) {
                            const size_t p = size_t(y) * size_t(width) + x;
                            cell[bins[p]] += magnitudes[p];
                        }
                }
            // Starting above 0 keeps a block without any gradient from dividing by zero; its
            // entries stay 0.
            double s = 1e-5;
            for (double v : h)
                s += v * v;
            s = std::sqrt(s);
            double s2 = 1e-5;
            for (double& v : h) {
                // Limits the weight of a single strong direction, then gathers the length for the
                // second normalisation in the same pass. Two cells of 3 and 4 become 0.6 and 0.8,
                // are both cut to 0.2 and leave as about 0.707 each. Magnitudes are not negative,
                // so an upper limit is enough.
                v = std::min(v / s, 0.2);
                s2 += v * v;
            }
            s2 = std::sqrt(s2);
            // The loops run down the columns, but the blocks are stored row by row: with 3 blocks
            // across, i = 1, j = 2 is block 7.
            double* block = out + size_t(j * grid.no_blocks_x + i) * n;
            for (unsigned k = 0; k < n; ++k)
                block[k] = h[k] / s2;
        }
}

void VRegionDescriptorSIFT::describe_summed(const int* bins, const double* magnitudes, int width, int height,
                                            double* out) const
{
    const unsigned n = no_sub_blocks_x * no_sub_blocks_y * orientation_bins;
    std::vector<double> h(n);
    for (int i = 0; i < grid.no_blocks_x; ++i)
        for (int j = 0; j < grid.no_blocks_y; ++j) {
            // Start and end are kept inside the outermost pixels, which carry no gradient.
            const int x0 = std::max(int(double(unsigned(i) * grid.block_x_size) * (1.0 - grid.block_overlap_prop_x)), 1);
            const int y0 = std::max(int(double(unsigned(j) * grid.block_y_size) * (1.0 - grid.block_overlap_prop_y)), 1);
            const int x1 = std::min(x0 + int(grid.block_x_size), width - 1);
            const int y1 = std::min(y0 + int(grid.block_y_size), height - 1);
            // A block starting beyond the last usable pixel gets a span of 0, so its loops do not
            // run; a negative difference would turn into a huge unsigned span.
            const unsigned span_x = unsigned(std::max(0, x1 - x0)), span_y = unsigned(std::max(0, y1 - y0));
            std::fill(h.begin(), h.end(), 0.0);
            // The divisor is the plain sum of magnitudes, with no clipping, so a block's entries
            // add up to just under 1. The small start value avoids dividing by zero in a flat
            // block.
            double total = 1e-4;
            for (unsigned sy = 0; sy < no_sub_blocks_y; ++sy)
                for (unsigned sx = 0; sx < no_sub_blocks_x; ++sx) {
                    double* cell = h.data() + (sy * no_sub_blocks_x + sx) * orientation_bins;
                    // The sub-blocks divide the span left after clipping, not the nominal block
                    // size. In an image 20 wide, a block of 20 at the left runs from 1 to 19; its
                    // span of 18 is cut in 4 at 0, 4, 9, 13 and 18.
                    for (unsigned y = y0 + sy * span_y / no_sub_blocks_y; y < y0 + (sy + 1) * span_y / no_sub_blocks_y;
                         ++y)
                        for (unsigned x = x0 + sx * span_x / no_sub_blocks_x;
                             x < x0 + (sx + 1) * span_x / no_sub_blocks_x; ++x) {
                            const size_t p = size_t(y) * size_t(width) + x;
                            cell[bins[p]] += magnitudes[p];
                            total += magnitudes[p];
                        }
                }
            double* block = out + size_t(j * grid.no_blocks_x + i) * n;
            for (unsigned k = 0; k < n; ++k)
                block[k] = h[k] / total;
        }
}

VArray VRegionDescriptorSIFT::compute(const VArray& image)
{
    if (is_wrong_size(image, "VRegionDescriptorSIFT -- incoming image is incorrect size\n"))
        return VArray(inq_descriptor_length(), 1);
    const VArray prepared = prepare_image(image);
    const int width = prepared.inq_no_cols(), height = prepared.inq_no_rows();
    // Both directions: a region lower than the block would be read past its
    // last row.
    if (unsigned(width) < grid.block_x_size || unsigned(height) < grid.block_y_size)
        return VArray();
    VArray result(inq_descriptor_length(), 1);
    // A grid without blocks or sub-blocks has nothing to fill, so the gradients are not computed.
    if (result.inq_is_empty())
        return result;
    const size_t n = size_t(width) * size_t(height);
    std::vector<int> bins(n);
    std::vector<double> magnitudes(n);
    compute_gradients(prepared, bins.data(), magnitudes.data());
    // Both branches fill the same layout and length; they differ in the normalisation and in how
    // blocks are cut at the image edge.
    if (sum_normalised)
        describe_summed(bins.data(), magnitudes.data(), width, height, result.inq_data_ptr());
    else
        describe_clipped(bins.data(), magnitudes.data(), width, height, result.inq_data_ptr());
    return result;
}

}  // namespace TavikVisionLib
