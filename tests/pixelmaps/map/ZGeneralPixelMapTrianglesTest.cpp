// Triangle rendering through the four entry points of ZGeneralPixelMap:
// identity and magnified warps against the source and a reference bilinear
// interpolation, depth conversion, the sampler chosen by the render flags,
// clipping, culling, the triangle list rules, the refusal of bad meshes and
// sources, and row bands rendered from several threads.
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "tests/pixelmaps/support/TriangleMeshSupport.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <vector>

using namespace pixel_map_test;
using namespace triangle_test;

namespace {

constexpr int bilinear = ZGeneralPixelMap::RENDER_BILINEAR;
constexpr int bgrx = ZGeneralPixelMap::RENDER_BGRX;
constexpr int bgrz = ZGeneralPixelMap::RENDER_BGRZ;

// Sample c of pixel (x, y) whatever the channel width.
int value_at(const ZGeneralPixelMap& m, int x, int y, int c = 0)
{
    // Only a channel width of 2 selects word_at; any other width reads bytes, so callers keep to
    // types with one- or two-byte channels. The int result lets callers subtract two samples
    // without wrapping below zero.
    return m.inq_bytes_per_channel() == 2 ? word_at(m, x, y, c) : byte_at(m, x, y, c);
}

int channels_of(const ZGeneralPixelMap& m)
{
    return m.inq_bytes_per_pixel() / m.inq_bytes_per_channel();
}

// Noise with every alpha opaque (where the type has one), so that the
// transparent-pixel rules of the point samplers stay out of the way.
void fill_opaque_noise(ZGeneralPixelMap& m, unsigned seed)
{
    // The noise has to come first, because it covers alpha too and would overwrite an alpha made
    // opaque earlier.
    fill_noise(m, seed);
    if (m.inq_pixel_type() == bgra8 || m.inq_pixel_type() == bgra16)
        m.set_alpha_opaque();
}

// The largest difference of channel samples 0 .. n - 1 between two maps of
// one size and type.
int max_difference(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int n_channels)
{
    // The loops run over the size of a, so b must be at least as large. With no pixels or no
    // channels the result stays 0, which reads as a perfect match.
    int worst = 0;
    for (int y = 0; y < a.inq_height(); ++y)
        for (int x = 0; x < a.inq_width(); ++x)
            for (int c = 0; c < n_channels; ++c)
                worst = std::max(worst, std::abs(value_at(a, x, y, c) - value_at(b, x, y, c)));
    return worst;
}

// Bilinear interpolation in double precision with the neighbours clamped to
// the map, at position (u, v) in pixels.
double reference_bilinear(const ZGeneralPixelMap& m, double u, double v, int c)
{
    // Pixel centres lie at half-integer positions, so half a pixel comes off before splitting into
    // whole and fraction: u = 0.5 gives column 0 with fraction 0, the pure value of pixel 0.
    const double uc = u - 0.5;
    const double vc = v - 0.5;
    // floor rather than a plain cast, which would round towards zero: u = 0.2 gives uc = -0.3,
    // column -1 and fraction 0.7, so the fraction stays in [0, 1) left of the first centre as
    // well.
    const int c0 = static_cast<int>(std::floor(uc));
    const int r0 = static_cast<int>(std::floor(vc));
    const double fx = uc - c0;
    const double fy = vc - r0;
    // Clamping happens per neighbour, so at the border both neighbours can be the same pixel and
    // the interpolation there is flat instead of reading outside the map.
    auto at = [&](int x, int y) {
        return static_cast<double>(value_at(m, std::clamp(x, 0, m.inq_width() - 1),
                                            std::clamp(y, 0, m.inq_height() - 1), c));
    };
    return (1 - fx) * (1 - fy) * at(c0, r0) + fx * (1 - fy) * at(c0 + 1, r0) + (1 - fx) * fy * at(c0, r0 + 1) +
           fx * fy * at(c0 + 1, r0 + 1);
}

// One row of the identity test; source and destination share the type, so no depth conversion is
// involved.
struct TypeAndFlags {
    int type;
    int flags;
    int tolerance;  // 0 for the point samplers
};

} // namespace

TEST(ZGeneralPixelMapTrianglesTest, IdentityQuadReproducesTheSource)
{
    // A tolerance of 0 also demands identical pixels through same_pixels. packed16 keeps it even
    // with the bilinear flag, unlike the other bilinear rows, which may be off by one level.
    const TypeAndFlags cases[] = {
        {grey8, 0, 0},           {grey16, 0, 0},         {packed16, 0, 0},       {bgra8, 0, 0},
        {bgra16, 0, 0},          {grey8, bilinear, 1},   {grey16, bilinear, 1},  {bgra8, bilinear, 1},
        {bgra16, bilinear, 1},   {bgra8, bilinear | bgrz, 1}, {bgra16, bilinear | bgrz, 1},
        {packed16, bilinear, 0},
    };
    for (const TypeAndFlags& row : cases) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << " flags " << row.flags);
        ZGeneralPixelMap source(37, 23, row.type);
        // Alpha has to be opaque here: with flags 0 a bgra source pixel of alpha 0 is skipped, and
        // with the bilinear flag alone the source is composited, so a noisy alpha would make the
        // copy differ from the source.
        fill_opaque_noise(source, 11);
        ZGeneralPixelMap destination(37, 23, row.type);
        destination.clear();
        destination.set_render_flags(row.flags);
        // Source and destination sizes are equal, so each destination centre falls on a source
        // centre and even the bilinear sampler has a single pixel to return, apart from its
        // rounding.
        const Mesh mesh = full_quad(37, 23, 37, 23);
        destination.render_triangles_from_map(source, mesh.source, mesh.destination, mesh.triangles,
                                              destination.inq_rect());
        EXPECT_LE(max_difference(source, destination, channels_of(source)), row.tolerance);
        if (row.tolerance == 0) {
            EXPECT_TRUE(same_pixels(source, destination));
        }
    }
}

TEST(ZGeneralPixelMapTrianglesTest, MagnificationMatchesBilinearInterpolation)
{
    // Twice as large, with sizes whose edge slopes are exact in 1/16384
    // pixel, so every sample lands where the affine map puts it: pixel X
    // samples the source at (X + 0.5) / 2. The expected value is the
    // fixed-point bilinear interpolation (weights of 1/16384 that sum to
    // one, neighbours clamped to the map) with the depth pair's rounding;
    // it is also within half a level of the exact interpolation. Inner
    // samples take the unchecked (vector) loop, border ones the tested loop.
    struct MagnifyCase {
        // The source and destination types select same-depth, widening or narrowing sampling; the
        // flags matter for the choice of sampler and for whether channel 3 is written.
        int source_type;
        int destination_type;
        int flags;
    };
    const MagnifyCase cases[] = {
        {grey8, grey8, bilinear},          {grey16, grey16, bilinear},      {grey8, grey16, 0},
        {grey16, grey8, 0},                {bgra8, bgra8, bilinear | bgrz}, {bgra8, bgra8, bilinear | bgrx},
        {bgra16, bgra16, bilinear | bgrz}, {bgra16, bgra16, bilinear | bgrx}, {bgra8, bgra16, bgrz},
        {bgra8, bgra16, 0},                {bgra16, bgra8, bgrz},           {bgra16, bgra8, 0},
    };
    for (const MagnifyCase& row : cases) {
        SCOPED_TRACE(testing::Message() << "types " << row.source_type << " to " << row.destination_type
                                        << " flags " << row.flags);
        ZGeneralPixelMap source(16, 8, row.source_type);
        // Alpha may stay random in this test. The same-type colour rows all carry bgrz or bgrx, so
        // none of them composites, and channel 3 is either interpolated like the others or left
        // alone.
        fill_noise(source, 5);
        ZGeneralPixelMap destination(32, 16, row.destination_type);
        // A non-zero fill makes an untouched channel 3 recognisable: it must still read 0x5A in a
        // byte map, or 0x5A5A in a word map where both bytes keep the fill.
        fill_bytes(destination, 0x5A);
        destination.set_render_flags(row.flags);
        const Mesh mesh = full_quad(16, 8, 32, 16);
        destination.render_triangles_converting_from_map(source, mesh.source, mesh.destination, mesh.triangles, 3);

        const int n_channels = channels_of(source);
        // Without bgrz the fourth channel belongs to the destination and is compared with the fill
        // instead of the interpolation.
        const bool keeps_channel_3 = n_channels == 4 && !(row.flags & bgrz);
        const int widen = source.inq_bytes_per_channel() < destination.inq_bytes_per_channel();
        const int narrow = source.inq_bytes_per_channel() > destination.inq_bytes_per_channel();
        int worst_exact = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                // Source position in 1/16384 pixel, relative to the pixel centres: (x + 0.5) / 2 *
                // 16384 is (2x + 1) * 4096, and 8192 is the half pixel. For x = 0 this is -4096,
                // which splits into column -1 and fraction 12288.
                const int uc = (2 * x + 1) * 4096 - 8192;
                const int vc = (2 * y + 1) * 4096 - 8192;
                const int c0 = uc >> 14, r0 = vc >> 14;
                const uint32_t fx = uc & 16383, fy = vc & 16383;
                // Only this product is truncated; the other three weights are derived from it by
                // subtraction, so the four sum to exactly 16384. With fx = 12288 and fy = 4096
                // they are w11 = 3072, w01 = 9216, w10 = 1024 and w00 = 3072.
                const uint32_t w11 = (fx * fy) >> 14;
                const uint32_t w01 = fx - w11, w10 = fy - w11, w00 = 16384 - fx - fy + w11;
                // At the borders both columns collapse to one: x = 0 has c0 = -1 and takes column
                // 0 twice, x = 31 has c0 = 15 and takes column 15 twice. The rows below do the
                // same.
                const int xa = std::max(c0, 0), xb = std::min(c0 + 1, 15);
                const int ya = std::max(r0, 0), yb = std::min(r0 + 1, 7);
                for (int c = 0; c < n_channels; ++c) {
                    const int got = value_at(destination, x, y, c);
                    if (c == 3 && keeps_channel_3) {
                        ASSERT_EQ(got, destination.inq_bytes_per_channel() == 2 ? 0x5A5A : 0x5A);
                        continue;
                    }
                    // The sum fits in 32 bits unsigned: the weights total 16384, so it is at most
                    // 16384 * 65535 = 1073725440. The widening factor of 257 applies to byte
                    // sources only and reaches the same maximum.
                    const uint32_t sum = w00 * value_at(source, xa, ya, c) + w01 * value_at(source, xb, ya, c) +
                                         w10 * value_at(source, xa, yb, c) + w11 * value_at(source, xb, yb, c);
                    // The shift by 14 removes the weights. Narrowing shifts by 22 to drop the low
                    // byte as well, and its 8192 rounds the 16-bit value only, so a flat 255 gives
                    // 0 and is not rounded up to 1.
                    const uint32_t expected = widen    ? (sum * 257 + 8192) >> 14
                                              : narrow ? (sum + 8192) >> 22
                                                       : (sum + 8192) >> 14;
                    ASSERT_EQ(got, static_cast<int>(expected)) << x << "," << y << " channel " << c;
                    const double exact = reference_bilinear(source, (x + 0.5) / 2, (y + 0.5) / 2, c) *
                                         (widen ? 257.0 : narrow ? 1.0 / 256.0 : 1.0);
                    // Rounding to the nearest level can be half a level off, which lround turns
                    // into 1, and narrowing discards a low byte worth less than one level. Hence
                    // the limit of 1 below.
                    worst_exact = std::max(worst_exact, static_cast<int>(std::lround(std::fabs(got - exact))));
                }
            }
        EXPECT_LE(worst_exact, 1);
    }
}

TEST(ZGeneralPixelMapTrianglesTest, RotationMatchesTheAffineMapInside)
{
    // A smooth gradient turned by 30 degrees about the middle, rendered with
    // a pyramid without levels; every pixel whose centre is clearly inside
    // the turned quad matches the affine map to within the sub-pixel drift
    // of the stepped positions, and pixels clearly outside stay untouched.
    const int w = 120, h = 90;
    ZGeneralPixelMap source(w, h, bgra8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The largest values are 238, 178 and 208, so no channel wraps round in a byte. Each
            // is linear in x and y, so bilinear interpolation follows the gradient exactly between
            // centres.
            byte_at(source, x, y, 0) = static_cast<uint8_t>(2 * x);
            byte_at(source, x, y, 1) = static_cast<uint8_t>(2 * y);
            byte_at(source, x, y, 2) = static_cast<uint8_t>(x + y);
            byte_at(source, x, y, 3) = 255;
        }
    ZGeneralPixelMap destination(w, h, bgra8);
    // The source alpha is 255 everywhere and bgrz writes it, so a drawn pixel cannot be mistaken
    // for this fill of 3, whatever its colour.
    fill_bytes(destination, 3);
    destination.set_render_flags(bilinear | bgrz);

    const double angle = 30.0 * M_PI / 180.0;
    // The scale keeps the turned quad within the map: the corners lie 75 pixels from the middle,
    // and 0.6 * 75 = 45 is just half the height, so no angle pushes a corner outside.
    const double cx = w / 2.0, cy = h / 2.0, scale = 0.6;
    auto to_destination = [&](double x, double y, double& dx, double& dy) {
        dx = cx + scale * (std::cos(angle) * (x - cx) - std::sin(angle) * (y - cy));
        dy = cy + scale * (std::sin(angle) * (x - cx) + std::cos(angle) * (y - cy));
    };
    // The corners are stored in the same order as in source_points below, starting at (0, 0) and
    // going through (w, 0); the index list pairs both arrays by position.
    double d[8];
    to_destination(0, 0, d[0], d[1]);
    to_destination(w, 0, d[2], d[3]);
    to_destination(w, h, d[4], d[5]);
    to_destination(0, h, d[6], d[7]);
    const ZIntArray source_points = pixel_points({0, 0, double(w), 0, double(w), double(h), 0, double(h)});
    const ZIntArray destination_points = pixel_points({d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]});
    destination.render_triangles_converting_from_map(source, source_points, destination_points,
                                                     ints({0, 1, 2, 2, 3, 0}), 3);

    int checked = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Back to the source through the inverse map.
            const double px = x + 0.5 - cx, py = y + 0.5 - cy;
            // The inverse of a rotation is its transpose, so the sine changes sign compared with
            // to_destination, and the scale is divided out.
            const double u = cx + (std::cos(angle) * px + std::sin(angle) * py) / scale;
            const double v = cy + (-std::sin(angle) * px + std::cos(angle) * py) / scale;
            // A tenth of a destination pixel expressed in source pixels, about 0.17. Centres
            // closer to an edge than this are not checked either way, since rounding of the edge
            // may decide whether they are drawn.
            const double margin = 0.1 / scale;
            if (u > margin && u < w - margin && v > margin && v < h - margin) {
                ++checked;
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(value_at(destination, x, y, c), reference_bilinear(source, u, v, c), 1.5)
                        << x << "," << y << " channel " << c;
            } else if (u < -margin || u > w + margin || v < -margin || v > h + margin) {
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(value_at(destination, x, y, c), 3) << x << "," << y;
            }
        }
    // The shrunken quad covers 0.36 of the map, about 3888 of 10800 pixels. The floor of 2700
    // makes sure the loop has really compared the inside and did not pass with nothing to check.
    EXPECT_GT(checked, w * h / 4);
}

TEST(ZGeneralPixelMapTrianglesTest, ConvertingSamplersWidenBy257AndNarrowToTheHighByte)
{
    // Identity: every sample at a pixel centre.
    ZGeneralPixelMap grey(4, 1, grey8);
    // Both ends and the middle of the range: 255 * 257 = 65535 and 128 * 257 = 32896, so black
    // stays 0 and white reaches the full 16-bit value.
    const int bytes[] = {0, 1, 128, 255};
    for (int x = 0; x < 4; ++x)
        byte_at(grey, x, 0) = static_cast<uint8_t>(bytes[x]);
    ZGeneralPixelMap wide(4, 1, grey16);
    wide.clear();
    wide.set_render_flags(0);  // the converting pairs are bilinear whatever the flags
    Mesh mesh = full_quad(4, 1, 4, 1);
    wide.render_triangles_converting_from_map(grey, mesh.source, mesh.destination, mesh.triangles, 3);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(word_at(wide, x, 0), bytes[x] * 257) << x;

    ZGeneralPixelMap words(5, 1, grey16);
    // 255 must become 0 and 257 must become 1, which tells taking the high byte apart from
    // rounding to the nearest 8-bit level.
    const int levels[] = {65535, 256, 257, 255, 32768};
    const int high_bytes[] = {255, 1, 1, 0, 128};
    for (int x = 0; x < 5; ++x)
        word_at(words, x, 0) = static_cast<uint16_t>(levels[x]);
    ZGeneralPixelMap narrow(5, 1, grey8);
    narrow.clear();
    mesh = full_quad(5, 1, 5, 1);
    narrow.render_triangles_converting_from_map(words, mesh.source, mesh.destination, mesh.triangles, 3);
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(byte_at(narrow, x, 0), high_bytes[x]) << x;

    // Magnified, between pixel centres, a flat white source stays white:
    // the weights add up to one exactly.
    ZGeneralPixelMap white(3, 3, bgra8);
    fill_bytes(white, 255);
    ZGeneralPixelMap big(10, 10, bgra16);
    big.clear();
    big.set_render_flags(bgrz);
    // Going from 3 to 10 pixels gives sample positions with awkward fractions, so truncated
    // weights show up: if they summed to 16383, white would come out as 65531 instead of 65535.
    mesh = full_quad(3, 3, 10, 10);
    big.render_triangles_converting_from_map(white, mesh.source, mesh.destination, mesh.triangles, 3);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(word_at(big, x, y, c), 65535) << x << "," << y << "," << c;

    // Without RENDER_BGRZ the destination keeps its alpha; 16 to 8 bits
    // likewise.
    big.clear();
    big.set_render_flags(0);
    big.render_triangles_converting_from_map(white, mesh.source, mesh.destination, mesh.triangles, 3);
    EXPECT_EQ(word_at(big, 4, 4, 0), 65535);
    EXPECT_EQ(word_at(big, 4, 4, 3), 0);

    ZGeneralPixelMap colour16(2, 1, bgra16);
    for (int c = 0; c < 4; ++c) {
        // The four words are 0x1234, 0x2468, 0x369C and 0x48D0, all within 16 bits and with
        // distinct high bytes, so a swapped channel is noticed as well as a wrong shift.
        word_at(colour16, 0, 0, c) = static_cast<uint16_t>(0x1234 * (c + 1));
        word_at(colour16, 1, 0, c) = 0xFFFF;
    }
    ZGeneralPixelMap colour8(2, 1, bgra8);
    fill_bytes(colour8, 9);
    colour8.set_render_flags(0);
    mesh = full_quad(2, 1, 2, 1);
    colour8.render_triangles_converting_from_map(colour16, mesh.source, mesh.destination, mesh.triangles, 3);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(byte_at(colour8, 0, 0, c), (0x1234 * (c + 1)) >> 8);
    EXPECT_EQ(byte_at(colour8, 0, 0, 3), 9);
    // The second rendering goes over the first one; only the flag differs, so the change of alpha
    // from 9 to 0x48 comes from bgrz alone.
    colour8.set_render_flags(bgrz);
    colour8.render_triangles_converting_from_map(colour16, mesh.source, mesh.destination, mesh.triangles, 3);
    EXPECT_EQ(byte_at(colour8, 0, 0, 3), (0x1234 * 4) >> 8);
    EXPECT_EQ(byte_at(colour8, 1, 0, 3), 255);
}

TEST(ZGeneralPixelMapTrianglesTest, RenderFlagsChooseTheSampler)
{
    // Source pixel 0 half transparent, pixel 1 fully transparent, rendered
    // one to one onto an opaque destination.
    ZGeneralPixelMap source(2, 1, bgra8);
    // Both pixels get the same colour and differ only in alpha. A sampler that ignores alpha
    // therefore copies the colour into both, while one that honours it leaves pixel 1 of the
    // destination alone.
    for (int x = 0; x < 2; ++x) {
        byte_at(source, x, 0, 0) = 100;
        byte_at(source, x, 0, 1) = 150;
        byte_at(source, x, 0, 2) = 200;
    }
    byte_at(source, 0, 0, 3) = 128;
    byte_at(source, 1, 0, 3) = 0;
    const Mesh mesh = full_quad(2, 1, 2, 1);

    // The destination pixels expected after one rendering, as the four channels in storage order
    // with alpha last.
    struct Expected {
        int flags;
        int pixel0[4];
        int pixel1[4];
    };
    // Compositing 128 over 255: ((d * 127 + 128) * 16384 + 16384 * 128 * s) >> 22.
    auto over = [](int d, int s) { return ((d * 127 + 128) * 16384 + 16384 * 128 * s) >> 22; };
    // With bilinear set, bgrx copies colour regardless of alpha and bgrz adds the alpha; neither
    // of them means compositing, which leaves the source's 128 as the alpha of pixel 0. Without
    // bilinear, bgrx and bgrz change nothing: alpha 0 is skipped and any other pixel is copied
    // whole.
    const Expected cases[] = {
        {bilinear | bgrx | bgrz, {100, 150, 200, 128}, {100, 150, 200, 0}},
        {bilinear | bgrx, {100, 150, 200, 255}, {100, 150, 200, 255}},
        {bilinear, {over(10, 100), over(20, 150), over(30, 200), 128}, {10, 20, 30, 255}},
        {bgrx | bgrz, {100, 150, 200, 128}, {10, 20, 30, 255}},
        {0, {100, 150, 200, 128}, {10, 20, 30, 255}},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << e.flags);
        ZGeneralPixelMap destination(2, 1, bgra8);
        for (int x = 0; x < 2; ++x) {
            byte_at(destination, x, 0, 0) = 10;
            byte_at(destination, x, 0, 1) = 20;
            byte_at(destination, x, 0, 2) = 30;
            byte_at(destination, x, 0, 3) = 255;
        }
        destination.set_render_flags(e.flags);
        destination.render_triangles_from_map(source, mesh.source, mesh.destination, mesh.triangles,
                                              destination.inq_rect());
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(byte_at(destination, 0, 0, c), e.pixel0[c]) << "channel " << c;
            EXPECT_EQ(byte_at(destination, 1, 0, c), e.pixel1[c]) << "channel " << c;
        }
    }

    // The converting operation with a source of the destination's own type
    // makes the same choice: flags 1 composite.
    ZGeneralPixelMap destination(2, 1, bgra8);
    fill_bytes(destination, 255);
    destination.set_render_flags(bilinear);
    destination.render_triangles_converting_from_map(source, mesh.source, mesh.destination, mesh.triangles, 3);
    // Over a white destination the result is (32385 + 128 + 12800) / 256, cut to 177. Pixel 1 has
    // alpha 0, so it keeps its 255.
    EXPECT_EQ(byte_at(destination, 0, 0, 0), over(255, 100));
    EXPECT_EQ(byte_at(destination, 0, 0, 3), 128);
    EXPECT_EQ(byte_at(destination, 1, 0, 0), 255);
}

TEST(ZGeneralPixelMapTrianglesTest, ClipRectangleIsRespected)
{
    ZGeneralPixelMap source(40, 30, grey8);
    fill_noise(source, 3);
    const Mesh mesh = full_quad(40, 30, 40, 30);

    struct ClipCase {
        ZIntRect clip;
        ZIntRect drawn;  // empty when nothing is drawn
    };
    // Rectangles are half-open. The rows cover a clip inside the map, one reaching past it on
    // three sides that is cut to the map, one wholly outside, and one of zero width.
    const ClipCase cases[] = {
        {ZIntRect(5, 10, 35, 20), ZIntRect(5, 10, 35, 20)},
        {ZIntRect(-10, 25, 100, 100), ZIntRect(0, 25, 40, 30)},
        {ZIntRect(50, 50, 60, 60), ZIntRect()},
        {ZIntRect(10, 10, 10, 20), ZIntRect()},
    };
    for (const ClipCase& row : cases) {
        // Both samplers must match the source exactly here, with no tolerance, so a clip that
        // starts inside the quad may not shift the sample positions.
        for (int flags : {0, bilinear}) {
            SCOPED_TRACE(testing::Message() << "clip " << row.clip.x0 << "," << row.clip.y0 << " flags " << flags);
            ZGeneralPixelMap destination(40, 30, grey8);
            fill_bytes(destination, 7);
            destination.set_render_flags(flags);
            destination.render_triangles_from_map(source, mesh.source, mesh.destination, mesh.triangles, row.clip);
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) {
                    // The emptiness test comes first, so the comparison does not depend on which
                    // coordinates a default rectangle holds.
                    const bool inside = !row.drawn.is_empty() && x >= row.drawn.x0 && x < row.drawn.x1 &&
                                        y >= row.drawn.y0 && y < row.drawn.y1;
                    ASSERT_EQ(byte_at(destination, x, y), inside ? byte_at(source, x, y) : 7) << x << "," << y;
                }
        }
    }
}

TEST(ZGeneralPixelMapTrianglesTest, CullMaskAdmitsTrianglesByOrientation)
{
    // (0, 0), (10, 5), (0, 10) has positive signed area in this order and
    // negative in the reverse one.
    ZGeneralPixelMap source(12, 12, grey8);
    fill_bytes(source, 50);
    // The same points serve as source and destination, a one-to-one warp. The signed area is (10 *
    // 10 - 5 * 0) / 2 = 50.
    const ZIntArray points = pixel_points({0, 0, 10, 5, 0, 10});
    const ZIntArray forward = ints({0, 1, 2});
    const ZIntArray reverse = ints({2, 1, 0});
    struct CullCase {
        int mask;
        bool forward_drawn;
        bool reverse_drawn;
    };
    // Bit 1 of the mask admits triangles of positive area and bit 2 those of negative area, so 0
    // draws nothing and 3 switches culling off.
    const CullCase cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
    for (const CullCase& row : cases) {
        SCOPED_TRACE(row.mask);
        for (int order = 0; order < 2; ++order) {
            ZGeneralPixelMap destination(12, 12, grey8);
            destination.clear();
            destination.render_triangles_converting_from_map(source, points, points, order ? reverse : forward,
                                                             row.mask);
            // One pixel is enough to tell: its centre (3.5, 5.5) is well inside, as the triangle
            // spans x from 0 to 9 at that height.
            EXPECT_EQ(byte_at(destination, 3, 5) == 50, order ? row.reverse_drawn : row.forward_drawn)
                << "order " << order;
        }
    }
}

TEST(ZGeneralPixelMapTrianglesTest, VertexOrderDoesNotChangeCoverage)
{
    ZGeneralPixelMap source(20, 20, grey8);
    fill_noise(source, 9);
    // One triangle with two equal destination y values and one general one.
    const ZIntArray flat_top = pixel_points({2, 3, 17, 3, 9, 18.5});
    const ZIntArray general = pixel_points({1.25, 2.75, 18.5, 7.5, 6, 17.25});
    for (const ZIntArray* points : {&flat_top, &general}) {
        ZGeneralPixelMap first(20, 20, grey8);
        first.clear();
        first.render_triangles_converting_from_map(source, *points, *points, ints({0, 1, 2}), 3);
        int drawn = 0;
        // The warp is one to one, so a drawn pixel equals its source pixel. Undrawn pixels count
        // too where the noise happens to be 0, which makes this a rough check that something was
        // drawn; the triangles cover about 116 and 114 pixels.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                drawn += byte_at(first, x, y) == byte_at(source, x, y) ? 1 : 0;
        EXPECT_GT(drawn, 60);
        // These are the other five orders of three vertices. Three of them reverse the
        // orientation, so the mask has to be 3 or they would be culled.
        const int orders[][3] = {{0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (const auto& o : orders) {
            ZGeneralPixelMap other(20, 20, grey8);
            other.clear();
            other.render_triangles_converting_from_map(source, *points, *points, ints({o[0], o[1], o[2]}), 3);
            EXPECT_TRUE(same_pixels(first, other)) << o[0] << o[1] << o[2];
        }
    }
}

TEST(ZGeneralPixelMapTrianglesTest, SharedEdgesAreDrawnOnce)
{
    ZGeneralPixelMap ones(10, 10, grey8);
    fill_bytes(ones, 1);
    // A diagonal through pixel centres, and a horizontal edge exactly on the
    // centre line of row 4.
    const ZIntArray points = pixel_points({0, 0, 8, 0, 8, 8, 0, 8, 0, 4.5, 8, 4.5});
    // Two ways of cutting the square (0, 0) - (8, 8) in two: along the
    // diagonal, and into an upper and a lower quad.
    const ZIntArray splits[][2] = {{ints({0, 1, 2}), ints({2, 3, 0})},
                                   {ints({0, 1, 5, 5, 4, 0}), ints({4, 5, 2, 2, 3, 4})}};
    for (const auto& split : splits) {
        ZGeneralPixelMap count(10, 10, grey8);
        count.clear();
        for (const ZIntArray& piece : split) {
            // Each piece is drawn into a map of its own and then added up. Drawn into one map, a
            // pixel covered by both pieces would just be overwritten; this way it counts 2, and a
            // gap counts 0.
            ZGeneralPixelMap one(10, 10, grey8);
            one.clear();
            one.render_triangles_converting_from_map(ones, points, points, piece, 3);
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 10; ++x)
                    byte_at(count, x, y) = static_cast<uint8_t>(byte_at(count, x, y) + byte_at(one, x, y));
        }
        // The outer right and bottom edges lie at 8, so the pixels with centres at 8.5 must stay
        // at 0.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                ASSERT_EQ(byte_at(count, x, y), x < 8 && y < 8 ? 1 : 0) << x << "," << y;
    }

    // Row 4 belongs to the upper quad, whose rows end there.
    ZGeneralPixelMap upper(10, 10, grey8);
    upper.clear();
    upper.render_triangles_converting_from_map(ones, points, points, ints({0, 1, 5, 5, 4, 0}), 3);
    EXPECT_EQ(byte_at(upper, 3, 4), 1);
    EXPECT_EQ(byte_at(upper, 3, 5), 0);
}

TEST(ZGeneralPixelMapTrianglesTest, TriangleListRulesAndUnhandledDestinations)
{
    RecordingErrorOutput errors;
    ZGeneralPixelMap source(8, 8, grey8);
    fill_bytes(source, 9);
    const Mesh mesh = full_quad(8, 8, 8, 8);

    // Fewer than three indices draw nothing.
    ZGeneralPixelMap destination(8, 8, grey8);
    destination.clear();
    // The list is too short for a triangle, which counts as an empty mesh and not as an error; the
    // report count is checked further down.
    destination.render_triangles_converting_from_map(source, mesh.source, mesh.destination, ints({0, 1}), 3);
    EXPECT_EQ(destination.sum_grey(), 0);

    // Seven indices draw two triangles; the seventh is ignored even when it
    // names no point.
    destination.render_triangles_converting_from_map(source, mesh.source, mesh.destination,
                                                     ints({0, 1, 2, 2, 3, 0, 99}), 3);
    // All 64 pixels hold 9, so both triangles were drawn. Index 99 belongs to no complete triple
    // and is therefore not refused, unlike the bad indices in BadMeshesAndSourcesAreRefused.
    EXPECT_EQ(destination.sum_grey(), 9 * 64);
    EXPECT_EQ(errors.count(), 0);

    // An empty source has no sample to give: nothing is drawn.
    ZGeneralPixelMap empty(0, 0, grey8);
    for (int flags : {0, bilinear}) {
        destination.clear();
        destination.set_render_flags(flags);
        destination.render_triangles_from_map(empty, mesh.source, mesh.destination, mesh.triangles,
                                              destination.inq_rect());
        EXPECT_EQ(destination.sum_grey(), 0);
    }

    // A bgrx8 destination and the types above it are left alone by all four
    // operations, without a report.
    for (int type : {bgrx8, single32, quad64}) {
        ZGeneralPixelMap other_source(8, 8, type);
        fill_bytes(other_source, 200);
        ZGeneralPixelMap other(8, 8, type);
        other.clear();
        MipPyramid pyramid(&other_source, false, false);
        other.render_triangles(pyramid, mesh.source, mesh.destination, mesh.triangles, other.inq_rect());
        other.render_triangles_from_map(other_source, mesh.source, mesh.destination, mesh.triangles,
                                        other.inq_rect());
        other.render_triangles_converting(pyramid, mesh.source, mesh.destination, mesh.triangles, 3);
        other.render_triangles_converting_from_map(other_source, mesh.source, mesh.destination, mesh.triangles, 3);
        // Comparing with a second cleared map avoids any assumption about how these pixel types
        // store their samples.
        ZGeneralPixelMap blank(8, 8, type);
        blank.clear();
        EXPECT_TRUE(same_pixels(other, blank)) << type;
    }
    EXPECT_EQ(errors.count(), 0);
}

TEST(ZGeneralPixelMapTrianglesTest, BadMeshesAndSourcesAreRefused)
{
    ZGeneralPixelMap grey_source(8, 8, grey8);
    fill_bytes(grey_source, 9);
    ZGeneralPixelMap colour_source(8, 8, bgra8);
    fill_bytes(colour_source, 255);
    const Mesh mesh = full_quad(8, 8, 8, 8);
    // Three points only: index 3 is valid for the destination points but not for these, so the
    // indices have to be checked against both arrays.
    const ZIntArray short_source = pixel_points({0, 0, 8, 0, 8, 8});
    // Only the fourth point is out of range, and only the second triangle uses it, so the first
    // triangle would be drawable by itself.
    const ZIntArray far_points = pixel_points({0, 0, 8, 0, 8, 8, 0, 70000});

    // The maps and point arrays are referred to by pointer and must outlive the table; the index
    // list is held by value because it differs from row to row.
    struct BadCase {
        const char* what;
        int destination_type;
        const ZGeneralPixelMap* source;
        const ZIntArray* source_points;
        const ZIntArray* destination_points;
        ZIntArray triangles;
    };
    const BadCase cases[] = {
        // The valid first triangle is not drawn either: the whole call is
        // refused before anything is drawn.
        {"index past the points", grey8, &grey_source, &mesh.source, &mesh.destination, ints({0, 1, 2, 2, 3, 4})},
        {"negative index", grey8, &grey_source, &mesh.source, &mesh.destination, ints({0, 1, 2, 2, -1, 0})},
        {"index past the source points only", grey8, &grey_source, &short_source, &mesh.destination,
         ints({0, 1, 2, 2, 3, 0})},
        {"point out of range", grey8, &grey_source, &mesh.source, &far_points, ints({0, 1, 2, 2, 3, 0})},
        {"grey source for a colour destination", bgra8, &grey_source, &mesh.source, &mesh.destination,
         ints({0, 1, 2})},
        {"colour source for a grey destination", grey8, &colour_source, &mesh.source, &mesh.destination,
         ints({0, 1, 2})},
    };
    for (const BadCase& row : cases) {
        for (int entry = 0; entry < 4; ++entry) {
            SCOPED_TRACE(testing::Message() << row.what << ", entry point " << entry);
            // A new recorder for every call, so that the count of 1 below belongs to this call
            // alone. It is in place before the pyramid is built, so a report from building it
            // would be counted as well.
            RecordingErrorOutput errors;
            ZGeneralPixelMap destination(8, 8, row.destination_type);
            destination.clear();
            // Entry points 1 and 3 run with the bilinear flag and 0 and 2 without it; the refusal
            // has to come in both settings.
            destination.set_render_flags(entry % 2 ? bilinear : 0);
            // The pyramid takes a pointer to a non-const map, hence the cast. It is built for
            // every entry point, though only 1 and 2 render from it.
            MipPyramid pyramid(const_cast<ZGeneralPixelMap*>(row.source), entry >= 2, false);
            switch (entry) {
            case 0:
                destination.render_triangles_from_map(*row.source, *row.source_points, *row.destination_points,
                                                      row.triangles, destination.inq_rect());
                break;
            case 1:
                destination.render_triangles(pyramid, *row.source_points, *row.destination_points, row.triangles,
                                             destination.inq_rect());
                break;
            case 2:
                destination.render_triangles_converting(pyramid, *row.source_points, *row.destination_points,
                                                        row.triangles, 3);
                break;
            default:
                destination.render_triangles_converting_from_map(*row.source, *row.source_points,
                                                                 *row.destination_points, row.triangles, 3);
                break;
            }
            EXPECT_EQ(errors.count(), 1);
            // EXPECT_EQ does not stop the test, so this guard keeps reports()[0] from indexing an
            // empty list when no report came.
            if (errors.count() > 0) {
                EXPECT_EQ(errors.reports()[0].source_file, "ZGeneralPixelMap_warp");
            }
            ZGeneralPixelMap blank(8, 8, row.destination_type);
            blank.clear();
            EXPECT_TRUE(same_pixels(destination, blank));
        }
    }
}

TEST(ZGeneralPixelMapTrianglesTest, RowBandsFromSeveralThreadsMatchOneCall)
{
    // Neither size divides evenly by the cells or the bands, so cell corners and band limits fall
    // at uneven positions.
    const int w = 203, h = 157;
    ZGeneralPixelMap source(w, h, bgra8);
    fill_opaque_noise(source, 21);
    // A mesh of 4 x 3 cells, each corner moved a little.
    std::mt19937 gen(4);
    // The drawn values depend on the library's distribution, so the test compares renderings with
    // each other and holds no fixed expected pixels. Four pixels are small against cells of about
    // 51 by 52, so no cell folds over.
    std::uniform_real_distribution<double> jitter(-4.0, 4.0);
    std::vector<int> source_values, destination_values, triangle_values;
    for (int j = 0; j <= 3; ++j)
        for (int i = 0; i <= 4; ++i) {
            const double x = w * i / 4.0, y = h * j / 3.0;
            // Coordinates are stored as integers in 1/256 pixel, x and y alternating, row by row
            // with five points to a row.
            source_values.push_back(static_cast<int>(x * 256));
            source_values.push_back(static_cast<int>(y * 256));
            // Only the six inner corners move. The border stays put, so the mesh still covers the
            // whole map.
            const bool inner = i > 0 && i < 4 && j > 0 && j < 3;
            destination_values.push_back(static_cast<int>((x + (inner ? jitter(gen) : 0)) * 256));
            destination_values.push_back(static_cast<int>((y + (inner ? jitter(gen) : 0)) * 256));
        }
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) {
            // The corners go round the cell: a, its right neighbour b, the one diagonally below c,
            // and d below a. For j = 1 and i = 2 they are 7, 8, 13 and 12; the two triangles share
            // the diagonal from a to c.
            const int a = j * 5 + i, b = a + 1, c = a + 6, d = a + 5;
            for (int k : {a, b, c, c, d, a})
                triangle_values.push_back(k);
        }
    // The length passed is the number of integers, not of points: 40 values for the 20 points, and
    // 72 indices for the 24 triangles.
    const ZIntArray source_points(int(source_values.size()), source_values.data());
    const ZIntArray destination_points(int(destination_values.size()), destination_values.data());
    const ZIntArray triangles(int(triangle_values.size()), triangle_values.data());

    for (int flags : {0, bilinear | bgrx}) {
        SCOPED_TRACE(flags);
        ZGeneralPixelMap whole(w, h, bgra8);
        fill_bytes(whole, 17);
        whole.set_render_flags(flags);
        whole.render_triangles_from_map(source, source_points, destination_points, triangles, whole.inq_rect());

        // The same bands one after another, and from one thread each.
        const int n = 5;
        // Multiplying before dividing makes each band start at the row where the previous one ends
        // and the last end at h: the limits are 0, 31, 62, 94, 125 and 157. The bands therefore
        // share no row and leave none out.
        auto band = [&](int i) { return ZIntRect(0, i * h / n, w, (i + 1) * h / n); };
        // Rendering the bands one by one gives the reference for the threads: it has the same
        // clipping, so any difference from the threaded result can only come from running at the
        // same time.
        ZGeneralPixelMap sequential(w, h, bgra8);
        fill_bytes(sequential, 17);
        sequential.set_render_flags(flags);
        for (int i = 0; i < n; ++i)
            sequential.render_triangles_from_map(source, source_points, destination_points, triangles, band(i));
        ZGeneralPixelMap banded(w, h, bgra8);
        fill_bytes(banded, 17);
        // The flags are set before the first thread starts; the threads then only read them and
        // the source, and each writes its own rows of banded.
        banded.set_render_flags(flags);
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i)
            threads.emplace_back([&, i] {
                banded.render_triangles_from_map(source, source_points, destination_points, triangles, band(i));
            });
        // All threads must have finished before banded is read, and a std::thread destroyed while
        // still joinable would end the program.
        for (std::thread& t : threads)
            t.join();
        EXPECT_TRUE(same_pixels(sequential, banded));
        // An edge clipped at a band's first row starts from that row's exact
        // position rather than from the stepped one, so the bands agree with
        // the whole rendering to within the rounding of a sample position.
        EXPECT_LE(max_difference(whole, banded, 4), 1);
    }
}
