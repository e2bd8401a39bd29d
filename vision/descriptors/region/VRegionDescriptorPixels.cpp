// VRegionDescriptorPixels: the prepared region's values as a column.
#include "vision/descriptors/region/VRegionDescriptorPixels.h"

#include "vision/framework/xml/VXmlNode.h"

namespace TavikVisionLib {

// Describes a region by its own values: compute has the image prepared to the region size and
// returns it as one column, so the only state is the region size and the fixed and flip settings.
// The size comes from train or from either XML element and sets the descriptor length.
VXmlNode VRegionDescriptorPixels::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VRegionDescriptorPixels"));
    node.add_property("region_height", input_height);
    node.add_property("region_width", input_width);
    node.add_property("fixed_size", fixed_size);
    node.add_property("flip_x", flipped);
    return node;
}

VXmlNode VRegionDescriptorPixels::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    VXmlNode node(destination, VString("VRegionDescriptorPixelsParams"));
    // The size stands in the configuration element too; whichever element is read last decides it.
    node.add_property("region_height", input_height);
    node.add_property("region_width", input_width);
    return node;
}

bool VRegionDescriptorPixels::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("region_height", input_height);
    node.inq_prop_val("region_width", input_width);
    node.inq_prop_val("fixed_size", fixed_size);
    node.inq_prop_val("flip_x", flipped);
    return true;
}

bool VRegionDescriptorPixels::read_params_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("region_height", input_height);
    node.inq_prop_val("region_width", input_width);
    return true;
}

VArray VRegionDescriptorPixels::compute(const VArray& image)
{
    // A wrong-sized image still yields a column of the expected length, so callers cannot tell a
    // refusal by the length.
    if (is_wrong_size(image, "VRegionDescriptorPixels -- incoming image is incorrect size\n"))
        return VArray(inq_descriptor_length(), 1);
    // A prepared region of 3 rows and 4 columns becomes a column of 12 values.
    return prepare_image(image).inq_reshape_to_column();
}

bool VRegionDescriptorPixels::train(const std::vector<VArray>& images)
{
    // Training learns nothing from the grey values, just the region size.
    return take_region_size(images, "VRegionDescriptorPixels::train -- training data is empty\n");
}

}  // namespace TavikVisionLib
