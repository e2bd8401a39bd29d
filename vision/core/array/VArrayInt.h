#pragma once
// VArrayInt: the vision library's dense array of 32-bit integers, for label
// maps, index vectors and small integer tables.
//
// Sizes are columns, rows and layers; element (r, c, l) lies at
// c + cols x (r + rows x l), as in VArray, so an index computed for one holds
// for the other. Copies are deep. Checked accessors compare indices as
// unsigned numbers, so a negative index is out of range. Refused inputs are
// reported through VError and answered with a neutral result; the only
// exception is the allocator's out-of-memory ZException, also for a shape of
// 2^30 or more elements. Sums and products wrap in two's complement.

#include <set>
#include <vector>

class ZGeneralPixelMap;

namespace TavikVisionLib {

class VArray;
class VImage;
class VFile;
class VPoint2D;
class VRect;

class VArrayInt {
public:
    VArrayInt() = default;
    VArrayInt(const VArrayInt& other);
    VArrayInt(VArrayInt&& other) noexcept;
    VArrayInt(int rows, int cols);
    VArrayInt(int rows, int cols, int layers);
    VArrayInt(const int* values, int rows, int cols);
    // Each element rounded half away from zero.
    explicit VArrayInt(const VArray& a);
    // A column of the set's elements in ascending order.
    explicit VArrayInt(const std::set<int>& values);
    // Each byte widened.
    explicit VArrayInt(const VImage& image);
    // From a grey16 or bgra16 map (red, green, blue layers, alpha dropped),
    // rows flipped to top-down order; other pixel types give an empty array.
    explicit VArrayInt(const ZGeneralPixelMap& map);
    ~VArrayInt();

    VArrayInt& operator=(const VArrayInt& other);
    VArrayInt& operator=(VArrayInt&& other) noexcept;

    bool from_v_array(const VArray& a);
    bool from_v_image(const VImage& image);
    // Flip set: array row i from map row height - 1 - i. False, the array
    // unchanged, for pixel types other than grey16 and bgra16.
    bool from_z_general_pixel_map(const ZGeneralPixelMap& map, bool flip);
    void clear();
    // Replaces the buffer by n uninitialised elements; the sizes stay.
    bool create_data(int n);
    void delete_data();
    bool zeros(int rows, int cols, int layers = 1);
    bool ones(int rows, int cols, int layers = 1);
    // Each element VRandInt(lo, hi), drawn in linear order.
    bool rand(int rows, int cols, int layers, int lo, int hi);
    static VArrayInt zeros_array(int rows, int cols, int layers = 1);
    static VArrayInt ones_array(int rows, int cols, int layers = 1);
    static VArrayInt zeros_array(const VArrayInt& like);
    static VArrayInt ones_array(const VArrayInt& like);

    // Checked access.
    int inq(int i) const;
    int inq(int r, int c) const;
    int inq(int r, int c, int l) const;
    bool set(int i, int v);
    bool set(int r, int c, int v);
    bool set(int r, int c, int l, int v);
    bool add(int i, int v);
    bool add(int r, int c, int v);
    bool add(int r, int c, int l, int v);

    // Unchecked access.
    int* inq_data_ptr() { return data; }
    const int* inq_data_ptr() const { return data; }
    int* inq_data_ptr(int i) { return data + i; }
    const int* inq_data_ptr(int i) const { return data + i; }
    int* inq_data_ptr(int r, int c) { return data + inq_index(r, c); }
    const int* inq_data_ptr(int r, int c) const { return data + inq_index(r, c); }
    int* inq_data_ptr(int r, int c, int l) { return data + inq_index(r, c, l); }
    const int* inq_data_ptr(int r, int c, int l) const { return data + inq_index(r, c, l); }
    int inq_index(int r, int c) const { return c + r * cols; }
    int inq_index(int r, int c, int l) const { return c + (r + l * rows) * cols; }

    bool set_data(const int* p);
    bool set_data(const int* p, int n);
    bool copy_data(int* destination) const;

    int inq_no_cols() const { return cols; }
    int inq_no_rows() const { return rows; }
    int inq_no_layers() const { return layers; }
    int inq_no_elements() const { return count; }
    int inq_dim(int i) const;   // slot order: columns, rows, layers
    int inq_size(int i) const;  // matrix order: rows, columns, layers
    int inq_no_dims() const;
    int inq_length() const;
    int inq_max_dim() const;
    int inq_min_dim() const;

    bool inq_is_empty() const { return count == 0; }
    bool inq_same_size(const VArrayInt& other) const;
    bool operator==(const VArrayInt& other) const;
    bool operator!=(const VArrayInt& other) const { return !(*this == other); }
    bool inq_is_binary() const;
    bool inq_is_in_range(int lo, int hi) const;
    bool inq_is_col_vector() const;
    bool inq_is_row_vector() const;
    bool inq_is_vector() const;
    bool inq_is_square() const;
    bool inq_is_portrait() const;
    bool inq_is_wide() const;
    bool inq_is_inside(int r, int c) const;
    bool inq_is_inside(int r, int c, int l) const;
    bool inq_is_inside(const VPoint2D& p) const;  // bounds inclusive
    bool inq_is_inside(const VRect& rect) const;

    VRect inq_rect() const;
    VPoint2D inq_centre() const;

    VArrayInt operator*(int k) const;
    VArrayInt operator+(int k) const;
    VArrayInt operator-(int k) const;
    VArrayInt& operator*=(int k);
    VArrayInt& operator+=(int k);
    VArrayInt& operator-=(int k);
    VArrayInt operator+(const VArrayInt& b) const;
    VArrayInt operator-(const VArrayInt& b) const;
    // Comparisons: arrays of 1 where the relation holds, else 0.
    VArrayInt operator==(int v) const;
    VArrayInt operator==(double v) const;
    VArrayInt operator!=(int v) const;
    VArrayInt operator!=(double v) const;
    VArrayInt operator<(int v) const;
    VArrayInt operator<(double v) const;
    VArrayInt operator<=(int v) const;
    VArrayInt operator<=(double v) const;
    VArrayInt operator>(int v) const;
    VArrayInt operator>(double v) const;
    VArrayInt operator>=(int v) const;
    VArrayInt operator>=(double v) const;

    // Rows, columns, layers and blocks (layer 0 unless stated). Every index
    // of the set_ forms is checked; nothing is written outside the array.
    VArrayInt inq_row(int r) const;
    VArrayInt inq_col(int c) const;
    VArrayInt inq_layer(int l) const;
    VArrayInt inq_sub_array(int r0, int r1, int c0, int c1) const;  // inclusive
    bool set_row(int r, VArrayInt row);
    bool set_col(int c, VArrayInt col);
    bool set_layer(int l, VArrayInt layer);
    // A block of the region's size (all layers), or a vector of one value
    // per layer for every position of the region.
    bool set_sub_array(int r0, int r1, int c0, int c1, const VArrayInt& block);
    bool set_sub_array(int r0, int r1, int c0, int c1, int v);
    bool set_rows(int r0, int r1, const VArrayInt& block);
    bool set_cols(int c0, int c1, const VArrayInt& block);

    // Joins; an empty first operand gives a copy of the second unchecked.
    VArrayInt inq_concat_below(const VArrayInt& b) const;
    VArrayInt inq_concat_right(const VArrayInt& b) const;
    VArrayInt inq_concat_above(const VArrayInt& b) const;
    VArrayInt inq_concat_left(const VArrayInt& b) const;
    VArrayInt inq_concat_right(int v) const;
    void concat_below(const VArrayInt& b);
    void concat_right(const VArrayInt& b);
    void concat_above(const VArrayInt& b);
    void concat_left(const VArrayInt& b);
    void concat_right(int v);

    VArrayInt reshape(int new_rows, int new_cols, int new_layers) const;
    bool resize(int new_rows, int new_cols, int new_layers);
    void reshape_to_column();
    void reshape_to_row();
    VArrayInt inq_reshape_to_column() const;
    VArrayInt inq_reshape_to_row() const;
    void flip_x();
    VArrayInt inq_flip_x() const;
    void flip_y();
    VArrayInt inq_flip_y() const;

    // The record: 32-bit 3, cols, rows, layers, then every element, all
    // little-endian 32-bit integers. A refused or short record leaves the
    // array as it was.
    bool write(VFile& file) const;
    bool read(VFile& file);
    void print() const;

    // ---- Label maps and index tables (VArrayIntLabels.cpp) ----------------
    // Components of the elements above 0, 4- or 8-connected (any other
    // neighbourhood is reported and taken as 4), numbered 1, 2, ... in the
    // raster order of their first pixel; background stays 0. The count goes
    // through n_components when given. One layer at most.
    VArrayInt inq_connected_components(int neighbourhood, int* n_components) const;
    int inq_max_val() const;  // an empty array is reported and gives 0
    int inq_min_val() const;
    // The first extreme: x = index mod cols, y = index div cols (counting on
    // through the layers); an empty array gives a missing point.
    VPoint2D inq_max_position() const;
    VPoint2D inq_min_position() const;
    int inq_sum() const;  // wraps in two's complement
    // (hi - lo + 1) x 1 counts of lo .. hi (swapped when hi < lo), the ends
    // collecting what lies beyond them; without arguments min .. max.
    VArrayInt inq_histogram(int lo, int hi) const;
    VArrayInt inq_histogram() const;
    VPoint2D inq_index_to_point(int i) const;
    // Slot order: column, row, layer; as many as inq_no_dims.
    std::vector<unsigned> inq_ind_to_sub(int i) const;
    int inq_sub_to_ind(const std::vector<int>& subscripts) const;  // at most three
    void abs();
    VArrayInt inq_abs() const;  // the most negative value stays as it is
    void clip(int lo, int hi);  // lo first, then hi
    VArrayInt inq_clip(int lo, int hi) const;
    void clip_max(int hi);
    VArrayInt inq_clip_max(int hi) const;
    void clip_min(int lo);
    VArrayInt inq_clip_min(int lo) const;

    VArray to_v_array() const;
    VImage to_v_image() const;  // clamped to 0 .. 255
    // A grey16 map of one-layer arrays, elements clamped to 0 .. 65535; with
    // flip, array row 0 goes to the last stored row (file order). The caller
    // owns the map; null (or an empty map) for other layer counts.
    ZGeneralPixelMap* to_new_z_general_pixel_map_16bit(bool flip) const;
    ZGeneralPixelMap to_z_general_pixel_map_16bit(bool flip) const;
    // ---- end of label maps and index tables --------------------------------

private:
    // Frees the buffer and allocates rows x cols x layers elements.
    void allocate(int new_rows, int new_cols, int new_layers);

    int* data = nullptr;
    int cols = 0;
    int rows = 0;
    int layers = 0;
    int count = 0;
};

}  // namespace TavikVisionLib
