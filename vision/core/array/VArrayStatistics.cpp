// VArray statistics: correlation, running sums and products, histograms,
// the numerically stable log-sum-exp family and the smoothness measure.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace TavikVisionLib {

namespace {

// Element (r, c, l) of an array whose reduced dimensions have size 1.
double broadcast(const VArray& m, int r, int c, int l)
{
    // With m of size 1 x 3 x 1, element (4, 2, 0) is read from m(0, 2, 0): one maximum serves its
    // whole column.
    return m.inq(m.inq_no_rows() == 1 ? 0 : r, m.inq_no_cols() == 1 ? 0 : c, m.inq_no_layers() == 1 ? 0 : l);
}

// Per column: each element minus its column's largest element, then exp.
// Empty when the column maxima cannot be had (already reported).
VArray exp_minus_column_max(const VArray& a, VArray& m)
{
    // The maxima go back to the caller too, who must add them again after taking the logarithm.
    m = a.max(0);
    if (m.inq_is_empty())
        return VArray();
    const int rows = a.inq_no_rows();
    const int cols = a.inq_no_cols();
    VArray e(rows, cols);
    // With finite input the exponents are at most 0, so exp cannot overflow, and each column's
    // largest element becomes exactly 1, which keeps its sum at 1 or more.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            e.set(r, c, std::exp(a.inq(r, c) - m.inq(c)));
    return e;
}

}  // namespace

// Covariance over all elements in storage order, divided by both standard deviations. All five
// sizes must agree; a mismatch returns 0.0, the same value as for uncorrelated data, so only the
// reported error tells them apart.
double VArray::inq_cross_corr_coeff(const VArray& other) const
{
    for (int s = 0; s < 5; ++s)
        if (sizes[s] != other.sizes[s]) {
            VError("VArray::inq_cross_corr_coeff -- the arrays must be the same size");
            return 0.0;
        }
    const double mean_a = inq_mean_all();
    const double mean_b = other.inq_mean_all();
    double cov = 0.0;
    for (int i = 0; i < count; ++i)
        cov += (data[i] - mean_a) * (other.data[i] - mean_b);
    cov /= count;
    return cov / (std::sqrt(other.inq_var_all()) * std::sqrt(inq_var_all()));
}

// Dimension 0 sums down the rows, 1 along the columns and 2 through the layers. Any other
// dimension is reported and yields an unsummed copy.
VArray VArray::inq_cumulative_sum(int dim) const
{
    VArray r(*this);
    if (dim < 0 || dim > 2) {
        VError("VArray::inq_cumulative_sum -- not implemented for dimensions greater than two\n");
        return r;
    }
    const int cols = sizes[0];
    const int rows = sizes[1];
    // Counts every plane, including those of the fourth and fifth sizes; the test for 0 avoids
    // dividing by an empty plane.
    const int planes = rows * cols == 0 ? 0 : count / (rows * cols);
    const int64_t plane = int64_t(rows) * cols;
    double* x = r.data;
    if (dim == 0) {
        // Rows must be taken in ascending order: each adds the row above, which already holds its
        // own running sum. A column 1, 2, 3 becomes 1, 3, 6.
        for (int l = 0; l < planes; ++l)
            for (int i = 1; i < rows; ++i) {
                double* row = x + l * plane + int64_t(i) * cols;
                for (int c = 0; c < cols; ++c)
                    row[c] += row[c - cols];
            }
    } else if (dim == 1) {
        for (int64_t i = 0; i < int64_t(planes) * rows; ++i) {
            double* row = x + i * cols;
            for (int c = 1; c < cols; ++c)
                row[c] += row[c - 1];
        }
    } else {
        for (int l = 1; l < planes; ++l) {
            double* p = x + l * plane;
            for (int64_t i = 0; i < plane; ++i)
                p[i] += p[i - plane];
        }
    }
    return r;
}

// Runs through the whole buffer in storage order, carrying on from one row to the next: rows 1, 2
// and 3, 4 give 1, 3 and 6, 10.
VArray VArray::inq_cumulative_sum() const
{
    VArray r(*this);
    for (int k = 1; k < count; ++k)
        r.data[k] += r.data[k - 1];
    return r;
}

VArray VArray::inq_cumulative_product() const
{
    VArray r(*this);
    for (int k = 1; k < count; ++k)
        r.data[k] *= r.data[k - 1];
    return r;
}

// Each value goes to its nearest centre, with bins in ascending order of centre whatever order was
// given. Centres 1, 2, 4 give edges 1.5 and 3; a value of exactly 1.5 falls in the second bin. The
// end bins are open, so outliers are counted there.
VArray VArray::inq_histogram(const VArray& centres) const
{
    if (!centres.inq_is_vector() || centres.inq_count() < 2) {
        VError("VArray::inq_histogram -- bin centers must be vector with at least two elements");
        return VArray();
    }
    if (centres.inq_unique().inq_count() != centres.inq_count()) {
        VError("Array::inq_histogram -- bin centers must all be unique\n");
        return VArray();
    }
    std::vector<double> c(centres.data, centres.data + centres.count);
    std::sort(c.begin(), c.end());
    const int bins = int(c.size());
    std::vector<double> edges(size_t(bins - 1));
    for (int j = 0; j + 1 < bins; ++j)
        edges[size_t(j)] = (c[size_t(j)] + c[size_t(j) + 1]) / 2.0;
    VArray result;
    result.zeros(1, bins);
    // The first edge above x; a NaN compares below none and so counts last.
    for (int i = 0; i < count; ++i) {
        const auto it = std::upper_bound(edges.begin(), edges.end(), data[i]);
        result.data[it - edges.begin()] += 1.0;
    }
    return result;
}

// One bin per integer from lo to hi, in either argument order. For 0 to 3, a value of 7.8 is
// clamped to 4 and counted in the last bin, and -5 in the first; NaN is not counted at all.
VArray VArray::inq_histogram_int(int lo, int hi) const
{
    if (hi < lo)
        std::swap(lo, hi);
    VArray result;
    result.zeros(int(int64_t(hi) - lo + 1), 1);
    if (result.inq_is_empty())
        return result;
    const int last = hi - lo;
    for (int i = 0; i < count; ++i) {
        const double x = data[i];
        if (std::isnan(x))
            continue;
        // Values beyond the ends only need to stay beyond them, and clamping
        // first keeps the rounding inside the int range.
        const int v = VRound(std::min(std::max(x, double(lo) - 1.0), double(hi) + 1.0));
        const int k = v <= lo ? 0 : (v >= hi ? last : v - lo);
        result.data[k] += 1.0;
    }
    return result;
}

// Computes log(sum(exp(x))) over every dimension except dim, which is the one kept. Subtracting
// the maximum first avoids overflow: for two values of 1000 the sum is 1 + 1 = 2, and log(2) +
// 1000 gives about 1000.693.
VArray VArray::inq_exp_sum_log(int dim) const
{
    const int dims = inq_no_dims();
    VArray m(*this);
    for (int d = 0; d < dims; ++d)
        if (d != dim) {
            m = m.max(d);
            if (m.inq_is_empty())
                return VArray();
        }
    VArray e(*this);
    const int rows = sizes[1];
    const int cols = sizes[0];
    const int layers = sizes[2];
    for (int l = 0; l < layers; ++l)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                e.set(r, c, l, std::exp(inq(r, c, l) - broadcast(m, r, c, l)));
    for (int d = 0; d < dims; ++d)
        if (d != dim)
            e = e.sum(d);
    // Both arrays were reduced over the same dimensions, so element i of the sums belongs to
    // element i of the maxima.
    for (int i = 0; i < e.count; ++i)
        e.data[i] = std::log(e.data[i]) + m.data[i];
    return e;
}

VArray VArray::inq_exp_sum_log_col() const
{
    if (inq_no_dims() > 2) {
        VError("VArray::inq_exp_sum_log_col -- must work with 2D array\n");
        return VArray();
    }
    VArray m;
    VArray e = exp_minus_column_max(*this, m);
    if (e.inq_is_empty())
        return VArray();
    VArray s = e.sum(0);
    for (int c = 0; c < s.count; ++c)
        s.data[c] = std::log(s.data[c]) + m.data[c];
    return s;
}

double VArray::inq_exp_sum_log_val() const
{
    // The finite start matters when every element is minus infinity: the differences stay minus
    // infinity instead of NaN, and the result is minus infinity, as it is for an empty array.
    double m = -1e100;
    for (int i = 0; i < count; ++i)
        if (data[i] > m)
            m = data[i];
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += std::exp(data[i] - m);
    return std::log(sum) + m;
}

VArray VArray::inq_exp_sum_norm_col() const
{
    if (inq_no_dims() > 2) {
        VError("VArray::inq_exp_sum_norm_col -- must work with 2D array\n");
        return VArray();
    }
    VArray m;
    VArray e = exp_minus_column_max(*this, m);
    if (e.inq_is_empty())
        return VArray();
    // The maxima are not added back: subtracting one scales its whole column by a common factor,
    // which cancels in the normalisation.
    return e.inq_normalise_columns();
}

// The result is 0 for a flat image and falls below 0 as differences grow. On a 3 x 3 ramp rising
// by 1 per column, the one interior pixel has dx = 2 and dy = 0, so e = 4 / 9 and the result is
// about -0.368.
double VArray::inq_smoothness() const
{
    const int rows = sizes[1];
    const int cols = sizes[0];
    if (count == 0 || rows == 0 || cols == 0)
        return 0.0;
    double e = 0.0;
    // The border is left out for want of neighbours on both sides, though the mean below still
    // divides by all pixels.
    for (int r = 1; r + 1 < rows; ++r)
        for (int c = 1; c + 1 < cols; ++c) {
            const double dy = inq(r + 1, c) - inq(r - 1, c);
            const double dx = inq(r, c + 1) - inq(r, c - 1);
            e += dy * dy + dx * dx;
        }
    e /= double(rows) * cols;
    return std::log(1.0 / (e + 1.0));
}

VArray VArray::inq_integral_image() const
{
    VArray r(*this);
    r.integral_image();
    return r;
}

}  // namespace TavikVisionLib
