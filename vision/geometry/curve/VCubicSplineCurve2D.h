#pragma once
// VCubicSplineCurve2D: a smooth planar curve through a sequence of points, a
// pair of spline curves (VCubicSplineCurve1D) over one shared parameter, one
// for x and one for y, fitted independently to the rows of a 2 x N array.
// The parameter runs over [0, n] for n segments.
//
// Transforms and the queries against line segments go through the
// equivalent planar Bezier curve, whose control points move exactly under
// any affine map.
//
// Stored forms: the "CubicSplineCurve2D" XML element (the two
// "SplineCurve1D" elements, x then y); the VFile and stream records of the x
// curve, then of the y curve.
#include "vision/geometry/curve/VCubicSplineCurve1D.h"
#include "vision/geometry/point/VPoint2DVec.h"

#include <vector>

namespace TavikVisionLib {

class VBezierCurve2D;
class VLineSegment2D;
class VPartition;
class VRect;
class VTransform2DBase;

class VCubicSplineCurve2D {
public:
    VCubicSplineCurve2D() = default;
    VCubicSplineCurve2D(const VArray& data, bool closed);
    VCubicSplineCurve2D(const VPoint2DVec& points, bool closed);
    VCubicSplineCurve2D(const std::vector<VPoint2D>& points, bool closed);
    VCubicSplineCurve2D(const VPoint2DVec& points, const VArray& positions, bool closed);
    VCubicSplineCurve2D(const std::vector<VPoint2D>& points, const VArray& positions, bool closed);
    VCubicSplineCurve2D(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, bool closed);
    VCubicSplineCurve2D(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4, bool closed);
    VCubicSplineCurve2D(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4,
                        const VPoint2D& p5, bool closed);
    explicit VCubicSplineCurve2D(const VBezierCurve2D& bezier);

    // data must have 2 rows (x, y); a rejected call keeps both curves.
    void set(const VArray& data, bool closed);
    // positions: the offsets of the values on their segments (a 1 x N row).
    void set(const VArray& data, const VArray& positions, bool closed);
    void set(const std::vector<VPoint2D>& points, bool closed);
    void set(const std::vector<VPoint2D>& points, const VArray& positions, bool closed);

    const VCubicSplineCurve1D& inq_x_curve() const { return x_curve; }
    const VCubicSplineCurve1D& inq_y_curve() const { return y_curve; }
    int inq_no_segments() const { return x_curve.inq_no_segments(); }

    VPoint2D inq_position(double s) const;
    double inq_x_position(double s) const { return x_curve.inq_position(s); }
    double inq_y_position(double s) const { return y_curve.inq_position(s); }
    VPoint2D inq_deriv(double s) const;
    // The derivative turned by +90 degrees, unit length; (0, 0) with a
    // report where the derivative is zero.
    VPoint2D inq_normal(double s) const;
    VPoint2D inq_knot(int i) const;
    double inq_x_knot(int i) const { return x_curve.inq_knot(unsigned(i)); }
    double inq_y_knot(int i) const { return y_curve.inq_knot(unsigned(i)); }
    VPoint2DVec inq_knots() const;
    // The point at 0 exactly equal to the end of the last segment.
    bool inq_ends_meet() const;
    // The positions at 0 .. n - 1, and at n unless the ends meet.
    VPoint2DVec inq_points() const;
    VRect inq_bounding_rect() const;
    // The search between the nearest knot and its nearer neighbour; 0 with
    // a report for a curve without segments.
    double inq_closest_param(const VPoint2D& point, double tolerance) const;
    VPoint2D inq_closest_point(const VLineSegment2D& segment, double tolerance) const;
    VPoint2DVec inq_intersections(const VLineSegment2D& segment) const;

    VCubicSplineCurve2D inq_sub_curve(double s, double e) const;
    // One sub-curve per positive stretch of the partition over [0, n].
    std::vector<VCubicSplineCurve2D> inq_sub_curves(const VPartition& partition) const;
    void apply_transform(const VTransform2DBase& transform);
    VCubicSplineCurve2D inq_transformed(const VTransform2DBase& transform) const;
    // x becomes width - x.
    void flip_horizontal(int width);

    VXmlNode write_to_xml(VXmlDoc* destination) const;
    bool read_from_xml(const VXmlNode& element);
    // True when every record went through; a failed read changes nothing.
    bool write_to_file(VFile& file) const;
    bool read_from_file(VFile& file);
    void write_to_stream(ZWStream& stream) const;
    bool read_from_stream(ZRStream& stream);

private:
    VCubicSplineCurve1D x_curve;
    VCubicSplineCurve1D y_curve;
};

}  // namespace TavikVisionLib
