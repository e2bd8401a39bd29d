#pragma once
// ZHermiteSegment: one piece of a cubic Hermite curve, from (x0, y0) with
// slope m0 to (x1, y1) with slope m1 (slopes per unit of x). The tone and
// hue curves of the colour operations and the colour-style model are built
// from such pieces. Worked in 32-bit floats; x outside [x0, x1]
// extrapolates the same cubic. A segment with x1 equal to x0 is a step:
// y0 left of x0, y1 from x0 on.

class ZHermiteSegment {
public:
    ZHermiteSegment(const float& x0, const float& x1, const float& y0, const float& y1,
                    const float& m0, const float& m1);

    float evaluate(float x) const;

    // The polynomial in t = (x - x0) / (x1 - x0): c0 + c1 t + c2 t^2 + c3 t^3.
    float inq_c0() const { return c0; }
    float inq_c1() const { return c1; }
    float inq_c2() const { return c2; }
    float inq_c3() const { return c3; }

private:
    float c0;
    float c1;
    float c2;
    float c3;
    float x0;
    float x1;
};
