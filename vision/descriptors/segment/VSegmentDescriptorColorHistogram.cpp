/*
 * Describes image regions by how often each colour bin occurs among their pixels. prepare turns a
 * three-layer image into a map of bin indices that already point at rows of the final histogram,
 * so the counting loops only add ones. The superpixel method prepares the image it is given,
 * whereas the mask method reads the stored map and needs an earlier precompute. descriptor_length
 * has to match the mode and bin count with which that map was built.
 */
#include "vision/descriptors/segment/VSegmentDescriptorColorHistogram.h"

#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>

namespace TavikVisionLib {

namespace {

// A value's bin: clamped to 0..255 (a value outside would count past the
// histogram), then truncated after division by the bin width.
inline int bin_of(double value, double width, int bins)
{
    // Written so that NaN fails the comparison and lands in bin 0, too.
    const double v = value > 0.0 ? std::min(value, 255.0) : 0.0;
    // With 16 bins the width is 16: 15.9 falls in bin 0, 16 in bin 1, and 300, clamped to 255, in
    // bin 15.
    return std::min(int(v / width), bins - 1);
}

}  // namespace

VSegmentDescriptorColorHistogram::VSegmentDescriptorColorHistogram(int joint) : use_joint_histogram(joint == 1)
{
    update_descriptor_length();
}

// The stored bin map keeps indices of the old count, so precompute has to run again before the
// next mask.
void VSegmentDescriptorColorHistogram::set_no_bins_per_channel(int bins)
{
    no_bins_per_channel = bins;
    update_descriptor_length();
}

void VSegmentDescriptorColorHistogram::set_use_joint_histogram(int joint) { use_joint_histogram = joint == 1; }

void VSegmentDescriptorColorHistogram::update_descriptor_length()
{
    // A negative count is treated as 0, which keeps the unsigned length from wrapping. 16 bins
    // give 4096 joint cells or 48 per-channel ones; the cube fits an int up to 1290 bins.
    const int b = std::max(no_bins_per_channel, 0);
    descriptor_length = unsigned(use_joint_histogram ? b * b * b : 3 * b);
}

VXmlNode VSegmentDescriptorColorHistogram::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VSegmentDescriptorColorHistogram"));
    node.add_property("no_bins_per_channel", no_bins_per_channel);
    node.add_property("use_joint_histogram", use_joint_histogram);
    return node;
}

bool VSegmentDescriptorColorHistogram::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("no_bins_per_channel", no_bins_per_channel);
    node.inq_prop_val("use_joint_histogram", use_joint_histogram);
    // The length depends on both keys, so it is derived after they are read.
    update_descriptor_length();
    return true;
}

void VSegmentDescriptorColorHistogram::precompute(const VArray& image) { prepare(image); }

// Returns whether the bin map was built, which the superpixel method needs to know and the void
// precompute cannot tell.
bool VSegmentDescriptorColorHistogram::prepare(const VArray& image)
{
    set_image_size(image);
    if (image.inq_no_layers() != 3) {
        VError("VSegmentDescriptorColorHistogram::precompute -- input image should have 3 layers\n");
        return false;
    }
    const int b = no_bins_per_channel;
    // Also protects the division by b below.
    if (b < 1) {
        VError("VSegmentDescriptorColorHistogram::precompute -- the number of bins must be positive\n");
        return false;
    }
    const double width = 256.0 / b;
    const int rows = image.inq_no_rows(), cols = image.inq_no_cols();
    const int64_t plane = int64_t(rows) * cols;
    const double* in = image.inq_data_ptr();
    bin_map = VArrayInt(rows, cols, use_joint_histogram ? 1 : 3);
    int* out = bin_map.inq_data_ptr();
    for (int64_t i = 0; i < plane; ++i) {
        // Layers lie one after another, so a pixel's three channels are a whole plane apart.
        const int r = bin_of(in[i], width, b);
        const int g = bin_of(in[plane + i], width, b);
        const int bl = bin_of(in[2 * plane + i], width, b);
        if (use_joint_histogram) {
            // The first layer varies fastest: with 16 bins, (1, 2, 3) becomes 1 + 16 * (2 + 16 *
            // 3) = 801.
            out[i] = r + b * (g + b * bl);
        } else {
            out[i] = r;
            // Offsets put the three histograms one below the other: with 16 bins, bin 2 of the
            // second layer is row 18 and bin 3 of the third is row 35.
            out[plane + i] = g + b;
            out[2 * plane + i] = bl + 2 * b;
        }
    }
    return true;
}

VArray VSegmentDescriptorColorHistogram::inq_descriptor_superpixel_map(const VArray& image,
                                                                       const VSegmentation& superpixels)
{
    // Has to precede the size check, as it sets the image_width and image_height compared there.
    if (!prepare(image))
        return VArray();
    const int length = int(descriptor_length);
    const int segments = std::max(superpixels.inq_no_segments(), 0);
    if (superpixels.inq_no_cols() != image_width || superpixels.inq_no_rows() != image_height) {
        VError("VSegmentDescriptorColorHistogram::inq_descriptor_superpixel_map -- mask size different from the "
               "image used to initialize the descriptor\n");
        return VArray();
    }
    VArray result = VArray::zeros_array(length, segments, 1);
    double* h = result.inq_data_ptr();
    const int64_t plane = int64_t(image_width) * image_height;
    const int* labels = superpixels.inq_segment_map().inq_data_ptr();
    const int* bins = bin_map.inq_data_ptr();
    for (int l = 0; l < bin_map.inq_no_layers(); ++l)
        for (int64_t i = 0; i < plane; ++i) {
            const int s = labels[i];
            // Labels outside 0..segments - 1 are skipped. Storage is row by row with bins as rows:
            // bin 2 of segment 1 among 5 segments is element 11.
            if (s >= 0 && s < segments)
                h[size_t(bins[l * plane + i]) * size_t(segments) + size_t(s)] += 1.0;
        }
    // In the per-channel mode a pixel counts once per layer, so 10 pixels total 30 and each
    // channel's part sums to 1/3. A segment without pixels stays all zero instead of being divided
    // by 0.
    for (int s = 0; s < segments; ++s) {
        double total = 0.0;
        for (int r = 0; r < length; ++r)
            total += h[size_t(r) * segments + s];
        if (total > 0.0)
            for (int r = 0; r < length; ++r)
                h[size_t(r) * segments + s] /= total;
    }
    return result;
}

VArray VSegmentDescriptorColorHistogram::inq_descriptor_binary_mask(const VSegmentation& mask) const
{
    if (!is_valid_mask(mask)) {
        VError("VSegmentDescriptorColorHistogram::inq_descriptor_binary_mask -- mask not valid\n");
        return VArray();
    }
    if (bin_map.inq_is_empty()) {
        VError("VSegmentDescriptorColorHistogram::inq_descriptor_binary_mask -- descriptor not initialized. Call "
               "precompute first\n");
        return VArray();
    }
    VArray result = VArray::zeros_array(int(descriptor_length), 1, 1);
    const int64_t plane = int64_t(image_width) * image_height;
    const int* labels = mask.inq_segment_map().inq_data_ptr();
    const int* bins = bin_map.inq_data_ptr();
    double count = 0.0;
    // Only label 1 is inside the mask; other non-zero labels are left out.
    for (int l = 0; l < bin_map.inq_no_layers(); ++l)
        for (int64_t i = 0; i < plane; ++i)
            if (labels[i] == 1) {
                result.add(bins[l * plane + i], 0, 1.0);
                count += 1.0;
            }
    // count grows with every layer's entry, so the result sums to 1 in both modes. A mask with no
    // pixel labelled 1 gives zeros at full length, not an empty array.
    return count > 0.0 ? result * (1.0 / count) : result;
}

}  // namespace TavikVisionLib
