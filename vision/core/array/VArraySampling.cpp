// VArray sampling between pixels by bilinear interpolation, and the copy of
// one grey layer into three colour layers.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/geometry/point/VPoint2D.h"

#include <cstring>

namespace TavikVisionLib {

double VArray::inq(double r, double c) const
{
    // The upper neighbour of a position past the last index does not exist,
    // and a negative position lies before the start: both are refused, as is
    // NaN (which fails every comparison). An array without elements may
    // still have rows and columns (and no layer).
    const int rows = sizes[1];
    const int cols = sizes[0];
    if (count == 0 || !(r >= 0.0 && c >= 0.0 && r <= double(rows) - 1.0 && c <= double(cols) - 1.0)) {
        VError("VArray::inq(r,c) - out of bounds\n");
        return 0.0;
    }
    const int r0 = int(r);
    const int c0 = int(c);
    const double fr = r - r0;
    const double fc = c - c0;
    const double* p = data + c0 + int64_t(r0) * cols;
    // Only neighbours with a weight that can be non-zero are read, so the
    // last row and column are reached without a read past them.
    if (fr == 0.0 && fc == 0.0)
        return p[0];
    if (fc == 0.0)
        return (1.0 - fr) * p[0] + fr * p[cols];
    if (fr == 0.0)
        return (1.0 - fc) * p[0] + fc * p[1];
    return (1.0 - fr) * (1.0 - fc) * p[0] + (1.0 - fr) * fc * p[1] + fr * (1.0 - fc) * p[cols] +
           fr * fc * p[cols + 1];
}

double VArray::inq(const VPoint2D& p) const { return inq(p.y, p.x); }

double VArray::inq_clamped(double r, double c) const
{
    return inq(VClamp(r, 0.0, double(sizes[1]) - 1.0), VClamp(c, 0.0, double(sizes[0]) - 1.0));
}

double VArray::inq_clamped(const VPoint2D& p) const { return inq_clamped(p.y, p.x); }

VArray VArray::inq_gray_to_rgb() const
{
    if (count != 0 && inq_no_dims() > 2) {
        VError("VArray::gray to rgb - can only convert grayscale arrays\n");
        return VArray();
    }
    const int rows = sizes[1];
    const int cols = sizes[0];
    VArray rgb;
    rgb.zeros(rows, cols, 3);
    const size_t plane = size_t(rows) * size_t(cols);
    if (count == 0 || plane == 0)
        return rgb;
    for (int l = 0; l < 3; ++l)
        std::memcpy(rgb.data + plane * size_t(l), data, plane * sizeof(double));
    return rgb;
}

bool VArray::gray_to_rgb()
{
    *this = inq_gray_to_rgb();
    return inq_is_empty();
}

}  // namespace TavikVisionLib
