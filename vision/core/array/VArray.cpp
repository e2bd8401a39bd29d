// VArray: construction, copying, element access and shape.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"

#include "foundation/errors/ZException.h"
#include "foundation/math/ZMatrix.h"

#include <algorithm>
#include <cstring>

namespace TavikVisionLib {

namespace {

// Arrays stop short of 2^29 elements (4 GiB of doubles). The count is formed
// in 64 bits and the factors are checked one by one, so no product of sizes
// can wrap into a small, valid-looking count.
constexpr int64_t max_count = int64_t(1) << 29;

// Multiplies the factors into an element count and throws when one is negative or the product
// reaches 2^29. 30000 x 30000 gives 900000000, above 536870912, and is refused. Since n stays
// below 2^29 before each further int-sized factor, the 64-bit product cannot wrap, and the result
// fits an int.
int checked_count(std::initializer_list<int64_t> factors)
{
    int64_t n = 1;
    for (int64_t f : factors) {
        if (f < 0)
            throw ZException(z_out_of_memory_text, 0);
        n *= f;
        if (n >= max_count)
            throw ZException(z_out_of_memory_text, 0);
    }
    return int(n);
}

template <typename T>
void widen(double* out, const T* in, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = double(in[i]);
}

}  // namespace

// Replaces the buffer and shape but leaves the new elements unset, so callers must fill them.
// Storage runs along a row first, then row by row, then layer by layer: element (r, c, l) is at c
// + cols * (r + rows * l). sizes therefore holds the columns first, although the arguments start
// with the rows. A zero size keeps the requested shape with no buffer.
void VArray::allocate(int rows, int cols, int layers)
{
    // Checked before the old buffer is freed, so a refused size leaves the array as it was.
    int n = checked_count({rows, cols, layers});
    delete[] data;
    // The array is made empty before new runs; if that throws, the destructor does not free the
    // old buffer a second time.
    data = nullptr;
    count = 0;
    sizes[0] = sizes[1] = sizes[2] = sizes[3] = sizes[4] = 0;
    if (n > 0)
        data = new double[size_t(n)];
    sizes[0] = cols;
    sizes[1] = rows;
    sizes[2] = layers;
    sizes[3] = 1;
    sizes[4] = 1;
    count = n;
}

// The constructors without source values go through zeros, so their elements start at 0.0.
VArray::VArray(int rows, int cols) { zeros(rows, cols, 1); }

VArray::VArray(int rows, int cols, int layers) { zeros(rows, cols, layers); }

// values must hold rows * cols doubles, row after row; they are copied, so the caller keeps its
// buffer.
VArray::VArray(int rows, int cols, const double* values)
{
    allocate(rows, cols, 1);
    if (count > 0)
        std::memcpy(data, values, size_t(count) * sizeof(double));
}

// A plain list becomes a column: n rows of one element.
VArray::VArray(const double* values, int n) : VArray(values, n, 1) {}

VArray::VArray(const double* values, int rows, int cols)
{
    allocate(rows, cols, 1);
    if (count > 0)
        std::memcpy(data, values, size_t(count) * sizeof(double));
}

VArray::VArray(const float* values, int rows, int cols)
{
    allocate(rows, cols, 1);
    widen(data, values, count);
}

VArray::VArray(const int* values, int n) : VArray(values, n, 1) {}

VArray::VArray(const int* values, int rows, int cols)
{
    allocate(rows, cols, 1);
    widen(data, values, count);
}

VArray::VArray(const unsigned int* values, int n) : VArray(values, n, 1) {}

VArray::VArray(const unsigned int* values, int rows, int cols)
{
    allocate(rows, cols, 1);
    widen(data, values, count);
}

VArray::VArray(const unsigned char* values, int n) : VArray(values, n, 1) {}

VArray::VArray(const unsigned char* values, int rows, int cols)
{
    allocate(rows, cols, 1);
    widen(data, values, count);
}

VArray::VArray(const std::vector<int>& values)
{
    // The length is checked as a 64-bit number before it is narrowed to the int that create_array
    // takes.
    create_array(checked_count({int64_t(values.size())}), 1, 1);
    widen(data, values.data(), count);
}

VArray::VArray(const std::vector<unsigned int>& values)
{
    create_array(checked_count({int64_t(values.size())}), 1, 1);
    widen(data, values.data(), count);
}

VArray::VArray(const std::vector<double>& values)
{
    create_array(checked_count({int64_t(values.size())}), 1, 1);
    widen(data, values.data(), count);
}

VArray::VArray(const std::set<double>& values)
{
    create_array(checked_count({int64_t(values.size())}), 1, 1);
    // A std::set iterates in ascending order without duplicates, so the column comes out sorted.
    std::copy(values.begin(), values.end(), data);
}

VArray::VArray(const std::vector<bool>& values)
{
    create_array(checked_count({int64_t(values.size())}), 1, 1);
    // std::vector<bool> packs its values and has no plain element pointer, so widen cannot be used
    // here.
    for (int i = 0; i < count; ++i)
        data[i] = values[size_t(i)] ? 1.0 : 0.0;
}

VArray::VArray(const QVector<double>& values)
{
    create_array(values.size(), 1, 1);
    widen(data, values.constData(), count);
}

VArray::VArray(const ZMatrix& matrix)
{
    allocate(matrix.inq_n_rows(), matrix.inq_n_columns(), 1);
    if (count > 0)
        std::memcpy(data, matrix.inq_data(), size_t(count) * sizeof(double));
}

// Joins the arrays side by side along the columns, taking rows and layers from the first one. A 2
// x 3 and a 2 x 2 array give a 2 x 5 one. An empty list, or arrays without columns, give an empty
// array.
VArray::VArray(const std::vector<VArray>& arrays)
{
    if (arrays.empty())
        return;
    const int rows = arrays.front().sizes[1];
    const int layers = arrays.front().sizes[2];
    // Summed in 64 bits so that the total cannot wrap before checked_count sees it.
    int64_t total_cols = 0;
    for (const VArray& a : arrays)
        total_cols += a.sizes[0];
    if (total_cols == 0)
        return;
    allocate(rows, checked_count({total_cols}), layers);
    const int64_t cols = total_cols;
    int64_t j = 0;
    for (const VArray& a : arrays) {
        const int a_cols = a.sizes[0];
        if (a_cols == 0)
            continue;
        const int a_rows = a.sizes[1];
        // j is the output column where this array begins. In the 2 x 5 example the second array
        // has j = 3, so its row 1 is copied from offset 2 to offset 3 + 5 * 1 = 8.
        for (int l = 0; l < layers; ++l)
            for (int r = 0; r < rows; ++r)
                std::memcpy(data + j + cols * (r + int64_t(l) * rows),
                            a.data + a_cols * (r + int64_t(l) * a_rows),
                            size_t(a_cols) * sizeof(double));
        j += a_cols;
    }
}

// Makes a deep copy: the new array owns its own buffer, and later changes to one do not show in
// the other.
VArray::VArray(const VArray& other) : count(other.count)
{
    std::copy(other.sizes, other.sizes + 5, sizes);
    if (count > 0) {
        data = new double[size_t(count)];
        std::memcpy(data, other.data, size_t(count) * sizeof(double));
    }
}

VArray::VArray(VArray&& other) noexcept : data(other.data), count(other.count)
{
    std::copy(other.sizes, other.sizes + 5, sizes);
    // The source must give up the pointer, or both destructors would free the same buffer.
    other.data = nullptr;
    other.count = 0;
    std::fill(other.sizes, other.sizes + 5, 0);
}

VArray::~VArray()
{
    delete[] data;
}

VArray& VArray::operator=(const VArray& other)
{
    // Equal pointers mean the same array or two arrays without a buffer, so there are no elements
    // to copy.
    if (data == other.data)
        return *this;
    // With equal counts the buffer is reused: assigning a 2 x 6 array to a 3 x 4 one allocates
    // nothing and keeps the data pointer.
    if (count != other.count) {
        delete[] data;
        data = nullptr;
        count = 0;
        if (other.count > 0)
            data = new double[size_t(other.count)];
        count = other.count;
    }
    std::copy(other.sizes, other.sizes + 5, sizes);
    if (count > 0)
        std::memcpy(data, other.data, size_t(count) * sizeof(double));
    return *this;
}

// Swaps the contents and then clears the other array, so this array's old buffer is freed at once
// and the source is left empty.
VArray& VArray::operator=(VArray&& other) noexcept
{
    if (this != &other) {
        std::swap(data, other.data);
        std::swap(count, other.count);
        std::swap_ranges(sizes, sizes + 5, other.sizes);
        other.clear();
    }
    return *this;
}

void VArray::clear()
{
    delete[] data;
    data = nullptr;
    count = 0;
    std::fill(sizes, sizes + 5, 0);
}

// Elements are left unset. Failure shows as an exception from allocate, never as a false result.
bool VArray::create_array(int rows, int cols, int layers)
{
    allocate(rows, cols, layers);
    return true;
}

bool VArray::zeros(int rows, int cols, int layers)
{
    allocate(rows, cols, layers);
    std::fill(data, data + count, 0.0);
    return true;
}

bool VArray::ones(int rows, int cols, int layers)
{
    allocate(rows, cols, layers);
    std::fill(data, data + count, 1.0);
    return true;
}

VArray VArray::zeros_array(int n)
{
    VArray a;
    a.zeros(n, n, 1);
    return a;
}

VArray VArray::ones_array(int n)
{
    VArray a;
    a.ones(n, n, 1);
    return a;
}

VArray VArray::zeros_array(int rows, int cols, int layers)
{
    VArray a;
    a.zeros(rows, cols, layers);
    return a;
}

VArray VArray::ones_array(int rows, int cols, int layers)
{
    VArray a;
    a.ones(rows, cols, layers);
    return a;
}

VArray VArray::zeros_array(const VArray& like)
{
    // The sizes beyond the third are looked at just when there are elements; zeros takes three
    // sizes and could not reproduce a larger shape.
    if (like.count != 0 && (like.sizes[3] > 1 || like.sizes[4] > 1)) {
        VError("VArray::zeros_array -- the number of dimensions must be less than or equal to three\n");
        return VArray();
    }
    VArray a;
    a.zeros(like.sizes[1], like.sizes[0], like.sizes[2]);
    return a;
}

namespace {

// Needs at least two rows, so a 1 x 5 array does not count as 2D while a 5 x 1 array does.
bool is_2d(int count, const int* sizes)
{
    return count != 0 && sizes[1] >= 2 && sizes[2] == 1 && sizes[3] == 1 && sizes[4] == 1;
}

}  // namespace

// Gives the start of row r, which the caller must keep within the array's rows. With 4 columns,
// row 2 starts at element 8. A single-row array fails the 2D test and gets nullptr, so callers
// must handle that case.
double* VArray::inq_row_ptr(int r)
{
    if (!is_2d(count, sizes)) {
        VError("VArray::inq_row_ptr - this is not a 2D array\n");
        return nullptr;
    }
    return data + int64_t(r) * sizes[0];
}

const double* VArray::inq_row_ptr(int r) const
{
    return const_cast<VArray*>(this)->inq_row_ptr(r);
}

// The highest size of two or more decides, so inner sizes of 1 still count: 5 x 1 x 3 has three
// dimensions. A single row has one, but a column of several rows has two.
int VArray::inq_no_dims() const
{
    if (count == 0)
        return 0;
    if (sizes[4] >= 2)
        return 5;
    if (sizes[3] >= 2)
        return 4;
    if (sizes[2] >= 2)
        return 3;
    if (sizes[1] < 2)
        return 1;
    return 2;
}

// This is the longest dimension, not the element count: a 3 x 4 array gives 4, not 12.
int VArray::inq_length() const
{
    return *std::max_element(sizes, sizes + 5);
}

bool VArray::inq_same_size(const VArray& other) const
{
    return std::equal(sizes, sizes + 5, other.sizes);
}

namespace {

// The product of five sizes, or -1 when a size is negative or the product
// passes 2^31; a zero size gives 0 whatever the others are.
int64_t product_of_sizes(const int* s)
{
    // Zeros are looked for before multiplying, so 100000 x 100000 x 0 gives 0 instead of failing
    // on the large partial product.
    for (int i = 0; i < 5; ++i)
        if (s[i] < 0)
            return -1;
        else if (s[i] == 0)
            return 0;
    int64_t n = 1;
    for (int i = 0; i < 5; ++i) {
        n *= s[i];
        // Checking after each step keeps both factors of the next product below 2^31, so it fits
        // 64 bits.
        if (n > INT32_MAX)
            return -1;
    }
    return n;
}

}  // namespace

// Relabels the same elements without moving them, so the new sizes must give the same count. From
// 3 x 4 to 2 x 6, the element at row 1, column 0 has offset 4 and becomes row 0, column 4. On a
// mismatch the shape stays unchanged.
bool VArray::resize(int rows, int cols, int layers, int size3, int size4)
{
    const int wanted[5] = {cols, rows, layers, size3, size4};
    const int64_t n = product_of_sizes(wanted);
    if (n < 0 || n != product_of_sizes(sizes)) {
        VError("VArray::resize - new dimensions are not compatible\n");
        return false;
    }
    std::copy(wanted, wanted + 5, sizes);
    return true;
}

// Keeps the elements in storage order, so a 3 x 4 array becomes 12 x 1 with its rows one after
// another.
void VArray::reshape_to_column()
{
    sizes[0] = 1;
    sizes[1] = count;
    sizes[2] = sizes[3] = sizes[4] = 1;
}

void VArray::reshape_to_row()
{
    sizes[0] = count;
    sizes[1] = 1;
    sizes[2] = sizes[3] = sizes[4] = 1;
}

bool VArray::transpose()
{
    if (count != 0 && (sizes[3] > 1 || sizes[4] > 1)) {
        VError("VArray::Transpose - only valid for dimensions of less than or equal to three\n");
        return false;
    }
    // With one row or one column the storage order is the same either way round, in each layer
    // too, so swapping the sizes is enough.
    if (sizes[0] == 1 || sizes[1] == 1) {
        std::swap(sizes[0], sizes[1]);
        return true;
    }
    *this = inq_transpose();
    return true;
}

// Builds a new array with rows and columns exchanged inside each layer; the layers keep their
// order. In a 2 x 3 layer, row 0, column 2 is read at offset 2 and written at 2 * 2 + 0 = 4.
VArray VArray::inq_transpose() const
{
    if (count != 0 && (sizes[3] > 1 || sizes[4] > 1)) {
        VError("VArray::Transpose - only valid for dimensions of less than or equal to three\n");
        return VArray();
    }
    const int rows = sizes[1], cols = sizes[0], layers = sizes[2];
    VArray t;
    t.create_array(cols, rows, layers);
    // A band of output rows is finished before the next one starts, so
    // the rows written stay in cache and each page is written in one
    // go; the source is read a short run of each row at a time.
    constexpr int band = 8;
    for (int l = 0; l < layers; ++l) {
        const double* in = data + int64_t(l) * rows * cols;
        double* out = t.data + int64_t(l) * rows * cols;
        for (int c0 = 0; c0 < cols; c0 += band) {
            // The last band may be narrower: 10 columns are handled as 0 to 7, then 8 and 9.
            const int c1 = std::min(cols, c0 + band);
            for (int r = 0; r < rows; ++r) {
                const double* src = in + int64_t(r) * cols;
                for (int c = c0; c < c1; ++c)
                    out[r + int64_t(c) * rows] = src[c];
            }
        }
    }
    return t;
}

}  // namespace TavikVisionLib
