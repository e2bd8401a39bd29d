/*
 * Builds, combines, filters, measures and stores lists of points, on top of std::vector.
 * Constructors gather points from arrays, rectangles, contours and flat coordinate lists, and
 * other methods turn the list back into arrays, raw points or a stream. Adding a point shifts the
 * whole list, whereas += with another list appends it; pairwise sums are add and inq_add.
 * Coordinates are used whether or not a point is marked present, except in the conversion to raw
 * double points. Binary operators build new points, which are present, while in-place ones keep
 * the flags. The proximity search may be divided into chunks whose results are joined in list
 * order.
 */
#include "vision/geometry/point/VPoint2DVec.h"

#include "foundation/math/ZDoublePoint.h"
#include "foundation/math/ZVector.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "pixelmaps/map/ZRunLengthMask.h"
#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/text/VString.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/point/VPointChunks.h"
#include "vision/geometry/rect/VRect.h"


#include <algorithm>
#include <cmath>
#include <cstdint>

namespace TavikVisionLib {

VPoint2DVec::VPoint2DVec(const VPoint2D& p1) { push_back(p1); }
VPoint2DVec::VPoint2DVec(const VPoint2D& p1, const VPoint2D& p2) : std::vector<VPoint2D>{p1, p2} {}
VPoint2DVec::VPoint2DVec(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3)
    : std::vector<VPoint2D>{p1, p2, p3}
{
}
VPoint2DVec::VPoint2DVec(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4)
    : std::vector<VPoint2D>{p1, p2, p3, p4}
{
}
VPoint2DVec::VPoint2DVec(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4,
                         const VPoint2D& p5)
    : std::vector<VPoint2D>{p1, p2, p3, p4, p5}
{
}

// Accepts x0, y0, x1, y1, ... as a row or column, or a 2 x N array with x in row 0 and y in row 1.
// A 1 x 4 row gives two points, while a 2 x 2 array gives one point per column. A vector of odd
// length matches neither form, so it is reported and the list stays empty.
VPoint2DVec::VPoint2DVec(const VArray& a)
{
    const int n = a.inq_count();
    if ((a.inq_is_col_vector() || a.inq_is_row_vector()) && n % 2 == 0) {
        reserve(size_t(n / 2));
        for (int i = 0; i + 1 < n; i += 2)
            push_back(VPoint2D(a.inq(i), a.inq(i + 1)));
        return;
    }
    if (a.inq_no_rows() == 2 && a.inq_no_layers() == 1 && a.inq_no_dims() <= 2) {
        const int cols = a.inq_no_cols();
        reserve(size_t(cols));
        for (int j = 0; j < cols; ++j)
            push_back(VPoint2D(a.inq(0, j), a.inq(1, j)));
        return;
    }
    VError("VPoint2DVec::VPoint2DVec (VArray) -- needs 2 x N array or vector \n");
}

VPoint2DVec::VPoint2DVec(const VRect& r) : std::vector<VPoint2D>(r.inq_corners()) {}

VPoint2DVec::VPoint2DVec(const VContour& contour) : std::vector<VPoint2D>(contour.contour_points) {}

VPoint2DVec::VPoint2DVec(const std::vector<VContour>& contours)
{
    // Sizes are summed first so that the points are copied into a single allocation. The contours
    // follow each other in order, and the boundaries between them are not recorded.
    size_t n = 0;
    for (const VContour& c : contours)
        n += c.contour_points.size();
    reserve(n);
    for (const VContour& c : contours)
        insert(end(), c.contour_points.begin(), c.contour_points.end());
}

VPoint2DVec::VPoint2DVec(const std::vector<ZDoublePoint>& points, int height)
{
    reserve(points.size());
    // The flip applies for any height, so a height of 0 negates y. The ZVector constructors below
    // differ: there 0 means no flip.
    for (const ZDoublePoint& p : points)
        push_back(VPoint2D(p.x, height - p.y));
}

VPoint2DVec::VPoint2DVec(const ZVector& coords, int height)
{
    const int n = coords.inq_count();
    // An odd count cannot be split into pairs and gives an empty list, without a report.
    if (n % 2 != 0)
        return;
    reserve(size_t(n / 2));
    for (int i = 0; i + 1 < n; i += 2)
        push_back(VPoint2D(coords[i], height != 0 ? height - coords[i + 1] : coords[i + 1]));
}

VPoint2DVec::VPoint2DVec(const ZVector& coords, const ZRunLengthMask& flags, int height)
{
    const int n = coords.inq_count();
    const int m = flags.inq_count();
    // Needs one flag per coordinate pair; the 64-bit product keeps the doubled count from
    // overflowing. A mismatch gives an empty list without a report.
    if (n % 2 != 0 || int64_t(n) != 2 * int64_t(m))
        return;
    for (int i = 0; i < m; ++i) {
        // Unflagged points are dropped, not stored as missing, so indices no longer match the
        // source: flags 1, 0, 1 give a list of two, with source point 2 at index 1.
        if (flags[i] != 1)
            continue;
        const double y = coords[2 * i + 1];
        push_back(VPoint2D(coords[2 * i], height != 0 ? height - y : y));
    }
}

// Each product is a newly made point, so a missing point comes out present, holding its scaled
// stored coordinates. The + and - operators do the same; use *=, += or -= where the flags must
// survive.
VPoint2DVec VPoint2DVec::operator*(double s) const
{
    VPoint2DVec r;
    r.reserve(size());
    for (const VPoint2D& p : *this)
        r.push_back(p * s);
    return r;
}

VPoint2DVec VPoint2DVec::operator+(const VPoint2D& q) const
{
    VPoint2DVec r;
    r.reserve(size());
    for (const VPoint2D& p : *this)
        r.push_back(p + q);
    return r;
}

VPoint2DVec VPoint2DVec::operator-(const VPoint2D& q) const
{
    VPoint2DVec r;
    r.reserve(size());
    for (const VPoint2D& p : *this)
        r.push_back(p - q);
    return r;
}

VPoint2DVec VPoint2DVec::operator-(const VPoint2DVec& o) const
{
    // Pairs are formed by index, so unequal lengths are reported and give an empty list. inq_add
    // follows the same rule, but add does not.
    if (size() != o.size()) {
        VError("VPoint2DVec::operator-: Attempted to subtract VPoint2DVec of unequal length");
        return VPoint2DVec();
    }
    VPoint2DVec r;
    r.reserve(size());
    for (size_t i = 0; i < size(); ++i)
        r.push_back((*this)[i] - o[i]);
    return r;
}

VPoint2DVec VPoint2DVec::inq_add(const VPoint2DVec& o) const
{
    if (size() != o.size()) {
        VError("VPoint2DVec::inq_add: Attempted to add VPoint2DVec of unequal length");
        return VPoint2DVec();
    }
    VPoint2DVec r;
    r.reserve(size());
    for (size_t i = 0; i < size(); ++i)
        r.push_back((*this)[i] + o[i]);
    return r;
}

// Pairwise sum in place, keeping this list's flags. Unequal lengths are reported, but the common
// part is still summed: 5 points plus 3 changes the first three.
void VPoint2DVec::add(const VPoint2DVec& o)
{
    if (size() != o.size())
        VError("VPoint2DVec::add: Attempted to add VPoint2DVec of unequal length");
    // Points beyond the other list's end stay as they are.
    const size_t n = std::min(size(), o.size());
    for (size_t i = 0; i < n; ++i)
        (*this)[i] += o[i];
}

VPoint2DVec VPoint2DVec::operator*=(double s)
{
    for (VPoint2D& p : *this)
        p *= s;
    return *this;
}

VPoint2DVec VPoint2DVec::operator+=(const VPoint2D& q)
{
    for (VPoint2D& p : *this)
        p += q;
    return *this;
}

VPoint2DVec VPoint2DVec::operator-=(const VPoint2D& q)
{
    for (VPoint2D& p : *this)
        p -= q;
    return *this;
}

// Appends, in contrast to += with a point, which shifts. The copy is needed because vector::insert
// must not be given a range from the vector it grows.
VPoint2DVec VPoint2DVec::operator+=(const VPoint2DVec& o)
{
    const VPoint2DVec tail = o;  // o may be this list
    insert(end(), tail.begin(), tail.end());
    return *this;
}

VPoint2DVec VPoint2DVec::inq_concat(const VPoint2DVec& o) const
{
    VPoint2DVec r = *this;
    r.insert(r.end(), o.begin(), o.end());
    return r;
}

// Compares coordinates exactly and ignores the presence flags, as VPoint2D's own == does. A list
// with a NaN coordinate is not equal even to itself.
bool VPoint2DVec::operator==(const VPoint2DVec& o) const
{
    if (size() != o.size())
        return false;
    for (size_t i = 0; i < size(); ++i)
        if ((*this)[i] != o[i])
            return false;
    return true;
}

VPoint2DVec VPoint2DVec::inq(int first, int last) const
{
    // Both ends are included, so (2, 4) gives three points. Casting to unsigned turns a negative
    // index into a huge one, so one comparison covers both limits. On an empty list every range is
    // refused.
    if (unsigned(first) >= size() || unsigned(last) >= size() || unsigned(last) < unsigned(first)) {
        VError("VPoint2DVec::inq() -- arguments are invalid\n");
        return VPoint2DVec();
    }
    VPoint2DVec r;
    r.assign(begin() + first, begin() + last + 1);
    return r;
}

bool VPoint2DVec::set(int index, const VPoint2D& p)
{
    if (unsigned(index) >= size()) {
        VError("VPoint2DVec::set -- index out of range\n");
        return false;
    }
    (*this)[size_t(index)] = p;
    return true;
}

bool VPoint2DVec::set_points(const std::vector<VPoint2D>& points)
{
    std::vector<VPoint2D>::operator=(points);
    return true;
}

void VPoint2DVec::remove(int index)
{
    // An index out of range is ignored without a report. Later points move down by one, so a
    // caller removing several should go from the highest index to the lowest.
    if (unsigned(index) < size())
        erase(begin() + index);
}

bool VPoint2DVec::inq_contains(const VPoint2D& p) const
{
    for (const VPoint2D& q : *this)
        if (q == p)
            return true;
    return false;
}

VPoint2DVec VPoint2DVec::inq_selected(const VArray& mask) const
{
    VPoint2DVec r;
    const size_t n = std::min(size(), size_t(mask.inq_count()));
    for (size_t i = 0; i < n; ++i)
        if (mask.inq(int(i)) == 1.0)
            r.push_back((*this)[i]);
    return r;
}

bool VPoint2DVec::set_masked(const VPoint2DVec& source, const VArray& mask)
{
    // The first pass only checks and counts, so a refused call leaves the list unchanged.
    const int n = mask.inq_count();
    size_t needed = 0;
    for (int i = 0; i < n; ++i) {
        if (mask.inq(i) > 0) {
            if (size_t(i) >= size()) {
                VError("VPoint2DVec::set_masked -- mask index %d lies outside the list of %zu points\n", i, size());
                return false;
            }
            ++needed;
        }
    }
    if (needed > source.size()) {
        VError("VPoint2DVec::set_masked -- the mask selects %zu points but the source holds %zu\n", needed,
               source.size());
        return false;
    }
    // Source points are consumed in order, not by mask index: mask 0, 1, 0, 1 puts source[0] at
    // index 1 and source[1] at index 3. Source points left over are ignored.
    size_t next = 0;
    for (int i = 0; i < n; ++i)
        if (mask.inq(i) > 0)
            (*this)[size_t(i)] = source[next++];
    return true;
}

VPoint2DVec VPoint2DVec::inq_outside(const VRect& r) const
{
    return inq_outside(std::vector<VRect>{r});
}

// Keeps the points that lie in none of the rectangles, in order and with their flags. An empty
// list of rectangles keeps everything.
VPoint2DVec VPoint2DVec::inq_outside(const std::vector<VRect>& rs) const
{
    VPoint2DVec out;
    for (const VPoint2D& p : *this) {
        bool inside = false;
        for (const VRect& r : rs)
            if (p.inq_is_inside(r)) {
                inside = true;
                break;
            }
        if (!inside)
            out.push_back(p);
    }
    return out;
}

// The filtered list is complete before it is assigned, so this list is not modified while it is
// being read.
void VPoint2DVec::remove_inside(const VRect& r) { *this = inq_outside(r); }
void VPoint2DVec::remove_inside(const std::vector<VRect>& rs) { *this = inq_outside(rs); }

namespace {

void collect_near(const VPoint2D* pts, int64_t begin, int64_t end, double px, double py, double tolerance,
                  std::vector<VPoint2D>& out)
{
    for (int64_t i = begin; i < end; ++i) {
        const VPoint2D& q = pts[i];
        // The neighbourhood is an open square, not a circle: with tolerance 5 an offset of (4, 4)
        // is a hit although its distance is about 5.66, and an offset of (5, 0) is not.
        if (std::fabs(q.x - px) < tolerance && std::fabs(q.y - py) < tolerance)
            out.push_back(q);
    }
}

} // namespace

VPoint2DVec VPoint2DVec::inq_near(const VPoint2D& p, double tolerance) const
{
    VPoint2DVec result;
    const int64_t n = int64_t(size());
    const int chunks = point_chunks::inq_chunk_count(n);
    // With fewer than two chunks the whole list is searched directly, without setting up the
    // shared record.
    if (chunks < 2) {
        collect_near(data(), 0, n, p.x, p.y, tolerance, result);
        return result;
    }
    // Each chunk collects its own hits and the lists are joined afterwards,
    // so no thread waits for another on a hit.
    struct Search {
        // Points into this list's own storage, so the list must not be changed while the search
        // runs.
        const VPoint2D* pts;
        int64_t n;
        int chunks;
        double px, py, tolerance;
        // One hit list per chunk, written by that chunk alone, which is why no lock is needed. The
        // array has a fixed size, so the chunk count must not exceed max_chunks.
        std::vector<VPoint2D> hits[point_chunks::max_chunks];
    } search{data(), n, chunks, p.x, p.y, tolerance, {}};
    // The function captures nothing and gets its data through the context pointer. Each chunk ends
    // where the next starts, so no point is missed or reported twice. The record lives on this
    // stack frame and its hits are read next, so run must return only after all chunks are done.
    point_chunks::run(chunks, [](void* context, int i) {
        Search& s = *static_cast<Search*>(context);
        collect_near(s.pts, point_chunks::chunk_start(s.n, i, s.chunks),
                     point_chunks::chunk_start(s.n, i + 1, s.chunks), s.px, s.py, s.tolerance, s.hits[i]);
    }, &search);
    size_t total = 0;
    for (int i = 0; i < chunks; ++i)
        total += search.hits[i].size();
    result.reserve(total);
    // Joining in chunk order gives the hits in list order, the same result as the undivided
    // search.
    for (int i = 0; i < chunks; ++i)
        result.insert(result.end(), search.hits[i].begin(), search.hits[i].end());
    return result;
}

VPoint2D VPoint2DVec::inq_mean() const
{
    VPoint2D sum(0.0, 0.0);
    for (const VPoint2D& p : *this)
        sum += p;
    // Missing points count with their stored coordinates, both in the sum and in the divisor. An
    // empty list divides 0 by 0 and gives NaN coordinates in a point marked present.
    return sum / double(size());
}

VPoint2D VPoint2DVec::inq_mean(const VArray& weights) const
{
    if (size_t(weights.inq_count()) != size()) {
        VError("VPoint2DVec::inq_mean(const VArray & weights): number of weights not equal to the number of points");
        return VPoint2D();
    }
    VPoint2D sum(0.0, 0.0);
    double total = 0.0;
    for (size_t i = 0; i < size(); ++i) {
        const double w = weights.inq(int(i));
        sum += (*this)[i] * w;
        total += w;
    }
    // Dividing by the total means the weights need not add up to 1: x values 0 and 4 with weights
    // 1 and 3 give 12 / 4 = 3. The weights must not sum to zero.
    return sum / total;
}

namespace {

// Shared scan behind the four limits below; field picks the coordinate and better the direction.
// Only a strictly better value replaces the best, so the first of equal points supplies the index
// and NaN is passed over. If nothing beats start, start is returned and index is left untouched.
template <typename Better>
double extreme(const VPoint2DVec& v, double start, int* index, double VPoint2D::*field, Better better)
{
    double best = start;
    for (size_t i = 0; i < v.size(); ++i) {
        const double value = v[i].*field;
        if (better(value, best)) {
            best = value;
            if (index != nullptr)
                *index = int(i);
        }
    }
    return best;
}

bool greater(double a, double b) { return a > b; }
bool less(double a, double b) { return a < b; }

}  // namespace

// The start values act as limits: an empty list gives -1e20 for a maximum and 1e20 for a minimum.
// Callers that pass index should set it beforehand to recognise that case.
double VPoint2DVec::inq_max_x(int* index) const { return extreme(*this, -1e20, index, &VPoint2D::x, greater); }
double VPoint2DVec::inq_max_y(int* index) const { return extreme(*this, -1e20, index, &VPoint2D::y, greater); }
double VPoint2DVec::inq_min_x(int* index) const { return extreme(*this, 1e20, index, &VPoint2D::x, less); }
double VPoint2DVec::inq_min_y(int* index) const { return extreme(*this, 1e20, index, &VPoint2D::y, less); }

double VPoint2DVec::inq_min_dist(const VPoint2D& p) const
{
    // Also the answer for an empty list or when every point is farther away, matching
    // VPoint2D::inq_closest_segment.
    double best = 1e10;
    for (const VPoint2D& q : *this) {
        const double d = p.inq_dist(q);
        if (d < best)
            best = d;
        // No distance can be below zero, so an exact hit ends the search.
        if (d == 0.0)
            break;
    }
    return best;
}

VArray VPoint2DVec::inq_dist(const VPoint2DVec& o) const
{
    if (size() != o.size()) {
        VError("VPoint2DVec::inq_dist To calculate distances between arrays they must be the same size");
        return VArray();
    }
    VArray r(int(size()), 1);
    for (size_t i = 0; i < size(); ++i)
        r.set(int(i), (*this)[i].inq_dist(o[i]));
    return r;
}

VArray VPoint2DVec::inq_x_array() const
{
    VArray r(int(size()), 1);
    for (size_t i = 0; i < size(); ++i)
        r.set(int(i), (*this)[i].x);
    return r;
}

VArray VPoint2DVec::inq_y_array() const
{
    VArray r(int(size()), 1);
    for (size_t i = 0; i < size(); ++i)
        r.set(int(i), (*this)[i].y);
    return r;
}

// Interleaves the coordinates as x0, y0, x1, y1, ..., the column form that the VArray constructor
// reads back. Flags are not stored, so missing points return as present ones.
VArray VPoint2DVec::inq_xy_column() const
{
    VArray r(int(2 * size()), 1);
    for (size_t i = 0; i < size(); ++i) {
        r.set(int(2 * i), (*this)[i].x);
        r.set(int(2 * i + 1), (*this)[i].y);
    }
    return r;
}

// The caller owns the array and must release it with delete[], also when the list is empty. Its
// length is size(). Missing points become (0, 0), unflipped, and a height of 0 leaves y as it is.
ZDoublePoint* VPoint2DVec::inq_double_points(int height) const
{
    ZDoublePoint* out = new ZDoublePoint[size()];
    for (size_t i = 0; i < size(); ++i)
        out[i] = (*this)[i].to_double_point(height);
    return out;
}

void VPoint2DVec::flip_x(double width)
{
    for (VPoint2D& p : *this)
        p.flip_x(width);
}

VPoint2DVec VPoint2DVec::inq_flipped_x(double width) const
{
    VPoint2DVec r = *this;
    r.flip_x(width);
    return r;
}

// Missing points have their stored y flipped too. Unlike in inq_double_points, a height of 0 is
// not a request to skip the flip: it negates y.
void VPoint2DVec::flip_y(double height)
{
    for (VPoint2D& p : *this)
        p.flip_y(height);
}

void VPoint2DVec::write(ZWStream& stream) const
{
    // The count goes first because read relies on it to know how many point records follow.
    stream.write_int32(int32_t(size()));
    for (const VPoint2D& p : *this)
        p.write(stream);
}

bool VPoint2DVec::read(ZRStream& stream)
{
    // The old contents are gone even if the read then fails. After a failure part way the points
    // already read stay in the list, so the return value must be checked. A negative count runs no
    // iterations and gives an empty list with success.
    clear();
    int32_t count = 0;
    if (!stream.read_int32(count))
        return false;
    // The count comes from outside: each record must be there before it is
    // kept, so a short or lying stream ends the read instead of growing the
    // list by its count.
    for (int32_t i = 0; i < count; ++i) {
        VPoint2D p;
        if (!p.read(stream))
            return false;
        push_back(p);
    }
    return true;
}

bool VPoint2DVec::write(VFile& file) const { return file.write(*this); }

bool VPoint2DVec::read(VFile& file) { return file.read(*this); }

void VPoint2DVec::print(const VString& title) const
{
    VPrint(title);
    VPrint("\n");
    for (const VPoint2D& p : *this)
        VPrint("%3.3f %3.3f", p.x, p.y);
    VPrint("\n");
}

}  // namespace TavikVisionLib
