// ZVector3: the 3-vector of the geometry code.
#include "foundation/math/ZVector3.h"

#include "foundation/kv/ZKV.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/math/ZMath.h"

#include <algorithm>
#include <cmath>

ZVector3::ZVector3(const ZKV& kv)
{
    // Asking for exactly 3 elements up front keeps the three reads below in range.
    const ZKVFloat& values = kv.check_float(3);
    x = values[0];
    y = values[1];
    z = values[2];
}

ZKVFloat* ZVector3::to_kv(const ZString& key) const
{
    return new ZKVFloat(key, x, y, z, 0, 6);
}

double ZVector3::inq_length() const
{
    return std::sqrt(dot(*this));
}

double ZVector3::inq_distance(const ZVector3& p) const
{
    return std::sqrt(inq_distance_squared(p));
}

double ZVector3::inq_distance_squared(const ZVector3& p) const
{
    ZVector3 d = p - *this;
    return d.dot(d);
}

bool ZVector3::is_within(const ZVector3& p, double limit) const
{
    // Comparing squares saves the root, so limit is a squared distance: a point 5 away fails a
    // limit of 25, because the test is strict.
    return inq_distance_squared(p) < limit;
}

double ZVector3::inq_segment_parameter(const ZVector3& a, const ZVector3& b) const
{
    ZVector3 ab = b - a;
    double len = std::sqrt(ab.dot(ab));
    // The negated test also catches a NaN length. For a = (0, 0, 0), b = (4, 0, 0) and this = (6,
    // 3, 0) the result is 24 / 16 = 1.5, beyond b.
    if (!(len > 0.0))
        return 0.0;
    return (*this - a).dot(ab) / (len * len);
}

ZVector3 ZVector3::inq_closest_on_segment(const ZVector3& a, const ZVector3& b) const
{
    ZVector3 ab = b - a;
    if (!(std::sqrt(ab.dot(ab)) > 0.0))
        return a;
    // Clamping turns a parameter such as 1.5 into 1, so the answer is then the end point b.
    double t = std::clamp(inq_segment_parameter(a, b), 0.0, 1.0);
    return a + ab * t;
}

double ZVector3::inq_distance_to_segment(const ZVector3& a, const ZVector3& b) const
{
    return inq_distance(inq_closest_on_segment(a, b));
}

double ZVector3::inq_distance_squared_to_segment(const ZVector3& a, const ZVector3& b) const
{
    return inq_distance_squared(inq_closest_on_segment(a, b));
}

ZVector3 ZVector3::normalised() const
{
    double len = inq_length();
    if (len == 0.0)
        throw_zmath_exception(ZMathZeroLength);
    return *this * (1.0 / len);
}

// If normalised throws, the assignment is not reached and the vector keeps its value.
void ZVector3::normalise()
{
    *this = normalised();
}
