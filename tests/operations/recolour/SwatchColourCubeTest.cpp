// The colour cube: its layout, the identity when nothing changes, the
// trilinear apply against a float reference, the mask and its fade, and
// the input's alpha kept.
#include "operations/recolour/SwatchColourCube.h"

#include "operations/recolour/SwatchModel.h"
#include "operations/recolour/SwatchPaletteAdjust.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tests/support/SourceFolder.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace {

// Palettes of n colours spread over the cube.
ZShortVector spread_palette(int n, uint32_t seed)
{
    std::mt19937 random(seed);
    ZShortVector p(3 * n);
    for (int i = 0; i < 3 * n; ++i)
        p[i] = static_cast<int16_t>(random() % 256);
    return p;
}

ZShortVector shifted(const ZShortVector& p, int by)
{
    ZShortVector q = p;
    for (int i = 0; i < q.inq_count(); ++i)
        q[i] = static_cast<int16_t>(std::clamp(q[i] + by, 0, 255));
    return q;
}

// The trilinear mapping in floating point from the table alone.
double reference(const SwatchColourCube& cube, int b, int g, int r, int channel, bool wide)
{
    const int v[3] = {wide ? b / 257 : b, wide ? g / 257 : g, wide ? r / 257 : r};
    const int node[3] = {v[0] / 16, v[1] / 16, v[2] / 16};
    const double f[3] = {(v[0] % 16) / 16.0, (v[1] % 16) / 16.0, (v[2] % 16) / 16.0};
    double sum = 0.0;
    for (int corner = 0; corner < 8; ++corner) {
        const int ub = corner >> 2, ug = (corner >> 1) & 1, ur = corner & 1;
        const double w = (ub ? f[0] : 1 - f[0]) * (ug ? f[1] : 1 - f[1]) * (ur ? f[2] : 1 - f[2]);
        sum += w * cube.inq_value(SwatchColourCube::node_index(node[0] + ub, node[1] + ug, node[2] + ur), channel);
    }
    const int in[3] = {b, g, r};
    const double full = wide ? 65535.0 : 255.0;
    return std::clamp(in[channel] + (sum - 255.0) * (wide ? 257.0 : 1.0), 0.0, full);
}

}  // namespace

TEST(SwatchColourCubeTest, LayoutAndTheUnchangedPaletteGiveAnExactCopy)
{
    EXPECT_EQ(SwatchColourCube::inq_byte_size(), 29478);
    EXPECT_EQ(SwatchColourCube::node_index(2, 3, 5), 5 + 17 * 3 + 289 * 2);
    SwatchColourCube cube;
    const ZShortVector palette = spread_palette(128, 3);
    cube.build(palette, palette);
    for (int i = 0; i < SwatchColourCube::n_nodes; ++i)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(cube.inq_value(i, k), 255) << i;

    // Every 8-bit colour (every 3rd value of each channel under the
    // sanitizers, both ends kept).
#ifdef ORVENNA_SANITIZE
    const int step = 3;
#else
    const int step = 1;
#endif
    const int values = 255 / step + 1;
    ZGeneralPixelMap in(values * values, values, bgra8);
    for (int b = 0; b < values; ++b)
        for (int g = 0; g < values; ++g)
            for (int r = 0; r < values; ++r) {
                uint8_t* p = in.inq_row(b) + 4 * (g * values + r);
                p[0] = uint8_t(std::min(255, b * step));
                p[1] = uint8_t(std::min(255, g * step));
                p[2] = uint8_t(std::min(255, r * step));
                p[3] = uint8_t(r ^ g);
            }
    ZGeneralPixelMap out(in.inq_width(), in.inq_height(), bgra8);
    cube.apply(in, out, nullptr, true);
    EXPECT_TRUE(same_pixels(in, out));
}

TEST(SwatchColourCubeTest, TrilinearApplyFollowsTheFloatReferenceAtBothDepths)
{
    SwatchColourCube cube;
    const ZShortVector source = spread_palette(200, 5);
    ZShortVector final_palette = source;
    std::mt19937 random(9);
    for (int i = 0; i < final_palette.inq_count(); ++i)
        final_palette[i] = static_cast<int16_t>(std::clamp(final_palette[i] + int(random() % 81) - 40, 0, 255));
    cube.build(final_palette, source);
    bool varied = false;
    for (int i = 1; i < SwatchColourCube::n_nodes; ++i)
        varied = varied || cube.inq_value(i, 0) != cube.inq_value(0, 0);
    ASSERT_TRUE(varied);

    for (const int type : {bgra8, bgra16}) {
        SCOPED_TRACE(type);
        const bool wide = type == bgra16;
        auto in = make_pattern(97, 61, type, 11);
        // White and black included.
        for (int k = 0; k < 3; ++k) {
            put(*in, 0, 0, k, wide ? 65535 : 255);
            put(*in, 1, 0, k, 0);
        }
        ZGeneralPixelMap out(97, 61, type);
        cube.apply(*in, out, nullptr, false);
        for (int y = 0; y < 61; ++y)
            for (int x = 0; x < 97; ++x) {
                const int b = sample(*in, x, y, 0), g = sample(*in, x, y, 1), r = sample(*in, x, y, 2);
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(sample(out, x, y, k), reference(cube, b, g, r, k, wide), wide ? 257.0 : 1.0)
                        << x << "," << y << " channel " << k;
                ASSERT_EQ(sample(out, x, y, 3), sample(*in, x, y, 3));
            }
        // White reads nodes 15 and 16 with fraction 15 on every axis.
        for (int k = 0; k < 3; ++k) {
            int sum = 0;
            for (int corner = 0; corner < 8; ++corner) {
                const int ub = corner >> 2, ug = (corner >> 1) & 1, ur = corner & 1;
                sum += (ub ? 15 : 1) * (ug ? 15 : 1) * (ur ? 15 : 1) *
                       cube.inq_value(SwatchColourCube::node_index(15 + ub, 15 + ug, 15 + ur), k);
            }
            const int step = (sum >> 12) - 255;
            const int expected = wide ? std::clamp(65535 + step * 257, 0, 65535) : std::clamp(255 + step, 0, 255);
            EXPECT_EQ(sample(out, 0, 0, k), expected) << k;
        }
    }
}

TEST(SwatchColourCubeTest, MaskLimitsAndFadesTheMapping)
{
    // A uniform offset of +100 everywhere.
    SwatchColourCube cube;
    const ZShortVector source = shifted(spread_palette(64, 2), 0);
    ZShortVector low(3 * 64);
    for (int i = 0; i < low.inq_count(); ++i)
        low[i] = static_cast<int16_t>(source[i] % 150);
    cube.build(shifted(low, 100), low);
    for (int i = 0; i < SwatchColourCube::n_nodes; ++i)
        ASSERT_EQ(cube.inq_value(i, 1), 355) << i;

    for (const int type : {bgra8, bgra16}) {
        SCOPED_TRACE(type);
        const bool wide = type == bgra16;
        const int s = wide ? 257 : 1;
        auto in = make_filled(3, 1, type, 100 * s, 100 * s, 100 * s, 77 * s);
        const int full_mask = wide ? 65535 : 255;
        auto mask = make_grey(3, 1, wide ? grey16 : grey8, [&](int x, int) {
            return x == 0 ? 128 * s : x == 1 ? 0 : full_mask;
        });
        ZGeneralPixelMap faded(3, 1, type);
        cube.apply(*in, faded, mask.get(), true);
        ZGeneralPixelMap hard(3, 1, type);
        cube.apply(*in, hard, mask.get(), false);
        const int mapped = 200 * s;
        const int m = 128 * s;
        if (!wide) {
            EXPECT_EQ(sample(faded, 0, 0, 1), 149);  // (128 x 200 + 127 x 100) >> 8
        }
        EXPECT_EQ(sample(faded, 0, 0, 1), (m * int64_t(mapped) + (full_mask - m) * int64_t(100 * s)) >> (wide ? 16 : 8));
        EXPECT_EQ(sample(hard, 0, 0, 1), mapped);
        EXPECT_EQ(sample(faded, 1, 0, 1), 100 * s);
        EXPECT_EQ(sample(hard, 1, 0, 1), 100 * s);
        EXPECT_EQ(sample(hard, 2, 0, 1), mapped);
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(sample(faded, x, 0, 3), 77 * s);
            EXPECT_EQ(sample(hard, x, 0, 3), 77 * s);
        }
    }
}

// Every 16-bit value, not only multiples of 257, through a soft area: each
// faded pixel is the blend of the pixel mapped without the area and the
// input, and a pixel the area leaves out is copied; runs of every length
// between the area's zeros, so that no row form skips a pixel.
TEST(SwatchColourCubeTest, FadeAtSixteenBitsBlendsTheMappedPixelForEveryValue)
{
    SwatchColourCube cube;
    const ZShortVector source = spread_palette(96, 5);
    cube.build(shifted(source, 40), source);
    constexpr int w = 203, h = 7;
    std::mt19937 random(11);
    ZGeneralPixelMap in(w, h, bgra16), mask(w, h, grey16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint16_t* p = reinterpret_cast<uint16_t*>(in.inq_row(y)) + 4 * x;
            for (int k = 0; k < 4; ++k)
                p[k] = static_cast<uint16_t>(random() % 65536);
            // Zeros at irregular places, the rest anywhere up to full.
            reinterpret_cast<uint16_t*>(mask.inq_row(y))[x] =
                (x * 7 + y * 3) % 11 == 0 ? 0 : static_cast<uint16_t>(1 + random() % 65535);
        }
    ZGeneralPixelMap mapped(w, h, bgra16), faded(w, h, bgra16);
    cube.apply(in, mapped, nullptr, false);
    cube.apply(in, faded, &mask, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int64_t m = reinterpret_cast<const uint16_t*>(mask.inq_row(y))[x];
            const uint16_t* i = reinterpret_cast<const uint16_t*>(in.inq_row(y)) + 4 * x;
            const uint16_t* f = reinterpret_cast<const uint16_t*>(mapped.inq_row(y)) + 4 * x;
            const uint16_t* o = reinterpret_cast<const uint16_t*>(faded.inq_row(y)) + 4 * x;
            for (int k = 0; k < 3; ++k) {
                const int64_t expected = m == 0 ? i[k] : (f[k] * m + i[k] * (65535 - m)) >> 16;
                ASSERT_EQ(o[k], expected) << x << "," << y << " channel " << k << " mask " << m;
            }
            ASSERT_EQ(o[3], i[3]) << x << "," << y;
        }
}

// A real photo recoloured from its own palette made a stop brighter and
// warmer, through a soft area (a ramp across the picture with an untouched
// band) and without one, at both depths with alpha varying: every byte as
// the per-channel blend drew it (the digests were taken from that code
// before the 16-bit fade got its own row loop).
TEST(SwatchColourCubeTest, RecolouredPhotoKeepsItsBytes)
{
    QImage read(inq_source_path("/tests/data/photos/wall_kite.jpg"));
    ASSERT_FALSE(read.isNull());
    const QImage photo = read.scaled(400, 250).convertToFormat(QImage::Format_ARGB32);
    const int w = photo.width(), h = photo.height();
    ZGeneralPixelMap image8(w, h, bgra8), mask8(w, h, grey8);
    for (int y = 0; y < h; ++y) {
        std::memcpy(image8.inq_row(y), photo.constScanLine(y), size_t(4 * w));
        for (int x = 0; x < w; ++x) {
            image8.inq_row(y)[4 * x + 3] = uint8_t((x + 2 * y) % 256);
            // Soft from left to right, none over a band in the middle.
            mask8.inq_row(y)[x] = uint8_t(y > h / 3 && y < h / 2 ? 0 : (x * 255) / (w - 1));
        }
    }
    ZShortVector source;
    SwatchModel().sample_palette(image8, nullptr, source, 0.5);
    SwatchToneSettings tone;
    tone.exposure = 0.5;
    tone.temperature = 0.2;
    tone.contrast = 0.3;
    SwatchColourCube cube;
    cube.build(adjust_palette(source, tone), source);
    const struct {
        bool wide;
        bool masked;
        bool fade;
        uint64_t digest;
    } cases[] = {{false, false, false, 2715987446925755143ull}, {false, true, true, 10396140407926773308ull},
                 {false, true, false, 3838048129112176627ull},  {true, false, false, 2255219584219012041ull},
                 {true, true, true, 2145727434663781015ull},    {true, true, false, 8545673215514875009ull}};
    for (const auto& c : cases) {
        std::unique_ptr<ZGeneralPixelMap> image(image8.clone()), mask(mask8.clone());
        if (c.wide) {
            image->convert_to_16bit();
            mask->convert_to_16bit();
        }
        ZGeneralPixelMap out(w, h, image->inq_pixel_type());
        cube.apply(*image, out, c.masked ? mask.get() : nullptr, c.fade);
        uint64_t digest = 14695981039346656037ull;
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w * 4 * (c.wide ? 2 : 1); ++i) {
                digest ^= out.inq_row(y)[i];
                digest *= 1099511628211ull;
            }
        EXPECT_EQ(digest, c.digest) << (c.wide ? "16-bit" : "8-bit") << (c.masked ? " through the area" : "")
                                    << (c.fade ? ", faded" : "");
    }
}

TEST(SwatchColourCubeTest, DecreasingMappingsAreLimited)
{
    // A palette that turns dark colours bright and bright ones dark: the
    // limits keep neighbouring nodes within 16 of each other downwards.
    ZShortVector source(6);
    ZShortVector final_palette(6);
    const int16_t s[] = {0, 0, 0, 255, 255, 255};
    const int16_t f[] = {255, 255, 255, 0, 0, 0};
    source.set_values(6, s);
    final_palette.set_values(6, f);
    SwatchColourCube cube;
    cube.build(final_palette, source);
    for (int b = 0; b < 16; ++b)
        for (int g = 0; g < 16; ++g)
            for (int r = 0; r < 16; ++r)
                for (int k = 0; k < 3; ++k) {
                    const int x = cube.inq_value(SwatchColourCube::node_index(b, g, r), k);
                    for (int corner = 1; corner < 8; ++corner) {
                        const int y = cube.inq_value(
                            SwatchColourCube::node_index(b + (corner >> 2), g + ((corner >> 1) & 1), r + (corner & 1)),
                            k);
                        ASSERT_GE(y, x - 16) << b << " " << g << " " << r;
                    }
                }
}
