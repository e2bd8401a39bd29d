#pragma once
// VLineSegment2D: the straight segment between two points, with its direction
// (point_2 - point_1) and length kept up to date by every operation that
// moves an end. Contours are cut into these for their distance, intersection
// and normal questions; rectangles, triangulators and line detection use
// them too. Along the segment the parameter t is 0 at point_1 and 1 at
// point_2.
//
// A segment is degenerate when its length is within 1e-20 of zero; distances
// from a degenerate segment are distances to point_1. The default segment is
// all zero with both ends missing.
#include "vision/geometry/point/VPoint2D.h"

#include <vector>

class QLineF;

namespace TavikVisionLib {

class VArray;
class VRect;
class VXmlDoc;
class VXmlNode;

class VLineSegment2D {
public:
    VPoint2D point_1;
    VPoint2D point_2;
    double length = 0.0;
    VPoint2D direction;

    VLineSegment2D() = default;
    VLineSegment2D(const VPoint2D& p1, const VPoint2D& p2);

    // Both ends as given (flags included), then direction and length.
    void set(const VPoint2D& p1, const VPoint2D& p2);
    void set_point_1(const VPoint2D& p);
    void set_point_2(const VPoint2D& p);
    double inq_length() const { return length; }
    bool is_degenerate() const;

    // Ends equal in x and y; flags are not compared.
    bool operator==(const VLineSegment2D& other) const;
    bool operator!=(const VLineSegment2D& other) const { return !(*this == other); }
    // Both ends moved; direction and length are unchanged by a move.
    VLineSegment2D operator+(const VPoint2D& offset) const;
    VLineSegment2D& operator+=(const VPoint2D& offset);
    VLineSegment2D& operator-=(const VPoint2D& offset);
    // Both ends scaled about the origin (flags kept).
    VLineSegment2D& operator*=(double factor);

    QLineF inq_qline() const;
    // The upright rectangle spanned by the two ends.
    VRect inq_bounding_rect() const;

    VPoint2D inq_mid_point() const;
    VPoint2D inq_point_at(double t) const;
    // Not clamped: the parameter of the foot of the perpendicular.
    double inq_parameter(const VPoint2D& p) const;
    // The foot of the perpendicular on the infinite line.
    VPoint2D inq_projection(const VPoint2D& p) const;
    // The nearest point of the segment; an end is returned with its own flag.
    VPoint2D inq_closest_point(const VPoint2D& p) const;
    VPoint2D inq_unit_direction() const;
    // The direction turned by +90 degrees, unit length; flip turns it the
    // other way.
    VPoint2D inq_normal(bool flip) const;
    // no_seg + 1 points from point_1 to point_2; a count of 0 is reported
    // and gives nothing.
    std::vector<VPoint2D> inq_equidistant_points(unsigned no_seg) const;

    // Distance from p; an end that is extended continues the segment as a
    // ray. t_out receives the unclamped parameter (not for a degenerate
    // segment).
    double inq_distance(const VPoint2D& p, bool extend_start = false, bool extend_end = false,
                        double* t_out = nullptr) const;
    // The same for every point, as a 1 x n array. Long lists run on the
    // worker threads.
    VArray inq_distances(const std::vector<VPoint2D>& points, bool extend_start = false,
                         bool extend_end = false) const;
    // 0 when the segments intersect, else the smallest end-to-segment distance.
    double inq_segment_distance(const VLineSegment2D& other) const;
    // p lies on the segment: no farther from point_1 than the length, and in
    // the segment's direction to within 1e-10 on the cosine.
    bool inq_contains(const VPoint2D& p) const;
    // Shared ends and ends lying on the other segment count as intersecting.
    bool inq_intersects(const VLineSegment2D& other) const;
    // Qt's bounded intersection of the two lines.
    bool inq_intersects_qt(const VLineSegment2D& other) const;
    VPoint2D inq_qt_intersection(const VLineSegment2D& other) const;
    // The crossing of the two infinite lines when the segments intersect,
    // else a missing (0, 0).
    VPoint2D inq_intersection(const VLineSegment2D& other) const;
    bool inq_is_parallel(const VLineSegment2D& other) const;
    bool inq_is_on_positive_side(const VPoint2D& p) const;
    bool inq_is_on_negative_side(const VPoint2D& p) const;
    // Both ends inside the rectangle, or the segment crossing its outline.
    bool inq_touches(const VRect& rect) const;

    // A rows x cols array with 1 on the cells that ceil(length) samples one
    // pixel apart from point_1 fall in.
    VArray inq_mask(int rows, int cols) const;
    // The part inside the rectangle when one end lies inside; the segment
    // itself when both do; the all-zero segment when neither does.
    VLineSegment2D inq_clipped(const VRect& rect) const;

    // Lists of segments. The points where a line crosses the segments, in
    // segment order, ends included.
    static std::vector<VPoint2D> inq_line_crossings(const std::vector<VLineSegment2D>& segments,
                                                    const QLineF& line);
    // The smallest distance from the mid point of a segment of a, along its
    // flipped normal, to where that line crosses b; 1e10 when there is none.
    static double inq_normal_distance(const std::vector<VLineSegment2D>& a, const std::vector<VLineSegment2D>& b);
    static double inq_normal_distance(const std::vector<VLineSegment2D>& a, const VRect& rect);

    // A "LineSegment2D" element with the ends as 2 x 1 arrays point_1 and
    // point_2.
    VXmlNode write_to_xml(VXmlDoc* destination) const;
    // Reads the ends in either form: the 2 x 1 arrays the writer writes, or
    // point attributes (point_1_x, point_1_y, point_1_set_flag). False when
    // an end is missing; direction and length are recomputed in every case.
    bool read_from_xml(const VXmlNode& node);

private:
    void update();
};

// A list of segments kept in a vector, as some records store it.
class LineSegment2DVec {
public:
    std::vector<VLineSegment2D> segments;

    LineSegment2DVec() = default;
    explicit LineSegment2DVec(const std::vector<VLineSegment2D>& s) : segments(s) {}
    void clear() { segments.clear(); }
    void add(const VLineSegment2D& s) { segments.push_back(s); }
    std::vector<VLineSegment2D>& inq_segments() { return segments; }
    const std::vector<VLineSegment2D>& inq_segments() const { return segments; }
    bool operator==(const LineSegment2DVec& other) const { return segments == other.segments; }
};

}  // namespace TavikVisionLib
