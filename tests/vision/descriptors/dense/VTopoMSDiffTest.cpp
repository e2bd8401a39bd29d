// VTopoMSDiff: vector lengths per disc, the level spacing and padded borders
// on a ramp, constant images, the stretch, the position, refused inputs and
// blur settings, the configuration and the same vectors on one and on all
// threads.
#include "vision/descriptors/dense/VTopoMSDiff.h"

#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/descriptors/StoredElement.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

using namespace TavikVisionLib;

namespace {

// grey = x on every layer (one layer or three), rows x cols.
VArray ramp(int rows, int cols, int layers)
{
    VArray a(rows, cols, layers);
    // With the same value in each layer the grey weights cancel, so grey equals the column for
    // whatever blue and red factors are set.
    for (int l = 0; l < layers; ++l)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                a.set(r, c, l, c);
    return a;
}

// Without stretch or blurs the levels are the grey image itself.
void plain(VTopoMSDiff& f)
{
    // The stretch is off with both clips at zero. The zero second blur also leaves a single level
    // image for the whole pyramid, so tests using this can predict exact values.
    f.clip_black_level = f.clip_white_level = 0.0;
    f.first_level_blur = 0.0;
    f.second_level_blur = 0.0;
}

}  // namespace

// The length is pairs x levels, then three colour differences and the grey value, then x and y if
// the flag is set. A disc of n points gives n (n - 1) / 2 pairs: 210 x 4 + 4 = 844 for radius 2,
// and 36 x 2 + 4 = 76 for radius 1 with two levels.
TEST(VTopoMSDiffTest, LengthFollowsTheDiscAndTheLevels)
{
    struct Case {
        int radius, levels;
        double second_blur;
        bool xy;
        int length;
    };
    // radius 2: 21 points, 210 pairs; radius 1: 9 points, 36 pairs.
    const Case cases[] = {{2, 4, 1.86, false, 844}, {1, 4, 1.86, false, 148}, {1, 2, 0.0, false, 76},
                          {2, 4, 1.86, true, 846},  {3, 1, 1.86, false, 37 * 36 / 2 + 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.radius << " " << c.levels << " " << c.xy);
        VTopoMSDiff f;
        f.window_radius = c.radius;
        f.pyr_levels = c.levels;
        f.second_level_blur = c.second_blur;
        f.add_xy_flag = c.xy;
        ASSERT_TRUE(f.compute(ramp(40, 50, 3)));
        EXPECT_EQ(f.inq_descriptor_length(), c.length);
        // The announced length and the size of a real vector are checked separately, as callers
        // may allocate from the first and fill from the second.
        EXPECT_EQ(f.inq_descriptor(10, 20).inq_count(), c.length);
        // The borders are padded, so the valid area is the whole image, with columns as width and
        // rows as height.
        EXPECT_EQ(f.inq_valid_width(), 50.0);
        EXPECT_EQ(f.inq_valid_height(), 40.0);
    }
}

TEST(VTopoMSDiffTest, OneLevelSpacesTheSamplesByLevelAndBordersRepeatTheEdge)
{
    // One level (second blur 0): every level L samples the grey ramp itself
    // at spacing 2 x 2^L. The first pair of radius 1 is (-1, -1) against
    // (-1, 0): a difference of minus the spacing.
    VTopoMSDiff f;
    plain(f);
    f.window_radius = 1;
    f.pyr_levels = 4;
    ASSERT_TRUE(f.compute(ramp(30, 60, 1)));
    // The arguments are x then y. At the widest spacing the columns run from 14 to 46, inside the
    // 60. Rows 15 - 16 and 15 + 16 do leave the image, but the rows are identical, so the padding
    // changes nothing here.
    const VArray mid = f.inq_descriptor(30, 15);
    const int spacing[4] = {2, 4, 8, 16};
    // Level blocks of 36 pairs follow one another, so level x 36 is the first pair of a level.
    // Differences are stored around 127: level 2 compares column 22 with column 30 and gives 127 -
    // 8 = 119.
    for (int level = 0; level < 4; ++level)
        EXPECT_EQ(mid.inq(level * 36), 127 - spacing[level]) << level;
    EXPECT_EQ(mid.inq(147), 30.0);  // the grey value
    // Indices 144 to 146 hold the colour differences after the 4 x 36 pairs. A single layer equals
    // its own grey, so they sit at the mid value.
    for (int k = 144; k < 147; ++k)
        EXPECT_EQ(mid.inq(k), 127.0);
    // At column 0 the left samples repeat the edge pixel.
    const VArray edge = f.inq_descriptor(0, 0);
    for (int level = 0; level < 4; ++level)
        EXPECT_EQ(edge.inq(level * 36), 127.0) << level;
    // The last pair of the disc, (1, 0) against (1, 1), near the right edge.
    const VArray right = f.inq_descriptor(59, 29);
    // Index 35 closes level 0. Column 61 is replaced by column 59, the same pixel as the other
    // sample, so the difference is 0; a ramp that went on would give 125.
    EXPECT_EQ(right.inq(35), 127.0);
}

TEST(VTopoMSDiffTest, AConstantImageGivesTheMidValueEverywhere)
{
    VTopoMSDiff f;  // defaults: stretch and blurs on
    VArray image = VArray::ones_array(32, 41, 3) * 100.0;
    // The stretch meets a range of zero width here and must leave the grey at 100 instead of
    // dividing by that range.
    ASSERT_TRUE(f.compute(image));
    // Points are (x, y), so (40, 31) is the last pixel of 32 rows by 41 columns. The two corners
    // bring in the padding and (20, 15) does not.
    for (const auto& p : {std::pair<int, int>{0, 0}, {40, 31}, {20, 15}}) {
        const VArray d = f.inq_descriptor(p.first, p.second);
        ASSERT_EQ(d.inq_count(), 844);
        // The first 843 entries are differences, 840 pairs and 3 colours, and the grey value comes
        // last.
        for (int i = 0; i < 843; ++i)
            ASSERT_EQ(d.inq(i), 127.0) << i;
        EXPECT_EQ(d.inq(843), 100.0);
    }
}

TEST(VTopoMSDiffTest, TheStretchSpreadsTheRangeAndIsOffWithBothClipsZero)
{
    // A ramp of 0 .. 99 across 100 columns.
    VTopoMSDiff stretched;
    // The blurs are off so that the clips alone decide the grey values at the ends of the ramp.
    stretched.first_level_blur = 0.0;
    stretched.second_level_blur = 0.0;
    stretched.clip_black_level = 0.05;
    stretched.clip_white_level = 0.05;
    ASSERT_TRUE(stretched.compute(ramp(20, 100, 3)));
    EXPECT_EQ(stretched.inq_descriptor(0, 10).inq(843), 0.0);
    EXPECT_EQ(stretched.inq_descriptor(99, 10).inq(843), 255.0);
    // An unstretched pixel would give 50 here. The loose bound proves the stretch without fixing
    // the exact limits that the clips select.
    EXPECT_GT(stretched.inq_descriptor(50, 10).inq(843), 100.0);

    VTopoMSDiff unchanged;
    plain(unchanged);
    ASSERT_TRUE(unchanged.compute(ramp(20, 100, 3)));
    // Column 99 would become 255 if the range were still spread, so an unchanged 99 shows that two
    // zero clips switch the stretch off.
    for (int x : {0, 37, 99})
        EXPECT_EQ(unchanged.inq_descriptor(x, 10).inq(843), double(x));
}

TEST(VTopoMSDiffTest, TheColourValuesFollowTheLayerOrderAndTheWeights)
{
    // Layers 0, 1, 2 = 200, 100, 0: grey = 200 w0 + 100 (1 - w0 - w2).
    VTopoMSDiff f;
    plain(f);
    // The blue factor weights layer 0 and the red factor layer 2: 200 x 0.5 + 100 x 0.25 + 0 =
    // 125. With the two exchanged the grey would be 75, so the unequal factors expose a swap.
    f.blue_factor = 0.5;
    f.red_factor = 0.25;
    // Layer 2 is not written below and counts on a new array holding zeros.
    VArray image(8, 9, 3);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 9; ++c) {
            image.set(r, c, 0, 200.0);
            image.set(r, c, 1, 100.0);
        }
    ASSERT_TRUE(f.compute(image));
    const VArray d = f.inq_descriptor(4, 4);
    EXPECT_EQ(d.inq(843), 125.0);
    EXPECT_EQ(d.inq(840), 200.0 - 125.0 + 127.0);
    EXPECT_EQ(d.inq(841), 100.0 - 125.0 + 127.0);
    EXPECT_EQ(d.inq(842), 2.0);  // 0 - 125 + 127
}

TEST(VTopoMSDiffTest, ThePositionIsAppendedWithTheFlag)
{
    VTopoMSDiff f;
    f.add_xy_flag = true;
    ASSERT_TRUE(f.compute(ramp(12, 17, 3)));
    // Column 16 and row 5 differ, so x and y stored in the wrong order would fail. They come after
    // the usual 844 values.
    const VArray d = f.inq_descriptor(16, 5);
    ASSERT_EQ(d.inq_count(), 846);
    EXPECT_EQ(d.inq(844), 16.0);
    EXPECT_EQ(d.inq(845), 5.0);
}

TEST(VTopoMSDiffTest, RefusedInputsAndQueriesReport)
{
    VTopoMSDiff f;
    {
        // The inner block ends the capture before the next part, so its two reports are counted
        // alone and in call order.
        ReportCapture reports;
        EXPECT_TRUE(f.inq_descriptor(0, 0).inq_is_empty());
        EXPECT_EQ(f.inq_descriptor_length(), 0);
        EXPECT_EQ(reports.texts().size(), 2);
        EXPECT_EQ(reports.texts()[0], "VTopoMSDiff::inq_descriptor -- must compute descriptor first");
        EXPECT_EQ(reports.texts()[1],
                  "VTopoMSDiff::inq_descriptor_length -- cannot know number of features until process image\n");
    }
    ASSERT_TRUE(f.compute(ramp(10, 20, 1)));
    // Kept to show that a refused compute leaves the earlier results in place: length, vectors and
    // width must still be those of the 10 x 20 image.
    const VArray before = f.inq_descriptor(3, 4);
    {
        ReportCapture reports;
        EXPECT_FALSE(f.compute(VArray(10, 20, 2)));
        EXPECT_EQ(reports.single(), "VTopoMSDiff::Compute - array must have either one or three layers");
    }
    EXPECT_EQ(f.inq_descriptor_length(), 844);
    EXPECT_TRUE(f.inq_descriptor(3, 4) == before);
    EXPECT_EQ(f.inq_valid_width(), 20.0);
    // For 20 columns and 10 rows x ends at 19 and y at 9. The points lie one step outside each
    // side, and (19, 9) below is the last pixel accepted.
    for (const auto& p : {std::pair<int, int>{-1, 0}, {20, 0}, {0, 10}, {0, -1}}) {
        ReportCapture reports;
        EXPECT_TRUE(f.inq_descriptor(p.first, p.second).inq_is_empty());
        EXPECT_EQ(reports.single(), "VTopoMSDiff::inq_descriptor -- x or y are outside the image\n");
    }
    EXPECT_EQ(f.inq_descriptor(19, 9).inq_count(), 844);
}

TEST(VTopoMSDiffTest, BlursWhoseLevelsCannotBeBuiltAreRefused)
{
    VTopoMSDiff f;
    VXmlDoc doc;
    VXmlNode built(&doc, VString("edge_feature_config"));
    built.add_property("first_level_blur", 2.0);
    built.add_property("second_level_blur", 1.5);
    built.add_property("pyr_levels", 3);
    StoredElement stored(built);
    const VXmlNode node = stored.root();
    {
        ReportCapture reports;
        // A false result does not mean that nothing was read: the blur pair is refused as a whole,
        // while pyr_levels from the same element is taken.
        EXPECT_FALSE(f.read_config_from_xml(node));
        EXPECT_EQ(reports.single(),
                  "VTopoMSDiff::read_config_from_xml -- second_level_blur must exceed first_level_blur; the blurs "
                  "are kept\n");
    }
    EXPECT_EQ(f.first_level_blur, 0.86);
    EXPECT_EQ(f.second_level_blur, 1.86);
    EXPECT_EQ(f.pyr_levels, 3);

    // The optimiser's candidates: blur 2.0 over 1.5 is invalid, 1.0 over
    // 1.5 valid; a second blur of 0 (one level) is always valid.
    ASSERT_TRUE(f.define_opt_parameters());
    ASSERT_EQ(int(f.inq_parameters().size()), 10);
    EXPECT_EQ(f.inq_parameters()[4].inq_name(), VString("forst_level_blur"));
    struct Case {
        double first, second;
        bool valid;
    };
    // The second blur must be strictly larger, so 1.5 over 1.5 is refused as well.
    const Case cases[] = {{2.0, 1.5, false}, {1.5, 1.5, false}, {1.0, 1.5, true}, {2.0, 0.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.second);
        // Entries 4 and 5 are the two blurs. A single candidate, also given as the current value,
        // fixes what SetOptParameters will apply.
        f.inq_parameters()[4].set_values("forst_level_blur", VArray(std::vector<double>{c.first}), c.first);
        f.inq_parameters()[5].set_values("second_level_blur", VArray(std::vector<double>{c.second}), c.second);
        // The same object runs through the cases, so the expected values after a refusal are
        // whatever the previous case left: 0.86 and 1.86 for the first two, as neither is applied.
        const double first_before = f.first_level_blur, second_before = f.second_level_blur;
        EXPECT_EQ(f.is_valid_opt_parameters(), c.valid);
        // Opened after the validity query, so it covers the reports of SetOptParameters alone,
        // which must report exactly when it refuses.
        ReportCapture reports;
        EXPECT_EQ(f.SetOptParameters(), c.valid);
        EXPECT_EQ(reports.none(), c.valid);
        EXPECT_EQ(f.first_level_blur, c.valid ? c.first : first_before);
        EXPECT_EQ(f.second_level_blur, c.valid ? c.second : second_before);
    }
}

TEST(VTopoMSDiffTest, ConfigurationAndFamily)
{
    VTopoMSDiff original;
    original.blue_factor = 0.2;
    original.red_factor = 0.3;
    original.clip_black_level = 0.04;
    original.clip_white_level = 0.06;
    original.first_level_blur = 0.5;
    original.second_level_blur = 2.5;
    original.first_level_step = 3;
    original.window_radius = 1;
    // Radius 1, five levels and the set flag differ from the defaults, so a setting lost in
    // writing or reading shows up below.
    original.pyr_levels = 5;
    original.add_xy_flag = true;
    VXmlDoc doc;
    StoredElement stored(original.write_config_to_xml(&doc));
    const VXmlNode node = stored.root();
    EXPECT_EQ(node.inq_name(), VString("edge_feature_config"));
    std::unique_ptr<VTopoBase> made = VTopoBase::new_instance("VTopoMSDiff");
    // A plain view of the object: made still owns it, so read must not outlive made.
    auto* read = dynamic_cast<VTopoMSDiff*>(made.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->inq_component_sub_type(), VString("VTopoMSDiff"));
    EXPECT_EQ(read->inq_no_opt_parameters(), 10);
    EXPECT_TRUE(read->read_config_from_xml(node));
    EXPECT_EQ(read->blue_factor, 0.2);
    EXPECT_EQ(read->red_factor, 0.3);
    EXPECT_EQ(read->clip_black_level, 0.04);
    EXPECT_EQ(read->clip_white_level, 0.06);
    EXPECT_EQ(read->first_level_blur, 0.5);
    EXPECT_EQ(read->second_level_blur, 2.5);
    EXPECT_EQ(read->first_level_step, 3);
    EXPECT_EQ(read->window_radius, 1);
    EXPECT_EQ(read->pyr_levels, 5);
    EXPECT_TRUE(read->add_xy_flag);
    // Settings take effect at the next compute.
    VTopoMSDiff later;
    ASSERT_TRUE(later.compute(ramp(20, 30, 3)));
    // The length stays that of the last compute; taken from the new radius it would be 36 x 4 + 4
    // = 148.
    later.window_radius = 1;
    EXPECT_EQ(later.inq_descriptor_length(), 844);
}

TEST(VTopoMSDiffTest, OneThreadAndAllThreadsGiveTheSameVectors)
{
    // 750 x 1000: above every parallel threshold, textured so that the
    // stretch histogram is far from empty.
    VArray image(750, 1000, 3);
    // The slope along the columns grows with the layer, so the layers differ and the colour
    // differences are tested too.
    for (int l = 0; l < 3; ++l)
        for (int r = 0; r < 750; ++r)
            for (int c = 0; c < 1000; ++c)
                image.set(r, c, l, std::fmod(c * (l + 1) * 0.37 + r * 0.61 + 40.0 * std::sin(r * c * 1e-4), 256.0));
    VTopoMSDiff all;
    ASSERT_TRUE(all.compute(image));
    const int levels = omp_get_max_active_levels();
    // With no active levels allowed, parallel regions run on one thread each. The setting is
    // process wide, hence the saved value.
    omp_set_max_active_levels(0);
    VTopoMSDiff one;
    const bool ok = one.compute(image);
    // Restored before the assertion, which would leave the test on failure and keep later tests on
    // one thread.
    omp_set_max_active_levels(levels);
    ASSERT_TRUE(ok);
    // Equality is exact, so the split into threads may not change even the rounding. The points
    // include two opposite corners.
    for (const auto& p : {std::pair<int, int>{0, 0}, {999, 749}, {500, 300}, {123, 700}})
        EXPECT_TRUE(all.inq_descriptor(p.first, p.second) == one.inq_descriptor(p.first, p.second));
}
