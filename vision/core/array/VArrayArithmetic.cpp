// VArray arithmetic: the matrix product, scalar and element-wise operators,
// comparisons, logic, point-wise functions, partial additions and the
// variances about given means.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// Cache blocks of the product: a panel of block_k rows by block_n columns of
// the right operand (256 KiB) stays in the L2 cache while every row of the
// left operand streams past it.
constexpr int block_k = 128;
constexpr int block_n = 256;

// out[i] accumulates a[k] x b(k, i) for k = 0 .. k_count - 1 in that order,
// four terms per pass so the running value stays in a register; the order of
// the additions per element is the plain loop's.
void accumulate_row(double* __restrict out, const double* __restrict a, const double* __restrict b,
                    int64_t b_stride, int k_count, int width)
{
    // Adds onto what out already holds, so the caller has to clear the result before the first
    // block. With k_count = 10, two passes of four cover k = 0 .. 7 and the tail loop below
    // handles 8 and 9.
    int k = 0;
    for (; k + 4 <= k_count; k += 4) {
        const double a0 = a[k], a1 = a[k + 1], a2 = a[k + 2], a3 = a[k + 3];
        // The four rows of b lie b_stride apart, which is the full row length of the right operand
        // and not the block's width.
        const double* __restrict b0 = b + k * b_stride;
        const double* __restrict b1 = b0 + b_stride;
        const double* __restrict b2 = b1 + b_stride;
        const double* __restrict b3 = b2 + b_stride;
        for (int i = 0; i < width; ++i) {
            double t = out[i];
            t = a0 * b0[i] + t;
            t = a1 * b1[i] + t;
            t = a2 * b2[i] + t;
            t = a3 * b3[i] + t;
            out[i] = t;
        }
    }
    // Zero to three terms remain here. They are added one row at a time, after the groups of four,
    // so k still rises without a gap.
    for (; k < k_count; ++k) {
        const double ak = a[k];
        const double* __restrict bk = b + k * b_stride;
        for (int i = 0; i < width; ++i)
            out[i] = ak * bk[i] + out[i];
    }
}

// Builds a new array of a's shape by applying op to each element in storage order; a itself is
// only read. The operators with a scalar and the comparisons with a scalar all go through here.
template <typename Op>
VArray map_elements(const VArray& a, Op op)
{
    VArray r;
    // The buffer covers all five sizes, so four- and five-dimensional
    // arrays get as many elements as the loop below writes.
    r.create_array(a.inq_no_rows(), a.inq_no_cols(), a.inq_no_layers() * a.inq_size(3) * a.inq_size(4));
    // create_array was given the last three sizes folded into one layer count, and resize puts the
    // five sizes back without changing the number of elements. A 2 x 3 array with further sizes 4,
    // 5 and 1 is created as 2 x 3 x 20 and then becomes 2 x 3 x 4 x 5 x 1.
    r.resize(a.inq_no_rows(), a.inq_no_cols(), a.inq_no_layers(), a.inq_size(3), a.inq_size(4));
    const double* __restrict in = a.inq_data_ptr();
    double* __restrict out = r.inq_data_ptr();
    const int n = a.inq_count();
    for (int i = 0; i < n; ++i)
        out[i] = op(in[i]);
    return r;
}

// Pairs elements by storage position and takes the count from a alone, so b must have the same
// size. Each operator that calls this tests inq_same_size first.
template <typename Op>
VArray combine_elements(const VArray& a, const VArray& b, Op op)
{
    VArray r;
    // The buffer covers all five sizes, so four- and five-dimensional
    // arrays get as many elements as the loop below writes.
    r.create_array(a.inq_no_rows(), a.inq_no_cols(), a.inq_no_layers() * a.inq_size(3) * a.inq_size(4));
    r.resize(a.inq_no_rows(), a.inq_no_cols(), a.inq_no_layers(), a.inq_size(3), a.inq_size(4));
    const double* __restrict x = a.inq_data_ptr();
    const double* __restrict y = b.inq_data_ptr();
    double* __restrict out = r.inq_data_ptr();
    const int n = a.inq_count();
    for (int i = 0; i < n; ++i)
        out[i] = op(x[i], y[i]);
    return r;
}

// Overwrites each element with op of its old value. The shape and the buffer stay as they are, and
// an empty array passes through untouched because the loop does not run.
template <typename Op>
void update_elements(VArray& a, Op op)
{
    double* __restrict p = a.inq_data_ptr();
    const int n = a.inq_count();
    for (int i = 0; i < n; ++i)
        p[i] = op(p[i]);
}

// In-place counterpart of combine_elements, with a as both left operand and destination. The loop
// length comes from a, so callers compare the sizes before they get here.
template <typename Op>
void update_with(VArray& a, const VArray& b, Op op)
{
    double* __restrict p = a.inq_data_ptr();
    const double* __restrict q = b.inq_data_ptr();
    const int n = a.inq_count();
    for (int i = 0; i < n; ++i)
        p[i] = op(p[i], q[i]);
}

// Comparisons and logic give ordinary arrays of 1.0 and 0.0. Such a result can be used directly as
// the column mask of inq_cols, which selects on nonzero.
inline double truth(bool b) { return b ? 1.0 : 0.0; }

}  // namespace

// Matrix product of a rows x inner array and an inner x cols array, computed block by block
// through accumulate_row. Either mismatch is reported and gives a default-constructed array.
VArray VArray::operator*(const VArray& right) const
{
    if (count != 0 && inq_no_dims() > 2) {
        VError("VArray::operator * -- dimensions must be less than or equal to two\n");
        return VArray();
    }
    // sizes[0] counts columns and sizes[1] counts rows, so this compares the left operand's
    // columns with the right operand's rows.
    if (sizes[0] != right.sizes[1]) {
        VError("VArray::operator * -- dimensions of matrices do not agree\n");
        return VArray();
    }
    const int rows = sizes[1], inner = sizes[0], cols = right.sizes[0];
    VArray result;
    // The blocks add into the result, so it has to start at zero. An inner size of 0 therefore
    // gives a product of all zeros.
    result.zeros(rows, cols, 1);
    // The last block in each direction is cut to what is left: 600 columns are taken as widths
    // 256, 256 and 88, and an inner size of 300 as depths 128, 128 and 44.
    for (int i0 = 0; i0 < cols; i0 += block_n) {
        const int width = std::min(block_n, cols - i0);
        // k0 must rise within each column block, because that is what keeps the terms of an
        // element in the order k = 0 .. inner - 1 across blocks.
        for (int k0 = 0; k0 < inner; k0 += block_k) {
            const int depth = std::min(block_k, inner - k0);
            // First element of the panel, row k0 and column i0 of the right operand. The cast
            // comes before the multiplication so that the offset is formed in 64 bits and cannot
            // overflow int.
            const double* b = right.data + int64_t(k0) * cols + i0;
            for (int r = 0; r < rows; ++r)
                accumulate_row(result.data + int64_t(r) * cols + i0, data + int64_t(r) * inner + k0, b,
                               cols, depth, width);
        }
    }
    return result;
}

// Both tests of the plain product are repeated here so that the message names this operator and
// the array is cleared on failure. On success the array takes the shape of the product, which may
// differ from its old one.
VArray& VArray::operator*=(const VArray& right)
{
    if (count != 0 && inq_no_dims() > 2) {
        VError("VArray::operator *= -- dimensions must be less than or equal to two\n");
        clear();
        return *this;
    }
    if (sizes[0] != right.sizes[1]) {
        VError("VArray::operator *= -- dimensions of matrices do not agree\n");
        clear();
        return *this;
    }
    *this = *this * right;
    // The product was built in a separate array before the assignment, so the right operand may be
    // this same array, as in squaring a matrix.
    return *this;
}

VArray VArray::operator+(double x) const { return map_elements(*this, [x](double v) { return v + x; }); }
VArray VArray::operator-(double x) const { return map_elements(*this, [x](double v) { return v - x; }); }
VArray VArray::operator*(double x) const { return map_elements(*this, [x](double v) { return v * x; }); }

VArray VArray::operator/(double x) const
{
    // One division, then a multiplication per element. The last bit can differ from a true
    // quotient: 49 * (1.0 / 49) gives 0.9999999999999999 and not 1.
    const double f = 1.0 / x;
    return map_elements(*this, [f](double v) { return v * f; });
}

VArray& VArray::operator+=(double x)
{
    update_elements(*this, [x](double v) { return v + x; });
    return *this;
}

VArray& VArray::operator-=(double x)
{
    update_elements(*this, [x](double v) { return v - x; });
    return *this;
}

VArray& VArray::operator*=(double x)
{
    update_elements(*this, [x](double v) { return v * x; });
    return *this;
}

VArray& VArray::operator/=(double x)
{
    // Uses the reciprocal just as operator/ does, so both forms round alike.
    const double f = 1.0 / x;
    update_elements(*this, [f](double v) { return v * f; });
    return *this;
}

VArray VArray::operator+(const VArray& b) const
{
    if (!inq_same_size(b)) {
        VError("VArray::operator+ -- the two arrays are not the same size\n");
        return VArray();
    }
    return combine_elements(*this, b, [](double x, double y) { return x + y; });
}

// Subtraction reports and refuses arrays of different sizes as addition
// does, rather than reading past the smaller one.
VArray VArray::operator-(const VArray& b) const
{
    if (!inq_same_size(b)) {
        VError("VArray::operator+ -- the two arrays are not the same size\n");
        return VArray();
    }
    return combine_elements(*this, b, [](double x, double y) { return x - y; });
}

VArray VArray::operator/(const VArray& b) const
{
    if (!inq_same_size(b)) {
        VError("VArray::operator/ -- arrays are not same size - can't do pointwise division\n");
        return VArray();
    }
    return combine_elements(*this, b, [](double x, double y) { return x / y; });
}

// On a size mismatch this array is cleared as well as reported, so its old contents are lost; the
// pointwise_ functions leave it unchanged in the same case.
VArray& VArray::operator+=(const VArray& b)
{
    if (!inq_same_size(b)) {
        VError("VArray::operator+= -- the two arrays are not the same size\n");
        clear();
        return *this;
    }
    update_with(*this, b, [](double x, double y) { return x + y; });
    return *this;
}

VArray& VArray::operator-=(const VArray& b)
{
    if (!inq_same_size(b)) {
        VError("VArray::operator+= -- the two arrays are not the same size\n");
        clear();
        return *this;
    }
    update_with(*this, b, [](double x, double y) { return x - y; });
    return *this;
}

VArray& VArray::operator/=(const VArray& b)
{
    if (!inq_same_size(b)) {
        VError("VArray::operator/= -- arrays are not same size - can't do pointwise division\n");
        clear();
        return *this;
    }
    update_with(*this, b, [](double x, double y) { return x / y; });
    return *this;
}

// The comparisons are exact, with no tolerance, and return a mask of this array's shape: {1, 2, 2}
// == 2 gives {0, 1, 1}. A NaN element gives 0 in all of them except !=, where it gives 1.
VArray VArray::operator==(double x) const { return map_elements(*this, [x](double v) { return truth(v == x); }); }
VArray VArray::operator!=(double x) const { return map_elements(*this, [x](double v) { return truth(v != x); }); }
VArray VArray::operator<(double x) const { return map_elements(*this, [x](double v) { return truth(v < x); }); }
VArray VArray::operator<=(double x) const { return map_elements(*this, [x](double v) { return truth(v <= x); }); }
VArray VArray::operator>(double x) const { return map_elements(*this, [x](double v) { return truth(v > x); }); }
VArray VArray::operator>=(double x) const { return map_elements(*this, [x](double v) { return truth(v >= x); }); }

VArray VArray::operator<(const VArray& b) const
{
    if (!inq_same_size(b)) {
        VError("VArray::operator< -- arrays must be same size\n");
        return VArray();
    }
    return combine_elements(*this, b, [](double x, double y) { return truth(x < y); });
}

VArray VArray::operator<=(const VArray& b) const
{
    if (!inq_same_size(b)) {
        VError("VArray::operator<= -- arrays must be same size\n");
        return VArray();
    }
    return combine_elements(*this, b, [](double x, double y) { return truth(x <= y); });
}

VArray VArray::operator>(const VArray& b) const
{
    if (!inq_same_size(b)) {
        VError("VArray::operator> -- arrays must be same size\n");
        return VArray();
    }
    return combine_elements(*this, b, [](double x, double y) { return truth(x > y); });
}

VArray VArray::operator>=(const VArray& b) const
{
    if (!inq_same_size(b)) {
        VError("VArray::operator>= -- arrays must be same size\n");
        return VArray();
    }
    return combine_elements(*this, b, [](double x, double y) { return truth(x >= y); });
}

// Any nonzero value counts as true, including negative numbers and NaN. Being an overloaded
// operator it does not short-circuit: both operand arrays are evaluated in full before the call.
VArray VArray::operator&&(const VArray& b) const
{
    if (!inq_same_size(b)) {
        VError("VArray::operator && -- arrays not the same size\n");
        return VArray();
    }
    return combine_elements(*this, b, [](double x, double y) { return truth(x != 0.0 && y != 0.0); });
}

VArray VArray::operator||(const VArray& b) const
{
    if (!inq_same_size(b)) {
        VError("VArray::operator || -- arrays not the same size\n");
        return VArray();
    }
    return combine_elements(*this, b, [](double x, double y) { return truth(x != 0.0 || y != 0.0); });
}

// Element-by-element product in place, needed as a separate function because operator* between
// arrays is the matrix product. A size mismatch is reported and leaves the array as it was.
void VArray::pointwise_multiply(const VArray& b)
{
    if (!inq_same_size(b)) {
        VError("VArray:: pointwise_multiply -- dimensions are not compatible\n");
        return;
    }
    update_with(*this, b, [](double x, double y) { return x * y; });
}

void VArray::pointwise_divide(const VArray& b)
{
    if (!inq_same_size(b)) {
        VError("VArray:: pointwise_divide-- dimensions are not compatible\n");
        return;
    }
    update_with(*this, b, [](double x, double y) { return x / y; });
}

void VArray::pointwise_maximum(const VArray& b)
{
    if (!inq_same_size(b)) {
        VError("VArray:: pointwise_maximum-- dimensions are not compatible\n");
        return;
    }
    update_with(*this, b, [](double x, double y) { return VMax(y, x); });
}

void VArray::pointwise_minimum(const VArray& b)
{
    if (!inq_same_size(b)) {
        VError("VArray:: pointwise_minimum-- dimensions are not compatible\n");
        return;
    }
    update_with(*this, b, [](double x, double y) { return VMin(y, x); });
}

void VArray::pointwise_maximum(double x)
{
    update_elements(*this, [x](double v) { return VMax(x, v); });
}

void VArray::pointwise_minimum(double x)
{
    update_elements(*this, [x](double v) { return VMin(x, v); });
}

void VArray::pow(double p)
{
    // std::pow gives NaN for a negative element with a fractional p, and 1 for every element when
    // p is 0.
    update_elements(*this, [p](double v) { return std::pow(v, p); });
}

void VArray::reciprocal()
{
    update_elements(*this, [](double v) { return 1.0 / v; });
}

void VArray::atan()
{
    update_elements(*this, [](double v) { return std::atan(v); });
}

void VArray::clip_min(double x)
{
    // The comparison is false for NaN, so a NaN element stays NaN here and in clip_max.
    update_elements(*this, [x](double v) { return v < x ? x : v; });
}

void VArray::clip_max(double x)
{
    update_elements(*this, [x](double v) { return v > x ? x : v; });
}

// The lower limit is applied first, so the upper one wins if they are crossed: with lo = 10 and hi
// = 3, an element of 5 is raised to 10 and then lowered to 3.
void VArray::clip(double lo, double hi)
{
    clip_min(lo);
    clip_max(hi);
}

void VArray::clip_to_byte_range()
{
    clip(0.0, 255.0);
}

void VArray::add_to_col(int c, VArray v)
{
    // inq_no_dims is asked only when v has elements. A valid v is one column wide and has one
    // element for each row of this array.
    const bool v_is_column = (v.count == 0 || v.inq_no_dims() <= 2) && v.sizes[0] == 1;
    if (!v_is_column || v.count != sizes[1]) {
        VError("VArray::add_to_col -- input is not vector of valid size\n");
        return;
    }
    if (count != 0 && inq_no_dims() > 2) {
        VError("VArray::add_to_col -- only valid for 2D arrays\n");
        return;
    }
    // As unsigned, a negative column turns into a very large number, so this single test refuses
    // both c < 0 and c >= sizes[0].
    if (unsigned(c) >= unsigned(sizes[0])) {
        VError("VArray::add_to_col -- column requested is invalid\n");
        return;
    }
    for (int i = 0; i < sizes[1]; ++i)
        data[c + int64_t(i) * sizes[0]] += v.data[i];
}

// Unlike the overload taking a vector, this one covers every layer: the rows of all layers follow
// one another in memory, so one loop over sizes[1] * sizes[2] lines reaches them all. c must be a
// valid column number.
void VArray::add_to_col(int c, double x)
{
    const int rows_all = sizes[1] * sizes[2];
    for (int i = 0; i < rows_all; ++i)
        data[c + int64_t(i) * sizes[0]] += x;
}

void VArray::add_to_row(int r, double x)
{
    for (int l = 0; l < sizes[2]; ++l) {
        double* row = data + (r + int64_t(l) * sizes[1]) * sizes[0];
        for (int c = 0; c < sizes[0]; ++c)
            row[c] += x;
    }
}

void VArray::add_to_diagonal(double x)
{
    // The diagonal ends at the shorter side, so an array need not be square. Only layer 0 is
    // changed.
    const int n = std::min(sizes[0], sizes[1]);
    for (int i = 0; i < n; ++i)
        data[i + int64_t(i) * sizes[0]] += x;
}

// For each column c, forms the terms of x' M y, with x and y being column c of X and Y. This
// avoids the full product X' M Y, of which only the diagonal would be wanted.
VArray VArray::quadratic_product_array(const VArray& X, const VArray& M, const VArray& Y)
{
    // M has to be square with as many rows as X, and Y has to match X, which also ensures that the
    // product M * Y below has agreeing dimensions.
    const bool shapes_ok = (X.count == 0 || X.inq_no_dims() <= 2) && (M.count == 0 || M.inq_no_dims() <= 2)
                           && Y.inq_no_dims() <= 2 && X.inq_same_size(Y) && M.inq_is_square()
                           && M.sizes[1] == X.sizes[1];
    if (!shapes_ok) {
        VError("VArray::quadratic product array -- the dimensions of the arguments are incompatible\n");
        return VArray();
    }
    // Column c of p is M times y, and the element-wise product with X turns it into terms that
    // total x' M y. For M = diag(2, 3), x = (1, 2) and y = (4, 5), the column is (8, 15), then (8,
    // 30), with the total 38.
    VArray p = M * Y;
    p.pointwise_multiply(X);
    return p.sum(0);
}

void VArray::remove_column_mean()
{
    if (count != 0 && inq_no_dims() > 2) {
        VError("Varray::remove_column_mean -- not implemented for dimensions greater than two\n");
        return;
    }
    *this = inq_subtract_from_columns(mean(1));
}

// Mean squared deviation down each column of each layer, about the mean passed in, which need not
// be the array's own. The divisor is the number of rows, not one less: a column {1, 3} about 2
// gives 1/2 + 1/2 = 1.
VArray VArray::var0(const VArray& mean) const
{
    if (mean.sizes[0] != sizes[0] || mean.sizes[2] != sizes[2] || mean.sizes[1] != 1) {
        VError("VArray::var0 - cannot compute variance as mean is wrong size\n");
        return VArray();
    }
    const int rows = sizes[1], cols = sizes[0], layers = sizes[2];
    VArray v;
    v.zeros(1, cols, layers);
    for (int l = 0; l < layers; ++l) {
        double* out = v.data + int64_t(l) * cols;
        const double* m = mean.data + int64_t(l) * cols;
        // Rows form the outer loop so that the data is read in storage order, with one running sum
        // per column kept in out.
        for (int r = 0; r < rows; ++r) {
            const double* x = data + (r + int64_t(l) * rows) * cols;
            for (int c = 0; c < cols; ++c) {
                const double d = x[c] - m[c];
                out[c] += d * d / rows;
            }
        }
    }
    return v;
}

// Same measure as var0 taken along each row, giving one value per row and layer. The mean must be
// one column wide.
VArray VArray::var1(const VArray& mean) const
{
    if (mean.sizes[1] != sizes[1] || mean.sizes[2] != sizes[2] || mean.sizes[0] != 1) {
        VError("VArray::var1 - cannot compute variance as mean is wrong size\n");
        return VArray();
    }
    const int rows = sizes[1], cols = sizes[0], layers = sizes[2];
    VArray v;
    v.zeros(rows, 1, layers);
    for (int l = 0; l < layers; ++l)
        for (int r = 0; r < rows; ++r) {
            // Rows are numbered through all layers. Since the mean and the result are one column
            // wide, this number is also their element index.
            const int64_t line = r + int64_t(l) * rows;
            const double* x = data + line * cols;
            const double m = mean.data[line];
            double s = 0.0;
            for (int c = 0; c < cols; ++c) {
                const double d = x[c] - m;
                s += d * d / cols;
            }
            v.data[line] = s;
        }
    return v;
}

// Variance across the layers at each row and column position. The mean is a single layer of the
// same rows and columns, and so is the result.
VArray VArray::var2(const VArray& mean) const
{
    if (mean.sizes[1] != sizes[1] || mean.sizes[0] != sizes[0] || mean.sizes[2] != 1) {
        VError("VArray::var2 - cannot compute variance as mean is wrong size\n");
        return VArray();
    }
    const int64_t plane = int64_t(sizes[1]) * sizes[0];
    const int layers = sizes[2];
    VArray v;
    v.zeros(sizes[1], sizes[0], 1);
    // Layers are visited one after another and each adds its share to the whole plane, which is
    // why v has to start zeroed.
    for (int l = 0; l < layers; ++l) {
        const double* x = data + l * plane;
        for (int64_t i = 0; i < plane; ++i) {
            const double d = x[i] - mean.data[i];
            v.data[i] += d * d / layers;
        }
    }
    return v;
}

}  // namespace TavikVisionLib
