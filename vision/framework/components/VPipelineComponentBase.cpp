// VPipelineComponentBase: the component documents and their reading.
#include "vision/framework/components/VPipelineComponentBase.h"

#include "vision/framework/components/VComponentFactory.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VString.h"

namespace TavikVisionLib {

// Saves components as XML nodes and rebuilds them. A node carries the family and sub type as
// properties, the settings as first child and, for a trained component, the trained data as second
// child. Reading goes the same way: the two properties select a creator in the component factory,
// then the children are handed to the new object by position. The optimisation variants keep the
// two properties but leave the rest of the node to the object from inq_opt_object.
VPipelineComponentBase::~VPipelineComponentBase() = default;

VString VPipelineComponentBase::inq_name() const { return inq_component_sub_type(); }

// The default for components without trained data: an element with no content, matched by a
// read_params_from_xml that accepts whatever it is given.
VXmlNode VPipelineComponentBase::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    return VXmlNode(destination, VString("VPipelineComponent"));
}

bool VPipelineComponentBase::read_params_from_xml(const VXmlNode&) { return true; }

// By default the component is its own optimisation object; an override can hand the work to
// another one, and the two opt_parameters methods follow it.
VOptObject* VPipelineComponentBase::inq_opt_object() { return this; }

VXmlNode VPipelineComponentBase::write_component_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VPipelineComponent"));
    node.add_property("component_name", inq_component_name());
    node.add_property("component_sub_type", inq_component_sub_type());
    // The settings must be the first child, since read_trained_component_from_xml finds them by
    // position and not by element name.
    node.add_child(write_config_to_xml(destination));
    return node;
}

VXmlNode VPipelineComponentBase::write_trained_component_to_xml(VXmlDoc* destination,
                                                                const VString& file_name) const
{
    VXmlNode node = write_component_to_xml(destination);
    // Added after the settings because the reader takes the trained data from the sibling
    // following the first child.
    node.add_child(write_params_to_xml(destination, file_name));
    return node;
}

VXmlNode VPipelineComponentBase::write_opt_parameters_to_xml(VXmlDoc* destination)
{
    VXmlNode node(destination, VString("VPipelineComponent"));
    node.add_property("component_name", inq_component_name());
    node.add_property("component_sub_type", inq_component_sub_type());
    // The parameters go directly into this node, beside the identity properties, so the reader
    // passes the whole node back to the optimisation object.
    inq_opt_object()->write_parameters(node, destination);
    return node;
}

bool VPipelineComponentBase::read_opt_parameters_from_xml(const VXmlNode& node)
{
    return inq_opt_object()->read_from_xml(node);
}

// Only creates the object, with its defaults; loading settings, trained data or optimisation
// parameters is left to the callers. Failure is reported here, so they can pass the null on
// silently.
std::unique_ptr<VPipelineComponentBase> VPipelineComponentBase::read_component_from_xml(const VXmlNode& node)
{
    VString family;
    VString sub_type;
    node.inq_prop_val("component_name", family);
    node.inq_prop_val("component_sub_type", sub_type);
    std::unique_ptr<VPipelineComponentBase> component = VCreateComponent(family, sub_type);
    if (!component)
        VError(VString("VPipelineComponentBase::read_component_from_xml -- cannot read object ") + family +
               VString(" from the Xml file\n"));
    return component;
}

std::unique_ptr<VPipelineComponentBase> VPipelineComponentBase::read_trained_component_from_xml(
    const VXmlNode& node, bool read_params)
{
    std::unique_ptr<VPipelineComponentBase> component = read_component_from_xml(node);
    if (!component)
        return component;
    // Settings an element leaves out keep their defaults; trained data that
    // cannot be read (a missing or damaged side file) leaves no component,
    // which would otherwise predict from nothing.
    VXmlNode config = node.inq_first_child();
    // The result is not consulted, so a refused setting does not stop the reading: a
    // VSegmentDescriptorSIFT given 0 orientations reports it, keeps its default of 8 and is still
    // returned.
    component->read_config_from_xml(config);
    if (read_params && !config.inq_is_empty()) {
        VXmlNode params = config.inq_next_sibling();
        // A node without a second child is accepted and gives a component with settings only; null
        // results only when the data is present and its reading fails.
        if (!params.inq_is_empty() && !component->read_params_from_xml(params)) {
            VError(VString("VPipelineComponentBase::read_trained_component_from_xml -- cannot read the trained "
                           "data of ") +
                   component->inq_component_sub_type() + VString("\n"));
            return nullptr;
        }
    }
    return component;
}

std::unique_ptr<VPipelineComponentBase> VPipelineComponentBase::read_opt_component_from_xml(const VXmlNode& node)
{
    std::unique_ptr<VPipelineComponentBase> component = read_component_from_xml(node);
    // As with the settings above, the result is not consulted: the created component is returned
    // whether or not its parameters could be read.
    if (component)
        component->read_opt_parameters_from_xml(node);
    return component;
}

}  // namespace TavikVisionLib
