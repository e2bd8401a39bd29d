// The edge-softness and small-objects brushes, the small-object colour
// tables learned from the painting, and the envelope filter's taps.
#include "scene/refine/SegmentationRefiner.h"

#include "scene/refine/SkyLikenessTable.h"
#include "tests/scene/support/RefineScene.h"

#include "vision/segmentation/pipelines/LabelType.h"

#include <gtest/gtest.h>

using namespace refine_test;
using namespace TavikVisionLib;

namespace {

// The far edges x1 and y1 are exclusive. The checks do not stop the test, so a wrong rectangle
// reports each edge that differs, with the case's name.
void expect_rect(const ZIntRect& r, int x0, int y0, int x1, int y1, const char* what)
{
    EXPECT_FALSE(r.is_empty()) << what;
    EXPECT_EQ(r.x0, x0) << what;
    EXPECT_EQ(r.y0, y0) << what;
    EXPECT_EQ(r.x1, x1) << what;
    EXPECT_EQ(r.y1, y1) << what;
}

}  // namespace

// Traces for the table: radius 10 on a width of 400 gives S = 40, so 10 becomes 50 and the half
// side is 40 * 150 / 255 = 23. With softness 200 already there, 200 / 4 = 50 beats 4, giving 250
// and 29. Radius 100 gives S = 400: the centre stops at 255, but the half side of 235 shows that S
// itself is not cut to 255.
TEST(SegmentationRefinerEdgeBrush, StrengthFollowsTheRadiusOrTheSoftnessAlreadyThere)
{
    // Strength S = max(radius * 1600 / photo width, peak / 4); the dab's
    // centre gains S and its square has the side 2 max(S * 150 / 255, 16).
    struct Case {
        const char* what;
        // The working maps are halved once per level, while S still uses the full photo width: 10
        // * 1600 / 800 = 20 in the last case.
        int width, height, level;
        double radius;
        // Softness of the whole map before the stroke, and so also the peak that the brush finds.
        int prefill;
        int x, y;  // full resolution
        int centre;
        // In working pixels, after the lower limit of 16 has been applied.
        int half_side;
    };
    const Case cases[] = {
        {"radius 10 of 400", 400, 300, 0, 10.0, 10, 200, 150, 50, 23},
        {"radius 1 of 400", 400, 300, 0, 1.0, 10, 200, 150, 14, 16},
        {"softness 200 near", 400, 300, 0, 1.0, 200, 200, 150, 250, 29},
        {"never above 255", 400, 300, 0, 100.0, 10, 200, 150, 255, 235},
        {"working level 1", 800, 600, 1, 10.0, 10, 401, 301, 30, 16},
    };
    for (const Case& c : cases) {
        const ZGeneralPixelMap photo = make_photo(c.width, c.height, [](int, int) { return 0u; });
        SegmentationRefiner refiner(photo, c.level, nullptr, nullptr);
        refiner.inq_edge_softness().fill_grey_all(c.prefill);
        refiner.set_brush_radius(c.radius);
        refiner.start_edge_scribble();
        // Starts out non-empty on purpose: a brush that joined its square to the old rectangle,
        // rather than replacing it, would report a corner at 1, 1.
        ZIntRect dirty(1, 1, 2, 2);
        refiner.continue_edge_scribble(c.x, c.y, false, dirty);
        // The brush takes full-resolution positions but the map is read in working ones, so 401,
        // 301 is looked up at 200, 150 on level 1.
        const int wx = c.x >> c.level, wy = c.y >> c.level;
        EXPECT_EQ(at(refiner.inq_edge_softness(), wx, wy), c.centre) << c.what;
        ZIntRect square(wx - c.half_side, wy - c.half_side, wx + c.half_side, wy + c.half_side);
        // Needed for the radius 100 case, whose square runs from -35 to 435 across and is reported
        // as 0 to 400.
        square.intersect(refiner.inq_edge_softness().inq_rect());
        expect_rect(dirty, square.x0, square.y0, square.x1, square.y1, c.what);
    }
}

TEST(SegmentationRefinerEdgeBrush, AStrokeNeverPushesFurtherThanOneDabAndUnsoftenStopsAtTen)
{
    const ZGeneralPixelMap photo = make_photo(400, 300, [](int, int) { return 0u; });
    SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
    refiner.set_brush_radius(10.0);
    ZIntRect dirty;
    refiner.start_edge_scribble();
    refiner.continue_edge_scribble(200, 150, false, dirty);
    // The same dab again within one stroke must leave 50, not 90, because a stroke's dabs count
    // from the softness found at its start. An untouched map holds 10, hence 10 + 40.
    refiner.continue_edge_scribble(200, 150, false, dirty);
    EXPECT_EQ(at(refiner.inq_edge_softness(), 200, 150), 50);
    // A new stroke starts from what is painted.
    refiner.start_edge_scribble();
    refiner.continue_edge_scribble(200, 150, false, dirty);
    EXPECT_EQ(at(refiner.inq_edge_softness(), 200, 150), 90);

    // Unsoften: S = max(40, 90 / 4) = 40 off, then never below 10.
    refiner.start_edge_scribble();
    refiner.continue_edge_scribble(200, 150, true, dirty);
    EXPECT_EQ(at(refiner.inq_edge_softness(), 200, 150), 50);
    // S is now 400, far more than the softness there is to remove, so the lower limit of 10
    // decides the result.
    refiner.set_brush_radius(100.0);
    refiner.start_edge_scribble();
    refiner.continue_edge_scribble(200, 150, true, dirty);
    // The fatal check stops at the first bad pixel instead of printing a message for up to 120000
    // of them.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            ASSERT_GE(at(refiner.inq_edge_softness(), x, y), 10) << x << "," << y;
    EXPECT_EQ(at(refiner.inq_edge_softness(), 200, 150), 10);
}

TEST(SegmentationRefinerEdgeBrush, ALongDragPlacesDabsEveryRadius)
{
    const ZGeneralPixelMap photo = make_photo(400, 300, [](int, int) { return 0u; });
    SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
    refiner.set_brush_radius(10.0);  // S 40, r 23
    ZIntRect dirty;
    refiner.start_edge_scribble();
    refiner.continue_edge_scribble(100, 150, false, dirty);
    // The drag is 100 long and r is 23, which leaves room for four whole steps of 25. The
    // rectangle covers this call only: 125 - 23 = 102 to 200 + 23 = 223, without the first dab at
    // 100.
    refiner.continue_edge_scribble(200, 150, false, dirty);
    // Four dabs, at 125, 150, 175 and 200, each from the stroke's start.
    expect_rect(dirty, 102, 127, 223, 173, "drag");
    for (int x : {125, 150, 175, 200})
        EXPECT_EQ(at(refiner.inq_edge_softness(), x, 150), 50) << x;
    // Between two centres, 12 from one and 13 from the other, the softness stays below the full
    // 50, so overlapping dabs do not add up to more than a centre gets.
    EXPECT_LT(at(refiner.inq_edge_softness(), 137, 150), 50);
    EXPECT_EQ(at(refiner.inq_edge_softness(), 100, 150), 50);
}

TEST(SegmentationRefinerSmallObjectsBrush, DabsAddUpToFullAndAZeroRadiusPaintsNothing)
{
    const ZGeneralPixelMap photo = make_photo(64, 64, [](int, int) { return 0x30A040u; });
    SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
    ZIntRect dirty;
    // The rectangle is still empty from its construction, so a brush that paints nothing has to
    // leave it empty.
    refiner.set_brush_radius(0.0);
    refiner.start_small_objects_scribble(30, 30);
    refiner.continue_small_objects_scribble(30, 30, dirty);
    EXPECT_TRUE(dirty.is_empty());
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(at(refiner.inq_small_objects(), x, y), 0);

    refiner.set_brush_radius(4.0);  // c 4, f 6
    refiner.start_small_objects_scribble(30, 30);
    refiner.continue_small_objects_scribble(30, 30, dirty);
    // Reaches 6 to both sides with the centre pixel included, 13 wide: 30 - 6 = 24 up to an
    // exclusive 30 + 7 = 37. The edge brush's square is an even 2r wide instead.
    expect_rect(dirty, 24, 24, 37, 37, "one dab");
    EXPECT_EQ(at(refiner.inq_small_objects(), 30, 30), 64);
    EXPECT_EQ(at(refiner.inq_small_objects(), 36, 30), 6);
    EXPECT_EQ(at(refiner.inq_small_objects(), 37, 30), 0);
    // Three more strokes on top of the first make 4 * 64 = 256, which has to stop at 255 rather
    // than wrap round to 0.
    for (int stroke = 0; stroke < 3; ++stroke) {
        refiner.start_small_objects_scribble(30, 30);
        refiner.continue_small_objects_scribble(30, 30, dirty);
    }
    EXPECT_EQ(at(refiner.inq_small_objects(), 30, 30), 255);
}

namespace {

// 9000 pixels of one colour and 1000 of another, all of class 1.
struct TwoColours {
    // The cell is built from the upper four bits of each channel, with the lowest byte leading and
    // the top byte, red, last. Neighbouring cells therefore differ by one step of red.
    static constexpr uint32_t common = 0x208040u;  // cell 4 * 256 + 8 * 16 + 2
    static constexpr uint32_t rare = 0xC02080u;    // cell 8 * 256 + 2 * 16 + 12
    static constexpr int common_cell = 1154;
    static constexpr int rare_cell = 2092;
    ZGeneralPixelMap photo = make_photo(100, 100, [](int x, int y) { return y * 100 + x < 9000 ? common : rare; });
    ZGeneralPixelMap class_map = grey(100, 100, 1);
    // The class map's values index this list, so a map filled with 1 makes every pixel grass.
    Classes classes{{LT_UNLABELLED, LT_GRASS}};

    void refine(SegmentationRefiner& refiner) const
    {
        // The layers are thrown away; the tests look at what refining leaves behind in the
        // refiner, its colour tables and its restored state.
        Layers out(100, 100);
        refine_all(refiner, class_map, out, classes);
    }
    // Small objects painted over the rare colour.
    std::unique_ptr<ZGeneralPixelMap> painted(int value) const
    {
        auto map = std::make_unique<ZGeneralPixelMap>(grey(100, 100, 0));
        // Rows 90 to 99 are exactly the pixels from number 9000 on, so all the rare pixels are
        // painted and none of the common ones.
        for (int y = 90; y < 100; ++y)
            map->fill_grey(value, ZIntRect(0, y, 100, y + 1));
        return map;
    }
};

}  // namespace

TEST(SegmentationRefinerColourTables, WithNothingPaintedCommonColoursBelongToTheClass)
{
    const TwoColours scene;
    SegmentationRefiner refiner(scene.photo, 0, nullptr, nullptr);
    scene.refine(refiner);
    // Nothing was restored here, so the test asks for the table of class 1 itself.
    refiner.build_small_object_table(1);
    const std::vector<uint8_t>& table = refiner.inq_class_models()[1].colour_table;
    // min(Out * 8160 / 10000, 255) with Out the count smoothed three times:
    // 9000 -> 1125 (full), 1000 -> 125 (102), nothing -> 0.
    EXPECT_EQ(table[TwoColours::common_cell], 255);
    // An eighth of the count stays in its own cell, half for each smoothing: 1000 / 8 = 125, and
    // 125 * 8160 / 10000 = 102. For the common colour 1125 gives 918, cut to 255.
    EXPECT_EQ(table[TwoColours::rare_cell], 102);
    EXPECT_EQ(table[TwoColours::common_cell + 1], 255);  // one red step: 562
    // Two steps away is beyond the reach of the smoothing, so a colour does not spread further
    // than its direct neighbours.
    EXPECT_EQ(table[TwoColours::common_cell + 2], 0);
    EXPECT_EQ(table[4095], 0);
}

TEST(SegmentationRefinerColourTables, PaintedColoursBecomeSmallObjects)
{
    const TwoColours scene;
    SegmentationRefiner refiner(scene.photo, 0, nullptr, scene.painted(255));
    // A refiner that is handed a small-objects map counts as restored until its first refine.
    EXPECT_TRUE(refiner.is_restored());
    scene.refine(refiner);  // the first refine after a restore rebuilds
    EXPECT_FALSE(refiner.is_restored());
    const std::vector<uint8_t>& table = refiner.inq_class_models()[1].colour_table;
    // Every rare pixel is painted, so none is left to speak for the class, against 102 when
    // nothing is painted.
    EXPECT_EQ(table[TwoColours::rare_cell], 0);
    EXPECT_EQ(table[TwoColours::common_cell], 255);
}

TEST(SegmentationRefinerColourTables, TheRebuildAfterARestoreOnlyLooksAtFullyPaintedPixels)
{
    const TwoColours scene;
    // 254 is one short of full, so no pixel counts as painted in this rebuild.
    SegmentationRefiner refiner(scene.photo, 0, nullptr, scene.painted(254));
    scene.refine(refiner);
    const std::vector<uint8_t>& table = refiner.inq_class_models()[1].colour_table;
    // All 16 * 16 * 16 cells stay at 255. Had 254 counted, the rare cell would have dropped to 0
    // as in the test before.
    EXPECT_EQ(std::count(table.begin(), table.end(), 255), 4096);
}

TEST(SegmentationRefinerColourTables, AClassPaintedAllOverKeepsEveryColour)
{
    // No pixel of the class is left to compare with (nothing below 63): the
    // table must not divide by that empty count.
    const TwoColours scene;
    auto all = std::make_unique<ZGeneralPixelMap>(grey(100, 100, 255));
    // The refiner takes over the map, so the pointer is empty after this line.
    SegmentationRefiner refiner(scene.photo, 0, nullptr, std::move(all));
    scene.refine(refiner);
    const std::vector<uint8_t>& table = refiner.inq_class_models()[1].colour_table;
    EXPECT_EQ(std::count(table.begin(), table.end(), 255), 4096);
}

TEST(SegmentationRefinerColourTables, TheBrushRelearnsTheTableOfTheClassUnderIt)
{
    const TwoColours scene;
    SegmentationRefiner refiner(scene.photo, 0, nullptr, nullptr);
    scene.refine(refiner);
    refiner.set_brush_radius(6.0);
    ZIntRect dirty;
    // Four strokes of 64 bring the centre to full. The spot lies in the rare rows, and no refine
    // follows, so a changed table can only come from the brush itself.
    for (int stroke = 0; stroke < 4; ++stroke) {
        refiner.start_small_objects_scribble(50, 95);
        refiner.continue_small_objects_scribble(50, 95, dirty);
    }
    // Compare the 102 that the rare colour gets with nothing painted; the common colour must keep
    // its 255 meanwhile.
    EXPECT_LT(refiner.inq_class_models()[1].colour_table[TwoColours::rare_cell], 40);
    EXPECT_EQ(refiner.inq_class_models()[1].colour_table[TwoColours::common_cell], 255);
}

TEST(SegmentationRefinerEnvelopes, TheFilterTapsWeighOneTwoFiveEight)
{
    // One bright pixel in a dark line of 41. Both colours have the neutral
    // likeness 127, so only the taps weigh: the pixel at offset o from the
    // bright one takes (a_o * bright + 12) / 24 in the maximum mode, and
    // the mirror image holds in the minimum mode.
    const uint32_t dark = 0x700000u, bright = 0x704080u;
    // The indices are the cells of the two colours. These checks are fatal, since with other
    // likenesses the plain tap weights below would no longer predict the result.
    ASSERT_EQ(sky_likeness_table[0 * 256 + 0 * 16 + 7], 127);
    ASSERT_EQ(sky_likeness_table[8 * 256 + 4 * 16 + 7], 127);
    // Indexed by distance: only 0, 1, 3 and 8 carry weight. Counting both sides, 8 + 2 * (5 + 2 +
    // 1) = 24, the divisor used below.
    const int weight_at[9] = {8, 5, 0, 2, 0, 0, 0, 0, 1};
    for (bool minimum : {false, true})
        for (bool vertical : {true, false}) {
            const uint32_t base = minimum ? bright : dark, spot = minimum ? dark : bright;
            // A line one pixel thick tries one direction at a time. With the spot at 20 and a
            // reach of 8, the outer 12 pixels on each side must keep their colour.
            ZGeneralPixelMap line = make_photo(vertical ? 1 : 41, vertical ? 41 : 1, [&](int x, int y) {
                return (vertical ? y : x) == 20 ? spot : base;
            });
            SegmentationRefiner::filter_envelope(line, minimum, 1.0);
            for (int i = 0; i < 41; ++i) {
                // A column has one pixel per row, while a row is stepped through at four bytes per
                // pixel. The fourth byte is not compared.
                const uint8_t* p = vertical ? line.inq_row(i) : line.inq_row(0) + size_t(i) * 4;
                const int offset = std::abs(i - 20);
                const int a = offset <= 8 ? weight_at[offset] : 0;
                for (int ch = 0; ch < 3; ++ch) {
                    const int b = int((base >> (8 * ch)) & 0xFF), s = int((spot >> (8 * ch)) & 0xFF);
                    // In the maximum mode the lowest channel next to the spot gives (5 * 128 + 19
                    // * 0 + 12) / 24 = 27, and at distance 8 it gives 140 / 24 = 5. The 12 rounds
                    // to the nearest value.
                    const int mean = (a * s + (24 - a) * b + 12) / 24;
                    // The filter may only raise a value in the maximum mode and only lower it in
                    // the minimum mode. The spot therefore keeps its own value: its mean of 43
                    // loses against 128.
                    const int expected = i == 20 ? s : (minimum ? std::min(b, mean) : std::max(b, mean));
                    EXPECT_EQ(p[ch], expected) << (minimum ? "min " : "max ") << (vertical ? "column " : "row ") << i
                                               << " channel " << ch;
                }
            }
        }
}

TEST(SegmentationRefinerEnvelopes, AMottledPictureKeepsItsFilteredBytes)
{
    // Colours of every likeness, in both modes and at both ends of the
    // weights' mix, on a picture narrower and shorter than the widest tap
    // at one side: the filtered bytes' digests were taken from the filter
    // that looked each tap's likeness up where it was used.
    const uint64_t expected[2][2] = {{0xbb2f17971cfb3073ull, 0xd668492f647b497bull},
                                     {0xe48756af156e3b60ull, 0x0de449787423b7f8ull}};
    for (int m = 0; m < 2; ++m)
        for (int mixed = 0; mixed < 2; ++mixed) {
            // The state runs on from pixel to pixel, so the digests also depend on make_photo
            // calling the function in the same order. The shift drops the generator's lowest bits,
            // which repeat after short periods.
            uint32_t state = 12345u;
            // With 12 rows and taps 8 away, every pixel has at least one vertical tap outside the
            // picture.
            ZGeneralPixelMap picture = make_photo(53, 12, [&](int, int) {
                state = state * 1664525u + 1013904223u;
                return (state >> 8) & 0xFFFFFFu;
            });
            SegmentationRefiner::filter_envelope(picture, m == 1, mixed ? 1.0 : 0.0);
            // The second pass works on the output of the first, so one digest covers both: mixes
            // 1.0 and 0.5, or 0.0 twice.
            SegmentationRefiner::filter_envelope(picture, m == 1, mixed ? 0.5 : 0.0);
            // Each byte is mixed in before the multiplication, which wraps at 64 bits, so the
            // order of the bytes counts as well as their values. All four bytes of a pixel are
            // included.
            uint64_t digest = 1469598103934665603ull;
            for (int y = 0; y < picture.inq_height(); ++y)
                for (int i = 0; i < picture.inq_width() * 4; ++i)
                    digest = (digest ^ picture.inq_row(y)[i]) * 1099511628211ull;
            // A mismatch prints the digest found in hexadecimal, the form in which the expected
            // ones are written.
            EXPECT_EQ(digest, expected[m][mixed]) << (m ? "minimum" : "maximum") << " mix " << mixed << std::hex
                                                  << " digest 0x" << digest;
        }
}
