// VRegionDescriptorLocalHistogram: block histograms of grey values.
#include "vision/descriptors/region/VRegionDescriptorLocalHistogram.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/framework/xml/VXmlNode.h"

#include <algorithm>

namespace TavikVisionLib {

namespace {

// The bin of a scaled value, truncated and clamped to 0 .. bins - 1 (NaN and
// values beyond int count as the nearer end).
int bin_of(double scaled, int bins)
{
    // The limits are tested in double before the cast, because converting a double that int cannot
    // hold is undefined.
    if (scaled >= double(bins - 1))
        return bins - 1;
    // A NaN fails both comparisons and so ends in bin 0.
    return scaled > 0.0 ? int(scaled) : 0;
}

}  // namespace

VXmlNode VRegionDescriptorLocalHistogram::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VRegionDescriptorLocalHistogram"));
    grid.write_block_keys(node);
    node.add_property("histogram_min", histogram_min);
    node.add_property("histogram_max", histogram_max);
    node.add_property("histogram_bins", histogram_bins);
    write_region_keys(node);
    return node;
}

VXmlNode VRegionDescriptorLocalHistogram::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    VXmlNode node(destination, VString("VRegionDescriptionLocalHistogramParams"));
    grid.write_parameters(node, input_width, input_height);
    return node;
}

bool VRegionDescriptorLocalHistogram::read_config_from_xml(const VXmlNode& node)
{
    grid.read_block_keys(node);
    node.inq_prop_val("histogram_min", histogram_min);
    node.inq_prop_val("histogram_max", histogram_max);
    node.inq_prop_val("histogram_bins", histogram_bins);
    read_region_keys(node);
    return true;
}

bool VRegionDescriptorLocalHistogram::read_params_from_xml(const VXmlNode& node)
{
    // The counts written beside the sizes follow from them: recomputed.
    VRegionBlockGrid read = grid;
    // Reads into a copy, so the member grid changes only through set_descriptor_parameters. The
    // region size must be read before that call, which derives the block counts from it; the
    // overlaps stay those of the current grid.
    read.read_parameters(node, input_width, input_height);
    set_descriptor_parameters(histogram_min, histogram_max, histogram_bins, read.block_x_size, read.block_y_size,
                              grid.block_overlap_prop_x, grid.block_overlap_prop_y);
    return true;
}

int VRegionDescriptorLocalHistogram::inq_descriptor_length() const
{
    // The product compute fills exactly: 256 bins on a 3 by 3 grid give 2304 values, and a grid
    // without blocks gives 0.
    return histogram_bins * grid.no_blocks_x * grid.no_blocks_y;
}

bool VRegionDescriptorLocalHistogram::set_descriptor_parameters(double min, double max, int bins, unsigned block_x,
                                                                unsigned block_y, double overlap_x,
                                                                double overlap_y)
{
    if (min >= max) {
        VError("VRegionDescriptorLocalHistogram::set_descriptor_parameters -- max must be greater than min\n");
        return false;
    }
    if (bins < 1) {
        VError("VRegionDescriptorLocalHistogram::set_descriptor_parameters -- there must be at least one bin\n");
        return false;
    }
    // Nothing is assigned until both checks have passed, so a refused call leaves a consistent set
    // of settings behind.
    histogram_min = min;
    histogram_max = max;
    histogram_bins = bins;
    grid.block_x_size = block_x;
    grid.block_y_size = block_y;
    grid.block_overlap_prop_x = overlap_x;
    grid.block_overlap_prop_y = overlap_y;
    grid.recompute(input_width, input_height);
    return true;
}

void VRegionDescriptorLocalHistogram::set_image_size(int rows, int cols, bool fixed)
{
    VRegionDescriptorBase::set_image_size(rows, cols, fixed);
    // Must follow the base call, which may change the region size the counts depend on.
    grid.recompute(input_width, input_height);
}

bool VRegionDescriptorLocalHistogram::train(const std::vector<VArray>& images)
{
    if (!take_region_size(images, "VRegionDescriptorLocalHistogram::train -- training data is empty\n"))
        return false;
    // Block sizes come before block counts: the counts are derived from them. The first image
    // exists here, since an empty training set has already returned false.
    grid.take_unset_sizes(images.front().inq_no_cols(), images.front().inq_no_rows());
    grid.recompute(input_width, input_height);
    return true;
}

VArray VRegionDescriptorLocalHistogram::compute(const VArray& image)
{
    // An image of the wrong size still yields a column of the usual length, unlike the empty array
    // returned further down.
    if (is_wrong_size(image, "VRegionDescriptorLocalHistogram::compute -- incoming image is incorrect size\n"))
        return VArray(inq_descriptor_length(), 1);
    // read_config_from_xml stores the bin count as it finds it, so it is tested again before it
    // divides the range below.
    if (histogram_bins < 1) {
        VError("VRegionDescriptorLocalHistogram::compute -- there must be at least one bin\n");
        return VArray();
    }
    const VArray prepared = prepare_image(image);
    const int width = prepared.inq_no_cols(), height = prepared.inq_no_rows();
    const unsigned bx = grid.block_x_size, by = grid.block_y_size;
    if (unsigned(width) < bx || unsigned(height) < by)
        return VArray();

    // The distance between block starts: a block of 20 with an overlap of 0.5 advances by 10.
    const double step_x = (1.0 - grid.block_overlap_prop_x) * bx;
    const double step_y = (1.0 - grid.block_overlap_prop_y) * by;
    // The extent from the first block's start to the last one's end. Five blocks of 20 at a step
    // of 10 cover 20 + 40 = 60 pixels, so in a width of 65 the grid starts at (65 - 60) / 2 = 2.
    const long covered_x = long(bx) + long(step_x * (grid.no_blocks_x - 1));
    const long covered_y = long(by) + long(step_y * (grid.no_blocks_y - 1));
    // Held at 0 so that a grid wider than the image does not start at a negative column.
    const long origin_x = std::max(0L, (width - covered_x) / 2);
    const long origin_y = std::max(0L, (height - covered_y) / 2);

    // Widening the range by half a bin at both ends puts the limits inside the end bins instead of
    // on their edges. For 0 to 255 in 256 bins, half is about 0.498 and bin_width about 0.99998,
    // so grey value 0 scales to about 0.498 (bin 0) and 255 to about 255.502 (bin 255).
    const double half = (histogram_max - histogram_min) * 0.5 / histogram_bins;
    const double lo = histogram_min - half;
    const double bin_width = (half + histogram_max - lo) / histogram_bins;

    VArray result(inq_descriptor_length(), 1);
    double* out = result.inq_data_ptr();
    for (int i = 0; i < grid.no_blocks_x; ++i)
        for (int j = 0; j < grid.no_blocks_y; ++j) {
            // Blocks are stored column by column: with 3 blocks down, block i = 1, j = 2 is number
            // 5 and starts at 5 * histogram_bins.
            double* h = out + long(i * grid.no_blocks_y + j) * histogram_bins;
            // Truncates the whole product, not the step, so fractions do not accumulate: a step of
            // 7.5 gives offsets 0, 7, 15, 22.
            const long x0 = origin_x + long(step_x * i), y0 = origin_y + long(step_y * j);
            const long x1 = std::min(long(width), x0 + long(bx)), y1 = std::min(long(height), y0 + long(by));
            for (long y = y0; y < y1; ++y) {
                const double* row = prepared.inq_data_ptr(int(y), 0);
                for (long x = x0; x < x1; ++x)
                    h[bin_of((row[x] - lo) / bin_width, histogram_bins)] += 1.0;
            }
        }
    // The divisor is the full block area even for a block cut off at the image edge, whose shares
    // then add up to less than 1.
    const double pixels = double(bx) * double(by);
    for (int k = 0; k < result.inq_count(); ++k)
        out[k] /= pixels;
    return result;
}

}  // namespace TavikVisionLib
