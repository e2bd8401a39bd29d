// Colour values and their channel conversions.
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/colour/ZPixel.h"

#include <gtest/gtest.h>

TEST(ZPixelTest, LayoutMatchesThePixelMaps)
{
    static_assert(sizeof(Z8_Pixel) == 4, "BGRA bytes");
    static_assert(sizeof(Z16_Pixel) == 8, "BGRA words");
    // Arguments go in as red, green, blue, while memory holds blue first; mixing up the two orders
    // swaps red and blue.
    const Z8_Pixel p(10, 20, 30, 40);  // red, green, blue, alpha
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&p);
    EXPECT_EQ(bytes[0], 30);  // blue first
    EXPECT_EQ(bytes[1], 20);
    EXPECT_EQ(bytes[2], 10);
    EXPECT_EQ(bytes[3], 40);
    EXPECT_EQ(Z8_Pixel(1, 2, 3).alpha, 255);
    EXPECT_EQ(Z16_Pixel(1, 2, 3).alpha, 65535);
    const ZF32_Pixel f(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_EQ(reinterpret_cast<const float*>(&f)[0], 0.1f);  // red first
}

TEST(ZPixelTest, ConversionsBetweenDepths)
{
    const Z8_Pixel p8 = ZF_Pixel(1.0, 0.5, 0.0, 1.0).to_pixel8();
    // Scaling rounds to nearest: 0.5 * 255 = 127.5 becomes 128.
    EXPECT_EQ(p8, Z8_Pixel(255, 128, 0, 255));

    // No clamping: the byte keeps the low 8 bits.
    const Z8_Pixel wrapped = ZF_Pixel(2.0, -0.5, 1.0, 0.0).to_pixel8();
    // 2.0 scales to 510, whose low byte is 254.
    EXPECT_EQ(wrapped.red, (510 + 0) & 0xFF);
    // -0.5 scales to -127.5 and rounds up to -127, whose low byte is 129.
    EXPECT_EQ(wrapped.green, (-127) & 0xFF);

    Z8_Pixel half;
    half.set(128, 0, 255, 1);
    const Z16_Pixel p16 = half.to_pixel16();
    // A byte widens by a factor of 257, so 128 gives 32896 and 255 reaches exactly 65535.
    EXPECT_EQ(p16, Z16_Pixel(32896, 0, 65535, 257));
    EXPECT_EQ(p16.to_pixel8(), half);
    // Narrowing keeps the high byte without rounding: 0x00FF becomes 0 and 0x0100 becomes 1.
    EXPECT_EQ(Z16_Pixel(0xFFFF, 0x00FF, 0x0100, 0).to_pixel8(), Z8_Pixel(255, 0, 1, 0));

    const ZF_Pixel f(0.25, 0.5, 0.75, 1.0);
    const ZF32_Pixel f32 = f.to_pixel_f32();
    EXPECT_FLOAT_EQ(f32.red, 0.25f);
    EXPECT_FLOAT_EQ(f32.blue, 0.75f);
    EXPECT_EQ(f32.to_pixel_f(), f);
}

TEST(ZPixelTest, EqualityAndLuminance)
{
    const ZF_Pixel a(0.5, 0.5, 0.5, 1.0);
    // Equality of floating-point pixels has a tolerance that lies between 9e-6 and 2e-5 per
    // channel.
    EXPECT_EQ(a, ZF_Pixel(0.5 + 9e-6, 0.5, 0.5, 1.0));
    EXPECT_NE(a, ZF_Pixel(0.5 + 2e-5, 0.5, 0.5, 1.0));
    EXPECT_NE(a, ZF_Pixel(0.5, 0.5, 0.5, 0.9));
    EXPECT_DOUBLE_EQ(ZF_Pixel(1.0, 1.0, 1.0, 1.0).inq_luminance(), 1.0);
    EXPECT_DOUBLE_EQ(ZF_Pixel(1.0, 0.0, 0.0, 1.0).inq_luminance(), 0.299);

    EXPECT_EQ(Z8_Pixel(255, 255, 255).inq_luminance(), 255);
    // The integer weight 19595 is 0.299 * 65536 rounded; pure red gives 4996725 >> 16 = 76.
    EXPECT_EQ(Z8_Pixel(255, 0, 0).inq_luminance(), (19595 * 255) >> 16);
    // White needs 65535 * 65536 = 4294901760 before the shift, which fits 32 bits only when
    // unsigned.
    EXPECT_EQ(Z16_Pixel(65535, 65535, 65535).inq_luminance(), 65535u);  // no 32-bit signed overflow
    EXPECT_NE(Z8_Pixel(1, 2, 3, 4), Z8_Pixel(1, 2, 3, 5));
}

TEST(ZPixelTest, ChannelFunctions)
{
    EXPECT_EQ(unit_to_byte(0.5), 128);
    EXPECT_EQ(unit_to_byte(1.0), 255);
    EXPECT_EQ(byte_to_word(255), 65535);
    EXPECT_EQ(word_to_byte(65535), 255);
    EXPECT_EQ(word_to_byte(511), 1);
    EXPECT_TRUE(nearly_equal(1.0, 1.0 + 9e-6));
    EXPECT_FALSE(nearly_equal(1.0, 1.0 - 2e-5));
    // Interpolation truncates 127.5 to 127, whereas unit_to_byte rounds the same value to 128.
    EXPECT_EQ(lerp_byte(0.5, 0, 255), 127);
    // The ends are masked to 255 and 0, so the result is 255 - 0.25 * 255 = 191.25, cut to 191.
    EXPECT_EQ(lerp_byte(0.25, 0x1FF, 0x100), 191);  // only the low 8 bits take part
    EXPECT_EQ(lerp_word(0.5, 0, 65535), 32767);
}

TEST(ZPixelTest, Float32Arithmetic)
{
    ZF32_Pixel a(0.75f, 0.1f, 0.0f, 1.0f);
    // Addition clamps its result to 0..1: red reaches 1.25 and blue -0.5 before that.
    a += ZF32_Pixel(0.5f, 0.2f, -0.5f, 0.5f);
    EXPECT_FLOAT_EQ(a.red, 1.0f);
    EXPECT_FLOAT_EQ(a.green, 0.3f);
    EXPECT_FLOAT_EQ(a.blue, 0.0f);
    EXPECT_FLOAT_EQ(a.alpha, 1.0f);
    ZF32_Pixel b(2.0f, -1.0f, 0.5f, 7.0f);
    b.clamp();
    EXPECT_FLOAT_EQ(b.red, 1.0f);
    EXPECT_FLOAT_EQ(b.green, 0.0f);
    EXPECT_FLOAT_EQ(b.blue, 0.5f);
    EXPECT_FLOAT_EQ(b.alpha, 1.0f);
    // A single value sets all three colours and leaves the pixel opaque; a second one sets alpha.
    const ZF32_Pixel grey(0.25f);
    EXPECT_FLOAT_EQ(grey.green, 0.25f);
    EXPECT_FLOAT_EQ(grey.alpha, 1.0f);
    EXPECT_FLOAT_EQ(ZF32_Pixel(0.25f, 0.5f).alpha, 0.5f);
}

TEST(ZPixelTest, Float32FromKeyValue)
{
    const ZF32_Pixel p(ZKVFloat("c", 0.1, 0.2, 0.3, 0.4));
    EXPECT_FLOAT_EQ(p.red, 0.1f);
    EXPECT_FLOAT_EQ(p.green, 0.2f);
    EXPECT_FLOAT_EQ(p.blue, 0.3f);
    EXPECT_FLOAT_EQ(p.alpha, 0.4f);
    // Three values leave alpha without a source, which is an error and not a default of opaque.
    EXPECT_THROW(ZF32_Pixel(ZKVFloat("c", 0.1, 0.2, 0.3)), ZKVDException);
}
