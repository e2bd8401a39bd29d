// Colour values: ZF_Pixel (four doubles, the value of colour parameters),
// Z8_Pixel and Z16_Pixel (what BGRA pixel maps store) and ZF32_Pixel (four
// floats in red, green, blue, alpha order), with the channel conversions.
#pragma once

#include <cstdint>

class ZKV;

struct Z8_Pixel;
struct Z16_Pixel;
struct ZF32_Pixel;

// Channel functions. Samples widen from 8 to 16 bits by x 257 and narrow by
// keeping the high byte.
inline int unit_to_byte(double x) { return static_cast<int>(x * 255.0 + 0.5); }
inline int byte_to_word(int b) { return b * 257; }
inline int word_to_byte(int w) { return w >> 8; }
inline bool nearly_equal(double a, double b) { return (a > b ? a - b : b - a) < 1e-5; }
inline int lerp_byte(double t, int a, int b)
{
    return static_cast<int>((1.0 - t) * (a & 0xFF) + t * (b & 0xFF));
}
inline int lerp_word(double t, int a, int b)
{
    return static_cast<int>((1.0 - t) * (a & 0xFFFF) + t * (b & 0xFFFF));
}

// Stored blue, green, red, alpha; nominal range 0..1.
struct ZF_Pixel
{
    double blue = 0.0;
    double green = 0.0;
    double red = 0.0;
    double alpha = 0.0;

    ZF_Pixel() = default;
    ZF_Pixel(double r, double g, double b, double a) : blue(b), green(g), red(r), alpha(a) {}

    void set(double r, double g, double b, double a)
    {
        red = r;
        green = g;
        blue = b;
        alpha = a;
    }
    // Components closer than 1e-5 count as equal: a colour parameter moved by
    // less than that is no change.
    bool operator==(const ZF_Pixel& p) const
    {
        return nearly_equal(blue, p.blue) && nearly_equal(green, p.green) && nearly_equal(red, p.red) &&
               nearly_equal(alpha, p.alpha);
    }
    bool operator!=(const ZF_Pixel& p) const { return !(*this == p); }
    double inq_luminance() const { return 0.299 * red + 0.587 * green + 0.114 * blue; }
    // (int)(c x 255 + 0.5) per component, no clamping: out-of-range components
    // keep the low 8 bits of the integer.
    Z8_Pixel to_pixel8() const;
    ZF32_Pixel to_pixel_f32() const;
};

// Byte order of the BGRA pixel maps.
struct Z8_Pixel
{
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t alpha = 0;

    Z8_Pixel() = default;
    Z8_Pixel(int r, int g, int b, int a = 255)
        : blue(static_cast<uint8_t>(b)), green(static_cast<uint8_t>(g)), red(static_cast<uint8_t>(r)),
          alpha(static_cast<uint8_t>(a))
    {
    }

    void set(int r, int g, int b, int a = 255)
    {
        red = static_cast<uint8_t>(r);
        green = static_cast<uint8_t>(g);
        blue = static_cast<uint8_t>(b);
        alpha = static_cast<uint8_t>(a);
    }
    bool operator==(const Z8_Pixel& p) const
    {
        return blue == p.blue && green == p.green && red == p.red && alpha == p.alpha;
    }
    bool operator!=(const Z8_Pixel& p) const { return !(*this == p); }
    int inq_luminance() const { return (19595 * red + 38470 * green + 7471 * blue) >> 16; }
    Z16_Pixel to_pixel16() const;
};

struct Z16_Pixel
{
    uint16_t blue = 0;
    uint16_t green = 0;
    uint16_t red = 0;
    uint16_t alpha = 0;

    Z16_Pixel() = default;
    Z16_Pixel(int r, int g, int b, int a = 65535)
        : blue(static_cast<uint16_t>(b)), green(static_cast<uint16_t>(g)), red(static_cast<uint16_t>(r)),
          alpha(static_cast<uint16_t>(a))
    {
    }

    void set(int r, int g, int b, int a = 65535)
    {
        red = static_cast<uint16_t>(r);
        green = static_cast<uint16_t>(g);
        blue = static_cast<uint16_t>(b);
        alpha = static_cast<uint16_t>(a);
    }
    bool operator==(const Z16_Pixel& p) const
    {
        return blue == p.blue && green == p.green && red == p.red && alpha == p.alpha;
    }
    bool operator!=(const Z16_Pixel& p) const { return !(*this == p); }
    // Unsigned 32-bit arithmetic, so that white gives 65535.
    unsigned int inq_luminance() const
    {
        return (19595u * red + 38470u * green + 7471u * blue) / 65536u;
    }
    Z8_Pixel to_pixel8() const;
};

// Stored red, green, blue, alpha (the reverse colour order of the others).
struct ZF32_Pixel
{
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 0.0f;

    ZF32_Pixel() = default;
    explicit ZF32_Pixel(float grey) : red(grey), green(grey), blue(grey), alpha(1.0f) {}
    ZF32_Pixel(float grey, float a) : red(grey), green(grey), blue(grey), alpha(a) {}
    ZF32_Pixel(float r, float g, float b) : red(r), green(g), blue(b), alpha(1.0f) {}
    ZF32_Pixel(float r, float g, float b, float a) : red(r), green(g), blue(b), alpha(a) {}
    explicit ZF32_Pixel(const ZF_Pixel& p);
    // From a floating-point key-value value of exactly four elements (red,
    // green, blue, alpha); any other kind or count throws ZKVDException.
    explicit ZF32_Pixel(const ZKV& kv);

    ZF_Pixel to_pixel_f() const;
    // Component-wise sum, each clamped to 0..1.
    ZF32_Pixel& operator+=(const ZF32_Pixel& p);
    void clamp();
};
