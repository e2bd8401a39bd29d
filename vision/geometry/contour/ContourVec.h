#pragma once
// ContourVec: an ordered list of contours, the result of the Boolean
// operations and the container in which several outlines are stored,
// transformed, rasterised and serialised together. It is a std::vector of
// VContour, so everything that takes such a vector takes a list too.
//
// Stored forms: the "ContourVec" XML element (no_contours, then one
// "Contour" child per contour); the VFile record (a 32-bit count, then each
// contour's record); the stream record (a big-endian count, then each
// contour's stream record). Counts read from outside are never trusted for
// allocation: the readers stop at the first contour that cannot be read.
#include "vision/geometry/contour/VContour.h"

#include <vector>

class ZRStream;
class ZWStream;

namespace TavikVisionLib {

class VArray;
class VFile;
class VImage;
class VRect;
class VXmlDoc;
class VXmlNode;

class ContourVec : public std::vector<VContour> {
public:
    ContourVec() = default;
    ContourVec(const std::vector<VContour>& contours) : std::vector<VContour>(contours) {}
    explicit ContourVec(const VContour& c1);
    ContourVec(const VContour& c1, const VContour& c2);
    ContourVec(const VContour& c1, const VContour& c2, const VContour& c3);

    void add_contour(const VContour& contour) { push_back(contour); }
    int inq_no_contours() const { return int(size()); }
    // The index must be valid.
    VContour inq_contour(int index) const { return (*this)[size_t(index)]; }
    // A default (empty, open) contour when the list is empty.
    VContour inq_last_contour() const;
    // Removes and returns the first contour; a default one when empty.
    VContour pop_first_contour();
    // The index must be valid.
    void delete_contour(int index);
    void delete_last_contour();
    bool operator==(const ContourVec& other) const;
    bool operator!=(const ContourVec& other) const { return !(*this == other); }

    ContourVec operator+(const ContourVec& other) const;
    ContourVec operator+(const VContour& contour) const;
    // Append in place and return a copy of the enlarged list.
    ContourVec operator+=(const ContourVec& other);
    ContourVec operator+=(const VContour& contour);
    ContourVec& operator*=(double factor);
    ContourVec& operator+=(const VPoint2D& offset);
    ContourVec& operator-=(const VPoint2D& offset);
    // Every point marked present.
    ContourVec operator-(const VPoint2D& offset) const;
    ContourVec inq_grown(double distance) const;
    ContourVec inq_scaled(double sx, double sy) const;
    ContourVec inq_simplified(double tolerance) const;

    std::vector<VPoint2D> inq_all_points() const;
    std::vector<VLineSegment2D> inq_line_segments() const;
    // The contours' mean segment lengths averaged; 0, reported, for an
    // empty list.
    double inq_mean_segment_length() const;
    // The first contour with the largest mean segment length above 0; 0
    // when there is none.
    int inq_longest_segment_contour() const;
    // Grid points of the bounds (steps of 1 from its minimum corner) whose
    // signed distance (ends extended) to every contour is below the
    // threshold, by summed distance, ascending (grid order on ties).
    std::vector<VPoint2D> inq_points_near_all_contours(const VRect& bounds, double threshold) const;

    // 1.0 where any contour's mask is 1.
    VArray inq_mask(int rows, int cols, Qt::FillRule rule = Qt::OddEvenFill) const;
    VArray inq_mask(const VArray& like, Qt::FillRule rule = Qt::OddEvenFill) const;
    VArray inq_mask(const VImage& like, Qt::FillRule rule = Qt::OddEvenFill) const;
    VImage inq_mask_image(int rows, int cols, int value, Qt::FillRule rule = Qt::OddEvenFill) const;
    void paint(VImage& image, int value, Qt::FillRule rule = Qt::OddEvenFill) const;

    VXmlNode write_to_xml(VXmlDoc* destination) const;
    // Empties the list, then reads no_contours contours from the children
    // in order (names are not compared); true when that many were there. An
    // element without no_contours reads every child.
    bool read_from_xml(const VXmlNode& node);
    // Stops at the first failed write.
    bool write(VFile& file) const;
    // Appends to the present contours. A count the bytes left cannot hold
    // is refused (reported, nothing read); reading stops at the first
    // contour that fails, keeping those read before it.
    bool read(VFile& file);
    void write(ZWStream& stream) const;
    // Empties the list first; stops at the first contour that fails.
    bool read(ZRStream& stream);
};

}  // namespace TavikVisionLib
