// Soft class maps: how far the hard class masks spread across an edge for
// the painted softness, and the build area that gives the spread its margin.
#include "scene/refine/SegmentationRefiner.h"

#include "tests/scene/support/RefineScene.h"

#include "vision/segmentation/pipelines/LabelType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>

using namespace refine_test;
using namespace TavikVisionLib;

namespace {

// Class 1 left of column edge, class 2 from it on, over a plain photo.
struct VerticalEdge {
    int width, height, edge;
    ZGeneralPixelMap photo;
    ZGeneralPixelMap class_map;
    Classes classes{{LT_UNLABELLED, LT_TREE, LT_GRASS}};

    VerticalEdge(int w, int h, int e)
        : width(w), height(h), edge(e), photo(make_photo(w, h, [](int, int) { return 0x506070u; })),
          class_map(w, h, grey8)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                class_map.inq_row(y)[x] = uint8_t(x < e ? 1 : 2);
    }

    const ZGeneralPixelMap& soft(const SegmentationRefiner& refiner, int c) const
    {
        return *refiner.inq_class_models()[size_t(c)].soft_map;
    }

    void refine(SegmentationRefiner& refiner, ZIntRect dirty = ZIntRect()) const
    {
        Layers out(width, height);
        refine_all(refiner, class_map, out, classes, 0, Horizon(), 0.0, false, dirty);
    }
};

}  // namespace

TEST(SegmentationRefinerBuildArea, GrowsBy254AndAlignsTo128InsideTheMap)
{
    const ZGeneralPixelMap class_map = grey(1000, 700, 0);
    struct Case {
        ZIntRect dirty;
        double reach;
        ZIntRect area;
    };
    const Case cases[] = {
        {ZIntRect(400, 300, 420, 310), 75.0, ZIntRect(128, 0, 768, 640)},
        {ZIntRect(0, 0, 10, 10), 75.0, ZIntRect(0, 0, 384, 384)},
        {ZIntRect(900, 600, 1000, 700), 75.0, ZIntRect(640, 256, 1000, 700)},
        {ZIntRect(401, 301, 402, 302), 1.0, ZIntRect(401, 301, 402, 302)},
        {ZIntRect(401, 301, 402, 302), 2.0, ZIntRect(398, 298, 404, 304)},
    };
    for (const Case& c : cases) {
        const ZIntRect area = SegmentationRefiner::inq_build_area(c.dirty, class_map, c.reach);
        EXPECT_EQ(area.x0, c.area.x0) << c.dirty.x0 << " reach " << c.reach;
        EXPECT_EQ(area.y0, c.area.y0) << c.dirty.x0 << " reach " << c.reach;
        EXPECT_EQ(area.x1, c.area.x1) << c.dirty.x0 << " reach " << c.reach;
        EXPECT_EQ(area.y1, c.area.y1) << c.dirty.x0 << " reach " << c.reach;
    }
}

TEST(SegmentationRefinerSoftMaps, NeutralSoftnessBlursOneWorkingPixel)
{
    // Softness 10 spreads 750 at level 0: the 3 x 3 fine blur alone (side
    // weight 132, diagonal 89, centre 255), nothing from coarser levels.
    const VerticalEdge scene(300, 200, 150);
    SegmentationRefiner refiner(scene.photo, 0, nullptr, nullptr);
    scene.refine(refiner);
    const ZGeneralPixelMap& left = scene.soft(refiner, 1);
    const ZGeneralPixelMap& right = scene.soft(refiner, 2);
    for (int y : {0, 1, 100, 199}) {
        EXPECT_EQ(at(left, 148, y), 255) << y;
        EXPECT_EQ(at(left, 149, y), 185) << y;
        EXPECT_EQ(at(left, 150, y), 69) << y;
        EXPECT_EQ(at(left, 151, y), 0) << y;
        EXPECT_EQ(at(right, 149, y), 69) << y;
        EXPECT_EQ(at(right, 150, y), 185) << y;
    }
}

TEST(SegmentationRefinerSoftMaps, NeutralSoftnessBlursLevelsOneToThreeAndCopiesFromLevelFour)
{
    // Softness 10 gives v = 10 x 75 / 2^b: 375, 187 and 93 at levels 1 to
    // 3, each a 3 x 3 blur of that level's mask with side weight
    // 65025 / (132651000 / v^2 + 255) and diagonal weight
    // 65025 / (2 x 132651000 / v^2 + 255) around a centre of 255:
    //   v = 375: 54 and 30, total 591; the last column of class 1 keeps
    //            255 (255 + 3 x 54 + 2 x 30) / 591 = 205, the first of
    //            class 2 gets 255 (54 + 2 x 30) / 591 = 49;
    //   v = 187: 16 and 8, total 351: 231 and 23;
    //   v =  93:  4 and 2, total 279: 247 and 7.
    // From level 4 on v = 46 is below 64: the mask itself, 255 and 0.
    const VerticalEdge scene(256, 160, 128);
    SegmentationRefiner refiner(scene.photo, 0, nullptr, nullptr);
    refiner.set_keep_soft_levels(true);
    scene.refine(refiner);
    const struct {
        int level, last, first;
    } levels[] = {{1, 205, 49}, {2, 231, 23}, {3, 247, 7}, {4, 255, 0}, {5, 255, 0}, {6, 255, 0}};
    for (const auto& l : levels) {
        SCOPED_TRACE(l.level);
        const ZGeneralPixelMap* left = refiner.inq_kept_soft_level(1, l.level);
        const ZGeneralPixelMap* right = refiner.inq_kept_soft_level(2, l.level);
        ASSERT_TRUE(left && right);
        ASSERT_EQ(left->inq_width(), 256 >> l.level);
        const int edge = 128 >> l.level;
        for (int y : {0, left->inq_height() / 2, left->inq_height() - 1}) {
            EXPECT_EQ(at(*left, edge - 2, y), 255) << y;
            EXPECT_EQ(at(*left, edge - 1, y), l.last) << y;
            EXPECT_EQ(at(*left, edge, y), l.first) << y;
            EXPECT_EQ(at(*left, edge + 1, y), 0) << y;
            EXPECT_EQ(at(*right, edge - 1, y), l.first) << y;
            EXPECT_EQ(at(*right, edge, y), l.last) << y;
        }
    }
    // Nothing is kept once keeping is off.
    refiner.set_keep_soft_levels(false);
    EXPECT_EQ(refiner.inq_kept_soft_level(1, 1), nullptr);
    scene.refine(refiner);
    EXPECT_EQ(refiner.inq_kept_soft_level(1, 1), nullptr);
}

TEST(SegmentationRefinerSoftMaps, SoftnessZeroGivesTheHardMaskExactly)
{
    std::mt19937 random(7);
    const ZGeneralPixelMap photo = make_photo(90, 70, [](int, int) { return 0u; });
    ZGeneralPixelMap class_map(90, 70, grey8);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x)
            class_map.inq_row(y)[x] = uint8_t(1 + random() % 3);
    SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
    refiner.inq_edge_softness().fill_grey_all(0);
    Layers out(90, 70);
    refine_all(refiner, class_map, out, Classes({LT_UNLABELLED, LT_TREE, LT_GRASS, LT_ROCK}));
    for (int c = 1; c <= 3; ++c)
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 90; ++x)
                ASSERT_EQ(at(*refiner.inq_class_models()[size_t(c)].soft_map, x, y),
                          at(class_map, x, y) == c ? 255 : 0)
                    << "class " << c << " at " << x << "," << y;
}

TEST(SegmentationRefinerSoftMaps, FullSoftnessSpreadsEdgesOverTheReach)
{
    const VerticalEdge scene(400, 160, 200);
    SegmentationRefiner refiner(scene.photo, 0, nullptr, nullptr);
    refiner.inq_edge_softness().fill_grey_all(255);
    scene.refine(refiner);
    const ZGeneralPixelMap& left = scene.soft(refiner, 1);
    // A falling ramp tens of pixels wide, the two classes summing to about
    // full membership.
    int ramp = 0;
    for (int x = 100; x < 300; ++x) {
        const int v = at(left, x, 80);
        EXPECT_LE(v, at(left, x - 1, 80) + 1) << x;
        ramp += v > 12 && v < 243;
        // Every level truncates its share.
        const int sum = v + at(scene.soft(refiner, 2), x, 80);
        EXPECT_LE(sum, 255) << x;
        EXPECT_GE(sum, 243) << x;
    }
    EXPECT_GT(ramp, 40);
    EXPECT_GT(at(left, 190, 80), 128);
    EXPECT_LT(at(left, 210, 80), 128);
}

TEST(SegmentationRefinerSoftMaps, OnlyTheDirtyRectangleIsRewrittenAndItsMarginCounts)
{
    const VerticalEdge scene(300, 200, 150);
    SegmentationRefiner refiner(scene.photo, 0, nullptr, nullptr);
    refiner.inq_edge_softness().fill_grey_all(255);
    scene.refine(refiner);
    const ZGeneralPixelMap before(scene.soft(refiner, 1));

    // A dirty rectangle that holds class 2 only still gets the ramp of class
    // 1, which lies outside it, from the build area's margin.
    refiner.inq_class_models()[1].soft_map->fill_grey_all(0);
    scene.refine(refiner, ZIntRect(160, 90, 190, 110));
    const ZGeneralPixelMap& after = scene.soft(refiner, 1);
    for (int x = 160; x < 190; ++x)
        EXPECT_EQ(at(after, x, 100), at(before, x, 100)) << x;
    EXPECT_GT(at(after, 160, 100), 0);
    EXPECT_EQ(at(after, 150, 100), 0);
    EXPECT_EQ(at(after, 160, 80), 0);
}

TEST(SegmentationRefinerSoftMaps, SmallMapsStopAtTheirLastLevel)
{
    // 40 x 24 working pixels have six levels (the last 2 x 1), fewer than
    // the reach asks for. Softness 40 still gives a ramp; 255 spreads the
    // edge over the whole map, flat; both the same on one band or many.
    const VerticalEdge scene(40, 24, 20);
    for (int softness : {40, 255}) {
        std::vector<std::unique_ptr<ZGeneralPixelMap>> left;
        for (int bands : {1, 0}) {
            SegmentationRefiner refiner(scene.photo, 0, nullptr, nullptr);
            refiner.set_band_count(bands);
            refiner.inq_edge_softness().fill_grey_all(softness);
            scene.refine(refiner);
            left.push_back(std::make_unique<ZGeneralPixelMap>(scene.soft(refiner, 1)));
            for (int x = 0; x < 40; ++x) {
                const int sum = at(*left.back(), x, 12) + at(scene.soft(refiner, 2), x, 12);
                EXPECT_LE(sum, 255) << x;
                EXPECT_GE(sum, 243) << x;
            }
        }
        for (int y = 0; y < 24; ++y)
            ASSERT_EQ(0, std::memcmp(left[0]->inq_row(y), left[1]->inq_row(y), 40)) << softness << " row " << y;
        const ZGeneralPixelMap& map = *left[0];
        if (softness == 40) {
            EXPECT_GT(at(map, 5, 12), at(map, 35, 12) + 60);
            for (int x = 1; x < 40; ++x)
                EXPECT_LE(at(map, x, 12), at(map, x - 1, 12) + 1) << x;
        } else {
            for (int x = 0; x < 40; ++x)
                EXPECT_EQ(at(map, x, 12), at(map, 0, 0)) << x;
        }
    }
}

TEST(SegmentationRefinerSoftMaps, ABuildReachesOnlyTheLevelsItsEdgesRead)
{
    // Three classes with ragged borders on a map larger than the build area
    // of a small dirty rectangle, whose margin then ends inside the map. A
    // build that computes each level only where the finer one reads it
    // gives the soft maps of one that computes every level over the whole
    // margin (as kept builds do), and for neutral edges does a fraction of
    // its work.
    const int w = 800, h = 600;
    const ZGeneralPixelMap photo = make_photo(w, h, [](int x, int y) { return uint32_t((x * 7 + y * 3) & 0xFFFFFF); });
    ZGeneralPixelMap class_map(w, h, grey8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double ridge = 300 + 40 * std::sin(x * 0.05) + 9 * std::sin(x * 0.9);
            class_map.inq_row(y)[x] = uint8_t(y < ridge ? 1 : (x + y / 3 < 620 ? 2 : 3));
        }
    const Classes classes({LT_UNLABELLED, LT_SKY, LT_TREE, LT_GRASS});
    const ZIntRect dirty(430, 270, 470, 330);
    // The softness: neutral; painted wide in a band across the dirty
    // rectangle; 255 everywhere.
    for (int painting = 0; painting < 3; ++painting) {
        SCOPED_TRACE(painting);
        SegmentationRefiner::SoftBuildWork work[2];
        std::vector<ZGeneralPixelMap> soft[2];
        for (int keep = 0; keep < 2; ++keep) {
            SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
            if (painting == 1)
                refiner.inq_edge_softness().fill_grey(255, ZIntRect(0, 250, w, 290));
            if (painting == 2)
                refiner.inq_edge_softness().fill_grey_all(255);
            refiner.set_keep_soft_levels(keep == 1);
            Layers out(w, h);
            refine_all(refiner, class_map, out, classes, 0, Horizon(), 0.0, false, dirty);
            work[keep] = refiner.inq_last_soft_build_work();
            for (int c = 1; c <= 3; ++c)
                soft[keep].emplace_back(*refiner.inq_class_models()[size_t(c)].soft_map);
        }
        for (int c = 0; c < 3; ++c)
            for (int y = dirty.y0; y < dirty.y1; ++y)
                ASSERT_EQ(0, std::memcmp(soft[0][size_t(c)].inq_row(y) + dirty.x0,
                                         soft[1][size_t(c)].inq_row(y) + dirty.x0, size_t(dirty.inq_width())))
                    << "class " << c + 1 << " row " << y;
        EXPECT_LE(work[0].soft_pixels, work[1].soft_pixels);
        EXPECT_LE(work[0].mask_pixels, work[1].mask_pixels);
        if (painting == 0) {
            // Only the classes one pixel around the rectangle are built.
            std::set<int> there;
            for (int y = dirty.y0 - 1; y <= dirty.y1; ++y)
                for (int x = dirty.x0 - 1; x <= dirty.x1; ++x)
                    there.insert(at(class_map, x, y));
            EXPECT_EQ(work[0].soft_pixels, int64_t(dirty.inq_width()) * dirty.inq_height() * int64_t(there.size()));
            EXPECT_EQ(work[0].edge_pixels, 0);
            EXPECT_GT(work[1].soft_pixels, work[0].soft_pixels * 5 / 4);
        } else {
            // The wide edges reach the coarsest level.
            EXPECT_GT(work[0].edge_pixels, 0);
            EXPECT_GT(work[0].soft_pixels, int64_t(dirty.inq_width()) * dirty.inq_height() * 3);
        }
    }
}
