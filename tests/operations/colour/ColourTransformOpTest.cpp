// Color Transform as an operation: its kind, the colour groups and their
// count, the has-effect test of the Offsets, and pictures through a net.
#include "operations/colour/ColourTransformOp.h"

#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/colour/support/ColourTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Each test gets its own net, so operations and parameter values do not carry over from one test
// to the next.
class ColourTransformOpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before every test, so the registration is repeated within one process.
        register_colour_test_kinds();
    }

    // The net creates the operation, and the downcast relies on the type id passed here. A null
    // input leaves the operation unconnected, which is enough for tests that only look at
    // parameters.
    ColourTransformOp* add(PixelMapOperation* input)
    {
        auto* op = static_cast<ColourTransformOp*>(net.add_operation(OpTypeIds::colour_transform, 3, 0, nullptr));
        if (input)
            op->set_input(input, 0, 0);
        return op;
    }

    OperationNet net{"Transform", 100};
};

} // namespace

TEST_F(ColourTransformOpTest, Kind)
{
    // The static cast checks nothing at run time; the class name compared below confirms the type.
    auto* meta = static_cast<MetaColourTransformOp*>(OpRegistry::instance().find(OpTypeIds::colour_transform));
    ASSERT_TRUE(meta);
    EXPECT_STREQ(meta->metaObject()->className(), "MetaColourTransformOp");
    EXPECT_EQ(meta->inq_name(), QStringLiteral("Color Transform"));
    EXPECT_EQ(meta->inq_secondary_id(), 66);
    EXPECT_EQ(meta->inq_categories(), QStringList{QStringLiteral("color")});
    // Three shared parameters come first, then three for each colour, and one colour is active at
    // the start: 3 + 3 = 6.
    EXPECT_EQ(meta->inq_n_parameters(), 6);
    EXPECT_EQ(meta->inq_parameter(2)->inq_name(), QStringLiteral("Mode"));
    EXPECT_EQ(meta->inq_parameter(5)->inq_name(), QStringLiteral("Offset"));
    // The Offset of colour i sits at 5 + 3i, so the eighth and last one is at 26 and nothing
    // follows it.
    EXPECT_EQ(meta->inq_parameter(26)->inq_name(), QStringLiteral("Offset"));
    EXPECT_EQ(meta->inq_parameter(27), nullptr);
    EXPECT_TRUE(meta->is_count_parameter(meta->inq_parameter(1)));
    EXPECT_EQ(meta->inq_group_name(2), QStringLiteral("Color 3"));
    EXPECT_EQ(meta->inq_group_description(0), QStringLiteral("Changes a given color within the picture."));
    EXPECT_TRUE(meta->inq_parameter(5)->checks_neutral());
    EXPECT_FALSE(meta->inq_parameter(4)->checks_neutral());
}

TEST_F(ColourTransformOpTest, ColourCountAndEffect)
{
    ColourTransformOp* op = add(nullptr);
    int changes = 0;
    QObject::connect(op, &PixelMapOperation::n_parameters_changed, [&changes] { ++changes; });
    // Three colours give 3 + 3 x 3 = 12 parameters, and four groups: one per colour and one more.
    net.set_parameter(op->n_colours_parameter(), 3);
    EXPECT_EQ(op->inq_n_parameters(), 12);
    EXPECT_EQ(op->inq_n_parameter_groups(), 4);
    net.set_parameter(op->fuzziness_parameter(2), 0.9f);
    net.set_parameter(op->n_colours_parameter(), 1);
    // The two count changes raise the signal once each; the fuzziness change between them does
    // not.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(op->inq_n_parameters(), 6);
    // Colour 3 is no longer active, but its stored value outlives the lower count.
    EXPECT_FLOAT_EQ(op->fuzziness_parameter(2)->inq_value(), 0.9f);
    // A mid-grey opaque Offset on every active colour has no effect.
    net.set_parameter(op->offset_parameter(0), ZF_Pixel(0.5, 0.5, 0.5, 1));
    EXPECT_FALSE(op->has_effect());
    net.set_parameter(op->offset_parameter(0), ZF_Pixel(0.9, 0.5, 0.5, 1));
    EXPECT_TRUE(op->has_effect());
    // Set on the parameter directly and not through the net; the operation still limits the active
    // colours to 8.
    op->n_colours_parameter()->set_value(11);
    EXPECT_EQ(op->inq_active_colours(), 8);
    for (int i = 0; i < op->inq_n_stored_parameters(); ++i)
        EXPECT_NE(op->inq_stored_parameter(i), nullptr) << i;
}

TEST_F(ColourTransformOpTest, PicturesThroughANet)
{
    // The source is exactly the target colour set below, so the distance is 0 and the default
    // fuzziness has no influence on the result.
    PixelMapOperation* red = add_map_source(net, make_filled(16, 8, bgra16, 0, 0, 65535, 5).release());
    ColourTransformOp* op = add(red);
    net.set_parameter(op->n_colours_parameter(), 1);
    net.set_parameter(op->colour_parameter(0), ZF_Pixel(1, 0, 0, 1));
    net.set_parameter(op->offset_parameter(0), ZF_Pixel(1, 1, 1, 1));
    auto out = render(net, op);
    ASSERT_TRUE(out);
    // Blue rises from 0 by the average shift of 32766, while red is already full and stays at the
    // limit.
    EXPECT_EQ(sample(*out, 3, 3, 0), 32766);
    EXPECT_EQ(sample(*out, 3, 3, 2), 65535);

    // A new picture without the chosen Area sets it back to 0.
    std::map<int, ZGeneralPixelMap*> sels;
    // The mask is registered under 6, the same number as the component added below and the Area
    // value chosen later.
    sels[6] = make_grey(16, 8, grey16, [](int, int) { return 65535; }).release();
    net.add_component(QStringLiteral("all"), 6, false);
    PixelMapOperation* with_area = add_map_source(net, make_filled(16, 8, bgra16, 0, 0, 65535).release(), sels);
    net.set_input(op, with_area, 0, 0);
    // Chosen after the input that carries Area 6 is connected, since an input without it resets
    // the parameter, as the end of this test shows.
    net.set_parameter(op->area_parameter(), 6);
    out = render(net, op);
    ASSERT_TRUE(out);
    // The 16-bit mask weighs by its top byte: (x 0 + v 255) >> 8.
    EXPECT_EQ(sample(*out, 3, 3, 0), (32766 * 255) >> 8);
    net.set_input(op, red, 0, 0);
    EXPECT_EQ(op->area_parameter()->inq_value(), 0);
}
