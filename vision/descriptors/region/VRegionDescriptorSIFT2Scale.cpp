// VRegionDescriptorSIFT2Scale: whole-region and half-size SIFT, stacked.
#include "vision/descriptors/region/VRegionDescriptorSIFT2Scale.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/rect/VRect.h"

namespace TavikVisionLib {

// Starts from an empty list, so calling it again does not add the parameters twice.
// SetOptParameters reads by index and therefore depends on x being added before y.
bool VRegionDescriptorSIFT2Scale::define_opt_parameters()
{
    parameters.clear();
    no_parameters = 0;
    for (const char* name : {"no_sub_blocks_x", "no_sub_blocks_y"}) {
        VOptParam p;
        p.set_values_random_start(VString(name), VArray(std::vector<double>{4, 6, 8, 10}));
        add_parameter(p);
    }
    return true;
}

bool VRegionDescriptorSIFT2Scale::SetOptParameters()
{
    // Indexing below needs both entries, so a call made before define_opt_parameters stops here
    // with the counts unchanged.
    if (parameters.size() < 2) {
        VError("VRegionDescriptorSIFT2Scale::SetOptParameters -- the optimisable parameters are not defined\n");
        return false;
    }
    parameters[0].inq_value(no_sub_blocks_x);
    parameters[1].inq_value(no_sub_blocks_y);
    return true;
}

VXmlNode VRegionDescriptorSIFT2Scale::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VRegionDescriptorSIFT2Scale"));
    write_region_keys(node);
    node.add_property("no_sub_blocks_x", no_sub_blocks_x);
    node.add_property("no_sub_blocks_y", no_sub_blocks_y);
    return node;
}

// Stores just the region size, the part that train can take from an image; the sub-block counts
// belong to the configuration element.
VXmlNode VRegionDescriptorSIFT2Scale::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    VXmlNode node(destination, VString("VRegionDescriptionSIFT2ScaleParams"));
    node.add_property("region_width", input_width);
    node.add_property("region_height", input_height);
    return node;
}

bool VRegionDescriptorSIFT2Scale::read_config_from_xml(const VXmlNode& node)
{
    read_region_keys(node);
    node.inq_prop_val("no_sub_blocks_x", no_sub_blocks_x);
    node.inq_prop_val("no_sub_blocks_y", no_sub_blocks_y);
    // Has to follow the reads: configure_inner copies the region size, flip flag and sub-block
    // counts into both inner descriptors.
    configure_inner();
    return true;
}

bool VRegionDescriptorSIFT2Scale::read_params_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("region_width", input_width);
    node.inq_prop_val("region_height", input_height);
    // Rows come first in this call, so height is passed before width. It carries the restored size
    // on to whole and half, while the fixed flag keeps its present value.
    set_image_size(input_height, input_width, fixed_size);
    return true;
}

// Must agree with compute, which stacks the same two parts. With 4 x 4 sub-blocks and one block
// each, a part has 4 * 4 * 8 = 128 values, so the sum is 256.
int VRegionDescriptorSIFT2Scale::inq_descriptor_length() const
{
    return whole.inq_descriptor_length() + half.inq_descriptor_length();
}

void VRegionDescriptorSIFT2Scale::set_image_size(int rows, int cols, bool fixed)
{
    VRegionDescriptorBase::set_image_size(rows, cols, fixed);
    whole.set_image_size(rows, cols, fixed);
    // Integer halving drops the odd pixel: 65 rows give the half descriptor 32.
    half.set_image_size(rows / 2, cols / 2, fixed);
}

// Height precedes width here, but the sub-block counts go x before y. All fields are stored first,
// then handed to the inner descriptors in a single configure_inner.
void VRegionDescriptorSIFT2Scale::set_descriptor_parameters(int height, int width, bool fixed, int sub_blocks_x,
                                                            int sub_blocks_y, bool flip)
{
    input_height = height;
    input_width = width;
    fixed_size = fixed;
    no_sub_blocks_x = sub_blocks_x;
    no_sub_blocks_y = sub_blocks_y;
    flipped = flip;
    configure_inner();
}

void VRegionDescriptorSIFT2Scale::set_sub_blocks(int sub_blocks_x, int sub_blocks_y)
{
    no_sub_blocks_x = sub_blocks_x;
    no_sub_blocks_y = sub_blocks_y;
}

void VRegionDescriptorSIFT2Scale::configure_inner()
{
    // Block sizes first: the region size then derives one block each, and a
    // descriptor not yet sized is never asked for blocks of size 0.
    const int h = input_height, w = input_width;
    whole.set_block_size(unsigned(h), unsigned(w));
    whole.set_image_size(h, w, fixed_size);
    whole.set_sub_blocks(unsigned(no_sub_blocks_x), unsigned(no_sub_blocks_y));
    whole.set_flip_x(flipped);
    // Block and region are halved by the same integer division, so they stay equal and the region
    // holds exactly one block.
    half.set_block_size(unsigned(h / 2), unsigned(w / 2));
    half.set_image_size(h / 2, w / 2, fixed_size);
    half.set_flip_x(flipped);
    half.set_sub_blocks(unsigned(no_sub_blocks_x), unsigned(no_sub_blocks_y));
}

VArray VRegionDescriptorSIFT2Scale::inq_half_crop(const VArray& image)
{
    // Just the width and height are scaled, so the crop stays centred only as long as VRect places
    // its box by the centre.
    VRect box(image);
    box.width *= 0.5;
    box.height *= 0.5;
    return image.inq_data_in_rect(box);
}

VArray VRegionDescriptorSIFT2Scale::compute(const VArray& image)
{
    // The inner descriptors start in the clipped mode, so the switch has to come before either
    // compute call.
    whole.set_sum_normalised(true);
    half.set_sum_normalised(true);
    const VArray a = whole.compute(image);
    const VArray b = half.compute(inq_half_crop(image));
    return a.inq_concat_below(b);
}

// Images serve only to supply a region size that is still unknown. Once both sides are non-zero, a
// non-empty set returns true and changes nothing.
bool VRegionDescriptorSIFT2Scale::train(const std::vector<VArray>& images)
{
    if (images.empty()) {
        VError("VRegionDescriptorSIFTTwoScales::train -- training data is empty\n");
        return false;
    }
    if (input_width == 0 || input_height == 0) {
        input_width = images.front().inq_no_cols();
        input_height = images.front().inq_no_rows();
        whole.train(images);
        // The half descriptor gets the crop of the first image alone, the same image that gave the
        // region size.
        half.train(std::vector<VArray>{inq_half_crop(images.front())});
    }
    return true;
}

}  // namespace TavikVisionLib
