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

#include <QtCore/qnamespace.h>

#include <memory>
#include <vector>

// Boost.Geometry's point and polygon templates, declared without their
// headers, which would cost every file that includes this one about a second
// to parse; the files that work with the polygons include
// vision/geometry/contour/VContourBoost.h.
namespace boost {
namespace geometry {
namespace cs {
struct cartesian;
}
namespace model {
namespace d2 {
template <typename CoordinateType, typename CoordinateSystem>
class point_xy;
}
template <typename Point, bool ClockWise, bool Closed, template <typename, typename> class PointList,
          template <typename, typename> class RingList, template <typename> class PointAlloc,
          template <typename> class RingAlloc>
class polygon;
}  // namespace model
}  // namespace geometry
}  // namespace boost

class QPolygon;
class QPolygonF;
class ZRStream;
class ZWStream;

namespace TavikVisionLib {

class ContourVec;
class VArray;
class VCubicSplineCurve2D;
class VFile;
class VImage;
class VRect;
class VXmlDoc;
class VXmlNode;

// The polygon type of the Boolean operations: a clockwise, closed outer ring
// of doubles and its holes (Boost.Geometry's defaults, spelt out).
using VBoostPoint = boost::geometry::model::d2::point_xy<double, boost::geometry::cs::cartesian>;
using VBoostPolygon = boost::geometry::model::polygon<VBoostPoint, true, true, std::vector, std::vector,
                                                      std::allocator, std::allocator>;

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
    // The curve's points at its whole parameters (the first not repeated
    // when the ends meet), present ones only; closed when the ends meet.
    explicit VContour(const VCubicSplineCurve2D& curve);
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
    void set_closed_flag(bool closed) { closed_flag = closed; }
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

    // Shape. The orientation is read at a convex corner well apart from its
    // hull neighbours: true for a negative turn in a y-up frame (clockwise
    // there, counter-clockwise on an image); false for an open or empty
    // contour, and reported as colinear when the corner has no turn.
    bool inq_is_clockwise() const;
    // Area centroid of a closed contour; a missing (0, 0) for an open one,
    // and, reported, for one without area.
    VPoint2D inq_centroid() const;
    // 0 for an open contour.
    double inq_area() const;
    // The mean distance between consecutive points, the closing edge left
    // out; 0, reported, for fewer than two points.
    double inq_mean_segment_length() const;

    // Inside tests through Qt's polygon test; false for an open contour.
    bool inq_is_inside(const VPoint2D& p, Qt::FillRule rule = Qt::OddEvenFill) const;

    // Distance to the outline, negative inside a closed contour. An open
    // contour with extend_ends continues as rays beyond its two ends. 1e30
    // for a contour without segments.
    double inq_signed_distance(const VPoint2D& p, bool extend_ends = false) const;
    // n x 1.
    VArray inq_signed_distances(const std::vector<VPoint2D>& points, bool extend_ends = false) const;
    // The sum over a's points of b's signed distance.
    static double inq_sum_distance(const VContour& a, const VContour& b);
    double inq_symmetric_distance(const VContour& other) const;
    // Between the points of two contours: 0 (largest) or the largest double
    // (smallest) when either side has none.
    double inq_max_point_distance(const VContour& other) const;
    double inq_max_point_distance(const std::vector<VContour>& others) const;
    double inq_min_point_distance(const VContour& other) const;
    double inq_min_point_distance(const std::vector<VContour>& others) const;
    // Over the contours of a, their smallest point distance to the list b.
    static double inq_max_min_point_distance(const std::vector<VContour>& a, const std::vector<VContour>& b);
    static double inq_min_min_point_distance(const std::vector<VContour>& a, const std::vector<VContour>& b);
    // 1e10 for a contour without segments.
    double inq_segment_distance(const VLineSegment2D& s) const;

    // Nearest segment (the earlier one on ties; the all-zero segment when
    // there is none) and points on it.
    VLineSegment2D inq_closest_line_segment(const VPoint2D& p) const;
    VPoint2D inq_closest_point(const VPoint2D& p) const;
    // A missing (0, 0) when no segment gives a point.
    VPoint2D inq_nearest_point(const VPoint2D& p) const;
    // Index of the nearest segment plus the position along it (unclamped);
    // 0 for a contour without segments.
    double inq_arc_position(const VPoint2D& p) const;

    // Outlines that cross or touch, or equal contours.
    bool inq_intersects(const VContour& other) const;
    // Crossing outlines, or one holding the other's first point.
    bool inq_overlaps(const VContour& other) const;
    bool inq_intersects(const VLineSegment2D& s) const;
    bool inq_has_segment_inside(const VRect& r) const;
    // The crossings with s, in segment order.
    std::vector<VPoint2D> inq_intersections(const VLineSegment2D& s) const;
    // Segments that are not neighbours cross.
    bool inq_is_self_intersecting() const;

    // Unit normals of segment i: outward for a closed contour (tested one
    // unit away from the edge), turned by -90 degrees for an open one. A bad
    // index is reported and gives (0, 0).
    VPoint2D inq_normal(unsigned i) const;
    VPoint2D inq_inward_normal(unsigned i) const;
    // The normalised sum of the normals of the segments before and after
    // point i. An open contour's end points have no normal: reported, (0, 0).
    VPoint2D inq_vertex_normal(unsigned i) const;
    VPoint2D inq_inward_vertex_normal(unsigned i) const;

    // Boolean operations through Boost.Geometry. Open operands give empty
    // lists; input the library cannot process is reported and gives an
    // empty list (areas 0). Holes of the results are dropped; the areas
    // count them.
    VBoostPolygon inq_boost_polygon() const;
    static VContour from_boost_polygon(const VBoostPolygon& polygon);
    ContourVec inq_difference(const VContour& other) const;
    ContourVec inq_intersection(const VContour& other) const;
    ContourVec inq_union(const VContour& other) const;
    double inq_intersection_area(const VContour& other) const;
    double inq_union_area(const VContour& other) const;

    // Reshaping. Scaled about the centroid, closed; an open contour is
    // reported and scaled about (0, 0).
    VContour inq_expand_contour(double factor) const;
    // Every vertex moved along its outward (grown) or inward (shrunk) vertex
    // normal; open contours stay as they are.
    VContour inq_grown(double distance) const;
    void grow(double distance);
    VContour inq_shrunk(double distance) const;
    void shrink(double distance);
    // Melkman's hull of a simple polyline, positive turns in a y-up frame;
    // points within 0.001 of a hull edge's turn are left out.
    VContour inq_simple_convex_hull() const;
    // Runs of points that stay strictly within tolerance of their chord are
    // replaced by the chord.
    VContour inq_simplified(double tolerance) const;

    // Rasterisation: cell (r, c) is inside when Qt's integer polygon test
    // accepts the point (c, r); only cells of the contour's bounding box are
    // tested. Open contours mark nothing.
    VArray inq_mask(int rows, int cols, Qt::FillRule rule = Qt::OddEvenFill) const;
    VArray inq_mask(const VArray& like, Qt::FillRule rule = Qt::OddEvenFill) const;
    VArray inq_mask(const VImage& like, Qt::FillRule rule = Qt::OddEvenFill) const;
    // The value's low byte on the inside cells.
    VImage inq_mask_image(int rows, int cols, int value, Qt::FillRule rule = Qt::OddEvenFill) const;
    void paint(VImage& image, int value, Qt::FillRule rule = Qt::OddEvenFill) const;
    // height x width: y0 - row, y0 being where the contour crosses the
    // column (its earliest segment that does). Columns the contour does not
    // span hold 0 (reported once).
    VArray inq_vertical_distance_map(int width, int height) const;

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
