// VSegmentDescriptorO2P: local features of pixels and their second-order
// pooling per region.
#include "vision/descriptors/segment/VSegmentDescriptorO2P.h"

#include "vision/core/numerics/VParallel.h"

#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/rect/VRect.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>
#include <cstring>

namespace TavikVisionLib {

namespace {

const char* const owner = "VSegmentDescriptorO2P";

// The box of a segment: smallest column and row, width and height of the
// inclusive pixel range, and its centre.
struct Box {
    double x0, y0, w, h, cx, cy;
};

Box box_of(const VSegmentation& segmentation, int id)
{
    const VRect r = segmentation.inq_bounding_box(id);
    // The rectangle is held as centre and size, so the corner is worked back from them: centre.x =
    // 10 and width = 6 give x0 = 7.
    return {r.centre.x - r.width / 2.0, r.centre.y - r.height / 2.0, r.width, r.height, r.centre.x, r.centre.y};
}

}  // namespace

VSegmentDescriptorO2P::VSegmentDescriptorO2P(int type)
{
    // Type 0 pools SIFT alone; type 1 adds all three colour spaces, the position of each pixel in
    // its region and the centre of the region. Other types leave the members at their defaults.
    if (type == 0 || type == 1) {
        use_sift = true;
        use_pixel_location = use_location = use_RGB = use_HSV = use_LAB = type == 1;
        power_normalization_coefficient = 0.75;
        use_log_mapping = false;
    }
    update_descriptor_length();
}

int VSegmentDescriptorO2P::inq_local_feature_length() const
{
    // Length of one pixel's feature before pooling. SIFT counts as 0 until its object exists,
    // which is why update_descriptor_length creates it first.
    return (use_sift && sift ? sift->inq_descriptor_length() : 0) + 3 * (int(use_RGB) + int(use_HSV) + int(use_LAB)) +
           (use_pixel_location ? 4 : 0);
}

void VSegmentDescriptorO2P::update_descriptor_length()
{
    // The constructor relies on this to create the SIFT object, which precompute and the
    // superpixel method then use without a test of their own.
    if (use_sift && !sift)
        sift = std::make_unique<VTopoSIFT>();
    const unsigned d = unsigned(inq_local_feature_length());
    // Second-order pooling gives a symmetric d x d matrix, of which one triangle with its diagonal
    // is counted. With a SIFT length of 128, type 0 has d = 128 and 8256 values; type 1 has d =
    // 128 + 9 + 4 = 141 and 10011 + 2 = 10013.
    descriptor_length = d * (d + 1) / 2 + (use_location ? 2u : 0u);
}

VXmlNode VSegmentDescriptorO2P::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString(owner));
    node.add_property("use_sift", use_sift);
    node.add_property("use_location", use_location);
    node.add_property("use_pixel_location", use_pixel_location);
    node.add_property("use_RGB", use_RGB);
    node.add_property("use_HSV", use_HSV);
    node.add_property("use_LAB", use_LAB);
    node.add_property("use_average_pooling", use_average_pooling);
    node.add_property("power_normalization_coefficient", power_normalization_coefficient);
    node.add_property("use_log_mapping", use_log_mapping);
    node.add_property("grid_step_size", grid_step_size);
    // The SIFT configuration is the only child, so the reader takes the first child without
    // checking its name.
    if (use_sift && sift)
        node.add_child(sift->write_config_to_xml(destination));
    return node;
}

bool VSegmentDescriptorO2P::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("use_sift", use_sift);
    node.inq_prop_val("use_location", use_location);
    node.inq_prop_val("use_pixel_location", use_pixel_location);
    node.inq_prop_val("use_RGB", use_RGB);
    node.inq_prop_val("use_HSV", use_HSV);
    node.inq_prop_val("use_LAB", use_LAB);
    node.inq_prop_val("use_average_pooling", use_average_pooling);
    bool ok = read_power_coefficient(node, owner);
    node.inq_prop_val("use_log_mapping", use_log_mapping);
    node.inq_prop_val("grid_step_size", grid_step_size);
    if (use_sift && !sift)
        sift = std::make_unique<VTopoSIFT>();
    // The call stands before && ok so that the SIFT settings are read even if the power
    // coefficient was not accepted; the result is still false then.
    if (use_sift)
        ok = sift->read_config_from_xml(node.inq_first_child()) && ok;
    // Follows the SIFT settings because they may change its descriptor length, and with it d.
    update_descriptor_length();
    return ok;
}

void VSegmentDescriptorO2P::precompute(const VArray& image)
{
    set_image_size(image);
    const int64_t pixels = int64_t(image_width) * image_height;
    const int sift_rows = use_sift ? sift->inq_descriptor_length() : 0;
    const int colour_rows = 3 * (int(use_RGB) + int(use_HSV) + int(use_LAB));
    // One column per pixel, SIFT rows above colour rows. The position rows are missing on purpose:
    // they depend on the box of a region and are worked out for each mask.
    local_features = VArray(sift_rows + colour_rows, int(pixels));
    if (use_sift) {
        sift->compute(image);
        const VArray dense = sift->inq_dense_descriptors();
        // A block copy works because both arrays hold their rows one after another with a column
        // per pixel, so the dense descriptors fill the first sift_rows rows.
        std::memcpy(local_features.inq_data_ptr(), dense.inq_data_ptr(), size_t(dense.inq_count()) * sizeof(double));
    }
    if (colour_rows > 0) {
        const VArray colour = colour_planes(image, use_RGB, use_HSV, use_LAB);
        // The colour planes, one after another, have the same layout as rows of pixels; they start
        // in column 0 of the row below the SIFT part.
        std::memcpy(local_features.inq_data_ptr(sift_rows, 0), colour.inq_data_ptr(),
                    size_t(colour.inq_count()) * sizeof(double));
    }
    // Row 0 holds x and row 1 holds y, spaced by one pixel, so they are whole column and row
    // numbers. They are kept as an empty array when the flag is off.
    pixel_coordinates = use_pixel_location
                            ? VArray::grid_xy_array(0.0, image_width - 1, 0.0, image_height - 1, image_width,
                                                    image_height)
                            : VArray();
}

VArray VSegmentDescriptorO2P::pool(const VArray& features) const
{
    // Both descriptor methods pool through here, so one flag switches masks and superpixels alike.
    return use_average_pooling ? pool_average(features) : pool_max(features);
}

VArray VSegmentDescriptorO2P::inq_descriptor_binary_mask(const VSegmentation& mask) const
{
    if (local_features.inq_is_empty()) {
        VError("VSegmentDescriptorO2P::inq_descriptor_binary_mask -- descriptor not initialized. Call "
               "VSegmentDescriptorO2P::precompute(image) first to initialize the descriptor\n");
        return VArray();
    }
    if (!is_valid_mask(mask)) {
        VError("VSegmentDescriptorO2P::inq_descriptor_binary_mask -- mask not valid\n");
        return VArray();
    }
    const int* labels = mask.inq_segment_map().inq_data_ptr();
    const int64_t pixels = int64_t(image_width) * image_height;
    // All pixels with a non-zero label are pooled; grid_step_size plays no part for masks.
    std::vector<int> selected;
    for (int64_t i = 0; i < pixels; ++i)
        if (labels[i] != 0)
            selected.push_back(int(i));
    const int rows = local_features.inq_no_rows();
    // Four extra rows are needed here for the position values that local_features does not hold.
    const int d = rows + (use_pixel_location ? 4 : 0);
    const int n = int(selected.size());
    VArray f(d, n);
    const Box box = box_of(mask, 1);
    for (int k = 0; k < n; ++k) {
        const int p = selected[size_t(k)];
        for (int r = 0; r < rows; ++r)
            f.set(r, k, local_features.inq(r, p));
        if (use_pixel_location) {
            // The offset from the box corner is divided by the width and by the height in turn,
            // which keeps the shape of the box in the values. In a box 20 wide and 10 high, offset
            // (10, 5) gives 0.5, 0.25, 1 and 0.5.
            const double x = pixel_coordinates.inq(0, p) - box.x0, y = pixel_coordinates.inq(1, p) - box.y0;
            f.set(rows, k, x / box.w);
            f.set(rows + 1, k, y / box.w);
            f.set(rows + 2, k, x / box.h);
            f.set(rows + 3, k, y / box.h);
        }
    }
    VArray result = pool(f);
    // The centre is appended after pooling, so it does not take part in the products and adds just
    // two values.
    if (use_location) {
        VArray centre(2, 1);
        centre.set(0, 0, box.cx / image_width);
        centre.set(1, 0, box.cy / image_height);
        result = result.inq_concat_below(centre);
    }
    return result;
}

VArray VSegmentDescriptorO2P::inq_descriptor_superpixel_map(const VArray& image, const VSegmentation& superpixels)
{
    // This method leaves local_features alone, so describing masks of the same image still takes a
    // call of precompute.
    set_image_size(image);
    if (superpixels.inq_no_cols() != image_width || superpixels.inq_no_rows() != image_height) {
        VError("VSegmentDescriptorO2P::compute_descriptor_superpixel_map -- superpixel map has the wrong format.\n");
        return VArray();
    }
    if (use_sift)
        sift->compute(image);
    // Colour conversions work pixel by pixel: the whole image converted once
    // gives every pixel's values.
    const VArray colour = colour_planes(image, use_RGB, use_HSV, use_LAB);
    // With all colour spaces off there are no colour values; a layer count is used just when there
    // is data, so the colour loop below does not run.
    const int colour_rows = colour.inq_no_layers() > 0 && colour.inq_count() > 0 ? colour.inq_no_layers() : 0;
    const int64_t plane = int64_t(image_width) * image_height;
    const int segments = std::max(superpixels.inq_no_segments(), 0);
    const VArrayInt sizes = superpixels.inq_segment_sizes();
    // The boxes are computed once, ahead of the parallel loop, and on a copy because superpixels
    // is const.
    VSegmentation boxes(superpixels);
    boxes.compute_bounding_boxes();
    // The grid pixels of every segment, in row order.
    const int step = std::max(grid_step_size, 1);
    std::vector<std::vector<int>> grid_pixels(static_cast<size_t>(segments));
    const VArrayInt& map = superpixels.inq_segment_map();
    for (int y = 0; y < image_height; y += step)
        for (int x = 0; x < image_width; x += step) {
            const int label = map.inq(y, x);
            // Pixels whose label is negative or beyond the last segment belong to no column and
            // are left out; without the test they would index outside grid_pixels.
            if (label >= 0 && label < segments)
                grid_pixels[size_t(label)].push_back(y * image_width + x);
        }

    const int length = int(descriptor_length);
    const int sift_rows = use_sift ? sift->inq_descriptor_length() : 0;
    // Must match the rows filled below: SIFT, colour, then four position values, the same order as
    // in the mask method.
    const int d = inq_local_feature_length();
    VArray output(length, segments);
    double* out = output.inq_data_ptr();
    const double* colour_values = colour.inq_data_ptr();
    // Each segment writes only its own column.
    const int threads = VParallelThreads(int64_t(image_width) * image_height * d, v_parallel_min_elements);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int i = 0; i < segments; ++i) {
        const std::vector<int>& pixels = grid_pixels[size_t(i)];
        const int count = sizes.inq(i, 0);
        // Without (grid) pixels there is nothing to pool: the column stays 0.
        if (count <= 0 || pixels.empty())
            continue;
        const Box box = box_of(boxes, i);
        VArray f(d, count);
        for (int k = 0; k < int(pixels.size()); ++k) {
            const int p = pixels[size_t(k)];
            // Undoes y * image_width + x from the grid lists: in an image 100 wide, p = 307 is x =
            // 7, y = 3.
            const int x = p % image_width, y = p / image_width;
            // Runs on through the three feature parts, so a part that is switched off leaves no
            // gap.
            int r = 0;
            if (use_sift) {
                const VArray s = sift->inq_descriptor(x, y);
                for (; r < sift_rows; ++r)
                    f.set(r, k, s.inq(r));
            }
            for (int c = 0; c < colour_rows; ++c)
                f.set(r++, k, colour_values[int64_t(c) * plane + p]);
            // The same four ratios, in the same order, as for a mask, here with the box of segment
            // i.
            if (use_pixel_location) {
                f.set(r++, k, (x - box.x0) / box.w);
                f.set(r++, k, (y - box.y0) / box.w);
                f.set(r++, k, (x - box.x0) / box.h);
                f.set(r++, k, (y - box.y0) / box.h);
            }
        }
        VArray column = pool(f);
        if (use_location)
            column = column.inq_concat_below(VArray(2, 1, std::vector<double>{box.cx / image_width,
                                                                            box.cy / image_height}.data()));
        // The smaller of the two lengths limits the copy, so a descriptor_length that does not
        // match the pooled column cannot cause a write past the end of output.
        const int n = std::min(column.inq_count(), length);
        const double* values = column.inq_data_ptr();
        for (int r = 0; r < n; ++r)
            out[int64_t(r) * segments + i] = values[r];
    }
    return output;
}

}  // namespace TavikVisionLib
