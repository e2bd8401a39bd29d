// VArray element functions that give an array of the same shape: exp,
// absolute value, floor and ceiling, rounding to bytes, arctangent and the
// clipping queries.
#include "vision/core/array/VArray.h"

#include "vision/core/numerics/VScalar.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

template <typename Op>
VArray mapped(const VArray& a, Op op)
{
    VArray r(a);
    double* x = r.inq_data_ptr();
    const int n = r.inq_count();
    for (int i = 0; i < n; ++i)
        x[i] = op(x[i]);
    return r;
}

}  // namespace

VArray VArray::inq_exp() const
{
    return mapped(*this, [](double x) { return std::exp(x); });
}

VArray VArray::inq_fabs() const
{
    return mapped(*this, [](double x) { return std::fabs(x); });
}

// Whole numbers past the int range stay as they are rather than overflow;
// adding 0.0 turns a negative zero into the +0 the int form gives.
VArray VArray::inq_floor() const
{
    return mapped(*this, [](double x) { return std::floor(x) + 0.0; });
}

VArray VArray::inq_ceil() const
{
    return mapped(*this, [](double x) { return std::ceil(x) + 0.0; });
}

VArray VArray::inq_round_to_byte() const
{
    return mapped(*this, [](double x) {
        if (std::isnan(x))
            return 0.0;
        // Clamped first so that the rounding stays inside the int range.
        const int v = VRound(std::min(std::max(x, -1.0), 256.0));
        return double(v < 0 ? 0 : (v > 255 ? 255 : v));
    });
}

VArray VArray::inq_atan() const
{
    VArray r(*this);
    r.atan();
    return r;
}

VArray VArray::inq_clip(double lo, double hi) const
{
    VArray r(*this);
    r.clip(lo, hi);
    return r;
}

VArray VArray::inq_clip_max(double x_max) const
{
    VArray r(*this);
    r.clip_max(x_max);
    return r;
}

VArray VArray::inq_clip_min(double x_min) const
{
    VArray r(*this);
    r.clip_min(x_min);
    return r;
}

VArray VArray::inq_clip_to_byte_range() const
{
    VArray r(*this);
    r.clip_to_byte_range();
    return r;
}

}  // namespace TavikVisionLib
