// VArray point-wise functions and normalisations: logarithms, roots, powers
// and rounding; point-wise products, quotients, extremes, comparisons and
// logic; rescaling to a range or to bytes; row and column normalisation,
// weighting and standardising.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"

#include <Eigen/Core>

#include <cmath>

namespace TavikVisionLib {

namespace {

// An uninitialised array of a's five sizes.
VArray shaped_like(const VArray& a)
{
    VArray r;
    r.create_array(a.inq_no_rows(), a.inq_no_cols(), a.inq_no_layers() * a.inq_size(3) * a.inq_size(4));
    if (a.inq_size(3) > 1 || a.inq_size(4) > 1)
        r.resize(a.inq_no_rows(), a.inq_no_cols(), a.inq_no_layers(), a.inq_size(3), a.inq_size(4));
    return r;
}

template <typename Op>
VArray map_elements(const VArray& a, Op op)
{
    VArray r = shaped_like(a);
    const double* __restrict in = a.inq_data_ptr();
    double* __restrict out = r.inq_data_ptr();
    const int n = a.inq_count();
    for (int i = 0; i < n; ++i)
        out[i] = op(in[i]);
    return r;
}

template <typename Op>
VArray combine_elements(const VArray& a, const VArray& b, Op op)
{
    VArray r = shaped_like(a);
    const double* __restrict x = a.inq_data_ptr();
    const double* __restrict y = b.inq_data_ptr();
    double* __restrict out = r.inq_data_ptr();
    const int n = a.inq_count();
    for (int i = 0; i < n; ++i)
        out[i] = op(x[i], y[i]);
    return r;
}

inline double truth(bool b) { return b ? 1.0 : 0.0; }

bool more_than_two_dims(const VArray& a) { return a.inq_count() != 0 && a.inq_no_dims() > 2; }

// Divides each column by its signed sum (l2 false) or by its length; a
// column whose sum is exactly 0 stays. The sums run down the rows in order,
// accumulated for all columns at once so the rows are read contiguously.
void normalise_columns_of(VArray& a, bool l2)
{
    const int rows = a.inq_no_rows(), cols = a.inq_no_cols();
    std::vector<double> sums(size_t(cols), 0.0);
    double* s = sums.data();
    for (int r = 0; r < rows; ++r) {
        const double* x = a.inq_data_ptr(r, 0);
        if (l2)
            for (int c = 0; c < cols; ++c)
                s[c] += x[c] * x[c];
        else
            for (int c = 0; c < cols; ++c)
                s[c] += x[c];
    }
    for (int c = 0; c < cols; ++c)
        s[c] = s[c] == 0.0 ? 1.0 : (l2 ? std::sqrt(s[c]) : s[c]);
    for (int r = 0; r < rows; ++r) {
        double* x = a.inq_data_ptr(r, 0);
        for (int c = 0; c < cols; ++c)
            x[c] /= s[c];
    }
}

void normalise_rows_of(VArray& a, bool l2)
{
    const int rows = a.inq_no_rows(), cols = a.inq_no_cols();
    for (int r = 0; r < rows; ++r) {
        double* x = a.inq_data_ptr(r, 0);
        double s = 0.0;
        if (l2)
            for (int c = 0; c < cols; ++c)
                s += x[c] * x[c];
        else
            for (int c = 0; c < cols; ++c)
                s += x[c];
        if (s == 0.0)
            continue;
        if (l2)
            s = std::sqrt(s);
        for (int c = 0; c < cols; ++c)
            x[c] /= s;
    }
}

}  // namespace

namespace {

using Elements = Eigen::Map<Eigen::ArrayXd>;
using ConstElements = Eigen::Map<const Eigen::ArrayXd>;

}  // namespace

// Eigen's vectorised logarithm: as accurate as the C library's and several
// times faster; 0 gives minus infinity and negative values NaN, as there.
VArray VArray::inq_log() const
{
    VArray r = shaped_like(*this);
    Elements(r.data, r.count) = ConstElements(data, count).log();
    return r;
}

VArray VArray::inq_log(double floor_value) const
{
    VArray r = shaped_like(*this);
    const ConstElements x(data, count);
    Elements(r.data, r.count) = (x <= 0.0).select(floor_value, x.log());
    return r;
}

VArray VArray::inq_sqrt() const
{
    return map_elements(*this, [](double x) { return std::sqrt(x); });
}

VArray VArray::inq_square() const
{
    return map_elements(*this, [](double x) { return x * x; });
}

VArray VArray::inq_reciprocal() const
{
    return map_elements(*this, [](double x) { return 1.0 / x; });
}

VArray VArray::inq_round() const
{
    return map_elements(*this, [](double x) { return double(VRound(x)); });
}

VArray VArray::inq_power_pointwise(double p) const
{
    return map_elements(*this, [p](double x) { return std::pow(x, p); });
}

VArray VArray::inq_power_normalization_pointwise(double p) const
{
    if (p <= 0.0 || p > 1.0) {
        VError("VArray::inq_power_normalization_pointwise -- power should be between 0 and 1");
        return VArray();
    }
    return map_elements(*this, [p](double x) {
        // 0 and NaN have no sign and give 0.
        if (x > 0.0)
            return std::pow(x, p);
        return x < 0.0 ? -std::pow(-x, p) : 0.0;
    });
}

VArray VArray::inq_pointwise_maximum(double v) const
{
    return map_elements(*this, [v](double x) { return VMax(v, x); });
}

VArray VArray::inq_pointwise_minimum(double v) const
{
    return map_elements(*this, [v](double x) { return VMin(v, x); });
}

VArray VArray::inq_logical_not() const
{
    return map_elements(*this, [](double x) { return truth(x == 0.0); });
}

VArray VArray::inq_pointwise_multiply(const VArray& other) const
{
    if (!inq_same_size(other)) {
        VError("VArray:: inq_pointwise_multiply -- dimensions are not compatible\n");
        return VArray();
    }
    return combine_elements(*this, other, [](double x, double y) { return x * y; });
}

VArray VArray::inq_pointwise_divide(const VArray& other) const
{
    if (!inq_same_size(other)) {
        VError("VArray:: inq_pointwise_divide-- dimensions are not compatible\n");
        return VArray();
    }
    return combine_elements(*this, other, [](double x, double y) { return x / y; });
}

VArray VArray::inq_pointwise_maximum(const VArray& other) const
{
    if (!inq_same_size(other)) {
        VError("VArray:: inq_pointwise_maximum-- dimensions are not compatible\n");
        return VArray();
    }
    return combine_elements(*this, other, [](double x, double y) { return VMax(y, x); });
}

VArray VArray::inq_pointwise_minimum(const VArray& other) const
{
    if (!inq_same_size(other)) {
        VError("VArray:: inq_pointwise_minimum-- dimensions are not compatible\n");
        return VArray();
    }
    return combine_elements(*this, other, [](double x, double y) { return VMin(y, x); });
}

VArray VArray::inq_pointwise_equal(const VArray& other) const
{
    if (!inq_same_size(other)) {
        // The text names the product; callers and logs know it by that text.
        VError("VArray:: inq_pointwise_multiply -- dimensions are not compatible\n");
        return VArray();
    }
    return combine_elements(*this, other, [](double x, double y) { return truth(x == y); });
}

VArray VArray::inq_logical_and(const VArray& other) const
{
    if (!inq_same_size(other)) {
        VError("VArray::inq_logical_and -- arrays not the same size\n");
        return VArray();
    }
    return combine_elements(*this, other, [](double x, double y) { return truth(x != 0.0 && y != 0.0); });
}

VArray VArray::inq_logical_or(const VArray& other) const
{
    if (!inq_same_size(other)) {
        VError("VArray::inq_logical_or -- arrays not the same size\n");
        return VArray();
    }
    return combine_elements(*this, other, [](double x, double y) { return truth(x != 0.0 || y != 0.0); });
}

// The masks read other element by element, so a shorter other is refused
// rather than read past its end.
VArray VArray::inq_equal_mask(const VArray& other) const
{
    if (other.count < count) {
        VError("VArray::inq_equal_mask -- dimensions are not compatible\n");
        return VArray();
    }
    VArray r;
    r.create_array(sizes[1], sizes[0], sizes[2]);
    const double* x = data;
    const double* y = other.data;
    for (int i = 0; i < r.count; ++i)
        r.data[i] = truth(x[i] == y[i]);
    return r;
}

VArray VArray::inq_not_equal_mask(const VArray& other) const
{
    if (other.count < count) {
        VError("VArray::inq_not_equal_mask -- dimensions are not compatible\n");
        return VArray();
    }
    VArray r;
    r.create_array(sizes[1], sizes[0], sizes[2]);
    const double* x = data;
    const double* y = other.data;
    for (int i = 0; i < r.count; ++i)
        r.data[i] = truth(x[i] != y[i]);
    return r;
}

// A constant array has no spread to scale: it maps to lo, where the formula
// would divide 0 by 0. NaN elements stay NaN either way.
VArray VArray::inq_rescale(double lo, double hi) const
{
    const double min = inq_min_val(), max = inq_max_val();
    if (max == min)
        return map_elements(*this, [lo](double x) { return std::isnan(x) ? x : lo; });
    const double scale = (hi - lo) / (max - min);
    return map_elements(*this, [min, scale, lo](double x) { return ((x - min) * scale) + lo; });
}

// With lo equal to hi the elements above lo still reach 255 and those below
// 0, as their infinities clamp; lo itself maps to 0 instead of 0/0.
VArray VArray::inq_to_byte_range(double lo, double hi) const
{
    if (lo == hi)
        return map_elements(*this, [lo](double x) { return x > lo ? 255.0 : (x <= lo ? 0.0 : x); });
    return map_elements(*this, [lo, hi](double x) { return VClamp((x - lo) * 255.0 / (hi - lo), 0.0, 255.0); });
}

VArray VArray::inq_to_byte_range() const
{
    return inq_to_byte_range(inq_min_val(), inq_max_val());
}

namespace {

// A copy with its columns (or rows) scaled to unit sum (or unit length);
// refused, with the kind's message, beyond two dimensions.
VArray normalised_copy(const VArray& a, bool columns, bool l2)
{
    if (more_than_two_dims(a)) {
        VError(columns ? "VArray::normalise_columns -- operation undefined for arrays of more than two dimensions\n"
                       : "VArray::normalise_rows -- operation undefined for arrays of more than two dimensions\n");
        return VArray();
    }
    VArray r(a);
    if (columns)
        normalise_columns_of(r, l2);
    else
        normalise_rows_of(r, l2);
    return r;
}

}  // namespace

VArray VArray::inq_normalise_columns() const { return normalised_copy(*this, true, false); }
VArray VArray::inq_normalise_columns_l2() const { return normalised_copy(*this, true, true); }
VArray VArray::inq_normalise_rows() const { return normalised_copy(*this, false, false); }
VArray VArray::inq_normalise_rows_l2() const { return normalised_copy(*this, false, true); }

VArray VArray::inq_remove_column_mean() const
{
    if (more_than_two_dims(*this)) {
        VError("Varray::inq_remove_column_mean -- not implemented for dimensions greater than two\n");
        return VArray();
    }
    return inq_subtract_from_columns(mean(1));
}

VArray VArray::inq_weight_columns(const VArray& w) const
{
    if (sizes[2] > 1 || !w.inq_is_row_vector() || w.sizes[0] != sizes[0]) {
        VError("VArray::inq_weight_columns -- operates on 2D matrix with row vector of same no of rows\n");
        return VArray();
    }
    VArray r(*this);
    const int rows = sizes[1], cols = sizes[0];
    for (int i = 0; i < rows; ++i) {
        double* x = r.data + int64_t(i) * cols;
        for (int c = 0; c < cols; ++c)
            x[c] *= w.data[c];
    }
    return r;
}

VArray VArray::inq_weight_rows(const VArray& w) const
{
    if (sizes[2] > 1 || !w.inq_is_col_vector() || w.sizes[1] != sizes[1]) {
        VError("VArray::inq_weight_rows -- operates on 2D matrix with column vector of same no of columns\n");
        return VArray();
    }
    VArray r(*this);
    const int rows = sizes[1], cols = sizes[0];
    for (int i = 0; i < rows; ++i) {
        double* x = r.data + int64_t(i) * cols;
        const double f = w.data[i];
        for (int c = 0; c < cols; ++c)
            x[c] *= f;
    }
    return r;
}

// One mean and one deviation are read per row; shorter arrays are refused
// rather than read past their end.
VArray VArray::inq_standardise_rows(VArray means, VArray stds) const
{
    if (means.count < sizes[1] || stds.count < sizes[1]) {
        VError("VArray::inq_standardise_rows -- dimensions are not compatible\n");
        return VArray();
    }
    VArray r(*this);
    const int rows = sizes[1], cols = sizes[0];
    for (int i = 0; i < rows; ++i) {
        double* x = r.data + int64_t(i) * cols;
        const double m = means.data[i], s = stds.data[i];
        for (int c = 0; c < cols; ++c)
            x[c] = (x[c] - m) / s;
    }
    return r;
}

VArray VArray::inq_standardise_rows() const
{
    const VArray means = mean(1);
    return inq_standardise_rows(means, inq_std(1, means));
}

}  // namespace TavikVisionLib
