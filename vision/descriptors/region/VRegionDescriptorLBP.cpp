// VRegionDescriptorLBP: block histograms of uniform local binary patterns.
#include "vision/descriptors/region/VRegionDescriptorLBP.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/framework/xml/VXmlNode.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// The pattern table has 2 to the power n_sample entries, so 24 samples already need 16777216 of
// them.
constexpr int max_samples = 24;

}  // namespace

// Goes through the setter so that the offsets, border and pattern table exist from the start. The
// block sizes of 0 are filled in by train.
VRegionDescriptorLBP::VRegionDescriptorLBP() { set_descriptor_parameters(1.0, 8, 0, 0, 0.0, 0.0, 0.2); }

bool VRegionDescriptorLBP::set_descriptor_parameters(double radius_, int n_sample_, unsigned block_x,
                                                     unsigned block_y, double overlap_x, double overlap_y,
                                                     double max_hist_value_)
{
    // Checked before anything is stored, so a refused call leaves the old settings and tables
    // consistent. The negated comparison also refuses a NaN radius.
    if (n_sample_ < 1 || n_sample_ > max_samples || !(radius_ >= 0.0)) {
        VError("VRegionDescriptorLBP::set_descriptor_parameters -- the samples must number 1 to 24 on a radius of "
               "at least 0\n");
        return false;
    }
    radius = radius_;
    n_sample = n_sample_;
    grid.block_x_size = block_x;
    grid.block_y_size = block_y;
    grid.block_overlap_prop_x = overlap_x;
    grid.block_overlap_prop_y = overlap_y;
    max_hist_value = max_hist_value_;
    // The block counts depend on the region size as well as on the block settings, so each change
    // to either has to be followed by this call.
    grid.recompute(input_width, input_height);

    column_offsets.assign(size_t(n_sample), 0.0);
    row_offsets.assign(size_t(n_sample), 0.0);
    for (int k = 0; k < n_sample; ++k) {
        const double angle = 2.0 * M_PI / n_sample * k;
        // With 8 samples, k = 0 lies straight below the centre and k = 2, a quarter turn on, lies
        // straight to its left.
        column_offsets[size_t(k)] = -(std::sin(angle) * radius);
        row_offsets[size_t(k)] = std::cos(angle) * radius;
    }
    // The blend of a sample reads the pixel after the one it truncates to.
    border = VCeil(radius) + 1;
    build_uniform_map(n_sample);
    return true;
}

// Numbers the uniform patterns in increasing order of their value. For n = 8 there are 8 x 7 + 2 =
// 58 of them, in bins 0 to 57, and bin 58 takes the rest. Patterns 0 to 4 get bins 0 to 4, pattern
// 5 (binary 101) has four transitions and goes to bin 58, and pattern 6 gets bin 5.
void VRegionDescriptorLBP::build_uniform_map(int n)
{
    map_size = 1 << n;
    bins = n * (n - 1) + 3;
    uniform_map.assign(size_t(map_size), bins - 1);
    const unsigned mask = unsigned(map_size) - 1u;
    int next = 0;
    for (unsigned p = 0; p < unsigned(map_size); ++p) {
        // A circular shift by one bit: the XOR with p then has a set bit wherever two neighbouring
        // samples differ, the last and first included.
        const unsigned rotated = ((p << 1) | (p >> (n - 1))) & mask;
        int transitions = 0;
        // Each pass clears the lowest set bit, so the passes count the transitions.
        for (unsigned t = p ^ rotated; t != 0; t &= t - 1)
            ++transitions;
        if (transitions <= 2)
            uniform_map[p] = next++;
    }
}

VXmlNode VRegionDescriptorLBP::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VRegionDescriptorLBP"));
    grid.write_block_keys(node);
    node.add_property("radius", radius);
    node.add_property("n_sample", unsigned(n_sample));
    write_region_keys(node);
    node.add_property("max_hist_value", max_hist_value);
    return node;
}

VXmlNode VRegionDescriptorLBP::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    VXmlNode node(destination, VString("VRegionDescriptionLBPParams"));
    grid.write_parameters(node, input_width, input_height);
    return node;
}

bool VRegionDescriptorLBP::read_config_from_xml(const VXmlNode& node)
{
    // The settings are read into copies and handed over together, so that the setter can refuse
    // them without leaving some of them changed.
    VRegionBlockGrid read = grid;
    read.read_block_keys(node);
    double read_radius = radius;
    unsigned read_samples = unsigned(n_sample);
    double read_max = max_hist_value;
    node.inq_prop_val("radius", read_radius);
    node.inq_prop_val("n_sample", read_samples);
    read_region_keys(node);
    node.inq_prop_val("max_hist_value", read_max);
    // The cap turns any count above 24 into 25, which the setter refuses; it also keeps a huge
    // unsigned value from being converted to int.
    set_descriptor_parameters(read_radius, int(std::min(read_samples, unsigned(max_samples + 1))), read.block_x_size,
                              read.block_y_size, read.block_overlap_prop_x, read.block_overlap_prop_y, read_max);
    return true;
}

bool VRegionDescriptorLBP::read_params_from_xml(const VXmlNode& node)
{
    // The counts written beside the sizes follow from them: recomputed.
    VRegionBlockGrid read = grid;
    // Only the block sizes are taken from the copy. The overlaps, radius, samples and clipping
    // stay as configured, and the setter recomputes the block counts for the size just read.
    read.read_parameters(node, input_width, input_height);
    set_descriptor_parameters(radius, n_sample, read.block_x_size, read.block_y_size, grid.block_overlap_prop_x,
                              grid.block_overlap_prop_y, max_hist_value);
    return true;
}

int VRegionDescriptorLBP::inq_descriptor_length() const { return bins * grid.no_blocks_x * grid.no_blocks_y; }

void VRegionDescriptorLBP::set_image_size(int rows, int cols, bool fixed)
{
    VRegionDescriptorBase::set_image_size(rows, cols, fixed);
    // Without this the block counts, and with them the descriptor length, would still describe the
    // previous size.
    grid.recompute(input_width, input_height);
}

bool VRegionDescriptorLBP::train(const std::vector<VArray>& images)
{
    if (!take_region_size(images, "VRegionDescriptorLBP::train -- training data is empty\n"))
        return false;
    // Has to come before recompute, which derives the block counts from the sizes settled here.
    grid.take_unset_sizes(images.front().inq_no_cols(), images.front().inq_no_rows());
    grid.recompute(input_width, input_height);
    return true;
}

void VRegionDescriptorLBP::compute_codes(const VArray& image, std::vector<int>& codes) const
{
    const int width = image.inq_no_cols(), height = image.inq_no_rows();
    const double* pixels = image.inq_data_ptr();
    // Pixels inside the border keep 0, which is also the bin of the all-clear pattern, so the
    // caller has to leave them out of its counts.
    codes.assign(size_t(width) * size_t(height), 0);
    for (int y = border; y < height - border; ++y) {
        const double* centre_row = pixels + long(y) * width;
        for (int x = border; x < width - border; ++x) {
            const double centre = centre_row[x];
            unsigned pattern = 0;
            for (int k = 0; k < n_sample; ++k) {
                const double px = x + column_offsets[size_t(k)], py = y + row_offsets[size_t(k)];
                // The border keeps both coordinates positive, so the conversion rounds down and
                // the fractions are not negative. At radius 1 the border is 2: the last centre is
                // column width - 3, its furthest sample is at width - 2, and the blend reads at
                // most column width - 1.
                const int ci = int(px), ri = int(py);
                const double cf = px - ci, rf = py - ri;
                const double* top = pixels + long(ri) * width + ci;
                // The sample's excess over the centre, blended from the
                // neighbours' excesses: the weights sum to 1, so this is the
                // sample minus the centre, but exact where the neighbours
                // equal the centre and unchanged by adding a constant.
                double excess;
                if (cf == 0.0 && rf == 0.0)
                    excess = top[0] - centre;
                else if (cf == 0.0)
                    excess = (1.0 - rf) * (top[0] - centre) + rf * (top[width] - centre);
                else if (rf == 0.0)
                    excess = (1.0 - cf) * (top[0] - centre) + cf * (top[1] - centre);
                else
                    excess = (1.0 - cf) * (1.0 - rf) * (top[0] - centre) + cf * (1.0 - rf) * (top[1] - centre) +
                             (1.0 - cf) * rf * (top[width] - centre) + cf * rf * (top[width + 1] - centre);
                // A sample equal to the centre leaves its bit clear, so a flat area gives pattern
                // 0.
                if (excess > 0.0)
                    pattern |= 1u << k;
            }
            codes[size_t(y) * size_t(width) + size_t(x)] = uniform_map[pattern];
        }
    }
}

// Computes the codes once for the whole region, then lets every block count its part of them, so
// overlapping blocks share the work. A wrong size gives a column of the usual length, whereas a
// region smaller than one block gives an empty array.
VArray VRegionDescriptorLBP::compute(const VArray& image)
{
    if (is_wrong_size(image, "VRegionDescriptor:LBP -- incoming image is incorrect size\n"))
        return VArray(inq_descriptor_length(), 1);
    const VArray prepared = prepare_image(image);
    const int width = prepared.inq_no_cols(), height = prepared.inq_no_rows();
    const unsigned bx = grid.block_x_size, by = grid.block_y_size;
    if (unsigned(width) < bx || unsigned(height) < by)
        return VArray();

    const double step_x = (1.0 - grid.block_overlap_prop_x) * bx;
    const double step_y = (1.0 - grid.block_overlap_prop_y) * by;
    // The span from the first block's start to the last block's end. Six blocks of 16 with overlap
    // 0.5 step by 8 and cover 8 x 5 + 16 = 56; in a width of 60 the grid then starts at column 2.
    const long covered_x = long(step_x * (grid.no_blocks_x - 1)) + long(bx);
    const long covered_y = long(step_y * (grid.no_blocks_y - 1)) + long(by);
    const long origin_x = std::max(0L, (width - covered_x) / 2);
    const long origin_y = std::max(0L, (height - covered_y) / 2);

    std::vector<int> codes;
    compute_codes(prepared, codes);

    VArray result(inq_descriptor_length(), 1);
    double* out = result.inq_data_ptr();
    for (int i = 0; i < grid.no_blocks_x; ++i)
        for (int j = 0; j < grid.no_blocks_y; ++j) {
            // The loops run column by column, but the storage is row by row: with 3 blocks across
            // and 59 bins, column 2 of row 1 is block 5 and starts at 295.
            double* h = out + long(j * grid.no_blocks_x + i) * bins;
            // Truncating the product, not the step, stops rounding from building up: a step of 7.5
            // gives starts at 0, 7, 15 and 22.
            const long x0 = long(step_x * i) + origin_x, y0 = long(step_y * j) + origin_y;
            // Blocks that reach into the border count only the pixels that have a code, so they
            // hold fewer votes; the normalisation evens this out.
            const long x1 = std::min(x0 + long(bx), long(width - border));
            const long y1 = std::min(y0 + long(by), long(height - border));
            for (long y = std::max(y0, long(border)); y < y1; ++y) {
                const int* row = codes.data() + y * width;
                for (long x = std::max(x0, long(border)); x < x1; ++x)
                    h[row[x]] += 1.0;
            }
            normalise_block(h, bins);
            // The cap applies between the two normalisations, so final values may exceed it:
            // counts 3 and 4 become 0.6 and 0.8, are both cut to 0.2, and end near 0.707.
            for (int b = 0; b < bins; ++b)
                h[b] = std::min(h[b], max_hist_value);
            normalise_block(h, bins);
        }
    return result;
}

}  // namespace TavikVisionLib
