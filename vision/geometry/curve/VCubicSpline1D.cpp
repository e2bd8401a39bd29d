/*
 * Implements a scalar cubic on [0, 1] in two forms, power coefficients a to d and four Bezier
 * control values, with conversions both ways. The calculations are done on the power form: the
 * Bezier type converts itself and delegates its position, maximum and minimum. Parameters outside
 * the interval are reported and clamped before evaluation. Both forms read and write XML, and the
 * power form also goes to files and streams, where the values carry no names and their order a, b,
 * c, d is the format.
 */
#include "vision/geometry/curve/VCubicSpline1D.h"

#include "foundation/streams/ZWStream.h"
#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VString.h"
#include "vision/core/files/VFile.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/curve/VCurveRecords.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

bool is_four_by_one(const VArray& a) { return a.inq_no_dims() <= 2 && a.inq_no_rows() == 4 && a.inq_no_cols() == 1; }

// The report is passed as an argument to "%s", so a percent sign in it is not read as a format.
// NaN fails both comparisons and is returned unchanged.
double clip_parameter(double t, const char* report)
{
    if (t < 0.0 || t > 1.0) {
        VError("%s", report);
        return std::clamp(t, 0.0, 1.0);
    }
    return t;
}

}  // namespace

// Expands the Bernstein form by powers of t. Control values 0, 1, 1, 0 give a = 0, b = -3, c = 3,
// d = 0, that is 3t - 3t^2, which is 0.75 at t = 0.5.
VCubicSpline1D::VCubicSpline1D(const VBezier1D& z)
    : a(z.inq_x3() - 3.0 * z.inq_x2() + 3.0 * z.inq_x1() - z.inq_x0()),
      b(3.0 * z.inq_x2() - 6.0 * z.inq_x1() + 3.0 * z.inq_x0()),
      c(3.0 * z.inq_x1() - 3.0 * z.inq_x0()),
      d(z.inq_x0())
{
}

VCubicSpline1D::VCubicSpline1D(const VArray& coefficients)
{
    if (!is_four_by_one(coefficients)) {
        VError("VCubicSpline1D::VCubicSPline1D(VArray) -- array must be 4 x 1");
        return;
    }
    a = coefficients.inq(0);
    b = coefficients.inq(1);
    c = coefficients.inq(2);
    d = coefficients.inq(3);
}

double VCubicSpline1D::inq_position(double t) const
{
    t = clip_parameter(t, "VCubicSpline1D::inq_position -- parameter must be in region [0,1] -- clipping\n");
    return ((a * t + b) * t + c) * t + d;
}

double VCubicSpline1D::inq_deriv(double t) const
{
    t = clip_parameter(t, "VCubicSpline1D::inq_deriv -- parameter must be in region [0,1] -- clipping\n");
    return (3.0 * a * t + 2.0 * b) * t + c;
}

double VCubicSpline1D::inq_extreme(bool largest) const
{
    auto better = [largest](double x, double y) { return largest ? std::max(x, y) : std::min(x, y); };
    auto value = [this](double t) { return ((a * t + b) * t + c) * t + d; };
    // The ends are the first candidates, d at t = 0 and the coefficient sum at t = 1. Stationary
    // points are added below if they lie strictly inside the interval.
    double m = better(d, a + b + c + d);
    if (a == 0.0) {
        // A quadratic: its one stationary point is the vertex.
        if (b != 0.0) {
            const double t = -c / (2.0 * b);
            if (t > 0.0 && t < 1.0)
                m = better(m, value(t));
        }
        return m;
    }
    // The derivative 3at^2 + 2bt + c divided by 3a becomes t^2 + qt + r, which is why a = 0 had to
    // be handled first. For a = 2, b = -3, c = 1, d = 0, q is -1 and r is 1/6, so the roots are
    // about 0.211 and 0.789 and the extremes about 0.096 and -0.096, while both ends are 0.
    const double q = 2.0 * b / (3.0 * a);
    const double r = c / (3.0 * a);
    const double disc = q * q - 4.0 * r;
    // Without real roots the derivative keeps its sign, so the cubic is monotonic and an end is
    // the extreme.
    if (disc < 0.0)
        return m;
    const double t1 = (-q - std::sqrt(disc)) / 2.0;
    if (t1 > 0.0 && t1 < 1.0)
        m = better(m, value(t1));
    const double t2 = (std::sqrt(disc) - q) / 2.0;
    if (t2 > 0.0 && t2 < 1.0)
        m = better(m, value(t2));
    return m;
}

double VCubicSpline1D::inq_max() const { return inq_extreme(true); }
double VCubicSpline1D::inq_min() const { return inq_extreme(false); }

VCubicSpline1D VCubicSpline1D::inq_sub_curve(double s, double e) const
{
    if (s > e || s < 0.0 || e > 1.0) {
        VError("VCubicSpline1D::inq_sub_curve -- curve parameters not valid\n");
        return VCubicSpline1D();
    }
    if (s == 0.0 && e == 1.0)
        return *this;
    const double w = e - s;
    // Substitutes t = s + w*u and collects powers of u, so the part is again a cubic on [0, 1].
    // For t^2 between 0.5 and 1 the result is 0.25u^2 + 0.5u + 0.25, which runs from 0.25 to 1.
    // With s equal to e all but the last coefficient vanish and the result is constant.
    return VCubicSpline1D(a * w * w * w, 3.0 * a * s * w * w + b * w * w, 3.0 * a * s * s * w + 2.0 * b * s * w + c * w,
                          a * s * s * s + b * s * s + c * s + d);
}

VXmlNode VCubicSpline1D::write_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, "cubic_spline_1d");
    node.add_property("a", a);
    node.add_property("b", b);
    node.add_property("c", c);
    node.add_property("d", d);
    return node;
}

bool VCubicSpline1D::read_from_xml(const VXmlNode& element)
{
    element.inq_prop_val("a", a);
    element.inq_prop_val("b", b);
    element.inq_prop_val("c", c);
    element.inq_prop_val("d", d);
    return true;
}

bool VCubicSpline1D::write_to_file(VFile& file) const
{
    return file.write(a) && file.write(b) && file.write(c) && file.write(d);
}

bool VCubicSpline1D::read_from_file(VFile& file)
{
    // All four values are read before the object is assigned, so a failed read leaves it
    // unchanged, although the file may already have advanced.
    double v[4];
    for (double& x : v)
        if (!file.read(x))
            return false;
    *this = VCubicSpline1D(v[0], v[1], v[2], v[3]);
    return true;
}

void VCubicSpline1D::write_to_stream(ZWStream& stream) const
{
    // The stream form narrows to float, so a round trip keeps just single precision, unlike the
    // file form, which passes the doubles themselves.
    stream.write_float(float(a));
    stream.write_float(float(b));
    stream.write_float(float(c));
    stream.write_float(float(d));
}

bool VCubicSpline1D::read_from_stream(ZRStream& stream)
{
    double v[4];
    for (double& x : v)
        if (!v_read_stream_float(stream, x))
            return false;
    *this = VCubicSpline1D(v[0], v[1], v[2], v[3]);
    return true;
}

// The inverse of the conversion above: 0, -3, 3, 0 for a to d gives back the control values 0, 1,
// 1, 0.
VBezier1D::VBezier1D(const VCubicSpline1D& p)
    : x0(p.inq_d()),
      x1(p.inq_d() + p.inq_c() / 3.0),
      x2(p.inq_d() + 2.0 * p.inq_c() / 3.0 + p.inq_b() / 3.0),
      x3(p.inq_a() + p.inq_b() + p.inq_c() + p.inq_d())
{
}

VBezier1D::VBezier1D(const VArray& values)
{
    if (!is_four_by_one(values)) {
        VError("VBezier1D::VBezier1D(VArray) -- array must be 4 x 1");
        return;
    }
    x0 = values.inq(0);
    x1 = values.inq(1);
    x2 = values.inq(2);
    x3 = values.inq(3);
}

double VBezier1D::inq_position(double t) const
{
    // Clamping here puts this class's name in the report; the spline's own check then sees a valid
    // parameter and does not report again.
    t = clip_parameter(t, "VBezier1D::inq_position -- parameter must be in region [0,1] -- clipping\n");
    return VCubicSpline1D(*this).inq_position(t);
}

double VBezier1D::inq_max() const { return VCubicSpline1D(*this).inq_max(); }
double VBezier1D::inq_min() const { return VCubicSpline1D(*this).inq_min(); }

VXmlNode VBezier1D::write_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, "VBezier1D");
    node.add_property("x0", x0);
    node.add_property("x1", x1);
    node.add_property("x2", x2);
    node.add_property("x3", x3);
    return node;
}

bool VBezier1D::read_from_xml(const VXmlNode& element)
{
    element.inq_prop_val("x0", x0);
    element.inq_prop_val("x1", x1);
    element.inq_prop_val("x2", x2);
    element.inq_prop_val("x3", x3);
    return true;
}

}  // namespace TavikVisionLib
