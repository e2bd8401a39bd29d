/*
 * Checks a separator operation that splits a picture into a foreground and a background layer by
 * means of one of the picture's selections. The first two tests look at the numeric kernel and the
 * parameter list on their own, without a net. The fixture tests build a source with
 * add_map_source, connect it as input 0, and then render output 0 as the foreground and output 1
 * as the background. The input has to be connected before the outputs or created selection ids are
 * read, because the tests expect those to follow from the input's selections.
 */
#include "operations/selections/SeparatorOp.h"

#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(SeparatorKernelTest, QualityThresholdsAndLevelOffsets)
{
    SeparatorInternalTyped<uint8_t> k;
    // A higher quality gives a smaller threshold: 0.5 gives 147 and 1.0 gives 27.
    const std::pair<float, int64_t> thresholds[] = {{0.0f, 2883}, {0.5f, 147}, {1.0f, 27}};
    for (const auto& [q, t] : thresholds) {
        k.set_quality(q);
        EXPECT_EQ(k.inq_threshold(), t) << q;
    }
    // 4000 and 4096 lie on either side of a step, from 4 to 5, while 8192 still gives the 5 of
    // 4096.
    const std::pair<int, int> offsets[] = {{1024, 3}, {4000, 4}, {4096, 5}, {8192, 5}, {100, 1}};
    for (const auto& [w, offset] : offsets)
        EXPECT_EQ(SeparatorOp::calc_level_offset(w), offset) << w;
}

TEST(SeparatorKindTest, ParametersAreNamedAndQualityIsAFractionAtOneHalf)
{
    MetaSeparatorOp meta;
    // An assertion that stops the test, since the lines below dereference parameters 0 to 3.
    ASSERT_EQ(meta.inq_n_parameters(), 4);
    EXPECT_EQ(meta.inq_parameter(0)->inq_name(), QString("Selection"));
    // The two ids the kind makes are hidden and carry no name.
    EXPECT_TRUE(meta.inq_parameter(1)->inq_name().isEmpty());
    EXPECT_TRUE(meta.inq_parameter(2)->inq_name().isEmpty());
    // The cast gives null if the parameter is not a float one, so it is checked before use.
    const auto* quality = dynamic_cast<const MetaParameterTyped<float>*>(meta.inq_parameter(3));
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(quality->inq_name(), QString("Quality"));
    EXPECT_EQ(quality->inq_default(), 0.5f);
    EXPECT_EQ(quality->inq_minimum(), 0.0f);
    EXPECT_EQ(quality->inq_maximum(), 1.0f);
}

class SeparatorOpTest : public ::testing::Test {
protected:
    // Runs before each test body, so the kinds are registered by the time a test adds an operation
    // by type id. Each test gets a fixture, and so a net, of its own.
    void SetUp() override { register_general_test_kinds(); }
    OperationNet net{"Separator", 100};
};

TEST_F(SeparatorOpTest, MixedPixelsGetPureLayers)
{
    // Red where selected, blue where not, and a two-pixel column of the
    // matching half-and-half mix selected at 128.
    const int n = 64;
    auto picture = std::make_unique<ZGeneralPixelMap>(n, n, bgra8);
    auto alpha = std::make_unique<ZGeneralPixelMap>(n, n, grey8);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const bool mixed = x == 31 || x == 32;
            // Columns 0 to 30 are fully selected, 31 and 32 get 128, and 33 to 63 get 0.
            const int a = x < 31 ? 255 : mixed ? 128 : 0;
            // In the mixed columns red is 255 * 128 >> 8 = 127 and blue is 255 * 127 >> 8 = 126.
            // The shift divides by 256, so a full 255 would come out as 254; the pure columns are
            // therefore written as literal 255 and 0 below.
            const int red = (255 * a) >> 8;
            const int blue = (255 * (255 - a)) >> 8;
            put(*picture, x, y, 0, x < 31 ? 0 : x > 32 ? 255 : blue);
            put(*picture, x, y, 1, 0);
            put(*picture, x, y, 2, x < 31 ? 255 : x > 32 ? 0 : red);
            put(*picture, x, y, 3, 255);
            put(*alpha, x, y, 0, a);
        }
    }
    net.add_component(QStringLiteral("Sky"), 5, false);
    PixelMapOperation* source = add_map_source(net, picture.release(), {{5, alpha.release()}});
    auto* sep = static_cast<SeparatorOp*>(net.add_operation(OpTypeIds::separator, 1, 0, nullptr));
    sep->set_input(source, 0, 0);
    ASSERT_TRUE(sep->inq_output(0) && sep->inq_output(1));
    // The test never sets this parameter: connecting an input whose selection is 5 is enough to
    // choose it.
    EXPECT_EQ(sep->selection_parameter()->inq_value(), 5);
    const int fg_id = sep->foreground_id_parameter()->inq_value();
    const int bg_id = sep->background_id_parameter()->inq_value();
    EXPECT_EQ(net.inq_component_name(fg_id), QStringLiteral("~Sky"));
    EXPECT_EQ(net.inq_component_name(bg_id), QStringLiteral("Not ~Sky"));

    auto fg = render_output_image(net, sep, 0);
    auto bg = render_output_image(net, sep, 1);
    auto fg_sel = render(net, sep, 0, fg_id);
    ASSERT_TRUE(fg && bg && fg_sel);
    // Pure parts: the picture on its side, black on the other.
    EXPECT_EQ(sample(*fg, 5, 5, 2), 255);
    EXPECT_EQ(sample(*fg, 50, 5, 0), 0);
    EXPECT_EQ(sample(*bg, 50, 5, 0), 255);
    EXPECT_EQ(sample(*bg, 5, 5, 2), 0);
    EXPECT_EQ(sample(*fg_sel, 5, 5), 255);
    EXPECT_EQ(sample(*fg_sel, 50, 5), 0);
    // The mix: pure red in front, pure blue behind, both layers defined.
    for (int x : {31, 32}) {
        EXPECT_EQ(sample(*fg, x, 20, 2), 255) << x;
        EXPECT_EQ(sample(*fg, x, 20, 0), 0) << x;
        EXPECT_EQ(sample(*bg, x, 20, 0), 255) << x;
        EXPECT_EQ(sample(*bg, x, 20, 2), 0) << x;
        EXPECT_EQ(sample(*fg_sel, x, 20), 255) << x;
    }
    // The fourth channel is written: the picture's alpha.
    EXPECT_EQ(sample(*fg, 31, 20, 3), 255);

    // Another selection renames the created ones.
    net.add_component(QStringLiteral("Tree"), 6, false);
    ZVirtualGeneralPixelMap* in = source->inq_output(0);
    // The source must offer selection 6 before the parameter is switched to it. The same fg_id is
    // looked up afterwards, so the created component keeps its id and only its name changes.
    in->add_selection(6);
    net.set_parameter(sep->selection_parameter(), 6);
    EXPECT_EQ(net.inq_component_name(fg_id), QStringLiteral("~Tree"));
}

TEST_F(SeparatorOpTest, SixteenBitsAndNoSelection)
{
    // This source has no selections, so there is nothing to separate by and output 0 stays null.
    PixelMapOperation* plain = add_map_source(net, make_filled(30, 20, bgra16, 1000, 2000, 3000).release());
    auto* sep = net.add_operation(OpTypeIds::separator, 1, 0, nullptr);
    sep->set_input(plain, 0, 0);
    EXPECT_EQ(sep->inq_output(0), nullptr);

    // A mixed area far from any sample gets blue in both layers; the
    // estimates of a nearly empty mix stay in range.
    auto alpha = make_grey(30, 20, grey16, [](int, int) { return 20000; });
    PixelMapOperation* source =
        add_map_source(net, make_filled(30, 20, bgra16, 1000, 2000, 65535).release(), {{3, alpha.release()}});
    auto* sep16 = static_cast<SeparatorOp*>(net.add_operation(OpTypeIds::separator, 2, 0, nullptr));
    sep16->set_input(source, 0, 0);
    auto fg = render_output_image(net, sep16, 0);
    auto bg = render_output_image(net, sep16, 1);
    ASSERT_TRUE(fg && bg);
    EXPECT_EQ(sample(*fg, 10, 10, 0), 65535);
    EXPECT_EQ(sample(*fg, 10, 10, 2), 0);
    EXPECT_EQ(sample(*bg, 10, 10, 0), 65535);
}

} // namespace
