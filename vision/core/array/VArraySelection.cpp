// VArray selection, reshaping and rearrangement: layers, rows and
// sub-arrays, mirrored patches, permutations, tiling, reshaped copies, the
// transpose and the packing of triangular matrices.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/geometry/rect/VRect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TavikVisionLib {

namespace {

// Cuts, rearranges and reshapes arrays whose elements lie in one block: columns vary fastest, then
// rows, then layers, with sizes[0] the column count, sizes[1] the rows and sizes[2] the layers.
// Row r of layer l therefore starts at (r + l * rows) * cols, and a run of columns can be moved
// with a single memcpy. Methods that check their arguments do so first, report a refusal through
// VError and hand back an empty array, or false from set_sub_array, which writes into the array
// itself where the inq_ methods build a new one. The helpers here hold the shared dimension,
// reflection and index checks.
bool more_than_two_dims(const VArray& a) { return a.inq_count() != 0 && a.inq_no_dims() > 2; }

// An array without elements passes whatever its sizes say, so callers must still cope with a zero
// count after this check.
bool more_than_three_dims(const VArray& a)
{
    return a.inq_count() != 0 && (a.inq_size(3) > 1 || a.inq_size(4) > 1);
}

// Reflects p into 0 .. n - 1 with the edge element repeated (period 2n).
int mirrored(int p, int n)
{
    // With n = 4 the period is 8: p = 4 gives 3, p = 9 gives 1, and p = -1 becomes 7 and then 0. n
    // must be positive, since the remainder by zero is undefined.
    const int period = 2 * n;
    int q = p % period;
    // The C++ remainder takes the sign of p, so a negative position needs one period added to land
    // in 0 .. period - 1.
    if (q < 0)
        q += period;
    return q < n ? q : period - 1 - q;
}

// Indices truncated toward zero; every one must lie in 0 .. limit - 1. The
// comparisons also refuse NaN.
bool indices_within(const VArray& index, int limit)
{
    const double* p = index.inq_data_ptr();
    // The test is on the value before truncation: with limit 3, 2.9 passes and is later used as 2,
    // while -0.5 is refused although it would truncate to 0.
    for (int i = 0; i < index.inq_count(); ++i)
        if (!(p[i] >= 0.0 && p[i] < double(limit)))
            return false;
    return true;
}

}  // namespace

VArray VArray::inq_layer(int l) const
{
    if (more_than_three_dims(*this)) {
        VError("VArray::inq_layer -- only implemented for 3D matrices\n");
        return VArray();
    }
    // The unsigned comparison covers both ends at once, since a negative l turns into a huge value
    // and fails like one past the last layer.
    if (unsigned(l) >= unsigned(sizes[2])) {
        VError("VArray::inq_layer - index is out of range\n");
        return VArray();
    }
    // Widened before the multiplication, so that the plane size and the offset l * plane are
    // computed in 64 bits.
    const int64_t plane = int64_t(sizes[0]) * sizes[1];
    VArray r;
    r.create_array(sizes[1], sizes[0], 1);
    // An empty plane may come without a data pointer, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (plane > 0)
        std::memcpy(r.data, data + l * plane, size_t(plane) * sizeof(double));
    return r;
}

VArray VArray::inq_layers(int first, int last) const
{
    if (more_than_three_dims(*this)) {
        VError("VArray::inq_layers -- only implemented for 3D matrices\n");
        return VArray();
    }
    // Both ends are inclusive, so first = 1 and last = 3 yield three layers. Layers are
    // contiguous, which lets one memcpy take the whole range.
    if (first < 0 || last >= sizes[2] || first > last) {
        VError("VArray::inq_layers -- indicies outside the available range\n");
        return VArray();
    }
    const int64_t plane = int64_t(sizes[0]) * sizes[1];
    VArray r;
    r.create_array(sizes[1], sizes[0], last - first + 1);
    if (r.count > 0)
        std::memcpy(r.data, data + first * plane, size_t(r.count) * sizeof(double));
    return r;
}

// Collects the values at one position through the layers into a column, one row per layer.
VArray VArray::inq_layer_vector(int row, int col) const
{
    VArray r;
    r.create_array(sizes[2], 1, 1);
    for (int l = 0; l < sizes[2]; ++l)
        r.data[l] = inq(row, col, l);
    return r;
}

VArray VArray::inq_layer_vectors(const VArray& mask) const
{
    // Viewed as layers rows of rows x cols values, column p of the view is
    // the layer vector of position p; the mask picks the columns.
    VArray view(*this);
    // Element (r, c, l) is stored at r * cols + c + l * rows * cols, which under the new sizes is
    // row l, column r * cols + c. A 2 x 3 x 4 array is seen as 4 x 6, with position (1, 2) in
    // column 5. No element moves.
    view.sizes[0] = sizes[0] * sizes[1];
    view.sizes[1] = sizes[2];
    view.sizes[2] = 1;
    // Flattening the mask keeps its entries in storage order, the same order in which the view
    // numbers its columns.
    VArray column_mask = mask.inq_reshape_to_column();
    return view.inq_cols(column_mask);
}

VArray VArray::inq_row(int r) const
{
    if (unsigned(r) >= unsigned(sizes[1])) {
        VError("VArray::inq_row -- the row index is invalid\n");
        return VArray();
    }
    VArray out;
    out.create_array(1, sizes[0], 1);
    if (out.count > 0)
        std::memcpy(out.data, data + int64_t(r) * sizes[0], size_t(sizes[0]) * sizeof(double));
    return out;
}

VArray VArray::inq_rows(const VArray& mask) const
{
    // The count is tested besides the length because the loops below read mask.data[r] for each
    // row.
    if (mask.inq_length() != sizes[1] || mask.count < sizes[1]) {
        VError("VArray::inq_rows -- input matrix is not appropriate size\n");
        return VArray();
    }
    const int rows = sizes[1], cols = sizes[0];
    int k = 0;
    // Counts the selected rows first, so the result is allocated at its exact size. The copying
    // loop must use this same test, or dst would run past the end. Any value but zero selects, NaN
    // included.
    for (int r = 0; r < rows; ++r)
        k += mask.data[r] != 0.0;
    VArray out;
    out.create_array(k, cols, 1);
    double* dst = out.data;
    for (int r = 0; r < rows; ++r)
        if (mask.data[r] != 0.0) {
            std::memcpy(dst, data + int64_t(r) * cols, size_t(cols) * sizeof(double));
            dst += cols;
        }
    return out;
}

VArray VArray::inq_rows(int first, int last) const
{
    if (more_than_two_dims(*this)) {
        VError("VArray::inq_rows - only defined for 2D matrices\n");
        return VArray();
    }
    // Compared as unsigned, a negative first exceeds any valid last, and a negative last exceeds
    // the row count, so these two tests also refuse negative arguments.
    if (unsigned(first) > unsigned(last) || unsigned(last) >= unsigned(sizes[1])) {
        VError("VArray::inq_rows -- input arguments are out of range\n");
        return VArray();
    }
    VArray out;
    out.create_array(last - first + 1, sizes[0], 1);
    if (out.count > 0)
        std::memcpy(out.data, data + int64_t(first) * sizes[0], size_t(out.count) * sizeof(double));
    return out;
}

VArray VArray::inq_rows_by_index(const VArray& index) const
{
    if (!index.inq_is_vector() || !indices_within(index, sizes[1])) {
        VError("VArray::inq_rows_by_index -- input vector is not of appropriate form\n");
        return VArray();
    }
    const int n = index.inq_length(), cols = sizes[0];
    VArray out;
    out.create_array(n, cols, 1);
    // Rows come out in the order of the index vector, and a repeated index repeats its row: {2, 0,
    // 2} gives rows 2, 0 and 2.
    for (int i = 0; i < n; ++i)
        std::memcpy(out.data + int64_t(i) * cols, data + int64_t(index.data[i]) * cols,
                    size_t(cols) * sizeof(double));
    return out;
}

VArray VArray::inq_rows_cols(const VArray& row_mask, const VArray& col_mask) const
{
    // Rows go first. That leaves the column count unchanged, so col_mask still refers to the
    // columns of this array.
    return inq_rows(row_mask).inq_cols(col_mask);
}

VArray VArray::inq_sub_array(int r0, int r1, int c0, int c1) const
{
    // Without a layer range only layer 0 is taken, even from an array with several.
    return inq_sub_array(r0, r1, c0, c1, 0, 0);
}

VArray VArray::inq_sub_array(int r0, int r1, int c0, int c1, int l0, int l1) const
{
    const bool valid = unsigned(r0) <= unsigned(r1) && unsigned(r1) < unsigned(sizes[1])
                       && unsigned(c0) <= unsigned(c1) && unsigned(c1) < unsigned(sizes[0])
                       && unsigned(l0) <= unsigned(l1) && unsigned(l1) < unsigned(sizes[2]);
    if (!valid) {
        VError("VArray::inq_sub_array - input arguments are invalid\n");
        return VArray();
    }
    const int rows = r1 - r0 + 1, cols = c1 - c0 + 1, layers = l1 - l0 + 1;
    VArray out;
    out.create_array(rows, cols, layers);
    for (int l = 0; l < layers; ++l)
        for (int i = 0; i < rows; ++i)
            std::memcpy(out.data + (i + int64_t(l) * rows) * cols,
                        data + c0 + (r0 + i + int64_t(l0 + l) * sizes[1]) * sizes[0], size_t(cols) * sizeof(double));
    return out;
}

// The region must lie inside the array; a negative corner would write
// before it, so it is refused with the same text as a far corner.
bool VArray::set_sub_array(int r0, int r1, int c0, int c1, const VArray& block)
{
    if (r1 > sizes[1] - 1 || c1 > sizes[0] - 1 || r0 < 0 || c0 < 0) {
        VError("VArray::set_sub_array - trying to write outside the image region\n");
        return false;
    }
    const int rows = r1 - r0 + 1, cols = c1 - c0 + 1, layers = sizes[2];
    // A block with exactly the region's shape and all layers is copied element by element.
    // Otherwise a vector with one value per layer is accepted as a fill colour, so a 1 x 3 block
    // paints a region of a three-layer array uniformly.
    if (block.sizes[1] == rows && block.sizes[0] == cols && block.sizes[2] == layers) {
        for (int l = 0; l < layers; ++l)
            for (int i = 0; i < rows; ++i)
                std::memcpy(data + c0 + (r0 + i + int64_t(l) * sizes[1]) * sizes[0],
                            block.data + (i + int64_t(l) * rows) * cols, size_t(cols) * sizeof(double));
        return true;
    }
    if (block.inq_is_vector() && block.inq_length() == layers) {
        for (int l = 0; l < layers; ++l) {
            const double v = block.data[l];
            for (int i = r0; i <= r1; ++i) {
                double* x = data + c0 + (i + int64_t(l) * sizes[1]) * sizes[0];
                for (int j = 0; j < cols; ++j)
                    x[j] = v;
            }
        }
        return true;
    }
    VError("VArray::set_sub_array -- input must be vector with same number of layers as array or matrix the same "
           "size as missing region\n");
    return false;
}

bool VArray::set_sub_array(int row, int col, const VArray& block)
{
    // The far corner is inclusive, hence the - 1: a block of 3 rows placed at row 2 covers rows 2
    // to 4. The region's rows and columns then match the block by construction, and only the
    // layers can differ.
    return set_sub_array(row, row + block.sizes[1] - 1, col, col + block.sizes[0] - 1, block);
}

VArray VArray::inq_patch(const VRect& rect) const
{
    const VRect rounded = rect.inq_rounded();
    const int w = int(rounded.width), h = int(rounded.height), layers = sizes[2];
    const VPoint2D corner = rounded.inq_top_left();
    const int x0 = int(corner.x), y0 = int(corner.y);
    VArray out;
    // Must come before the reflection, which divides by twice the array's size.
    if (count == 0)
        return out;
    out.create_array(h, w, layers);
    std::vector<int> col_of(size_t(std::max(w, 0)));
    // The reflected column is the same for all rows and layers, so it is worked out once per
    // column rather than once per element.
    for (int c = 0; c < w; ++c)
        col_of[size_t(c)] = mirrored(x0 + c, sizes[0]);
    for (int l = 0; l < layers; ++l)
        for (int r = 0; r < h; ++r) {
            // Only the row is reflected within its layer; the layer offset is added afterwards, so
            // a patch reaching past the top or bottom never reads a neighbouring layer.
            const double* src = data + (mirrored(y0 + r, sizes[1]) + int64_t(l) * sizes[1]) * sizes[0];
            double* dst = out.data + (r + int64_t(l) * h) * w;
            for (int c = 0; c < w; ++c)
                dst[c] = src[col_of[size_t(c)]];
        }
    return out;
}

// Both start from zeros and take only indices inside the vector: a stray
// index would otherwise write outside the result, and a list that is not a
// permutation would leave elements unset.
VArray VArray::inq_permute(const VArray& index) const
{
    if (!inq_is_vector() || !index.inq_is_vector() || index.count != count) {
        VError("VArray::inq_permute -- both arrays must be vectors of same size\n");
        return VArray();
    }
    if (!indices_within(index, count)) {
        VError("VArray::inq_permute -- the indices must lie between 0 and the number of elements - 1\n");
        return VArray();
    }
    VArray out = zeros_array(sizes[1], sizes[0], 1);
    // Scatters: element i goes to slot index[i]. With index {2, 0, 1}, {10, 20, 30} becomes {20,
    // 30, 10}. When an index repeats, the later element wins and the slot nobody names stays zero.
    for (int i = 0; i < count; ++i)
        out.data[int(index.data[i])] = data[i];
    return out;
}

VArray VArray::inq_permute_inverse(const VArray& index) const
{
    if (!inq_is_vector() || !index.inq_is_vector() || index.count != count) {
        VError("VArray::inq_permute_inverse -- both arrays must be vectors of same size\n");
        return VArray();
    }
    if (!indices_within(index, count)) {
        VError("VArray::inq_permute_inverse -- the indices must lie between 0 and the number of elements - 1\n");
        return VArray();
    }
    VArray out = zeros_array(sizes[1], sizes[0], 1);
    // Gathers: slot i takes element index[i]. With the same index {2, 0, 1}, {20, 30, 10} turns
    // back into {10, 20, 30}, undoing inq_permute. A repeated index just repeats its element.
    for (int i = 0; i < count; ++i)
        out.data[i] = data[int(index.data[i])];
    return out;
}

VArray VArray::inq_repmat(int m, int n) const
{
    if (more_than_two_dims(*this)) {
        VError("VArray::inq_repmat -- input array must be two dimensional\n");
        return VArray();
    }
    const int rows = sizes[1], cols = sizes[0];
    VArray out;
    out.create_array(m * rows, n * cols, 1);
    if (out.count == 0)
        return out;
    // Each source row is laid n times side by side once; the other tile
    // rows copy that whole band.
    const int64_t wide = int64_t(n) * cols;
    for (int r = 0; r < rows; ++r) {
        double* dst = out.data + r * wide;
        for (int j = 0; j < n; ++j)
            std::memcpy(dst + int64_t(j) * cols, data + int64_t(r) * cols, size_t(cols) * sizeof(double));
    }
    // A 2 x 3 array with n = 2 has rows 6 wide and a band of 12 values. Tile row 0 is already in
    // place, so copying starts at 1 and source and target never overlap.
    const int64_t band = rows * wide;
    for (int i = 1; i < m; ++i)
        std::memcpy(out.data + i * band, out.data, size_t(band) * sizeof(double));
    return out;
}

VArray VArray::reshape(int rows, int cols, int layers, int size3, int size4) const
{
    const int wanted[5] = {cols, rows, layers, size3, size4};
    int64_t n = 1, have = 1;
    for (int i = 0; i < 5; ++i) {
        // A negative size sets n to -1 and keeps it there, so two negative sizes cannot multiply
        // into a matching count: -2 by -3 is refused for 6 elements.
        n = wanted[i] < 0 || n < 0 ? -1 : std::min<int64_t>(n * wanted[i], int64_t(1) << 40);
        have *= sizes[i];
    }
    if (n != have) {
        VError("VArray::reshape - new dimensions are not compatible\n");
        return VArray();
    }
    // Elements keep their storage order and only the sizes are rewritten, so a 2 x 6 array read as
    // 3 x 4 starts its second row with the old element 4.
    VArray out(*this);
    std::copy(wanted, wanted + 5, out.sizes);
    return out;
}

VArray VArray::inq_reshape_to_column() const
{
    VArray out(*this);
    out.reshape_to_column();
    return out;
}

VArray VArray::inq_reshape_to_row() const
{
    VArray out(*this);
    out.reshape_to_row();
    return out;
}

VArray VArray::inq_reshape_lower_triangular_to_column() const
{
    if (more_than_two_dims(*this) || sizes[0] != sizes[1]) {
        VError("VArray::inq_reshape_lower_triangular_to_column - matrix must be square\n");
        return VArray();
    }
    const int n = sizes[1];
    VArray out;
    out.create_array(n * (n + 1) / 2, 1, 1);
    double* dst = out.data;
    // Packs row by row up to the diagonal. For n = 3 the order is (0,0), (1,0), (1,1), (2,0),
    // (2,1), (2,2), which inq_reshape_to_lower_triangular reads back.
    for (int r = 0; r < n; ++r)
        for (int c = 0; c <= r; ++c)
            *dst++ = data[c + int64_t(r) * n];
    return out;
}

VArray VArray::inq_reshape_to_lower_triangular() const
{
    // Solves d(d + 1)/2 = count for d. A count of 6 gives (7 - 1)/2 = 3 and is accepted; 5 gives
    // about 2.7, which is no whole number and is refused.
    const double d = (std::sqrt(8.0 * count + 1.0) - 1.0) / 2.0;
    if (d != double(VRound(d)) || !inq_is_vector()) {
        VError("VArray::inq_reshape_to_lower_triangular -- expects vector containsin d(d+1)/2 entries\n");
        return VArray();
    }
    const int n = VRound(d);
    // Starts from zeros because the loop fills only the diagonal and below.
    VArray out = zeros_array(n, n, 1);
    const double* src = data;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c <= r; ++c)
            out.data[c + int64_t(r) * n] = *src++;
    return out;
}

VArray VArray::inq_upper_triangle() const
{
    if (more_than_two_dims(*this) || sizes[0] != sizes[1]) {
        VError("VArray::inq_upper_triangle - must be a square matrix\n");
        return VArray();
    }
    const int n = sizes[1];
    VArray out;
    out.create_array(n * (n + 1) / 2, 1, 1);
    double* dst = out.data;
    // Packs row by row from the diagonal on: for n = 3, (0,0), (0,1), (0,2), (1,1), (1,2), (2,2).
    // This is not the order inq_reshape_to_lower_triangular expects, which would place the third
    // value, (0,2), at (1,1).
    for (int r = 0; r < n; ++r)
        for (int c = r; c < n; ++c)
            *dst++ = data[c + int64_t(r) * n];
    return out;
}

VArray VArray::ones_array(const VArray& like)
{
    if (more_than_three_dims(like)) {
        VError("VArray::ones_array -- the number of dimensions must be less than or equal to three\n");
        return VArray();
    }
    // Arguments go rows first while sizes stores columns first, hence index 1 before 0.
    return ones_array(like.sizes[1], like.sizes[0], like.sizes[2]);
}

}  // namespace TavikVisionLib
