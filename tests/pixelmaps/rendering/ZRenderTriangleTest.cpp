// The triangle renderer's set-up and its samplers: outcodes and signed
// area, the mip level a triangle takes, triangles without source area,
// compositing and transparency rules of the samplers, samples at and beyond
// the source's border, and the guarantee that no sample reads outside the
// source map, whichever span loop a triangle takes.
#include "pixelmaps/rendering/ZRenderTriangleSamplers.h"

#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "tests/pixelmaps/support/TriangleMeshSupport.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace pixel_map_test;
using namespace triangle_test;

namespace {

constexpr int fixed_one = 16384;
constexpr int bilinear = ZGeneralPixelMap::RENDER_BILINEAR;

using TrianglePoint = ZGeneralPixelMap::WRenderTriangle::FixedPoint;

TrianglePoint fixed_point(double x, double y)
{
    return TrianglePoint(static_cast<int>(std::lround(x * fixed_one)), static_cast<int>(std::lround(y * fixed_one)));
}

// A pyramid over a grey8 64 x 64 map whose levels the test fills itself:
// level k holds 10 * (k + 1) everywhere, so a rendered value names the level
// it came from.
struct LevelledSource {
    ZGeneralPixelMap level0{64, 64, grey8};
    MipPyramid pyramid{&level0, true, true};

    LevelledSource()
    {
        level0.fill_grey_all(10);
        for (int k = 1; k < pyramid.inq_n_levels(); ++k)
            pyramid.inq_level(k)->fill_grey_all(10 * (k + 1));
    }
};

} // namespace

TEST(ZRenderTriangleTest, SignedAreaAndOutcodes)
{
    using R = ZGeneralPixelMap::WRenderTriangle;
    EXPECT_DOUBLE_EQ(R::twice_signed_area(fixed_point(0, 0), fixed_point(10, 5), fixed_point(0, 10)), 100.0);
    EXPECT_DOUBLE_EQ(R::twice_signed_area(fixed_point(0, 10), fixed_point(10, 5), fixed_point(0, 0)), -100.0);
    EXPECT_DOUBLE_EQ(R::twice_signed_area(fixed_point(1, 1), fixed_point(2, 2), fixed_point(3, 3)), 0.0);

    ZGeneralPixelMap destination(20, 10, grey8);
    ZGeneralPixelMap source(16, 8, grey8);
    MipPyramid pyramid(&source, false, false);
    const int no_points[2] = {0, 0};
    ZGeneralPixelMap::WRenderTrianglePointSample1bpp renderer(&destination, &pyramid, no_points, no_points, 3);
    EXPECT_EQ(renderer.clip_outcode(fixed_point(0, 0)), 0);
    EXPECT_EQ(renderer.clip_outcode(fixed_point(-0.001, 3)), 1);
    // On the right or bottom edge counts as beyond it.
    EXPECT_EQ(renderer.clip_outcode(fixed_point(20, 3)), 2);
    EXPECT_EQ(renderer.clip_outcode(fixed_point(19.999, 10)), 8);
    EXPECT_EQ(renderer.clip_outcode(fixed_point(-1, -1)), 1 | 4);
    renderer.set_clip_rect(ZIntRect(5, 2, 40, 6));
    EXPECT_EQ(renderer.clip_outcode(fixed_point(4.9, 6)), 1 | 8);
    EXPECT_EQ(renderer.clip_outcode(fixed_point(19.9, 5.9)), 0);

    // Source vertices within half a pixel of the first column or row, or in
    // the last one, are flagged; at level 1 the map counts as 8 x 4.
    EXPECT_EQ(renderer.source_outcode(fixed_point(0.5, 0.51), 0), 1);
    EXPECT_EQ(renderer.source_outcode(fixed_point(0.51, 0.5), 0), 4);
    EXPECT_EQ(renderer.source_outcode(fixed_point(8, 4), 0), 0);
    EXPECT_EQ(renderer.source_outcode(fixed_point(15, 4), 0), 2);
    EXPECT_EQ(renderer.source_outcode(fixed_point(14.99, 7), 0), 8);
    EXPECT_EQ(renderer.source_outcode(fixed_point(14, 6), 1), 2 | 8);
    EXPECT_EQ(renderer.source_outcode(fixed_point(-3, 20), 0), 1 | 8);
}

TEST(ZRenderTriangleTest, MipLevelFollowsTheLinearMinification)
{
    struct LevelCase {
        double source_side;  // of a quad drawn onto an 8 x 8 destination quad
        int expected_value;
    };
    // Four times the area takes level 1, 3.99 times level 0, 64 times level
    // 3; a minification past the last level takes the last one.
    const LevelCase cases[] = {{16.0, 20}, {15.98, 10}, {64.0, 40}, {8.0, 10}, {4.0, 10}};
    for (const LevelCase& row : cases) {
        SCOPED_TRACE(row.source_side);
        LevelledSource source;
        ZGeneralPixelMap destination(16, 16, grey8);
        destination.clear();
        destination.set_render_flags(0);
        const Mesh mesh = quad(0, 0, row.source_side, row.source_side, 0, 0, 8, 8);
        destination.render_triangles(source.pyramid, mesh.source, mesh.destination, mesh.triangles,
                                     destination.inq_rect());
        EXPECT_EQ(byte_at(destination, 4, 4), row.expected_value);
        EXPECT_EQ(byte_at(destination, 9, 9), 0);
    }

    LevelledSource source;
    ASSERT_EQ(source.pyramid.inq_n_levels(), 7);
    ZGeneralPixelMap destination(4, 4, grey8);
    destination.clear();
    destination.set_render_flags(0);
    const Mesh tiny = quad(0, 0, 64, 64, 0, 0, 1, 1);
    destination.render_triangles(source.pyramid, tiny.source, tiny.destination, tiny.triangles,
                                 destination.inq_rect());
    EXPECT_EQ(byte_at(destination, 0, 0), 70);

    // A pyramid without levels always samples level 0.
    ZGeneralPixelMap flat(64, 64, grey8);
    flat.fill_grey_all(10);
    ZGeneralPixelMap out(16, 16, grey8);
    out.clear();
    out.set_render_flags(0);
    const Mesh mesh = quad(0, 0, 64, 64, 0, 0, 8, 8);
    out.render_triangles_from_map(flat, mesh.source, mesh.destination, mesh.triangles, out.inq_rect());
    EXPECT_EQ(byte_at(out, 4, 4), 10);
}

TEST(ZRenderTriangleTest, TrianglesWithoutSourceAreaUnderClearDegenerate)
{
    // Collinear source points: both triangles of the quad have no source
    // area.
    ZGeneralPixelMap grey(16, 16, grey8);
    grey.fill_grey_all(100);
    ZGeneralPixelMap colour(16, 16, bgra8);
    fill_bytes(colour, 100);
    const ZIntArray source_points = pixel_points({0, 0, 8, 0, 8, 0, 0, 0});
    const ZIntArray destination_points = pixel_points({0, 0, 8, 0, 8, 8, 0, 8});
    const ZIntArray triangles = ints({0, 1, 2, 2, 3, 0});
    constexpr int clear = ZGeneralPixelMap::RENDER_CLEAR_DEGENERATE;

    struct DegenerateCase {
        int type;
        int flags;
        bool levels;
        int expected;  // at a covered pixel; 200 is the untouched destination
    };
    const DegenerateCase cases[] = {
        {grey8, bilinear | clear, true, 0},     // the one-channel samplers clear
        {grey8, clear, true, 0},                // the 1-byte nearest sampler too
        {grey8, bilinear, true, 100},           // without the flag: sampled at level 0
        {grey8, bilinear | clear, false, 100},  // a single level never clears
        {bgra8, bilinear | ZGeneralPixelMap::RENDER_BGRX | clear, true, 200},
        {bgra8, bilinear | clear, true, 200},
        {bgra8, clear, true, 200},
    };
    for (const DegenerateCase& row : cases) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << " flags " << row.flags << " levels "
                                        << row.levels);
        ZGeneralPixelMap& source = row.type == grey8 ? grey : colour;
        MipPyramid pyramid(&source, row.levels, false);
        ZGeneralPixelMap destination(16, 16, row.type);
        fill_bytes(destination, 200);
        destination.set_render_flags(row.flags);
        destination.render_triangles(pyramid, source_points, destination_points, triangles,
                                     destination.inq_rect());
        EXPECT_EQ(byte_at(destination, 3, 5), row.expected);
        EXPECT_EQ(byte_at(destination, 12, 12), 200);
    }
}

TEST(ZRenderTriangleTest, CompositingSampler)
{
    // One destination pixel sampling the middle of a 2 x 2 source: each
    // neighbour weighs a quarter.
    const Mesh mesh = quad(0.5, 0.5, 1.5, 1.5, 0, 0, 1, 1);
    ZGeneralPixelMap source(2, 2, bgra8);
    const int colours[4][4] = {{40, 80, 120, 255}, {200, 0, 100, 128}, {0, 0, 0, 0}, {90, 60, 30, 64}};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c)
            byte_at(source, i % 2, i / 2, c) = static_cast<uint8_t>(colours[i][c]);
    const int sa = 4096 * (255 + 128 + 0 + 64);
    const int a = (sa + 8192) >> 14;

    // Onto a transparent pixel: the alpha-weighted mean of the colours.
    ZGeneralPixelMap destination(1, 1, bgra8);
    fill_bytes(destination, 0);
    destination.set_render_flags(bilinear);
    destination.render_triangles_from_map(source, mesh.source, mesh.destination, mesh.triangles,
                                          destination.inq_rect());
    for (int c = 0; c < 3; ++c) {
        int weighted = 0;
        for (int i = 0; i < 4; ++i)
            weighted += 4096 * colours[i][3] * colours[i][c];
        EXPECT_EQ(byte_at(destination, 0, 0, c), weighted / sa) << c;
    }
    EXPECT_EQ(byte_at(destination, 0, 0, 3), a);

    // Over an opaque pixel: the destination weighs (255 - A) / 256.
    const int under[3] = {250, 5, 128};
    for (int c = 0; c < 3; ++c)
        byte_at(destination, 0, 0, c) = static_cast<uint8_t>(under[c]);
    byte_at(destination, 0, 0, 3) = 255;
    destination.render_triangles_from_map(source, mesh.source, mesh.destination, mesh.triangles,
                                          destination.inq_rect());
    for (int c = 0; c < 3; ++c) {
        unsigned weighted = 0;
        for (int i = 0; i < 4; ++i)
            weighted += 4096u * colours[i][3] * colours[i][c];
        const unsigned expected = ((unsigned(under[c] * (255 - a) + 128) << 14) + weighted) >> 22;
        EXPECT_EQ(byte_at(destination, 0, 0, c), expected) << c;
    }
    EXPECT_EQ(byte_at(destination, 0, 0, 3), a);

    // A fully transparent sample leaves the pixel; a 16-bit flat half-alpha
    // source over an opaque pixel blends in 64 bits.
    ZGeneralPixelMap clear_source(2, 2, bgra8);
    fill_bytes(clear_source, 0);
    destination.render_triangles_from_map(clear_source, mesh.source, mesh.destination, mesh.triangles,
                                          destination.inq_rect());
    EXPECT_EQ(byte_at(destination, 0, 0, 3), a);

    ZGeneralPixelMap source16(2, 2, bgra16);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            word_at(source16, x, y, 0) = 60000;
            word_at(source16, x, y, 1) = 1000;
            word_at(source16, x, y, 2) = 30000;
            word_at(source16, x, y, 3) = 32768;
        }
    ZGeneralPixelMap destination16(1, 1, bgra16);
    for (int c = 0; c < 4; ++c)
        word_at(destination16, 0, 0, c) = 65535;
    destination16.set_render_flags(bilinear);
    destination16.render_triangles_from_map(source16, mesh.source, mesh.destination, mesh.triangles,
                                            destination16.inq_rect());
    const int sources16[3] = {60000, 1000, 30000};
    for (int c = 0; c < 3; ++c) {
        const uint64_t expected =
            (((uint64_t(65535) * (65535 - 32768) + 32768) << 14) + uint64_t(16384) * 32768 * sources16[c]) >> 30;
        EXPECT_EQ(word_at(destination16, 0, 0, c), expected) << c;
    }
    EXPECT_EQ(word_at(destination16, 0, 0, 3), 32768);
}

TEST(ZRenderTriangleTest, SamplesBeyondTheSourceLeaveTheDestination)
{
    // A 4 x 3 source drawn one to one onto the left of an 8 x 5
    // destination through a quad as large as the destination: the samples
    // beyond the source are untouched, the border half pixels clamp.
    const int types[] = {grey8, grey16, bgra8, bgra16};
    for (int type : types)
        for (int flags : {0, bilinear | ZGeneralPixelMap::RENDER_BGRZ}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " flags " << flags);
            ZGeneralPixelMap source(4, 3, type);
            fill_noise(source, 2);
            if (type == bgra8 || type == bgra16)
                source.set_alpha_opaque();
            ZGeneralPixelMap destination(8, 5, type);
            fill_bytes(destination, 77);
            destination.set_render_flags(flags);
            const Mesh mesh = full_quad(8, 5, 8, 5);
            destination.render_triangles_from_map(source, mesh.source, mesh.destination, mesh.triangles,
                                                  destination.inq_rect());
            const int bpp = source.inq_bytes_per_pixel();
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 8; ++x)
                    for (int b = 0; b < bpp; ++b) {
                        const uint8_t got = destination.inq_row(y)[x * bpp + b];
                        if (x < 4 && y < 3)
                            ASSERT_EQ(got, source.inq_row(y)[x * bpp + b]) << x << "," << y;
                        else
                            ASSERT_EQ(got, 77) << x << "," << y;
                    }
        }
}

TEST(ZRenderTriangleTest, NoSampleReadsOutsideTheSource)
{
    // The source is a view inside a map filled with the largest sample
    // while its own colour samples stay at or below a limit (its alphas
    // opaque): any sample that read past the view's border would bring a
    // value above the limit into the destination. Random triangles reach
    // every border of the source, exactly and from inside, so both span
    // loops and the split between them are exercised.
    struct SentinelCase {
        int type;
        int flags;
    };
    constexpr int bgrx = ZGeneralPixelMap::RENDER_BGRX;
    constexpr int bgrz = ZGeneralPixelMap::RENDER_BGRZ;
    const SentinelCase cases[] = {{grey8, 0},           {grey8, bilinear},           {grey16, bilinear},
                                  {bgra8, 0},           {bgra8, bilinear},           {bgra8, bilinear | bgrx},
                                  {bgra8, bilinear | bgrz}, {bgra16, bilinear | bgrz}, {bgra16, bilinear},
                                  {bgra16, 0}};
    for (const SentinelCase& row : cases) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << " flags " << row.flags);
        ZGeneralPixelMap frame(40, 30, row.type);
        fill_bytes(frame, 255);
        ZGeneralPixelMap view(frame, ZIntRect(7, 6, 27, 21));
        const bool wide = view.inq_bytes_per_channel() == 2;
        const int limit = wide ? 100 * 257 : 100;
        const int n_colours = view.inq_n_channels_of_map() == 4 ? 3 : 1;
        std::mt19937 gen(1234);
        for (int y = 0; y < view.inq_height(); ++y)
            for (int x = 0; x < view.inq_width(); ++x)
                for (int c = 0; c < n_colours; ++c) {
                    const int value = static_cast<int>(gen() % static_cast<unsigned>(limit + 1));
                    if (wide)
                        word_at(view, x, y, c) = static_cast<uint16_t>(value);
                    else
                        byte_at(view, x, y, c) = static_cast<uint8_t>(value);
                }

        const double w = view.inq_width(), h = view.inq_height();
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        auto source_coordinate = [&](double extent) {
            const double r = unit(gen);
            if (r < 0.15)
                return 0.0;
            if (r < 0.3)
                return extent;
            if (r < 0.4)
                return 0.5 + unit(gen) * 0.01;
            if (r < 0.5)
                return extent - 0.5 - unit(gen) * 0.01;
            return unit(gen) * extent;
        };
        std::uniform_real_distribution<double> place(-6.0, 46.0);
        ZGeneralPixelMap destination(40, 40, row.type);
        destination.clear();
        destination.set_render_flags(row.flags);
        for (int t = 0; t < 1500; ++t) {
            const double d[6] = {place(gen), place(gen), place(gen), place(gen), place(gen), place(gen)};
            const ZIntArray source_points = pixel_points({source_coordinate(w), source_coordinate(h),
                                                          source_coordinate(w), source_coordinate(h),
                                                          source_coordinate(w), source_coordinate(h)});
            const ZIntArray destination_points = pixel_points({d[0], d[1], d[2], d[3], d[4], d[5]});
            destination.render_triangles_from_map(view, source_points, destination_points, ints({0, 1, 2}),
                                                  destination.inq_rect());
            // Only the triangle's bounding box can have changed.
            const int x0 = std::max(0, static_cast<int>(std::min({d[0], d[2], d[4]})));
            const int x1 = std::min(40, static_cast<int>(std::max({d[0], d[2], d[4]})) + 1);
            const int y0 = std::max(0, static_cast<int>(std::min({d[1], d[3], d[5]})));
            const int y1 = std::min(40, static_cast<int>(std::max({d[1], d[3], d[5]})) + 1);
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    for (int c = 0; c < n_colours; ++c) {
                        const int value = wide ? word_at(destination, x, y, c) : byte_at(destination, x, y, c);
                        ASSERT_LE(value, limit) << "triangle " << t << " at " << x << "," << y;
                    }
        }
        int drawn = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                drawn += (wide ? word_at(destination, x, y, n_colours - 1)
                               : byte_at(destination, x, y, n_colours - 1)) != 0;
        EXPECT_GT(drawn, 800);
    }
}
