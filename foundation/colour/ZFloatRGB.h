// A colour of three single-precision channels, red, green and blue, each
// nominally 0 to 1. The accessors take and give doubles, the type colour
// arithmetic is done in.
#pragma once

struct ZFloatRGB
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;

    ZFloatRGB() = default;
    ZFloatRGB(double red, double green, double blue)
        : r(static_cast<float>(red)), g(static_cast<float>(green)), b(static_cast<float>(blue))
    {
    }

    double inq_red() const { return r; }
    double inq_green() const { return g; }
    double inq_blue() const { return b; }
    void set_red(double v) { r = static_cast<float>(v); }
    void set_green(double v) { g = static_cast<float>(v); }
    void set_blue(double v) { b = static_cast<float>(v); }
};
