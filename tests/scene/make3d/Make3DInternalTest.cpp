// The Make 3D kernel's depth and height layers: the contact analysis of an
// object, the label map and the per-pixel depth and height codes at 8 and
// 16 bits, on small hand-made masks.
#include "scene/make3d/Make3DInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/support/SourceFolder.h"
#include "tools/vision-data/TrainingLabels.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A mask of the kernel's depth whose value at (x, y) is value(x, y) on the
// 8-bit scale (widened x 257 at 16 bits).
ZGeneralPixelMap make_mask(int depth, int width, int height, const std::function<int(int, int)>& value)
{
    ZGeneralPixelMap map(width, height, depth == 1 ? grey16 : grey8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = value(x, y);
            if (depth == 1)
                reinterpret_cast<uint16_t*>(map.inq_row(y))[x] = uint16_t(v * 257);
            else
                map.inq_row(y)[x] = uint8_t(v);
        }
    return map;
}

int value_at(const ZGeneralPixelMap& map, int x, int y)
{
    if (map.inq_pixel_type() == grey16)
        return reinterpret_cast<const uint16_t*>(map.inq_row(y))[x];
    return map.inq_row(y)[x];
}

// One computation: the kernel, its masks and its two layers over the whole
// level.
struct Scene {
    int depth = 0;
    int width = 0;
    int height = 0;
    std::vector<ZGeneralPixelMap> masks;
    std::unique_ptr<Make3DInternal> kernel;
    ZGeneralPixelMap depth_layer;
    ZGeneralPixelMap height_layer;

    Scene(int depth_code, int w, int h) : depth(depth_code), width(w), height(h)
    {
        kernel = Make3DInternal::create(depth);
        depth_layer.init(w, h, depth == 1 ? grey16 : grey8);
        height_layer.init(w, h, depth == 1 ? grey16 : grey8);
        depth_layer.clear();
        height_layer.clear();
    }

    void add(const std::function<int(int, int)>& value) { masks.push_back(make_mask(depth, width, height, value)); }

    std::vector<const ZGeneralPixelMap*> list() const
    {
        std::vector<const ZGeneralPixelMap*> out;
        for (const ZGeneralPixelMap& m : masks)
            out.push_back(&m);
        return out;
    }

    int set_up(bool sky, int sky_bottom) { return kernel->set_up(list(), 0, sky_bottom, sky, height); }

    // Object i at level 0 over its bounds, with the given height.
    void analyse(int i, const ZIntRect& bounds, double object_height, bool mountain = false)
    {
        kernel->analyse_object(i, list(), bounds, bounds, 0, 0.0, false, object_height, mountain);
    }

    void compute() { kernel->compute_depth_and_height(list(), ZIntRect(0, 0, width, height), depth_layer, height_layer, ZIntPoint(0, 0)); }

    int full() const { return depth == 1 ? 65535 : 255; }
    int ramp(int y) const
    {
        const int hg = kernel->inq_ground_height();
        return int(std::min<int64_t>(full(), int64_t(height - y) * full() / hg));
    }
};

class Make3DDepths : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Depths, Make3DDepths, ::testing::Values(0, 1), [](const auto& info) {
    return info.param == 1 ? std::string("Sixteen") : std::string("Eight");
});

TEST_P(Make3DDepths, UncoveredPixelsGetTheGroundRampAndNoHeight)
{
    Scene s(GetParam(), 8, 100);
    // An object in the upper left corner only; no sky, so Hg = H.
    s.add([](int x, int y) { return x < 3 && y < 10 ? 255 : 0; });
    ASSERT_EQ(s.set_up(false, 0), 100);
    s.analyse(0, ZIntRect(0, 0, 3, 10), 1.0);
    s.compute();
    for (int y : {0, 1, 50, 99}) {
        EXPECT_EQ(value_at(s.depth_layer, 7, y), s.ramp(y)) << y;
        EXPECT_EQ(value_at(s.height_layer, 7, y), 0) << y;
    }
    // Without sky the ramp reaches full scale only at the top row.
    EXPECT_EQ(value_at(s.depth_layer, 7, 0), s.full());
    EXPECT_LT(value_at(s.depth_layer, 7, 1), s.full());
    EXPECT_EQ(value_at(s.depth_layer, 7, 99), s.full() / 100);
}

// An object given more than half the picture's height: its pixels far above
// its contact reach heights past the top of the picture, which the layer
// holds at full scale rather than wrapping round to low codes.
TEST_P(Make3DDepths, HeightsPastThePictureStayAtFullScale)
{
    Scene s(GetParam(), 8, 100);
    s.add([](int, int) { return 255; });
    ASSERT_EQ(s.set_up(false, 0), 100);
    s.analyse(0, ZIntRect(0, 0, 8, 100), 70.0);
    ASSERT_TRUE(s.kernel->inq_records()[0].has_height);
    s.compute();
    int below = -1;
    for (int y = 99; y >= 0; --y) {
        const int h = value_at(s.height_layer, 4, y);
        EXPECT_GE(h, below) << "row " << y << ": lower than the row beneath it";
        EXPECT_LE(h, s.full()) << y;
        below = h;
    }
    // 99 pixels above the contact, blended toward twice 70 of 100: past
    // the top of the picture.
    EXPECT_EQ(value_at(s.height_layer, 4, 0), s.full());
}

TEST_P(Make3DDepths, FullSkyIsFarthestAndHighest)
{
    Scene s(GetParam(), 6, 40);
    s.add([](int, int) { return 255; });
    ASSERT_EQ(s.set_up(true, 40), 1);  // the sky reaches the bottom: Hg 1
    EXPECT_EQ(s.kernel->inq_sky_label(), 0);
    EXPECT_EQ(s.kernel->inq_object_count(), 0);
    EXPECT_EQ(s.kernel->inq_none_label(), 1);
    s.compute();
    for (int y : {0, 20, 39}) {
        EXPECT_EQ(value_at(s.depth_layer, 3, y), s.full());
        EXPECT_EQ(value_at(s.height_layer, 3, y), s.full());
    }
}

TEST_P(Make3DDepths, AnObjectOfHeightOneOrLessIsGround)
{
    for (double h : {1.0, 0.5, 0.0}) {
        Scene s(GetParam(), 10, 60);
        s.add([](int x, int y) { return x >= 2 && x < 8 && y >= 20 && y < 50 ? 255 : 0; });
        s.set_up(false, 0);
        s.analyse(0, ZIntRect(2, 20, 8, 50), h);
        EXPECT_FALSE(s.kernel->inq_records()[0].has_height);
        EXPECT_EQ(s.kernel->inq_records()[0].height, 1);
        s.compute();
        for (int y : {20, 35, 49}) {
            EXPECT_EQ(value_at(s.depth_layer, 5, y), s.ramp(y)) << h << " " << y;
            EXPECT_EQ(value_at(s.height_layer, 5, y), 0) << h << " " << y;
        }
    }
}

// An upright box standing on the picture's bottom row, 20 pixels high in
// the model: the depth of its contact up to 20 rows above it, blending to
// the ramp of the row 20 below between 20 and 40 rows, heights saturating.
TEST(Make3DInternal, AnUprightObjectTakesItsContactDepthAndGrowsInHeight)
{
    Scene s(0, 10, 100);
    s.add([](int, int y) { return y >= 50 ? 255 : 0; });
    s.set_up(false, 0);
    s.analyse(0, ZIntRect(0, 50, 10, 100), 20.0);
    const Make3DObjectRecord& r = s.kernel->inq_records()[0];
    ASSERT_EQ(r.contact.size(), 11u);  // the right edge counts inclusively
    EXPECT_EQ(r.contact[4], 1);
    EXPECT_EQ(r.ground[4], 1);
    EXPECT_EQ(r.slope[4], 127);
    EXPECT_EQ(r.base_depth[4], 2);  // 1 x 255 / 100
    EXPECT_EQ(r.rectangle, ZIntRect(0, 50, 10, 99));
    EXPECT_TRUE(r.has_height);
    s.compute();
    struct Row {
        int y, depth, height;
    };
    // a = 99 - y above the contact; f = (a - 20) / 20 clamped.
    for (const Row& row : {Row{99, 2, 0}, Row{79, 2, 51}, Row{69, 15, 89}, Row{50, 76, 102}}) {
        EXPECT_EQ(value_at(s.depth_layer, 4, row.y), row.depth) << row.y;
        EXPECT_EQ(value_at(s.height_layer, 4, row.y), row.height) << row.y;
    }
}

TEST(Make3DInternal, AnObjectWithoutGroundedColumnsTakesItsLowestContactFlat)
{
    // A box with a ragged bottom (rows 35 or 39), and below it another
    // object that covers the ground just under every column.
    Scene s(0, 12, 100);
    auto bottom = [](int x) { return x % 3 == 0 ? 35 : 39; };
    s.add([&](int x, int y) { return y >= 20 && y <= bottom(x) ? 255 : 0; });
    s.add([&](int x, int y) { return y > bottom(x) && y >= 36 ? 255 : 0; });
    s.set_up(false, 0);
    s.analyse(0, ZIntRect(0, 20, 12, 40), 10.0);
    const Make3DObjectRecord& r = s.kernel->inq_records()[0];
    ASSERT_EQ(r.column_class.size(), 13u);
    for (size_t k = 0; k < r.column_class.size(); ++k) {
        EXPECT_EQ(r.column_class[k], 2) << k;
        EXPECT_EQ(r.contact[k], 61) << k;  // 100 - 39, the lowest contact
        EXPECT_EQ(r.ground[k], 61) << k;
        EXPECT_EQ(r.slope[k], 127) << k;
    }
    EXPECT_EQ(r.rectangle.y1, 39);
}

TEST(Make3DInternal, AColumnWithoutObjectPixelsHasContactBelowThePicture)
{
    Scene s(0, 16, 64);
    // Columns 0..5 of the object reach row 59; its rectangle is wider.
    s.add([](int x, int y) { return x < 6 && y >= 40 && y < 60 ? 255 : 0; });
    s.set_up(false, 0);
    // At level 2 the object is columns 0..1 and 2 of its 4-column rectangle.
    ZGeneralPixelMap coarse = make_mask(0, 4, 16, [](int x, int y) { return x < 2 && y >= 10 && y < 15 ? 255 : 0; });
    s.kernel->set_requested_level(2);
    s.kernel->analyse_object(0, {&coarse}, ZIntRect(0, 40, 16, 60), ZIntRect(0, 10, 3, 15), 2, 0.0, false, 5.0,
                             false);
    const Make3DObjectRecord& r = s.kernel->inq_records()[0];
    ASSERT_EQ(r.contact.size(), 4u);
    EXPECT_EQ(r.contact[0], 64 - (14 << 2));
    EXPECT_EQ(r.contact[2], 64 + 4);  // j = -1
    EXPECT_EQ(r.contact[3], 64 + 4);
    EXPECT_EQ(r.column_class[2], 1);  // grounded at first, raised as far above the lowest
    EXPECT_EQ(s.kernel->inq_working_level(), 2);
}

TEST(Make3DInternal, ContactArraysAreResampledToTheRequestedLevel)
{
    Scene s(0, 8, 32);
    s.add([](int, int y) { return y >= 16 ? 255 : 0; });
    s.set_up(false, 0);
    // Analysed at level 1 (4 x 16 mask), requested at level 0.
    ZGeneralPixelMap half = make_mask(0, 4, 16, [](int, int y) { return y >= 8 ? 255 : 0; });
    s.kernel->analyse_object(0, {&half}, ZIntRect(0, 16, 8, 32), ZIntRect(0, 8, 4, 16), 1, 0.0, false, 4.0, false);
    const Make3DObjectRecord& r = s.kernel->inq_records()[0];
    // 5 columns at level 1 become 11 at level 0.
    ASSERT_EQ(r.contact.size(), 11u);
    ASSERT_EQ(r.ground.size(), 11u);
    ASSERT_EQ(r.slope.size(), 11u);
    for (int v : r.contact)
        EXPECT_EQ(v, 32 - (15 << 1));
    EXPECT_EQ(r.column_class.size(), 5u);  // kept at the working level
}

TEST(Make3DInternal, SlopeFollowsTheContactLine)
{
    // A wedge: the lowest row of column x is 20 + x, so the contact falls
    // by one row per column: u = (-2) x 127 / 2 = -127 (clamped) at level 0.
    Scene s(0, 20, 60);
    s.add([](int x, int y) { return y >= 10 && y <= 20 + x ? 255 : 0; });
    s.set_up(false, 0);
    s.analyse(0, ZIntRect(0, 10, 20, 40), 5.0);
    const Make3DObjectRecord& r = s.kernel->inq_records()[0];
    // Smoothed over neighbours, the slope stays well below flat inside.
    for (size_t k = 4; k < 16; ++k)
        EXPECT_LT(r.slope[k], 40) << k;
}

TEST_P(Make3DDepths, LabelMapTakesTheStrongestMaskAboveTheThreshold)
{
    const bool wide = GetParam() == 1;
    Scene s(GetParam(), 4, 1);
    // Mask values are written on the kernel's own scale below.
    s.add([](int, int) { return 0; });
    s.add([](int, int) { return 0; });
    auto put = [&](int mask, int x, int v) {
        if (wide)
            reinterpret_cast<uint16_t*>(s.masks[size_t(mask)].inq_row(0))[x] = uint16_t(v);
        else
            s.masks[size_t(mask)].inq_row(0)[x] = uint8_t(v);
    };
    const int threshold = wide ? 8191 : 31;
    put(0, 0, threshold);      // not above the threshold: none
    put(0, 1, threshold + 1);  // just above: mask 0
    const int scale = wide ? 257 : 1;
    put(0, 2, 200 * scale);  // a tie keeps the lower index
    put(1, 2, 200 * scale);
    put(0, 3, 100 * scale);  // the stronger mask wins
    put(1, 3, 101 * scale);
    s.set_up(false, 0);
    ZGeneralPixelMap labels(4, 1, grey8);
    s.kernel->make_label_map(s.list(), labels);
    EXPECT_EQ(value_at(labels, 0, 0), 2);
    EXPECT_EQ(value_at(labels, 1, 0), 0);
    EXPECT_EQ(value_at(labels, 2, 0), 0);
    EXPECT_EQ(value_at(labels, 3, 0), 1);
}

TEST_P(Make3DDepths, InsideStartsAtHalfScaleAndFullWeightAtScaleLessOne)
{
    const bool wide = GetParam() == 1;
    const int full = wide ? 65535 : 255;
    // Full weight: a sky of value C - 1 leaves one part to the ground ramp,
    // a sky of value C none.
    for (int v : {full - 1, full}) {
        Scene s(GetParam(), 2, 10);
        s.add([](int, int) { return 0; });
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 2; ++x) {
                if (wide)
                    reinterpret_cast<uint16_t*>(s.masks[0].inq_row(y))[x] = uint16_t(v);
                else
                    s.masks[0].inq_row(y)[x] = uint8_t(v);
            }
        s.set_up(true, 5);
        s.compute();
        const int64_t ramp = s.ramp(9);
        const int64_t expected = v == full ? full : (int64_t(v) * full + ramp * (full - v)) / full;
        EXPECT_EQ(value_at(s.depth_layer, 0, 9), expected) << v;
        EXPECT_EQ(value_at(s.height_layer, 0, 9), v == full ? full : int64_t(v) * full / full) << v;
    }
    // Inside: the lowest row counts only from half scale.
    for (int v : {full / 2, full / 2 + 1}) {
        Scene s(GetParam(), 1, 20);
        s.add([](int, int y) { return y >= 5 && y < 10 ? 255 : 0; });
        if (wide)
            reinterpret_cast<uint16_t*>(s.masks[0].inq_row(10))[0] = uint16_t(v);
        else
            s.masks[0].inq_row(10)[0] = uint8_t(v);
        s.set_up(false, 0);
        s.analyse(0, ZIntRect(0, 5, 1, 11), 3.0);
        EXPECT_EQ(s.kernel->inq_records()[0].contact[0], v > full / 2 ? 20 - 10 : 20 - 9) << v;
    }
}

TEST(Make3DInternal, EightAndSixteenBitLayersAgree)
{
    auto build = [](int depth) {
        auto s = std::make_unique<Scene>(depth, 64, 96);
        // Two objects with soft edges standing on the ground, a sky above.
        s->add([](int x, int y) {
            const double d = std::min({x - 8.0, 28.0 - x, y - 40.0, 80.0 - y});
            return int(std::clamp(d * 64.0, 0.0, 255.0));
        });
        s->add([](int x, int y) {
            const double d = std::min({x - 30.0, 60.0 - x, y - 30.0, 70.0 - y});
            return int(std::clamp(d * 96.0, 0.0, 255.0));
        });
        s->add([](int, int y) { return int(std::clamp((25.0 - y) * 40.0, 0.0, 255.0)); });
        s->set_up(true, 25);
        s->analyse(0, ZIntRect(8, 40, 29, 81), 18.0);
        s->analyse(1, ZIntRect(30, 30, 61, 71), 25.0, true);
        s->compute();
        return s;
    };
    auto eight = build(0);
    auto sixteen = build(1);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 64; ++x) {
            EXPECT_NEAR(value_at(eight->depth_layer, x, y) / 255.0, value_at(sixteen->depth_layer, x, y) / 65535.0, 0.01)
                << x << " " << y;
            EXPECT_NEAR(value_at(eight->height_layer, x, y) / 255.0, value_at(sixteen->height_layer, x, y) / 65535.0, 0.01)
                << x << " " << y;
        }
}

TEST(Make3DInternal, OneBandAndAllBandsGiveTheSameLayers)
{
    std::vector<std::vector<int>> results;
    for (int bands : {1, 0}) {
        Scene s(1, 200, 300);
        for (int i = 0; i < 8; ++i)
            s.add([i](int x, int y) {
                const int cx = 20 + i * 22, top = 60 + (i % 3) * 40;
                return x >= cx - 10 && x < cx + 10 && y >= top && y < top + 120 + (x % 7) ? 255 : 0;
            });
        s.add([](int, int y) { return y < 50 ? 255 : 0; });
        s.kernel->set_band_count(bands);
        s.set_up(true, 50);
        for (int i = 0; i < 8; ++i) {
            const int cx = 20 + i * 22, top = 60 + (i % 3) * 40;
            s.analyse(i, ZIntRect(cx - 10, top, cx + 10, top + 127), 10.0 + i * 7, i == 3);
        }
        s.compute();
        ZGeneralPixelMap labels(200, 300, grey8);
        s.kernel->make_label_map(s.list(), labels);
        std::vector<int> all;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 200; ++x) {
                all.push_back(value_at(s.depth_layer, x, y));
                all.push_back(value_at(s.height_layer, x, y));
                all.push_back(value_at(labels, x, y));
            }
        results.push_back(all);
    }
    EXPECT_TRUE(results[0] == results[1]);
}

// Objects apart from each other under a sky that fades over their tops:
// their codes are made from the sky's row and their own, except where a
// mask across the whole picture also reaches them, when every mask's
// weights are summed first. A mask of zeros adds nothing, so both ways give
// the same codes: an upright box with a ragged top, a mountain (weighed
// twice, over full weight with the sky), plain ground, on a width that the
// pass cuts into pieces inside the objects.
TEST_P(Make3DDepths, AMaskOfZerosAcrossThePictureChangesNoCode)
{
    const int w = 1301, h = 90;
    auto layers = [&](bool zeros) {
        Scene s(GetParam(), w, h);
        s.add([](int x, int y) {
            const int top = 18 + (x * 7) % 11;
            return x >= 10 && x < 400 && y >= top && y < 80 ? std::min(255, (y - top) * 40 + 30) : 0;
        });
        s.add([](int x, int y) {
            const int top = 16 + std::abs(x - 660) / 40;
            return x >= 420 && x < 900 && y >= top && y < 85 ? std::min(255, (y - top) * 25 + 100) : 0;
        });
        s.add([](int x, int y) { return x >= 950 && x < 1290 && y >= 40 ? 200 : 0; });
        if (zeros)
            s.add([](int, int) { return 0; });
        s.add([](int, int y) { return std::clamp((30 - y) * 25, 0, 255); });
        s.set_up(true, 30);
        s.analyse(0, ZIntRect(10, 18, 400, 80), 30.0);
        s.analyse(1, ZIntRect(420, 16, 900, 85), 25.0, true);
        s.analyse(2, ZIntRect(950, 40, 1290, 90), 1.0);
        s.compute();
        std::vector<int> out;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                out.push_back(value_at(s.depth_layer, x, y));
                out.push_back(value_at(s.height_layer, x, y));
            }
        return out;
    };
    const std::vector<int> apart = layers(false), summed = layers(true);
    ASSERT_EQ(apart.size(), summed.size());
    int differing = 0;
    for (size_t i = 0; i < apart.size(); ++i)
        if (apart[i] != summed[i] && ++differing <= 5)
            ADD_FAILURE() << (i % 2 ? "height" : "depth") << " at x " << (i / 2) % w << " y " << (i / 2) / w << ": "
                          << apart[i] << " apart, " << summed[i] << " summed";
    EXPECT_EQ(differing, 0);
}

TEST(Make3DInternal, ObjectReadsStayInsideItsBoundsWithAnOffset)
{
    // The result of a rectangle written at an offset equals the same
    // pixels of the whole level.
    Scene whole(0, 40, 40);
    whole.add([](int x, int y) { return x >= 10 && x < 30 && y >= 12 && y < 36 ? 255 : 0; });
    whole.set_up(false, 0);
    whole.analyse(0, ZIntRect(10, 12, 30, 36), 9.0);
    whole.compute();
    ZGeneralPixelMap depth(12, 10, grey8), height(12, 10, grey8);
    whole.kernel->compute_depth_and_height(whole.list(), ZIntRect(20, 25, 32, 35), depth, height, ZIntPoint(-20, -25));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            EXPECT_EQ(value_at(depth, x, y), value_at(whole.depth_layer, x + 20, y + 25));
            EXPECT_EQ(value_at(height, x, y), value_at(whole.height_layer, x + 20, y + 25));
        }
}

TEST(Make3DInternal, AtMost255MasksTakePart)
{
    auto run = [](int n) {
        std::vector<ZGeneralPixelMap> masks;
        for (int i = 0; i < n; ++i)
            masks.push_back(make_mask(0, 2, 1, [i, n](int x, int) { return x == 0 && i == n - 1 ? 255 : 0; }));
        std::vector<const ZGeneralPixelMap*> list;
        for (const auto& m : masks)
            list.push_back(&m);
        auto kernel = Make3DInternal::create(0);
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        const int hg = kernel->set_up(list, 0, 0, false, 10);
        qInstallMessageHandler(previous);
        ZGeneralPixelMap labels(2, 1, grey8);
        labels.fill_grey_all(77);
        kernel->make_label_map(list, labels);
        return std::make_tuple(hg, kernel->is_set_up(), value_at(labels, 0, 0), value_at(labels, 1, 0));
    };
    EXPECT_EQ(run(255), std::make_tuple(10, true, 254, 255));
    // One more would wrap the none label into object 0: refused, nothing written.
    EXPECT_EQ(run(256), std::make_tuple(0, false, 77, 77));

    // No picture height: nothing to divide the ramp by, refused too.
    const ZGeneralPixelMap one = make_mask(0, 2, 1, [](int, int) { return 255; });
    auto kernel = Make3DInternal::create(0);
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    EXPECT_EQ(kernel->set_up({&one}, 0, 0, false, 0), 0);
    qInstallMessageHandler(previous);
    EXPECT_FALSE(kernel->is_set_up());
}

// The depth and height layers of a real photo's labels (EveningGlow, its
// 1600 x 1000 label map): one mask per labelled class with edges softened
// by a 9 x 9 mean, so that masks overlap and take every weight, the sky
// above; objects of several heights, the mountains standing as a mountain,
// the grass as plain ground; the contacts found at level 2, the layers
// computed at levels 0 and 1. One FNV digest of both layers at both levels.
// With tall, the tree and the mountains are given more than half the
// picture's height, which takes their top height codes past full scale,
// though none of their pixels lies that high above its contact.
uint64_t photo_layers_digest(int depth, bool tall = false)
{
    using namespace TavikVisionLib;
    const int w0 = 1600, h0 = 1000, working = 2;
    LabelledPhoto photo;
    for (const LabelledPhoto& p : read_label_file(inq_source_path("") +
                                                  "/data/training/labels/outdoor.json"))
        if (p.photo.endsWith("EveningGlow.jpg"))
            photo = p;
    EXPECT_GT(photo.width, 0);
    const std::vector<unsigned char> types = draw_label_regions(photo, w0, h0);
    // Objects in mask order with their heights, then the sky.
    const std::vector<std::pair<int, double>> objects = {
        {LT_TREE, tall ? 720.0 : 180.0}, {LT_OBJECT, 60.0}, {LT_MOUNTAIN, tall ? 560.0 : 300.0}, {LT_WATER, 25.0},
        {LT_GROUND, 40.0}, {LT_GRASS, 1.0}};
    std::vector<int> classes;
    for (const auto& o : objects)
        classes.push_back(o.first);
    classes.push_back(LT_SKY);

    std::vector<ZGeneralPixelMap> masks;
    std::vector<ZIntRect> bounds;
    int sky_bottom = 0;
    for (int type : classes) {
        // A 9 x 9 mean of the class's pixels, from a summed-area table.
        std::vector<int> sat(size_t(w0 + 1) * size_t(h0 + 1), 0);
        for (int y = 0; y < h0; ++y)
            for (int x = 0; x < w0; ++x)
                sat[size_t(y + 1) * (w0 + 1) + size_t(x + 1)] = (types[size_t(y) * w0 + size_t(x)] == type ? 255 : 0) +
                                                                sat[size_t(y) * (w0 + 1) + size_t(x + 1)] +
                                                                sat[size_t(y + 1) * (w0 + 1) + size_t(x)] -
                                                                sat[size_t(y) * (w0 + 1) + size_t(x)];
        ZIntRect b(w0, h0, 0, 0);
        masks.push_back(make_mask(depth, w0, h0, [&](int x, int y) {
            const int xa = std::max(0, x - 4), xb = std::min(w0, x + 5), ya = std::max(0, y - 4), yb = std::min(h0, y + 5);
            const int sum = sat[size_t(yb) * (w0 + 1) + size_t(xb)] - sat[size_t(ya) * (w0 + 1) + size_t(xb)] -
                            sat[size_t(yb) * (w0 + 1) + size_t(xa)] + sat[size_t(ya) * (w0 + 1) + size_t(xa)];
            const int v = sum / 81;
            if (v > 0) {
                b = ZIntRect(std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x + 1), std::max(b.y1, y + 1));
                if (type == LT_SKY && v >= 128)
                    sky_bottom = std::max(sky_bottom, y + 1);
            }
            return v;
        }));
        EXPECT_FALSE(b.is_empty()) << type;
        bounds.push_back(b);
    }
    // The masks at the working level and at level 1.
    auto reduced = [&](int level) {
        std::vector<ZGeneralPixelMap> out;
        for (const ZGeneralPixelMap& m : masks) {
            ZGeneralPixelMap r((w0 + (1 << level) - 1) >> level, (h0 + (1 << level) - 1) >> level,
                               m.inq_pixel_type());
            r.resample_from(&m);
            out.push_back(std::move(r));
        }
        return out;
    };
    auto pointers = [](const std::vector<ZGeneralPixelMap>& maps) {
        std::vector<const ZGeneralPixelMap*> out;
        for (const ZGeneralPixelMap& m : maps)
            out.push_back(&m);
        return out;
    };
    const std::vector<ZGeneralPixelMap> coarse = reduced(working);
    const std::vector<ZGeneralPixelMap> level1 = reduced(1);

    uint64_t digest = 1469598103934665603ull;
    for (int level : {0, 1}) {
        const std::vector<const ZGeneralPixelMap*> at_level = pointers(level == 0 ? masks : level1);
        auto kernel = Make3DInternal::create(depth);
        kernel->set_requested_level(level);
        EXPECT_GT(kernel->set_up(pointers(coarse), working, sky_bottom, true, h0), 0);
        for (size_t i = 0; i < objects.size(); ++i) {
            const ZIntRect& r0 = bounds[i];
            const ZIntRect rl(r0.x0 >> working, r0.y0 >> working, (r0.x1 + 3) >> working, (r0.y1 + 3) >> working);
            kernel->analyse_object(int(i), pointers(coarse), r0, rl, working, 0.0, false, objects[i].second,
                                   objects[i].first == LT_MOUNTAIN);
        }
        const int w = at_level[0]->inq_width(), h = at_level[0]->inq_height();
        ZGeneralPixelMap d(w, h, depth == 1 ? grey16 : grey8), ht(w, h, depth == 1 ? grey16 : grey8);
        d.clear();
        ht.clear();
        kernel->compute_depth_and_height(at_level, ZIntRect(0, 0, w, h), d, ht, ZIntPoint(0, 0));
        for (const ZGeneralPixelMap* layer : {&d, &ht})
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    digest = (digest ^ uint64_t(value_at(*layer, x, y))) * 1099511628211ull;
    }
    return digest;
}

TEST(Make3DInternal, TheLayersOfARealPhotoKeepTheirCodes)
{
    // Digests saved from the layers as they stood before the pass split its
    // rows by how far above their contacts the objects' pixels lie.
    const uint64_t expected[2] = {0x54860cb16031d311ull, 0x5ed8b1dd8ce4d92eull};
    for (int depth : {0, 1})
        EXPECT_EQ(photo_layers_digest(depth), expected[depth])
            << (depth ? "16 bits" : "8 bits") << std::hex << " digest 0x" << photo_layers_digest(depth);
}

TEST(Make3DInternal, TheLayersOfARealPhotoWithTallObjectsKeepTheirCodes)
{
    // Top height codes beyond full scale take the pass's general sums and
    // quotients rather than the sums below C x C taken by shifts; as no
    // pixel lies higher above its contact than the objects' heights, their
    // codes are those of the objects at their lower heights.
    const uint64_t expected[2] = {0x54860cb16031d311ull, 0x5ed8b1dd8ce4d92eull};
    for (int depth : {0, 1})
        EXPECT_EQ(photo_layers_digest(depth, true), expected[depth])
            << (depth ? "16 bits" : "8 bits") << std::hex << " digest 0x" << photo_layers_digest(depth, true);
}

}  // namespace
