#pragma once
// VPoint2DVec: a list of VPoint2D with value semantics. Missing points keep
// their place. Operators that make a new list mark its points present; the
// in-place forms keep each point's flag.
#include "vision/geometry/point/VPoint2D.h"

#include <cstddef>
#include <vector>

class ZRStream;
class ZRunLengthMask;
class ZVector;
class ZWStream;
struct ZDoublePoint;

namespace TavikVisionLib {

class VArray;
class VContour;
class VFile;
class VRect;
class VString;

class VPoint2DVec : public std::vector<VPoint2D> {
public:
    VPoint2DVec() = default;
    VPoint2DVec(const std::vector<VPoint2D>& points) : std::vector<VPoint2D>(points) {}
    explicit VPoint2DVec(int n) : std::vector<VPoint2D>(n > 0 ? std::size_t(n) : 0) {}
    explicit VPoint2DVec(const VPoint2D& p1);
    VPoint2DVec(const VPoint2D& p1, const VPoint2D& p2);
    VPoint2DVec(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3);
    VPoint2DVec(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4);
    VPoint2DVec(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4,
                const VPoint2D& p5);
    // A vector of x0, y0, x1, y1, ... or a 2 x N array, one point per column.
    explicit VPoint2DVec(const VArray& a);
    // The corners: top-left, bottom-left, bottom-right, top-right.
    explicit VPoint2DVec(const VRect& r);
    // The contours' points, contour after contour.
    explicit VPoint2DVec(const VContour& contour);
    explicit VPoint2DVec(const std::vector<VContour>& contours);
    // File-order data: y becomes height - y.
    VPoint2DVec(const std::vector<ZDoublePoint>& points, int height);
    VPoint2DVec(const ZVector& coords, int height);
    VPoint2DVec(const ZVector& coords, const ZRunLengthMask& flags, int height);

    VPoint2DVec operator*(double s) const;
    VPoint2DVec operator+(const VPoint2D& p) const;
    VPoint2DVec operator-(const VPoint2D& p) const;
    VPoint2DVec operator-(const VPoint2DVec& o) const;
    VPoint2DVec inq_add(const VPoint2DVec& o) const;
    void add(const VPoint2DVec& o);
    VPoint2DVec operator*=(double s);
    VPoint2DVec operator+=(const VPoint2D& p);
    VPoint2DVec operator-=(const VPoint2D& p);
    // Concatenation, not pairwise addition.
    VPoint2DVec operator+=(const VPoint2DVec& o);
    VPoint2DVec inq_concat(const VPoint2DVec& o) const;
    bool operator==(const VPoint2DVec& o) const;
    bool operator!=(const VPoint2DVec& o) const { return !(*this == o); }

    VPoint2DVec inq(int first, int last) const;
    bool set(int index, const VPoint2D& p);
    bool set_points(const std::vector<VPoint2D>& points);
    void remove(int index);
    bool inq_contains(const VPoint2D& p) const;
    VPoint2DVec inq_selected(const VArray& mask) const;
    // Every mask index above 0 takes the next source point. Refused, with
    // nothing changed, when an index lies outside this list or the source
    // runs out of points.
    bool set_masked(const VPoint2DVec& source, const VArray& mask);
    VPoint2DVec inq_outside(const VRect& r) const;
    VPoint2DVec inq_outside(const std::vector<VRect>& rs) const;
    void remove_inside(const VRect& r);
    void remove_inside(const std::vector<VRect>& rs);
    // The points within an open box of half-size tolerance about p, in list
    // order. Long lists are scanned in parallel.
    VPoint2DVec inq_near(const VPoint2D& p, double tolerance) const;

    VPoint2D inq_mean() const;
    VPoint2D inq_mean(const VArray& weights) const;
    double inq_max_x(int* index = nullptr) const;
    double inq_max_y(int* index = nullptr) const;
    double inq_min_x(int* index = nullptr) const;
    double inq_min_y(int* index = nullptr) const;
    double inq_min_dist(const VPoint2D& p) const;
    VArray inq_dist(const VPoint2DVec& o) const;

    VArray inq_x_array() const;
    VArray inq_y_array() const;
    VArray inq_xy_column() const;
    // Released by the caller with delete[].
    ZDoublePoint* inq_double_points(int height) const;
    void flip_x(double width);
    VPoint2DVec inq_flipped_x(double width) const;
    void flip_y(double height);

    void write(ZWStream& stream) const;
    // Stops at the first record the stream cannot give.
    bool read(ZRStream& stream);
    // The point-list record of VFile.
    bool write(VFile& file) const;
    bool read(VFile& file);
    void print(const VString& title) const;
};

}  // namespace TavikVisionLib
