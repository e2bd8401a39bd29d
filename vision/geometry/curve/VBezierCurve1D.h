#pragma once
// VBezierCurve1D: a piecewise cubic Bezier function of one curve parameter,
// the Bezier form of the uniform spline fits (VCubicSplineCurve1D). Segment i
// covers [i, i + 1]; x = n is the end of the last segment. Parameters outside
// [0, n] are clamped after one report.
//
// Stored form: the "BezierCurve1D" XML element (attributes no_beziers and
// closed, one "VBezier1D" child per segment; the count is not read back).
#include "vision/geometry/curve/VCubicSpline1D.h"

#include <vector>

namespace TavikVisionLib {

class VCubicSplineCurve1D;

class VBezierCurve1D {
public:
    VBezierCurve1D() = default;
    VBezierCurve1D(const VArray& data, bool closed);
    explicit VBezierCurve1D(const VCubicSplineCurve1D& spline);

    // The uniform spline fit of the row, in Bezier form; replaces the
    // segments the curve had.
    void set(const VArray& data, bool closed);

    int inq_no_segments() const { return int(beziers.size()); }
    bool inq_closed() const { return closed; }
    // Out of range: reported, zeros.
    VBezier1D inq_bezier(unsigned i) const;
    // Out of range: reported, nothing changed.
    void set_bezier(unsigned i, const VBezier1D& bezier);
    // Without segments: reported, 0.
    double inq_position(double x) const;
    // As VCubicSplineCurve1D::inq_sub_curve, in Bezier form.
    VBezierCurve1D inq_sub_curve(double s, double e) const;

    VXmlNode write_to_xml(VXmlDoc* destination) const;
    bool read_from_xml(const VXmlNode& element);

private:
    bool closed = false;
    std::vector<VBezier1D> beziers;
};

}  // namespace TavikVisionLib
