// The scribble brush on a real photo: summer_1am of
// plasma-workspace-wallpapers, its 640 x 400 working copy, the class map
// drawn from the training label file's regions with the trees left
// unlabelled, and a scripted Tree scribble along the tree line.
#include "scene/brush/ScribbleBrush.h"

#include "tests/scene/brush/BrushTestScene.h"
#include "tools/vision-data/TrainingLabels.h"

#include "tests/support/SourceFolder.h"
#include "vision/segmentation/pipelines/LabelType.h"
#include "vision/segmentation/pipelines/VWorkingImage.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace brush_test;
using namespace TavikVisionLib;

namespace {

const QString photo_file = QStringLiteral("/usr/share/wallpapers/summer_1am/contents/images/2560x1600.jpg");
constexpr int work_w = 640, work_h = 400;
constexpr int sky_class = 1, water_class = 2, tree_class = 3;

struct Summer {
    std::unique_ptr<ZGeneralPixelMap> working;
    ZGeneralPixelMap classes{work_w, work_h, grey8};
    // The label file's Tree region grown by 3 pixels.
    std::vector<uint8_t> near_tree = std::vector<uint8_t>(size_t(work_w * work_h), 0);

    bool load()
    {
        const QImage image = QImage(photo_file).convertToFormat(QImage::Format_ARGB32);
        if (image.width() != 2560 || image.height() != 1600)
            return false;
        ZGeneralPixelMap photo(2560, 1600, bgra8);
        for (int y = 0; y < 1600; ++y)
            std::copy_n(image.constScanLine(y), 2560 * 4, photo.inq_row(y));
        const VWorkingImage work(photo);
        if (work.inq_level() != 2 || !work.inq_map())
            return false;
        working.reset(new ZGeneralPixelMap(*work.inq_map()));
        LabelledPhoto labels;
        for (const LabelledPhoto& p :
             read_label_file(inq_source_path("") + "/data/training/labels/outdoor.json"))
            if (p.photo.endsWith("summer_1am.jpg"))
                labels = p;
        if (labels.width == 0)
            return false;
        const std::vector<unsigned char> types = draw_label_regions(labels, work_w, work_h);
        for (int y = 0; y < work_h; ++y)
            for (int x = 0; x < work_w; ++x) {
                const int type = types[size_t(y * work_w + x)];
                classes.inq_row(y)[x] = uint8_t(type == LT_SKY ? sky_class : type == LT_WATER ? water_class : 0);
                if (type != LT_TREE)
                    continue;
                for (int dy = -3; dy <= 3; ++dy)
                    for (int dx = -3; dx <= 3; ++dx)
                        if (dx * dx + dy * dy <= 9 && x + dx >= 0 && x + dx < work_w && y + dy >= 0 && y + dy < work_h)
                            near_tree[size_t((y + dy) * work_w + x + dx)] = 1;
            }
        return true;
    }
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

// The scripted stroke: along the tree line from left to right, a step of
// eight pixels every 40 milliseconds. With water_seeded, a Water scribble
// made before has pinned three rows of the water just below the shore.
struct Stroke {
    ZGeneralPixelMap classes;
    std::vector<uint8_t> mask;
    int grown = 0;
    int near_tree = 0;

    Stroke(const Summer& scene, bool water_seeded) : classes(scene.classes)
    {
        ManualClock clock;
        ScribbleBrush brush(*scene.working, clock.clock());
        if (water_seeded) {
            std::vector<ZIntPoint> water;
            for (int y = 270; y < 273; ++y)
                for (int x = 430; x < work_w; ++x)
                    water.emplace_back(x, y);
            EXPECT_TRUE(brush.set_seeds(water, 1));
        }
        std::set<int> replaced;
        brush.start_scribble(classes, tree_class, 448, 262, false);
        for (int x = 456; x <= 632; x += 8) {
            clock.now += 40;
            brush.continue_scribble(x, 262 - (x - 448) / 60, false);
            brush.apply_scribble(classes, tree_class, replaced);
        }
        const ZGeneralPixelMap& m = *brush.inq_brush_mask();
        for (int y = 0; y < work_h; ++y) {
            mask.insert(mask.end(), m.inq_row(y), m.inq_row(y) + work_w);
            for (int x = 0; x < work_w; ++x)
                if (at(classes, x, y) == tree_class) {
                    ++grown;
                    near_tree += scene.near_tree[size_t(y * work_w + x)];
                }
        }
    }

    double inq_share() const { return grown > 0 ? double(near_tree) / grown : 0.0; }
};

}  // namespace

TEST(ScribbleBrushPhoto, TreeScribbleGrowsAlongTheTreeLineAndReplaysExactly)
{
    Summer* scene = summer();
    if (!scene)
        GTEST_SKIP() << "summer_1am of plasma-workspace-wallpapers is not installed";
    ASSERT_EQ(scene->working->inq_width(), work_w);

    // With the water pinned, the trees grow and their reflection stays out.
    const Stroke first(*scene, true);
    EXPECT_GT(first.grown, 1500);
    EXPECT_GE(first.inq_share(), 0.95) << first.near_tree << " of " << first.grown;
    RecordProperty("seeded_share_permille", int(first.inq_share() * 1000));

    const Stroke second(*scene, true);
    EXPECT_EQ(first.mask, second.mask);
    for (int y = 0; y < work_h; ++y)
        ASSERT_TRUE(std::equal(first.classes.inq_row(y), first.classes.inq_row(y) + work_w, second.classes.inq_row(y)));

    // Without it the still water's reflection, of the trees' own colours,
    // joins them below the one-pixel shore line.
    const Stroke unseeded(*scene, false);
    EXPECT_GT(unseeded.grown, 2000);
    EXPECT_GE(unseeded.inq_share(), 0.7) << unseeded.near_tree << " of " << unseeded.grown;
    RecordProperty("unseeded_share_permille", int(unseeded.inq_share() * 1000));
}
