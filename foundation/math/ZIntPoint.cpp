/*
 * Builds integer points from real points or two-element key-value data, writes them back to that
 * form and measures their length.
 */
#include "foundation/math/ZIntPoint.h"

#include "foundation/kv/ZKVInteger.h"

#include <QPointF>

#include <cstdint>

namespace {

// Nearest integer, ties to even, whatever the floating-point rounding mode.
int round_half_even(double v)
{
    double whole = std::floor(v);
    const double fraction = v - whole;
    // floor keeps the fraction at 0 or above for negative input too. A tie goes up only from an
    // odd whole: 2.5 gives 2, 3.5 gives 4 and -1.5 gives -2.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    return static_cast<int>(whole);
}

} // namespace

ZIntPoint::ZIntPoint(const QPointF& p) : x(round_half_even(p.x())), y(round_half_even(p.y())) {}

ZIntPoint::ZIntPoint(const ZKV& kv)
{
    const ZKVInteger& v = kv.check_integer(2);
    x = v.inq_element(0);
    y = v.inq_element(1);
}

double ZIntPoint::inq_length() const
{
    // 64-bit squares: no overflow for any coordinate.
    const int64_t xx = int64_t(x) * x;
    const int64_t yy = int64_t(y) * y;
    return std::sqrt(static_cast<double>(xx + yy));
}

ZKVInteger* ZIntPoint::to_kv(const ZString& key) const
{
    const int values[2] = {x, y};
    return new ZKVInteger(key, values, 2, ZKVInteger::style_decimal, 0);
}
