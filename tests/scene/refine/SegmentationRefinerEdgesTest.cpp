// Class edges on the photo's edges: where the working class map's border
// (cut by superpixel cells) misses the photo's edge by a few working pixels,
// the masks follow the photo's edge, not the cells.
#include "scene/refine/SegmentationRefiner.h"

#include "tests/scene/support/RefineScene.h"

#include "vision/segmentation/pipelines/LabelType.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace refine_test;
using namespace TavikVisionLib;

namespace {

constexpr int width = 480, height = 240;

// The photo's ridge: the full-resolution row where the sky ends in column x.
double ridge(int x)
{
    return 120.0 + 14.0 * std::sin(double(x) / 38.0);
}

// A dusk sky over a darker, mottled hillside: the sky's blue falls towards
// the ridge, the hill has a small texture of its own.
ZGeneralPixelMap ridge_photo()
{
    return make_photo(width, height, [](int x, int y) {
        if (double(y) + 0.5 < ridge(x)) {
            const uint32_t blue = uint32_t(220 - y / 4), green = uint32_t(150 - y / 8), red = 110;
            return (red << 16) | (green << 8) | blue;
        }
        const uint32_t t = uint32_t(((x * 7 + y * 13) % 5) * 3);
        return ((70 + t) << 16) | ((80 + t) << 8) | (40 + t);
    });
}

// The class map of cells 12 working pixels wide: each cell's border runs
// level at the ridge's height in its middle column, moved up or down by
// `miss` working pixels, cell by cell, as the superpixel borders of a
// smooth sky fall beside the ridge.
ZGeneralPixelMap cell_class_map(int level, int miss)
{
    const int ww = width >> level, wh = height >> level;
    ZGeneralPixelMap map(ww, wh, grey8);
    for (int wx = 0; wx < ww; ++wx) {
        const int cell = wx / 12;
        const int middle = std::min(cell * 12 + 6, ww - 1);
        const int border = int(std::lround(ridge(middle << level) / double(1 << level))) + (cell % 2 ? miss : -miss);
        for (int wy = 0; wy < wh; ++wy)
            map.inq_row(wy)[wx] = uint8_t(wy < border ? 1 : 2);
    }
    return map;
}

// How far (full-resolution rows) the sky mask's lower end in column x lies
// from the ridge: the first row whose sky alpha is below half.
double miss_in_column(const Layers& out, int x)
{
    int y = 0;
    while (y < height && (at(out.class0, x, y) == 1 ? at(out.alpha0, x, y) : 0) +
                                 (at(out.class1, x, y) == 1 ? at(out.alpha1, x, y) : 0) >=
                             128)
        ++y;
    return std::abs(double(y) - ridge(x));
}

}  // namespace

TEST(SegmentationRefinerEdges, TheSkyMaskFollowsTheRidgeNotTheCells)
{
    const ZGeneralPixelMap photo = ridge_photo();
    // Cells that miss the ridge by one and by two working pixels, at the
    // working levels of photos of 2 and 4 times the working size.
    for (int level : {1, 2})
        for (int miss : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", cells off by " << miss);
            const ZGeneralPixelMap class_map = cell_class_map(level, miss);
            SegmentationRefiner refiner(photo, level, nullptr, nullptr);
            Layers out(width, height);
            refine_all(refiner, class_map, out, Classes({LT_UNLABELLED, LT_SKY, LT_GRASS}));
            double worst = 0.0, sum = 0.0;
            for (int x = 0; x < width; ++x) {
                const double miss_here = miss_in_column(out, x);
                worst = std::max(worst, miss_here);
                sum += miss_here;
            }
            // Within a pixel and a half everywhere: the rounding of the
            // ridge to whole rows and the working pixels' blocks.
            EXPECT_LE(worst, 1.5);
            EXPECT_LE(sum / width, 0.75);
        }
}

TEST(SegmentationRefinerEdges, AFlatPhotoKeepsTheClassMapsBorders)
{
    // Nothing in the photo to follow: where the colours tie each pixel keeps
    // its class, and the soft maps are those of the class map itself.
    const ZGeneralPixelMap flat = make_photo(width, height, [](int, int) { return 0x607080u; });
    const ZGeneralPixelMap class_map = cell_class_map(1, 2);
    SegmentationRefiner refiner(flat, 1, nullptr, nullptr);
    Layers out(width, height);
    refine_all(refiner, class_map, out, Classes({LT_UNLABELLED, LT_SKY, LT_GRASS}));
    const ZGeneralPixelMap& sky = *refiner.inq_class_models()[1].soft_map;
    int wrong = 0;
    for (int y = 0; y < class_map.inq_height(); ++y)
        for (int x = 0; x < class_map.inq_width(); ++x)
            wrong += (at(sky, x, y) > 127) != (at(class_map, x, y) == 1);
    EXPECT_EQ(wrong, 0);
}
