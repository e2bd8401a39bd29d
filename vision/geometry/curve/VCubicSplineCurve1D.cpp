/*
 * Fits, evaluates, cuts and stores a one-dimensional piecewise cubic. A fit runs from set through
 * input checks and a builder, which writes the interpolation and continuity conditions as linear
 * equations, to a solver whose result becomes one power-form cubic per segment. The uniform
 * builder leaves d out of the unknowns, since d is the data value at the segment's start; the
 * offset builder has to solve for it. Evaluation goes through locate, which needs at least one
 * segment. The binary readers fill a local list and move it in at the end, whereas set and
 * read_from_xml clear the segments first.
 */
#include "vision/geometry/curve/VCubicSplineCurve1D.h"

#include "foundation/streams/ZWStream.h"
#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VString.h"
#include "vision/core/files/VFile.h"
#include "vision/core/sparse/VSparseMatrix.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/curve/VBezierCurve1D.h"
#include "vision/geometry/curve/VCurveRecords.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// Bytes of one segment's VFile record: four doubles.
constexpr int64_t segment_record_bytes = 32;

// The builders index the data as one run of values, so a column or a matrix is refused here. A
// single value passes as 1 x 1 and is left to check_count.
bool check_row(const VArray& data)
{
    if (data.inq_is_empty() || data.inq_no_dims() > 2 || data.inq_no_rows() != 1) {
        VError("VCubicSplineCurve1D::set -- the data must be a 1D row vector\n");
        return false;
    }
    return true;
}

bool check_count(int n, bool closed, bool uniform)
{
    // The open uniform system writes equations for segments 0 and 1 explicitly, so it needs two
    // segments and hence three values. Two values are enough for a closed curve, which gets the
    // segments 0 to 1 and 1 back to 0, and for an open offset fit, which works with a single
    // segment.
    const int needed = uniform && !closed ? 3 : 2;
    if (n < needed) {
        VError("VCubicSplineCurve1D::set -- too few data values for the fit\n");
        return false;
    }
    return true;
}

bool check_offsets(const VArray& data, const VArray& offsets, bool closed)
{
    // A count mismatch keeps the loop from starting, so the range test does not index the wrong
    // number of offsets.
    bool valid = offsets.inq_count() == data.inq_count();
    for (int i = 0; valid && i < offsets.inq_count(); ++i)
        valid = offsets.inq(i) >= 0.0 && offsets.inq(i) <= 1.0;
    // The last value of an open curve has no segment of its own and is placed at the end of the
    // last one, so its offset is not used and must be 0. The index needs a non-empty array, which
    // check_row, run earlier by the builder, ensures.
    if (valid && !closed)
        valid = offsets.inq(offsets.inq_count() - 1) == 0.0;
    if (!valid)
        VError("VCubicSplineCurve1D::set -- offsets are not valid \n");
    return valid;
}

// Column of coefficient w (0 a, 1 b, 2 c) of segment k in the open uniform
// system, whose first segment has no b.
int open_index(int k, int w) { return k == 0 ? (w == 0 ? 0 : 1) : 2 + 3 * (k - 1) + w; }

// The equations come grouped by kind (values, slopes, curvatures), which
// puts the rows of one segment far apart. Ordered by the first unknown they
// touch, the rows of each segment stand together, the matrix is banded and
// the sparse LU's factors stay narrow. Reordering equations changes nothing
// in the solution.
void order_rows_by_first_unknown(VSparseMatrix& a, VArray& rhs)
{
    const int rows = a.inq_no_rows();
    const std::vector<int>& r = a.inq_row_indices();
    const std::vector<int>& c = a.inq_col_indices();
    const std::vector<double>& v = a.inq_values();
    // Starts at the column count, one past the last column, so that the first entry of a row
    // lowers it.
    std::vector<int> first(static_cast<size_t>(rows), a.inq_no_cols());
    for (size_t k = 0; k < r.size(); ++k)
        first[size_t(r[k])] = std::min(first[size_t(r[k])], c[k]);
    std::vector<int> order(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i)
        order[size_t(i)] = i;
    // Stability keeps value, slope and curvature equations in that order within a segment. For
    // four open values the first unknowns are 0 2 5 0 2 0 2 5, which gives the row order 0 3 5 1 4
    // 6 2 7.
    std::stable_sort(order.begin(), order.end(), [&first](int x, int y) { return first[size_t(x)] < first[size_t(y)]; });
    // The inverse of order: order names the old row at a new place, which the right side needs,
    // and position names the new place of an old row, which the matrix entries need.
    std::vector<int> position(static_cast<size_t>(rows));
    VArray ordered_rhs(rows, 1);
    for (int i = 0; i < rows; ++i) {
        position[size_t(order[size_t(i)])] = i;
        ordered_rhs.set(i, rhs.inq(order[size_t(i)]));
    }
    VSparseMatrix ordered(rows, a.inq_no_cols());
    for (size_t k = 0; k < r.size(); ++k)
        ordered.set(position[size_t(r[k])], c[k], v[k]);
    // r, c and v refer into a, so a may be replaced only after the copy loop has read them.
    a = std::move(ordered);
    rhs = std::move(ordered_rhs);
}

}  // namespace

VCubicSplineCurve1D::VCubicSplineCurve1D(const VArray& data, bool is_closed) { set(data, is_closed); }

VCubicSplineCurve1D::VCubicSplineCurve1D(const VArray& data, const VArray& offsets, bool is_closed)
{
    set(data, offsets, is_closed);
}

// Converts piece by piece without a fit, so segment numbering and the closed flag carry over from
// the Bezier curve.
VCubicSplineCurve1D::VCubicSplineCurve1D(const VBezierCurve1D& bezier) : closed(bezier.inq_closed())
{
    const int n = bezier.inq_no_segments();
    segments.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        segments.emplace_back(bezier.inq_bezier(unsigned(i)));
}

// Collects the conditions in three groups, reorders the rows and then adds eps. On refused input
// it returns before touching a or rhs.
bool VCubicSplineCurve1D::build_uniform_system(const VArray& data, bool is_closed, double eps, VSparseMatrix& a,
                                               VArray& rhs)
{
    if (!check_row(data) || !check_count(data.inq_count(), is_closed, true))
        return false;
    const int N = data.inq_count();
    const double* y = data.inq_data_ptr();
    if (is_closed) {
        // A closed curve has N segments with a, b and c each. Rows 0 to N - 1 hold the values, the
        // next N the slopes and the last N the curvatures.
        const int V = 3 * N;
        a = VSparseMatrix(V, V);
        rhs = VArray(V, 1);
        for (int k = 0; k < N; ++k) {
            // The last segment joins back to the first: with N = 4, segment 3 is followed by
            // segment 0.
            const int next = (k + 1) % N;
            // p(1) - p(0) is a + b + c, which must equal the step to the next value.
            a.set(k, 3 * k, 1.0);
            a.set(k, 3 * k + 1, 1.0);
            a.set(k, 3 * k + 2, 1.0);
            rhs.set(k, y[next] - y[k]);
            // The slope at the end, 3a + 2b + c, equals the next segment's slope at its start, c.
            // As N is at least 2, next differs from k and the four entries have separate columns.
            const int r1 = N + k;
            a.set(r1, 3 * k, 3.0);
            a.set(r1, 3 * k + 1, 2.0);
            a.set(r1, 3 * k + 2, 1.0);
            a.set(r1, 3 * next + 2, -1.0);
            // The second derivative at the end, 6a + 2b, equals 2b of the next segment.
            const int r2 = 2 * N + k;
            a.set(r2, 3 * k, 6.0);
            a.set(r2, 3 * k + 1, 2.0);
            a.set(r2, 3 * next + 1, -2.0);
        }
    } else {
        // N - 1 segments with three unknowns, less the missing b of the first. The equations
        // match: N - 1 values, N - 2 slopes, N - 2 curvatures and one end condition, so 3 + 2 + 2
        // + 1 = 8 for N = 4.
        const int V = 3 * N - 4;
        a = VSparseMatrix(V, V);
        rhs = VArray(V, 1);
        int r = 0;
        // Segment 0 is written apart from the loops because it has no b column; zero curvature at
        // the start is built in that way and needs no equation.
        a.set(r, open_index(0, 0), 1.0);
        a.set(r, open_index(0, 2), 1.0);
        rhs.set(r++, y[1] - y[0]);
        for (int k = 1; k <= N - 2; ++k, ++r) {
            for (int w = 0; w < 3; ++w)
                a.set(r, open_index(k, w), 1.0);
            rhs.set(r, y[k + 1] - y[k]);
        }
        a.set(r, open_index(0, 0), 3.0);
        a.set(r, open_index(0, 2), 1.0);
        a.set(r++, open_index(1, 2), -1.0);
        // Stops at N - 3 because the last segment, N - 2, has no follower. With three values the
        // loop is empty and the join written above is the sole one.
        for (int k = 1; k <= N - 3; ++k, ++r) {
            a.set(r, open_index(k, 0), 3.0);
            a.set(r, open_index(k, 1), 2.0);
            a.set(r, open_index(k, 2), 1.0);
            a.set(r, open_index(k + 1, 2), -1.0);
        }
        a.set(r, open_index(0, 0), 6.0);
        a.set(r++, open_index(1, 1), -2.0);
        for (int k = 1; k <= N - 3; ++k, ++r) {
            a.set(r, open_index(k, 0), 6.0);
            a.set(r, open_index(k, 1), 2.0);
            a.set(r, open_index(k + 1, 1), -2.0);
        }
        // Zero curvature at the end of the curve: 6a + 2b = 0. For the values 0, 1, 0 the system
        // gives, apart from eps, a = -0.5, c = 1.5 for the first segment and a = 0.5, b = -1.5, c
        // = 0 for the second.
        a.set(r, open_index(N - 2, 0), 6.0);
        a.set(r++, open_index(N - 2, 1), 2.0);
    }
    // The regularisation goes on the diagonal of the ordered system, inside
    // its band (on the diagonal of the grouped one it would tie every
    // segment to one a third of the way along, and the factors would fill
    // in). The solver sums entries at one place, so it goes in as entries of
    // its own.
    order_rows_by_first_unknown(a, rhs);
    for (int i = 0; i < a.inq_no_rows(); ++i)
        a.set(i, i, eps);
    return true;
}

bool VCubicSplineCurve1D::build_offset_system(const VArray& data, const VArray& offsets, bool is_closed, double eps,
                                              VArray& a, VArray& rhs)
{
    // The order matters: check_offsets reads the last offset and relies on check_row having
    // refused empty data.
    if (!check_row(data) || !check_offsets(data, offsets, is_closed) || !check_count(data.inq_count(), is_closed, false))
        return false;
    const int N = data.inq_count();
    const int S = is_closed ? N : N - 1;
    // Closed: S values and 3S joins. Open: S + 1 values, 3(S - 1) joins and two end conditions.
    // Both come to 4S equations for 4S unknowns.
    const int V = 4 * S;
    a = VArray(V, V);
    rhs = VArray(V, 1);
    auto col = [](int k, int w) { return 4 * k + w; };
    int r = 0;
    // Value k at its offset on segment k.
    for (int k = 0; k < S; ++k, ++r) {
        // An offset of 0.5 gives the row 0.125, 0.25, 0.5, 1; an offset of 0 leaves just d =
        // value.
        const double o = offsets.inq(k);
        a.set(r, col(k, 0), o * o * o);
        a.set(r, col(k, 1), o * o);
        a.set(r, col(k, 2), o);
        a.set(r, col(k, 3), 1.0);
        rhs.set(r, data.inq(k));
    }
    if (!is_closed) {
        // The last value at the end of the last segment.
        for (int w = 0; w < 4; ++w)
            a.set(r, col(S - 1, w), 1.0);
        rhs.set(r++, data.inq(N - 1));
    }
    // The joins: value, slope and curvature.
    const int joins = is_closed ? S : S - 1;
    // Value continuity needs its own equations here, because d is an unknown and the data value
    // may lie inside the segment instead of at its start.
    for (int k = 0; k < joins; ++k, ++r) {
        const int next = (k + 1) % S;
        for (int w = 0; w < 4; ++w)
            a.set(r, col(k, w), 1.0);
        a.add(r, col(next, 3), -1.0);
    }
    for (int k = 0; k < joins; ++k, ++r) {
        const int next = (k + 1) % S;
        a.set(r, col(k, 0), 3.0);
        a.set(r, col(k, 1), 2.0);
        a.set(r, col(k, 2), 1.0);
        a.add(r, col(next, 2), -1.0);
    }
    for (int k = 0; k < joins; ++k, ++r) {
        const int next = (k + 1) % S;
        a.set(r, col(k, 0), 6.0);
        a.set(r, col(k, 1), 2.0);
        a.add(r, col(next, 1), -2.0);
    }
    if (!is_closed) {
        // Zero curvature at both ends of an open curve. With two values these rows force a = b =
        // 0, so the single segment is a straight line, apart from eps.
        a.set(r++, col(0, 1), 2.0);
        a.set(r, col(S - 1, 0), 6.0);
        a.set(r++, col(S - 1, 1), 2.0);
    }
    a.add_to_diagonal(eps);
    return true;
}

// Appends to segments and reads closed, so set must have emptied the one and stored the other. The
// data supplies the d that the system left out.
void VCubicSplineCurve1D::take_uniform_solution(const VArray& data, const VArray& x)
{
    const int N = data.inq_count();
    const double* y = data.inq_data_ptr();
    if (closed) {
        for (int k = 0; k < N; ++k)
            segments.emplace_back(x.inq(3 * k), x.inq(3 * k + 1), x.inq(3 * k + 2), y[k]);
        return;
    }
    // The first segment's solution is a and c at places 0 and 1; its b is the 0 that the system
    // assumed.
    segments.emplace_back(x.inq(0), 0.0, x.inq(1), y[0]);
    for (int k = 1; k <= N - 2; ++k)
        segments.emplace_back(x.inq(open_index(k, 0)), x.inq(open_index(k, 1)), x.inq(open_index(k, 2)), y[k]);
}

void VCubicSplineCurve1D::take_offset_solution(const VArray& x)
{
    const int S = x.inq_count() / 4;
    for (int k = 0; k < S; ++k)
        segments.emplace_back(x.inq(4 * k), x.inq(4 * k + 1), x.inq(4 * k + 2), x.inq(4 * k + 3));
}

void VCubicSplineCurve1D::set(const VArray& data, bool is_closed)
{
    // Cleared before the checks, so refused input leaves an empty curve and not the previous fit.
    segments.clear();
    VSparseMatrix a;
    VArray rhs;
    if (!build_uniform_system(data, is_closed, epsilon, a, rhs))
        return;
    // Stored once the input is accepted and before take_uniform_solution, which picks the layout
    // of the solution by it.
    closed = is_closed;
    const VArray x = a.solve_equations(rhs);
    // A solution of another length counts as a failed solve; indexing it by segment would then be
    // wrong.
    if (x.inq_count() != rhs.inq_count()) {
        VError("VCubicSplineCurve1D::set -- the fitting system could not be solved\n");
        return;
    }
    take_uniform_solution(data, x);
}

void VCubicSplineCurve1D::set(const VArray& data, const VArray& offsets, bool is_closed)
{
    segments.clear();
    VArray a, rhs;
    if (!build_offset_system(data, offsets, is_closed, epsilon, a, rhs))
        return;
    closed = is_closed;
    const VArray x = VArray::solve_least_squares(a, rhs);
    if (x.inq_count() != rhs.inq_count()) {
        VError("VCubicSplineCurve1D::set -- the fitting system could not be solved\n");
        return;
    }
    take_offset_solution(x);
}

// Requires a non-empty list, since it may return segments.back(); the callers test for that. The
// reference points into segments and lasts until the list changes.
const VCubicSpline1D& VCubicSplineCurve1D::locate(double x, const char* out_of_range, double& t) const
{
    const int n = int(segments.size());
    if (x < 0.0 || x > double(n)) {
        VError("%s", out_of_range);
        x = std::clamp(x, 0.0, double(n));
    }
    const int i = int(std::floor(x));
    // x = n has no segment starting there and belongs to the end of the last one. With n = 3, x =
    // 2.25 gives segment 2 at t = 0.25 and x = 3 gives segment 2 at t = 1.
    if (i >= n) {
        t = 1.0;
        return segments.back();
    }
    t = x - double(i);
    return segments[size_t(i)];
}

double VCubicSplineCurve1D::inq_position(double x) const
{
    if (segments.empty()) {
        VError("VCubicSplineCurve1D::inq_position -- curve has no segments");
        return 0.0;
    }
    double t = 0.0;
    const VCubicSpline1D& s =
        locate(x, "VCubicSplineCurve1D::inq_position -- the curve parameter is out of range -- clipping\n", t);
    return s.inq_position(t);
}

double VCubicSplineCurve1D::inq_deriv(double x) const
{
    if (segments.empty()) {
        VError("VCubicSplineCurve1D::inq_deriv -- curve has no segments");
        return 0.0;
    }
    double t = 0.0;
    const VCubicSpline1D& s =
        locate(x, "VCubicSplineCurve1D::inq_deriv -- the curve parameter is out of range -- clipping\n", t);
    return s.inq_deriv(t);
}

double VCubicSplineCurve1D::inq_knot(unsigned i) const
{
    if (segments.empty()) {
        VError("VCubicSplineCurve1D::inq_knot -- curve has no segments\n");
        return 0.0;
    }
    // p(0) is d, and p(1) is the sum of the four coefficients, so no evaluation is needed.
    if (i < segments.size())
        return segments[i].inq_d();
    const VCubicSpline1D& s = segments.back();
    return s.inq_a() + s.inq_b() + s.inq_c() + s.inq_d();
}

// An empty curve gives a single row holding 0, after the report from inq_position.
VArray VCubicSplineCurve1D::inq_positions() const
{
    const int n = int(segments.size());
    VArray result(n + 1, 1);
    for (int k = 0; k <= n; ++k)
        result.set(k, inq_position(double(k)));
    return result;
}

// The segments together cover the whole parameter range, so the largest of their maxima is that of
// the curve. An empty curve gives 0 without a report.
double VCubicSplineCurve1D::inq_max() const
{
    if (segments.empty())
        return 0.0;
    double m = segments.front().inq_max();
    for (const VCubicSpline1D& s : segments)
        m = std::max(m, s.inq_max());
    return m;
}

double VCubicSplineCurve1D::inq_min() const
{
    if (segments.empty())
        return 0.0;
    double m = segments.front().inq_min();
    for (const VCubicSpline1D& s : segments)
        m = std::min(m, s.inq_min());
    return m;
}

VCubicSpline1D VCubicSplineCurve1D::inq_spline(unsigned i) const
{
    if (i >= segments.size()) {
        VError("VCubicSplineCurve1D::inq_spline -- index is out of range\n");
        return VCubicSpline1D();
    }
    return segments[i];
}

VCubicSplineCurve1D VCubicSplineCurve1D::inq_sub_curve(double s, double e) const
{
    const int n = int(segments.size());
    if (closed) {
        VError("VCubicSplineCurve1D::inq_sub_curve -- only works for open curves\n");
        return VCubicSplineCurve1D();
    }
    // Written as !(s < e) so that a NaN bound is refused too. An empty curve ends here as well,
    // since e would have to exceed n = 0.
    if (!(s < e) || s < 0.0 || e > double(n)) {
        VError("VCubicSplineCurve1D::inq_sub_curve -- start and end values not valid\n");
        return VCubicSplineCurve1D();
    }
    if (s == 0.0 && e == double(n))
        return *this;
    const int first = int(std::floor(s));
    int last = int(std::floor(e));
    // An end on a knot belongs to the segment before it; otherwise a zero-length piece would
    // follow. From 0.5 to 2, last drops from 2 to 1 and the pieces are 0.5 to 1 of segment 0 and
    // all of segment 1.
    if (double(last) == e)
        --last;
    VCubicSplineCurve1D result;
    for (int i = first; i <= last; ++i) {
        const double from = i == first ? s - i : 0.0;
        const double to = i == last ? e - i : 1.0;
        result.segments.push_back(segments[size_t(i)].inq_sub_curve(from, to));
    }
    return result;
}

VXmlNode VCubicSplineCurve1D::write_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, "SplineCurve1D");
    node.add_property("closed", closed);
    for (const VCubicSpline1D& s : segments)
        node.add_child(s.write_to_xml(destination));
    return node;
}

// Child order is segment order, as write_to_xml lays it down.
bool VCubicSplineCurve1D::read_from_xml(const VXmlNode& element)
{
    segments.clear();
    element.inq_prop_val("closed", closed);
    for (VXmlNode child = element.inq_first_child(); !child.inq_is_empty(); child = child.inq_next_sibling()) {
        VCubicSpline1D s;
        s.read_from_xml(child);
        segments.push_back(s);
    }
    return true;
}

bool VCubicSplineCurve1D::write_to_file(VFile& file) const
{
    if (!file.write(int(segments.size())))
        return false;
    for (const VCubicSpline1D& s : segments)
        if (!s.write_to_file(file))
            return false;
    return true;
}

bool VCubicSplineCurve1D::read_from_file(VFile& file)
{
    int count = 0;
    if (!file.read(count))
        return false;
    // The count is outside input: refused when the rest of the file cannot
    // hold that many segments, before anything is allocated for them.
    if (count < 0 || int64_t(count) * segment_record_bytes > file.inq_bytes_left()) {
        VError("VCubicSplineCurve1D::read_from_file -- the segment count exceeds the bytes left\n");
        return false;
    }
    // Read into a local list, so a record that fails midway leaves the present segments in place.
    std::vector<VCubicSpline1D> list(static_cast<size_t>(count));
    for (VCubicSpline1D& s : list)
        if (!s.read_from_file(file))
            return false;
    segments = std::move(list);
    return true;
}

void VCubicSplineCurve1D::write_to_stream(ZWStream& stream) const
{
    // The count goes first because read_from_stream takes it as the number of records to expect.
    stream.write_int32(int32_t(segments.size()));
    for (const VCubicSpline1D& s : segments)
        s.write_to_stream(stream);
}

bool VCubicSplineCurve1D::read_from_stream(ZRStream& stream)
{
    int32_t count = 0;
    if (!stream.read_int32(count) || count < 0)
        return false;
    // Nothing is set aside for the count: the first segment the stream
    // cannot give ends the read.
    std::vector<VCubicSpline1D> list;
    for (int32_t i = 0; i < count; ++i) {
        VCubicSpline1D s;
        if (!s.read_from_stream(stream))
            return false;
        list.push_back(s);
    }
    segments = std::move(list);
    return true;
}

}  // namespace TavikVisionLib
