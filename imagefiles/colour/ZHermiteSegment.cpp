#include "imagefiles/colour/ZHermiteSegment.h"

// Single precision throughout and in this order of operations, so that every
// curve built from segments rounds the same way on every machine.
ZHermiteSegment::ZHermiteSegment(const float& x0, const float& x1, const float& y0,
                                 const float& y1, const float& m0, const float& m1)
    : x0(x0), x1(x1)
{
    const float d = x1 - x0;
    c0 = y0;
    c1 = m0 * d;
    c2 = 3.0f * y1 - (2.0f * m0 * d + 3.0f * y0) - m1 * d;
    c3 = m0 * d + 2.0f * y0 - 2.0f * y1 + m1 * d;
}

float ZHermiteSegment::evaluate(float x) const
{
    // A segment of no width is a step from y0 to y1 at x0: the cubic at t = 0
    // before it and at t = 1 from it on, never a division by zero.
    const float d = x1 - x0;
    const float t = d != 0.0f ? (x - x0) / d : (x < x0 ? 0.0f : 1.0f);
    return ((c3 * t + c2) * t + c1) * t + c0;
}
