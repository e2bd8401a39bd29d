// ContourVec: element access, the list operators, the whole-list queries,
// the masks and the three stored forms.
#include "vision/geometry/contour/ContourVec.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/image/VImage.h"
#include "vision/core/text/VString.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/rect/VRect.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace TavikVisionLib {

namespace {

// The smallest VFile record of a contour: its point count and its flag.
constexpr int64_t min_contour_bytes = 8;

// Applies contour operations across an ordered list of contours and stores that list as XML, as a
// VFile record or in a stream. Operators that change the list loop over its own contours, while
// the shifted, grown, scaled and simplified copies go through this helper, which builds a new list
// in the same order. Queries concatenate, average or filter what the single contours answer, and
// masks form their union. Each stored form carries a count beside the contours, which its reader
// uses to tell where the list ends.
template <typename Op>
ContourVec each(const ContourVec& list, Op&& op)
{
    ContourVec result;
    result.reserve(list.size());
    for (const VContour& c : list)
        result.push_back(op(c));
    return result;
}

}  // namespace

ContourVec::ContourVec(const VContour& c1) { push_back(c1); }

ContourVec::ContourVec(const VContour& c1, const VContour& c2)
{
    push_back(c1);
    push_back(c2);
}

ContourVec::ContourVec(const VContour& c1, const VContour& c2, const VContour& c3)
{
    push_back(c1);
    push_back(c2);
    push_back(c3);
}

// An empty list gives a default contour, so callers that must tell the two apart have to test
// empty() first.
VContour ContourVec::inq_last_contour() const { return empty() ? VContour() : back(); }

VContour ContourVec::pop_first_contour()
{
    if (empty())
        return VContour();
    // Moved out before the erase, which destroys that slot and shifts every later contour down by
    // one index.
    VContour first = std::move(front());
    erase(begin());
    return first;
}

// The index must lie in 0 to size() - 1; it is not checked here, unlike the empty case in
// delete_last_contour.
void ContourVec::delete_contour(int index) { erase(begin() + index); }

void ContourVec::delete_last_contour()
{
    if (!empty())
        pop_back();
}

bool ContourVec::operator==(const ContourVec& other) const
{
    // The sizes are compared first because this form of std::equal reads as many contours from the
    // other list as this one has. Order counts: the same contours in another sequence are not
    // equal.
    return size() == other.size() && std::equal(begin(), end(), other.begin());
}

ContourVec ContourVec::operator+(const ContourVec& other) const
{
    ContourVec r = *this;
    r.insert(r.end(), other.begin(), other.end());
    return r;
}

ContourVec ContourVec::operator+(const VContour& contour) const
{
    ContourVec r = *this;
    r.push_back(contour);
    return r;
}

ContourVec ContourVec::operator+=(const ContourVec& other)
{
    // A copy first: the other list may be this one.
    const ContourVec added = other;
    insert(end(), added.begin(), added.end());
    return *this;
}

ContourVec ContourVec::operator+=(const VContour& contour)
{
    push_back(contour);
    return *this;
}

ContourVec& ContourVec::operator*=(double factor)
{
    for (VContour& c : *this)
        c *= factor;
    return *this;
}

ContourVec& ContourVec::operator+=(const VPoint2D& offset)
{
    for (VContour& c : *this)
        c += offset;
    return *this;
}

ContourVec& ContourVec::operator-=(const VPoint2D& offset)
{
    for (VContour& c : *this)
        c -= offset;
    return *this;
}

ContourVec ContourVec::operator-(const VPoint2D& offset) const
{
    return each(*this, [&](const VContour& c) { return c - offset; });
}

ContourVec ContourVec::inq_grown(double distance) const
{
    return each(*this, [&](const VContour& c) { return c.inq_grown(distance); });
}

ContourVec ContourVec::inq_scaled(double sx, double sy) const
{
    return each(*this, [&](const VContour& c) { return c.inq_scaled(sx, sy); });
}

ContourVec ContourVec::inq_simplified(double tolerance) const
{
    return each(*this, [&](const VContour& c) { return c.inq_simplified(tolerance); });
}

std::vector<VPoint2D> ContourVec::inq_all_points() const
{
    std::vector<VPoint2D> points;
    for (const VContour& c : *this)
        points.insert(points.end(), c.contour_points.begin(), c.contour_points.end());
    return points;
}

std::vector<VLineSegment2D> ContourVec::inq_line_segments() const
{
    std::vector<VLineSegment2D> segments;
    for (const VContour& c : *this) {
        const std::vector<VLineSegment2D> s = c.inq_line_segments();
        segments.insert(segments.end(), s.begin(), s.end());
    }
    return segments;
}

double ContourVec::inq_mean_segment_length() const
{
    if (empty()) {
        VError("ContourVec::inq_mean_segment_length -- the list has no contours\n");
        return 0.0;
    }
    double sum = 0.0;
    for (const VContour& c : *this)
        sum += c.inq_mean_segment_length();
    // Each contour weighs the same, however many segments it has: means of 2 and 4 give 3 even if
    // the second contour has ten times as many segments.
    return sum / double(size());
}

// Compares the contours' mean segment lengths, not their longest single segments. The result is
// also 0 for an empty list or when no mean is above 0, so it is an index to use only after
// checking that the list has contours.
int ContourVec::inq_longest_segment_contour() const
{
    int best = 0;
    double best_length = 0.0;
    for (size_t i = 0; i < size(); ++i) {
        const double length = (*this)[i].inq_mean_segment_length();
        // The strict comparison lets the earliest contour win a tie: means of 3, 5 and 5 give
        // index 1.
        if (length > best_length) {
            best_length = length;
            best = int(i);
        }
    }
    return best;
}

// Samples the bounds on a grid of step 1 and keeps the points whose signed distance to every
// contour is below the threshold, ordered by the sum of those distances. The first contour sees
// the whole grid and each later one only the survivors, so the cost falls as points drop out.
std::vector<VPoint2D> ContourVec::inq_points_near_all_contours(const VRect& bounds, double threshold) const
{
    std::vector<VPoint2D> result;
    if (empty())
        return result;
    std::vector<std::pair<double, VPoint2D>> candidates;
    const VContour& first = front();
    const double x0 = bounds.inq_min_x();
    const double x1 = bounds.inq_max_x();
    const double y0 = bounds.inq_min_y();
    const double y1 = bounds.inq_max_y();
    // The grid starts at the minimum corner and leaves out the maximum edge: x from 0.5 to 3 gives
    // 0.5, 1.5 and 2.5.
    for (int i = 0; x0 + i < x1; ++i) {
        for (int j = 0; y0 + j < y1; ++j) {
            const VPoint2D p(x0 + i, y0 + j);
            const double d = first.inq_signed_distance(p, true);
            // The sign is kept, so with a positive threshold any negative distance passes, however
            // large its magnitude.
            if (d < threshold)
                candidates.emplace_back(d, p);
        }
    }
    for (size_t k = 1; k < size() && !candidates.empty(); ++k) {
        const VContour& c = (*this)[k];
        size_t kept = 0;
        for (size_t i = 0; i < candidates.size(); ++i) {
            const double d = c.inq_signed_distance(candidates[i].second, true);
            if (d < threshold) {
                // Compacts in place: kept never runs ahead of i, so no candidate is overwritten
                // before it has been tested.
                candidates[kept] = candidates[i];
                candidates[kept].first += d;
                ++kept;
            }
        }
        candidates.resize(kept);
    }
    // Smallest sum first: distances of 1.5 and -3 add up to -1.5 and come before a sum of 0. Being
    // stable, the sort leaves equal sums in grid order, x in the outer loop and y in the inner.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    result.reserve(candidates.size());
    for (const auto& c : candidates)
        result.push_back(c.second);
    return result;
}

VArray ContourVec::inq_mask(int rows, int cols, Qt::FillRule rule) const
{
    // Negative sizes are clamped to 0 before the array is made.
    VArray mask(std::max(rows, 0), std::max(cols, 0));
    for (const VContour& c : *this) {
        // The fill rule acts within one contour at a time, so a contour lying inside another does
        // not cut a hole in it. Where contours overlap the mask holds 1, not a sum.
        const VArray m = c.inq_mask(rows, cols, rule);
        const double* src = m.inq_data_ptr();
        double* dst = mask.inq_data_ptr();
        for (int i = 0; i < m.inq_count(); ++i)
            if (src[i] != 0.0)
                dst[i] = 1.0;
    }
    return mask;
}

VArray ContourVec::inq_mask(const VArray& like, Qt::FillRule rule) const
{
    return inq_mask(like.inq_no_rows(), like.inq_no_cols(), rule);
}

VArray ContourVec::inq_mask(const VImage& like, Qt::FillRule rule) const
{
    return inq_mask(like.inq_no_rows(), like.inq_no_cols(), rule);
}

VImage ContourVec::inq_mask_image(int rows, int cols, int value, Qt::FillRule rule) const
{
    // Handled apart because front() below needs a contour; the result still has the requested
    // size, with negatives taken as 0.
    if (empty())
        return VImage(std::max(rows, 0), std::max(cols, 0));
    VImage image = front().inq_mask_image(rows, cols, value, rule);
    // Starts at 1, since the first contour has already been drawn in creating the image.
    for (size_t i = 1; i < size(); ++i)
        (*this)[i].paint(image, value, rule);
    return image;
}

void ContourVec::paint(VImage& image, int value, Qt::FillRule rule) const
{
    for (const VContour& c : *this)
        c.paint(image, value, rule);
}

VXmlNode ContourVec::write_to_xml(VXmlDoc* destination) const
{
    // A built node with its own document; the caller gets it into a real one by copying it there.
    VXmlNode node(destination, VString("ContourVec"));
    node.add_property("no_contours", int(size()));
    for (const VContour& c : *this)
        node.add_child(c.write_to_xml(destination));
    return node;
}

// Replaces the list with the node's children in document order. Without no_contours every child is
// read and the result is true. With a count of 2 and three children, two are read and the result
// is true; with a count of 3 and two children, both are kept and the result is false.
bool ContourVec::read_from_xml(const VXmlNode& node)
{
    clear();
    unsigned int count = 0;
    const bool counted = node.inq_prop_val("no_contours", count);
    unsigned int read = 0;
    for (VXmlNode child = node.inq_first_child(); !child.inq_is_empty() && (!counted || read < count);
         child = child.inq_next_sibling(), ++read) {
        VContour c;
        // The reader's result is not tested: the contour takes its place either way, so list
        // indices match the children's positions.
        c.read_from_xml(child);
        push_back(std::move(c));
    }
    return !counted || read == count;
}

bool ContourVec::write(VFile& file) const
{
    // The count goes first because read needs it before the first contour. A failure further on
    // leaves what was already written in the file.
    if (!file.write(int(size())))
        return false;
    for (const VContour& c : *this)
        if (!c.write(file))
            return false;
    return true;
}

bool ContourVec::read(VFile& file)
{
    int count = 0;
    if (!file.read(count))
        return false;
    if (count <= 0)
        return true;
    // Refuses an impossible count before any contour is read: 100 contours need at least 800
    // bytes. The multiplication is done in 64 bits because a large count times 8 exceeds the int
    // range.
    if (int64_t(count) * min_contour_bytes > file.inq_bytes_left()) {
        VError("ContourVec::read -- the count in the file exceeds the bytes left\n");
        return false;
    }
    for (int i = 0; i < count; ++i) {
        VContour c;
        // A failure here ends the read, and the contours already added stay in the list.
        if (!c.read(file))
            return false;
        push_back(std::move(c));
    }
    return true;
}

void ContourVec::write(ZWStream& stream) const
{
    // A fixed 32-bit count, matching the read_int32 at the start of the stream reader.
    stream.write_int32(int32_t(size()));
    for (const VContour& c : *this)
        c.write(stream);
}

bool ContourVec::read(ZRStream& stream)
{
    clear();
    int32_t count = 0;
    if (!stream.read_int32(count))
        return false;
    // The count is not trusted for room: each contour must arrive before
    // it is kept, so a damaged count ends at the stream's end.
    for (int32_t i = 0; i < count; ++i) {
        VContour c;
        // On failure the list keeps the contours that arrived complete, so a false result does not
        // mean an empty list.
        if (!c.read(stream))
            return false;
        push_back(std::move(c));
    }
    return true;
}

}  // namespace TavikVisionLib
