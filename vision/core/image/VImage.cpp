// VImage: construction, access, bilinear reading, value operators,
// reductions, layers, blocks, joins, pads, flips and borders.
#include "vision/core/image/VImage.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"

#include "foundation/errors/ZException.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace TavikVisionLib {

namespace {

// Images stop short of 2^31 bytes so that every count and linear index fits
// the int the interface hands out. The product is formed in 64 bits.
constexpr int64_t max_count = (int64_t(1) << 31) - 1;

// Multiplies the three sizes in 64 bits. The first test on n bounds it before n * layers is
// formed, so neither product can overflow: 50000 by 50000 by 1 gives 2500000000, above 2147483647,
// and throws.
int checked_count(int64_t rows, int64_t cols, int64_t layers)
{
    // Without this test two negative sizes would multiply to a positive count and pass.
    if (rows < 0 || cols < 0 || layers < 0)
        throw ZException(z_out_of_memory_text, 0);
    const int64_t n = rows * cols;
    if (n > max_count || n * layers > max_count)
        throw ZException(z_out_of_memory_text, 0);
    return int(n * layers);
}

// One comparison covers both ends: a negative index turns into an unsigned value of at least 2^31,
// which is above any size an image can have.
inline bool out_of(int index, uint32_t size) { return unsigned(index) >= size; }

}  // namespace

// Replaces the buffer and sets the sizes, but leaves the new bytes unset and colour_type
// untouched; the callers must fill in both. data has to be null or owned by this image on entry,
// since it is deleted.
void VImage::allocate(int new_rows, int new_cols, int new_layers)
{
    // The size check comes before the old buffer is freed, so refused sizes leave the image as it
    // was.
    const int n = checked_count(new_rows, new_cols, new_layers);
    delete[] data;
    // Cleared before the new allocation: if new throws, the image is empty and its destructor does
    // not free the old buffer a second time.
    data = nullptr;
    cols = rows = layers = 0;
    count = 0;
    if (n > 0)
        data = new uint8_t[size_t(n)];
    // The sizes are stored even when no bytes are needed, so a 0 by 5 image still reports 5
    // columns while data is null.
    cols = uint32_t(new_cols);
    rows = uint32_t(new_rows);
    layers = uint32_t(new_layers);
    count = n;
}

// One layer gives type 1, three layers type 2 and any other number 0. Only zeros and ones call
// this; copies, crops, joins and pads carry over the type of their source instead.
void VImage::set_colour_type_from_layers() { colour_type = layers == 1 ? 1 : (layers == 3 ? 2 : 0); }

VImage::VImage(const VImage& other)
{
    allocate(int(other.rows), int(other.cols), int(other.layers));
    if (count > 0)
        std::memcpy(data, other.data, size_t(count));
    colour_type = other.colour_type;
}

// The source must give up its pointer here, or both destructors would delete the same buffer.
VImage::VImage(VImage&& other) noexcept
    : data(other.data), cols(other.cols), rows(other.rows), layers(other.layers), count(other.count),
      colour_type(other.colour_type)
{
    other.data = nullptr;
    other.cols = other.rows = other.layers = 0;
    other.count = other.colour_type = 0;
}

VImage::VImage(int r, int c) { zeros(r, c, 1); }

VImage::VImage(int r, int c, int l) { zeros(r, c, l); }

// The caller must supply at least r * c bytes, already in the image's own order: row after row
// without gaps.
VImage::VImage(const unsigned char* bytes, int r, int c)
{
    zeros(r, c, 1);
    if (count > 0)
        std::memcpy(data, bytes, size_t(count));
}

// Layers are stored as whole planes one after the other, not interleaved by pixel. For 2 by 4
// pixels, red fills bytes 0 to 7, green 8 to 15 and blue 16 to 23.
VImage::VImage(int r, int c, const VRgb& colour)
{
    zeros(r, c, 3);
    const int64_t plane = int64_t(r) * c;
    std::fill_n(data, plane, colour.r);
    std::fill_n(data + plane, plane, colour.g);
    std::fill_n(data + 2 * plane, plane, colour.b);
}

// Only the rows and columns of the model are used; the result has three layers whatever the model
// has.
VImage::VImage(const VImage& like, const VRgb& colour) : VImage(int(like.rows), int(like.cols), colour) {}

VImage::~VImage() { clear(); }

VImage& VImage::operator=(const VImage& other)
{
    if (data == other.data)
        return *this;
    // The copy is made before anything here changes, so a failed allocation leaves this image
    // intact.
    VImage copy(other);
    return *this = std::move(copy);
}

// Swaps everything and then clears the source, so this image's former buffer is freed at once and
// the source ends up empty.
VImage& VImage::operator=(VImage&& other) noexcept
{
    if (this != &other) {
        std::swap(data, other.data);
        std::swap(cols, other.cols);
        std::swap(rows, other.rows);
        std::swap(layers, other.layers);
        std::swap(count, other.count);
        std::swap(colour_type, other.colour_type);
        other.clear();
    }
    return *this;
}

void VImage::clear()
{
    delete[] data;
    data = nullptr;
    cols = rows = layers = 0;
    count = colour_type = 0;
}

// The result is true whenever the call returns; sizes that are refused surface as an exception
// from allocate.
bool VImage::zeros(int r, int c, int l)
{
    allocate(r, c, l);
    std::fill_n(data, count, uint8_t(0));
    set_colour_type_from_layers();
    return true;
}

bool VImage::ones(int r, int c, int l)
{
    allocate(r, c, l);
    std::fill_n(data, count, uint8_t(1));
    set_colour_type_from_layers();
    return true;
}

VImage VImage::zeros_array(int r, int c, int l)
{
    VImage a;
    a.zeros(r, c, l);
    return a;
}

VImage VImage::ones_array(int r, int c, int l)
{
    VImage a;
    a.ones(r, c, l);
    return a;
}

VImage VImage::zeros_array(const VImage& like)
{
    return zeros_array(int(like.rows), int(like.cols), int(like.layers));
}

VImage VImage::ones_array(const VImage& like) { return ones_array(int(like.rows), int(like.cols), int(like.layers)); }

// The lowest byte goes to layer 0, the next to layer 1 and the third to layer 2, so 0x030201
// stores 1, 2, 3. Neither the position nor the presence of three layers is checked here.
bool VImage::set_packed(int r, int c, int packed)
{
    data[inq_index(r, c, 0)] = uint8_t(packed & 0xFF);
    data[inq_index(r, c, 1)] = uint8_t((packed >> 8) & 0xFF);
    data[inq_index(r, c, 2)] = uint8_t((packed >> 16) & 0xFF);
    return true;
}

// The sum is formed as a double and passes through VClampToByte before it is stored, whereas
// operator+= on whole images wraps modulo 256. A position outside the image is reported and
// changes nothing.
bool VImage::add(int r, int c, int l, double x)
{
    if (out_of(c, cols) || out_of(r, rows) || out_of(l, layers)) {
        VError("VImage::add(r,c,l) - element exceeds size of array\n");
        return false;
    }
    uint8_t& e = data[inq_index(r, c, l)];
    e = uint8_t(VClampToByte(e + x));
    return true;
}

bool VImage::add(int r, int c, double x)
{
    if (out_of(c, cols) || out_of(r, rows)) {
        VError("VImage::add(r,c) - element exceeds size of array\n");
        return false;
    }
    uint8_t& e = data[inq_index(r, c)];
    e = uint8_t(VClampToByte(e + x));
    return true;
}

bool VImage::add(int i, double x)
{
    if (out_of(i, uint32_t(count))) {
        VError("VImage::add -- element exceeds size of array\n");
        return false;
    }
    data[i] = uint8_t(VClampToByte(data[i] + x));
    return true;
}

// Subscripts come in the order column, row, layer, and trailing ones left out count as 0. With 4
// columns and 3 rows, {1, 2, 1} gives 1 + 2 * 4 + 1 * 12 = 21. The values themselves are not
// checked against the sizes.
int VImage::inq_sub_to_ind(const std::vector<int>& s) const
{
    if (s.size() > 3) {
        VError("VImage::inq_sub_to_ind -- images cannot be more than three dimensions\n");
        return 0;
    }
    int64_t index = 0;
    const int64_t factors[3] = {1, int64_t(cols), int64_t(cols) * rows};
    for (size_t k = 0; k < s.size(); ++k)
        index += s[k] * factors[k];
    return int(index);
}

// The inverse of inq_sub_to_ind: with 4 columns and 3 rows, index 21 splits into layer 1 and rest
// 9, which is column 1 of row 2, hence {1, 2, 1}.
std::vector<unsigned> VImage::inq_ind_to_sub(unsigned index) const
{
    const int dims = inq_no_dims();
    // An image without bytes must leave here, because p2 could be 0 and the divisions below would
    // fail.
    if (dims == 0)
        return {};
    const unsigned p1 = cols;
    const unsigned p2 = cols * rows;
    const unsigned layer = index / p2;
    const unsigned rest = index % p2;
    std::vector<unsigned> subs = {rest % p1, rest / p1, layer};
    // Cuts the list to the number of dimensions: a one-layer image loses the layer entry, and one
    // with a single row loses the row entry as well.
    subs.resize(size_t(dims));
    return subs;
}

// x is the column and y the row, so with 4 columns index 9 becomes (1, 2). The zero test guards
// the division.
VPoint2D VImage::inq_index_to_point(int i) const
{
    if (cols == 0)
        return VPoint2D();
    return VPoint2D(int(unsigned(i) % cols), int(unsigned(i) / cols));
}

// Weights the four surrounding pixels by their nearness. With 10 and 20 above, 30 and 40 below, fr
// 0.25 and fc 0.5, the result is 3.75 + 7.5 + 3.75 + 5 = 20. The range test is written as a
// negation so that NaN, for which every comparison is false, is refused too.
double VImage::inq(double r, double c) const
{
    // The far neighbours of the last row and column would lie outside, as
    // would any negative position: those are refused.
    if (!(r >= 0.0 && c >= 0.0 && r <= double(rows) - 1.0 && c <= double(cols) - 1.0)) {
        VError("VImage::inq(r,c) - out of bounds\n");
        return 0.0;
    }
    // The cast truncates, which equals rounding down only because negative positions were refused
    // above.
    const int r0 = int(r);
    const int c0 = int(c);
    const double fr = r - r0;
    const double fc = c - c0;
    auto v = [this](int i, int j) { return double(data[inq_index(i, j)]); };
    // The three shortcuts are needed for correctness, not just speed: on the last row fr is 0 and
    // row r0 + 1 does not exist, and the same holds for the last column.
    if (fr == 0.0 && fc == 0.0)
        return v(r0, c0);
    if (fc == 0.0)
        return (1.0 - fr) * v(r0, c0) + fr * v(r0 + 1, c0);
    if (fr == 0.0)
        return (1.0 - fc) * v(r0, c0) + fc * v(r0, c0 + 1);
    return (1.0 - fr) * (1.0 - fc) * v(r0, c0) + (1.0 - fr) * fc * v(r0, c0 + 1) + fr * (1.0 - fc) * v(r0 + 1, c0) +
           fr * fc * v(r0 + 1, c0 + 1);
}

double VImage::inq(const VPoint2D& p) const { return inq(p.y, p.x); }

// Positions beyond the edge take the value at the nearest edge. With no rows or no columns, inq
// still refuses whatever comes out of the clamping, and the result is 0.
double VImage::inq_clamped(double r, double c) const
{
    return inq(VClamp(r, 0.0, double(rows) - 1.0), VClamp(c, 0.0, double(cols) - 1.0));
}

double VImage::inq_clamped(const VPoint2D& p) const { return inq_clamped(p.y, p.x); }

// Reads layers 0, 1 and 2, so the image must have three; there is no check here.
VRgb VImage::inq_colour(int r, int c) const
{
    return VRgb(data[inq_index(r, c, 0)], data[inq_index(r, c, 1)], data[inq_index(r, c, 2)]);
}

VArray VImage::inq_pixel_vector(int r, int c) const
{
    VArray v(int(layers), 1);
    for (uint32_t l = 0; l < layers; ++l)
        v.set(int(l), double(data[inq_index(r, c, int(l))]));
    return v;
}

int VImage::inq_length() const { return int(std::max({rows, cols, layers})); }

// Columns come first here and rows second, the same order as the subscripts of inq_sub_to_ind;
// inq_size has them the other way round. For 3 rows and 4 columns inq_dim(0) is 4 and inq_size(0)
// is 3. Any other index gives 1.
int VImage::inq_dim(int i) const
{
    switch (i) {
    case 0: return int(cols);
    case 1: return int(rows);
    case 2: return int(layers);
    default: return 1;
    }
}

int VImage::inq_size(int i) const
{
    switch (i) {
    case 0: return int(rows);
    case 1: return int(cols);
    case 2: return int(layers);
    default: return 1;
    }
}

// Two or more layers always make three dimensions. Among one-layer images a single row counts as
// one dimension, but a single column of several rows counts as two. inq_ind_to_sub sizes its
// answer by this.
int VImage::inq_no_dims() const
{
    if (count == 0)
        return 0;
    if (layers >= 2)
        return 3;
    return rows < 2 ? 1 : 2;
}

bool VImage::inq_is_inside(int r, int c) const { return r >= 0 && r < int(rows) && c >= 0 && c < int(cols); }

bool VImage::inq_is_inside(int r, int c, int l) const { return inq_is_inside(r, c) && l >= 0 && l < int(layers); }

// Treats the image as a continuous area with both far edges included, so the point (cols, rows) is
// inside although no pixel has that index. Use the integer versions before indexing.
bool VImage::inq_is_inside(const VPoint2D& p) const
{
    return 0.0 <= p.x && p.x <= cols && 0.0 <= p.y && p.y <= rows;
}

// Testing the corners is enough, for turned rectangles too: the image area is convex, so a
// rectangle with all four corners inside lies wholly inside.
bool VImage::inq_is_inside(const VRect& rect) const
{
    return inq_is_inside(rect.inq_top_left()) && inq_is_inside(rect.inq_bottom_left()) &&
           inq_is_inside(rect.inq_top_right()) && inq_is_inside(rect.inq_bottom_right());
}

bool VImage::inq_same_size(const VImage& o) const { return cols == o.cols && rows == o.rows && layers == o.layers; }

// The sizes are compared before the bytes, which keeps std::equal within the other buffer.
// colour_type takes no part in equality.
bool VImage::operator==(const VImage& o) const
{
    return count == o.count && inq_same_size(o) && std::equal(data, data + count, o.data);
}

// Integer division gives a whole pixel: 5 columns yield x = 2, while inq_rect places its centre at
// 2.5.
VPoint2D VImage::inq_centre() const { return VPoint2D(int(cols / 2), int(rows / 2)); }

VRect VImage::inq_rect() const { return VRect(VPoint2D(cols / 2.0, rows / 2.0), double(cols), double(rows), 0.0); }

namespace {

// Works on a copy, so the operand stays unchanged and the result inherits its size, layers and
// colour_type.
template <typename F>
VImage map_bytes(const VImage& a, F f)
{
    VImage result(a);
    uint8_t* p = result.inq_data_ptr();
    for (int i = 0; i < result.inq_count(); ++i)
        p[i] = f(p[i]);
    return result;
}

}  // namespace

// The six comparisons yield masks of 1 and 0, not 255 and 0, for each byte in each layer. Bytes
// are compared as doubles, so a threshold of 2.5 separates 2 from 3, and == 2.5 matches nothing.
VImage VImage::operator==(double x) const { return map_bytes(*this, [x](uint8_t v) { return uint8_t(v == x); }); }
VImage VImage::operator!=(double x) const { return map_bytes(*this, [x](uint8_t v) { return uint8_t(v != x); }); }
VImage VImage::operator<(double x) const { return map_bytes(*this, [x](uint8_t v) { return uint8_t(v < x); }); }
VImage VImage::operator<=(double x) const { return map_bytes(*this, [x](uint8_t v) { return uint8_t(v <= x); }); }
VImage VImage::operator>(double x) const { return map_bytes(*this, [x](uint8_t v) { return uint8_t(v > x); }); }
VImage VImage::operator>=(double x) const { return map_bytes(*this, [x](uint8_t v) { return uint8_t(v >= x); }); }

VImage VImage::operator*(double x) const
{
    // The factor's integer part, kept modulo 256 like the products.
    const double t = std::trunc(x);
    // Taking fmod first keeps the value within range of the integer cast however large x is; an
    // infinite or NaN factor becomes 0. A factor of 2.9 acts as 2, so 200 gives 400 and is stored
    // as 144. A factor of -1 becomes 255, so 10 gives 246.
    const unsigned k = std::isfinite(t) ? unsigned(int64_t(std::fmod(t, 256.0)) & 0xFF) : 0u;
    return map_bytes(*this, [k](uint8_t v) { return uint8_t(v * k); });
}

// Adds byte by byte in storage order and wraps: 200 + 100 is stored as 44. Only the byte counts
// are compared, not the shapes; a longer operand contributes its leading bytes.
VImage& VImage::operator+=(const VImage& other)
{
    if (other.count < count) {
        VError("VImage::operator+= -- the other image holds fewer bytes\n");
        return *this;
    }
    for (int i = 0; i < count; ++i)
        data[i] = uint8_t(data[i] + other.data[i]);
    return *this;
}

// Wraps like the addition: 10 - 20 is stored as 246.
VImage& VImage::operator-=(const VImage& other)
{
    if (other.count < count) {
        VError("VImage::operator-= -- the other image holds fewer bytes\n");
        return *this;
    }
    for (int i = 0; i < count; ++i)
        data[i] = uint8_t(data[i] - other.data[i]);
    return *this;
}

// The lower bound is applied first, so when lo exceeds hi every byte ends up at hi.
void VImage::clip(int lo, int hi)
{
    clip_below(lo);
    clip_above(hi);
}

// The bound is cut to a byte before use, here and in clip_above, so callers must keep it within 0
// to 255.
void VImage::clip_below(int lo)
{
    const uint8_t b = uint8_t(lo);
    for (int i = 0; i < count; ++i)
        data[i] = std::max(data[i], b);
}

void VImage::clip_above(int hi)
{
    const uint8_t b = uint8_t(hi);
    for (int i = 0; i < count; ++i)
        data[i] = std::min(data[i], b);
}

VImage VImage::inq_clip(int lo, int hi) const
{
    VImage c(*this);
    c.clip(lo, hi);
    return c;
}

VImage VImage::inq_clip_below(int lo) const
{
    VImage c(*this);
    c.clip_below(lo);
    return c;
}

VImage VImage::inq_clip_above(int hi) const
{
    VImage c(*this);
    c.clip_above(hi);
    return c;
}

double VImage::inq_max_val() const
{
    if (count == 0) {
        VError("VImage::inq_max_val -- array is empty\n");
        return 0.0;
    }
    return *std::max_element(data, data + count);
}

double VImage::inq_min_val() const
{
    if (count == 0) {
        VError("VImage::inq_min_val -- array is empty\n");
        return 0.0;
    }
    return *std::min_element(data, data + count);
}

// Returns a linear index over all layers; among equal maxima the first in storage order wins.
int VImage::inq_arg_max_index() const
{
    if (count == 0) {
        VError("VImage::inq_arg_max_index -- array is empty\n");
        return 0;
    }
    return int(std::max_element(data, data + count) - data);
}

// On a one-layer image with ties this is the topmost maximum, and the leftmost one within that
// row.
VPoint2D VImage::inq_max_position() const
{
    if (data == nullptr) {
        VError("VImage::inq_max_position -- no data to take max of\n");
        return VPoint2D();
    }
    return inq_index_to_point(int(std::max_element(data, data + count) - data));
}

VPoint2D VImage::inq_min_position() const
{
    if (data == nullptr) {
        VError("VImage::inq_min_position -- no data to take min of\n");
        return VPoint2D();
    }
    return inq_index_to_point(int(std::min_element(data, data + count) - data));
}

// The one-layer case returns a full copy and so keeps colour_type; otherwise the new image gets
// type 1 from its layer count. A layer is one contiguous plane, so a single copy is enough.
VImage VImage::inq_layer(int l) const
{
    if (out_of(l, layers)) {
        VError("VImage::inq_layer - index is out of range\n");
        return VImage();
    }
    if (layers == 1)
        return *this;
    VImage result(int(rows), int(cols), 1);
    std::memcpy(result.data, data + inq_index(0, 0, l), size_t(rows) * cols);
    return result;
}

// The source must have exactly one layer and the same rows and columns, since a whole plane is
// copied without further checks.
bool VImage::set_layer(int l, const VImage& layer)
{
    if (out_of(l, layers) || layer.layers != 1 || layer.rows != rows || layer.cols != cols) {
        VError("VImage::set_layer -- the input arguments are invalid\n");
        return false;
    }
    std::memcpy(data + inq_index(0, 0, l), layer.data, size_t(rows) * cols);
    return true;
}

// Both ends are inclusive, so r0 = r1 selects one row. The comparisons are unsigned: a start of -1
// becomes 4294967295 and exceeds any valid end, and a negative end is caught by out_of.
VImage VImage::inq_sub_array(int r0, int r1, int c0, int c1) const
{
    if (unsigned(r0) > unsigned(r1) || out_of(r1, rows) || unsigned(c0) > unsigned(c1) || out_of(c1, cols)) {
        VError("VImage::inq_sub_array - input arguments are invalid\n");
        return VImage();
    }
    VImage result(r1 - r0 + 1, c1 - c0 + 1, int(layers));
    result.colour_type = colour_type;
    for (uint32_t l = 0; l < layers; ++l)
        for (int r = r0; r <= r1; ++r)
            std::memcpy(result.data + result.inq_index(r - r0, 0, int(l)), data + inq_index(r, c0, int(l)),
                        size_t(c1 - c0 + 1));
    return result;
}

// With 10 rows and n = 2, rows 2 to 7 remain. A border that leaves nothing, such as n = 2 on 4
// rows, reverses the range, and inq_sub_array reports it and returns an empty image.
VImage VImage::inq_remove_border(int n) const { return inq_sub_array(n, int(rows) - n - 1, n, int(cols) - n - 1); }

// An empty image yields the other one whatever its size, so a join can be built up from nothing.
// Layers must be joined plane by plane, because appending one buffer to the other would mix them:
// with 2 and 1 rows of 4 columns, layer 1 of the result starts at byte 12.
VImage VImage::inq_concat_below(const VImage& o) const
{
    if (count == 0)
        return o;
    if (o.cols != cols || o.layers != layers) {
        VError("VImage::inq_concat_below - numbers of columns are not compatible\n");
        return VImage();
    }
    VImage result(int(rows + o.rows), int(cols), int(layers));
    result.colour_type = colour_type;
    const size_t plane = size_t(rows) * cols;
    const size_t other_plane = size_t(o.rows) * cols;
    for (uint32_t l = 0; l < layers; ++l) {
        std::memcpy(result.data + result.inq_index(0, 0, int(l)), data + plane * l, plane);
        // The other image may have the right columns but no rows, and then there is nothing to
        // copy from.
        if (other_plane > 0)
            std::memcpy(result.data + result.inq_index(int(rows), 0, int(l)), o.data + other_plane * l, other_plane);
    }
    return result;
}

// Rows of the two images alternate in memory here, so each row is assembled separately. The rules
// for empty and mismatched images are those of inq_concat_below.
VImage VImage::inq_concat_right(const VImage& o) const
{
    if (count == 0)
        return o;
    if (o.rows != rows || o.layers != layers) {
        VError("VImage::inq_concat_right - numbers of columns or layers are not compatible\n");
        return VImage();
    }
    VImage result(int(rows), int(cols + o.cols), int(layers));
    result.colour_type = colour_type;
    for (uint32_t l = 0; l < layers; ++l)
        for (uint32_t r = 0; r < rows; ++r) {
            std::memcpy(result.data + result.inq_index(int(r), 0, int(l)), data + inq_index(int(r), 0, int(l)), cols);
            if (o.cols > 0)
                std::memcpy(result.data + result.inq_index(int(r), int(cols), int(l)),
                            o.data + o.inq_index(int(r), 0, int(l)), o.cols);
        }
    return result;
}

// Reversing the roles also reverses which image supplies colour_type: it comes from the upper one
// here, and from the left one in inq_concat_left.
VImage VImage::inq_concat_above(const VImage& o) const { return o.inq_concat_below(*this); }
VImage VImage::inq_concat_left(const VImage& o) const { return o.inq_concat_right(*this); }
// The joined image is complete before it replaces this one, so an image may be joined to itself.
// The four in-place forms also take over the empty result of a mismatch.
void VImage::concat_below(const VImage& o) { *this = inq_concat_below(o); }
void VImage::concat_right(const VImage& o) { *this = inq_concat_right(o); }
void VImage::concat_above(const VImage& o) { *this = inq_concat_above(o); }
void VImage::concat_left(const VImage& o) { *this = inq_concat_left(o); }

// n is the width to reach, not the number of columns to add; an image already that wide is
// returned as a copy. The originals stay on the left and the new columns on the right hold value,
// reduced to a byte.
VImage VImage::inq_pad_cols(int n, int value) const
{
    if (n <= int(cols))
        return *this;
    VImage result(int(rows), n, int(layers));
    std::fill_n(result.data, result.count, uint8_t(value));
    result.colour_type = colour_type;
    for (uint32_t l = 0; l < layers; ++l)
        for (uint32_t r = 0; r < rows; ++r)
            std::memcpy(result.data + result.inq_index(int(r), 0, int(l)), data + inq_index(int(r), 0, int(l)), cols);
    return result;
}

// As with columns, n is the final height. New rows go below, and as the width is unchanged each
// plane can be copied in one piece.
VImage VImage::inq_pad_rows(int n, int value) const
{
    if (n <= int(rows))
        return *this;
    VImage result(n, int(cols), int(layers));
    std::fill_n(result.data, result.count, uint8_t(value));
    result.colour_type = colour_type;
    for (uint32_t l = 0; l < layers; ++l)
        std::memcpy(result.data + result.inq_index(0, 0, int(l)), data + inq_index(0, 0, int(l)),
                    size_t(rows) * cols);
    return result;
}

void VImage::pad_cols(int n, int value) { *this = inq_pad_cols(n, value); }
void VImage::pad_rows(int n, int value) { *this = inq_pad_rows(n, value); }

void VImage::flip_x()
{
    for (uint32_t l = 0; l < layers; ++l)
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* row = data + inq_index(int(r), 0, int(l));
            std::reverse(row, row + cols);
        }
}

// Swaps rows from both ends inwards within each layer; with an odd number of rows the middle one
// stays in place.
void VImage::flip_y()
{
    for (uint32_t l = 0; l < layers; ++l)
        for (int i = 0, j = int(rows) - 1; i < j; ++i, --j)
            std::swap_ranges(data + inq_index(i, 0, int(l)), data + inq_index(i, 0, int(l)) + cols,
                             data + inq_index(j, 0, int(l)));
}

VImage VImage::inq_flip_x() const
{
    VImage c(*this);
    c.flip_x();
    return c;
}

VImage VImage::inq_flip_y() const
{
    VImage c(*this);
    c.flip_y();
    return c;
}

// Writes an inclusive block in layers 0 to 2 without any checks, so callers must first make sure
// of the bounds and of three layers. A reversed range writes nothing, which the boundary setters
// rely on when n is 0.
void VImage::fill_rows(int r0, int r1, int c0, int c1, int packed)
{
    const uint8_t v[3] = {uint8_t(packed & 0xFF), uint8_t((packed >> 8) & 0xFF), uint8_t((packed >> 16) & 0xFF)};
    for (int l = 0; l < 3; ++l)
        for (int r = r0; r <= r1; ++r)
            if (c1 >= c0)
                std::fill_n(data + inq_index(r, c0, l), c1 - c0 + 1, v[l]);
}

namespace {

// The size verdict is computed by the caller, as it depends on the side concerned, and is reported
// before the layer test. name is the calling method, for the message.
bool border_checks(const VImage& image, bool size_ok, const char* name)
{
    if (!size_ok) {
        VError("VImage::%s -- image not large enough\n", name);
        return false;
    }
    if (image.inq_is_empty() || image.inq_no_layers() != 3) {
        VError("VImage::%s -- image must be 3 channel color\n", name);
        return false;
    }
    return true;
}

}  // namespace

// n = 0 is accepted: the range runs from 0 to -1, nothing is written and the result is true.
bool VImage::set_top_boundary(int n, int packed)
{
    if (!border_checks(*this, n >= 0 && int(rows) >= n, "set_top_boundary"))
        return false;
    fill_rows(0, n - 1, 0, int(cols) - 1, packed);
    return true;
}

// With 10 rows and n = 3 this covers rows 7 to 9.
bool VImage::set_bottom_boundary(int n, int packed)
{
    if (!border_checks(*this, n >= 0 && int(rows) >= n, "set_bottom_boundary"))
        return false;
    fill_rows(int(rows) - n, int(rows) - 1, 0, int(cols) - 1, packed);
    return true;
}

bool VImage::set_left_boundary(int n, int packed)
{
    if (!border_checks(*this, n >= 0 && int(cols) >= n, "set_left_boundary"))
        return false;
    fill_rows(0, int(rows) - 1, 0, n - 1, packed);
    return true;
}

bool VImage::set_right_boundary(int n, int packed)
{
    if (!border_checks(*this, n >= 0 && int(cols) >= n, "set_right_boundary"))
        return false;
    fill_rows(0, int(rows) - 1, int(cols) - n, int(cols) - 1, packed);
    return true;
}

// Top and bottom strips span the full width, so the sides only need the rows between them. Thick
// borders work too: with 5 rows and n = 3 the strips cover rows 0 to 2 and 2 to 4, and the side
// range 3 to 1 is empty.
bool VImage::set_boundary(int n, int packed)
{
    if (!border_checks(*this, n >= 0 && int(rows) >= n && int(cols) >= n, "set_boundary"))
        return false;
    fill_rows(0, n - 1, 0, int(cols) - 1, packed);
    fill_rows(int(rows) - n, int(rows) - 1, 0, int(cols) - 1, packed);
    fill_rows(n, int(rows) - n - 1, 0, n - 1, packed);
    fill_rows(n, int(rows) - n - 1, int(cols) - n, int(cols) - 1, packed);
    return true;
}

namespace {

// Handed to VError as the format itself, so it must not contain a percent sign.
const char* const outside_text = "VImage::set_sub_array - trying to write outside the image region\n";

}  // namespace

// The far edges of the rectangle are exclusive while the indices are inclusive, hence the
// subtraction of 1: edges at 2 and 5 select rows 2 to 4. A turned rectangle has no such index
// range and is refused.
bool VImage::set_sub_array(const VRect& rect, const VImage& block)
{
    if (rect.angle != 0.0) {
        VError("VImage::set_sub_array -- rectangle is not axis aligned\n");
        return false;
    }
    return set_sub_array(int(rect.inq_min_y()), int(rect.inq_max_y() - 1.0), int(rect.inq_min_x()),
                         int(rect.inq_max_x() - 1.0), block);
}

// Accepts either a block of exactly the region's size and layers, copied row by row, or a vector
// with one value per layer. Bounds are inclusive and checked before the block is looked at.
bool VImage::set_sub_array(int r0, int r1, int c0, int c1, const VImage& block)
{
    // Negative starts and reversed ranges would write outside as surely as
    // ends past the edge.
    if (r0 < 0 || c0 < 0 || r0 > r1 || c0 > c1 || r1 > int(rows) - 1 || c1 > int(cols) - 1) {
        VError(outside_text);
        return false;
    }
    const int h = r1 - r0 + 1;
    const int w = c1 - c0 + 1;
    if (int(block.rows) == h && int(block.cols) == w && block.layers == layers) {
        for (uint32_t l = 0; l < layers; ++l)
            for (int i = 0; i < h; ++i)
                std::memcpy(data + inq_index(r0 + i, c0, int(l)), block.data + block.inq_index(i, 0, int(l)),
                            size_t(w));
        return true;
    }
    // The vector may be a row or a column but must itself have one layer. For a three-layer image,
    // a 1 by 3 block of 10, 20, 30 fills layer 0 with 10, layer 1 with 20 and layer 2 with 30.
    if (block.layers == 1 && (block.rows == 1 || block.cols == 1) && block.count == int(layers)) {
        for (uint32_t l = 0; l < layers; ++l)
            for (int r = r0; r <= r1; ++r)
                std::fill_n(data + inq_index(r, c0, int(l)), w, block.data[l]);
        return true;
    }
    VError("VImage::set_sub_array -- input must be vector with same number of layers as array or matrix the same "
           "size as missing region\n");
    return false;
}

// Writes the same value into every layer. Reversed ranges are tested first and get their own
// message.
bool VImage::set_sub_array(int r0, int r1, int c0, int c1, uint8_t value)
{
    if (r0 > r1 || c0 > c1) {
        VError("VImage::set_sub_array - range of arguments is zero\n");
        return false;
    }
    if (r0 < 0 || c0 < 0 || r1 > int(rows) - 1 || c1 > int(cols) - 1) {
        VError(outside_text);
        return false;
    }
    for (uint32_t l = 0; l < layers; ++l)
        for (int r = r0; r <= r1; ++r)
            std::fill_n(data + inq_index(r, c0, int(l)), c1 - c0 + 1, value);
    return true;
}

// Packs in the order fill_rows unpacks, v0 lowest: 1, 2, 3 become 1 + 512 + 196608 = 197121.
bool VImage::set_sub_array(int r0, int r1, int c0, int c1, uint8_t v0, uint8_t v1, uint8_t v2)
{
    return set_sub_array_packed(r0, r1, c0, c1, int(v0) | (int(v1) << 8) | (int(v2) << 16));
}

bool VImage::set_sub_array_packed(int r0, int r1, int c0, int c1, int packed)
{
    if (layers != 3) {
        VError("VImage::set_sub_array -- input array must have three layers\n");
        return false;
    }
    // These tests have to be made here, as fill_rows writes wherever it is told.
    if (r0 < 0 || c0 < 0 || r0 > r1 || c0 > c1 || r1 > int(rows) - 1 || c1 > int(cols) - 1) {
        VError(outside_text);
        return false;
    }
    fill_rows(r0, r1, c0, c1, packed);
    return true;
}

// Reads as many bytes as the image holds, so the caller must provide that many. An image without
// bytes accepts any non-null pointer and stays unchanged.
bool VImage::set_data(const uint8_t* bytes)
{
    if (bytes == nullptr) {
        VError("VImage::set_data -- pointer is null\n");
        return false;
    }
    if (count > 0)
        std::memcpy(data, bytes, size_t(count));
    return true;
}

// Overwrites only the first n bytes in storage order; the rest keep their values, and n = 0
// succeeds without a change.
bool VImage::set_data(const uint8_t* bytes, int n)
{
    if (bytes == nullptr) {
        VError("VImage::set_data -- pointer is null\n");
        return false;
    }
    if (n > count || n < 0) {
        VError("VImage::set_data -- too much data to fit in array\n");
        return false;
    }
    if (n > 0)
        std::memcpy(data, bytes, size_t(n));
    return true;
}

// The destination must have room for the whole image. Unlike set_data, an image without bytes
// counts as a failure here.
bool VImage::copy_data(uint8_t* destination) const
{
    if (destination == nullptr) {
        VError("VImage::copy_data -- array to copy to is NULL\n");
        return false;
    }
    if (data == nullptr) {
        VError("VImage::copy_data -- this array is empty\n");
        return false;
    }
    std::memcpy(destination, data, size_t(count));
    return true;
}

}  // namespace TavikVisionLib
