// The refiner on a real photo: summer_1am of plasma-workspace-wallpapers at
// its installed size (2560 x 1600), its class map drawn from the training
// label file's regions at the working size (640 x 400), refined at full size.
#include "scene/refine/SegmentationRefiner.h"

#include "tests/scene/support/RefineScene.h"
#include "tools/vision-data/TrainingLabels.h"

#include "tests/support/SourceFolder.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace refine_test;
using namespace TavikVisionLib;

namespace {

const QString photo_file = QStringLiteral("/usr/share/wallpapers/summer_1am/contents/images/2560x1600.jpg");

struct Summer {
    ZGeneralPixelMap photo;
    LabelledPhoto labels;
    // Class index of each label type; class 0 is the unlabelled class.
    std::map<int, int> class_of_type{{LT_UNLABELLED, 0}};
    std::vector<int> type_of_class{LT_UNLABELLED};
    ZGeneralPixelMap class_map{640, 400, grey8};
    // The label file's types at full size.
    std::vector<unsigned char> truth;

    bool load()
    {
        const QImage image = QImage(photo_file).convertToFormat(QImage::Format_ARGB32);
        if (image.width() != 2560 || image.height() != 1600)
            return false;
        photo.init(2560, 1600, bgra8);
        for (int y = 0; y < 1600; ++y)
            std::copy_n(image.constScanLine(y), 2560 * 4, photo.inq_row(y));
        for (const LabelledPhoto& p :
             read_label_file(inq_source_path("") + "/data/training/labels/outdoor.json"))
            if (p.photo.endsWith("summer_1am.jpg"))
                labels = p;
        if (labels.width != 1600)
            return false;
        // The committed copy's pixels x 1.6 at full size, / 4 at the working level.
        truth = draw_label_regions(labels, 2560, 1600);
        class_map.copy_from(class_map_at(2));
        return true;
    }

    // The label file's regions as classes at working level `level`.
    ZGeneralPixelMap class_map_at(int level)
    {
        const int w = 2560 >> level, h = 1600 >> level;
        ZGeneralPixelMap map(w, h, grey8);
        const std::vector<unsigned char> working = draw_label_regions(labels, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int type = working[size_t(y) * size_t(w) + size_t(x)];
                map.inq_row(y)[x] = uint8_t(type == label_void_class ? 0 : class_index(type));
            }
        return map;
    }

    int class_index(int type)
    {
        auto found = class_of_type.find(type);
        if (found != class_of_type.end())
            return found->second;
        class_of_type[type] = int(type_of_class.size());
        type_of_class.push_back(type);
        return int(type_of_class.size()) - 1;
    }

    Classes classes() const { return Classes(type_of_class); }
    int truth_at(int x, int y) const { return truth[size_t(y) * 2560 + size_t(x)]; }
};

Summer* summer()
{
    static Summer* loaded = [] {
        auto* s = new Summer;
        if (!QFile::exists(photo_file) || !s->load()) {
            delete s;
            return static_cast<Summer*>(nullptr);
        }
        return s;
    }();
    return loaded;
}

// The sky's alpha over both layers.
int sky_alpha(const Layers& out, int sky, int x, int y)
{
    return (at(out.class0, x, y) == sky ? at(out.alpha0, x, y) : 0) +
           (at(out.class1, x, y) == sky ? at(out.alpha1, x, y) : 0);
}

}  // namespace

TEST(SegmentationRefinerPhoto, AwayFromBordersTheClassesAreTheLabelFiles)
{
    Summer* scene = summer();
    if (!scene)
        GTEST_SKIP() << "summer_1am of plasma-workspace-wallpapers is not installed";
    SegmentationRefiner refiner(scene->photo, 2, nullptr, nullptr);
    ASSERT_EQ(refiner.inq_work_width(), 640);
    ASSERT_EQ(refiner.inq_work_height(), 400);
    Layers out(2560, 1600);
    refine_all(refiner, scene->class_map, out, scene->classes());

    // Pixels more than 8 from every border of the label file's classes.
    int64_t counted = 0, agreeing = 0;
    for (int y = 8; y < 1600 - 8; y += 3)
        for (int x = 8; x < 2560 - 8; x += 3) {
            const int type = scene->truth_at(x, y);
            if (type == label_void_class)
                continue;
            bool inside = true;
            for (int dy = -8; dy <= 8 && inside; ++dy)
                for (int dx = -8; dx <= 8 && inside; ++dx)
                    inside = dx * dx + dy * dy > 64 || scene->truth_at(x + dx, y + dy) == type;
            if (!inside)
                continue;
            ++counted;
            agreeing += scene->type_of_class[size_t(at(out.class0, x, y))] == type && at(out.alpha0, x, y) > 127;
        }
    ASSERT_GT(counted, 100000);
    EXPECT_GE(double(agreeing), 0.99 * double(counted)) << agreeing << " of " << counted;
}

TEST(SegmentationRefinerPhoto, SoftnessAlongTheTreeLineWidensItsAlphaRamp)
{
    Summer* scene = summer();
    if (!scene)
        GTEST_SKIP() << "summer_1am of plasma-workspace-wallpapers is not installed";
    const int sky = scene->class_of_type.at(LT_SKY), tree = scene->class_of_type.at(LT_TREE);
    // The first tree row of every working column that has trees.
    std::vector<int> tree_top(640, -1);
    for (int x = 0; x < 640; ++x)
        for (int y = 1; y < 400 && tree_top[size_t(x)] < 0; ++y)
            if (at(scene->class_map, x, y) == tree && at(scene->class_map, x, y - 1) == sky)
                tree_top[size_t(x)] = y;

    auto ramp_widths = [&](bool painted) {
        SegmentationRefiner refiner(scene->photo, 2, nullptr, nullptr);
        if (painted)
            for (int x = 0; x < 640; ++x)
                for (int y = std::max(tree_top[size_t(x)] - 10, 0); tree_top[size_t(x)] >= 0 &&
                                                                     y < std::min(tree_top[size_t(x)] + 10, 400);
                     ++y)
                    refiner.inq_edge_softness().inq_row(y)[x] = 255;
        Layers out(2560, 1600);
        refine_all(refiner, scene->class_map, out, scene->classes());
        std::vector<int> widths;
        for (int x = 0; x < 640; x += 8) {
            if (tree_top[size_t(x)] < 0)
                continue;
            const int fx = x * 4 + 2, top = tree_top[size_t(x)] * 4;
            int width = 0;
            for (int y = std::max(top - 120, 0); y < std::min(top + 60, 1600); ++y) {
                const int a = sky_alpha(out, sky, fx, y);
                width += a > 25 && a < 230;
            }
            widths.push_back(width);
        }
        std::sort(widths.begin(), widths.end());
        return widths;
    };
    const std::vector<int> soft = ramp_widths(true), hard = ramp_widths(false);
    ASSERT_GE(soft.size(), 10u);
    EXPECT_GT(soft[soft.size() / 2], 16);
    EXPECT_GT(soft[soft.size() / 2], hard[hard.size() / 2]);
}

TEST(SegmentationRefinerPhoto, SixteenBitAndEightBitAgreeWithinOneLevel)
{
    Summer* scene = summer();
    if (!scene)
        GTEST_SKIP() << "summer_1am of plasma-workspace-wallpapers is not installed";
    const ZGeneralPixelMap wide = widened(scene->photo);
    SegmentationRefiner narrow_refiner(scene->photo, 2, nullptr, nullptr);
    SegmentationRefiner wide_refiner(wide, 2, nullptr, nullptr);
    Layers narrow(2560, 1600), deep(2560, 1600);
    // The lower half only: the colour decisions at the tree line, the
    // islands and the shore at both depths.
    const ZIntRect half(0, 200, 640, 400);
    refine_all(narrow_refiner, scene->class_map, narrow, scene->classes(), 0, Horizon(), 0.0, false, half);
    refine_all(wide_refiner, scene->class_map, deep, scene->classes(), 0, Horizon(), 0.0, false, half);
    int worst = 0;
    int64_t off_by_more = 0, off_inside = 0, compared = 0;
    for (int y = 800; y < 1600; ++y)
        for (int x = 0; x < 2560; ++x) {
            const int d = std::max(std::abs(at(narrow.alpha0, x, y) - at(deep.alpha0, x, y)),
                                   std::abs(at(narrow.alpha1, x, y) - at(deep.alpha1, x, y)));
            worst = std::max(worst, d);
            off_by_more += d > 1;
            const int a = at(narrow.alpha0, x, y);
            off_inside += d > 1 && (a == 0 || a == 255);
            ++compared;
        }
    // The 8-bit variant truncates each step to whole levels, and the odds
    // combination of the colour decision can stretch such a step to a few
    // levels at the edges it decides (the class edges lie on the photo's
    // edges, where the decision is steep); everywhere else the two agree
    // within 1.
    EXPECT_EQ(off_inside, 0);
    EXPECT_LE(double(off_by_more), 0.0015 * double(compared)) << off_by_more << " of " << compared;
    EXPECT_LE(worst, 5);
}

namespace {

// A stroke over the photo's class map: a thick line of trees from the sky
// down into the lake, across a rock of a class of its own that the line
// covers whole, so that the rock's class is left nowhere near the stroke.
struct Stroke {
    ZGeneralPixelMap before, after;
    Classes classes;
    int rock = 0;
    // The stroke's working pixels changed, grown by 3.
    ZIntRect dirty;

    explicit Stroke(Summer& scene) : before(scene.class_map), after(scene.class_map), classes(scene.classes())
    {
        std::vector<int> types = scene.type_of_class;
        rock = int(types.size());
        types.push_back(LT_ROCK);
        classes = Classes(types);
        const int tree = scene.class_of_type.at(LT_TREE);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x) {
                // Distance from the segment (200, 150) - (440, 230).
                const double t = std::clamp(((x - 200) * 240.0 + (y - 150) * 80.0) / (240.0 * 240 + 80.0 * 80), 0.0, 1.0);
                const double dx = x - (200 + 240 * t), dy = y - (150 + 80 * t);
                if ((x - 320) * (x - 320) + (y - 190) * (y - 190) <= 16)
                    before.inq_row(y)[x] = uint8_t(rock);
                if (dx * dx + dy * dy <= 49.0) {
                    after.inq_row(y)[x] = uint8_t(tree);
                    dirty.unite(ZIntRect(x, y, x + 1, y + 1));
                }
            }
        dirty.inflate(3);
    }
};

}  // namespace

TEST(SegmentationRefinerPhoto, AStrokeRefinedAloneMatchesAFullRebuild)
{
    // After a full refine of the photo, a stroke's rectangle refined alone
    // gives the soft maps and the layers (at the pixels a preview samples)
    // that a fresh refiner gives the whole stroked map at the same sample
    // level (a preview keeps the class map's borders), whether its edges
    // are neutral, painted wide along the tree line, or wide everywhere.
    Summer* scene = summer();
    if (!scene)
        GTEST_SKIP() << "summer_1am of plasma-workspace-wallpapers is not installed";
    const Stroke stroke(*scene);
    const int tree = scene->class_of_type.at(LT_TREE);
    enum Softness { neutral, tree_line, everywhere };
    for (Softness softness : {neutral, tree_line, everywhere})
        for (int sample_level : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "softness " << softness << " sample level " << sample_level);
            auto paint = [&](SegmentationRefiner& refiner) {
                ZGeneralPixelMap& edge = refiner.inq_edge_softness();
                for (int y = 1; y < 400 && softness != neutral; ++y)
                    for (int x = 0; x < 640; ++x)
                        if (softness == everywhere || (at(scene->class_map, x, y) == tree &&
                                                       at(scene->class_map, x, y - 1) != tree))
                            edge.fill_grey(255, ZIntRect(x - 8, y - 8, x + 8, y + 8).intersected(edge.inq_rect()));
            };
            SegmentationRefiner partial(scene->photo, 2, nullptr, nullptr);
            paint(partial);
            Layers partial_out(2560, 1600);
            refine_all(partial, stroke.before, partial_out, stroke.classes);
            refine_all(partial, stroke.after, partial_out, stroke.classes, sample_level, Horizon(), 0.0, false,
                       stroke.dirty);

            SegmentationRefiner full(scene->photo, 2, nullptr, nullptr);
            paint(full);
            Layers full_out(2560, 1600);
            refine_all(full, stroke.after, full_out, stroke.classes, sample_level);

            const ZIntRect& d = stroke.dirty;
            for (size_t c = 1; c < stroke.classes.records.size(); ++c)
                for (int y = d.y0; y < d.y1; ++y)
                    for (int x = d.x0; x < d.x1; ++x)
                        ASSERT_EQ(at(*partial.inq_class_models()[c].soft_map, x, y),
                                  at(*full.inq_class_models()[c].soft_map, x, y))
                            << "class " << c << " at " << x << "," << y;
            // The layers away from the rectangle's rim, where the pixel pass
            // reads soft maps from outside it.
            const int step = 1 << sample_level;
            for (int y = (d.y0 + 3) * 4; y < (d.y1 - 3) * 4; y += step)
                for (int x = (d.x0 + 3) * 4; x < (d.x1 - 3) * 4; x += step) {
                    ASSERT_EQ(at(partial_out.class0, x, y), at(full_out.class0, x, y)) << x << "," << y;
                    ASSERT_EQ(at(partial_out.alpha0, x, y), at(full_out.alpha0, x, y)) << x << "," << y;
                    ASSERT_EQ(at(partial_out.class1, x, y), at(full_out.class1, x, y)) << x << "," << y;
                    ASSERT_EQ(at(partial_out.alpha1, x, y), at(full_out.alpha1, x, y)) << x << "," << y;
                }
        }
}

TEST(SegmentationRefinerPhoto, AStrokeWithNeutralEdgesBuildsNoMoreThanItsRectangle)
{
    // Neutral edges spread one working pixel: the soft maps of a stroke's
    // rectangle need the class masks one pixel around it and no coarser
    // level, whatever margin the build area gives the widest edges. The
    // rock's class, which the stroke covered, is cleared without a mask.
    Summer* scene = summer();
    if (!scene)
        GTEST_SKIP() << "summer_1am of plasma-workspace-wallpapers is not installed";
    const Stroke stroke(*scene);
    SegmentationRefiner refiner(scene->photo, 2, nullptr, nullptr);
    Layers out(2560, 1600);
    refine_all(refiner, stroke.before, out, stroke.classes);
    refine_all(refiner, stroke.after, out, stroke.classes, 2, Horizon(), 0.0, false, stroke.dirty);

    const ZIntRect& d = stroke.dirty;
    ZIntRect around = d;
    around.inflate(1);
    around.intersect(stroke.after.inq_rect());
    // The classes the stroked map holds around the rectangle; the rock is gone.
    std::set<int> there;
    for (int y = around.y0; y < around.y1; ++y)
        for (int x = around.x0; x < around.x1; ++x)
            there.insert(at(stroke.after, x, y));
    ASSERT_EQ(there.count(stroke.rock), 0u);
    ASSERT_GE(there.size(), 2u);
    const int64_t classes_there = int64_t(there.size());
    const SegmentationRefiner::SoftBuildWork& work = refiner.inq_last_soft_build_work();
    EXPECT_EQ(work.soft_pixels, int64_t(d.inq_width()) * d.inq_height() * classes_there);
    EXPECT_EQ(work.mask_pixels, int64_t(around.inq_width()) * around.inq_height() * classes_there);
    EXPECT_EQ(work.edge_pixels, 0);
    for (int y = d.y0; y < d.y1; ++y)
        for (int x = d.x0; x < d.x1; ++x)
            ASSERT_EQ(at(*refiner.inq_class_models()[size_t(stroke.rock)].soft_map, x, y), 0) << x << "," << y;
}

TEST(SegmentationRefinerPhoto, TheEnvelopesOfThePhotoKeepTheirBytes)
{
    // The nine filter rounds of both envelopes over a real photo, at two
    // working levels: every likeness, both weightings and both picture edges
    // take part. The digests were taken from the filter that summed its taps
    // in 64-bit integers and divided each channel by the weights' total.
    Summer* scene = summer();
    if (!scene)
        GTEST_SKIP() << "summer_1am of plasma-workspace-wallpapers is not installed";
    struct Case {
        int level;
        uint64_t upper, lower;
    };
    const Case cases[] = {{2, 0x37a7317602b61b42ull, 0x4368ea8e3009fa3eull},
                          {3, 0x30ded8406b07f8deull, 0x1fcc36f4944e7117ull}};
    auto digest_of = [](const ZGeneralPixelMap& map) {
        uint64_t digest = 1469598103934665603ull;
        for (int y = 0; y < map.inq_height(); ++y)
            for (int i = 0; i < map.inq_width() * 4; ++i)
                digest = (digest ^ map.inq_row(y)[i]) * 1099511628211ull;
        return digest;
    };
    for (const Case& c : cases) {
        const SegmentationRefiner refiner(scene->photo, c.level, nullptr, nullptr);
        EXPECT_EQ(digest_of(refiner.inq_upper_envelope()), c.upper)
            << "level " << c.level << std::hex << " upper 0x" << digest_of(refiner.inq_upper_envelope());
        EXPECT_EQ(digest_of(refiner.inq_lower_envelope()), c.lower)
            << "level " << c.level << std::hex << " lower 0x" << digest_of(refiner.inq_lower_envelope());
    }
}

namespace {

uint64_t layers_digest(const Layers& out)
{
    uint64_t digest = 1469598103934665603ull;
    for (const ZGeneralPixelMap* map : {&out.class0, &out.alpha0, &out.class1, &out.alpha1})
        for (int y = 0; y < map->inq_height(); ++y)
            for (int x = 0; x < map->inq_width(); ++x)
                digest = (digest ^ map->inq_row(y)[x]) * 1099511628211ull;
    return digest;
}

}  // namespace

TEST(SegmentationRefinerPhoto, ThePixelPassKeepsItsBytes)
{
    // Every path of the pixel pass over the photo: inside the classes, the
    // colour vote at sharp edges, both depths, the horizon band with the sky
    // edge moved, painted small objects, sky seen through trees (a TreeSky
    // band along the tree line), exact samples of a coarse level and a sky
    // only pass after a full one. The digests were taken from the pass that
    // looked at every sample's classes and taps one by one.
    Summer* scene = summer();
    if (!scene)
        GTEST_SKIP() << "summer_1am of plasma-workspace-wallpapers is not installed";
    const int sky = scene->class_of_type.at(LT_SKY), tree = scene->class_of_type.at(LT_TREE);
    // The tree line's band of TreeSky, a class of its own after the others.
    std::vector<int> types = scene->type_of_class;
    const int tree_sky = int(types.size());
    types.push_back(LT_TREE_SKY);
    const Classes with_tree_sky(types);
    ZGeneralPixelMap band_map(scene->class_map);
    for (int y = 1; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            if (at(scene->class_map, x, y) == tree && at(scene->class_map, x, y - 1) == sky)
                band_map.fill_grey(tree_sky, ZIntRect(x, y - 2, x + 1, y + 3));
    const ZGeneralPixelMap wide = widened(scene->photo);

    enum Kind { plain, deep, horizon, small_objects, trees, exact_coarse, sky_only };
    struct Case {
        Kind kind;
        const char* name;
        uint64_t digest;
    };
    const Case cases[] = {
        {plain, "eight bits", 0xa89bed9a6d442b84ull},
        {deep, "sixteen bits", 0xa3f921c1a5586824ull},
        {horizon, "horizon and sky edge", 0xd60f4e79e2040ef2ull},
        {small_objects, "small objects", 0x46cd2c00fa02b1d4ull},
        {trees, "sky through trees", 0x4be985b25a96ff74ull},
        {exact_coarse, "exact level 2", 0xdba7b01298f07f28ull},
        {sky_only, "sky only", 0x687d35d1797d1412ull},
    };
    for (const Case& c : cases) {
        SegmentationRefiner refiner(c.kind == deep ? wide : scene->photo, 2, nullptr, nullptr);
        Layers out(2560, 1600, 77);
        const ZGeneralPixelMap& class_map = c.kind == trees ? band_map : scene->class_map;
        const Classes classes = c.kind == trees ? with_tree_sky : scene->classes();
        switch (c.kind) {
        case plain:
        case deep:
        case trees: refine_all(refiner, class_map, out, classes); break;
        case horizon: {
            Horizon h;
            h.p1 = ZDoublePoint(0.0, 1010.0);
            h.p2 = ZDoublePoint(2560.0, 1060.0);
            h.use = true;
            h.softness = 24.0;
            refine_all(refiner, class_map, out, classes, 0, h, 0.5);
            break;
        }
        case small_objects:
            refine_all(refiner, class_map, out, classes);
            // Whole over the islands and the shore, half-way over the lake.
            refiner.inq_small_objects().fill_grey(255, ZIntRect(200, 250, 420, 330));
            refiner.inq_small_objects().fill_grey(140, ZIntRect(420, 300, 600, 380));
            refiner.rebuild_small_object_tables();
            refine_all(refiner, class_map, out, classes);
            break;
        case exact_coarse: {
            TiledLayers tiled(out);
            refiner.refine(class_map, tiled.class0, tiled.class1, tiled.alpha0, tiled.alpha1, 2,
                           class_map.inq_rect(), classes.records, classes.labels, 2, ZDoublePoint(0.0, 0.0),
                           ZDoublePoint(1.0, 0.0), false, 0.5, 0.0, false, true);
            tiled.copy_to(out);
            break;
        }
        case sky_only:
            refine_all(refiner, class_map, out, classes);
            refine_all(refiner, class_map, out, classes, 0, Horizon(), -0.6, true);
            break;
        }
        const uint64_t got = layers_digest(out);
        EXPECT_EQ(got, c.digest) << c.name << std::hex << " 0x" << got;
    }
}

TEST(SegmentationRefinerPhoto, ThePixelPassKeepsItsBytesAtOtherWorkingLevels)
{
    // The colour vote's taps lie one, two or four photo pixels apart at
    // working levels 1, 2 and 3 (level 2 above): the final result and exact
    // samples of level 2 at the others. The digests were taken from the pass
    // that read every tap one by one.
    Summer* scene = summer();
    if (!scene)
        GTEST_SKIP() << "summer_1am of plasma-workspace-wallpapers is not installed";
    const struct {
        int level;
        int sample_level;
        uint64_t digest;
    } cases[] = {
        {1, 0, 0x13f702516a1f2978ull},
        {3, 0, 0x9dcbfea874251560ull},
        {3, 2, 0xbacf8c998abcc0adull},
    };
    for (const auto& c : cases) {
        const ZGeneralPixelMap class_map = scene->class_map_at(c.level);
        const Classes classes = scene->classes();
        SegmentationRefiner refiner(scene->photo, c.level, nullptr, nullptr);
        Layers out(2560, 1600, 77);
        TiledLayers tiled(out);
        refiner.refine(class_map, tiled.class0, tiled.class1, tiled.alpha0, tiled.alpha1, 2, class_map.inq_rect(),
                       classes.records, classes.labels, c.sample_level, ZDoublePoint(0.0, 0.0),
                       ZDoublePoint(1.0, 0.0), false, 0.5, 0.0, false, c.sample_level > 0);
        tiled.copy_to(out);
        const uint64_t got = layers_digest(out);
        EXPECT_EQ(got, c.digest) << "level " << c.level << ", samples " << c.sample_level << std::hex << " 0x"
                                 << got;
    }
}
