/*
 * Holds a list of 1D cubic segments in Bezier form and evaluates them as one function of a running
 * parameter. The segments come from a spline fit, from an existing spline curve or from XML, and
 * can then be replaced one at a time. Cutting out a part is left to the spline class: the curve is
 * converted, cut and converted back.
 */
#include "vision/geometry/curve/VBezierCurve1D.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VString.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/curve/VCubicSplineCurve1D.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

VBezierCurve1D::VBezierCurve1D(const VArray& data, bool is_closed) { set(data, is_closed); }

VBezierCurve1D::VBezierCurve1D(const VCubicSplineCurve1D& spline) : closed(spline.inq_closed())
{
    for (const VCubicSpline1D& s : spline.inq_splines())
        beziers.emplace_back(s);
}

void VBezierCurve1D::set(const VArray& data, bool is_closed)
{
    const VCubicSplineCurve1D spline(data, is_closed);
    beziers.clear();
    for (const VCubicSpline1D& s : spline.inq_splines())
        beziers.emplace_back(s);
    closed = is_closed;
}

VBezier1D VBezierCurve1D::inq_bezier(unsigned i) const
{
    // The index is unsigned, so a negative int passed by a caller wraps to a huge value and is
    // caught by this one comparison.
    if (i >= beziers.size()) {
        VError("VBezier1DCurve::inq_bezier -- index is out of range\n");
        return VBezier1D();
    }
    return beziers[i];
}

void VBezierCurve1D::set_bezier(unsigned i, const VBezier1D& bezier)
{
    if (i >= beziers.size()) {
        VError("VBezier1DCurve::set_bezier -- index is out of range\n");
        return;
    }
    beziers[i] = bezier;
}

double VBezierCurve1D::inq_position(double x) const
{
    const int n = int(beziers.size());
    if (n == 0) {
        VError("VBezierCurve1D::inq_position -- curve has no segments\n");
        return 0.0;
    }
    if (x < 0.0 || x > double(n)) {
        VError("VBezierCurve1D::inq_position -- the curve parameter is out of range -- clipping\n");
        x = std::clamp(x, 0.0, double(n));
    }
    // The whole part picks the segment and the rest is its local parameter: 2.25 is segment 2 at
    // 0.25. A joint such as 2.0 belongs to the segment that starts there, so x = n has no segment
    // of its own and is answered by the end of the last one.
    const int i = int(std::floor(x));
    if (i >= n)
        return beziers.back().inq_position(1.0);
    return beziers[size_t(i)].inq_position(x - double(i));
}

VBezierCurve1D VBezierCurve1D::inq_sub_curve(double s, double e) const
{
    if (closed) {
        VError("VBezierCurve1D::inq_sub_curve -- only works for open curves\n");
        return VBezierCurve1D();
    }
    // Written as !(s < e) so that an empty range and a NaN bound are rejected as well.
    if (!(s < e) || s < 0.0 || e > double(beziers.size())) {
        VError("VBezierCurve1D::inq_sub_curve -- start and end values not valid\n");
        return VBezierCurve1D();
    }
    return VBezierCurve1D(VCubicSplineCurve1D(*this).inq_sub_curve(s, e));
}

VXmlNode VBezierCurve1D::write_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, "BezierCurve1D");
    node.add_property("no_beziers", int(beziers.size()));
    node.add_property("closed", closed);
    for (const VBezier1D& z : beziers)
        node.add_child(z.write_to_xml(destination));
    return node;
}

bool VBezierCurve1D::read_from_xml(const VXmlNode& element)
{
    beziers.clear();
    element.inq_prop_val("closed", closed);
    // Each child element becomes one segment, in document order and without a check of its name.
    for (VXmlNode child = element.inq_first_child(); !child.inq_is_empty(); child = child.inq_next_sibling()) {
        VBezier1D z;
        z.read_from_xml(child);
        beziers.push_back(z);
    }
    return true;
}

}  // namespace TavikVisionLib
