// VArray setters: rows, columns, layers, blocks and masked blocks written
// into an existing array; the in-place line sorts, square root and square.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VNumerical.h"
#include "vision/geometry/rect/VRect.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace TavikVisionLib {

namespace {

// Writes caller-supplied values over parts of an array's buffer without resizing it. Elements lie
// row after row, layer after layer: (r, c, l) is at c + (r + l * rows) * cols, with the column
// count in sizes[0] and the row count in sizes[1]. Setters taking an array check its shape, then
// pass on to a pointer or index-range overload; bad arguments met here are reported through VError
// before any setter writes. Sorting gathers a line into a scratch vector and scatters it back, and
// ranges of rows are sorted as columns of the transposed array.
bool is_binary_vector(const VArray& mask, int expected)
{
    if (!mask.inq_is_vector() || mask.inq_count() != expected)
        return false;
    for (int i = 0; i < mask.inq_count(); ++i)
        if (mask.inq(i) != 0.0 && mask.inq(i) != 1.0)
            return false;
    return true;
}

// Any nonzero element counts, so the result is the number of ones only for a mask that has passed
// is_binary_vector.
int ones_in(const VArray& mask)
{
    int n = 0;
    for (int i = 0; i < mask.inq_count(); ++i)
        n += mask.inq(i) != 0.0;
    return n;
}

int compare_doubles(const void* a, const void* b)
{
    return VCompareDouble(static_cast<const double*>(a), static_cast<const double*>(b));
}

// The n values at first, first + stride, ... sorted ascending in place.
void sort_strided(double* first, int n, int64_t stride, std::vector<double>& scratch)
{
    // qsort needs adjacent elements, while a column's values lie a whole row apart. In a 3 x 4
    // array, column 1 is first = data + 1 with stride 4, that is elements 1, 5 and 9.
    scratch.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        scratch[size_t(i)] = first[i * stride];
    std::qsort(scratch.data(), size_t(n), sizeof(double), compare_doubles);
    for (int i = 0; i < n; ++i)
        first[i * stride] = scratch[size_t(i)];
}

}  // namespace

// Negative indices are refused too: they would write before the buffer.
bool VArray::set_col(int c, VArray col)
{
    if (c < 0 || c >= sizes[0]) {
        VError("VArray::set_col -- column is out of range\n");
        return false;
    }
    // The count test also turns away a column with several layers, whose first two sizes alone
    // would match.
    if (col.sizes[1] != sizes[1] || col.sizes[0] != 1 || col.count != sizes[1]) {
        VError("VArray::set_col -- column is not appropriate size for insertion\n");
        return false;
    }
    return set_col(c, col.data);
}

// Reads sizes[1] values from the pointer, whose length cannot be checked, and writes them to the
// first layer only.
bool VArray::set_col(int c, const double* values)
{
    if (values == nullptr) {
        VError("VArray::set_data -- pointer is null\n");
        return false;
    }
    if (c < 0 || c >= sizes[0]) {
        VError("VArray::set_col -- column is out of range\n");
        return false;
    }
    const int rows = sizes[1], cols = sizes[0];
    for (int r = 0; r < rows; ++r)
        data[c + int64_t(r) * cols] = values[r];
    return true;
}

bool VArray::set_row(int r, VArray row)
{
    if (r < 0 || r >= sizes[1]) {
        VError("VArray::set_row -- column is out of range\n");
        return false;
    }
    if (row.sizes[1] != 1 || row.sizes[0] != sizes[0] || row.count != sizes[0]) {
        VError("VArray::set_row -- row is not appropriate size for insertion\n");
        return false;
    }
    return set_row(r, row.data);
}

bool VArray::set_row(int r, const double* values)
{
    if (values == nullptr) {
        VError("VArray::set_data -- pointer is null\n");
        return false;
    }
    if (r < 0 || r >= sizes[1]) {
        VError("VArray::set_row -- column is out of range\n");
        return false;
    }
    // A row is contiguous, so one copy does where set_col has to step by the row length.
    if (sizes[0] > 0)
        std::memcpy(data + int64_t(r) * sizes[0], values, size_t(sizes[0]) * sizeof(double));
    return true;
}

// Both column bounds are inclusive; the block spans the full height, as set_rows spans the full
// width.
bool VArray::set_cols(int c0, int c1, const VArray& block)
{
    return set_sub_array(0, sizes[1] - 1, c0, c1, block);
}

bool VArray::set_rows(int r0, int r1, const VArray& block)
{
    return set_sub_array(r0, r1, 0, sizes[0] - 1, block);
}

bool VArray::set_data(const double* values)
{
    return set_data(values, count);
}

// Overwrites the first n elements in storage order and leaves the rest as they were. A null
// pointer is refused even when n is 0.
bool VArray::set_data(const double* values, int n)
{
    if (values == nullptr) {
        VError("VArray::set_data -- pointer is null\n");
        return false;
    }
    if (n > count) {
        VError("VArray::set_data -- too much data to fit in array\n");
        return false;
    }
    if (n < 0) {
        VError("VArray::set_data -- the number of values is negative\n");
        return false;
    }
    if (n > 0)
        std::memcpy(data, values, size_t(n) * sizeof(double));
    return true;
}

bool VArray::set_layer(int l, VArray layer)
{
    if (l < 0 || l >= sizes[2] || layer.sizes[1] != sizes[1] || layer.sizes[0] != sizes[0] || layer.sizes[2] != 1 ||
        layer.count != sizes[0] * sizes[1]) {
        VError("VArray::set_layer -- the input arguments are invalid\n");
        return false;
    }
    // Earlier layers each hold layer.count elements, since the check above made that equal to rows
    // * cols.
    if (layer.count > 0)
        std::memcpy(data + int64_t(l) * layer.count, layer.data, size_t(layer.count) * sizeof(double));
    return true;
}

// The block is compact: it holds just the selected rows and columns. With row mask 0, 1, 1 and
// column mask 1, 0, 1 it must be 2 x 2, and its element (0, 1) lands at row 1, column 2 of the
// first layer.
void VArray::set_rows_cols(const VArray& row_mask, const VArray& col_mask, const VArray& block)
{
    if (!is_binary_vector(row_mask, sizes[1]) || !is_binary_vector(col_mask, sizes[0]) ||
        block.sizes[0] != ones_in(col_mask) || block.sizes[1] != ones_in(row_mask)) {
        VError("VArray::set_rows_cols -- input arguments are not valid\n");
        return;
    }
    const int rows = sizes[1], cols = sizes[0];
    int i = 0;
    for (int r = 0; r < rows; ++r) {
        if (row_mask.inq(r) == 0.0)
            continue;
        // k restarts for each selected row, while i advances only past selected rows, so both stay
        // positions within the block.
        int k = 0;
        for (int c = 0; c < cols; ++c)
            if (col_mask.inq(c) != 0.0)
                data[c + int64_t(r) * cols] = block.inq(i, k++);
        ++i;
    }
}

bool VArray::set_sub_array(const VRect& rect, const VArray& block)
{
    if (rect.angle != 0.0) {
        VError("VArray::set_sub_array -- rectangle is not axis aligned\n");
        return false;
    }
    // The rectangle's maxima are exclusive and the index overload's bounds inclusive, hence the -
    // 1: x from 2 to 5 covers columns 2 to 4.
    const int r0 = int(rect.inq_min_y()), r1 = int(rect.inq_max_y()) - 1;
    const int c0 = int(rect.inq_min_x()), c1 = int(rect.inq_max_x()) - 1;
    return set_sub_array(r0, r1, c0, c1, block);
}

namespace {

bool region_inside(const VArray& a, int r0, int r1, int c0, int c1)
{
    if (r1 > a.inq_no_rows() - 1 || c1 > a.inq_no_cols() - 1 || r0 < 0 || c0 < 0) {
        VError("VArray::set_sub_array - trying to write outside the image region\n");
        return false;
    }
    return true;
}

void fill_region(VArray& a, int r0, int r1, int c0, int c1, int l, double v)
{
    for (int r = r0; r <= r1; ++r) {
        // Start of row r in layer l: with 4 rows and 5 columns, row 2 of layer 1 begins at (2 + 4)
        // * 5 = 30.
        double* x = a.inq_data_ptr() + (r + int64_t(l) * a.inq_no_rows()) * a.inq_no_cols();
        for (int c = c0; c <= c1; ++c)
            x[c] = v;
    }
}

}  // namespace

// Fills the same region in every layer; both ends of each range are inclusive, so r0 == r1 means
// one row.
bool VArray::set_sub_array(int r0, int r1, int c0, int c1, double v)
{
    if (r1 < r0 || c1 < c0) {
        VError("VArray::set_sub_array - range of arguments is zero\n");
        return false;
    }
    if (!region_inside(*this, r0, r1, c0, c1))
        return false;
    for (int l = 0; l < sizes[2]; ++l)
        fill_region(*this, r0, r1, c0, c1, l, v);
    return true;
}

bool VArray::set_sub_array(int r0, int r1, int c0, int c1, double a0, double a1, double a2)
{
    if (sizes[2] != 3) {
        VError("VArray::set_sub_array -- input array must have three layers\n");
        return false;
    }
    if (!region_inside(*this, r0, r1, c0, c1))
        return false;
    fill_region(*this, r0, r1, c0, c1, 0, a0);
    fill_region(*this, r0, r1, c0, c1, 1, a1);
    fill_region(*this, r0, r1, c0, c1, 2, a2);
    return true;
}

bool VArray::set_sub_array(int r0, int r1, int c0, int c1, int32_t colour)
{
    // Unsigned bits make the shifts well defined for negative colours. The lowest byte goes to
    // layer 0 and the top byte is ignored: 0x030201 writes 1, 2 and 3.
    const uint32_t bits = uint32_t(colour);
    return set_sub_array(r0, r1, c0, c1, double(bits & 255u), double((bits >> 8) & 255u),
                         double((bits >> 16) & 255u));
}

bool VArray::sort_col(int c)
{
    if (data == nullptr) {
        VError("VArray::sort_col - array is empty\n");
        return false;
    }
    if (c < 0 || c >= sizes[0]) {
        VError("VArray::sort_col - column is out of range\n");
        return false;
    }
    if (sizes[1] == 1)
        return true;
    std::vector<double> scratch;
    sort_strided(data + c, sizes[1], sizes[0], scratch);
    return true;
}

bool VArray::sort_cols(int c0, int c1)
{
    if (c0 < 0 || c1 < 0 || c0 >= sizes[0] || c1 >= sizes[0]) {
        VError("VArray::sort_cols(b,e) - columns out of range\n");
        return false;
    }
    bool all = true;
    // sort_col stands before && so that it runs for each column even after one has failed.
    for (int c = c0; c <= c1; ++c)
        all = sort_col(c) && all;
    return all;
}

bool VArray::sort_cols()
{
    // Without columns the upper bound is -1, which the range check refuses.
    return sort_cols(0, sizes[0] - 1);
}

bool VArray::sort_row(int r)
{
    if (data == nullptr) {
        VError("VArray::sort_col - array is empty\n");
        return false;
    }
    if (r < 0 || r >= sizes[1]) {
        VError("VArray::sort_col - column is out of range\n");
        return false;
    }
    std::vector<double> scratch;
    sort_strided(data + int64_t(r) * sizes[0], sizes[0], 1, scratch);
    return true;
}

bool VArray::sort_rows(int r0, int r1)
{
    // The bounds are checked after this transpose, when the rows are counted in sizes[0]. The
    // second transpose runs whether or not the sort succeeded, so a refused range still gets its
    // orientation back.
    transpose();
    const bool sorted = sort_cols(r0, r1);
    transpose();
    return sorted;
}

bool VArray::sort_rows()
{
    return sort_rows(0, sizes[1] - 1);
}

void VArray::sqrt()
{
    // Negative elements become NaN. The std:: is needed, as a plain sqrt would find this member.
    for (int i = 0; i < count; ++i)
        data[i] = std::sqrt(data[i]);
}

void VArray::square()
{
    for (int i = 0; i < count; ++i)
        data[i] *= data[i];
}

}  // namespace TavikVisionLib
