/*
 * Checks the fixed table of effect statuses and the two ways an effect gets one of them. The basic
 * check judges how the effect is wired; the full check returns the basic fault if there is one and
 * otherwise renders, to see whether the output depends on the input. The fixture builds a net
 * around one source operation, the tests hang further operations on it, and an effect then names
 * an input and an output in that net. Tests that compare cached pixels must render the source
 * before they ask for the full status.
 */
#include "tests/operations/core/support/EffectTestKinds.h"

#include "operations/core/operation/DummyOp.h"
#include "operations/core/net/Effect.h"
#include "operations/core/net/EffectStatus.h"
#include "operations/core/net/OperationNet.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// ---- The table -------------------------------------------------------------------------------------------

TEST(EffectStatusTest, TableHoldsTheTwelveStatusesInOrder)
{
    struct Row {
        const EffectStatus& (*accessor)();
        const char* key;
        const char* message;
        // True for ok, trivial and no_path only; the other nine rows expect false.
        bool flag;
    };
    const Row rows[] = {
        {&EffectStatus::unknown, "unknown", "The status of the effect is unknown.", false},
        {&EffectStatus::ok, "ok", "There is a non-trivial path from effect input to effect output.", true},
        {&EffectStatus::empty_effect, "empty_effect", "The input and output are the same operation.", false},
        {&EffectStatus::trivial, "trivial", "The effect does not change the input.", true},
        {&EffectStatus::no_path, "no_path", "There is no path from effect input to effect output.", true},
        {&EffectStatus::no_input, "no_input", "The effect input is unspecified.", false},
        {&EffectStatus::no_output, "no_output", "The effect output is unspecified.", false},
        {&EffectStatus::neither_ops, "neither_ops", "The effect input and effect output are both unspecified.",
         false},
        {&EffectStatus::no_effect, "no_effect", "The effect is null.", false},
        {&EffectStatus::no_image_output, "no_image_output", "The effect does not output an image.", false},
        {&EffectStatus::wrong_image_type, "wrong_image_type", "The effect must have a four-channel output image.",
         false},
        {&EffectStatus::output_unaffect_by_input, "output_unaffect_by_input",
         "The effect must change the input image, not completely replace it.", false},
    };
    // A row's position is its expected id, so the rows must stay in table order: "ok" is second
    // and must have id 1.
    int id = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const EffectStatus& status = row.accessor();
        EXPECT_EQ(status.inq_id(), id);
        EXPECT_EQ(status.inq_key(), QString::fromLatin1(row.key));
        EXPECT_EQ(status.inq_message(), QString::fromLatin1(row.message));
        EXPECT_EQ(status.inq_flag(), row.flag);
        // Compares addresses: the lookup has to return the very object the accessor gives, not an
        // equal copy.
        EXPECT_EQ(EffectStatus::find(id), &status);
        ++id;
    }
    // After twelve rows id is 12, the first value past the table, so both ends of the range are
    // tried.
    EXPECT_EQ(EffectStatus::find(id), nullptr);
    EXPECT_EQ(EffectStatus::find(-1), nullptr);
}

TEST(EffectStatusTest, StatusesCompareByIdOnly)
{
    const EffectStatus copy = EffectStatus::ok();
    EXPECT_TRUE(copy == EffectStatus::ok());
    EXPECT_TRUE(EffectStatus::trivial() != EffectStatus::ok());

    // Same texts, later id: another status.
    const EffectStatus look_alike(QStringLiteral("ok"), EffectStatus::ok().inq_message(), true);
    EXPECT_GE(look_alike.inq_id(), EffectStatus::n_table_statuses);
    EXPECT_TRUE(look_alike != EffectStatus::ok());
    // A status constructed outside the table gets an id of its own, but the lookup does not find
    // it.
    EXPECT_EQ(EffectStatus::find(look_alike.inq_id()), nullptr);
}

// ---- The checks ------------------------------------------------------------------------------------------

class EffectStatusCheckTest : public ::testing::Test {
protected:
    // Also called by hand inside test loops to start each case on a fresh net, so registering the
    // kinds has to bear repetition. A failed assertion here only leaves SetUp when it is called
    // that way; the calling test goes on.
    void SetUp() override
    {
        register_effect_test_kinds();
        net = std::make_unique<OperationNet>("main", 1);
        src = dynamic_cast<NetTestSourceOp*>(net->add_operation(NetTestIds::source, 0, 0, nullptr));
        ASSERT_NE(src, nullptr);
    }

    // Connects the source to input 0 of the new operation. Without a source the operation stays
    // unconnected, which some cases need.
    PixelMapOperation* add(OpTypeId id, PixelMapOperation* source = nullptr)
    {
        PixelMapOperation* op = net->add_operation(id, 0, 0, nullptr);
        if (source) {
            EXPECT_TRUE(net->set_input(op, source, 0, 0));
        }
        return op;
    }

    std::unique_ptr<Effect> effect(PixelMapOperation* in, PixelMapOperation* out)
    {
        return std::make_unique<Effect>(QStringLiteral("Look"), in, out, 1);
    }

    std::unique_ptr<OperationNet> net;
    // Taken from the current net, so it changes each time SetUp runs; pointers to operations of
    // the earlier net must not be used after that.
    NetTestSourceOp* src = nullptr;
};

TEST_F(EffectStatusCheckTest, IncompleteEffects)
{
    PixelMapOperation* dummy = add(OpTypeIds::dummy, src);
    PixelMapOperation* unfed = add(NetTestIds::adjust);
    PixelMapOperation* grey = add(EffectTestIds::grey);
    // The "output without an image" row rests on this: an adjust operation with no input has no
    // output map.
    ASSERT_EQ(unfed->inq_output(0), nullptr);

    struct Case {
        const char* what;
        PixelMapOperation* in;
        PixelMapOperation* out;
        const EffectStatus& expected;
    };
    // The order of the checks shows here. Neither unfed nor grey is connected to src, yet their
    // image faults are expected and not no_path, so the image is judged before the path.
    const Case cases[] = {
        {"neither", nullptr, nullptr, EffectStatus::neither_ops()},
        {"only an output", nullptr, dummy, EffectStatus::no_input()},
        {"only an input", src, nullptr, EffectStatus::no_output()},
        {"one operation for both", src, src, EffectStatus::empty_effect()},
        {"output without an image", src, unfed, EffectStatus::no_image_output()},
        {"one-channel output", src, grey, EffectStatus::wrong_image_type()},
    };
    EXPECT_EQ(Effect::inq_basic_status(nullptr), EffectStatus::no_effect());
    EXPECT_EQ(Effect::inq_status(nullptr), EffectStatus::no_effect());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = effect(c.in, c.out);
        EXPECT_EQ(Effect::inq_basic_status(e.get()), c.expected);
        EXPECT_EQ(Effect::inq_status(e.get()), c.expected);
    }

    // A destroyed output counts as missing.
    auto e = effect(src, dummy);
    // Must come after the loop, because the cases hold this pointer too.
    delete dummy;
    EXPECT_EQ(Effect::inq_basic_status(e.get()), EffectStatus::no_output());
}

TEST_F(EffectStatusCheckTest, PathFromInputToOutput)
{
    struct Case {
        const char* what;
        // The builders capture the fixture and not src itself, so they read the net and source
        // that the latest SetUp made.
        std::function<PixelMapOperation*()> build; // the output; the input is src
        const EffectStatus& expected;
    };
    const Case cases[] = {
        {"dummy reading the input", [this] { return add(OpTypeIds::dummy, src); }, EffectStatus::trivial()},
        {"only dummies", [this] { return add(OpTypeIds::dummy, add(OpTypeIds::dummy, src)); },
         EffectStatus::trivial()},
        {"an operation between", [this] { return add(OpTypeIds::dummy, add(NetTestIds::adjust, src)); },
         EffectStatus::ok()},
        {"the output itself does the work", [this] { return add(NetTestIds::adjust, src); }, EffectStatus::ok()},
        {"only another branch",
         [this] { return add(OpTypeIds::dummy, add(NetTestIds::adjust, add(NetTestIds::source))); },
         EffectStatus::no_path()},
        {"input on the second input of a merge",
         [this] {
             // Input 0 gets an unrelated source, so the path is found only if the search follows
             // the other inputs as well.
             PixelMapOperation* merge = add(OpTypeIds::merge, add(NetTestIds::source));
             EXPECT_TRUE(net->set_input(merge, src, 1, 0));
             return add(OpTypeIds::dummy, merge);
         },
         EffectStatus::ok()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must run before build() and before src is read, so that both belong to the same net.
        SetUp();
        auto e = effect(src, c.build());
        EXPECT_EQ(Effect::inq_basic_status(e.get()), c.expected);
    }
}

TEST_F(EffectStatusCheckTest, ManyJoinsAreCheckedInLinearTime)
{
    // Forty branch-and-join steps: 2^40 paths back to the input, each
    // operation queued once.
    PixelMapOperation* last = src;
    // Each step adds three operations but doubles the paths: 2 after one step, 4 after two. The 40
    // steps make 120 operations, while a search that walked every path separately would in
    // practice never end.
    for (int i = 0; i < 40; ++i) {
        PixelMapOperation* left = add(OpTypeIds::dummy, last);
        PixelMapOperation* right = add(OpTypeIds::dummy, last);
        PixelMapOperation* merge = add(OpTypeIds::merge, left);
        EXPECT_TRUE(net->set_input(merge, right, 1, 0));
        last = merge;
    }
    auto e = effect(src, add(OpTypeIds::dummy, last));
    EXPECT_EQ(Effect::inq_basic_status(e.get()), EffectStatus::ok());
}

TEST_F(EffectStatusCheckTest, ProbeSeesWhetherTheOutputDependsOnTheInput)
{
    struct Case {
        const char* what;
        int gain; // 0 makes the adjust kind ignore its input's pixels
        const EffectStatus& expected;
    };
    const Case cases[] = {
        {"output follows the input", 1, EffectStatus::ok()},
        {"output replaces the input", 0, EffectStatus::output_unaffect_by_input()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        auto* adjust = dynamic_cast<NetTestAdjustOp*>(add(NetTestIds::adjust, src));
        net->set_parameter(adjust->offset(), 100);
        net->set_parameter(adjust->gain(), static_cast<float>(c.gain));
        auto e = effect(src, add(OpTypeIds::dummy, adjust));
        // Gives the source pixels before the probe changes them, so the last check of the loop can
        // show that they were put back.
        src->render_output(0, 3, nullptr);
        const QByteArray cached = net_test_output_bytes(src, 3);
        // Two empty arrays would compare equal and make the later comparison meaningless.
        ASSERT_FALSE(cached.isEmpty());

        // The wiring is the same for both gains, so the basic check cannot tell them apart; only
        // the full check can.
        EXPECT_EQ(Effect::inq_basic_status(e.get()), EffectStatus::ok());
        EXPECT_EQ(Effect::inq_status(e.get()), c.expected);
        EXPECT_EQ(net_test_output_bytes(src, 3), cached);
    }
}

TEST_F(EffectStatusCheckTest, ProbeIsSkippedForAStructuralFault)
{
    auto e = effect(src, add(OpTypeIds::dummy, src));
    EXPECT_EQ(Effect::inq_status(e.get()), EffectStatus::trivial());
    // Nothing in this test renders the source, so a count above zero would mean the probe ran
    // despite the trivial status.
    EXPECT_EQ(src->n_computes, 0);
}

TEST_F(EffectStatusCheckTest, AnOutputThatCannotBeRenderedHasNoImage)
{
    auto* adjust = dynamic_cast<NetTestAdjustOp*>(add(NetTestIds::adjust, src));
    net->set_parameter(adjust->offset(), 100);
    // The wiring stays sound and only the computing fails, so the fault shows up in the full check
    // alone.
    adjust->fail_compute = true;
    auto e = effect(src, add(OpTypeIds::dummy, adjust));

    EXPECT_EQ(Effect::inq_basic_status(e.get()), EffectStatus::ok());
    EXPECT_EQ(Effect::inq_status(e.get()), EffectStatus::no_image_output());
}

TEST_F(EffectStatusCheckTest, InputPixelsComeBackWhenTheProbeThrows)
{
    auto* probe = dynamic_cast<EffectProbeTestOp*>(add(EffectTestIds::probe, src));
    ASSERT_NE(probe, nullptr);
    net->set_parameter(probe->offset(), 30);
    auto e = effect(src, add(OpTypeIds::dummy, probe));
    src->render_output(0, 3, nullptr);
    const QByteArray cached = net_test_output_bytes(src, 3);
    ASSERT_FALSE(cached.isEmpty());

    // The render after the input was blanked throws.
    probe->armed = true;
    EXPECT_THROW(Effect::inq_status(e.get()), std::runtime_error);
    // Proves that the exception came after the input was altered; had it come earlier, unchanged
    // pixels would say nothing about restoring them.
    EXPECT_TRUE(probe->input_changed);
    EXPECT_EQ(net_test_output_bytes(src, 3), cached);

    // The same effect is checked again, to show that the failed probe left nothing behind that
    // spoils a later one.
    probe->armed = false;
    EXPECT_EQ(Effect::inq_status(e.get()), EffectStatus::ok());
}

TEST_F(EffectStatusCheckTest, SoundEffectsShareTheOkStatus)
{
    // The two effects differ in shape: one has its work done between input and output, the other
    // by the output operation itself.
    auto first = effect(src, add(OpTypeIds::dummy, add(NetTestIds::adjust, src)));
    auto second = effect(src, add(EffectTestIds::blur, src));
    const EffectStatus& a = Effect::inq_basic_status(first.get());
    const EffectStatus& b = Effect::inq_basic_status(second.get());
    EXPECT_EQ(a, EffectStatus::ok());
    EXPECT_EQ(a, b);
}

} // namespace
