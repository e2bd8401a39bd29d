// VArray reductions along one dimension and over the whole array.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>
#include <cstring>

namespace TavikVisionLib {

namespace {

bool more_than_three_dims(const VArray& a)
{
    return !a.inq_is_empty() && (a.inq_size(3) > 1 || a.inq_size(4) > 1);
}

// Line-wise reductions. Lines along dimension 0 are columns: they are
// accumulated a whole row at a time, so every pass streams contiguous rows
// and each column still adds its elements in row order.
template <typename Step>
VArray reduce_rows(const VArray& a, Step step, bool start_with_first)
{
    const int rows = a.inq_no_rows(), cols = a.inq_no_cols(), layers = a.inq_no_layers();
    VArray out;
    out.zeros(1, cols, layers);
    for (int l = 0; l < layers; ++l) {
        double* __restrict o = out.inq_data_ptr() + int64_t(l) * cols;
        const double* plane = a.inq_data_ptr() + int64_t(l) * rows * cols;
        int r = 0;
        if (start_with_first && rows > 0) {
            std::memcpy(o, plane, size_t(cols) * sizeof(double));
            r = 1;
        }
        for (; r < rows; ++r) {
            const double* __restrict x = plane + int64_t(r) * cols;
            for (int c = 0; c < cols; ++c)
                o[c] = step(o[c], x[c]);
        }
    }
    return out;
}

template <typename Step>
VArray reduce_cols(const VArray& a, Step step, bool start_with_first)
{
    const int rows = a.inq_no_rows(), cols = a.inq_no_cols(), layers = a.inq_no_layers();
    VArray out;
    out.zeros(rows, 1, layers);
    const int64_t lines = int64_t(rows) * layers;
    for (int64_t line = 0; line < lines; ++line) {
        const double* x = a.inq_data_ptr() + line * cols;
        int c = 0;
        double v = 0.0;
        if (start_with_first && cols > 0) {
            v = x[0];
            c = 1;
        }
        for (; c < cols; ++c)
            v = step(v, x[c]);
        out.inq_data_ptr()[line] = v;
    }
    return out;
}

template <typename Step>
VArray reduce_layers(const VArray& a, Step step, bool start_with_first)
{
    const int rows = a.inq_no_rows(), cols = a.inq_no_cols(), layers = a.inq_no_layers();
    const int64_t plane = int64_t(rows) * cols;
    VArray out;
    out.zeros(rows, cols, 1);
    double* __restrict o = out.inq_data_ptr();
    int l = 0;
    if (start_with_first && layers > 0) {
        std::memcpy(o, a.inq_data_ptr(), size_t(plane) * sizeof(double));
        l = 1;
    }
    for (; l < layers; ++l) {
        const double* __restrict x = a.inq_data_ptr() + l * plane;
        for (int64_t i = 0; i < plane; ++i)
            o[i] = step(o[i], x[i]);
    }
    return out;
}

}  // namespace

VArray VArray::sum(int dim) const
{
    if (data == nullptr) {
        VError("VArray::sum - array is empty\n");
        return VArray();
    }
    switch (dim) {
    case 0: return sum0();
    case 1: return sum1();
    case 2: return sum2();
    default:
        VError("VArray::sum - sum not implemented for dimensions greater than three\n");
        return VArray();
    }
}

VArray VArray::mean(int dim) const
{
    if (data == nullptr) {
        VError("VArray::mean - array is empty\n");
        return VArray();
    }
    switch (dim) {
    case 0: return mean0();
    case 1: return mean1();
    case 2: return mean2();
    default:
        VError("VArray::mean - mean not implemented for dimensions greater than three\n");
        return VArray();
    }
}

VArray VArray::sum0() const
{
    if (more_than_three_dims(*this)) {
        VError("VArray::sum0 - not implemented for more than three dimensions\n");
        return VArray();
    }
    return reduce_rows(*this, [](double s, double x) { return s + x; }, false);
}

VArray VArray::sum1() const
{
    if (more_than_three_dims(*this)) {
        VError("VArray::sum1 - not implemented for more than three dimensions\n");
        return VArray();
    }
    return reduce_cols(*this, [](double s, double x) { return s + x; }, false);
}

VArray VArray::sum2() const
{
    if (more_than_three_dims(*this)) {
        VError("VArray::sum2 - not implemented for more than three dimensions\n");
        return VArray();
    }
    return reduce_layers(*this, [](double s, double x) { return s + x; }, false);
}

VArray VArray::mean0() const
{
    if (more_than_three_dims(*this)) {
        VError("VArray::mean0 - not implemented for more than three dimensions\n");
        return VArray();
    }
    const double n = sizes[1];
    return reduce_rows(*this, [n](double s, double x) { return s + x / n; }, false);
}

VArray VArray::mean1() const
{
    if (more_than_three_dims(*this)) {
        VError("VArray::mean1 - not implemented for more than three dimensions\n");
        return VArray();
    }
    const double n = sizes[0];
    return reduce_cols(*this, [n](double s, double x) { return s + x / n; }, false);
}

VArray VArray::mean2() const
{
    if (more_than_three_dims(*this)) {
        VError("VArray::mean2 - not implemented for more than three dimensions\n");
        return VArray();
    }
    const double n = sizes[2];
    return reduce_layers(*this, [n](double s, double x) { return s + x / n; }, false);
}

VArray VArray::inq_subtract_from_columns(const VArray& v) const
{
    if (count != 0 && inq_no_dims() > 2) {
        VError("VArray::inq_subtract_from_columns - matrix must be two dimensional\n");
        return VArray();
    }
    if (v.sizes[1] != sizes[1] || v.sizes[0] != 1) {
        VError("VArray::inq_subtract_from_columns - matrix dimensions must be compatible\n");
        return VArray();
    }
    VArray r(*this);
    for (int row = 0; row < sizes[1]; ++row) {
        double* x = r.data + int64_t(row) * sizes[0];
        const double m = v.data[row];
        for (int c = 0; c < sizes[0]; ++c)
            x[c] -= m;
    }
    return r;
}

}  // namespace TavikVisionLib
