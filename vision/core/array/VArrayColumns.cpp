// VArray column selection, sub-regions, flips and decimation. A data matrix
// holds one sample per column, so columns are picked by number, range, mask,
// index list, at random or grouped by an id per column. Column selections
// read layer 0 and give one-layer results.
#include "vision/core/array/VArray.h"
#include "vision/core/array/VArrayInt.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandPerm.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DEuc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace TavikVisionLib {

namespace {

// At least two rows are required, so a single-row array does not pass, and neither does an empty
// one.
bool is_two_dimensional(const VArray& a)
{
    return a.inq_count() != 0 && a.inq_no_rows() >= 2 && a.inq_no_layers() == 1 && a.inq_size(3) == 1
           && a.inq_size(4) == 1;
}

// Copies the listed columns of layer 0, row by row so that the source rows
// are read in order.
VArray gather_columns(const VArray& a, const std::vector<int>& columns)
{
    // Column numbers may come in any order and may repeat, but each must lie in 0 .. cols - 1,
    // which the callers ensure. A row {10, 11, 12} with the list {2, 0} becomes {12, 10}.
    const int rows = a.inq_no_rows(), cols = a.inq_no_cols(), k = int(columns.size());
    VArray out;
    out.create_array(rows, k, 1);
    const int* idx = columns.data();
    for (int r = 0; r < rows; ++r) {
        const double* src = a.inq_data_ptr() + int64_t(r) * cols;
        double* dst = out.inq_data_ptr() + int64_t(r) * k;
        for (int j = 0; j < k; ++j)
            dst[j] = src[idx[j]];
    }
    return out;
}

}  // namespace

// A column is not contiguous in memory: its elements lie sizes[0] apart, and they are packed here
// into a rows x 1 array.
VArray VArray::inq_col(int c) const
{
    VArray out;
    out.create_array(sizes[1], 1, 1);
    const int rows = sizes[1], cols = sizes[0];
    const double* src = data + c;
    for (int i = 0; i < rows; ++i)
        out.data[i] = src[int64_t(i) * cols];
    return out;
}

// Returns a pointer into this array's own buffer, not a copy. Callers must step by the number of
// columns to move down: with 5 columns, column 2 is at offsets 2, 7 and 12. Anything but a
// two-dimensional array gives a null pointer.
double* VArray::inq_col_ptr(int c)
{
    if (!is_two_dimensional(*this)) {
        VError("VArray::inq_col_ptr - this is not a 2D array\n");
        return nullptr;
    }
    return data + c;
}

const double* VArray::inq_col_ptr(int c) const
{
    // The cast only lets both overloads share one check. The other overload writes nothing, and
    // the pointer is const again on return.
    return const_cast<VArray*>(this)->inq_col_ptr(c);
}

// The number of selected columns is counted over the same cols entries that
// are scanned, so a mask with more elements than columns cannot leave
// result columns unwritten.
VArray VArray::inq_cols(const VArray& mask) const
{
    if (mask.inq_length() != sizes[0] || mask.count < sizes[0]) {
        VError("VArray::inq_cols -- input matrix is not appropriate size\n");
        return VArray();
    }
    // Any nonzero entry selects its column, and the selected columns keep their order: the mask
    // {0, 1, 0, 1} picks columns 1 and 3.
    std::vector<int> chosen;
    for (int c = 0; c < sizes[0]; ++c)
        if (mask.data[c] != 0.0)
            chosen.push_back(c);
    return gather_columns(*this, chosen);
}

// Both ends are included, so first = 2 and last = 4 give three columns.
VArray VArray::inq_cols(int first, int last) const
{
    if (count != 0 && inq_no_dims() > 2) {
        VError("VArray::inq_cols - only defined for 2D matrices\n");
        return VArray();
    }
    // The unsigned comparisons also catch negative arguments. A negative last becomes too large
    // for the second test, and a negative first exceeds any valid last.
    if (unsigned(first) > unsigned(last) || unsigned(last) >= unsigned(sizes[0])) {
        VError("VArray::inq_cols -- input arguments are out of range\n");
        return VArray();
    }
    const int rows = sizes[1], k = last - first + 1;
    VArray out;
    out.create_array(rows, k, 1);
    // Neighbouring columns are adjacent within a row, so each row is one block copy and no index
    // list is needed.
    for (int r = 0; r < rows; ++r)
        std::memcpy(out.data + int64_t(r) * k, data + first + int64_t(r) * sizes[0], size_t(k) * sizeof(double));
    return out;
}

VArray VArray::inq_cols_by_index(const VArray& indices) const
{
    // The range is tested on the doubles before any conversion, because turning NaN or a value too
    // large for int into an int is undefined. The loop stops at the first bad entry.
    bool valid = indices.inq_is_vector();
    for (int i = 0; valid && i < indices.count; ++i)
        valid = indices.data[i] >= 0.0 && indices.data[i] < double(sizes[0]);  // also refuses NaN
    if (!valid) {
        VError("VArray::inq_cols_by_index -- input vector is not of appropriate form\n");
        return VArray();
    }
    std::vector<int> chosen(size_t(indices.inq_length()));
    // The conversion drops the fraction, so an index of 2.7 selects column 2.
    for (size_t k = 0; k < chosen.size(); ++k)
        chosen[k] = int(indices.data[k]);
    return gather_columns(*this, chosen);
}

VArray VArray::inq_cols(const VArrayInt& mask) const
{
    if (mask.inq_length() != sizes[0] || mask.inq_no_elements() < sizes[0]) {
        VError("VArray::inq_cols -- input matrix is not appropriate size\n");
        return VArray();
    }
    const int* m = mask.inq_data_ptr();
    std::vector<int> chosen;
    for (int c = 0; c < sizes[0]; ++c)
        if (m[c] != 0)
            chosen.push_back(c);
    return gather_columns(*this, chosen);
}

VArray VArray::inq_cols_by_index(const VArrayInt& indices) const
{
    // Every index is checked before gather_columns runs, since that function reads at the given
    // positions without testing them.
    bool valid = indices.inq_is_vector();
    const int* p = indices.inq_data_ptr();
    for (int i = 0; valid && i < indices.inq_no_elements(); ++i)
        valid = p[i] >= 0 && p[i] < sizes[0];
    if (!valid) {
        VError("VArray::inq_cols_by_index -- input vector is not of appropriate form\n");
        return VArray();
    }
    return gather_columns(*this, std::vector<int>(p, p + indices.inq_length()));
}

VArray VArray::inq_cols_random(int n) const
{
    // A request for all columns or more returns the whole array in its existing order, not
    // shuffled.
    if (n >= sizes[0])
        return *this;
    const VRandPerm perm(static_cast<unsigned>(sizes[0]));
    return inq_cols_by_index(perm.inq(0u, unsigned(n - 1)));
}

// Ids are relabelled through the sorted distinct ids, so the size of an id
// does not matter; negative ids (and NaN) have no label and are refused.
std::vector<VArray> VArray::inq_ids_to_vector(const VArray& ids) const
{
    bool valid = ids.inq_is_vector() && ids.count == sizes[0];
    for (int i = 0; valid && i < ids.count; ++i)
        valid = ids.data[i] >= 0.0;
    if (!valid) {
        VError("VArray::inq_ids_to_vector -- the identity indices do not match the data size\n");
        return {};
    }
    // The ids 7, 900, 7 get the labels 0, 1, 0, so there are two groups: the first holds columns 0
    // and 2, the second column 1.
    const VArray labels = ids.inq_unique_labels();
    int groups = 0;
    for (int i = 0; i < labels.count; ++i)
        groups = std::max(groups, int(labels.data[i]) + 1);
    // One list of column numbers per label. Columns are visited from left to right, so they keep
    // their relative order within a group.
    std::vector<std::vector<int>> members(static_cast<size_t>(groups));
    for (int i = 0; i < labels.count; ++i)
        members[size_t(labels.data[i])].push_back(i);
    std::vector<VArray> out;
    out.reserve(size_t(groups));
    for (const std::vector<int>& columns : members)
        out.push_back(gather_columns(*this, columns));
    return out;
}

VArray VArray::inq_data_in_rect(const VRect& rect) const
{
    if (rect.angle != 0.0) {
        // The turned rectangle's corners onto those of an upright box of its
        // size at the origin, and the array resampled into that box.
        const VRect box(rect.width, rect.height);
        VTransform2DEuc to_box;
        to_box.compute(rect, box);
        return to_box.apply_to_image(*this, box);
    }
    // The conversion to int cuts toward zero, so 2.7 becomes 2 and -0.5 becomes 0. The upper
    // limits are exclusive, as the sizes are plain differences.
    const int x0 = int(rect.inq_min_x()), x1 = int(rect.inq_max_x());
    const int y0 = int(rect.inq_min_y()), y1 = int(rect.inq_max_y());
    const int rows = y1 - y0, cols = x1 - x0, layers = sizes[2];
    VArray out;
    // The result has the rectangle's size even where it reaches beyond the array; those parts keep
    // the zeros set here.
    out.zeros(rows, cols, layers);
    // The part of the rectangle that lies inside the array.
    const int c_from = std::max(0, -x0), c_to = std::min(cols, sizes[0] - x0);
    // These are result coordinates. With y0 = -2, y1 = 5 and an array of 4 rows, r_from is 2 and
    // r_to is min(7, 6) = 6, so result rows 2 to 5 receive array rows 0 to 3.
    const int r_from = std::max(0, -y0), r_to = std::min(rows, sizes[1] - y0);
    // Without any overlap the result is all zeros. Returning here also keeps a negative width from
    // becoming a huge byte count in the copy below.
    if (c_from >= c_to || r_from >= r_to)
        return out;
    for (int l = 0; l < layers; ++l)
        for (int n = r_from; n < r_to; ++n)
            std::memcpy(out.data + c_from + (n + int64_t(l) * rows) * cols,
                        data + x0 + c_from + (y0 + n + int64_t(l) * sizes[1]) * sizes[0],
                        size_t(c_to - c_from) * sizeof(double));
    return out;
}

VArray VArray::inq_clip_to_rect(const VRect& rect, int mode) const
{
    if (mode == 0) {
        VError("VArray::inq_clip_to_rect -- makes no sense to clip to the original\n");
        return VArray();
    }
    // The rectangle aligned according to mode serves as the output box, through the same
    // resampling call that inq_data_in_rect uses for turned rectangles.
    return VTransform2DEuc().apply_to_image(*this, rect.inq_aligned_rect(mode));
}

VArray VArray::inq_flip_x() const
{
    if (count != 0 && (sizes[3] > 1 || sizes[4] > 1)) {
        VError("VArray::flip_x - not yet implemented for dimensions greater than three\n");
        // In this case the caller gets the array back unflipped, not an empty one.
        return *this;
    }
    // Written reversed in one pass rather than copied and then swapped.
    VArray out;
    out.create_array(sizes[1], sizes[0], sizes[2]);
    const int cols = sizes[0];
    // A left-right flip treats every row alike, so the rows of all layers are handled as one
    // sequence.
    const int64_t lines = int64_t(sizes[1]) * sizes[2];
    for (int64_t i = 0; i < lines; ++i) {
        const double* src = data + i * cols;
        // dst points at the last element of the output row and is indexed backwards: with 4
        // columns, source column 0 goes to column 3.
        double* dst = out.data + i * cols + cols - 1;
        for (int c = 0; c < cols; ++c)
            dst[-c] = src[c];
    }
    return out;
}

VArray VArray::inq_flip_y() const
{
    if (count != 0 && (sizes[3] > 1 || sizes[4] > 1)) {
        VError("VArray::flip_y - not yet implemented for dimensions greater than three\n");
        return *this;
    }
    VArray out;
    out.create_array(sizes[1], sizes[0], sizes[2]);
    const int rows = sizes[1], cols = sizes[0];
    // Rows are mirrored within their own layer, and the order of the layers does not change.
    for (int l = 0; l < sizes[2]; ++l)
        for (int r = 0; r < rows; ++r)
            std::memcpy(out.data + (r + int64_t(l) * rows) * cols, data + (rows - 1 - r + int64_t(l) * rows) * cols,
                        size_t(cols) * sizeof(double));
    return out;
}

void VArray::flip_x()
{
    if (count != 0 && (sizes[3] > 1 || sizes[4] > 1)) {
        VError("VArray::flip_x - not yet implemented for dimensions greater than three\n");
        return;
    }
    // Only half the row is walked, since each step swaps a pair. With 5 columns, 0 swaps with 4
    // and 1 with 3, and the middle one stays. Going the full width would undo the flip.
    const int cols = sizes[0], half = cols / 2;
    const int64_t lines = int64_t(sizes[1]) * sizes[2];
    for (int64_t i = 0; i < lines; ++i) {
        double* __restrict left = data + i * cols;
        double* __restrict right = left + cols - 1;
        for (int c = 0; c < half; ++c) {
            const double t = left[c];
            left[c] = right[-c];
            right[-c] = t;
        }
    }
}

void VArray::flip_y()
{
    if (count != 0 && (sizes[3] > 1 || sizes[4] > 1)) {
        VError("VArray::flip_y - not yet implemented for dimensions greater than three\n");
        return;
    }
    const int rows = sizes[1], cols = sizes[0];
    // Stopping at rows / 2 keeps a and b on different rows, as swap_ranges requires ranges that do
    // not overlap. The middle row of an odd count stays in place.
    for (int l = 0; l < sizes[2]; ++l)
        for (int r = 0; r < rows / 2; ++r) {
            double* __restrict a = data + (r + int64_t(l) * rows) * cols;
            double* __restrict b = data + (rows - 1 - r + int64_t(l) * rows) * cols;
            std::swap_ranges(a, a + cols, b);
        }
}

}  // namespace TavikVisionLib
