/*
 * Checks the answers that an operation kind works out from its own settings: whether it can be
 * faded, its key, its category and its learned time per pixel. Most cases fill in a fresh
 * TestMetaOp by hand and read one derived answer back, so no case depends on another. The key
 * cases need real classes with Q_OBJECT instead, since the class name comes from Qt's meta-object.
 */
#include "operations/core/operation/MetaPixelMapOperation.h"

#include "tests/operations/core/support/PixelMapOperationTestKinds.h"

#include <gtest/gtest.h>

// Class names drive the key: these two exist only for their names.
class MetaKeyProbeOp : public TestMetaOp {
    Q_OBJECT
};
// Has the leading Meta but no closing Op, so no key can be cut out of the name.
class MetaNoSuffix : public TestMetaOp {
    Q_OBJECT
};

TEST(MetaPixelMapOperationTest, FadableWhenMaskPassesOrSomeParameterChecksNeutral)
{
    TestMetaOp plain;
    plain.add_float(false, 0.0f);
    plain.add_int(false, 0);
    EXPECT_FALSE(plain.is_fadable());

    TestMetaOp selection_maker;
    selection_maker.selection = true;
    // This parameter does not check for neutral, so the selection flag alone has to make the kind
    // fadable.
    selection_maker.add_float(false, 0.0f);
    EXPECT_TRUE(selection_maker.passes_effect_mask());
    EXPECT_TRUE(selection_maker.is_fadable());

    TestMetaOp mask_passer;
    mask_passer.passes_mask = true;
    EXPECT_TRUE(mask_passer.is_fadable());

    TestMetaOp neutral_checker;
    neutral_checker.add_int(false, 0);
    // The first argument says whether the parameter checks for neutral; one such parameter among
    // several is enough.
    neutral_checker.add_int(true, 3);
    EXPECT_TRUE(neutral_checker.is_fadable());
}

TEST(MetaPixelMapOperationTest, KeyComesFromTheMetaOpClassName)
{
    MetaKeyProbeOp probe;
    EXPECT_EQ(probe.inq_op_key(), QStringLiteral("KeyProbe"));
    EXPECT_EQ(probe.inq_key(), QStringLiteral("KeyProbe"));
    // Asked a second time to show that the answer stays the same on repeated calls.
    EXPECT_EQ(probe.inq_key(), QStringLiteral("KeyProbe"));

    MetaNoSuffix no_suffix;
    EXPECT_TRUE(no_suffix.inq_op_key().isEmpty());
    // The opposite miss: the name ends in Op but does not begin with Meta, so the key is empty as
    // well.
    TestMetaOp no_prefix;
    EXPECT_TRUE(no_prefix.inq_op_key().isEmpty());
}

TEST(MetaPixelMapOperationTest, TimeSamplesAreWeightedByPixelCount)
{
    struct Case {
        float start;
        float sample;
        int n;
        float expected;
    };
    // The estimate moves towards the sample by n / 1000000, held between 0 and 1. With 250000
    // pixels, 4 + 0.25 * (8 - 4) gives 5; without the upper limit the 2000000 row would overshoot
    // to 18.
    const Case cases[] = {
        {2.0f, 10.0f, 0, 2.0f},         // nothing learned
        {2.0f, 10.0f, 2000000, 10.0f},  // a big sample replaces the estimate
        {2.0f, 10.0f, 1000000, 10.0f},
        {0.0f, 8.0f, 500000, 4.0f},     // half way from 0
        {4.0f, 8.0f, 250000, 5.0f},     // a quarter of the way
        {4.0f, 8.0f, -5, 4.0f},         // a bogus count learns nothing
    };
    for (const Case& c : cases) {
        TestMetaOp kind;
        kind.set_time_per_pixel(c.start);
        kind.add_time_sample(c.sample, c.n);
        EXPECT_FLOAT_EQ(kind.inq_time_per_pixel(), c.expected) << "n = " << c.n;
    }
}

TEST(MetaPixelMapOperationTest, CategoryIsTheFirstKey)
{
    TestMetaOp two;
    two.categories = QStringList{QStringLiteral("color"), QStringLiteral("histogram")};
    EXPECT_EQ(two.inq_category(), QStringLiteral("color"));
    // The list holds the first key only, although the kind names two.
    EXPECT_EQ(two.inq_category_list(), QStringList{QStringLiteral("color")});

    TestMetaOp outside;
    outside.categories = QStringList{QString()};
    EXPECT_EQ(outside.inq_category(), QString());
}

TEST(MetaPixelMapOperationTest, NeutralDefaults)
{
    // Nothing is set on this kind, so every answer below is a default.
    TestMetaOp kind;
    EXPECT_EQ(kind.inq_group_name(3), QStringLiteral("Parameters"));
    EXPECT_EQ(kind.inq_group_description(0), QStringLiteral("Changes effect of this operation"));
    EXPECT_TRUE(kind.is_reproducible());
    EXPECT_FALSE(kind.holds_user_content());
    EXPECT_FALSE(kind.is_flag_a_set());
    EXPECT_TRUE(kind.is_flag_b_set());
    EXPECT_TRUE(kind.is_flag_c_set());
    EXPECT_FALSE(kind.requires_all_inputs());
    EXPECT_TRUE(kind.inq_extra_items().isEmpty());
    EXPECT_FLOAT_EQ(kind.inq_time_per_pixel(), 0.0f);
}

#include "MetaPixelMapOperationTest.moc"
