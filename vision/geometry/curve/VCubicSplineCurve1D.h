#pragma once
// VCubicSplineCurve1D: a piecewise cubic function of one curve parameter,
// open or closed, fitted through a row of values with continuous first and
// second derivatives. Segment i covers the parameters [i, i + 1] with the
// local parameter t = x - i; x = n (the number of segments) is the end of the
// last segment.
//
// The fit is one linear system over all segment coefficients, with a tiny
// regularisation (epsilon, 1e-10) on its diagonal. Two parameterisations:
// uniform (every value at the start of its own segment; an open curve is the
// natural spline, without curvature at its ends), solved by sparse LU, and
// with offsets (value k at the local parameter offset k of segment k), solved
// densely. Too few values (three for the open uniform fit, two otherwise)
// are reported and leave the curve empty.
//
// Parameters outside [0, n] are clamped after one report per call.
//
// Stored forms: the "SplineCurve1D" XML element (attribute closed, one
// "cubic_spline_1d" child per segment); the VFile record (a 32-bit count,
// then the segments' records) and the stream record (a big-endian count,
// then the segments' float records). The closed flag is in neither binary
// record: reading keeps the curve's own.
#include "vision/geometry/curve/VCubicSpline1D.h"

#include <vector>

class ZRStream;
class ZWStream;

namespace TavikVisionLib {

class VBezierCurve1D;
class VSparseMatrix;

class VCubicSplineCurve1D {
public:
    VCubicSplineCurve1D() = default;
    VCubicSplineCurve1D(const VArray& data, bool closed);
    VCubicSplineCurve1D(const VArray& data, const VArray& offsets, bool closed);
    explicit VCubicSplineCurve1D(const VBezierCurve1D& bezier);

    // data must be one row. A rejected call leaves no segments (and the
    // closed flag as it was).
    void set(const VArray& data, bool closed);
    // offsets: as many as values, each in [0, 1], the last 0 for an open
    // curve.
    void set(const VArray& data, const VArray& offsets, bool closed);

    int inq_no_segments() const { return int(segments.size()); }
    bool inq_closed() const { return closed; }
    double inq_epsilon() const { return epsilon; }

    double inq_position(double x) const;
    double inq_deriv(double x) const;
    // The start of segment i; i >= n gives the end of the last segment.
    // Without segments: reported, 0.
    double inq_knot(unsigned i) const;
    // n + 1 rows: the positions at 0 .. n.
    VArray inq_positions() const;
    double inq_max() const;
    double inq_min() const;
    VCubicSpline1D inq_spline(unsigned i) const;
    const std::vector<VCubicSpline1D>& inq_splines() const { return segments; }
    // The part between s and e of an open curve, one piece per segment it
    // touches, as an open curve over [0, number of pieces].
    VCubicSplineCurve1D inq_sub_curve(double s, double e) const;

    VXmlNode write_to_xml(VXmlDoc* destination) const;
    bool read_from_xml(const VXmlNode& element);
    // True when every record went through; a failed read changes nothing.
    bool write_to_file(VFile& file) const;
    bool read_from_file(VFile& file);
    void write_to_stream(ZWStream& stream) const;
    bool read_from_stream(ZRStream& stream);

    // The fitting systems, epsilon on the diagonal included: the unknowns
    // are the segments' coefficients in segment order (a, b, c and, with
    // offsets, d; the open uniform fit has no b for its first segment). The
    // sparse system's equations come ordered by the first unknown they
    // touch, which keeps it banded, and epsilon sits on the diagonal of that
    // order. False when data or offsets are refused (reported).
    static bool build_uniform_system(const VArray& data, bool closed, double epsilon, VSparseMatrix& a, VArray& rhs);
    static bool build_offset_system(const VArray& data, const VArray& offsets, bool closed, double epsilon, VArray& a,
                                    VArray& rhs);

private:
    // The segment and local parameter of x, clamped after the given report.
    const VCubicSpline1D& locate(double x, const char* out_of_range, double& t) const;
    // The segments from a solution of the matching system.
    void take_uniform_solution(const VArray& data, const VArray& x);
    void take_offset_solution(const VArray& x);

    double epsilon = 1e-10;
    std::vector<VCubicSpline1D> segments;
    bool closed = false;
};

}  // namespace TavikVisionLib
