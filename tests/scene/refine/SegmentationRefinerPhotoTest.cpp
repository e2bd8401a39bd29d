// The refiner on a real photo: summer_1am of plasma-workspace-wallpapers at
// its installed size (2560 x 1600), its class map drawn from the training
// label file's regions at the working size (640 x 400), refined at full size.
#include "scene/refine/SegmentationRefiner.h"

#include "tests/scene/support/RefineScene.h"
#include "tools/vision-data/TrainingLabels.h"

#include "vision/segmentation/pipelines/LabelType.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <map>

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
             read_label_file(QStringLiteral(ORVENNA_SOURCE_DIR) + "/data/training/labels/outdoor.json"))
            if (p.photo.endsWith("summer_1am.jpg"))
                labels = p;
        if (labels.width != 1600)
            return false;
        // The committed copy's pixels x 1.6 at full size, / 4 at the working level.
        truth = draw_label_regions(labels, 2560, 1600);
        const std::vector<unsigned char> working = draw_label_regions(labels, 640, 400);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x) {
                const int type = working[size_t(y) * 640 + size_t(x)];
                class_map.inq_row(y)[x] = uint8_t(type == label_void_class ? 0 : class_index(type));
            }
        return true;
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
    int64_t off_by_more = 0, compared = 0;
    for (int y = 800; y < 1600; ++y)
        for (int x = 0; x < 2560; ++x) {
            const int d = std::max(std::abs(at(narrow.alpha0, x, y) - at(deep.alpha0, x, y)),
                                   std::abs(at(narrow.alpha1, x, y) - at(deep.alpha1, x, y)));
            worst = std::max(worst, d);
            off_by_more += d > 1;
            ++compared;
        }
    // The 8-bit variant truncates each step to whole levels, and the odds
    // combination of the colour decision can stretch such a step to a few
    // levels at the edges it decides; everywhere else the two agree within 1.
    EXPECT_LE(double(off_by_more), 0.001 * double(compared)) << off_by_more << " of " << compared;
    EXPECT_LE(worst, 4);
}
