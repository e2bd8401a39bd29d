// Level correct and Color correct: their metadata rows and the operation in
// a net (statistics, Area, invalidation, undo).
#include "operations/colour/ColourCorrectInternal.h"
#include "operations/colour/ColourCorrectOp.h"

#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/colour/support/ColourCorrectTestKinds.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The constructor argument picks the kind by the number of strength pairs. With 1 there are 3
// rows, Area plus one darken and one lighten strength; with 3 there are 7 rows, Area plus three of
// each. An argument of 7 still gives type id 22, the id of the colour kind.
TEST(MetaColourCorrectOpTest, TwoKindsFromOneClass)
{
    MetaColourCorrectOp level(1), colour(3), other(7);
    EXPECT_EQ(level.inq_type_id(), 20);
    EXPECT_EQ(level.inq_secondary_id(), 35);
    EXPECT_EQ(level.inq_name(), QStringLiteral("Level correct"));
    EXPECT_EQ(level.inq_n_parameters(), 3);
    // The rows are numbered from 0, so index 3 is one past the end of a kind with 3 rows. Both
    // ends are checked to give null, the lower one with -1 further down.
    EXPECT_EQ(level.inq_parameter(3), nullptr);
    EXPECT_EQ(level.inq_parameter(1)->inq_name(), QStringLiteral("Darken all"));
    EXPECT_EQ(level.inq_parameter(1)->inq_help(), QStringLiteral("Darkens all shadows"));
    EXPECT_EQ(level.inq_parameter(2)->inq_name(), QStringLiteral("Lighten all"));
    EXPECT_EQ(level.inq_parameter(2)->inq_help(), QStringLiteral("Lighten all highlights"));

    EXPECT_EQ(colour.inq_type_id(), 22);
    EXPECT_EQ(colour.inq_secondary_id(), 39);
    EXPECT_EQ(colour.inq_name(), QStringLiteral("Color correct"));
    EXPECT_EQ(colour.inq_n_parameters(), 7);
    EXPECT_EQ(colour.inq_parameter(0)->inq_name(), QStringLiteral("Area"));
    EXPECT_EQ(colour.inq_parameter(0)->inq_help(), QStringLiteral("Which area to color correct"));
    EXPECT_EQ(colour.inq_parameter(2)->inq_name(), QStringLiteral("Darken green"));
    EXPECT_EQ(colour.inq_parameter(4)->inq_name(), QStringLiteral("Lighten blue"));
    EXPECT_EQ(colour.inq_parameter(4)->inq_help(), QStringLiteral("Lighten blue highlights"));
    EXPECT_EQ(colour.inq_parameter(7), nullptr);
    EXPECT_EQ(colour.inq_parameter(-1), nullptr);
    EXPECT_EQ(other.inq_type_id(), 22);

    // Rows 1 to 3 are the darken strengths and 4 to 6 the lighten strengths; the extra value holds
    // the group they are shown in, 0 or 1. The default of 1 differs from the neutral 0, so a fresh
    // operation already changes the picture. The cast is unchecked and holds only because these
    // rows carry floats; row 0 is Area.
    for (int i = 1; i <= 6; ++i) {
        const auto* p = static_cast<const MetaParameterTyped<float>*>(colour.inq_parameter(i));
        EXPECT_TRUE(p->checks_neutral());
        EXPECT_FLOAT_EQ(p->inq_default(), 1.0f);
        EXPECT_FLOAT_EQ(p->inq_minimum(), 0.0f);
        EXPECT_FLOAT_EQ(p->inq_maximum(), 1.0f);
        EXPECT_FLOAT_EQ(p->inq_neutral(), 0.0f);
        EXPECT_EQ(p->inq_extra_value(), i <= 3 ? 0 : 1) << "group of parameter " << i;
    }
    EXPECT_EQ(colour.inq_group_name(0), QStringLiteral("Darken shadows"));
    EXPECT_EQ(colour.inq_group_description(1), QStringLiteral("Lighten the highlights in the image"));
    // Only groups 0 and 1 have texts of their own here; an index such as 5 falls back to
    // "Parameters" for both name and description.
    EXPECT_EQ(colour.inq_group_name(5), QStringLiteral("Parameters"));
    EXPECT_EQ(colour.inq_group_description(5), QStringLiteral("Parameters"));
    EXPECT_EQ(colour.inq_categories(), QStringList{QStringLiteral("histogram")});
    // The class name and the key belong to the C++ class, so they can't tell the two kinds apart;
    // the type id does that.
    EXPECT_STREQ(level.metaObject()->className(), "MetaColourCorrectOp");
    EXPECT_EQ(level.inq_op_key(), QStringLiteral("ColourCorrect"));
}

// Each test gets a fresh fixture, hence its own net and its own column counter. The tests render
// through the net and compare with expected(), which runs the statistics kernel directly, so the
// net's choice of level, mask and tables is checked against a separate path.
class ColourCorrectOpTest : public ::testing::Test {
protected:
    // Runs before each test, ahead of the first add_correct(), which asks the net for an operation
    // by type id.
    void SetUp() override { register_colour_correct_test_kinds(); }

    // The id must be that of Level correct or Color correct, because the result is cast without a
    // check.
    ColourCorrectOp* add_correct(OpTypeId id, PixelMapOperation* input)
    {
        // The counter is raised before use, so the first correction lands in column 1 and later
        // ones to the right of it.
        auto* op = static_cast<ColourCorrectOp*>(net.add_operation(id, ++column, 0, nullptr));
        op->set_input(input, 0, 0);
        return op;
    }

    // The expected output: the tables built from the source at the
    // statistics level, applied to the source at level 0.
    std::unique_ptr<ZGeneralPixelMap> expected(PixelMapOperation* source, int stats_level, float darken,
                                               float lighten, const ZGeneralPixelMap* stats_mask = nullptr,
                                               const ZGeneralPixelMap* mask = nullptr)
    {
        // Two renders of the same source: the one at the statistics level feeds the histograms,
        // the one at level 0 supplies the pixels that go through the tables.
        auto stats = render(net, source, stats_level);
        auto full = render(net, source, 0);
        EXPECT_TRUE(stats && full);
        if (!stats || !full)
            return nullptr;
        // The kernel is the 8-bit one with three tables, so this helper suits only pictures with
        // four bytes per pixel.
        ColourCorrectInternalTyped<uint8_t> k(3);
        PixelMapContainer image(stats.get(), false);
        // A statistics mask has to match the picture at the statistics level. The Area test can
        // pass its full-size mask because its statistics level is 0.
        if (stats_mask) {
            PixelMapContainer m(const_cast<ZGeneralPixelMap*>(stats_mask), false);
            k.compute_histograms_masked(&image, &m);
        } else {
            k.compute_histograms(&image);
        }
        // The tables come from the histograms, so the counting has to be done first. The same two
        // strengths go to all three channels, so a test must keep its pairs equal to compare with
        // this result.
        for (int c = 0; c < 3; ++c)
            k.build_table(darken, lighten, c);
        // The clone brings the alpha bytes along; the loop below overwrites only the three colour
        // bytes.
        auto out = std::unique_ptr<ZGeneralPixelMap>(full->clone());
        for (int y = 0; y < full->inq_height(); ++y)
            for (int x = 0; x < full->inq_width(); ++x)
                for (int c = 0; c < 3; ++c) {
                    const uint32_t s = full->inq_row(y)[4 * x + c];
                    uint32_t t = k.tables[static_cast<size_t>(c)][s];
                    if (mask) {
                        const uint32_t m = mask->inq_row(y)[x];
                        // The blend shifts by 8 instead of dividing by 255, so the two ends need
                        // their own cases. With s = 100, t = 200 and m = 100 it gives (20000 +
                        // 15500) >> 8 = 138. Without the case for 255 the same t would give 51000
                        // >> 8 = 199 instead of 200.
                        t = m == 255 ? t : (m == 0 ? s : (t * m + s * (255 - m)) >> 8);
                    }
                    out->inq_row(y)[4 * x + c] = static_cast<uint8_t>(t);
                }
        return out;
    }

    // Compares the three colour bytes of each pixel and leaves alpha out. Both maps must have four
    // bytes per pixel.
    static bool same_colours(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b)
    {
        // The loops index both maps with the size of the first, so a difference in size has to end
        // the comparison here.
        if (a.inq_width() != b.inq_width() || a.inq_height() != b.inq_height())
            return false;
        for (int y = 0; y < a.inq_height(); ++y)
            for (int x = 0; x < a.inq_width(); ++x)
                for (int c = 0; c < 3; ++c)
                    if (a.inq_row(y)[4 * x + c] != b.inq_row(y)[4 * x + c])
                        return false;
        return true;
    }

    OperationNet net{"Colour correct", 100};
    int column = 0;
};

// A smooth scene whose channels do not fill the range.
std::unique_ptr<ZGeneralPixelMap> dull_scene(int w, int h, int shift = 0)
{
    auto map = std::make_unique<ZGeneralPixelMap>(w, h, bgra8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = map->inq_row(y) + 4 * x;
            // The formulas keep the bytes clear of 0 and 255, which leaves room to stretch and
            // avoids wrapping in the casts. Without a shift the first channel runs from 40 to at
            // most 40 + 119 + 12 = 171, the second from 60 to at most 166, and the third stays
            // within 120 plus or minus 60.
            p[0] = static_cast<uint8_t>(40 + shift + (x * 120) / w + ((x * 7 + y * 3) % 13));
            p[1] = static_cast<uint8_t>(60 + (y * 100) / h + ((x ^ y) & 7));
            p[2] = static_cast<uint8_t>(90 + 60 * std::sin(x * 0.02 + y * 0.01) + 30);
            p[3] = 255;
        }
    return map;
}

TEST_F(ColourCorrectOpTest, ColourCorrectStretchesEachChannelFromItsStatisticsLevel)
{
    PixelMapOperation* source = add_map_source(net, dull_scene(800, 600).release());
    ColourCorrectOp* op = add_correct(OpTypeIds::colour_correct, source);
    // A picture of 800 x 600 takes its statistics at level 2, while the 200 x 150 one in the Area
    // test takes them at level 0.
    EXPECT_EQ(op->inq_statistics_level(), 2);
    // No strength has been set yet; the defaults of 1 are enough for an effect.
    EXPECT_TRUE(op->has_effect());
    auto out = render(net, op);
    ASSERT_TRUE(out);
    auto want = expected(source, 2, 1.0f, 1.0f);
    ASSERT_TRUE(want);
    EXPECT_TRUE(same_colours(*out, *want));
    EXPECT_EQ(op->inq_kernel()->histogram_state, ColourCorrectInternal::histograms_current);

    // Half strengths on every pair, then undo.
    for (int i = 1; i <= 6; ++i)
        net.set_parameter(static_cast<ParameterTyped<float>*>(op->inq_parameter(i)), 0.5f);
    auto half = render(net, op);
    ASSERT_TRUE(half);
    auto want_half = expected(source, 2, 0.5f, 0.5f);
    EXPECT_TRUE(same_colours(*half, *want_half));
    // Each of the six edits above is an undo step of its own, so six undos are needed to bring all
    // strengths back to 1.
    for (int i = 1; i <= 6; ++i)
        net.undo();
    auto again = render(net, op);
    ASSERT_TRUE(again);
    EXPECT_TRUE(same_pixels(*again, *out));
}

TEST_F(ColourCorrectOpTest, NeutralStrengthsPassTheInputThrough)
{
    PixelMapOperation* source = add_map_source(net, dull_scene(120, 90).release());
    ColourCorrectOp* op = add_correct(OpTypeIds::level_correct, source);
    net.set_parameter(op->darken_parameter(0), 0.0f);
    // A strength need not be exactly 0 to count as neutral: 0.005 is still without effect, while
    // 0.02 below is not. The tolerance lies between the two.
    net.set_parameter(op->lighten_parameter(0), 0.005f);
    EXPECT_FALSE(op->has_effect());
    auto out = render(net, op);
    auto in = render(net, source);
    ASSERT_TRUE(out && in);
    EXPECT_TRUE(same_pixels(*out, *in));
    net.set_parameter(op->lighten_parameter(0), 0.02f);
    EXPECT_TRUE(op->has_effect());
}

TEST_F(ColourCorrectOpTest, AChangeAnywhereInTheInputRedoesTheWholeOutput)
{
    // The plain pointer is kept because the test later writes into the source's pixels behind the
    // net's back.
    auto* picture = dull_scene(400, 300).release();
    PixelMapOperation* source = add_map_source(net, picture);
    ColourCorrectOp* op = add_correct(OpTypeIds::level_correct, source);
    // This first render brings the histograms up to date, so that the stale state found later is
    // the work of the invalidation.
    ASSERT_TRUE(render(net, op));
    // Brighten a corner of the source far beyond the rest and tell the net.
    const ZIntRect corner(0, 0, 40, 30);
    // The scene stays at or below 180, so 250 raises the top of each channel's histogram. That
    // changes the tables, and with them pixels far from the corner.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c)
                picture->inq_row(y)[4 * x + c] = 250;
    // Direct writes go unnoticed by the net, so two calls are needed: one for the source's own
    // reduced levels, from which statistics may be read, and one to pass the change on to the
    // operations behind it.
    ZVirtualGeneralPixelMap* src_out = source->inq_output(0);
    src_out->invalidate_mips(OutputAreaMap(corner));
    source->forward_invalidation(OutputAreaMap(corner), -1, -1);
    EXPECT_EQ(op->inq_kernel()->histogram_state, ColourCorrectInternal::histograms_stale);
    // The whole output is invalid, not only the corner.
    EXPECT_FALSE(op->inq_output(0)->is_area_valid(0, OutputAreaMap(ZIntRect(300, 200, 400, 300))));
    auto out = render(net, op);
    ASSERT_TRUE(out);
    auto want = expected(source, op->inq_statistics_level(), 1.0f, 1.0f);
    EXPECT_TRUE(same_colours(*out, *want));
}

TEST_F(ColourCorrectOpTest, AreaLimitsTheStatisticsAndTheResult)
{
    constexpr int W = 200, H = 150;
    // The mask reaches the three cases of the blend in expected(): full on the left half, 100 in
    // the upper right, and 0 below that.
    auto mask = make_grey(W, H, grey8, [](int x, int y) { return x < 100 ? 255 : (y < 50 ? 100 : 0); });
    // The original is handed over to the source, so the comparison needs a copy of its own.
    auto mask_copy = std::unique_ptr<ZGeneralPixelMap>(mask->clone());
    // The key 5 ties three things together: this mask, the component added to the net and the
    // value given to Area.
    std::map<int, ZGeneralPixelMap*> sels{{5, mask.release()}};
    net.add_component(QStringLiteral("sky"), 5, false);
    PixelMapOperation* source = add_map_source(net, dull_scene(W, H, 30).release(), sels);
    ColourCorrectOp* op = add_correct(OpTypeIds::colour_correct, source);
    EXPECT_EQ(op->inq_statistics_level(), 0);
    net.set_parameter(op->inq_area_parameter(), 5);
    EXPECT_EQ(op->inq_n_inputs(), 2);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    auto want = expected(source, 0, 1.0f, 1.0f, mask_copy.get(), mask_copy.get());
    ASSERT_TRUE(want);
    EXPECT_TRUE(same_colours(*out, *want));
    // Where the mask is 0 the input shows exactly.
    auto in = render(net, source);
    // The point (150, 100) lies right of x = 100 and below y = 50, where the mask is 0; (10, 100)
    // lies in the full half and must differ.
    EXPECT_EQ(sample(*out, 150, 100, 0), sample(*in, 150, 100, 0));
    EXPECT_NE(sample(*out, 10, 100, 0), sample(*in, 10, 100, 0));

    // A selection the picture does not carry goes back to 0.
    net.set_parameter(op->inq_area_parameter(), 9);
    op->check_components();
    EXPECT_EQ(op->inq_area_parameter()->inq_value(), 0);
}

TEST_F(ColourCorrectOpTest, SixteenBitAndGreyPictures)
{
    // The values run from 20000 to 20000 + 18900 + 470 = 39370, well inside 16 bits, with one
    // darkest and one brightest pixel at opposite corners.
    auto grey = make_grey(64, 48, grey16, [](int x, int y) { return 20000 + x * 300 + y * 10; });
    PixelMapOperation* source = add_map_source(net, grey.release());
    ColourCorrectOp* op = add_correct(OpTypeIds::colour_correct, source);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->inq_pixel_type(), grey16);
    // No offset at 16 bits: the darkest value stays (black index 0), the
    // brightest goes to full scale.
    const int brightest = 20000 + 63 * 300 + 47 * 10;
    EXPECT_EQ(sample(*out, 63, 47, 0), 65535);
    // The divisor is one below the brightest value: 20000 * 65535 / 39369 gives 33292 after
    // truncation. The brightest pixel would pass full scale by that rule and ends at 65535.
    EXPECT_EQ(sample(*out, 0, 0, 0), static_cast<int>(20000LL * 65535 / (brightest - 1)));
}

TEST_F(ColourCorrectOpTest, AnEmptyOrUnconnectedInputComputesNothing)
{
    // Added straight to the net because add_correct() would connect an input. Without one the
    // output is null and compute_area() reports failure by returning false.
    ColourCorrectOp* op = static_cast<ColourCorrectOp*>(net.add_operation(OpTypeIds::level_correct, 1, 0, nullptr));
    EXPECT_EQ(op->inq_output(0), nullptr);
    EXPECT_FALSE(op->compute_area(0, 0, OutputAreaMap(ZIntRect(0, 0, 10, 10))));
}

} // namespace
