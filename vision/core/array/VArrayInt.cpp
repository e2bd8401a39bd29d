// VArrayInt: construction, access, operators, blocks, joins and shapes.
#include "vision/core/array/VArrayInt.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"

#include "foundation/errors/ZException.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace TavikVisionLib {

namespace {

// 2^30 integers (4 GiB) and more is refused as the allocator refuses an
// impossible size. The product is formed in 64 bits, factor by factor, so no
// wrapped product can pass for a small count.
constexpr int64_t max_count = int64_t(1) << 30;

// Returns the element count or throws. The first product is tested before layers is multiplied in,
// which keeps the second one within 64 bits. 65536 x 65536 is 2^32, which would wrap to 0 in 32
// bits, and is refused here. Rows times columns must stay below the limit even when layers is 0.
int checked_count(int64_t rows, int64_t cols, int64_t layers)
{
    if (rows < 0 || cols < 0 || layers < 0)
        throw ZException(z_out_of_memory_text, 0);
    int64_t n = rows * cols;
    if (n >= max_count || n * layers >= max_count)
        throw ZException(z_out_of_memory_text, 0);
    return int(n * layers);
}

// Two's-complement wrap without signed overflow.
inline int wrap_add(int a, int b) { return int(uint32_t(a) + uint32_t(b)); }
inline int wrap_sub(int a, int b) { return int(uint32_t(a) - uint32_t(b)); }
// The low 32 bits of a product do not depend on the sign interpretation; 65536 * 65536 gives 0.
inline int wrap_mul(int a, int b) { return int(uint32_t(a) * uint32_t(b)); }

// As unsigned, a negative index becomes larger than any size (-1 is 4294967295), so one comparison
// tests both ends. With size 0 every index is out.
inline bool out_of(int index, int size) { return unsigned(index) >= unsigned(size); }

}  // namespace

// Gives the array a new shape with uninitialised elements, so callers must fill them. Existing
// contents are lost even when the count stays the same.
void VArrayInt::allocate(int new_rows, int new_cols, int new_layers)
{
    // Comes before the delete, so that a refused size leaves the array as it was.
    int n = checked_count(new_rows, new_cols, new_layers);
    delete[] data;
    data = nullptr;
    // The array is made consistently empty before new, which may throw; the destructor then finds
    // a null pointer and not the freed buffer.
    cols = rows = layers = count = 0;
    if (n > 0)
        data = new int[size_t(n)];
    // The shape is kept even when there are no elements: 3 x 0 has 3 rows and a null data pointer.
    cols = new_cols;
    rows = new_rows;
    layers = new_layers;
    count = n;
}

// allocate deletes the current buffer first, so data must already be null from the class's own
// defaults when this body starts. The same holds for the other constructors that call allocate.
VArrayInt::VArrayInt(const VArrayInt& other)
{
    allocate(other.rows, other.cols, other.layers);
    if (count > 0)
        std::memcpy(data, other.data, size_t(count) * sizeof(int));
}

// Takes over the buffer and leaves the source empty, so that its destructor does not free what now
// belongs here.
VArrayInt::VArrayInt(VArrayInt&& other) noexcept
    : data(other.data), cols(other.cols), rows(other.rows), layers(other.layers), count(other.count)
{
    other.data = nullptr;
    other.cols = other.rows = other.layers = other.count = 0;
}

VArrayInt::VArrayInt(int r, int c) { zeros(r, c, 1); }

VArrayInt::VArrayInt(int r, int c, int l) { zeros(r, c, l); }

// The caller must supply r * c readable integers; they are copied row after row.
VArrayInt::VArrayInt(const int* values, int r, int c)
{
    allocate(r, c, 1);
    if (count > 0)
        std::memcpy(data, values, size_t(count) * sizeof(int));
}

VArrayInt::VArrayInt(const VArray& a) { from_v_array(a); }

// Makes a column in the set's order, ascending and without duplicates: 7, 2, 5 becomes 2, 5, 7.
VArrayInt::VArrayInt(const std::set<int>& values)
{
    // The size is capped at the limit before the cast to int, and allocate refuses exactly that
    // value, so an oversized set throws instead of wrapping.
    allocate(int(std::min<size_t>(values.size(), size_t(max_count))), 1, 1);
    std::copy(values.begin(), values.end(), data);
}

VArrayInt::~VArrayInt() { clear(); }

VArrayInt& VArrayInt::operator=(const VArrayInt& other)
{
    if (data == other.data)
        return *this;
    // The copy is completed before anything here changes, so a failed allocation leaves this array
    // intact.
    VArrayInt copy(other);
    return *this = std::move(copy);
}

VArrayInt& VArrayInt::operator=(VArrayInt&& other) noexcept
{
    if (this != &other) {
        std::swap(data, other.data);
        std::swap(cols, other.cols);
        std::swap(rows, other.rows);
        std::swap(layers, other.layers);
        std::swap(count, other.count);
        // After the swaps other holds this array's former buffer, which is freed here at once
        // instead of waiting for other's destructor.
        other.clear();
    }
    return *this;
}

// Rounds each value with VRound into a separate array and moves it in at the end, so an allocation
// that throws leaves the old contents. It does not return false.
bool VArrayInt::from_v_array(const VArray& a)
{
    VArrayInt result;
    result.allocate(a.inq_no_rows(), a.inq_no_cols(), a.inq_no_layers());
    const double* in = a.inq_data_ptr();
    for (int i = 0; i < result.count; ++i)
        result.data[i] = VRound(in[i]);
    *this = std::move(result);
    return true;
}

void VArrayInt::clear()
{
    delete[] data;
    data = nullptr;
    cols = rows = layers = count = 0;
}

// Replaces the buffer only. Rows, columns, layers and count keep their values, so the caller must
// bring them into line with n before using the elements.
bool VArrayInt::create_data(int n)
{
    if (n < 0 || n >= max_count)
        throw ZException(z_out_of_memory_text, 0);
    delete[] data;
    data = n > 0 ? new int[size_t(n)] : nullptr;
    return data != nullptr || n == 0;
}

// Frees the buffer but keeps the sizes, unlike clear, which also resets them.
void VArrayInt::delete_data()
{
    delete[] data;
    data = nullptr;
}

bool VArrayInt::zeros(int r, int c, int l)
{
    allocate(r, c, l);
    // With no elements data is null and the range is empty, so no separate test is needed.
    std::fill(data, data + count, 0);
    return true;
}

bool VArrayInt::ones(int r, int c, int l)
{
    allocate(r, c, l);
    std::fill(data, data + count, 1);
    return true;
}

bool VArrayInt::rand(int r, int c, int l, int lo, int hi)
{
    allocate(r, c, l);
    // Draws one number per element in storage order; how lo and hi bound it is decided by
    // VRandInt.
    for (int i = 0; i < count; ++i)
        data[i] = VRandInt(lo, hi);
    return true;
}

VArrayInt VArrayInt::zeros_array(int r, int c, int l)
{
    VArrayInt a;
    a.zeros(r, c, l);
    return a;
}

VArrayInt VArrayInt::ones_array(int r, int c, int l)
{
    VArrayInt a;
    a.ones(r, c, l);
    return a;
}

// Only the shape of the given array is used, not its values.
VArrayInt VArrayInt::zeros_array(const VArrayInt& like) { return zeros_array(like.rows, like.cols, like.layers); }

VArrayInt VArrayInt::ones_array(const VArrayInt& like) { return ones_array(like.rows, like.cols, like.layers); }

// Counts through the storage order. Outside the array it reports and returns 0, which a caller
// cannot tell from a stored 0.
int VArrayInt::inq(int i) const
{
    if (out_of(i, count)) {
        VError("VArrayInt::inq(n) - out of bounds\n");
        return 0;
    }
    return data[i];
}

int VArrayInt::inq(int r, int c) const
{
    if (out_of(r, rows) || out_of(c, cols)) {
        VError("VArrayInt::inq(r,c) - out of bounds\n");
        return 0;
    }
    return data[inq_index(r, c)];
}

int VArrayInt::inq(int r, int c, int l) const
{
    if (out_of(r, rows) || out_of(c, cols) || out_of(l, layers)) {
        VError("VArrayInt::inq(r,c,l) - out of bounds\n");
        return 0;
    }
    return data[inq_index(r, c, l)];
}

bool VArrayInt::set(int i, int v)
{
    if (out_of(i, count)) {
        VError("VArrayInt::set -- element exceeds size of array\n");
        return false;
    }
    data[i] = v;
    return true;
}

// With three integers the last is the value and not a layer; a layer needs the form with four. The
// same goes for add.
bool VArrayInt::set(int r, int c, int v)
{
    if (out_of(r, rows) || out_of(c, cols)) {
        VError("VArrayInt::set(r,c) - element exceeds size of array\n");
        return false;
    }
    data[inq_index(r, c)] = v;
    return true;
}

bool VArrayInt::set(int r, int c, int l, int v)
{
    if (out_of(r, rows) || out_of(c, cols) || out_of(l, layers)) {
        VError("VArrayInt::set(r,c,l) - element exceeds size of array\n");
        return false;
    }
    data[inq_index(r, c, l)] = v;
    return true;
}

// Adds to the stored value, wrapping at the ends of the int range: 2147483647 plus 1 gives
// -2147483648.
bool VArrayInt::add(int i, int v)
{
    if (out_of(i, count)) {
        VError("VArrayInt::add -- element exceeds size of array\n");
        return false;
    }
    data[i] = wrap_add(data[i], v);
    return true;
}

bool VArrayInt::add(int r, int c, int v)
{
    if (out_of(r, rows) || out_of(c, cols)) {
        VError("VArrayInt::add(r,c) - element exceeds size of array\n");
        return false;
    }
    int& e = data[inq_index(r, c)];
    e = wrap_add(e, v);
    return true;
}

bool VArrayInt::add(int r, int c, int l, int v)
{
    if (out_of(r, rows) || out_of(c, cols) || out_of(l, layers)) {
        VError("VArrayInt::add(r,c,l) - element exceeds size of array\n");
        return false;
    }
    int& e = data[inq_index(r, c, l)];
    e = wrap_add(e, v);
    return true;
}

// Copies count integers, so the source must hold at least that many. A null pointer is refused
// even when the array is empty.
bool VArrayInt::set_data(const int* p)
{
    if (p == nullptr) {
        VError("VArrayInt::set_data -- pointer is null\n");
        return false;
    }
    if (count > 0)
        std::memcpy(data, p, size_t(count) * sizeof(int));
    return true;
}

// May fill just the beginning: elements from n on keep their values. A negative n passes the size
// test, copies nothing and returns true.
bool VArrayInt::set_data(const int* p, int n)
{
    if (p == nullptr) {
        VError("VArrayInt::set_data -- pointer is null\n");
        return false;
    }
    if (n > count) {
        VError("VArrayInt::set_data -- too much data to fit in array\n");
        return false;
    }
    if (n > 0)
        std::memcpy(data, p, size_t(n) * sizeof(int));
    return true;
}

// The destination must have room for count integers. An empty array is reported as a failure here,
// whereas set_data accepts one.
bool VArrayInt::copy_data(int* destination) const
{
    if (destination == nullptr) {
        VError("VArrayInt::copy_data -- array to copy to is NULL\n");
        return false;
    }
    if (count == 0) {
        VError("VArrayInt::copy_data -- this array is empty\n");
        return false;
    }
    std::memcpy(destination, data, size_t(count) * sizeof(int));
    return true;
}

// Columns come first here but rows come first in inq_size: for 2 rows and 3 columns inq_dim(0) is
// 3 and inq_size(0) is 2. Other indices, negative ones included, give 1.
int VArrayInt::inq_dim(int i) const
{
    switch (i) {
    case 0: return cols;
    case 1: return rows;
    case 2: return layers;
    default: return 1;
    }
}

int VArrayInt::inq_size(int i) const
{
    switch (i) {
    case 0: return rows;
    case 1: return cols;
    case 2: return layers;
    default: return 1;
    }
}

// A single row counts as one dimension but a column as two: 1 x 5 gives 1 and 5 x 1 gives 2. Two
// or more layers give 3 whatever the rest.
int VArrayInt::inq_no_dims() const
{
    if (count == 0)
        return 0;
    if (layers >= 2)
        return 3;
    return rows < 2 ? 1 : 2;
}

// The largest extent, not the element count: 1 x 7 x 3 gives 7, and 0 x 5 still gives 5.
int VArrayInt::inq_length() const { return std::max({rows, cols, layers}); }
int VArrayInt::inq_max_dim() const { return std::max({rows, cols, layers}); }
int VArrayInt::inq_min_dim() const { return std::min({rows, cols, layers}); }

bool VArrayInt::inq_same_size(const VArrayInt& o) const
{
    return cols == o.cols && rows == o.rows && layers == o.layers;
}

// Shapes must agree as well as values, so 2 x 3 and 3 x 2 differ with the same elements, and so do
// empty arrays of different shapes.
bool VArrayInt::operator==(const VArrayInt& o) const
{
    return count == o.count && inq_same_size(o) && std::equal(data, data + count, o.data);
}

// An empty array counts as binary, since no element contradicts it.
bool VArrayInt::inq_is_binary() const
{
    return std::all_of(data, data + count, [](int v) { return v == 0 || v == 1; });
}

// Both limits are included, and an empty array is in every range.
bool VArrayInt::inq_is_in_range(int lo, int hi) const
{
    return std::all_of(data, data + count, [lo, hi](int v) { return lo <= v && v <= hi; });
}

// The layer test is waived for empty arrays, so 0 x 1 is a column vector. The row and square tests
// follow the same rule.
bool VArrayInt::inq_is_col_vector() const { return (count == 0 || layers <= 1) && cols == 1; }
bool VArrayInt::inq_is_row_vector() const { return (count == 0 || layers <= 1) && rows == 1; }
bool VArrayInt::inq_is_vector() const { return inq_is_col_vector() || inq_is_row_vector(); }
bool VArrayInt::inq_is_square() const { return (count == 0 || layers <= 1) && rows == cols; }
// More than one row is required here and in inq_is_wide. So 5 x 1 is portrait, while 1 x 5 is not
// wide.
bool VArrayInt::inq_is_portrait() const { return count > 0 && layers < 2 && rows > 1 && cols < rows; }
bool VArrayInt::inq_is_wide() const { return count > 0 && layers < 2 && rows > 1 && rows < cols; }
bool VArrayInt::inq_is_inside(int r, int c) const { return 0 <= r && r < rows && 0 <= c && c < cols; }

bool VArrayInt::inq_is_inside(int r, int c, int l) const
{
    return !out_of(r, rows) && !out_of(c, cols) && !out_of(l, layers);
}

// The far edges belong to the inside: with 4 columns x = 4.0 is accepted, although the index test
// refuses column 4. Such a point must not be used as an index unchecked.
bool VArrayInt::inq_is_inside(const VPoint2D& p) const
{
    return 0.0 <= p.x && p.x <= cols && 0.0 <= p.y && p.y <= rows;
}

// The array's area is convex, so four corners inside mean the whole rectangle is inside, turned or
// not.
bool VArrayInt::inq_is_inside(const VRect& rect) const
{
    return inq_is_inside(rect.inq_top_left()) && inq_is_inside(rect.inq_bottom_left()) &&
           inq_is_inside(rect.inq_top_right()) && inq_is_inside(rect.inq_bottom_right());
}

VRect VArrayInt::inq_rect() const
{
    return VRect(VPoint2D(cols / 2.0, rows / 2.0), double(cols), double(rows), 0.0);
}

// Integer division drops the half: 5 columns give 2, while inq_rect centres at 2.5.
VPoint2D VArrayInt::inq_centre() const { return VPoint2D(cols / 2, rows / 2); }

namespace {

// Builds a new array of the same shape with f applied to each element. The arithmetic operators
// with an int and the comparisons below go through it, so they leave their operand unchanged.
template <typename F>
VArrayInt map_elements(const VArrayInt& a, F f)
{
    VArrayInt result = VArrayInt::zeros_array(a);
    const int* in = a.inq_data_ptr();
    int* out = result.inq_data_ptr();
    for (int i = 0; i < a.inq_no_elements(); ++i)
        out[i] = f(in[i]);
    return result;
}

}  // namespace

VArrayInt VArrayInt::operator*(int k) const { return map_elements(*this, [k](int v) { return wrap_mul(v, k); }); }
VArrayInt VArrayInt::operator+(int k) const { return map_elements(*this, [k](int v) { return wrap_add(v, k); }); }
VArrayInt VArrayInt::operator-(int k) const { return map_elements(*this, [k](int v) { return wrap_sub(v, k); }); }

VArrayInt& VArrayInt::operator*=(int k)
{
    for (int i = 0; i < count; ++i)
        data[i] = wrap_mul(data[i], k);
    return *this;
}

VArrayInt& VArrayInt::operator+=(int k)
{
    for (int i = 0; i < count; ++i)
        data[i] = wrap_add(data[i], k);
    return *this;
}

VArrayInt& VArrayInt::operator-=(int k)
{
    for (int i = 0; i < count; ++i)
        data[i] = wrap_sub(data[i], k);
    return *this;
}

// Sizes must match exactly; nothing is stretched to fit. A mismatch is reported and gives an empty
// array.
VArrayInt VArrayInt::operator+(const VArrayInt& b) const
{
    if (!inq_same_size(b)) {
        VError("VArrayInt::operator+ -- the two arrays are not the same size\n");
        return VArrayInt();
    }
    VArrayInt result = zeros_array(*this);
    for (int i = 0; i < count; ++i)
        result.data[i] = wrap_add(data[i], b.data[i]);
    return result;
}

VArrayInt VArrayInt::operator-(const VArrayInt& b) const
{
    if (!inq_same_size(b)) {
        VError("VArrayInt::operator- -- the two arrays are not the same size\n");
        return VArrayInt();
    }
    VArrayInt result = zeros_array(*this);
    for (int i = 0; i < count; ++i)
        result.data[i] = wrap_sub(data[i], b.data[i]);
    return result;
}

// Gives an array of 1 where the comparison holds and 0 elsewhere, unlike the comparison of two
// arrays, which gives a single bool.
VArrayInt VArrayInt::operator==(int v) const { return map_elements(*this, [v](int e) { return int(e == v); }); }
VArrayInt VArrayInt::operator!=(int v) const { return map_elements(*this, [v](int e) { return int(e != v); }); }
VArrayInt VArrayInt::operator<(int v) const { return map_elements(*this, [v](int e) { return int(e < v); }); }
VArrayInt VArrayInt::operator<=(int v) const { return map_elements(*this, [v](int e) { return int(e <= v); }); }
VArrayInt VArrayInt::operator>(int v) const { return map_elements(*this, [v](int e) { return int(e > v); }); }
VArrayInt VArrayInt::operator>=(int v) const { return map_elements(*this, [v](int e) { return int(e >= v); }); }

// An int converts to double exactly, so nothing is rounded: comparing with 2.5 gives 0 throughout,
// and 2 < 2.5 gives 1.
VArrayInt VArrayInt::operator==(double v) const
{
    return map_elements(*this, [v](int e) { return int(double(e) == v); });
}
// Against NaN this gives 1 for every element, while the other double comparisons give 0.
VArrayInt VArrayInt::operator!=(double v) const
{
    return map_elements(*this, [v](int e) { return int(double(e) != v); });
}
VArrayInt VArrayInt::operator<(double v) const
{
    return map_elements(*this, [v](int e) { return int(double(e) < v); });
}
VArrayInt VArrayInt::operator<=(double v) const
{
    return map_elements(*this, [v](int e) { return int(double(e) <= v); });
}
VArrayInt VArrayInt::operator>(double v) const
{
    return map_elements(*this, [v](int e) { return int(double(e) > v); });
}
VArrayInt VArrayInt::operator>=(double v) const
{
    return map_elements(*this, [v](int e) { return int(double(e) >= v); });
}

VArrayInt VArrayInt::inq_row(int r) const
{
    if (out_of(r, rows)) {
        VError("VArrayInt::inq_row -- the row index is invalid\n");
        return VArrayInt();
    }
    return VArrayInt(data + inq_index(r, 0), 1, cols);
}

// Column elements lie cols apart in storage, so they are collected one by one into a rows x 1
// array.
VArrayInt VArrayInt::inq_col(int c) const
{
    if (out_of(c, cols)) {
        VError("VArrayInt::inq_col -- the column index is invalid\n");
        return VArrayInt();
    }
    VArrayInt result(rows, 1);
    for (int r = 0; r < rows; ++r)
        result.data[r] = data[inq_index(r, c)];
    return result;
}

VArrayInt VArrayInt::inq_layer(int l) const
{
    if (out_of(l, layers)) {
        VError("VArrayInt::inq_layer - index is out of range\n");
        return VArrayInt();
    }
    if (layers == 1)
        return *this;
    VArrayInt result(rows, cols);
    // A layer is one unbroken run of rows * cols elements, so one copy moves it whole.
    std::memcpy(result.data, data + inq_index(0, 0, l), size_t(rows) * size_t(cols) * sizeof(int));
    return result;
}

// Both ends are included: r0 = 1 and r1 = 3 give three rows. The result has a single layer.
VArrayInt VArrayInt::inq_sub_array(int r0, int r1, int c0, int c1) const
{
    if (out_of(r0, rows) || out_of(r1, rows) || r0 > r1 || out_of(c0, cols) || out_of(c1, cols) || c0 > c1) {
        VError("VArrayInt::inq_sub_array - input arguments are invalid\n");
        return VArrayInt();
    }
    VArrayInt result(r1 - r0 + 1, c1 - c0 + 1);
    for (int r = r0; r <= r1; ++r)
        std::memcpy(result.data + result.inq_index(r - r0, 0), data + inq_index(r, c0),
                    size_t(c1 - c0 + 1) * sizeof(int));
    return result;
}

// The row arrives by value, so the copy below never overlaps its source, even if the caller passes
// this same array.
bool VArrayInt::set_row(int r, VArrayInt row)
{
    if (out_of(r, rows)) {
        VError("VArrayInt::set_row -- column is out of range\n");
        return false;
    }
    if (row.rows != 1 || row.cols != cols || row.layers != 1) {
        VError("VArrayInt::set_row -- row is not appropriate size for insertion\n");
        return false;
    }
    std::memcpy(data + inq_index(r, 0), row.data, size_t(cols) * sizeof(int));
    return true;
}

bool VArrayInt::set_col(int c, VArrayInt col)
{
    if (out_of(c, cols)) {
        VError("VArrayInt::set_col -- column is out of range\n");
        return false;
    }
    if (col.rows != rows || col.cols != 1 || col.layers != 1) {
        VError("VArrayInt::set_col -- column is not appropriate size for insertion\n");
        return false;
    }
    for (int r = 0; r < rows; ++r)
        data[inq_index(r, c)] = col.data[r];
    return true;
}

// The layer must match in rows and columns and have exactly one layer itself.
bool VArrayInt::set_layer(int l, VArrayInt layer)
{
    if (out_of(l, layers) || layer.rows != rows || layer.cols != cols || layer.layers != 1) {
        VError("VArrayInt::set_layer -- the input arguments are invalid\n");
        return false;
    }
    if (layer.count > 0)
        std::memcpy(data + inq_index(0, 0, l), layer.data, size_t(layer.count) * sizeof(int));
    return true;
}

// Accepts two kinds of block: one of the region's exact size with the same number of layers,
// copied row by row, or a vector with one value per layer. The exact match is tried first. The
// bounds are inclusive.
bool VArrayInt::set_sub_array(int r0, int r1, int c0, int c1, const VArrayInt& block)
{
    // Every corner of the region must lie inside, negative starts included.
    if (r0 < 0 || c0 < 0 || r1 > rows - 1 || c1 > cols - 1 || r0 > r1 || c0 > c1) {
        VError("VArrayInt::set_sub_array - trying to write outside the image region\n");
        return false;
    }
    const int h = r1 - r0 + 1;
    const int w = c1 - c0 + 1;
    if (block.rows == h && block.cols == w && block.layers == layers) {
        for (int l = 0; l < layers; ++l)
            for (int i = 0; i < h; ++i)
                std::memcpy(data + inq_index(r0 + i, c0, l), block.data + block.inq_index(i, 0, l),
                            size_t(w) * sizeof(int));
        return true;
    }
    // For three layers, a vector (255, 0, 0) fills the region with 255 in layer 0 and 0 in the
    // other two. In a single-layer array a 1 x 1 block fills the region with its value.
    if (block.inq_is_vector() && block.inq_max_dim() == layers) {
        for (int l = 0; l < layers; ++l)
            for (int r = r0; r <= r1; ++r)
                std::fill_n(data + inq_index(r, c0, l), w, block.data[l]);
        return true;
    }
    VError("VArrayInt::set_sub_array -- input must be vector with same number of layers as array or matrix the "
           "same size as missing region\n");
    return false;
}

// Writes v into the region in all layers, both bounds included; a refused region leaves the array
// untouched.
bool VArrayInt::set_sub_array(int r0, int r1, int c0, int c1, int v)
{
    if (r1 < r0 || c1 < c0) {
        VError("VArrayInt::set_sub_array - range of arguments is zero\n");
        return false;
    }
    if (r0 < 0 || c0 < 0 || r1 > rows - 1 || c1 > cols - 1) {
        VError("VArrayInt::set_sub_array - trying to write outside the image region\n");
        return false;
    }
    for (int l = 0; l < layers; ++l)
        for (int r = r0; r <= r1; ++r)
            std::fill_n(data + inq_index(r, c0, l), c1 - c0 + 1, v);
    return true;
}

// Spans the full width. With no columns the last index becomes -1 and set_sub_array refuses the
// region.
bool VArrayInt::set_rows(int r0, int r1, const VArrayInt& block) { return set_sub_array(r0, r1, 0, cols - 1, block); }

bool VArrayInt::set_cols(int c0, int c1, const VArrayInt& block) { return set_sub_array(0, rows - 1, c0, c1, block); }

// An empty array takes b whole, whatever its shape, so joins can start from a default array. b has
// no such exemption: its columns and layers must match.
VArrayInt VArrayInt::inq_concat_below(const VArrayInt& b) const
{
    if (count == 0)
        return b;
    if (b.cols != cols || b.layers != layers) {
        VError("VArrayInt::inq_concat_below - numbers of columns are not compatible\n");
        return VArrayInt();
    }
    VArrayInt result;
    result.allocate(rows + b.rows, cols, layers);
    // Layers follow one another in storage, so the result alternates: layer 0 of this array, layer
    // 0 of b, then layer 1 of each.
    for (int l = 0; l < layers; ++l) {
        std::memcpy(result.data + result.inq_index(0, 0, l), data + inq_index(0, 0, l),
                    size_t(rows) * size_t(cols) * sizeof(int));
        if (b.count > 0)
            std::memcpy(result.data + result.inq_index(rows, 0, l), b.data + b.inq_index(0, 0, l),
                        size_t(b.rows) * size_t(cols) * sizeof(int));
    }
    return result;
}

VArrayInt VArrayInt::inq_concat_right(const VArrayInt& b) const
{
    if (count == 0)
        return b;
    if (b.rows != rows || b.layers != layers) {
        VError("VArrayInt::inq_concat_right - numbers of columns or layers are not compatible\n");
        return VArrayInt();
    }
    VArrayInt result;
    result.allocate(rows, cols + b.cols, layers);
    // Rows of both arrays interleave in storage, so each result row is assembled from two copies,
    // the second starting at column cols.
    for (int l = 0; l < layers; ++l)
        for (int r = 0; r < rows; ++r) {
            std::memcpy(result.data + result.inq_index(r, 0, l), data + inq_index(r, 0, l), size_t(cols) * sizeof(int));
            if (b.cols > 0)
                std::memcpy(result.data + result.inq_index(r, cols, l), b.data + b.inq_index(r, 0, l),
                            size_t(b.cols) * sizeof(int));
        }
    return result;
}

// Calls the join on b with the operands exchanged, so here it is an empty b that gives back this
// array, and the messages are those of inq_concat_below.
VArrayInt VArrayInt::inq_concat_above(const VArrayInt& b) const { return b.inq_concat_below(*this); }

VArrayInt VArrayInt::inq_concat_left(const VArrayInt& b) const { return b.inq_concat_right(*this); }

// The value becomes a 1 x 1 array, so it joins only an empty array or one with a single row and a
// single layer.
VArrayInt VArrayInt::inq_concat_right(int v) const
{
    VArrayInt column;
    column.allocate(1, 1, 1);
    column.data[0] = v;
    return inq_concat_right(column);
}

// Whatever the join returns replaces the array, the empty result of a refused join included. The
// four forms below behave alike.
void VArrayInt::concat_below(const VArrayInt& b) { *this = inq_concat_below(b); }
void VArrayInt::concat_right(const VArrayInt& b) { *this = inq_concat_right(b); }
void VArrayInt::concat_above(const VArrayInt& b) { *this = inq_concat_above(b); }
void VArrayInt::concat_left(const VArrayInt& b) { *this = inq_concat_left(b); }
void VArrayInt::concat_right(int v) { *this = inq_concat_right(v); }

// Elements keep their storage order and only the shape changes: from 2 x 6 to 3 x 4, element 4
// moves from row 0, column 4 to row 1, column 0.
VArrayInt VArrayInt::reshape(int new_rows, int new_cols, int new_layers) const
{
    // The sign tests are needed besides the product, since -2 times -3 would pass for 6 elements.
    if (int64_t(new_rows) * new_cols * new_layers != count || new_rows < 0 || new_cols < 0 || new_layers < 0) {
        VError("VArrayInt::reshape - new dimensions are not compatible\n");
        return VArrayInt();
    }
    VArrayInt result(*this);
    result.rows = new_rows;
    result.cols = new_cols;
    result.layers = new_layers;
    return result;
}

// Changes the shape in place without touching the buffer. It cannot grow or shrink the array: the
// new sizes must give the same count.
bool VArrayInt::resize(int new_rows, int new_cols, int new_layers)
{
    if (int64_t(new_rows) * new_cols * new_layers != count || new_rows < 0 || new_cols < 0 || new_layers < 0) {
        VError("VArrayInt::resize - new dimensions are not compatible\n");
        return false;
    }
    rows = new_rows;
    cols = new_cols;
    layers = new_layers;
    return true;
}

// Strings all layers together in storage order, so 2 x 3 x 2 becomes 12 x 1 and an empty array 0 x
// 1.
void VArrayInt::reshape_to_column()
{
    rows = count;
    cols = 1;
    layers = 1;
}

void VArrayInt::reshape_to_row()
{
    rows = 1;
    cols = count;
    layers = 1;
}

VArrayInt VArrayInt::inq_reshape_to_column() const
{
    VArrayInt result(*this);
    result.reshape_to_column();
    return result;
}

VArrayInt VArrayInt::inq_reshape_to_row() const
{
    VArrayInt result(*this);
    result.reshape_to_row();
    return result;
}

// Mirrors left and right by reversing each row in place; rows and layers keep their positions.
void VArrayInt::flip_x()
{
    for (int l = 0; l < layers; ++l)
        for (int r = 0; r < rows; ++r) {
            int* row = data + inq_index(r, 0, l);
            std::reverse(row, row + cols);
        }
}

VArrayInt VArrayInt::inq_flip_x() const
{
    VArrayInt result(*this);
    result.flip_x();
    return result;
}

// Mirrors top and bottom by swapping rows from both ends inward. With 5 rows the pairs are 0 and
// 4, 1 and 3, and row 2 stays.
void VArrayInt::flip_y()
{
    for (int l = 0; l < layers; ++l)
        for (int i = 0, j = rows - 1; i < j; ++i, --j)
            std::swap_ranges(data + inq_index(i, 0, l), data + inq_index(i, 0, l) + cols, data + inq_index(j, 0, l));
}

VArrayInt VArrayInt::inq_flip_y() const
{
    VArrayInt result(*this);
    result.flip_y();
    return result;
}

}  // namespace TavikVisionLib
