#pragma once
// VArray: the vision library's dense array of doubles, its vector, matrix
// and floating-point image.
//
// Sizes are kept as columns, rows, layers and two further dimensions.
// Element (row r, column c, layer l) lies at c + (r + l x rows) x cols: each
// layer is a row-major matrix, stored top row first, and the layers follow
// one another. Copies are deep. A query named inq_<word> returns a new array;
// <word> alone replaces the array by that result. Refused inputs are reported
// through VError and answered with a neutral result; the only exception is
// the allocator's out-of-memory ZException, also for a shape of 2^29 or more
// elements.

#include <QVector>

#include <cstdint>
#include <set>
#include <vector>

class QImage;
class QPixmap;
class ZGeneralPixelMap;
class ZImageBuffer;
class ZMatrix;
class ZRStream;
class ZWStream;

namespace cv {
class Mat;
}

namespace TavikVisionLib {

class VArrayInt;
class VCharCompressedArray;
class VColourRGB;
class VCubicSpline1D;
class VFile;
class VImage;
class VString;
class VIntrinsic;
class VPoint2D;
class VPoint3D;
class VQuad;
class VRect;
class VSparseMatrix;
class VTransform2DProj;
class VTransform3DEuc;
using VRgb = VColourRGB;

class VArray {
public:
    VArray() = default;
    VArray(int rows, int cols);
    VArray(int rows, int cols, int layers);
    VArray(int rows, int cols, const double* values);
    VArray(const double* values, int n);
    VArray(const double* values, int rows, int cols);
    VArray(const float* values, int rows, int cols);
    VArray(const int* values, int n);
    VArray(const int* values, int rows, int cols);
    VArray(const unsigned int* values, int n);
    VArray(const unsigned int* values, int rows, int cols);
    VArray(const unsigned char* values, int n);
    VArray(const unsigned char* values, int rows, int cols);
    // Columns; an empty vector gives count 0 with 0 rows and 1 column.
    explicit VArray(const std::vector<int>& values);
    explicit VArray(const std::vector<unsigned int>& values);
    explicit VArray(const std::vector<double>& values);
    explicit VArray(const std::set<double>& values);
    explicit VArray(const std::vector<bool>& values);
    explicit VArray(const QVector<double>& values);
    explicit VArray(const ZMatrix& matrix);
    // A point as a 2 x 1 column (its flag is not kept); points as a 2 x n
    // array, x in row 0 and y in row 1 (none gives the cleared array).
    explicit VArray(const VPoint2D& point);
    explicit VArray(const std::vector<VPoint2D>& points);
    // Zeros of the rectangle's size, truncated: height rows, width columns.
    explicit VArray(const VRect& rect);
    // A copy of the homography's 3 x 3 matrix.
    explicit VArray(const VTransform2DProj& t);
    // The segment's coefficients a, b, c, d as a 4 x 1 column.
    explicit VArray(const VCubicSpline1D& spline);
    // A 3 x 1 column; points as 3 x n (x, y, z in rows 0 to 2; none gives
    // the cleared array); lists of point lists side by side in order.
    explicit VArray(const VPoint3D& point);
    explicit VArray(const std::vector<VPoint3D>& points);
    explicit VArray(const std::vector<std::vector<VPoint3D>>& point_lists);
    // 2 x 4, column j the corner j.
    explicit VArray(const VQuad& quad);
    // The 3 x 3 camera matrix [[fx, skew, cx], [0, fy, cy], [0, 0, 1]].
    explicit VArray(const VIntrinsic& intrinsic);
    // 3 x 4: the rotation matrix with the translation as fourth column.
    explicit VArray(const VTransform3DEuc& t);
    // The arrays side by side; all must have the first one's rows and layers.
    explicit VArray(const std::vector<VArray>& arrays);
    VArray(const VArray& other);
    VArray(VArray&& other) noexcept;
    ~VArray();

    // Reuses the buffer when the element count is unchanged.
    VArray& operator=(const VArray& other);
    VArray& operator=(VArray&& other) noexcept;

    void clear();
    bool create_array(int rows, int cols, int layers = 1);  // values undefined
    bool zeros(int rows, int cols, int layers = 1);
    bool ones(int rows, int cols, int layers = 1);
    static VArray zeros_array(int n);
    static VArray ones_array(int n);
    static VArray zeros_array(int rows, int cols, int layers);
    static VArray ones_array(int rows, int cols, int layers);
    static VArray zeros_array(const VArray& like);

    // Unchecked element access.
    double inq(int i) const { return data[i]; }
    double inq(int r, int c) const { return data[c + int64_t(r) * sizes[0]]; }
    double inq(int r, int c, int l) const { return data[c + (r + int64_t(l) * sizes[1]) * sizes[0]]; }
    bool set(int i, double v) { data[i] = v; return true; }
    bool set(int r, int c, double v) { data[c + int64_t(r) * sizes[0]] = v; return true; }
    bool set(int r, int c, int l, double v)
    {
        data[c + (r + int64_t(l) * sizes[1]) * sizes[0]] = v;
        return true;
    }
    bool add(int i, double x) { data[i] += x; return true; }
    bool add(int r, int c, double x) { data[c + int64_t(r) * sizes[0]] += x; return true; }
    bool add(int r, int c, int l, double x)
    {
        data[c + (r + int64_t(l) * sizes[1]) * sizes[0]] += x;
        return true;
    }
    double* inq_data_ptr() { return data; }
    const double* inq_data_ptr() const { return data; }
    double* inq_data_ptr(int i) { return data + i; }
    const double* inq_data_ptr(int i) const { return data + i; }
    double* inq_data_ptr(int r, int c) { return data + c + int64_t(r) * sizes[0]; }
    const double* inq_data_ptr(int r, int c) const { return data + c + int64_t(r) * sizes[0]; }
    // Only for a two-dimensional array; otherwise reported and null.
    double* inq_row_ptr(int r);
    const double* inq_row_ptr(int r) const;

    int inq_no_rows() const { return sizes[1]; }
    int inq_no_cols() const { return sizes[0]; }
    int inq_no_layers() const { return sizes[2]; }
    // Slot order (0 columns, 1 rows, 2 layers, 3, 4) and dimension order
    // (0 rows, 1 columns, 2 layers, 3, 4); 1 past the fifth.
    int inq_slot_size(int slot) const { return unsigned(slot) > 4u ? 1 : sizes[slot]; }
    int inq_size(int dim) const { return unsigned(dim) > 4u ? 1 : sizes[dim < 2 ? 1 - dim : dim]; }
    int inq_count() const { return count; }
    int inq_no_dims() const;
    int inq_length() const;
    bool inq_is_empty() const { return count == 0; }
    bool inq_same_size(const VArray& other) const;

    // The element order stays; the product of the sizes must not change.
    bool resize(int rows, int cols, int layers, int size3, int size4);
    void reshape_to_column();
    void reshape_to_row();
    bool transpose();
    VArray inq_transpose() const;

    // Random fillers on the library's generator (VRandom.h).
    bool rand(int rows, int cols, int layers = 1);
    bool randn(int rows, int cols, int layers = 1);
    static VArray rand_array(int n);
    static VArray rand_array(int rows, int cols, int layers);
    static VArray rand_array(const VArray& like);
    static VArray randn_array(int n);
    static VArray randn_array(int rows, int cols, int layers);
    static VArray randn_array(const VArray& like);
    // Deterministic: a recurrence on the seed, not the shared generator.
    bool rand_seeded(int rows, int cols, double seed);
    static VArray rand_seeded_array(int rows, int cols, double seed);

    // Shape predicates. Dimension limits apply to non-empty arrays only.
    bool inq_is_binary() const;
    bool inq_is_close(const VArray& other, double tolerance) const;
    bool inq_is_equal(const VArray& other) const;
    bool inq_is_finite() const;
    bool inq_is_matrix() const;
    bool inq_is_col_vector() const;
    bool inq_is_row_vector() const;
    bool inq_is_vector() const;
    bool inq_is_square() const;
    bool inq_is_identity() const;
    bool inq_is_rgb() const;
    bool inq_is_image() const;
    bool inq_is_wide() const;
    bool inq_is_portrait() const;
    bool inq_is_zero() const;

    // Element queries. Index queries do not check their arguments.
    double inq_last() const;
    double inq_lin(double position) const;  // linear interpolation at a linear index
    double inq_lin_clamped(double position) const;
    int inq_max_dim() const;
    int inq_min_dim() const;
    int inq_no_zeros() const;
    int inq_no_non_zeros() const;
    double inq_sparsity() const;  // per cent of zeros
    bool inq_is_valid_position(int row, int col) const;
    int inq_linear_index(int row, int col) const;
    int inq_linear_index(int row, int col, int layer) const;
    int inq_linear_index(int row, int col, int layer, int i3) const;
    int inq_linear_index(int row, int col, int layer, int i3, int i4) const;
    int inq_linear_index(std::vector<int> subscripts) const;  // row, column, layer, ...
    int inq_linear_index_slot_order(const std::vector<int>& subscripts) const;

    // Rectangles: the whole array (corner at (0, 0)); the one spanned by the
    // first and last pixel centres; the one spanned by the non-zero elements
    // of all layers.
    VRect inq_rect() const;
    VRect inq_pixel_rect() const;
    VRect inq_non_zero_rect() const;

    // Matrix product: a plain loop summing over the inner index in order.
    VArray operator*(const VArray& right) const;
    VArray& operator*=(const VArray& right);

    // Scalar arithmetic; division multiplies by the reciprocal.
    VArray operator+(double x) const;
    VArray operator-(double x) const;
    VArray operator*(double x) const;
    VArray operator/(double x) const;
    VArray& operator+=(double x);
    VArray& operator-=(double x);
    VArray& operator*=(double x);
    VArray& operator/=(double x);

    // Element-wise arithmetic of arrays of the same size.
    VArray operator+(const VArray& b) const;
    VArray operator-(const VArray& b) const;
    VArray operator/(const VArray& b) const;
    VArray& operator+=(const VArray& b);
    VArray& operator-=(const VArray& b);
    VArray& operator/=(const VArray& b);

    // Comparisons: arrays of 1.0 where the relation holds, else 0.0.
    VArray operator==(double x) const;
    VArray operator!=(double x) const;
    VArray operator<(double x) const;
    VArray operator<=(double x) const;
    VArray operator>(double x) const;
    VArray operator>=(double x) const;
    VArray operator<(const VArray& b) const;
    VArray operator<=(const VArray& b) const;
    VArray operator>(const VArray& b) const;
    VArray operator>=(const VArray& b) const;
    VArray operator&&(const VArray& b) const;
    VArray operator||(const VArray& b) const;
    bool operator==(const VArray& b) const { return inq_is_equal(b); }
    bool operator!=(const VArray& b) const { return !inq_is_equal(b); }

    // In-place point-wise operations.
    void pointwise_multiply(const VArray& b);
    void pointwise_divide(const VArray& b);
    void pointwise_maximum(const VArray& b);
    void pointwise_minimum(const VArray& b);
    void pointwise_maximum(double x);
    void pointwise_minimum(double x);
    void pow(double p);
    void reciprocal();
    void atan();
    void clip_min(double x);
    void clip_max(double x);
    void clip(double lo, double hi);
    void clip_to_byte_range();

    // Additions to one column, one row or the diagonal.
    void add_to_col(int c, VArray v);
    void add_to_col(int c, double x);
    void add_to_row(int r, double x);
    void add_to_diagonal(double x);

    // Reductions along dimension 0 (down the rows), 1 (across the columns)
    // or 2 (through the layers); each line is taken in index order.
    VArray max(int dim) const;
    VArray min(int dim) const;
    VArray mean(int dim) const;
    VArray sum(int dim) const;
    VArray var(int dim, VArray mean) const;  // population variance
    VArray var(int dim) const;
    VArray inq_std(int dim, VArray mean) const;
    VArray inq_std(int dim) const;
    void max_in_place(int dim);
    void min_in_place(int dim);
    void mean_in_place(int dim);
    void sum_in_place(int dim) { *this = sum(dim); }
    VArray max0() const;
    VArray max1() const;
    VArray max2() const;
    VArray min0() const;
    VArray min1() const;
    VArray min2() const;
    VArray mean0() const;
    VArray mean1() const;
    VArray mean2() const;
    VArray sum0() const;
    VArray sum1() const;
    VArray sum2() const;

    // Whole-array values.
    double inq_max_val() const;  // NaN elements are skipped unless first
    double inq_min_val() const;
    double inq_sum_all() const;
    double inq_mean_all() const;
    double inq_var_all() const;
    double inq_std_all() const;
    double inq_median() const;
    double inq_median_upper() const;
    double inq_norm_squared() const;  // vectors only
    // Position (x column, y row counted on through the layers) of the first
    // largest or smallest element; an empty array gives a missing point.
    VPoint2D inq_max_position() const;
    VPoint2D inq_min_position() const;
    // Row of 101 entries: entry p is sorted element floor(p (n - 1) / 100).
    VArray inq_percentiles(double decimation) const;
    VString inq_statistics(const VString& title) const;
    VArray inq_sort_index() const;  // ascending, NaN last
    VArray inq_unique() const;      // distinct values ascending, as a row
    // Each element replaced by the position of its value among the distinct
    // values; negative and NaN values are refused.
    VArray inq_unique_labels() const;
    void unique_labels() { *this = inq_unique_labels(); }

    // Keeps rows and columns at truncated multiples of factor (> 1).
    VArray inq_decimate(double factor) const;
    void decimate(double factor);

    // Element (r, c) becomes x(r, c) - v[r]; v is a column of rows values.
    VArray inq_subtract_from_columns(const VArray& v) const;

    // Row j: x_j' M y_j for the columns of X and Y.
    static VArray quadratic_product_array(const VArray& X, const VArray& M, const VArray& Y);
    void remove_column_mean();
    // Population variances about given means along dimension 0, 1 or 2.
    VArray var0(const VArray& mean) const;
    VArray var1(const VArray& mean) const;
    VArray var2(const VArray& mean) const;

    // ---- Point-wise functions, normalisations, selection, rearrangement,
    // column selection, flips and concatenation (VArrayPointwise.cpp,
    // VArraySelection.cpp, VArrayColumns.cpp, VArrayConcat.cpp).

    // Point-wise functions of one array; none reports.
    VArray inq_log() const;
    VArray inq_log(double floor_value) const;  // floor_value where x <= 0
    void log() { *this = inq_log(); }
    void log(double floor_value) { *this = inq_log(floor_value); }
    VArray inq_sqrt() const;
    VArray inq_square() const;
    VArray inq_reciprocal() const;
    VArray inq_round() const;  // halves away from zero
    void round() { *this = inq_round(); }
    VArray inq_power_pointwise(double p) const;
    // sign(x) |x|^p for 0 < p <= 1.
    VArray inq_power_normalization_pointwise(double p) const;
    VArray inq_pointwise_maximum(double v) const;
    VArray inq_pointwise_minimum(double v) const;
    VArray inq_logical_not() const;

    // Point-wise combinations of arrays of the same five sizes; a NaN
    // comparison keeps this array's element.
    VArray inq_pointwise_multiply(const VArray& other) const;
    VArray inq_pointwise_divide(const VArray& other) const;
    VArray inq_pointwise_maximum(const VArray& other) const;
    VArray inq_pointwise_minimum(const VArray& other) const;
    VArray inq_pointwise_equal(const VArray& other) const;
    void pointwise_equal(const VArray& other) { *this = inq_pointwise_equal(other); }
    VArray inq_logical_and(const VArray& other) const;
    VArray inq_logical_or(const VArray& other) const;
    // other must hold at least as many elements as this array.
    VArray inq_equal_mask(const VArray& other) const;
    VArray inq_not_equal_mask(const VArray& other) const;

    // Linear maps onto [lo, hi] and onto the byte range; a constant array
    // maps to lo and to 0.
    VArray inq_rescale(double lo, double hi) const;
    void rescale(double lo, double hi) { *this = inq_rescale(lo, hi); }
    VArray inq_to_byte_range(double lo, double hi) const;
    VArray inq_to_byte_range() const;
    void to_byte_range(double lo, double hi) { *this = inq_to_byte_range(lo, hi); }
    void to_byte_range() { *this = inq_to_byte_range(); }

    // Lines divided by their sum (signed) or their length; lines whose sum
    // is exactly 0 stay as they are. Two dimensions at most.
    VArray inq_normalise_columns() const;
    VArray inq_normalise_columns_l2() const;
    VArray inq_normalise_rows() const;
    VArray inq_normalise_rows_l2() const;
    void normalise_columns() { *this = inq_normalise_columns(); }
    void normalise_columns_l2() { *this = inq_normalise_columns_l2(); }
    void normalise_rows() { *this = inq_normalise_rows(); }
    void normalise_rows_l2() { *this = inq_normalise_rows_l2(); }

    VArray inq_remove_column_mean() const;
    VArray inq_weight_columns(const VArray& w) const;  // w: row of cols values
    VArray inq_weight_rows(const VArray& w) const;     // w: column of rows values
    void weight_columns(const VArray& w) { *this = inq_weight_columns(w); }
    void weight_rows(const VArray& w) { *this = inq_weight_rows(w); }
    // (x(r, c) - means[r]) / stds[r]; without arguments the array's own row
    // means and population deviations.
    VArray inq_standardise_rows(VArray means, VArray stds) const;
    VArray inq_standardise_rows() const;

    // Layers, rows and sub-arrays. Selections read layer 0 unless they name
    // layers; range indices are compared as unsigned numbers.
    VArray inq_layer(int l) const;
    VArray inq_layers(int first, int last) const;
    VArray inq_layer_vector(int row, int col) const;  // unchecked
    VArray inq_layer_vectors(const VArray& mask) const;
    VArray inq_row(int r) const;
    VArray inq_rows(const VArray& mask) const;
    VArray inq_rows(int first, int last) const;
    VArray inq_rows_by_index(const VArray& index) const;
    VArray inq_rows_cols(const VArray& row_mask, const VArray& col_mask) const;
    void rows(const VArray& mask) { *this = inq_rows(mask); }
    void rows(int first, int last) { *this = inq_rows(first, last); }
    void rows_cols(const VArray& row_mask, const VArray& col_mask)
    {
        *this = inq_rows_cols(row_mask, col_mask);
    }
    VArray inq_sub_array(int r0, int r1, int c0, int c1) const;
    VArray inq_sub_array(int r0, int r1, int c0, int c1, int l0, int l1) const;
    // block (i, j, l) goes to (r0 + i, c0 + j, l); a vector of one value per
    // layer fills the region instead.
    bool set_sub_array(int r0, int r1, int c0, int c1, const VArray& block);
    bool set_sub_array(int row, int col, const VArray& block);
    // The rounded rectangle's upright patch at its top-left corner, with
    // positions outside the array mirrored back into it.
    VArray inq_patch(const VRect& rect) const;
    void patch(const VRect& rect) { *this = inq_patch(rect); }

    // Permutations of a vector: element i goes to index[i] (permute), or
    // position i receives element index[i] (inverse).
    VArray inq_permute(const VArray& index) const;
    VArray inq_permute_inverse(const VArray& index) const;
    void permute(const VArray& index) { *this = inq_permute(index); }
    void permute_inverse(const VArray& index) { *this = inq_permute_inverse(index); }
    VArray inq_repmat(int m, int n) const;
    void repmat(int m, int n) { *this = inq_repmat(m, n); }

    // A copy with new sizes, the elements in their linear order.
    VArray reshape(int rows, int cols, int layers, int size3, int size4) const;
    VArray inq_reshape_to_column() const;
    VArray inq_reshape_to_row() const;
    // Triangles packed row by row, the diagonal included.
    VArray inq_reshape_lower_triangular_to_column() const;
    VArray inq_reshape_to_lower_triangular() const;
    VArray inq_upper_triangle() const;
    static VArray ones_array(const VArray& like);

    // Columns (layer 0). inq_col does not check c.
    VArray inq_col(int c) const;
    double* inq_col_ptr(int c);
    const double* inq_col_ptr(int c) const;
    VArray inq_cols(const VArray& mask) const;  // columns whose entry is not 0
    VArray inq_cols(int first, int last) const;
    void cols(const VArray& mask) { *this = inq_cols(mask); }
    void cols(int first, int last) { *this = inq_cols(first, last); }
    VArray inq_cols_by_index(const VArray& indices) const;
    VArray inq_cols(const VArrayInt& mask) const;  // columns whose entry is not 0
    VArray inq_cols_by_index(const VArrayInt& indices) const;
    // n distinct columns in random order, drawn on the library's generator.
    VArray inq_cols_random(int n) const;
    // One matrix per distinct non-negative whole id, in ascending id order,
    // holding that id's columns in their order.
    std::vector<VArray> inq_ids_to_vector(const VArray& ids) const;
    // The part inside a rectangle as an upright array: cut directly when
    // upright (outside the array is 0), resampled through a fitted Euclidean
    // transform when turned.
    VArray inq_data_in_rect(const VRect& rect) const;
    // Resampled into the upright bounding rectangle of rect (mode 1) or the
    // upright rectangle inscribed in it (mode 2); mode 0 is refused.
    VArray inq_clip_to_rect(const VRect& rect, int mode) const;
    VArray inq_flip_x() const;
    VArray inq_flip_y() const;
    void flip_x();
    void flip_y();

    // Concatenation. An empty array joined to another gives a copy of the
    // other; a refusal gives the empty array (also for the in-place forms).
    VArray inq_concat_below(const VArray& other) const;
    VArray inq_concat_below(double x) const;
    VArray inq_concat_above(const VArray& other) const;
    VArray inq_concat_above(double x) const;
    VArray inq_concat_right(const VArray& other) const;
    VArray inq_concat_right(double x) const;
    VArray inq_concat_left(const VArray& other) const;
    VArray inq_concat_left(double x) const;
    VArray inq_concat_layer_below(const VArray& other) const;
    VArray inq_concat_diagonal(const VArray& other) const;
    VArray inq_block_diagonal(int n) const;
    VArray inq_insert(int r, int c, const VArray& block) const;
    VArray inq_expand_cols(int n, double fill) const;
    VArray inq_expand_rows(int n, double fill) const;
    void concat_below(const VArray& other) { *this = inq_concat_below(other); }
    void concat_below(double x) { *this = inq_concat_below(x); }
    void concat_above(const VArray& other) { *this = inq_concat_above(other); }
    void concat_above(double x) { *this = inq_concat_above(x); }
    void concat_right(const VArray& other) { *this = inq_concat_right(other); }
    void concat_right(double x) { *this = inq_concat_right(x); }
    void concat_left(const VArray& other) { *this = inq_concat_left(other); }
    void concat_left(double x) { *this = inq_concat_left(x); }
    void concat_layer_below(const VArray& other) { *this = inq_concat_layer_below(other); }
    void concat_diagonal(const VArray& other) { *this = inq_concat_diagonal(other); }
    void block_diagonal(int n) { *this = inq_block_diagonal(n); }
    void expand_cols(int n, double fill) { *this = inq_expand_cols(n, fill); }
    void expand_rows(int n, double fill) { *this = inq_expand_rows(n, fill); }
    bool copy_data(double* destination) const;
    void copy_upper_triangle_to_lower();
    // ---- end of point-wise, selection, column and concatenation block.
    // ---- Binary records, array files, text tables and printing ----------
    // The record: 32-bit 5, the five sizes, then every element (doubles, or
    // floats in the float form), little-endian. Sizes read from a file are
    // checked before anything is allocated; a refused or short record leaves
    // the array as it was.
    bool write(VFile& file) const;
    bool write_float(VFile& file) const;
    bool read(VFile& file);
    bool read_float(VFile& file);
    // The stream form: big-endian, the sizes unsigned, the elements as floats.
    void write(ZWStream& stream) const;
    bool read(ZRStream& stream);
    // The previous file stays whole until the new one is complete.
    bool save(const VString& file_name, bool overwrite) const;
    bool load(const VString& file_name);
    // Sizes and layer headings through VPrint, the elements to standard output.
    void print() const;
    void print(const VString& title) const;
    static void print_image_formats();
    // A matrix of numbers from a text file, one row per non-empty line, the
    // pieces between delimiters as values (0 for a piece that is no number,
    // short rows padded with 0). A table so ragged that the padding would
    // exceed 65,536 elements and 16 times the values read, or 2^25 elements
    // in all, is refused (reported, empty result).
    static VArray dlmread(const VString& file_name, const VString& delimiter, bool flag = false);
    // ---- end of binary records, array files, text tables and printing ---

    // ---- Conversions to and from images, OpenCV, Qt and pixel maps -------
    // Image arrays hold red, green, blue layers on the 0-255 scale; OpenCV
    // matrices, pixel maps and image buffers hold blue, green, red (and
    // alpha), and the maps and buffers store their rows bottom-up. The byte
    // conversions clamp (or, stretched, map the range onto 0-255; a constant
    // array gives 0) and turn NaN into 0.
    explicit VArray(const VImage& image);
    explicit VArray(const cv::Mat& m);
    explicit VArray(const QImage& image);
    explicit VArray(const QPixmap& pixmap);
    VArray(const ZGeneralPixelMap& map, bool flip);
    explicit VArray(const ZImageBuffer& buffer);
    bool from_cv_mat(const cv::Mat& m);
    bool from_q_image(const QImage& image);
    bool from_q_pixmap(const QPixmap& pixmap);
    bool from_z_general_pixel_map(const ZGeneralPixelMap& map, bool flip);
    bool from_z_image_buffer(const ZImageBuffer& buffer);
    bool from_z_matrix(const ZMatrix& m);
    cv::Mat to_cv_mat_uchar() const;
    cv::Mat to_cv_mat_16bit() const;
    cv::Mat to_cv_mat_float() const;
    QImage to_q_image(bool stretch) const;
    QPixmap to_q_pixmap(bool stretch) const;
    ZImageBuffer to_z_image_buffer(bool stretch) const;
    ZImageBuffer to_z_image_buffer_unscaled() const;
    ZGeneralPixelMap* to_new_z_general_pixel_map(bool stretch) const;  // caller owns
    ZGeneralPixelMap to_z_general_pixel_map(bool stretch) const;
    ZGeneralPixelMap to_z_general_pixel_map_unscaled() const;
    ZGeneralPixelMap* to_new_z_general_pixel_map_16bit() const;  // caller owns
    ZMatrix to_z_mat() const;
    QVector<double> to_q_vector() const;
    // JPEG and "tiff" files through the program's writers (upright in the
    // file), other formats through Qt.
    bool save_image(const VString& file_name, bool stretch) const;
    // ---- end of conversions ----------------------------------------------

    // ---- Writing rows, columns, layers and blocks (VArraySetters.cpp) -----
    // Rows, columns and blocks are layer 0 unless a layer is named. Every
    // index is checked: a refused write reports and changes nothing.
    bool set_col(int c, VArray col);             // col: rows x 1
    bool set_col(int c, const double* values);   // rows values
    bool set_row(int r, VArray row);             // row: 1 x cols
    bool set_row(int r, const double* values);   // cols values
    bool set_cols(int c0, int c1, const VArray& block);
    bool set_rows(int r0, int r1, const VArray& block);
    bool set_data(const double* values);         // count values
    bool set_data(const double* values, int n);  // the first n elements
    bool set_layer(int l, VArray layer);         // layer: rows x cols x 1
    // block (i, k) goes to the i-th selected row and k-th selected column of
    // two 0/1 masks.
    void set_rows_cols(const VArray& row_mask, const VArray& col_mask, const VArray& block);
    // The block into an upright rectangle: rows from its truncated smallest y
    // to its truncated largest y - 1, columns likewise.
    bool set_sub_array(const VRect& rect, const VArray& block);
    bool set_sub_array(int r0, int r1, int c0, int c1, double v);  // every layer
    // Three-layer arrays: one value per layer, or the three low bytes of a
    // colour (lowest byte to layer 0). An inverted range writes nothing.
    bool set_sub_array(int r0, int r1, int c0, int c1, double a0, double a1, double a2);
    bool set_sub_array(int r0, int r1, int c0, int c1, int32_t colour);
    void subtract_from_columns(const VArray& v) { *this = inq_subtract_from_columns(v); }

    // In-place ascending sorts of single columns or rows (layer 0), each line
    // on its own.
    bool sort_col(int c);
    bool sort_cols(int c0, int c1);
    bool sort_cols();
    bool sort_row(int r);
    bool sort_rows(int r0, int r1);
    bool sort_rows();
    void sqrt();    // negative elements become NaN
    void square();
    // ---- end of writing rows, columns, layers and blocks ------------------

    // ---- Linear solvers (VArraySolvers.cpp) -------------------------------
    // Square systems go through OpenCV's LU in single precision; taller ones
    // through the normal equations in double precision. Singular systems are
    // not detected: what the inverse or the solver gives is passed on.
    static VArray solve_least_squares(const VArray& A, const VArray& b);
    // Sparse LU of the non-zero elements of A.
    static VArray solve_sparse(const VArray& A, const VArray& b);
    // M (d_out x d_in) with M X closest to Y, each output row fitted alone.
    static VArray solve_linear_mapping(const VArray& X, const VArray& Y);
    // Unit columns maximising or minimising |A x| (right singular vectors).
    static VArray solve_maximum_direction(const VArray& A);
    static VArray solve_minimum_direction(const VArray& A);
    // U W from the decomposition of B A^T: the orthogonal matrix that best
    // maps the columns of A onto those of B. No determinant correction is
    // made, so a reflection comes out where the data call for one.
    static VArray solve_rotation(const VArray& A, const VArray& B);
    // ---- end of linear solvers --------------------------------------------

    // ---- Linear algebra (VArrayLinearAlgebra.cpp) -------------------------
    // Matrices have at most two dimensions. Singular matrices are not
    // detected: inq_inverse then gives infinite or NaN elements, and invert
    // gives what the foundation matrix's LU inverse gives (very large
    // values), both without a message.
    VArray inq_inverse() const;  // closed forms for 2 x 2 and 3 x 3, else LU
    VArray inq_inv() const { return inq_inverse(); }
    VArray invert() const;       // through ZMatrix; this array is unchanged
    // Lower L with L L^T = A; empty, without a message, when A is not
    // positive definite.
    VArray inq_cholesky() const;
    void cholesky() { *this = inq_cholesky(); }
    // The 2 x 2 determinant keeps its sign; other sizes give exp(inq_log_det)
    // and so the absolute value.
    double inq_det() const;
    // Square matrix: its diagonal as a column; vector: the diagonal matrix.
    VArray diag() const;
    VArray inq_diag(int r, int c) const;
    void diag(int r, int c) { *this = inq_diag(r, c); }
    void diag_in_place() { *this = diag(); }
    // Symmetric matrices, in single precision: the first n eigenvectors (all
    // for 0) as rows, by decreasing eigenvalue; the eigenvalues into *values.
    VArray eigenvectors(VArray* values, int n) const;
    VArray eigenvectors(int n) const { return eigenvectors(nullptr, n); }
    VArray inq_cross_product(const VArray& other) const;
    double inq_dot_product(const VArray& other) const;
    double inq_dot_product_normalised(const VArray& other) const;
    double inq_dist_squared(const VArray& other) const;  // refused: 1e30
    double inq_dist(const VArray& other) const;
    double inq_frobenius_norm() const;
    // (1 / cols) A A^T, the columns not centred.
    VArray inq_second_moment() const;
    VArray inq_add_to_columns(const VArray& v) const;  // v: rows x 1
    void add_to_columns(const VArray& v) { *this = inq_add_to_columns(v); }
    // log(A) as the series up to the power n + 1 in A - I.
    VArray inq_log_series(int n) const;
    // ---- end of linear algebra --------------------------------------------

    // ---- Products, factorisations and matrix functions (VArrayProducts.cpp)
    VArray inq_outer_product() const;  // v v^T of a column or row vector
    VArray inq_premultiply_by_transpose_of(const VArray& other) const;  // other^T this
    // v^T M v and (x - y)^T M (x - y); the vectors must hold at least
    // max(rows, cols) elements.
    double inq_quadratic_form(const VArray& v) const;
    double inq_quadratic_form(const VArray& x, const VArray& y) const;
    // A = U S Vt, the singular values descending on the diagonal of S.
    void inq_svd(VArray& U, VArray& S, VArray& Vt) const;
    void inq_svd_2x2(VArray& U, VArray& S, VArray& Vt) const;
    void inq_svd_3x3(VArray& U, VArray& S, VArray& Vt) const;
    // The orthogonal factor U Vt; *P (when given) the symmetric Vt^T S Vt.
    VArray inq_polar_decomposition(VArray* P) const;
    double inq_log_det() const;           // log |det| through the SVD
    double inq_log_det_cholesky() const;  // symmetric positive definite only
    VArray inq_matrix_exp() const;
    VArray inq_matrix_log() const;
    // A P = Q R with a column permutation P that is not returned; the result
    // is Q (rows x rows), *R (rows x cols) the upper-triangular factor.
    VArray inq_qr(VArray* R) const;
    bool inverse();
    void inverse_in_place() { *this = inq_inv(); }
    bool invert_in_place();
    // Summed-area table of the first layer, in place.
    void integral_image();
    // ---- end of products, factorisations and matrix functions -------------

    // ---- Search, statistics and element functions (VArraySearch.cpp,
    // VArrayStatistics.cpp, VArrayElementFunctions.cpp) -------------------
    // Extremes: ties keep the first index; a NaN never wins unless first.
    VArray inq_arg_max(int dim) const;  // dim 0: 1 x cols rows; dim 1: rows x 1 columns
    int inq_arg_max_index() const;
    int inq_arg_min_index() const;
    // Vectors only (else -1): the extreme refined by a parabola through it
    // and its two neighbours; no refinement at either end.
    double inq_arg_max_index_sub_pixel() const;
    double inq_arg_min_index_sub_pixel() const;
    // The n columns nearest to the column v (squared distance), in slot order.
    VArray inq_closest_column_indices(const VArray& v, int n) const;
    VArray inq_closest_columns(const VArray& v, int n) const;
    int find(double x) const;  // first exact match, -1 when none
    // Refined along the row of the extreme for x, along its column for y.
    VPoint2D inq_max_position_sub_pixel() const;
    VPoint2D inq_min_position_sub_pixel() const;

    double inq_cross_corr_coeff(const VArray& other) const;
    VArray inq_cumulative_sum(int dim) const;  // dim 0, 1 or 2
    VArray inq_cumulative_sum() const;         // linear element order
    VArray inq_cumulative_product() const;
    void cumulative_sum(int dim) { *this = inq_cumulative_sum(dim); }
    void cumulative_sum() { *this = inq_cumulative_sum(); }
    void cumulative_product() { *this = inq_cumulative_product(); }
    // Counts into the bins around distinct centres (1 x L row); values at or
    // beyond an outer midpoint fall into the end bins, NaN into the last.
    VArray inq_histogram(const VArray& centres) const;
    // Rounded values lo .. hi, the ends collecting what lies beyond them;
    // NaN elements are not counted.
    VArray inq_histogram_int(int lo, int hi) const;
    // Stable log-sum-exp: over every dimension except dim, per column, over
    // all elements; and the per-column soft-max.
    VArray inq_exp_sum_log(int dim) const;
    VArray inq_exp_sum_log_col() const;
    double inq_exp_sum_log_val() const;
    VArray inq_exp_sum_norm_col() const;
    void exp_sum_log(int dim) { *this = inq_exp_sum_log(dim); }
    void exp_sum_log_col() { *this = inq_exp_sum_log_col(); }
    void exp_sum_norm_col() { *this = inq_exp_sum_norm_col(); }
    // log(1 / (1 + E)), E the summed squared central differences of the
    // interior of layer 0 over rows x cols.
    double inq_smoothness() const;
    VArray inq_integral_image() const;

    VArray inq_exp() const;
    VArray inq_fabs() const;
    VArray inq_floor() const;
    VArray inq_ceil() const;
    VArray inq_round_to_byte() const;  // rounded, then 0 .. 255; NaN gives 0
    VArray inq_atan() const;
    VArray inq_clip(double lo, double hi) const;
    VArray inq_clip_max(double x_max) const;
    VArray inq_clip_min(double x_min) const;
    VArray inq_clip_to_byte_range() const;
    void exp() { *this = inq_exp(); }
    void fabs() { *this = inq_fabs(); }
    void floor() { *this = inq_floor(); }
    void round_to_byte() { *this = inq_round_to_byte(); }
    // ---- end of search, statistics and element functions ------------------

    // ---- Bilinear sampling and grey to colour (VArraySampling.cpp) --------
    // Layer 0 between pixels; a position must lie within 0 .. rows - 1 and
    // 0 .. cols - 1 (else reported and 0). Points give x = column, y = row.
    double inq(double r, double c) const;
    double inq(const VPoint2D& p) const;
    // Positions moved into the array first; never reported.
    double inq_clamped(double r, double c) const;
    double inq_clamped(const VPoint2D& p) const;
    // The one grey layer copied into three; true when the array ends empty.
    VArray inq_gray_to_rgb() const;
    bool gray_to_rgb();
    // ---- end of bilinear sampling ------------------------------------------


    // ---- Construction, shape and index utilities (VArrayUtilities.cpp) -----
    // Uninitialised arrays: callers overwrite every element. The static
    // forms that take the member forms' arguments are named
    // uninitialised_array, since a static and a member function may not
    // share a parameter list.
    static VArray create_array(int n);  // n x n
    static VArray uninitialised_array(int rows, int cols, int layers);
    // like's rows, cols and layers; more than three dimensions are refused.
    static VArray uninitialised_array(const VArray& like);
    bool create_array(const VArray& like);  // like's five sizes
    // A new buffer of n values; sizes and count stay as they are.
    bool allocate_data(int n);
    bool eye(int rows, int cols);
    bool eye(int n) { return eye(n, n); }
    static VArray eye_array(int n);
    static VArray eye_array(int rows, int cols);
    static VArray eye_array(const VArray& like);  // square, at least 2 x 2
    // 2 x (nx ny): x in row 0 (fastest), y in row 1, end points included; an
    // axis of one point lies at its start.
    static VArray grid_xy_array(double x0, double x1, double y0, double y1, int nx, int ny);
    static VArray index_col_array(int n);
    static VArray index_row_array(int n);

    VArray inq_dims() const;  // 5 x 1, slot order
    // Subscripts of a linear index below count: slot order (column, row,
    // layer, ...), or row, column, layer, ... with at least two entries.
    std::vector<unsigned int> inq_subscripts_slot_order(int index) const;
    std::vector<unsigned int> inq_subscripts(int index) const;
    double* inq_data_ptr(int r, int c, int l) { return data + c + (r + int64_t(l) * sizes[1]) * sizes[0]; }
    const double* inq_data_ptr(int r, int c, int l) const
    {
        return data + c + (r + int64_t(l) * sizes[1]) * sizes[0];
    }
    VPoint2D inq_position(int index) const;  // (index mod cols, index div cols)
    VPoint2D inq_centre() const;             // (cols div 2, rows div 2)
    bool inq_is_inside(const VPoint2D& p) const;  // 0 <= x <= cols, 0 <= y <= rows
    bool inq_is_inside(const VRect& rect) const;  // every corner
    bool inq_is_inside(int r, int c, int l) const;
    bool inq_is_in_range(double lo, double hi) const;  // NaN passes
    // rows x cols x layers bytes, caller frees with delete[]: clamped, or
    // stretched from the value range onto 0 .. 255 (a constant array gives
    // 0). Three layers are written plane by plane; any other count repeats
    // the first layer once per layer.
    unsigned char* convert_to_bytes(bool scale) const;
    unsigned char* inq_data_as_bytes() const { return convert_to_bytes(false); }
    // ---- end of construction, shape and index utilities --------------------

    // Dense, zero-filled, the entries written in list order.
    explicit VArray(const VSparseMatrix& m);

    // ---- Colours, point lists, image files and image operations
    // (VArrayImage.cpp) ------------------------------------------------------
    // A colour as a 3 x 1 column of its bytes; colours as 3 x n, one colour
    // per column.
    explicit VArray(const VRgb& colour);
    explicit VArray(const std::vector<VRgb>& colours);
    // The point lists' 2 x n arrays side by side, in order; none gives the
    // cleared array.
    explicit VArray(const std::vector<std::vector<VPoint2D>>& lists);
    // The picture in the file, as load_image reads it (cleared on failure).
    explicit VArray(const VString& file_name);

    // Grey: floor((0.587 g + 0.2989 r) + 0.114 b), or on the bytes
    // (77 r + 154 g + 25 b) >> 8 (each layer value truncated to its low
    // byte). The queries copy arrays of at most two dimensions; the in-place
    // forms take three-layer arrays only, the exact one without the floor.
    VArray inq_rgb_to_gray() const;
    VArray inq_rgb_to_gray_fast() const;
    bool rgb_to_gray();
    bool rgb_to_gray_fast();
    // Warped through the affine map that fits the array's rectangle onto the
    // target's; a factor of exactly 1 copies.
    VArray inq_resize(double scale) const;
    VArray inq_resize(double width, double height) const;
    // Letterboxed: scaled to fit a height x width canvas of the background
    // colour (one layer takes its first byte) and centred on it.
    VArray inq_resize(unsigned width, unsigned height, VRgb background) const;
    void resize_image(double scale);
    void resize_image(double width, double height);
    void resize_image(unsigned width, unsigned height, VRgb background);
    // Turned about the centre; box mode 0 keeps the array's rectangle, 1 the
    // upright box around the turned one, 2 the upright box inside it.
    VArray inq_rotate(double angle, int box_mode) const;
    // Quarter turns (0, 90, 180, -180, 270, -90 after truncation) are exact,
    // the values rounded to single precision; other angles go through
    // inq_rotate with box mode 1.
    VArray inq_rotate_degrees(double degrees) const;
    void rotate(double angle, int box_mode) { *this = inq_rotate(angle, box_mode); }
    void rotate_degrees(double degrees) { *this = inq_rotate_degrees(degrees); }
    static VArray rgb_array(int rows, int cols, VRgb colour);
    // "tiff" files through the program's TIFF reader (whose errors pass to
    // the caller), every other file through Qt; a failure keeps the array.
    bool load_image(const VString& file_name);
    // JPEG files only, through the program's JPEG reader.
    bool load_jpg_image_z(const VString& file_name);
    // Adds the mask's bytes over its bounding box, clipped to this array.
    VArray& operator+=(const VCharCompressedArray& mask);
    // ---- end of colours, point lists, image files and image operations ---

private:
    // Frees the buffer and allocates rows x cols x layers values.
    void allocate(int rows, int cols, int layers);

    double* data = nullptr;
    int sizes[5] = {0, 0, 0, 0, 0};
    int count = 0;
};

}  // namespace TavikVisionLib
