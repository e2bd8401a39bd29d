// VColourRGB: conversions, names, palette and scaling.
#include "vision/core/colour/VColourRGB.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

#include <QColor>

#include <algorithm>

namespace TavikVisionLib {

namespace {

// Truncated toward zero, then the low 8 bits; values far outside the int
// range (and NaN) store 0 instead of overflowing the conversion.
uint8_t low_byte(double v)
{
    // The negated test also catches NaN, for which every comparison is false.
    if (!(v > -2147483648.0 && v < 2147483648.0))
        return 0;
    // Going through a 64-bit integer makes negative values wrap instead of being undefined: -1.5
    // becomes -1 and stores 255, and 300.7 stores 300 - 256 = 44.
    return uint8_t(int64_t(v));
}

}  // namespace

VColourRGB::VColourRGB(const QColor& colour) { set(colour); }

VColourRGB::VColourRGB(const VArray& a)
{
    if (a.inq_count() == 3) {
        r = low_byte(a.inq(0));
        g = low_byte(a.inq(1));
        b = low_byte(a.inq(2));
    }
}

VColourRGB::VColourRGB(int packed)
{
    // For 660510 red is 10 and green is (660510 - 655360) / 256 = 20; set then cuts the whole
    // value to its low byte, 30, which is blue.
    const int red = packed / 65536;
    const int green = (packed - red * 65536) / 256;
    set(red, green, packed);
}

VColourRGB::VColourRGB(const VString& name)
{
    struct Named {
        const char* letter;
        int r, g, b;
    };
    // Table order decides, not the position in the name: "bg" gives green because g is tried
    // before b.
    static const Named names[] = {{"r", 255, 0, 0},   {"g", 0, 255, 0},     {"b", 0, 0, 255},
                                  {"c", 0, 255, 255}, {"y", 255, 255, 0},   {"m", 255, 0, 255},
                                  {"k", 0, 0, 0},     {"w", 255, 255, 255}};
    set(255, 0, 0);
    for (const Named& n : names)
        if (name.inq_contains(VString(n.letter))) {
            set(n.r, n.g, n.b);
            break;
        }
}

void VColourRGB::set(const QColor& colour) { set(colour.red(), colour.green(), colour.blue()); }

VColourRGB VColourRGB::inq_brightened(double factor) const
{
    const int m = std::max({r, g, b});
    const double k = 1.0 + factor;
    VColourRGB c;
    // With channels 200, 100, 0 and factor 0.5 the strongest would reach 300, so they become 255,
    // 127, 0. Black has m = 0 and fails this test, so m is not zero where it divides.
    if (m * k > 255.0) {
        // Scaled by 255 / m, computed so that the strongest channel lands
        // exactly on 255.
        c.r = low_byte(r * 255.0 / m);
        c.g = low_byte(g * 255.0 / m);
        c.b = low_byte(b * 255.0 / m);
        return c;
    }
    // For a factor of -1 or more no product here leaves 0 .. 255, since no channel exceeds m.
    c.r = low_byte(r * k);
    c.g = low_byte(g * k);
    c.b = low_byte(b * k);
    return c;
}

void VColourRGB::scale(double factor) { *this = inq_scaled(factor); }

VColourRGB VColourRGB::inq_scaled(double factor) const
{
    VColourRGB c;
    // A product above 255 wraps here: 200 scaled by 1.5 is 300 and stores 44.
    c.r = low_byte(r * factor);
    c.g = low_byte(g * factor);
    c.b = low_byte(b * factor);
    return c;
}

double VColourRGB::inq_squared_distance(const VColourRGB& o) const
{
    const double dr = double(r) - o.r, dg = double(g) - o.g, db = double(b) - o.b;
    return dr * dr + dg * dg + db * db;
}

QColor VColourRGB::inq_qcolor() const
{
    QColor c;
    c.setRgb(r, g, b, 255);
    return c;
}

VColourRGB VColourRGB::inq_palette_colour(unsigned index)
{
    static const uint8_t palette[16][3] = {
        {255, 255, 255}, {255, 0, 0},     {0, 255, 0},     {128, 128, 255}, {255, 255, 0},  {0, 255, 255},
        {255, 0, 255},   {128, 50, 50},   {0, 128, 128},   {255, 128, 128}, {128, 128, 0},  {128, 0, 128},
        {112, 200, 55},  {255, 128, 0},   {51, 153, 235},  {102, 255, 102}};
    // Indices wrap, so 16 gives the same white as 0.
    const uint8_t* e = palette[index % 16];
    return VColourRGB(e[0], e[1], e[2]);
}

}  // namespace TavikVisionLib
