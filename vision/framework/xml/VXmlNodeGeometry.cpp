// VXmlNode: the properties of the geometric objects that write their own
// elements (segments, contours, contour lists, planar Bezier curves) and of
// segment lists. They are built from the node's public operations: an
// object's element is wrapped in a child named after the key.
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/text/VString.h"
#include "vision/geometry/contour/ContourVec.h"
#include "vision/geometry/curve/VBezierCurve2D.h"
#include "vision/geometry/segment/VLineSegment2D.h"

namespace TavikVisionLib {

namespace {

template <typename T>
bool add_wrapped(VXmlNode& node, const VString& key, const T& value, VXmlDoc* destination)
{
    VXmlNode wrapper(destination, key);
    wrapper.add_child(value.write_to_xml(destination));
    return node.add_child(wrapper);
}

template <typename T>
bool read_wrapped(const VXmlNode& node, const VString& key, T& value)
{
    const VXmlNode wrapper = node.inq_child(key);
    if (wrapper.inq_is_empty())
        return false;
    return value.read_from_xml(wrapper.inq_first_child());
}

}  // namespace

bool VXmlNode::add_property(const VString& key, const VLineSegment2D& segment, VXmlDoc* destination)
{
    return add_wrapped(*this, key, segment, destination);
}

bool VXmlNode::add_property(const VString& key, const VContour& contour, VXmlDoc* destination)
{
    return add_wrapped(*this, key, contour, destination);
}

bool VXmlNode::add_property(const VString& key, const ContourVec& contours, VXmlDoc* destination)
{
    return add_wrapped(*this, key, contours, destination);
}

bool VXmlNode::add_property(const VString& key, const VBezierCurve2D& curve, VXmlDoc* destination)
{
    return add_wrapped(*this, key, curve, destination);
}

bool VXmlNode::add_property(const VString& key, const std::vector<VLineSegment2D>& segments, VXmlDoc* destination)
{
    VXmlNode list(destination, key);
    list.add_property("no_line_segments", int(segments.size()));
    for (const VLineSegment2D& s : segments)
        list.add_child(s.write_to_xml(destination));
    return add_child(list);
}

bool VXmlNode::inq_prop_val(const VString& key, VLineSegment2D& segment) const
{
    return read_wrapped(*this, key, segment);
}

bool VXmlNode::inq_prop_val(const VString& key, VContour& contour) const
{
    return read_wrapped(*this, key, contour);
}

bool VXmlNode::inq_prop_val(const VString& key, ContourVec& contours) const
{
    return read_wrapped(*this, key, contours);
}

bool VXmlNode::inq_prop_val(const VString& key, VBezierCurve2D& curve) const
{
    return read_wrapped(*this, key, curve);
}

bool VXmlNode::inq_prop_val(const VString& key, std::vector<VLineSegment2D>& segments) const
{
    segments.clear();
    const VXmlNode list = inq_child(key);
    if (list.inq_is_empty())
        return false;
    // The count comes from the document: the segments read are those there
    // are, so a large count allocates nothing.
    int count = 0;
    if (!list.inq_prop_val("no_line_segments", count) || count < 0)
        return false;
    int read = 0;
    for (VXmlNode child = list.inq_first_child(); read < count && !child.inq_is_empty();
         child = child.inq_next_sibling(), ++read) {
        VLineSegment2D s;
        s.read_from_xml(child);
        segments.push_back(s);
    }
    return read == count;
}

}  // namespace TavikVisionLib
