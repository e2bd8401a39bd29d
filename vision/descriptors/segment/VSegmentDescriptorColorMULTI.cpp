/*
 * Describes image regions by colour statistics: the mean of each colour plane over a region, then
 * optionally the standard deviations and the bounding-box centre, stacked in one column. An image
 * is converted once into planes kept in features, and both descriptor methods read from there. For
 * a mask, precompute must have run first, and its planes stay for further masks; the superpixel
 * path prepares the image itself and empties features at the end. The use_ flags decide which
 * parts are written, and descriptor_length has to agree with them.
 */
#include "vision/descriptors/segment/VSegmentDescriptorColorMULTI.h"

#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"

#include <cmath>
#include <cstring>

namespace TavikVisionLib {

VSegmentDescriptorColorMULTI::VSegmentDescriptorColorMULTI(int type)
{
    // A type outside 0 to 3 fails the comparisons with 2 and 3 but passes type != 0, which is how
    // it ends up as type 1.
    use_std = type == 2 || type == 3;
    use_location = type == 3;
    use_hsv = use_lab = type != 0;
    update_descriptor_length();
}

// Has to run after a use_ flag is changed by hand: the mask method sizes its column from
// descriptor_length but fills it by the flags.
void VSegmentDescriptorColorMULTI::update_descriptor_length()
{
    // Each plane gives one mean and, with use_std, one spread. Type 3 has 9 planes, so 9 * 2 + 2 =
    // 20.
    descriptor_length = unsigned(colour_rows() * (use_std ? 2 : 1) + (use_location ? 2 : 0));
}

VXmlNode VSegmentDescriptorColorMULTI::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VSegmentDescriptorColorMULTI"));
    node.add_property("use_rgb", use_rgb);
    node.add_property("use_hsv", use_hsv);
    node.add_property("use_lab", use_lab);
    node.add_property("use_std", use_std);
    node.add_property("use_location", use_location);
    return node;
}

bool VSegmentDescriptorColorMULTI::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("use_rgb", use_rgb);
    node.inq_prop_val("use_hsv", use_hsv);
    node.inq_prop_val("use_lab", use_lab);
    node.inq_prop_val("use_std", use_std);
    node.inq_prop_val("use_location", use_location);
    update_descriptor_length();
    return true;
}

void VSegmentDescriptorColorMULTI::precompute(const VArray& image) { prepare(image); }

bool VSegmentDescriptorColorMULTI::prepare(const VArray& image)
{
    // Emptied first, so that after a rejected image the mask method reports a missing precompute
    // instead of describing the previous image.
    features = VArray();
    set_image_size(image);
    if (image.inq_no_layers() != 3) {
        VError("VSegmentDescriptorColorMULTI::precompute -- input image should have 3 layers\n");
        return false;
    }
    VArray packed = colour_planes(image, use_rgb, use_hsv, use_lab);
    features = std::move(packed);
    return true;
}

VArray VSegmentDescriptorColorMULTI::inq_descriptor_superpixel_map(const VArray& image,
                                                                   const VSegmentation& superpixels)
{
    set_image_size(image);
    // Compared before prepare, so a map of the wrong size costs no colour conversion.
    if (superpixels.inq_no_cols() != image_width || superpixels.inq_no_rows() != image_height) {
        VError("VSegmentDescriptorColorMULTI::inq_descriptor_superpixel_map -- mask size different from the image "
               "used to initialize the descriptor\n");
        return VArray();
    }
    if (!prepare(image))
        return VArray();
    VArray result = superpixels.inq_segment_mean(features);
    // The means are passed in because the spread is taken around them; the stacking order matches
    // the mask method.
    if (use_std)
        result = result.inq_concat_below(superpixels.inq_std_color(features, result));
    if (use_location)
        result = result.inq_concat_below(superpixels.inq_bounding_box_centres_normalised());
    features = VArray();
    return result;
}

VArray VSegmentDescriptorColorMULTI::inq_descriptor_binary_mask(const VSegmentation& mask) const
{
    if (!is_valid_mask(mask)) {
        VError("VSegmentDescriptorColorMULTI::inq_descriptor_binary_mask -- mask not valid\n");
        return VArray();
    }
    if (features.inq_is_empty()) {
        VError("VSegmentDescriptorColorMULTI::inq_descriptor_binary_mask -- descriptor not initialized. Call "
               "precompute first\n");
        return VArray();
    }
    const int c_rows = features.inq_no_layers();
    // Planes lie one after another. In a 100 x 50 image plane is 5000, so plane 2 of pixel 7 is at
    // 2 * 5000 + 7 = 10007.
    const int64_t plane = int64_t(image_width) * image_height;
    const int* labels = mask.inq_segment_map().inq_data_ptr();
    const double* f = features.inq_data_ptr();
    std::vector<double> sum(size_t(c_rows), 0.0), sq(size_t(c_rows), 0.0);
    double count = 0.0;
    for (int64_t i = 0; i < plane; ++i) {
        if (labels[i] == 0)
            continue;
        count += 1.0;
        for (int ch = 0; ch < c_rows; ++ch)
            sum[size_t(ch)] += f[ch * plane + i];
    }
    VArray result(int(descriptor_length), 1);
    for (int ch = 0; ch < c_rows; ++ch)
        result.set(ch, sum[size_t(ch)] / count);
    int next = c_rows;
    if (use_std) {
        // Population spread around the mean, as for superpixel maps.
        for (int64_t i = 0; i < plane; ++i) {
            if (labels[i] == 0)
                continue;
            for (int ch = 0; ch < c_rows; ++ch) {
                const double e = f[ch * plane + i] - result.inq(ch);
                sq[size_t(ch)] += e * e;
            }
        }
        for (int ch = 0; ch < c_rows; ++ch)
            result.set(next++, std::sqrt(sq[size_t(ch)] / count));
    }
    if (use_location) {
        // The box is that of label 1, while the sums above take any non-zero label; the two agree
        // for a map of zeros and ones.
        const VRect box = mask.inq_bounding_box(1);
        result.set(next++, box.centre.x / image_width);
        result.set(next++, box.centre.y / image_height);
    }
    return result;
}

}  // namespace TavikVisionLib
