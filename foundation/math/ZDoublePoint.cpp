// ZDoublePoint and the segment geometry on QPointF.
#include "foundation/math/ZDoublePoint.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/kv/ZKV.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/math/ZMath.h"

#include <algorithm>
#include <cmath>

ZDoublePoint::ZDoublePoint(const ZIntPoint& p) : x(p.x), y(p.y) {}

ZDoublePoint::ZDoublePoint(const ZKV& kv)
{
    const ZKVFloat& values = kv.check_float(2);
    x = values[0];
    y = values[1];
}

ZKVFloat* ZDoublePoint::to_kv(const ZString& key) const
{
    return new ZKVFloat(key, x, y, 0, 6);
}

double ZDoublePoint::length() const
{
    return std::sqrt(x * x + y * y);
}

double ZDoublePoint::distance(const ZDoublePoint& p) const
{
    return (p - *this).length();
}

// Comparing squares saves the root, so the caller passes a squared radius: to accept points up to
// 5 apart, limit is 25.
bool ZDoublePoint::is_near(const ZDoublePoint& p, double limit) const
{
    ZDoublePoint d = p - *this;
    return d.dot(d) <= limit;
}

double ZDoublePoint::segment_parameter(const ZDoublePoint& a, const ZDoublePoint& b) const
{
    ZDoublePoint ab = b - a;
    double len2 = ab.dot(ab);
    if (len2 == 0.0)
        return 0.0;
    // For a = (0, 0), b = (4, 0) and this point at (6, 3) the result is 24 / 16 = 1.5, which lies
    // beyond b.
    return (*this - a).dot(ab) / len2;
}

double ZDoublePoint::segment_distance(const ZDoublePoint& a, const ZDoublePoint& b) const
{
    // Clamping turns the projection on the endless line into one on the segment: a parameter of
    // 1.5 becomes 1, so the distance is measured to b.
    double t = std::clamp(segment_parameter(a, b), 0.0, 1.0);
    return distance(a + (b - a) * t);
}

ZDoublePoint ZDoublePoint::normalised() const
{
    // The zero test comes before the divisions, which would otherwise give NaN.
    double len = length();
    if (len == 0.0)
        throw_zmath_exception(ZMathZeroLength);
    return ZDoublePoint(x / len, y / len);
}

void ZDoublePoint::normalise()
{
    *this = normalised();
}

// Applying it twice with the same height gives the point back: at height 100, y = 30 becomes 70
// and then 30 again.
ZDoublePoint flip_point_y(const ZDoublePoint& p, int height)
{
    return ZDoublePoint(p.x, height - p.y);
}

QPointF closest_point_on_segment(const QPointF& p, const QPointF& a, const QPointF& b)
{
    QPointF ab = b - a;
    double len2 = ab.x() * ab.x() + ab.y() * ab.y();
    // Coinciding ends would make the division below 0 / 0.
    if (len2 == 0.0)
        return a;
    QPointF ap = p - a;
    double t = std::clamp((ap.x() * ab.x() + ap.y() * ab.y()) / len2, 0.0, 1.0);
    return a + ab * t;
}

double distance_squared(const QPointF& p, const QPointF& q)
{
    double dx = q.x() - p.x();
    double dy = q.y() - p.y();
    return dx * dx + dy * dy;
}

// The result is squared, so it has to be compared with a squared tolerance.
double segment_distance_squared(const QPointF& p, const QPointF& a, const QPointF& b)
{
    return distance_squared(p, closest_point_on_segment(p, a, b));
}
