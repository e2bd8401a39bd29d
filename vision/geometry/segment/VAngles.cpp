/*
 * Wraps angles through the rectangle code's normalisers, and builds the turn between two vectors
 * and the smallest difference of two angles on top of them.
 */
#include "vision/geometry/segment/VAngles.h"

#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

const double two_pi = 2.0 * M_PI;

// |a - b| the short way round.
double short_way(double a, double b)
{
    const double c = std::fabs(a - b);
    return c > M_PI ? two_pi - c : c;
}

}  // namespace

double VWrapAngle(double x) { return VNormaliseAngleSigned(x); }

double VWrapAnglePositive(double x) { return VNormaliseAnglePositive(x); }

double VAngleBetween(const VPoint2D& u, const VPoint2D& v)
{
    return VWrapAnglePositive(std::atan2(v.y, v.x) - std::atan2(u.y, u.x));
}

double VAngleDifference(double a, double b)
{
    if (!std::isfinite(a) || !std::isfinite(b))
        return NAN;
    a = VWrapAnglePositive(a);
    if (std::fabs(b) > 1e6)
        b = std::fmod(b, two_pi);
    while (b < 0.0)
        b += two_pi;
    double result = short_way(a, b);
    // short_way can go negative while b is a turn or more, so the result holds once b is in [0, 2
    // pi). For a = 0.1 and b = 6.2 it is 2 pi - 6.1, about 0.183.
    while (b >= two_pi) {
        b -= two_pi;
        result = short_way(a, b);
    }
    return result;
}

}  // namespace TavikVisionLib
