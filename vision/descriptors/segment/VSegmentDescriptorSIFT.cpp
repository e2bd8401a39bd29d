// VSegmentDescriptorSIFT: orientation histograms of superpixels.
#include "vision/descriptors/segment/VSegmentDescriptorSIFT.h"

#include "vision/framework/filtering/VConvolve2D.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"

#include <cmath>
#include <vector>

namespace TavikVisionLib {

namespace {

// Turns an image into orientation histograms in two stages. precompute filters each layer with the
// two kernels below and stores a magnitude and an orientation bin per pixel; the pooling methods
// then add those magnitudes into the histogram rows of their layer and bin. The superpixel query
// runs precompute itself, while the mask query reads the stored maps and so needs an earlier
// precompute. Both leave the scaling to normalise_word_histograms.
constexpr double right_minus_left[9] = {1, 0, -1, 2, 0, -2, 1, 0, -1};
// The positive weights stand in the left column of the first kernel and in the top row of this
// one. They weigh the right and lower neighbours once the kernel is mirrored, as convolution does;
// applied unmirrored, both gradients would change sign and each direction would turn by half a
// circle.
constexpr double lower_minus_upper[9] = {1, 2, 1, 0, 0, 0, -1, -2, -1};

}  // namespace

// Only the setting is written, not the maps, so a component restored from this node needs
// precompute before a mask query.
VXmlNode VSegmentDescriptorSIFT::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VSegmentDescriptorSIFT"));
    node.add_property("no_orientations", no_orientations);
    return node;
}

bool VSegmentDescriptorSIFT::read_config_from_xml(const VXmlNode& node)
{
    // Read as a signed count: "0" leaves no bin and "-3" would read as
    // 4294967293 bins.
    int orientations = int(no_orientations);
    node.inq_prop_val("no_orientations", orientations);
    if (orientations <= 0) {
        VError("VSegmentDescriptorSIFT::read_config_from_xml -- the number of orientations must be positive\n");
        return false;
    }
    // The maps and descriptor_length still belong to the old count, and pooling computes its rows
    // from the new one, so precompute has to run again after a change.
    no_orientations = unsigned(orientations);
    return true;
}

void VSegmentDescriptorSIFT::compute_orientation_maps(const VArray& image)
{
    const int rows = image.inq_no_rows(), cols = image.inq_no_cols();
    // An image without pixels gets zero layers here instead of a division by zero, and the layer
    // loop is then skipped.
    const int layers = rows * cols > 0 ? image.inq_count() / (rows * cols) : 0;
    magnitude_map = VArray(rows, cols, layers);
    orientation_map = VArrayInt(rows, cols, layers);
    const size_t plane = size_t(rows) * size_t(cols);
    std::vector<double> gx(plane), gy(plane);
    const int n = int(no_orientations);
    for (int l = 0; l < layers; ++l) {
        const double* in = image.inq_data_ptr() + size_t(l) * plane;
        VConvolve2D(in, cols, rows, right_minus_left, gx.data());
        VConvolve2D(in, cols, rows, lower_minus_upper, gy.data());
        double* magnitude = magnitude_map.inq_data_ptr() + size_t(l) * plane;
        int* bins = orientation_map.inq_data_ptr() + size_t(l) * plane;
        // The 3 x 3 kernels lack neighbours on the outer frame, so it keeps the values the new
        // arrays start with. Pooling visits the frame too, and relies on its magnitudes being
        // zero.
        for (int r = 1; r < rows - 1; ++r) {
            for (int c = 1; c < cols - 1; ++c) {
                const size_t i = size_t(r) * size_t(cols) + size_t(c);
                // The small offsets give a flat pixel a definite angle, pi / 4, which is bin 5 of
                // 8; its magnitude is computed without them and stays 0, so it adds nothing.
                const double a = std::atan2(gy[i] + 1e-10, gx[i] + 1e-10);
                // The angle is moved from -pi..pi to 0..n and rounded. With n = 8, a gradient
                // pointing right (angle 0) gives 4 and one pointing down (pi / 2) gives 6. Angles
                // close to pi round to 8, which is the same direction as -pi and wraps to bin 0.
                const int bin = VRound(n * (a + M_PI) / (2.0 * M_PI));
                bins[i] = bin == n ? 0 : bin;
                magnitude[i] = std::sqrt(gx[i] * gx[i] + gy[i] * gy[i]);
            }
        }
    }
}

void VSegmentDescriptorSIFT::precompute(const VArray& image)
{
    compute_orientation_maps(image);
    set_image_size(image);
    // Follows compute_orientation_maps because the layer count is taken from the finished map.
    // Three layers with 8 orientations give a length of 24.
    no_layers = magnitude_map.inq_no_layers();
    descriptor_length = unsigned(no_layers) * no_orientations;
}

VArray VSegmentDescriptorSIFT::inq_descriptor_superpixel_map(const VArray& image, const VSegmentation& superpixels)
{
    // This replaces the stored maps, so later mask queries answer for this image.
    precompute(image);
    const int rows = image_height, cols = image_width;
    if (superpixels.inq_no_rows() != rows || superpixels.inq_no_cols() != cols) {
        VError("VSegmentDescriptorSIFT::compute_descriptor_superpixel_map -- superpixel map dimensions are different "
               "from image dimensions.\n");
        return VArray();
    }
    const VArrayInt& labels = superpixels.inq_segment_map();
    const int n = superpixels.inq_no_segments();
    VArray histograms(int(descriptor_length), n);
    const size_t plane = size_t(rows) * size_t(cols);
    for (int l = 0; l < no_layers; ++l) {
        const double* magnitude = magnitude_map.inq_data_ptr() + size_t(l) * plane;
        const int* bins = orientation_map.inq_data_ptr() + size_t(l) * plane;
        for (size_t i = 0; i < plane; ++i) {
            const int id = labels.inq(int(i));
            // The label is used as the column index, so pixels labelled outside 0..n-1 are left
            // out of the pooling.
            if (id < 0 || id >= n)
                continue;
            // Each layer owns a block of no_orientations rows: with 8 orientations, layer 2 and
            // bin 5 give row 21.
            const int row = l * int(no_orientations) + bins[i];
            histograms.set(row, id, histograms.inq(row, id) + magnitude[i]);
        }
    }
    return normalise_word_histograms(histograms, false);
}

VArray VSegmentDescriptorSIFT::inq_descriptor_binary_mask(const VSegmentation& mask) const
{
    if (magnitude_map.inq_is_empty() || orientation_map.inq_no_elements() == 0) {
        VError("VSegmentDescriptorSIFT::inq_descriptor_binary_mask -- descriptor not initialized. Call "
               "VSegmentDescriptorSIFT::precompute(image) first to initialize the descriptor\n");
        return VArray();
    }
    if (!is_valid_mask(mask)) {
        VError("VSegmentDescriptorSIFT::inq_descriptor_binary_mask -- mask not valid\n");
        return VArray();
    }
    const VArrayInt& labels = mask.inq_segment_map();
    VArray histogram(int(descriptor_length), 1);
    const size_t plane = size_t(image_height) * size_t(image_width);
    for (int l = 0; l < no_layers; ++l) {
        const double* magnitude = magnitude_map.inq_data_ptr() + size_t(l) * plane;
        const int* bins = orientation_map.inq_data_ptr() + size_t(l) * plane;
        for (size_t i = 0; i < plane; ++i) {
            // Only the label 1 marks the region; any other value counts as outside.
            if (labels.inq(int(i)) != 1)
                continue;
            const int row = l * int(no_orientations) + bins[i];
            histogram.set(row, histogram.inq(row) + magnitude[i]);
        }
    }
    return normalise_word_histograms(histogram, false);
}

}  // namespace TavikVisionLib
