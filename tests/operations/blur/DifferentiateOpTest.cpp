/*
 * Checks the kernel that turns a grey height map into normals, and the 64-bit integer root for
 * large slopes. Small maps with known slopes run through the kernel at both depths, and single
 * pixels are compared with values worked out by hand. Components are stored around a middle of 127
 * or 32767, so a flat place has both slopes at the middle.
 */
#include "operations/blur/DifferentiateOp.h"

#include "pixelmaps/filters/IntSqrt.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(DifferentiateOpTest, EncodesNormalsOfUnitLength)
{
    // Flat: (127, 127, 254, 255).
    DifferentiateInternalTyped<uint8_t> k;
    k.reach = 5;
    auto flat = make_flat(20, 12, grey8, 99);
    ZGeneralPixelMap out(20, 12, bgra8);
    run_in_bands(k, {flat.get()}, out, 3);
    EXPECT_EQ(sample(out, 10, 6, 0), 127);
    EXPECT_EQ(sample(out, 10, 6, 1), 127);
    EXPECT_EQ(sample(out, 10, 6, 2), 254);
    EXPECT_EQ(sample(out, 0, 0, 3), 255);

    // A ramp rising by 1 per pixel, r = 5: dx = -10, so 117 and 127 + 126.
    ZGeneralPixelMap ramp(40, 8, grey8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 40; ++x)
            set_sample(ramp, x, y, 0, 50 + x);
    ZGeneralPixelMap normals(40, 8, bgra8);
    run_in_bands(k, {&ramp}, normals, 1);
    EXPECT_EQ(sample(normals, 20, 4, 0), 117);
    EXPECT_EQ(sample(normals, 20, 4, 1), 127);
    // The third component fills the length up to 127: the root of 127 * 127 - 10 * 10 = 16029 is
    // 126, stored as 127 + 126.
    EXPECT_EQ(sample(normals, 20, 4, 2), 253);
    // At the border the far sample is the edge pixel: dx = -5.
    EXPECT_EQ(sample(normals, 0, 4, 0), 122);

    // A full 16-bit step across the reach: o = 65535^2 needs the 64-bit
    // root; X = -/+32767, Z = 0.
    DifferentiateInternalTyped<uint16_t> wide;
    wide.reach = 2;
    ZGeneralPixelMap step(10, 6, grey16);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            set_sample(step, x, y, 0, x < 5 ? 0 : 65535);
    ZGeneralPixelMap wide_out(10, 6, bgra16);
    run_in_bands(wide, {&step}, wide_out, 2);
    // With a reach of 2, column 4 compares columns 2 and 6 across the step, while column 0 sees
    // only zeros and stays flat.
    EXPECT_EQ(sample(wide_out, 4, 3, 0), 0);
    EXPECT_EQ(sample(wide_out, 4, 3, 2), 32767);
    EXPECT_EQ(sample(wide_out, 4, 3, 1), 32767);
    EXPECT_EQ(sample(wide_out, 0, 3, 2), 65534);
    ZGeneralPixelMap down(10, 6, grey16);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            set_sample(down, x, y, 0, x < 5 ? 65535 : 0);
    run_in_bands(wide, {&down}, wide_out, 1);
    EXPECT_EQ(sample(wide_out, 4, 3, 0), 65534);
    EXPECT_EQ(sample(wide_out, 4, 3, 3), 65535);
}

TEST(DifferentiateOpTest, SixtyFourBitRootIsExact)
{
    const int64_t cases[] = {0, 1, 2, 3, 4, 2147483647, 2147483648ll, 4294836225ll, 4294836224ll, 8589672450ll,
                             (int64_t(1) << 62) + 12345, std::numeric_limits<int64_t>::max()};
    for (int64_t n : cases) {
        const int64_t r = int_sqrt64(n);
        // The products need 128 bits: for the largest int64_t, the square of r + 1 no longer fits
        // in 64.
        EXPECT_LE(static_cast<__int128>(r) * r, n) << n;
        EXPECT_GT(static_cast<__int128>(r + 1) * (r + 1), n) << n;
    }
    EXPECT_EQ(int_sqrt64(4294836225ll), 65535);
    EXPECT_EQ(int_sqrt64(2147483648ll), 46340);
    EXPECT_EQ(int_sqrt64(-5), 0);
}

} // namespace
