// VArray shape predicates and element queries.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace TavikVisionLib {

namespace {

// Answers questions about an array's shape and contents, and turns subscripts into positions in
// the flat element buffer. Slot 0 of the sizes counts columns, slot 1 rows and slot 2 layers. The
// shape tests share two helpers: is_two_dims_at_most lets an empty array through, while
// is_plain_matrix refuses it. The linear indices rest on one storage order, with columns varying
// fastest, then rows, then layers, then the fourth and fifth slots; they do no bounds check.
bool is_two_dims_at_most(const VArray& a)
{
    return a.inq_is_empty() || a.inq_no_dims() <= 2;
}

// Exactly two dimensions: at least two rows, one layer, no fourth or fifth.
bool is_plain_matrix(const VArray& a)
{
    return !a.inq_is_empty() && a.inq_no_rows() >= 2 && a.inq_no_layers() == 1 && a.inq_size(3) <= 1
           && a.inq_size(4) <= 1;
}

}  // namespace

bool VArray::inq_is_binary() const
{
    return std::all_of(data, data + count, [](double x) { return x == 0.0 || x == 1.0; });
}

// A difference exactly equal to the tolerance still passes.
bool VArray::inq_is_close(const VArray& other, double tolerance) const
{
    if (!inq_same_size(other) || count != other.count)
        return false;
    for (int i = 0; i < count; ++i)
        if (std::fabs(data[i] - other.data[i]) > tolerance)
            return false;
    return true;
}

bool VArray::inq_is_equal(const VArray& other) const
{
    // The count test keeps the comparison inside the other buffer. Elements must match exactly, so
    // an array holding a NaN differs even from its own copy.
    if (count != other.count || !inq_same_size(other))
        return false;
    return std::equal(data, data + count, other.data);
}

bool VArray::inq_is_finite() const
{
    return std::all_of(data, data + count, [](double x) { return VIsFinite(x); });
}

bool VArray::inq_is_matrix() const
{
    return is_two_dims_at_most(*this);
}

bool VArray::inq_is_col_vector() const
{
    return is_two_dims_at_most(*this) && sizes[0] == 1;
}

bool VArray::inq_is_row_vector() const
{
    return is_two_dims_at_most(*this) && sizes[1] == 1;
}

bool VArray::inq_is_vector() const
{
    return inq_is_col_vector() || inq_is_row_vector();
}

bool VArray::inq_is_square() const
{
    return is_two_dims_at_most(*this) && sizes[1] == sizes[0];
}

bool VArray::inq_is_identity() const
{
    if (!inq_is_square())
        return false;
    const int n = sizes[0];
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            if (data[c + int64_t(r) * n] != (r == c ? 1.0 : 0.0))
                return false;
    return true;
}

bool VArray::inq_is_rgb() const
{
    return count != 0 && sizes[4] <= 1 && sizes[3] <= 1 && sizes[2] == 3;
}

bool VArray::inq_is_image() const
{
    return inq_is_rgb() || inq_is_matrix();
}

bool VArray::inq_is_wide() const
{
    return is_plain_matrix(*this) && sizes[1] < sizes[0];
}

// Equal sides are neither wide nor portrait, and a single row is not wide either: 1 x 5 fails
// is_plain_matrix.
bool VArray::inq_is_portrait() const
{
    return is_plain_matrix(*this) && sizes[1] > sizes[0];
}

bool VArray::inq_is_zero() const
{
    return std::all_of(data, data + count, [](double x) { return x == 0.0; });
}

double VArray::inq_last() const
{
    if (count == 0) {
        VError("VArray::inq_last -- array is empty\n");
        return -1.0;
    }
    return data[count - 1];
}

double VArray::inq_lin(double position) const
{
    // An empty array is refused for every position from 0 up, because count - 1 is then -1.
    if (position > count - 1 || position < 0.0) {
        VError("VArray::inq_lin) - out of bounds\n");
        return 0.0;
    }
    const int i = int(position);
    const double f = position - i;
    // A whole position returns here, which keeps position count - 1 from reading data[count].
    // Position 2.25 gives 0.75 * data[2] + 0.25 * data[3].
    if (f == 0.0)
        return data[i];
    return (1.0 - f) * data[i] + f * data[i + 1];
}

double VArray::inq_lin_clamped(double position) const
{
    if (position < 0.0)
        position = 0.0;
    // Runs after the lower clamp, so for an empty array the position ends at -1 and inq_lin
    // reports it.
    if (position > count - 1)
        position = count - 1;
    return inq_lin(position);
}

int VArray::inq_max_dim() const
{
    return VMax(VMax(sizes[1], sizes[0]), sizes[2]);
}

int VArray::inq_min_dim() const
{
    return VMin(VMin(sizes[1], sizes[0]), sizes[2]);
}

int VArray::inq_no_zeros() const
{
    return int(std::count(data, data + count, 0.0));
}

int VArray::inq_no_non_zeros() const
{
    return count - inq_no_zeros();
}

double VArray::inq_sparsity() const
{
    // With 3 zeros among 12 elements this is 25, a percentage.
    return inq_no_zeros() * 100.0 / count;
}

bool VArray::inq_is_valid_position(int row, int col) const
{
    return row >= 0 && row < sizes[1] && col >= 0 && col < sizes[0];
}

int VArray::inq_linear_index(int row, int col) const
{
    return col + row * sizes[0];
}

int VArray::inq_linear_index(int row, int col, int layer) const
{
    // With 4 rows of 10 columns, row 2, column 3, layer 1 gives 3 + (2 + 4) * 10 = 63.
    return col + (row + layer * sizes[1]) * sizes[0];
}

int VArray::inq_linear_index(int row, int col, int layer, int i3) const
{
    return col + (row + (layer + i3 * sizes[2]) * sizes[1]) * sizes[0];
}

int VArray::inq_linear_index(int row, int col, int layer, int i3, int i4) const
{
    return col + (row + (layer + (i3 + i4 * sizes[3]) * sizes[2]) * sizes[1]) * sizes[0];
}

int VArray::inq_linear_index(std::vector<int> subscripts) const
{
    // Given as row, column, ...; one subscript is taken as the column of
    // row 0 (a linear index), none as 0.
    if (subscripts.size() >= 2)
        std::swap(subscripts[0], subscripts[1]);
    return inq_linear_index_slot_order(subscripts);
}

int VArray::inq_linear_index_slot_order(const std::vector<int>& s) const
{
    // Subscripts come column first: {3, 2, 1} with sizes 10 and 4 gives 3 + 20 + 40 = 63. Those
    // past the fifth are ignored.
    int index = 0, stride = 1;
    for (size_t k = 0; k < s.size() && k < 5; ++k) {
        index += s[k] * stride;
        stride *= sizes[k];
    }
    return index;
}

}  // namespace TavikVisionLib
