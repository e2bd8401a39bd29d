#pragma once
// VContour: the vision library's polygon, an ordered list of points that is
// either an open polyline or a closed polygon. A closed contour does not
// repeat its first point; the closing edge is implied by the flag. Nothing is
// enforced: points may repeat or be missing, and any count is allowed.
//
// Several constructors keep only the present points of their source (the
// vector, array and rectangle forms); the fixed-point forms keep every point
// as given. Copies made by the operators keep the closed flag.
//
// Stored forms: the "Contour" XML element (closed_flag, contour_points); the
// VFile record (the point-vector record, then the flag as a 32-bit bool);
// the stream record (the flag byte, a big-endian count, then per point x and
// y as big-endian floats and the presence byte).
#include "vision/geometry/point/VPoint2DVec.h"
#include "vision/geometry/segment/VLineSegment2D.h"

#include <vector>

class QPolygon;
class QPolygonF;
class ZRStream;
class ZWStream;

namespace TavikVisionLib {

class VArray;
class VFile;
class VRect;
class VXmlDoc;
class VXmlNode;

class VContour {
public:
    VPoint2DVec contour_points;
    bool closed_flag = false;

    VContour() = default;
    explicit VContour(bool closed) : closed_flag(closed) {}
    // The present points of the source, in order.
    VContour(const std::vector<VPoint2D>& points, bool closed);
    // A 2 x N array: row 0 x, row 1 y.
    VContour(const VArray& points, bool closed);
    // The corners top-left, top-right, bottom-right, bottom-left; closed.
    explicit VContour(const VRect& rect);
    // The points as given, missing ones included.
    VContour(const VPoint2D& p1, const VPoint2D& p2, bool closed);
    VContour(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, bool closed);
    VContour(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4, bool closed);
    VContour(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4, const VPoint2D& p5,
             bool closed);
    VContour(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4, const VPoint2D& p5,
             const VPoint2D& p6, bool closed);
    VContour(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4, const VPoint2D& p5,
             const VPoint2D& p6, const VPoint2D& p7, bool closed);

    int inq_no_points() const { return int(contour_points.size()); }
    bool inq_is_closed() const { return closed_flag; }
    VPoint2DVec& inq_points() { return contour_points; }
    const VPoint2DVec& inq_points() const { return contour_points; }
    // Out of range: reported, and a missing (0, 0).
    VPoint2D inq_point(unsigned i) const;
    // A missing (0, 0) for a contour without points.
    VPoint2D inq_last_point() const;
    // Out of range: reported, false, nothing changed.
    bool set_point(unsigned i, const VPoint2D& p);
    bool delete_point(unsigned i);
    void add_point(const VPoint2D& p) { contour_points.push_back(p); }
    // Appends the other contour's points; this contour's flag stays.
    void add_points(const VContour& other);
    // Points first .. last - 1 as an open contour; first >= last gives an
    // empty one. Indices are clamped to the contour.
    VContour inq_sub_contour(int first, int last) const;
    VContour inq_reversed() const;

    // Same count, same flag and equal coordinates; presence flags are not
    // compared.
    bool operator==(const VContour& other) const;
    bool operator!=(const VContour& other) const { return !(*this == other); }
    VContour operator*(double s) const;
    VContour& operator*=(double s);
    VContour operator+(const VPoint2D& offset) const;
    VContour& operator+=(const VPoint2D& offset);
    // Marks every point present.
    VContour operator-(const VPoint2D& offset) const;
    VContour& operator-=(const VPoint2D& offset);
    // Marks every point present.
    void translate(const VPoint2D& offset);
    // The points appended after this contour's own.
    VContour operator+(const std::vector<VPoint2D>& points) const;
    VContour& operator+=(const std::vector<VPoint2D>& points);
    VContour inq_scaled(double sx, double sy) const;
    // x becomes width - 1 - x (y: height - 1 - y); every point present.
    VContour inq_flipped_x(double width) const;
    VContour inq_flipped_y(double height) const;
    void flip_x(double width);
    void flip_y(double height);

    // The segment from point i to point i + 1; the last index of a closed
    // contour closes to point 0. Out of range: reported, the all-zero segment.
    VLineSegment2D inq_line_segment(unsigned i) const;
    // n segments for a closed contour of n points, n - 1 for an open one.
    std::vector<VLineSegment2D> inq_line_segments() const;

    // The convex hull of the points (presence flags ignored) as a closed
    // contour of hull vertices, clockwise in a y-up frame (counter-clockwise
    // on an image), without a repeated closing point; every point present.
    VContour inq_convex_hull() const;

    QPolygonF inq_polygon() const;
    // Coordinates rounded half away from zero.
    QPolygon inq_int_polygon() const;

    VXmlNode write_to_xml(VXmlDoc* destination) const;
    // A missing closed_flag keeps the flag; missing points leave none. True.
    bool read_from_xml(const VXmlNode& node);
    bool write(VFile& file) const;
    // Nothing changes unless the points and the flag were both read.
    bool read(VFile& file);
    void write(ZWStream& stream) const;
    // The count comes from outside: each point record must arrive before it
    // is kept, so a damaged count ends the read at the stream's end rather
    // than allocating for it. Nothing changes unless the whole record was
    // read.
    bool read(ZRStream& stream);
};

}  // namespace TavikVisionLib
