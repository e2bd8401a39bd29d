// Black And White as an operation: its kind, the sample groups and their
// count (held to the eight samples whatever a record holds), and pictures
// through a net with and without an Area.
#include "operations/colour/BlackAndWhiteOp.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/colour/support/ColourTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The net is a member, so each test starts with an empty one. The kinds are registered in SetUp,
// before add creates an operation by its type id.
class BlackAndWhiteOpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_colour_test_kinds();
    }

    // Passing null leaves the operation unconnected, which is enough for tests that only look at
    // parameters. The static_cast relies on the type id being registered for this class.
    BlackAndWhiteOp* add(PixelMapOperation* input)
    {
        auto* op = static_cast<BlackAndWhiteOp*>(net.add_operation(OpTypeIds::black_and_white, 3, 0, nullptr));
        if (input)
            op->set_input(input, 0, 0);
        return op;
    }

    OperationNet net{"Grey", 100};
};

} // namespace

TEST_F(BlackAndWhiteOpTest, Kind)
{
    // The lookup returns the general kind and the cast is unchecked, so the id has to belong to
    // this class. The test stops at null before anything is read through the pointer.
    auto* meta = static_cast<MetaBlackAndWhiteOp*>(OpRegistry::instance().find(OpTypeIds::black_and_white));
    ASSERT_TRUE(meta);
    EXPECT_STREQ(meta->metaObject()->className(), "MetaBlackAndWhiteOp");
    EXPECT_EQ(meta->inq_name(), QStringLiteral("Black And White"));
    EXPECT_EQ(meta->inq_secondary_id(), 65);
    EXPECT_EQ(meta->inq_categories(), QStringList{QStringLiteral("color")});
    EXPECT_EQ(meta->inq_accepted_input_types(0), 4);
    // With no samples only the three fixed parameters count. Eight groups of three follow them, so
    // the last index is 3 + 8 x 3 - 1 = 26 and 27 gives null.
    EXPECT_EQ(meta->inq_n_parameters(), 3);
    EXPECT_EQ(meta->inq_parameter(0)->inq_name(), QStringLiteral("Area"));
    EXPECT_EQ(meta->inq_parameter(1)->inq_name(), QStringLiteral("Number of samples"));
    EXPECT_EQ(meta->inq_parameter(26)->inq_name(), QStringLiteral("Brightness"));
    EXPECT_EQ(meta->inq_parameter(27), nullptr);
    // Index 24 = 3 + 7 x 3 opens the last group, and the extra value is the zero-based number of
    // its sample.
    EXPECT_EQ(meta->inq_parameter(24)->inq_extra_value(), 7);
    EXPECT_TRUE(meta->is_count_parameter(meta->inq_parameter(1)));
    EXPECT_FALSE(meta->is_count_parameter(meta->inq_parameter(2)));
    EXPECT_EQ(meta->inq_group_name(0), QStringLiteral("Color 1"));
    EXPECT_EQ(meta->inq_group_name(7), QStringLiteral("Color 8"));
    EXPECT_FLOAT_EQ(meta->saturated_meta.inq_default(), 0.33333334f);
    EXPECT_TRUE(meta->inq_description().startsWith(QStringLiteral("<ul type=\"square\">")));
}

TEST_F(BlackAndWhiteOpTest, SampleCountSetsTheParameters)
{
    BlackAndWhiteOp* op = add(nullptr);
    // The active count is 3 + 3 x samples: 3 here, 12 for three samples, 6 for one and 27 for
    // eight.
    EXPECT_EQ(op->inq_n_parameters(), 3);
    EXPECT_EQ(op->inq_max_n_parameters(), 27);
    EXPECT_EQ(op->inq_n_parameter_groups(), 1);
    int changes = 0;
    QObject::connect(op, &PixelMapOperation::n_parameters_changed, [&changes] { ++changes; });
    net.set_parameter(op->n_samples_parameter(), 3);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(op->inq_n_parameters(), 12);
    // Groups are numbered from 0, so with three samples group 2 is the last active one.
    EXPECT_TRUE(op->is_parameter_group_active(2));
    EXPECT_FALSE(op->is_parameter_group_active(3));
    net.set_parameter(op->brightness_parameter(2), 1.5f);
    net.set_parameter(op->n_samples_parameter(), 1);
    EXPECT_EQ(op->inq_n_parameters(), 6);
    // Lowering the count hides a sample but keeps its values. Its brightness is still found at
    // index 3 + 2 x 3 + 2 = 11, although only 6 parameters are active.
    EXPECT_FLOAT_EQ(op->brightness_parameter(2)->inq_value(), 1.5f);
    EXPECT_EQ(op->inq_parameter(11), op->brightness_parameter(2));

    // A count beyond the eight samples is held to them: every stored index
    // names a parameter, and nothing reads past the arrays.
    op->n_samples_parameter()->set_value(11);
    EXPECT_EQ(op->inq_active_samples(), 8);
    EXPECT_EQ(op->inq_n_stored_parameters(), 27);
    for (int i = 0; i < op->inq_n_stored_parameters(); ++i)
        EXPECT_NE(op->inq_stored_parameter(i), nullptr) << i;
    // A negative count acts as no samples, leaving the three fixed parameters.
    op->n_samples_parameter()->set_value(-4);
    EXPECT_EQ(op->inq_n_parameters(), 3);

    // Read from a record, the count is held to the range.
    ZData bytes;
    // Writer and reader share the same bytes, which hold just the count. After the read the stored
    // value itself is 8, not only the number of active samples.
    ZWMemory out(bytes);
    out.write_int32(11);
    ZRMemory in(bytes);
    op->n_samples_parameter()->read(in);
    EXPECT_EQ(op->n_samples_parameter()->inq_value(), 8);
}

TEST_F(BlackAndWhiteOpTest, PicturesThroughANet)
{
    // The id 2 ties three things together: this component, the key of the selection below and the
    // value given to the Area parameter.
    net.add_component(QStringLiteral("left"), 2, false);
    for (int type : {bgra8, bgra16}) {
        // 255 x 257 = 65535, so one set of 8-bit numbers describes both depths.
        const int scale = type == bgra16 ? 257 : 1;
        std::map<int, ZGeneralPixelMap*> sels;
        // Only the left ten columns are selected. The release gives up the picture, so this test
        // does not delete it.
        sels[2] = make_grey(20, 10, type == bgra16 ? grey16 : grey8,
                            [scale](int x, int) { return x < 10 ? 255 * scale : 0; }).release();
        PixelMapOperation* red = add_map_source(net, make_filled(20, 10, type, 0, 0, 255 * scale, 9).release(), sels);
        BlackAndWhiteOp* op = add(red);
        auto out = render(net, op);
        ASSERT_TRUE(out);
        // Pure red at the default saturated brightness becomes a third of full scale. Blue and red
        // are both checked, since a grey needs them equal.
        EXPECT_EQ(sample(*out, 4, 4, 0), type == bgra16 ? 21845 : 85);
        EXPECT_EQ(sample(*out, 4, 4, 2), type == bgra16 ? 21845 : 85);

        // With the Area: the left half blends (full mask: (85 x 255) >> 8),
        // the right keeps its colour.
        net.set_parameter(op->area_parameter(), 2);
        // The same operation is rendered again, so the new Area has to replace the earlier result.
        out = render(net, op);
        ASSERT_TRUE(out);
        if (type == bgra8)
            EXPECT_EQ(sample(*out, 4, 4, 2), (85 * 255) >> 8);
        // Column 15 lies outside the selection, where a zero mask keeps the input exactly, with no
        // loss from the blend.
        EXPECT_EQ(sample(*out, 15, 4, 2), 255 * scale);
        EXPECT_EQ(sample(*out, 15, 4, 0), 0);
    }
}
