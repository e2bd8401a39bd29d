#pragma once
// VCubicSpline1D and VBezier1D: one cubic over the local parameter t in
// [0, 1], in power form p(t) = a t^3 + b t^2 + c t + d and in Bezier form
// with the control values x0 .. x3. The two convert into each other exactly;
// they are the pieces of the spline and Bezier curves, a planar curve using
// one piece for x and one for y per segment.
//
// Evaluation clamps t to [0, 1] after a report.
//
// Stored forms: the "cubic_spline_1d" (attributes a, b, c, d) and "VBezier1D"
// (x0 .. x3) XML elements; the VFile record of the power form (a, b, c, d as
// doubles) and its stream record (the same as big-endian floats).
class ZRStream;
class ZWStream;

namespace TavikVisionLib {

class VArray;
class VBezier1D;
class VFile;
class VXmlDoc;
class VXmlNode;

class VCubicSpline1D {
public:
    VCubicSpline1D() = default;
    VCubicSpline1D(double a, double b, double c, double d) : a(a), b(b), c(c), d(d) {}
    explicit VCubicSpline1D(const VBezier1D& bezier);
    // A 4 x 1 array of a, b, c, d; another shape is reported and gives zeros.
    explicit VCubicSpline1D(const VArray& coefficients);

    double inq_a() const { return a; }
    double inq_b() const { return b; }
    double inq_c() const { return c; }
    double inq_d() const { return d; }

    double inq_position(double t) const;
    double inq_deriv(double t) const;
    // The extremes of p over [0, 1]: the end values and the stationary
    // points strictly inside. A quadratic piece (a = 0) takes its vertex.
    double inq_max() const;
    double inq_min() const;
    // p between s and e re-parameterised to [0, 1]; s = e gives a constant.
    // s > e, s < 0 or e > 1 is reported and gives zeros.
    VCubicSpline1D inq_sub_curve(double s, double e) const;

    VXmlNode write_to_xml(VXmlDoc* destination) const;
    bool read_from_xml(const VXmlNode& element);
    // True when every value went through; a failed read changes nothing.
    bool write_to_file(VFile& file) const;
    bool read_from_file(VFile& file);
    void write_to_stream(ZWStream& stream) const;
    bool read_from_stream(ZRStream& stream);

private:
    double inq_extreme(bool largest) const;

    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    double d = 0.0;
};

class VBezier1D {
public:
    VBezier1D() = default;
    VBezier1D(double x0, double x1, double x2, double x3) : x0(x0), x1(x1), x2(x2), x3(x3) {}
    explicit VBezier1D(const VCubicSpline1D& spline);
    // A 4 x 1 array of x0 .. x3; another shape is reported and gives zeros.
    explicit VBezier1D(const VArray& values);

    double inq_x0() const { return x0; }
    double inq_x1() const { return x1; }
    double inq_x2() const { return x2; }
    double inq_x3() const { return x3; }

    double inq_position(double t) const;
    double inq_max() const;
    double inq_min() const;

    VXmlNode write_to_xml(VXmlDoc* destination) const;
    bool read_from_xml(const VXmlNode& element);

private:
    double x0 = 0.0;
    double x1 = 0.0;
    double x2 = 0.0;
    double x3 = 0.0;
};

}  // namespace TavikVisionLib
