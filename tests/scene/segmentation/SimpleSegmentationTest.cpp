// The label and scribble engine: working level and coarse shift, labels
// and their classes (companions, the limits), the class masks' sampling,
// and a label scribble grown by the brush on a picture with trained data.
#include "scene/segmentation/SimpleSegmentation.h"

#include "tests/scene/brush/BrushTestScene.h"
#include "tests/scene/support/RefineScene.h"
#include "tests/vision/segmentation/pipelines/SegmentationDataFolder.h"
#include "tests/vision/support/ReportCapture.h"

#include "scene/brush/ScribbleBrush.h"
#include "tests/support/SourceFolder.h"
#include "vision/segmentation/pipelines/InteractiveSPSegmentation.h"
#include "vision/segmentation/pipelines/VWorkingImage.h"
#include "vision/segmentation/scribbled/VScribbledSegmentationChanges.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstring>

using namespace brush_test;
using namespace TavikVisionLib;

namespace {

// A picture without trained data: enough for labels, classes and masks.
struct Fresh {
    ZGeneralPixelMap picture = brush_test::picture(64, 48, [](int x, int y) { return uint32_t(x * 3 + y * 700); });
    SimpleSegmentation engine;
    Fresh() { engine.set_image(picture); }
};

// A dark green lower band with a ragged top under a light blue sky,
// 160 x 120.
ZGeneralPixelMap sky_over_grass()
{
    return brush_test::picture(160, 120, [](int x, int y) { return y > 70 + (x % 7) ? 0x206020u : 0xE0B090u; });
}

}  // namespace

TEST(SimpleSegmentation, WorkingLevelAndCoarseShift)
{
    struct Case {
        int w, h, level, shift;
    };
    const Case cases[] = {{1000, 1000, 0, 1}, {1001, 800, 1, 1}, {4000, 3000, 2, 3}, {2000, 1000, 1, 1},
                          {640, 500, 0, 0},   {640, 501, 0, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(VWorkingImage::inq_working_level(c.w, c.h), c.level) << c.w << " x " << c.h;
        EXPECT_EQ(SimpleSegmentation::inq_coarse_shift(c.h), c.shift) << c.h;
    }
    EXPECT_EQ(SimpleSegmentation::inq_coarse_shift(3000), 3);
    ZGeneralPixelMap big = grey(2000, 1000, 0);
    big.convert_to_colour();
    SimpleSegmentation engine;
    engine.set_image(big);
    EXPECT_EQ(engine.inq_working_level(), 1);
    EXPECT_EQ(engine.inq_coarse_shift(), 1);
    EXPECT_EQ(engine.inq_class_map()->inq_width(), 1000);
    EXPECT_EQ(engine.inq_class_map()->inq_height(), 500);
}

TEST(SimpleSegmentation, FreshPictureAndSkyLabelWithItsCompanion)
{
    Fresh f;
    ASSERT_EQ(f.engine.inq_n_labels(), 1);
    ASSERT_EQ(f.engine.inq_n_classes(), 1);
    EXPECT_EQ(f.engine.inq_label_pos(0), ZIntPoint(-1, -1));
    EXPECT_EQ(f.engine.inq_label_type(0), LT_UNLABELLED);
    EXPECT_EQ(f.engine.inq_error(), QStringLiteral("No error"));

    EXPECT_EQ(f.engine.add_label(10, 5, LT_SKY), 2);
    ASSERT_EQ(f.engine.inq_n_classes(), 3);
    EXPECT_EQ(f.engine.inq_class_type(1), LT_SKY);
    EXPECT_EQ(f.engine.inq_class_type(2), LT_SILHOUETTE_SKY);
    EXPECT_EQ(f.engine.inq_label_type(1), LT_SILHOUETTE_SKY);
    EXPECT_EQ(f.engine.inq_label_pos(1), ZIntPoint(-1, -1));
    EXPECT_EQ(f.engine.inq_label_class(1), 2);
    EXPECT_EQ(f.engine.inq_label_class(2), 1);
    EXPECT_EQ(f.engine.inq_label(2).id, 2);
    EXPECT_TRUE(f.engine.inq_label(2).pending);
    // A second Sky label joins the class; no second companion.
    EXPECT_EQ(f.engine.add_label(30, 6, LT_SKY), 3);
    EXPECT_EQ(f.engine.inq_n_classes(), 3);
    EXPECT_EQ(f.engine.inq_label_class(3), 1);
    EXPECT_EQ(f.engine.inq_silhouette_sky_label(), 1);
}

TEST(SimpleSegmentation, TreeLabelsCompanionsAndDisabling)
{
    Fresh f;
    // TreeSky without any Sky label is not reported.
    const int tree = f.engine.add_label(5, 40, LT_TREE);
    EXPECT_EQ(tree, 2);
    EXPECT_EQ(f.engine.inq_label_type(1), LT_TREE_SKY);
    EXPECT_EQ(f.engine.inq_tree_sky_label(), -1);
    const int sky = f.engine.add_label(5, 2, LT_SKY);
    EXPECT_EQ(f.engine.inq_tree_sky_label(), 1);

    // Disabling the only Sky label disables its class and the TreeSky
    // label, not the SilhouetteSky one.
    f.engine.disable_label(sky);
    EXPECT_FALSE(f.engine.is_class_enabled(f.engine.inq_label_class(sky)));
    EXPECT_FALSE(f.engine.inq_label_active(1));
    EXPECT_FALSE(f.engine.is_class_enabled(f.engine.inq_label_class(1)));
    EXPECT_NE(f.engine.inq_silhouette_sky_label(), -1);

    // With every Tree label disabled a new Tree label gets a new class and
    // the TreeSky label comes back.
    f.engine.disable_label(tree);
    const int n_classes = f.engine.inq_n_classes();
    const int again = f.engine.add_label(6, 41, LT_TREE);
    EXPECT_EQ(f.engine.inq_n_classes(), n_classes + 1);
    EXPECT_NE(f.engine.inq_label_class(again), f.engine.inq_label_class(tree));
    EXPECT_TRUE(f.engine.inq_label_active(1));
    EXPECT_TRUE(f.engine.is_class_enabled(f.engine.inq_label_class(1)));
    // Enabling a Tree label enables the TreeSky label too.
    f.engine.disable_label(1);
    f.engine.enable_label(tree);
    EXPECT_TRUE(f.engine.inq_label_active(1));
}

TEST(SimpleSegmentation, LabelAndClassLimits)
{
    const QString message = QStringLiteral("SimpleSegmentation::add_label -- maximum number of allowed labels (256) reached \n");
    {
        Fresh f;
        // A Sky label brings its companion: both count.
        f.engine.add_label(1, 1, LT_SKY);
        int last = 0;
        while (f.engine.inq_n_labels() < 256)
            last = f.engine.add_label(2, 2, LT_GRASS);
        EXPECT_EQ(last, 255);
        EXPECT_EQ(f.engine.add_label(3, 3, LT_GRASS), -1);
        EXPECT_EQ(f.engine.inq_n_labels(), 256);
        EXPECT_EQ(f.engine.inq_error(), message);
    }
    {
        // Disabled classes are not reused: class 255 would be reached with
        // 255 labels; it is refused the same way.
        Fresh f;
        while (f.engine.inq_n_classes() < SimpleSegmentation::max_classes) {
            const int k = f.engine.add_label(2, 2, LT_ROCK);
            ASSERT_GE(k, 0);
            f.engine.disable_label(k);
        }
        EXPECT_EQ(f.engine.inq_n_labels(), 255);
        EXPECT_EQ(f.engine.add_label(4, 4, LT_ROCK), -1);
        EXPECT_EQ(f.engine.inq_n_classes(), 255);
        EXPECT_EQ(f.engine.inq_error(), message);
    }
}

TEST(SimpleSegmentation, FullSizeLayersWaitForTheFirstRefine)
{
    // Until a refine writes them the full-size layers would hold class 0 at
    // full weight everywhere: an opened picture keeps only its working maps,
    // and its masks and labels read as those layers would.
    Fresh f;
    ASSERT_NE(f.engine.inq_class_map(), nullptr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(f.engine.inq_class_layer(i), nullptr) << i;
        EXPECT_EQ(f.engine.inq_alpha_layer(i), nullptr) << i;
    }
    for (const ZPixelType type : {grey8, grey16})
        for (int c = 0; c < 2; ++c) {
            ZGeneralPixelMap mask(5, 4, type);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x) {
                    if (type == grey8)
                        mask.inq_row(y)[x] = 99;
                    else
                        reinterpret_cast<uint16_t*>(mask.inq_row(y))[x] = 99;
                }
            // Three rows and columns of the rectangle fit the target; the
            // rest of the target stays as it was.
            f.engine.render_class_mask(c, 1, mask, ZIntRect(30, 20, 33, 23));
            const int inside = c == 0 ? 255 : 0;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x) {
                    const int expected = x < 3 && y < 3 ? inside : 99;
                    const int got = type == grey8 ? mask.inq_row(y)[x]
                                                  : reinterpret_cast<const uint16_t*>(mask.inq_row(y))[x];
                    EXPECT_EQ(got, type == grey8 || expected == 99 ? expected : expected * 257)
                        << "class " << c << " at " << x << "," << y;
                }
        }
    EXPECT_EQ(f.engine.inq_label_at(10, 10), 0);
    EXPECT_EQ(f.engine.inq_label_at(64, 10), 0);

    f.engine.add_label(10, 5, LT_GRASS);
    f.engine.mark_refine_area(ZIntRect(0, 0, 64, 48), false);
    f.engine.refine(ZDoublePoint(), ZDoublePoint(), false, 1.0, 0.0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(f.engine.inq_class_layer(i), nullptr) << i;
        EXPECT_EQ(f.engine.inq_class_layer(i)->inq_width(), 64);
        EXPECT_EQ(f.engine.inq_alpha_layer(i)->inq_height(), 48);
    }
}

TEST(SimpleSegmentation, ClassMasksSumTheClassAlphaOfBothLayersAtTheirLevel)
{
    Fresh f;
    // The layers are made by the first refine.
    f.engine.mark_refine_area(ZIntRect(0, 0, 1, 1), false);
    f.engine.refine(ZDoublePoint(), ZDoublePoint(), false, 1.0, 0.0);
    ZGeneralPixelMap classes0(64, 48, grey8), alpha0(64, 48, grey8), classes1(64, 48, grey8), alpha1(64, 48, grey8);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            // The layers are kept in tiles of 32 x 32: over the top left
            // one all four layers are one value each, and over the top
            // right one the second layer's alpha alone.
            const bool one_tile = x < 32 && y < 32;
            classes0.inq_row(y)[x] = uint8_t(one_tile ? 1 : (x + y) % 3);
            alpha0.inq_row(y)[x] = uint8_t(one_tile ? 200 : x * 5 + y);
            classes1.inq_row(y)[x] = uint8_t(one_tile ? 2 : (x * y) % 3);
            alpha1.inq_row(y)[x] = uint8_t(y < 32 ? 60 : y * 4);
        }
    refine_test::copy_into(classes0, *f.engine.inq_class_layer(0));
    refine_test::copy_into(alpha0, *f.engine.inq_alpha_layer(0));
    refine_test::copy_into(classes1, *f.engine.inq_class_layer(1));
    refine_test::copy_into(alpha1, *f.engine.inq_alpha_layer(1));
    // Level 2 reads every fourth pixel; level 0 every pixel, across the
    // layers' right and bottom edges (which repeat) and from the left edge
    // on; the target may be larger than the rectangle. Rows of levels 1 and
    // 2 that stay inside the layers are read sixteen pixels at a time, with
    // the pixels past the last sixteen one by one.
    const struct {
        int level;
        ZIntRect rect;
        int target_w, target_h;
    } cases[] = {{2, ZIntRect(3, 2, 8, 6), 5, 4},
                 {2, ZIntRect(0, 0, 16, 12), 16, 12},
                 {1, ZIntRect(0, 1, 32, 24), 32, 23},
                 {1, ZIntRect(1, 3, 31, 7), 30, 4},
                 {0, ZIntRect(0, 40, 64, 48), 64, 8},
                 {0, ZIntRect(3, 2, 60, 34), 57, 32},
                 {0, ZIntRect(5, 3, 71, 9), 70, 7},
                 {0, ZIntRect(17, 46, 40, 50), 23, 4},
                 {1, ZIntRect(-2, 0, 33, 3), 35, 3}};
    for (const auto& k : cases)
        for (int c : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "level " << k.level << " from " << k.rect.x0 << "," << k.rect.y0
                                            << " class " << c);
            ZGeneralPixelMap mask = grey(k.target_w, k.target_h, 99);
            ZGeneralPixelMap wide(k.target_w, k.target_h, grey16);
            f.engine.render_class_mask(c, k.level, mask, k.rect);
            f.engine.render_class_mask(c, k.level, wide, k.rect);
            for (int y = 0; y < k.target_h; ++y)
                for (int x = 0; x < k.target_w; ++x) {
                    if (x >= k.rect.inq_width() || y >= k.rect.inq_height()) {
                        EXPECT_EQ(at(mask, x, y), 99) << x << "," << y;
                        continue;
                    }
                    const int fx = std::clamp((k.rect.x0 + x) * (1 << k.level), 0, 63);
                    const int fy = std::clamp((k.rect.y0 + y) * (1 << k.level), 0, 47);
                    const int want = std::min((at(classes0, fx, fy) == c ? at(alpha0, fx, fy) : 0) +
                                                  (at(classes1, fx, fy) == c ? at(alpha1, fx, fy) : 0),
                                              255);
                    ASSERT_EQ(at(mask, x, y), want) << x << "," << y;
                    ASSERT_EQ(reinterpret_cast<const uint16_t*>(wide.inq_row(y))[x], want * 257) << x << "," << y;
                }
        }
}

TEST(SimpleSegmentation, LabelScribbleGrowsThroughTheBrushAndBecomesSeeds)
{
    ReportCapture reports;  // timing lines and the library's notes
    const ZGeneralPixelMap picture = sky_over_grass();
    SimpleSegmentation engine;
    ASSERT_TRUE(engine.init(seg_data::folder()));
    engine.set_image(picture);
    ASSERT_TRUE(engine.pre_process());
    const int sky = engine.add_label(80, 20, LT_SKY);
    const int grass = engine.add_label(80, 100, LT_GRASS);
    ASSERT_GE(sky, 0);
    ASSERT_GE(grass, 0);
    VScribbledSegmentationChanges seeds_sky, seeds_grass;
    engine.apply_label_seed(sky, seeds_sky);
    engine.apply_label_seed(grass, seeds_grass);
    EXPECT_EQ(at(engine.inq_brush()->inq_seed_map(), 80, 100), grass + 1);
    ZIntRect changed;
    std::set<int> classes;

    // A grass scribble across the band before the labels are classified:
    // all the class the map gets comes from the brush.
    const int grass_class = engine.start_scribble(20, 95, grass);
    EXPECT_EQ(grass_class, engine.inq_label_class(grass));
    EXPECT_TRUE(engine.is_scribbling());
    int64_t steps = 0;
    for (int x = 30; x < 150; x += 10, ++steps)
        engine.continue_scribble(x, 95);
    engine.continue_scribble(500, 95);  // outside: ignored
    engine.update(changed, classes);
    EXPECT_FALSE(changed.is_empty());
    EXPECT_EQ(classes, std::set<int>{0});
    int grown = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            grown += at(*engine.inq_class_map(), x, y) == grass_class;
    EXPECT_GT(grown, 500);
    // The preview refine during the stroke works in coarse blocks.
    engine.refine(ZDoublePoint(0, 60), ZDoublePoint(160, 60), false, 1.0, 0.0);
    EXPECT_FALSE(engine.inq_coarse_area().is_empty());
    VScribbledSegmentationChanges scribble;
    engine.commit_scribble(scribble);
    EXPECT_FALSE(engine.is_scribbling());
    ASSERT_TRUE(scribble.stroke_map);
    EXPECT_EQ(scribble.label_index, grass);
    ASSERT_FALSE(scribble.seed_pixels.empty());
    for (const auto& p : scribble.seed_pixels)
        ASSERT_EQ(at(engine.inq_brush()->inq_seed_map(), p.first, p.second), grass + 1);
    // Undo clears the scribble's seeds; the label's own stays.
    engine.undo_changes(scribble, -1);
    for (const auto& p : scribble.seed_pixels) {
        if (!(p.first == 80 && p.second == 100)) {
            ASSERT_EQ(at(engine.inq_brush()->inq_seed_map(), p.first, p.second), 0);
        }
    }
    // Redo seeds them again.
    engine.commit_scribble(scribble);
    EXPECT_EQ(at(engine.inq_brush()->inq_seed_map(), scribble.seed_pixels[0].first, scribble.seed_pixels[0].second),
              grass + 1);
    // The labels' classification and the full refine after the stroke.
    engine.update(changed, classes);
    EXPECT_FALSE(changed.is_empty());
    engine.refine(ZDoublePoint(0, 60), ZDoublePoint(160, 60), false, 1.0, 0.0);
    EXPECT_TRUE(engine.inq_refine_area().is_empty());
    EXPECT_TRUE(engine.inq_coarse_area().is_empty());
    EXPECT_EQ(engine.inq_label_class_at(100, 110), grass_class);
}

// The class at a point is the one its labels gave it, whether or not the
// masks were refined since they were placed: a stroke started there extends
// that class, and must not depend on whether something drew the masks in
// between.
TEST(SimpleSegmentation, TheClassAtAPointFollowsNewLabelsBeforeTheNextRefine)
{
    ReportCapture reports;  // timing lines and the library's notes
    const ZGeneralPixelMap picture = sky_over_grass();
    SimpleSegmentation engine;
    ASSERT_TRUE(engine.init(seg_data::folder()));
    engine.set_image(picture);
    ASSERT_TRUE(engine.pre_process());
    ZIntRect changed;
    std::set<int> classes;
    engine.update(changed, classes);
    // The masks drawn once before any label: every point unlabelled.
    engine.mark_refine_area(ZIntRect(0, 0, 160, 120), false);
    engine.refine(ZDoublePoint(0, 60), ZDoublePoint(160, 60), false, 1.0, 0.0);
    EXPECT_TRUE(engine.inq_refine_area().is_empty());
    EXPECT_EQ(engine.inq_label_class_at(80, 20), 0);
    EXPECT_EQ(engine.inq_label_class_at(80, 100), 0);

    const int sky = engine.add_label(80, 20, LT_SKY);
    const int grass = engine.add_label(80, 100, LT_GRASS);
    ASSERT_GE(sky, 0);
    ASSERT_GE(grass, 0);
    engine.update(changed, classes);
    ASSERT_FALSE(engine.inq_refine_area().is_empty());
    EXPECT_EQ(engine.inq_label_class_at(80, 20), engine.inq_label_class(sky));
    EXPECT_EQ(engine.inq_label_class_at(80, 100), engine.inq_label_class(grass));
    EXPECT_EQ(engine.inq_label_at(80, 20), sky);

    // Refined: the masks say the same.
    engine.refine(ZDoublePoint(0, 60), ZDoublePoint(160, 60), false, 1.0, 0.0);
    EXPECT_TRUE(engine.inq_refine_area().is_empty());
    EXPECT_EQ(engine.inq_label_class_at(80, 20), engine.inq_label_class(sky));
    EXPECT_EQ(engine.inq_label_class_at(80, 100), engine.inq_label_class(grass));
}

TEST(SimpleSegmentation, ClassMapFollowsTheSuperpixelsBelowFullResolution)
{
    ReportCapture reports;
    // 1,200 x 400: working level 1, so the class map's pixels are not the
    // picture's. Sky over a band of grass, with some texture.
    const ZGeneralPixelMap picture = brush_test::picture(1200, 400, [](int x, int y) {
        const uint32_t n = uint32_t((x * 37 + y * 91) % 13);
        return y > 250 + (x % 40) ? 0x206020u + n : 0xE0B090u - n;
    });
    SimpleSegmentation engine;
    ASSERT_TRUE(engine.init(seg_data::folder()));
    engine.set_image(picture);
    ASSERT_TRUE(engine.pre_process());
    ASSERT_EQ(engine.inq_working_level(), 1);
    ZIntRect changed;
    std::set<int> classes;
    for (const auto& at_type : {std::make_pair(ZIntPoint(1100, 40), int(LT_SKY)),
                                std::make_pair(ZIntPoint(100, 380), int(LT_GRASS))}) {
        const int k = engine.add_label(at_type.first.x, at_type.first.y, at_type.second);
        ASSERT_GE(k, 0);
        VScribbledSegmentationChanges seed;
        engine.apply_label_seed(k, seed);
        engine.update(changed, classes);
    }
    // Every working pixel shows the class of the label its own superpixel
    // carries, the one under the same picture point.
    const ZGeneralPixelMap& map = *engine.inq_class_map();
    int differing = 0;
    for (int y = 0; y < map.inq_height(); ++y)
        for (int x = 0; x < map.inq_width(); ++x) {
            const int id = engine.inq_sp_segmentation()->inq_label_at(x << 1, y << 1);
            const int c = id >= 0 && id < engine.inq_n_labels() ? engine.inq_label_class(id) : 0;
            differing += c != at(map, x, y);
        }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(at(map, 550, 20), engine.inq_label_class(engine.inq_n_labels() - 2));
    EXPECT_EQ(at(map, 50, 190), engine.inq_label_class(engine.inq_n_labels() - 1));
}

TEST(SimpleSegmentation, AFastStrokeRefinesOnlyAroundThePixelsItRecolours)
{
    // A fast drag grows the brush over the whole of a real photo (Path: a
    // forest over its floor, 960 x 600), though it moves few pixels to its
    // class. With neutral edges only those pixels and the few around them
    // are refined, and after the stroke the layers are those of a fresh
    // refine of the whole class map; with an edge painted wide where the
    // brush writes, the whole area written is refined.
    ReportCapture reports;  // timing lines and the library's notes
    const QImage image = QImage(inq_source_path("/data/training/photos/Path.jpg"))
                             .scaled(960, 600, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.width(), 960);
    ZGeneralPixelMap photo(960, 600, bgra8);
    for (int y = 0; y < 600; ++y)
        std::copy_n(image.constScanLine(y), 960 * 4, photo.inq_row(y));
    const ZDoublePoint left(0, 300), right(960, 300);

    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide edge" : "neutral edges");
        SimpleSegmentation engine;
        // A millisecond a reading: every drag step looks fast.
        engine.set_brush_clock([t = int64_t(0)]() mutable { return t += 1; });
        ASSERT_TRUE(engine.init(seg_data::folder()));
        engine.set_image(photo);
        ASSERT_TRUE(engine.pre_process());
        ASSERT_EQ(engine.inq_working_level(), 0);
        ASSERT_EQ(engine.inq_coarse_shift(), 1);
        const int tree = engine.add_label(480, 150, LT_TREE);
        const int grass = engine.add_label(600, 520, LT_GRASS);
        VScribbledSegmentationChanges seeds_tree, seeds_grass;
        engine.apply_label_seed(tree, seeds_tree);
        engine.apply_label_seed(grass, seeds_grass);
        ZIntRect changed;
        std::set<int> classes;
        engine.update(changed, classes);
        engine.mark_refine_area(ZIntRect(0, 0, 960, 600), false);
        engine.refine(left, right, false, 1.0, 0.0);
        if (wide) {
            engine.set_scribble_radius(10.0);
            engine.start_edge_scribble();
            engine.continue_edge_scribble(500, 420, false);
            engine.continue_edge_scribble(520, 420, false);
            engine.end_edge_scribble();
            engine.refine(left, right, false, 1.0, 0.0);
        }

        engine.start_scribble(150, 450, grass);
        int narrowed = 0;
        for (int step = 0; step < 8; ++step) {
            SCOPED_TRACE(step);
            const ZGeneralPixelMap before(*engine.inq_class_map());
            engine.continue_scribble(150 + 60 * (step + 1), 450 - 20 * step);
            engine.update(changed, classes);
            ZIntRect moved;
            for (int y = 0; y < 600; ++y)
                for (int x = 0; x < 960; ++x)
                    if (at(before, x, y) != at(*engine.inq_class_map(), x, y))
                        moved.unite(ZIntRect(x, y, x + 1, y + 1));
            const ZIntRect refined = engine.inq_refine_area();
            ZIntRect written = engine.inq_brush()->inq_stroke_rect();
            written.inflate(10);
            written.intersect(ZIntRect(0, 0, 960, 600));
            if (moved.is_empty()) {
                if (!wide)
                    EXPECT_TRUE(refined.is_empty());
            } else if (!wide) {
                ZIntRect around = moved;
                around.inflate(SegmentationRefiner::local_reach);
                around.intersect(ZIntRect(0, 0, 960, 600));
                EXPECT_EQ(refined, around);
                narrowed += int64_t(refined.inq_width()) * refined.inq_height() * 2 <
                            int64_t(written.inq_width()) * written.inq_height();
            } else {
                EXPECT_TRUE(refined.contains(moved));
                EXPECT_TRUE(refined.contains(ZIntRect(500, 420, 520, 421)));
            }
            EXPECT_EQ(changed, refined);
            engine.refine(left, right, false, 1.0, 0.0);
        }
        if (!wide)
            EXPECT_GT(narrowed, 0);
        VScribbledSegmentationChanges scribble;
        engine.commit_scribble(scribble);
        engine.update(changed, classes);
        engine.refine(left, right, false, 1.0, 0.0);
        if (wide)
            continue;

        // A fresh refine of the whole class map the stroke left.
        std::vector<RefineClassRecord> records;
        for (int c = 0; c < engine.inq_n_classes(); ++c)
            records.push_back({engine.inq_class_type(c), engine.is_class_enabled(c)});
        RefineLabelsByClass by_class;
        for (int k = 0; k < engine.inq_n_labels(); ++k)
            by_class.emplace(engine.inq_label_class(k), engine.inq_label(k));
        SegmentationRefiner fresh(photo, 0, nullptr, nullptr);
        TiledLayer layers[4] = {{960, 600, 0}, {960, 600, 0}, {960, 600, 0}, {960, 600, 0}};
        fresh.refine(*engine.inq_class_map(), layers[0], layers[1], layers[2], layers[3], 2, ZIntRect(0, 0, 960, 600),
                     records, by_class, 0, left, right, false, 1.0, 0.0, false);
        const TiledLayer* mine[4] = {engine.inq_class_layer(0), engine.inq_class_layer(1), engine.inq_alpha_layer(0),
                                     engine.inq_alpha_layer(1)};
        std::vector<uint8_t> want(960), got(960);
        for (int i = 0; i < 4; ++i)
            for (int y = 0; y < 600; ++y) {
                mine[i]->read_row(y, 0, 960, got.data());
                layers[i].read_row(y, 0, 960, want.data());
                ASSERT_EQ(got, want) << "layer " << i << " row " << y;
            }
    }
}
