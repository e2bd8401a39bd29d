// The pixel pass: the two layers a full-resolution pixel gets inside a class,
// at a sharp edge, under the horizon band, with the sky edge moved, where sky
// shows through trees, where small objects were painted and with sky only.
#include "scene/refine/SegmentationRefiner.h"
#include "scene/refine/SegmentationRefinerInternal.h"

#include "tests/scene/support/RefineScene.h"

#include "vision/segmentation/pipelines/LabelType.h"

#include <gtest/gtest.h>

using namespace refine_test;
using namespace TavikVisionLib;

namespace {

struct Pixel {
    int class0, alpha0, class1, alpha1;
    bool operator==(const Pixel& o) const
    {
        return class0 == o.class0 && alpha0 == o.alpha0 && class1 == o.class1 && alpha1 == o.alpha1;
    }
};

std::ostream& operator<<(std::ostream& os, const Pixel& p)
{
    return os << "(" << p.class0 << ", " << p.alpha0 << ") (" << p.class1 << ", " << p.alpha1 << ")";
}

Pixel pixel(const Layers& out, int x, int y)
{
    return {at(out.class0, x, y), at(out.alpha0, x, y), at(out.class1, x, y), at(out.alpha1, x, y)};
}

// The alpha of a class over both layers.
int alpha_of(const Layers& out, int c, int x, int y)
{
    return (at(out.class0, x, y) == c ? at(out.alpha0, x, y) : 0) +
           (at(out.class1, x, y) == c ? at(out.alpha1, x, y) : 0);
}

}  // namespace

// The colour vote's weight from its table of reciprocals is the plain
// quotient for every soft value and colour distance the vote meets.
TEST(SegmentationRefinerPass, ColourVoteWeightIsTheExactQuotientEverywhere)
{
    int64_t wrong = 0;
    for (int a = 129; a <= 255; ++a)
        for (int64_t e = 0; e <= ColourVoteWeights::max_distance; ++e)
            wrong += colour_vote_weight(a, e) != std::max<int64_t>(((a - 127) * 128) / (e / 256 + 1), 1);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(colour_vote_weight(255, 0), 16384);
    EXPECT_EQ(colour_vote_weight(129, ColourVoteWeights::max_distance), 1);
}

TEST(SegmentationRefinerPass, DeepInsideAClassItHasFullAlphaAndNoSecondLayer)
{
    const ZGeneralPixelMap photo = make_photo(120, 80, [](int x, int) { return x < 60 ? 0xC08040u : 0x206020u; });
    ZGeneralPixelMap class_map(60, 40, grey8);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            class_map.inq_row(y)[x] = uint8_t(x < 30 ? 1 : 2);
    SegmentationRefiner refiner(photo, 1, nullptr, nullptr);
    Layers out(120, 80, 77);
    refine_all(refiner, class_map, out, Classes({LT_UNLABELLED, LT_SKY, LT_TREE}));
    EXPECT_EQ(pixel(out, 10, 40), (Pixel{1, 255, 0, 0}));
    EXPECT_EQ(pixel(out, 110, 79), (Pixel{2, 255, 0, 0}));
    // At the edge the colour decides: each side keeps its own class first.
    EXPECT_EQ(at(out.class0, 58, 40), 1);
    EXPECT_EQ(at(out.class0, 61, 40), 2);
}

TEST(SegmentationRefinerPass, APixelWithNoTakingPartClassNearIsEmpty)
{
    // Class 3 has no label: its area has no soft map near, so its sharp-edged
    // pixels get nothing.
    const ZGeneralPixelMap photo = make_photo(60, 40, [](int, int) { return 0x303030u; });
    ZGeneralPixelMap class_map(60, 40, grey8);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            class_map.inq_row(y)[x] = uint8_t(x < 20 ? 1 : 3);
    Classes classes({LT_UNLABELLED, LT_GRASS, LT_TREE, LT_ROCK});
    classes.labels.erase(3);
    SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
    Layers out(60, 40, 77);
    refine_all(refiner, class_map, out, classes);
    EXPECT_EQ(pixel(out, 45, 20), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(pixel(out, 5, 20), (Pixel{1, 255, 0, 0}));
}

namespace {

// Water everywhere, with a Sky class that has a label: what the horizon does.
struct AllWater {
    ZGeneralPixelMap photo = make_photo(64, 64, [](int, int) { return 0x806040u; });
    ZGeneralPixelMap class_map = grey(64, 64, 2);
    Classes classes{{LT_UNLABELLED, LT_SKY, LT_WATER}};

    Layers run(const Horizon& horizon, const Classes& with) const
    {
        SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
        Layers out(64, 64, 77);
        refine_all(refiner, class_map, out, with, 0, horizon);
        return out;
    }
    Layers run(const Horizon& horizon) const { return run(horizon, classes); }
};

}  // namespace

TEST(SegmentationRefinerHorizon, ALevelHorizonSplitsRowsIntoSkyBandAndWater)
{
    const AllWater scene;
    Horizon horizon;
    horizon.p1 = {0.0, 30.0};
    horizon.p2 = {63.0, 30.0};
    horizon.use = true;
    horizon.softness = 4.0;
    const Layers out = scene.run(horizon);
    struct Case {
        int y;
        Pixel expected;
    };
    // Above the band water turns to sky; in it the sky share falls from
    // 255 at the upper line (y 26) to 0 at the lower one (y 34).
    for (const Case& c : {Case{0, {1, 255, 0, 0}}, Case{26, {1, 255, 0, 0}}, Case{27, {1, 223, 2, 32}},
                          Case{30, {1, 127, 2, 128}}, Case{34, {1, 0, 2, 255}}, Case{35, {2, 255, 0, 0}},
                          Case{63, {2, 255, 0, 0}}})
        for (int x : {0, 31, 63})
            EXPECT_EQ(pixel(out, x, c.y), c.expected) << "row " << c.y << " column " << x;
}

TEST(SegmentationRefinerHorizon, ASlopedHorizonSplitsAlongItsLines)
{
    const AllWater scene;
    Horizon horizon;
    horizon.p1 = {0.0, 20.0};
    horizon.p2 = {64.0, 52.0};
    horizon.use = true;
    horizon.softness = 2.0;
    const Layers out = scene.run(horizon);
    EXPECT_EQ(pixel(out, 40, 30), (Pixel{1, 255, 0, 0}));  // the line is at y 40 there
    EXPECT_EQ(pixel(out, 10, 30), (Pixel{2, 255, 0, 0}));  // the line is at y 25 there
    // On the line itself, half and half.
    EXPECT_EQ(pixel(out, 20, 30), (Pixel{1, 127, 2, 128}));
}

TEST(SegmentationRefinerHorizon, NoBandWithoutASlopeOrWithoutSky)
{
    const AllWater scene;
    Horizon vertical;
    vertical.p1 = {30.0, 0.0};
    vertical.p2 = {30.0, 63.0};
    vertical.use = true;
    vertical.softness = 4.0;
    Horizon level = vertical;
    level.p1 = {0.0, 30.0};
    level.p2 = {63.0, 30.0};
    Classes no_sky = scene.classes;
    no_sky.records[1].enabled = false;

    const Layers points_on_a_vertical = scene.run(vertical);
    const Layers without_sky = scene.run(level, no_sky);
    for (int y : {0, 29, 30, 63})
        for (int x : {0, 29, 30, 31, 63}) {
            EXPECT_EQ(pixel(points_on_a_vertical, x, y), (Pixel{2, 255, 0, 0})) << x << "," << y;
            EXPECT_EQ(pixel(without_sky, x, y), (Pixel{2, 255, 0, 0})) << x << "," << y;
        }
}

TEST(SegmentationRefinerPass, TheSkyEdgeMovesSkyAlphaAtSharpEdgesOnly)
{
    // Sky over tree with a soft colour step across the class edge.
    const ZGeneralPixelMap photo = make_photo(64, 64, [](int, int y) {
        const int t = std::clamp((y - 26) * 255 / 12, 0, 255);
        const uint32_t blue = uint32_t(230 - t * 180 / 255), green = uint32_t(150 - t * 60 / 255);
        return blue | (green << 8) | (uint32_t(90) << 16);
    });
    ZGeneralPixelMap class_map(64, 64, grey8);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            class_map.inq_row(y)[x] = uint8_t(y < 32 ? 1 : 2);
    const Classes classes({LT_UNLABELLED, LT_SKY, LT_TREE});
    std::vector<Layers> results;
    for (double edge : {-1.0, 0.0, 1.0}) {
        SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
        results.emplace_back(64, 64);
        refine_all(refiner, class_map, results.back(), classes, 0, Horizon(), edge);
    }
    int rising = 0;
    for (int y = 0; y < 64; ++y) {
        const int in = alpha_of(results[0], 1, 20, y), plain = alpha_of(results[1], 1, 20, y),
                  out = alpha_of(results[2], 1, 20, y);
        EXPECT_LE(in, plain) << y;
        EXPECT_LE(plain, out) << y;
        rising += in < plain && plain < out;
        // Inside the classes nothing moves.
        if (y < 28 || y > 35) {
            EXPECT_TRUE(in == plain && plain == out) << y;
        }
    }
    EXPECT_GE(rising, 1);
}

TEST(SegmentationRefinerPass, SkyOnlyLeavesPixelsWithoutSkyAlone)
{
    const ZGeneralPixelMap photo = make_photo(32, 32, [](int, int) { return 0xD09050u; });
    const ZGeneralPixelMap class_map = grey(32, 32, 1);
    SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
    Layers out(32, 32, 77);
    out.class0.inq_row(5)[7] = 1;
    out.class1.inq_row(9)[3] = 1;
    refine_all(refiner, class_map, out, Classes({LT_UNLABELLED, LT_SKY}), 0, Horizon(), 0.0, true);
    EXPECT_EQ(pixel(out, 7, 5), (Pixel{1, 255, 0, 0}));
    EXPECT_EQ(pixel(out, 3, 9), (Pixel{1, 255, 0, 0}));
    EXPECT_EQ(pixel(out, 8, 5), (Pixel{77, 77, 77, 77}));
    EXPECT_EQ(pixel(out, 31, 31), (Pixel{77, 77, 77, 77}));
}

TEST(SegmentationRefinerPass, SkyShowsThroughTreesWhereThePixelIsNearTheUpperEnvelope)
{
    // Inside the TreeSky area the pixels alternate between a light sky blue
    // and a dark leaf green.
    auto light = [](int x, int y) { return ((x / 2 + y / 2) % 2) == 0; };
    const ZGeneralPixelMap photo =
        make_photo(96, 64, [&](int x, int y) { return light(x, y) ? 0xB0C8F0u : 0x183020u; });
    ZGeneralPixelMap class_map(96, 64, grey8);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            class_map.inq_row(y)[x] = uint8_t(y < 10 ? 1 : (y < 54 ? 3 : 2));
    const Classes classes({LT_UNLABELLED, LT_SKY, LT_TREE, LT_TREE_SKY});
    SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
    Layers out(96, 64);
    refine_all(refiner, class_map, out, classes);
    int sky = 0, tree = 0, checked = 0;
    for (int y = 20; y < 44; ++y)
        for (int x = 10; x < 86; ++x) {
            ++checked;
            if (light(x, y))
                sky += at(out.class0, x, y) == 1 && at(out.alpha0, x, y) > 200;
            else
                tree += at(out.class0, x, y) == 2 && at(out.alpha0, x, y) > 200;
        }
    EXPECT_GT(sky, checked * 45 / 100);
    EXPECT_GT(tree, checked * 45 / 100);
}

TEST(SegmentationRefinerPass, PaintedSmallObjectsOfAnUntypicalColourLoseTheirAlpha)
{
    // Grass with a patch of red flowers; the flowers are painted as small
    // objects, and so are the grass pixels between them.
    auto flower = [](int x, int y) { return x >= 20 && x < 28 && y >= 20 && y < 28 && (x + y) % 2 == 0; };
    const ZGeneralPixelMap photo = make_photo(64, 64, [&](int x, int y) { return flower(x, y) ? 0x2020E0u : 0x30A040u; });
    const ZGeneralPixelMap class_map = grey(64, 64, 1);
    const Classes classes({LT_UNLABELLED, LT_GRASS});
    SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
    Layers out(64, 64);
    refine_all(refiner, class_map, out, classes);
    for (int y = 18; y < 30; ++y)
        for (int x = 18; x < 30; ++x)
            refiner.inq_small_objects().inq_row(y)[x] = 255;
    refiner.rebuild_small_object_tables();
    // A grass pixel painted half-way (not counted by the table).
    refiner.inq_small_objects().inq_row(40)[40] = 128;
    refine_all(refiner, class_map, out, classes);
    EXPECT_EQ(pixel(out, 22, 22), (Pixel{1, 0, 0, 0}));
    EXPECT_EQ(pixel(out, 5, 5), (Pixel{1, 255, 0, 0}));
    EXPECT_GT(at(out.alpha0, 40, 40), 60);
    EXPECT_LT(at(out.alpha0, 40, 40), 255);
}
