// Edge set-up of the triangle renderers. The set-up runs in double precision
// rounded to nearest with ties to even, and every intermediate that can pass
// the 32-bit range (differences of far-apart points, steep slopes) is taken
// in 64 bits or saturated, so that no input point makes the arithmetic
// overflow.
#include "pixelmaps/rendering/TriangleEdge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// rint of a double, saturated to the 32-bit range (a slope of an edge that
// covers one row may be steeper than 32 bits can hold; only its first row is
// used then).
int32_t rint_saturated(double value)
{
    const double r = std::rint(value);
    if (!(r > static_cast<double>(INT32_MIN)))
        return INT32_MIN;
    if (!(r < static_cast<double>(INT32_MAX)))
        return INT32_MAX;
    return static_cast<int32_t>(r);
}

int32_t saturated(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

} // namespace

TriangleEdge& TriangleEdge::set_up(const ZIntPoint& p0, const ZIntPoint& p1, const ZIntPoint& a0,
                                   const ZIntPoint& a1, int ymin, int ymax)
{
    y_start = std::max(ymin, half_up(p0.y));
    const int32_t y_end = std::min(ymax, half_up(p1.y));
    const int64_t rows = static_cast<int64_t>(y_end) - y_start;
    if (rows <= 0) {
        n_rows = x = dx = u = v = du = dv = 0;
        return *this;
    }
    n_rows = static_cast<int32_t>(rows);

    // rows > 0 means the two ends lie on different sides of a row centre, so
    // p1.y > p0.y here.
    const double k = 16384.0 / (static_cast<double>(p1.y) - static_cast<double>(p0.y));
    dx = rint_saturated(k * (static_cast<double>(p1.x) - static_cast<double>(p0.x)));
    du = rint_saturated(k * (static_cast<double>(a1.x) - static_cast<double>(a0.x)));
    dv = rint_saturated(k * (static_cast<double>(a1.y) - static_cast<double>(a0.y)));

    // From p0 down to the centre line of the first row, in 1/16384 rows.
    const double t = static_cast<double>(static_cast<int64_t>(y_start) * 16384 - p0.y + 8192) / 16384.0;
    x = saturated(p0.x + static_cast<int64_t>(std::rint(dx * t)));
    u = saturated(a0.x + static_cast<int64_t>(std::rint(du * t)));
    v = saturated(a0.y + static_cast<int64_t>(std::rint(dv * t)));
    return *this;
}
