#pragma once
// VColourRGB: the vision library's small colour value, three 8-bit channels
// red, green, blue. Every store keeps the low 8 bits of the (truncated)
// value; nothing is clamped except by inq_brightened.

#include <cstdint>

class QColor;

namespace TavikVisionLib {

class VArray;
class VString;

class VColourRGB {
public:
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;

    VColourRGB() = default;
    VColourRGB(int red, int green, int blue) { set(red, green, blue); }
    explicit VColourRGB(const QColor& colour);
    // Exactly three elements give red, green, blue; anything else black.
    explicit VColourRGB(const VArray& a);
    // Red, green and blue as the bytes of a 24-bit value, red highest.
    explicit VColourRGB(int packed);
    // The first of the letters r, g, b, c, y, m, k, w found in the name
    // decides; none gives red.
    explicit VColourRGB(const VString& name);
    VColourRGB(const VColourRGB& c, double factor) : VColourRGB(c.inq_brightened(factor)) {}

    void set(int red, int green, int blue)
    {
        r = uint8_t(red);
        g = uint8_t(green);
        b = uint8_t(blue);
    }
    void set(const QColor& colour);
    void set_r(int v) { r = uint8_t(v); }
    void set_g(int v) { g = uint8_t(v); }
    void set_b(int v) { b = uint8_t(v); }

    // Scaled by 1 + factor, but the strongest channel no further than 255.
    VColourRGB inq_brightened(double factor) const;
    void scale(double factor);
    VColourRGB inq_scaled(double factor) const;
    double inq_squared_distance(const VColourRGB& o) const;
    QColor inq_qcolor() const;
    static VColourRGB inq_palette_colour(unsigned index);

    bool operator==(const VColourRGB& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const VColourRGB& o) const { return !(*this == o); }
};

// The three-byte colour the images take: bytes to layers 0, 1 and 2.
using VRgb = VColourRGB;

}  // namespace TavikVisionLib
