// VXmlNode: the properties of one-dimensional Gaussians and of vectors of
// them. The XML form keeps the standard deviation, the model the variance.
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VString.h"
#include "vision/framework/probability/VProbModelGauss.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

// Stores a Gaussian as the attributes mean and standard_deviation and turns them back into a mean
// and variance. Both writers go through this function and both readers through read_gaussian, so
// the two must stay inverses of each other. The writers fill an element completely before
// attaching it, because add_child copies it as it stands. With six decimals kept, a variance of
// 1e-14 has the deviation 1e-7, is stored as 0.000000 and reads back as 0.
void write_gaussian(VXmlNode& element, const VProbModelGauss& g)
{
    element.add_property("mean", g.inq_mean());
    element.add_property("standard_deviation", std::sqrt(g.inq_var()));
}

VProbModelGauss read_gaussian(const VXmlNode& element)
{
    double mean = 0.0;
    double deviation = 0.0;
    element.inq_prop_val("mean", mean);
    element.inq_prop_val("standard_deviation", deviation);
    return VProbModelGauss(mean, deviation * deviation);
}

// The element named key, reported as the composite values report it.
VXmlNode composite(const VXmlNode& node, const VString& key)
{
    // Testing first keeps inq_child from making its own report for a missing key besides this one.
    if (!node.inq_has_child(key)) {
        VError(VString("VXmlNode::inq_prop_val -- Could not find ") + key + VString(" in xml file\n"));
        return VXmlNode();
    }
    return node.inq_child(key);
}

}  // namespace

bool VXmlNode::add_property(const VString& key, const VProbModelGauss& gaussian, VXmlDoc* destination)
{
    VXmlNode element(destination, key);
    write_gaussian(element, gaussian);
    return add_child(element);
}

bool VXmlNode::add_property(const VString& key, const std::vector<VProbModelGauss>& gaussians, VXmlDoc* destination)
{
    VXmlNode list(destination, key);
    list.add_property("no_elements", int(gaussians.size()));
    for (size_t i = 0; i < gaussians.size(); ++i) {
        // For the key "noise", two Gaussians become noise_element_0 and noise_element_1.
        VXmlNode element(destination, key + VString("_element_%d", int(i)));
        write_gaussian(element, gaussians[i]);
        list.add_child(element);
    }
    return add_child(list);
}

bool VXmlNode::inq_prop_val(const VString& key, VProbModelGauss& gaussian) const
{
    const VXmlNode element = composite(*this, key);
    if (element.inq_is_empty())
        return false;
    const VProbModelGauss read = read_gaussian(element);
    gaussian.set(read.inq_mean(), read.inq_var());
    return true;
}

bool VXmlNode::inq_prop_val(const VString& key, std::vector<VProbModelGauss>& gaussians) const
{
    const VXmlNode list = composite(*this, key);
    if (list.inq_is_empty())
        return false;
    // Cleared only once the list is found, so a missing key leaves the caller's vector as it was.
    gaussians.clear();
    // Goes by position alone: no_elements and the children's names are not consulted, and an empty
    // list is a successful read.
    for (VXmlNode child = list.inq_first_child(); !child.inq_is_empty(); child = child.inq_next_sibling())
        gaussians.push_back(read_gaussian(child));
    return true;
}

}  // namespace TavikVisionLib
