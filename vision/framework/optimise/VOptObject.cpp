// VOptObject: the parameter list and its XML form.
#include "vision/framework/optimise/VOptObject.h"

#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>

namespace TavikVisionLib {

void VOptObject::add_parameter(const VOptParam& parameter)
{
    parameters.push_back(parameter);
    no_parameters = int(parameters.size());
}

void VOptObject::write_parameters(VXmlNode& node, VXmlDoc* destination) const
{
    node.add_property("number_parameters", no_parameters);
    // The count and the list agree after every change made here; a derived
    // class that sets the count alone must not make the writer read past the
    // list.
    const size_t n = std::min(parameters.size(), size_t(std::max(no_parameters, 0)));
    for (size_t i = 0; i < n; ++i)
        node.add_child(parameters[i].write_to_xml(destination));
}

VXmlNode VOptObject::write_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, name);
    write_parameters(node, destination);
    return node;
}

bool VOptObject::read_from_xml(const VXmlNode& node)
{
    // The list is always rebuilt from the document: reading into a list that
    // already held parameters would otherwise keep stale entries after the
    // stored ones.
    parameters.clear();
    no_parameters = 0;
    // The children are counted before any parameter is made: each costs far
    // more than its element in the document.
    int children = 0;
    for (VXmlNode child = node.inq_first_child(); !child.inq_is_empty() && children <= max_parameters_read;
         child = child.inq_next_sibling())
        ++children;
    if (children > max_parameters_read) {
        VError(VString("VOptObject::read_from_xml -- ") + node.inq_name() +
               VString(" holds more parameters than an object may have\n"));
        return false;
    }
    parameters.reserve(size_t(children));
    int64_t candidates = 0;
    for (VXmlNode child = node.inq_first_child(); !child.inq_is_empty(); child = child.inq_next_sibling()) {
        parameters.emplace_back();
        // A parameter refuses only a candidate list beyond its bound (and
        // has reported it): the object is refused with it.
        if (!parameters.back().read_from_xml(child)) {
            parameters.clear();
            return false;
        }
        candidates += int64_t(parameters.back().inq_no_values());
        if (candidates > max_candidates_read) {
            VError(VString("VOptObject::read_from_xml -- the parameters of ") + node.inq_name() +
                   VString(" offer more candidates than an object may have\n"));
            parameters.clear();
            return false;
        }
    }
    // The count follows the children read rather than "number_parameters":
    // a damaged count would otherwise send the writers past the list.
    no_parameters = int(parameters.size());
    return true;
}

}  // namespace TavikVisionLib
