// VArray concatenation and block assembly: stacking another array (or one
// number) below, above, right, left or as further layers; block diagonals;
// blocks written at a position; growing to a width or height with a fill
// value; the raw copy out and the mirrored upper triangle.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"

#include <cstring>

namespace TavikVisionLib {

namespace {

// Sizes 0, 1 and 2 are columns, rows and layers, so only sizes 3 and 4 are tested. An empty array
// gives false whatever its sizes hold.
bool more_than_three_dims(const VArray& a)
{
    return a.inq_count() != 0 && (a.inq_size(3) > 1 || a.inq_size(4) > 1);
}

VArray single(double x)
{
    VArray a;
    a.create_array(1, 1, 1);
    a.set(0, x);
    return a;
}

}  // namespace

VArray VArray::inq_concat_below(const VArray& other) const
{
    // An empty array takes the other's shape without a check, so a stack can be built up in a loop
    // that starts from VArray().
    if (count == 0)
        return other;
    if (more_than_three_dims(*this)) {
        VError("VArray::inq_concat_below - not yet implemented for arrays of greater than three dimensions\n");
        return VArray();
    }
    if (other.sizes[0] != sizes[0] || other.sizes[2] != sizes[2]) {
        VError("VArray::inq_concat_below - numbers of columns are not compatible\n");
        return VArray();
    }
    // Every element is written, so the result needs no zero fill.
    VArray out;
    out.create_array(sizes[1] + other.sizes[1], sizes[0], sizes[2]);
    const int64_t mine = int64_t(sizes[1]) * sizes[0], theirs = int64_t(other.sizes[1]) * sizes[0];
    double* dst = out.data;
    // Layers lie one after another in memory, so the two blocks have to alternate layer by layer.
    // With 2 x 3 above 1 x 3, mine is 6 and theirs is 3, and the second layer of the result starts
    // at element 9.
    for (int l = 0; l < sizes[2]; ++l) {
        std::memcpy(dst, data + l * mine, size_t(mine) * sizeof(double));
        dst += mine;
        if (theirs > 0)
            std::memcpy(dst, other.data + l * theirs, size_t(theirs) * sizeof(double));
        dst += theirs;
    }
    return out;
}

// The number becomes a 1 x 1 x 1 array, so a non-empty array must have one column and one layer to
// accept it.
VArray VArray::inq_concat_below(double x) const
{
    return inq_concat_below(single(x));
}

// Swaps the roles: the other array is the one tested for being empty or having too many
// dimensions, and errors are reported under inq_concat_below.
VArray VArray::inq_concat_above(const VArray& other) const
{
    return other.inq_concat_below(*this);
}

VArray VArray::inq_concat_above(double x) const
{
    return single(x).inq_concat_below(*this);
}

VArray VArray::inq_concat_right(const VArray& other) const
{
    if (count == 0)
        return other;
    if (more_than_three_dims(*this)) {
        VError("VArray::inq_concate_right - not yet implemented for arrays of greater than three dimensions\n");
        return VArray();
    }
    if (other.sizes[1] != sizes[1] || other.sizes[2] != sizes[2]) {
        VError("VArray::inq_concat_right - numbers of columns or layers are not compatible\n");
        return VArray();
    }
    const int mine = sizes[0], theirs = other.sizes[0], wide = mine + theirs;
    VArray out;
    out.create_array(sizes[1], wide, sizes[2]);
    const int64_t lines = int64_t(sizes[1]) * sizes[2];
    for (int64_t i = 0; i < lines; ++i) {
        double* dst = out.data + i * wide;
        std::memcpy(dst, data + i * mine, size_t(mine) * sizeof(double));
        if (theirs > 0)
            std::memcpy(dst + mine, other.data + i * theirs, size_t(theirs) * sizeof(double));
    }
    return out;
}

VArray VArray::inq_concat_right(double x) const
{
    return inq_concat_right(single(x));
}

VArray VArray::inq_concat_left(const VArray& other) const
{
    return other.inq_concat_right(*this);
}

VArray VArray::inq_concat_left(double x) const
{
    return single(x).inq_concat_right(*this);
}

VArray VArray::inq_concat_layer_below(const VArray& other) const
{
    if (count == 0)
        return other;
    if (more_than_three_dims(*this)) {
        VError("VArray::inq_concat_layer_below - not yet implemented for arrays of greater than three dimensions\n");
        return VArray();
    }
    if (other.sizes[0] != sizes[0] || other.sizes[1] != sizes[1]) {
        VError("VArray::inq_concat_layer_below - numbers of columns or rows are not compatible\n");
        return VArray();
    }
    VArray out;
    out.create_array(sizes[1], sizes[0], sizes[2] + other.sizes[2]);
    // Layers are the outermost order in storage, so appending them is one block copy after the
    // existing elements, with no interleaving.
    std::memcpy(out.data, data, size_t(count) * sizeof(double));
    if (out.count > count)
        std::memcpy(out.data + count, other.data, size_t(out.count - count) * sizeof(double));
    return out;
}

VArray VArray::inq_concat_diagonal(const VArray& other) const
{
    if (count == 0)
        return other;
    if (other.count == 0)
        return *this;
    // Builds [this, 0] and [0, other] and stacks them. A 2 x 3 array with a 1 x 2 array gives
    // strips of 2 x 5 and 1 x 5, and so a 3 x 5 result.
    const VArray upper = inq_concat_right(zeros_array(sizes[1], other.sizes[0], other.sizes[2]));
    const VArray lower = other.inq_concat_left(zeros_array(other.sizes[1], sizes[0], other.sizes[2]));
    return upper.inq_concat_below(lower);
}

VArray VArray::inq_block_diagonal(int n) const
{
    if (count != 0 && inq_no_dims() > 2) {
        VError("VArray::inq_block_diagonal -- input array must be two dimensional\n");
        return VArray();
    }
    if (n == 0)
        return VArray();
    const int rows = sizes[1], cols = sizes[0];
    // Both bounds given to set_sub_array are inclusive, hence the - 1. For a 2 x 2 array and n = 3
    // the result is 6 x 6, and copy i = 1 fills rows 2 to 3 and columns 2 to 3.
    VArray out = zeros_array(n * rows, n * cols, 1);
    for (int i = 0; i < n && count != 0; ++i)
        out.set_sub_array(i * rows, (i + 1) * rows - 1, i * cols, (i + 1) * cols - 1, *this);
    return out;
}

VArray VArray::inq_insert(int r, int c, const VArray& block) const
{
    VArray out(*this);
    out.set_sub_array(r, r + block.sizes[1] - 1, c, c + block.sizes[0] - 1, block);
    return out;
}

VArray VArray::inq_expand_cols(int n, double fill) const
{
    if (sizes[0] >= n)
        return *this;
    // The whole result is set to the fill value first, then the old contents overwrite the left
    // part. An array already n wide or wider is returned as it is, never cut.
    VArray out = ones_array(sizes[1], n, sizes[2]) * fill;
    out.set_sub_array(0, sizes[1] - 1, 0, sizes[0] - 1, *this);
    return out;
}

VArray VArray::inq_expand_rows(int n, double fill) const
{
    if (sizes[1] >= n)
        return *this;
    VArray out = ones_array(n, sizes[0], sizes[2]) * fill;
    out.set_sub_array(0, sizes[1] - 1, 0, sizes[0] - 1, *this);
    return out;
}

bool VArray::copy_data(double* destination) const
{
    if (destination == nullptr) {
        VError("VArray::copy_data -- array to copy to is NULL\n");
        return false;
    }
    if (data == nullptr) {
        VError("VArray::copy_data -- this array is empty\n");
        return false;
    }
    // The destination must have room for count doubles; they arrive in storage order, row by row
    // within each layer.
    std::memcpy(destination, data, size_t(count) * sizeof(double));
    return true;
}

void VArray::copy_upper_triangle_to_lower()
{
    if ((count != 0 && inq_no_dims() > 2) || sizes[1] != sizes[0]) {
        VError("VArray::copy_upper_triangle_to_lower -- matrix must be square\n");
        return;
    }
    const int n = sizes[1];
    // Element (row j, column i) below the diagonal takes the value of (row i, column j) above it.
    // For n = 3, i = 0, j = 2, data[6] receives data[2]. The diagonal is not touched.
    for (int i = 0; i + 1 < n; ++i)
        for (int j = i + 1; j < n; ++j)
            data[i + int64_t(j) * n] = data[j + int64_t(i) * n];
}

}  // namespace TavikVisionLib
