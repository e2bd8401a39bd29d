// Point snapping of the polygon tool: the corner search over the guide
// pyramid and the edge search from the last placed corner.
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "selection/PolygonSnapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// A four-byte guide map whose sample (bytes 0 and 1) at (x, y) is
// value(x, y); bytes 2 and 3 hold noise the samples must not see.
std::unique_ptr<ZGeneralPixelMap> guide_map(int width, int height, const std::function<int(int, int)>& value)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, bgra8);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = map->inq_row(y);
        for (int x = 0; x < width; ++x) {
            const int v = value(x, y);
            row[4 * x] = static_cast<uint8_t>(v & 0xff);
            row[4 * x + 1] = static_cast<uint8_t>(v >> 8);
            row[4 * x + 2] = static_cast<uint8_t>((x * 37 + y * 11) & 0xff);
            row[4 * x + 3] = 255;
        }
    }
    return map;
}

// A bright square [20, 40) x [20, 40) on black, at a given brightness.
std::unique_ptr<ZGeneralPixelMap> square_map(int bright)
{
    return guide_map(64, 64, [bright](int x, int y) { return x >= 20 && x < 40 && y >= 20 && y < 40 ? bright : 0; });
}

struct Pyramid {
    explicit Pyramid(std::unique_ptr<ZGeneralPixelMap> level0) : map(std::move(level0)), pyramid(map.get(), true, false)
    {
        for (int level = 1; level < pyramid.inq_n_levels(); ++level)
            pyramid.inq_level(level);
    }
    std::unique_ptr<ZGeneralPixelMap> map;
    MipPyramid pyramid;
};

double squared(const QPointF& a, const QPointF& b)
{
    return (a.x() - b.x()) * (a.x() - b.x()) + (a.y() - b.y()) * (a.y() - b.y());
}

TEST(PolygonSnappingTest, CornerResponseIsExactForFullSixteenBitEdges)
{
    // A quadrant corner of height 1 gives Sxx = Syy = 4, Sxy = 1: response
    // 16 - 64 / 10 - 1 = 9. At 65535 every sum grows by k^2 and the
    // products pass 64 bits.
    for (int bright : {1, 255, 65535}) {
        auto map = guide_map(16, 16, [bright](int x, int y) { return x >= 8 && y >= 8 ? bright : 0; });
        const __int128 k2 = static_cast<__int128>(bright) * bright;
        const __int128 expected = 16 * k2 * k2 - (64 * k2 * k2) / 10 - k2 * k2;
        EXPECT_TRUE(corner_response(*map, 8, 8) == expected) << bright;
        EXPECT_GT(corner_response(*map, 8, 8), 0) << bright;
    }
    // Byte 1 counts 256 times byte 0: a corner of height 256 is one of
    // byte 1 alone.
    auto high = guide_map(16, 16, [](int x, int y) { return x >= 8 && y >= 8 ? 256 : 0; });
    EXPECT_EQ(high->inq_row(9)[4 * 9], 0);
    EXPECT_EQ(guide_sample(*high, 9, 9), 256);
    const __int128 k4 = static_cast<__int128>(256) * 256 * 256 * 256;
    EXPECT_TRUE(corner_response(*high, 8, 8) == 16 * k4 - (64 * k4) / 10 - k4);
}

TEST(PolygonSnappingTest, TopLevelFollowsTheRadius)
{
    const struct {
        float radius;
        int level;
    } cases[] = {{8.0f, 3}, {7.9f, 2}, {2.0f, 1}, {1.9f, 0}, {0.5f, 0}, {0.0f, 0}, {-1.0f, -1}, {20.0f, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(corner_top_level(c.radius), c.level) << c.radius;
}

TEST(PolygonSnappingTest, UniformAreaTruncatesTheClick)
{
    Pyramid p(guide_map(32, 32, [](int, int) { return 700; }));
    EXPECT_EQ(snap_to_corner(p.pyramid, QPointF(10.7, 3.2), 8), QPointF(10, 3));
    // A negative radius searches nothing, even on a corner.
    Pyramid square(square_map(255));
    EXPECT_EQ(snap_to_corner(square.pyramid, QPointF(21.9, 20.5), -3), QPointF(21, 20));
}

TEST(PolygonSnappingTest, ClearCornerWithinTheRadiusIsTaken)
{
    for (int bright : {255, 65535}) {
        Pyramid p(square_map(bright));
        // Every click near the top-left corner lands on the same corner
        // pixel, 8-bit and full 16-bit alike.
        const QPointF corner = snap_to_corner(p.pyramid, QPointF(22, 23), 6);
        EXPECT_LE(squared(corner, QPointF(20, 20)), 2.0) << bright;
        for (const QPointF& click : {QPointF(23.4, 21.2), QPointF(18, 19), QPointF(21, 24.9)})
            EXPECT_EQ(snap_to_corner(p.pyramid, click, 6), corner) << bright << " " << click.x() << "," << click.y();
    }
}

TEST(PolygonSnappingTest, ResultStaysWithinTheSearchReach)
{
    Pyramid p(square_map(255));
    for (float radius : {0.0f, 0.5f, 1.0f, 1.9f, 2.0f, 3.5f, 8.0f, 20.0f}) {
        const int top = corner_top_level(radius);
        const double reach = static_cast<int64_t>(radius * radius) + (1 << top);
        for (int y = 12; y < 48; y += 3) {
            for (int x = 12; x < 48; x += 3) {
                const QPointF s = snap_to_corner(p.pyramid, QPointF(x + 0.5, y + 0.25), radius);
                EXPECT_LE(squared(s, QPointF(x, y)), reach) << radius << " at " << x << "," << y;
            }
        }
    }
}

TEST(PolygonSnappingTest, RadiusBelowOneAdmitsTheClickAndItsFourNeighbours)
{
    Pyramid p(square_map(255));
    // The strongest corner pixel of the image.
    QPointF best;
    __int128 strongest = 0;
    for (int y = 2; y < 62; ++y)
        for (int x = 2; x < 62; ++x)
            if (corner_response(*p.map, x, y) > strongest) {
                strongest = corner_response(*p.map, x, y);
                best = QPointF(x, y);
            }
    ASSERT_GT(strongest, 0);
    for (float radius : {0.0f, 0.9f}) {
        for (const QPointF& step : {QPointF(1, 0), QPointF(-1, 0), QPointF(0, 1), QPointF(0, -1)})
            EXPECT_EQ(snap_to_corner(p.pyramid, best + step, radius), best) << radius;
        // A diagonal neighbour is out of reach.
        const QPointF diagonal = best + QPointF(1, 1);
        const QPointF s = snap_to_corner(p.pyramid, diagonal, radius);
        EXPECT_NE(s, best);
        EXPECT_LE(squared(s, diagonal), 1.0);
    }
}

TEST(PolygonSnappingTest, NoCandidateNearTheBorder)
{
    // Corners right at the image's top-left: nothing within two pixels of a
    // border is a candidate.
    Pyramid p(guide_map(32, 32, [](int x, int y) { return x >= 1 && y >= 1 && x < 3 && y < 3 ? 255 : 0; }));
    for (const QPointF& click : {QPointF(0.5, 0.5), QPointF(1, 1), QPointF(2.2, 1.7), QPointF(3, 0)}) {
        const QPointF s = snap_to_corner(p.pyramid, click, 4);
        const QPointF truncated(static_cast<int>(click.x()), static_cast<int>(click.y()));
        EXPECT_TRUE(s == truncated || (s.x() >= 2 && s.y() >= 2)) << s.x() << "," << s.y();
    }
    // An image under five pixels wide has no candidate at all.
    Pyramid narrow(guide_map(4, 40, [](int x, int y) { return (x + y) % 2 ? 60000 : 0; }));
    EXPECT_EQ(snap_to_corner(narrow.pyramid, QPointF(2.6, 20.3), 8), QPointF(2, 20));
}

TEST(PolygonSnappingTest, ShortSegmentsAndFlatAreasKeepThePointer)
{
    auto edge = guide_map(100, 100, [](int x, int) { return x >= 50 ? 40000 : 0; });
    // Within squared distance 2 of the last corner: the exact position.
    EXPECT_EQ(snap_to_edge(*edge, QPointF(51.0, 40.9), QPointF(50, 40), 8), QPointF(51.0, 40.9));
    // A uniform image: no candidate scores.
    auto flat = guide_map(100, 100, [](int, int) { return 1234; });
    EXPECT_EQ(snap_to_edge(*flat, QPointF(53.5, 77.25), QPointF(50, 10), 8), QPointF(53.5, 77.25));
    // Below sqrt(2) every weight along is 0: the end never slides.
    auto rect = guide_map(100, 100, [](int x, int y) { return x >= 50 && y < 60 ? 40000 : 0; });
    EXPECT_EQ(snap_to_edge(*rect, QPointF(51, 57), QPointF(50, 10), 1.4f), QPointF(51, 57));
}

TEST(PolygonSnappingTest, EndIsPulledOntoTheEndOfAnEdge)
{
    // A bright block whose left edge x = 50 ends at y = 60: a segment from
    // the edge's upper part to beside its end snaps onto that end.
    for (int bright : {255, 65535}) {
        auto rect = guide_map(100, 100, [bright](int x, int y) { return x >= 50 && y < 60 ? bright : 0; });
        const QPointF s = snap_to_edge(*rect, QPointF(53, 56), QPointF(50, 10), 8);
        EXPECT_NEAR(s.x(), 49.5, 1.0) << bright;
        EXPECT_NEAR(s.y(), 60, 1.5) << bright;
    }
}

TEST(PolygonSnappingTest, WithoutSamplesAcrossTheEndOnlySlidesAlong)
{
    // dx = dy = 1.5: no sample across, so the end stays on the segment's
    // line, whatever it slides to.
    auto rect = guide_map(40, 40, [](int x, int y) { return x >= 12 && y >= 13 ? 30000 : 0; });
    const QPointF prev(10, 10);
    const QPointF point(11.5, 11.5);
    const QPointF s = snap_to_edge(*rect, point, prev, 6);
    EXPECT_NEAR(s.x() - prev.x(), s.y() - prev.y(), 1e-9);
}

TEST(PolygonSnappingTest, TiesGoToTheFirstCandidate)
{
    // One bright column at x = 100 under a horizontal segment ending on it:
    // sliding one step left or right of it scores alike, the leftmost (the
    // most negative s) wins.
    auto column = guide_map(200, 100, [](int x, int) { return x == 100 ? 50000 : 0; });
    const QPointF s = snap_to_edge(*column, QPointF(100, 50), QPointF(0, 50), 8);
    float along = -8.0f / static_cast<float>(std::sqrt(2.0));
    while (100 + static_cast<double>(along) < 99)
        along += 1.0f;
    EXPECT_DOUBLE_EQ(s.x(), 100 + static_cast<double>(along));
    EXPECT_DOUBLE_EQ(s.y(), 50);
    EXPECT_LT(s.x(), 100);
}

TEST(PolygonSnappingTest, FullSixteenBitTextureSnapsAsItsEightBitForm)
{
    // Squares of differences up to 65535^2 over 100 samples a candidate: a
    // texture scaled by 257 scores every candidate by 257^2 more, so the
    // same candidates win.
    auto texture = [](int scale) {
        return guide_map(400, 300, [scale](int x, int y) {
            const int v = ((x * 7 + y * 13) % 31) * 8 + ((x / 9 + y / 5) % 2) * 7;
            return (v > 255 ? 255 : v) * scale;
        });
    };
    auto narrow = texture(1);
    auto wide = texture(257);
    for (const QPointF& point : {QPointF(320, 240), QPointF(260.5, 20), QPointF(15, 280)}) {
        const QPointF prev(60, 90);
        EXPECT_EQ(snap_to_edge(*narrow, point, prev, 12), snap_to_edge(*wide, point, prev, 12));
    }
    auto square8 = square_map(255);
    auto square16 = square_map(65535);
    Pyramid p8(std::move(square8));
    Pyramid p16(std::move(square16));
    for (const QPointF& click : {QPointF(22, 23), QPointF(38, 41), QPointF(30, 20)})
        EXPECT_EQ(snap_to_corner(p8.pyramid, click, 8), snap_to_corner(p16.pyramid, click, 8));
}

}  // namespace
