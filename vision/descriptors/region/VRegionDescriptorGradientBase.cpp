// VRegionDescriptorGradientBase: the shared elements, training and compute
// of the gradient-histogram region descriptors.
#include "vision/descriptors/region/VRegionDescriptorGradientBase.h"

#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"

#include <string>

namespace TavikVisionLib {

// The element is named after the concrete descriptor's sub type, so one writer serves every
// derived class; the derived keys follow the shared ones.
VXmlNode VRegionDescriptorGradientBase::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, inq_component_sub_type());
    node.add_property("region_height", input_height);
    node.add_property("region_width", input_width);
    node.add_property("fixed_size", fixed_size);
    node.add_property("flip_x", flipped);
    node.add_property("bin_size", bin_size);
    node.add_property("n_orients", n_orients);
    write_own_config(node);
    return node;
}

VXmlNode VRegionDescriptorGradientBase::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    VXmlNode node(destination, inq_component_sub_type() + VString("Params"));
    node.add_property("region_height", input_height);
    node.add_property("region_width", input_width);
    write_own_params(node);
    return node;
}

bool VRegionDescriptorGradientBase::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("region_height", input_height);
    node.inq_prop_val("region_width", input_width);
    node.inq_prop_val("fixed_size", fixed_size);
    node.inq_prop_val("flip_x", flipped);
    node.inq_prop_val("bin_size", bin_size);
    // Saved before the key is read, so that check_n_orients can put it back if the new count is
    // not positive. The other keys keep their newly read values even when this returns false.
    const int kept_orients = n_orients;
    node.inq_prop_val("n_orients", n_orients);
    read_own_config(node);
    return check_n_orients(kept_orients, "read_config_from_xml");
}

bool VRegionDescriptorGradientBase::read_params_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("region_height", input_height);
    node.inq_prop_val("region_width", input_width);
    // The shared code reads no n_orients here, but a derived read_own_params may, as the HOG
    // descriptor does, so the same check follows the hook.
    const int kept_orients = n_orients;
    read_own_params(node);
    return check_n_orients(kept_orients, "read_params_from_xml");
}

bool VRegionDescriptorGradientBase::check_n_orients(int kept, const char* method)
{
    // The histograms have n_orients bins: none, or a negative count, leaves
    // the kernels nothing to write into.
    if (n_orients > 0)
        return true;
    VError(inq_component_sub_type() + VString("::") + VString(method) +
           VString(" -- the number of orientations must be positive\n"));
    n_orients = kept;
    return false;
}

// Integer division drops the pixels beyond the last whole cell. A region 30 high and 20 wide with
// cells of 8 has 3 x 2 cells; at 36 layers per cell that makes 216 values.
int VRegionDescriptorGradientBase::inq_descriptor_length() const
{
    // Keeps a zero cell size out of the divisions below.
    if (bin_size < 1)
        return 0;
    return (input_height / bin_size) * (input_width / bin_size) * inq_layers_per_cell();
}

bool VRegionDescriptorGradientBase::train(const std::vector<VArray>& images)
{
    const std::string message = inq_component_sub_type().to_std_string() + "::train -- training data is empty\n";
    return take_region_size(images, message.c_str());
}

VArray VRegionDescriptorGradientBase::compute(const VArray& image)
{
    const std::string message = inq_component_sub_type().to_std_string() + " -- incoming image is incorrect size\n";
    // A region of the wrong size still yields a column of the usual length, so the caller cannot
    // tell the failure from the shape of the result.
    if (is_wrong_size(image, message.c_str()))
        return VArray(inq_descriptor_length(), 1);
    // Preparation comes first because the kernel expects the region in its prepared form; the
    // reshape then turns cells by layers into one column.
    return features(prepare_image(image)).inq_reshape_to_column();
}

}  // namespace TavikVisionLib
