// VArray utilities: uninitialised and identity arrays, grids and index
// vectors, sizes by slot and by dimension, subscripts and positions of a
// linear index, inside and range tests, and byte buffers for images.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"

#include "foundation/errors/ZException.h"

#include <cmath>
#include <cstring>

namespace TavikVisionLib {

namespace {

// The byte buffers stop where the arrays stop (2^29 elements), and a
// negative size is refused the same way.
int byte_count(int64_t rows, int64_t cols, int64_t layers)
{
    const int64_t n = rows * cols * layers;
    if (rows < 0 || cols < 0 || layers < 0 || n >= (int64_t(1) << 29))
        throw ZException(z_out_of_memory_text, 0);
    return int(n);
}

// One plane of doubles into bytes: clamped, or stretched from lo .. lo +
// range onto 0 .. 255 and truncated. NaN gives 0 in both, as in the
// library's other byte conversions, and so does a range that is not positive.
void plane_to_bytes(const double* in, unsigned char* out, size_t n, bool scale, double lo, double range)
{
    if (scale && !(range > 0.0)) {
        std::memset(out, 0, n);
    } else if (scale) {
        for (size_t i = 0; i < n; ++i) {
            const double t = (in[i] - lo) * 255.0 / range;
            out[i] = t >= 0.0 ? (t < 255.0 ? (unsigned char)(int(t)) : 255) : 0;
        }
    } else {
        for (size_t i = 0; i < n; ++i)
            out[i] = std::isnan(in[i]) ? 0 : (unsigned char)VClampToByte(in[i]);
    }
}

}  // namespace

VArray VArray::create_array(int n)
{
    VArray a;
    a.create_array(n, n, 1);
    return a;
}

VArray VArray::uninitialised_array(int rows, int cols, int layers)
{
    VArray a;
    a.create_array(rows, cols, layers);
    return a;
}

VArray VArray::uninitialised_array(const VArray& like)
{
    if (like.count != 0 && (like.sizes[3] > 1 || like.sizes[4] > 1)) {
        VError("VArray::create_array -- the number of dimensions must be less than or equal to three\n");
        return VArray();
    }
    return uninitialised_array(like.sizes[1], like.sizes[0], like.sizes[2]);
}

bool VArray::create_array(const VArray& like)
{
    // like may be this array: its sizes are taken before the buffer goes.
    int wanted[5];
    std::copy(like.sizes, like.sizes + 5, wanted);
    const int n = like.count;
    if (n != count || data == nullptr) {
        delete[] data;
        data = nullptr;
        count = 0;
        if (n > 0)
            data = new double[size_t(n)];
    }
    std::copy(wanted, wanted + 5, sizes);
    count = n;
    return true;
}

bool VArray::allocate_data(int n)
{
    if (n >= (1 << 29))
        throw ZException(z_out_of_memory_text, 0);
    delete[] data;
    data = n > 0 ? new double[size_t(n)] : nullptr;
    return data != nullptr;
}

bool VArray::eye(int rows, int cols)
{
    zeros(rows, cols, 1);
    const int n = rows < cols ? rows : cols;
    for (int i = 0; i < n; ++i)
        data[i + int64_t(i) * cols] = 1.0;
    return true;
}

VArray VArray::eye_array(int n)
{
    VArray a;
    a.eye(n, n);
    return a;
}

VArray VArray::eye_array(int rows, int cols)
{
    VArray a;
    a.eye(rows, cols);
    return a;
}

VArray VArray::eye_array(const VArray& like)
{
    if (like.count == 0 || !like.inq_is_square() || like.sizes[1] < 2 || like.sizes[2] != 1 || like.sizes[3] > 1
        || like.sizes[4] > 1) {
        VError("VArray::eye_array -- the matrix must be two dimensional and square\n");
        return VArray();
    }
    return eye_array(like.sizes[1], like.sizes[1]);
}

VArray VArray::grid_xy_array(double x0, double x1, double y0, double y1, int nx, int ny)
{
    if (x0 > x1 || y0 > y1) {
        VError("VArray::grid_xy_array -- arguments are incorrectly specified.\n");
        return VArray();
    }
    // A negative count is refused by the allocator, as for any other shape.
    const int64_t n = nx < 0 || ny < 0 ? -1 : int64_t(nx) * ny;
    VArray grid;
    grid.zeros(2, n > INT32_MAX ? INT32_MAX : int(n), 1);
    // An axis of one point has no step: the point lies at the axis's start.
    double* xs = grid.data;
    double* ys = grid.data + n;
    for (int j = 0; j < ny; ++j) {
        const double y = ny > 1 ? y0 + (y1 - y0) * j / (ny - 1) : y0;
        for (int i = 0; i < nx; ++i) {
            const int64_t k = i + int64_t(j) * nx;
            xs[k] = nx > 1 ? x0 + (x1 - x0) * i / (nx - 1) : x0;
            ys[k] = y;
        }
    }
    return grid;
}

VArray VArray::index_col_array(int n)
{
    VArray a;
    a.zeros(n, 1, 1);
    for (int i = 0; i < a.count; ++i)
        a.data[i] = i;
    return a;
}

VArray VArray::index_row_array(int n)
{
    VArray a;
    a.zeros(1, n, 1);
    for (int i = 0; i < a.count; ++i)
        a.data[i] = i;
    return a;
}

VArray VArray::inq_dims() const
{
    VArray d;
    d.create_array(5, 1, 1);
    for (int s = 0; s < 5; ++s)
        d.data[s] = sizes[s];
    return d;
}

std::vector<unsigned int> VArray::inq_subscripts_slot_order(int index) const
{
    const int n = inq_no_dims();
    std::vector<unsigned int> subscripts(size_t(n), 0u);
    if (n == 0)
        return subscripts;
    int64_t products[5];
    int64_t p = 1;
    for (int k = 0; k < n; ++k) {
        p *= sizes[k];
        products[k] = p;
    }
    int64_t rest = index;
    for (int k = n - 1; k >= 1; --k) {
        subscripts[size_t(k)] = unsigned(rest / products[k - 1]);
        rest %= products[k - 1];
    }
    subscripts[0] = unsigned(rest);
    return subscripts;
}

std::vector<unsigned int> VArray::inq_subscripts(int index) const
{
    std::vector<unsigned int> subscripts = inq_subscripts_slot_order(index);
    while (subscripts.size() < 2)
        subscripts.push_back(0u);
    std::swap(subscripts[0], subscripts[1]);
    return subscripts;
}

VPoint2D VArray::inq_position(int index) const
{
    // No column to count in: the missing point rather than a division by 0.
    const int cols = sizes[0];
    if (cols == 0)
        return VPoint2D();
    return VPoint2D(index % cols, index / cols);
}

VPoint2D VArray::inq_centre() const { return VPoint2D(sizes[0] / 2, sizes[1] / 2); }

bool VArray::inq_is_inside(const VPoint2D& p) const
{
    return p.x >= 0.0 && p.x <= sizes[0] && p.y >= 0.0 && p.y <= sizes[1];
}

bool VArray::inq_is_inside(const VRect& rect) const
{
    for (const VPoint2D& corner : rect.inq_corners())
        if (!inq_is_inside(corner))
            return false;
    return true;
}

bool VArray::inq_is_inside(int r, int c, int l) const
{
    return 0 <= r && r < sizes[1] && 0 <= c && c < sizes[0] && 0 <= l && l < sizes[2];
}

bool VArray::inq_is_in_range(double lo, double hi) const
{
    for (int i = 0; i < count; ++i)
        if (data[i] < lo || data[i] > hi)
            return false;
    return true;
}

unsigned char* VArray::convert_to_bytes(bool scale) const
{
    const int rows = sizes[1];
    const int cols = sizes[0];
    const int layers = sizes[2];
    const int n = byte_count(rows, cols, layers);
    unsigned char* bytes = new unsigned char[size_t(n)];
    if (n == 0)
        return bytes;
    double lo = 0.0, range = 0.0;
    if (scale) {
        lo = inq_min_val();
        range = inq_max_val() - lo;
    }
    const size_t plane = size_t(rows) * size_t(cols);
    for (int l = 0; l < layers; ++l)
        plane_to_bytes(data + (layers == 3 ? plane * size_t(l) : 0), bytes + plane * size_t(l), plane, scale, lo,
                       range);
    return bytes;
}

}  // namespace TavikVisionLib
