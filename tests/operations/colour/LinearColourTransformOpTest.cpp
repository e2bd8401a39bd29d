// Linear Color Transform as an operation: its kind, Opacity (the has-effect
// test and the blend with the identity colours) and pictures through a net.
#include "operations/colour/LinearColourTransformOp.h"

#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/colour/support/ColourTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

namespace {

class LinearColourTransformOpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kinds have to be registered before a test body runs, since both the registry lookup and
        // add_operation go by type id.
        register_colour_test_kinds();
    }

    OperationNet net{"Linear", 100};
};

} // namespace

TEST_F(LinearColourTransformOpTest, Kind)
{
    MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeIds::linear_colour_transform);
    ASSERT_TRUE(meta);
    EXPECT_STREQ(meta->metaObject()->className(), "MetaLinearColourTransformOp");
    EXPECT_EQ(meta->inq_name(), QStringLiteral("Linear Color Transform"));
    EXPECT_EQ(meta->inq_secondary_id(), 63);
    EXPECT_EQ(meta->inq_categories(), QStringList{QStringLiteral("color")});
    // Five parameters take the indices 0 to 4, so index 5 below is the first past the end and must
    // give null.
    EXPECT_EQ(meta->inq_n_parameters(), 5);
    EXPECT_EQ(meta->inq_parameter(1)->inq_name(), QStringLiteral("Red changes to"));
    EXPECT_EQ(meta->inq_parameter(3)->inq_name(), QStringLiteral("Blue changes to"));
    EXPECT_EQ(meta->inq_parameter(3)->inq_extra_value(), 2);
    EXPECT_EQ(meta->inq_parameter(4)->inq_name(), QStringLiteral("Opacity"));
    EXPECT_EQ(meta->inq_parameter(5), nullptr);
    EXPECT_EQ(meta->inq_description(), QStringLiteral("Play around with the colours to see what happens."));
}

TEST_F(LinearColourTransformOpTest, OpacityAndPictures)
{
    // The fill values go in as blue, green, red: channel 0 reads back as 100 and channel 2 as 200.
    PixelMapOperation* source = add_map_source(net, make_filled(12, 6, bgra8, 100, 150, 200, 3).release());
    auto* op = static_cast<LinearColourTransformOp*>(net.add_operation(OpTypeIds::linear_colour_transform, 2, 0, nullptr));
    op->set_input(source, 0, 0);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_EQ(sample(*out, 2, 2, 0), 100);
    EXPECT_EQ(sample(*out, 2, 2, 2), 200);

    // Red turns into blue.
    net.set_parameter(op->channel_parameter(0), ZF_Pixel(0, 0, 1, 1));
    out = render(net, op);
    ASSERT_TRUE(out);
    // The red 200 is added to the blue already there, and 100 + 200 = 300 is limited to 255.
    // Nothing feeds red any more, and green keeps its 150.
    EXPECT_EQ(sample(*out, 2, 2, 0), 255);
    EXPECT_EQ(sample(*out, 2, 2, 1), 150);
    EXPECT_EQ(sample(*out, 2, 2, 2), 0);

    // Opacity 0.5: the red row is half blue, half red.
    net.set_parameter(op->opacity_parameter(), 0.5f);
    out = render(net, op);
    ASSERT_TRUE(out);
    auto* kernel = static_cast<LinearColourTransformInternal8*>(op->inq_kernel());
    // Rows stand for input channels and columns for output channels, with 255 as one. Half of 255
    // is 127.5 and is cut to 127, once for the new blue share and once for the red that stays. The
    // blue row was not changed, so its diagonal is still 255.
    EXPECT_EQ(kernel->matrix[2][0], 127u);
    EXPECT_EQ(kernel->matrix[2][2], 127u);
    EXPECT_EQ(kernel->matrix[0][0], 255u);

    // Opacity below 0.01 passes the picture through.
    net.set_parameter(op->opacity_parameter(), 0.005f);
    // 0.005 lies under the 0.01 limit, so the changed red row no longer counts, and input 0 stands
    // in for the output.
    EXPECT_FALSE(op->has_effect());
    EXPECT_TRUE(op->is_pass_through(0));
}
