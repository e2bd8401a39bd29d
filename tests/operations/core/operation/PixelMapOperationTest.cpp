/*
 * Exercises operations as nodes of a graph: what a new one reports, when its parameters give it an
 * effect, how connections are made and torn down, and how it joins and leaves a net. A connection
 * shows on both sides, the reader naming its source and the source listing its watchers, so the
 * tests look at both ends. An operation is built on the address of its kind, so each kind is
 * declared before the operations that use it and outlives them.
 */
#include "operations/core/operation/PixelMapOperation.h"

#include "operations/core/operation/DummyOp.h"

#include "tests/operations/core/support/PixelMapOperationTestKinds.h"

#include <gtest/gtest.h>

namespace {

// A source (no inputs) holding a map of the given shape.
std::unique_ptr<TestOp> make_small_source(TestMetaOp& kind, int width = 8, int height = 6, int channels = 4)
{
    auto op = std::make_unique<TestOp>(&kind);
    op->set_output(0, new_test_map(width, height, channels));
    return op;
}

} // namespace

TEST(PixelMapOperationTest, NewOperationIsBlank)
{
    // Type id 9001, two inputs, three outputs. An unconnected input reports -1 as its source
    // output, because 0 would be a valid output index.
    TestMetaOp kind(9001, 2, 3);
    TestOp op(&kind);
    EXPECT_EQ(op.inq_placement(), ZIntPoint(-1, -1));
    EXPECT_EQ(op.inq_location(), ZIntPoint(0, 0));
    EXPECT_EQ(op.inq_n_inputs(), 2);
    EXPECT_EQ(op.inq_n_outputs(), 3);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(op.inq_input_source(i), nullptr);
        EXPECT_EQ(op.inq_input_source_output(i), -1);
        EXPECT_EQ(op.inq_input(i), nullptr);
    }
    for (int o = 0; o < 3; ++o) {
        EXPECT_EQ(op.inq_output(o), nullptr);
        EXPECT_TRUE(op.inq_watchers(o).empty());
        EXPECT_TRUE(op.inq_output_rect(o).is_empty());
    }
    EXPECT_TRUE(op.inq_init_script().isEmpty());
    EXPECT_EQ(op.inq_net(), nullptr);
    EXPECT_EQ(op.inq_effect(), nullptr);
    EXPECT_EQ(op.inq_name(), QStringLiteral("Test"));
    EXPECT_EQ(op.inq_type_id(), 9001);
}

TEST(PixelMapOperationTest, HasEffectFollowsTheNeutralValues)
{
    enum Kind { Float, FloatUnchecked, Int, Colour, Apply };
    struct Case {
        std::vector<Kind> params;
        std::function<void(TestOp&)> change;
        bool expected;
        const char* what;
    };
    // With no checked parameter the answer is true. Otherwise a checked float or colour must have
    // left its neutral value, or an apply switch must be on. A checked int takes part but its
    // value is not weighed, so 42 against a neutral 0 still gives false. For a float with neutral
    // 1.0, 1.005 is inside the 0.01 tolerance and 1.5 is outside.
    const Case cases[] = {
        {{}, nullptr, true, "no parameter takes part"},
        {{FloatUnchecked}, nullptr, true, "an unchecked float takes no part"},
        {{Float}, [](TestOp& op) { op.param<ParameterTyped<float>>(0)->set_value(1.005f); }, false, "within 0.01"},
        {{Float}, [](TestOp& op) { op.param<ParameterTyped<float>>(0)->set_value(1.5f); }, true, "float moved"},
        {{Int}, [](TestOp& op) { op.param<ParameterTyped<int>>(0)->set_value(42); }, false, "an int decides nothing"},
        {{Int, Float}, [](TestOp& op) { op.param<ParameterTyped<float>>(1)->set_value(3.0f); }, true, "int and float"},
        {{Colour}, nullptr, false, "colour at neutral"},
        {{Colour},
         [](TestOp& op) { op.param<ParameterTyped<ZF_Pixel>>(0)->set_value(ZF_Pixel(0.5, 0.5, 0.5, 1)); },
         true,
         "colour moved"},
        {{Apply, Float}, [](TestOp& op) { op.param<ParameterApply>(0)->set_value(true); }, true, "apply on"},
        {{Apply, Float}, nullptr, false, "apply off, float neutral"},
    };
    for (const Case& c : cases) {
        // A fresh kind for each case keeps parameters from piling up. They are added in the order
        // of params, which is the index the change functions use: in {Int, Float} the float is
        // parameter 1.
        TestMetaOp kind;
        for (Kind k : c.params) {
            if (k == Float)
                kind.add_float(true, 1.0f);
            else if (k == FloatUnchecked)
                kind.add_float(false, 1.0f);
            else if (k == Int)
                kind.add_int(true, 0);
            else if (k == Colour)
                kind.add_colour(true, ZF_Pixel(1, 1, 1, 1));
            else
                kind.add_apply(true);
        }
        TestOp op(&kind);
        if (c.change)
            c.change(op);
        EXPECT_EQ(op.has_effect(), c.expected) << c.what;
    }
}

TEST(PixelMapOperationTest, InitScriptIsNeverHandedOut)
{
    // Taking an empty script does not mark it as taken. Taking a set one does, yet the caller
    // still receives an empty string and the text stays readable. Setting another script clears
    // the mark.
    TestMetaOp kind;
    TestOp op(&kind);
    EXPECT_TRUE(op.take_init_script().isEmpty());
    EXPECT_FALSE(op.is_init_script_taken());

    op.set_init_script(QStringLiteral("x = 1"));
    EXPECT_TRUE(op.take_init_script().isEmpty());
    EXPECT_TRUE(op.is_init_script_taken());
    EXPECT_EQ(op.inq_init_script(), QStringLiteral("x = 1"));

    op.set_init_script(QStringLiteral("y = 2"));
    EXPECT_FALSE(op.is_init_script_taken());
}

TEST(PixelMapOperationTest, DeletingDisconnectsEveryReaderFirst)
{
    TestMetaOp source_kind(9001, 0, 1);
    TestMetaOp kind(9002, 2, 1);
    auto s = make_small_source(source_kind);
    // Held by a raw pointer because the test deletes it itself, while its readers are still alive.
    auto* a = new TestOp(&kind);
    TestOp b(&kind), c(&kind);
    a->set_input(s.get(), 0, 0);
    b.set_input(a, 0, 0);
    c.set_input(a, 0, 0);
    c.set_input(a, 1, 0);
    // Watchers are counted per connected input, not per operation: one for b and two for c.
    ASSERT_EQ(a->inq_watchers(0).size(), 3u);

    int b_swaps = 0, c_swaps = 0, s_watchers_changed = 0;
    bool whole_when_deleted = false;
    QObject::connect(&b, &PixelMapOperation::input_swapped, [&](int) { ++b_swaps; });
    QObject::connect(&c, &PixelMapOperation::input_swapped, [&](int) { ++c_swaps; });
    QObject::connect(s.get(), &PixelMapOperation::output_watchers_changed, [&] { ++s_watchers_changed; });
    // The signal has to arrive while the readers still name a as their source. The flag starts
    // false, so a signal that never comes fails the test as well.
    QObject::connect(a, &PixelMapOperation::deleted, [&](PixelMapOperation* op) {
        whole_when_deleted = op == a && b.inq_input_source(0) == a && c.inq_input_source(1) == a;
    });

    FakeNet net;
    a->set_net(&net, -1);
    delete a;

    EXPECT_TRUE(whole_when_deleted);
    // One swap for each input that lost its source, which makes two for c.
    EXPECT_EQ(b_swaps, 1);
    EXPECT_EQ(c_swaps, 2);
    EXPECT_EQ(b.inq_input_source(0), nullptr);
    EXPECT_EQ(c.inq_input_source(0), nullptr);
    EXPECT_EQ(c.inq_input_source(1), nullptr);
    EXPECT_EQ(b.inq_output(0), nullptr);
    EXPECT_TRUE(s->inq_watchers(0).empty());
    EXPECT_EQ(s_watchers_changed, 1);
    EXPECT_TRUE(net.ops.empty());
    EXPECT_EQ(net.n_detached, 1);
}

TEST(PixelMapOperationTest, JoiningAndLeavingANet)
{
    TestMetaOp kind;
    FakeNet first, second;
    TestOp a(&kind), b(&kind);
    // Index -1 appends and 0 inserts at the front, so b pushes a from index 0 to 1. Joining also
    // gives a a real placement in place of the blank (-1, -1).
    a.set_net(&first, -1);
    b.set_net(&first, 0);
    EXPECT_EQ(a.inq_index_in_net(), 1);
    EXPECT_EQ(b.inq_index_in_net(), 0);
    EXPECT_EQ(a.inq_placement(), ZIntPoint(0, 0));

    // Joining a second net takes the operation out of the first without a separate call to leave
    // it.
    a.set_net(&second, -1);
    EXPECT_EQ(first.ops, std::vector<PixelMapOperation*>{&b});
    EXPECT_EQ(a.inq_index_in_net(), 0);
    EXPECT_EQ(a.inq_net_link(), &second);

    // The net hears of every rewiring.
    TestMetaOp source_kind(9001, 0, 1);
    auto s = make_small_source(source_kind);
    a.set_input(s.get(), 0, 0);
    ASSERT_EQ(second.connections.size(), 1u);
    EXPECT_EQ(second.connections[0].source, s.get());
    a.set_net(nullptr, -1);
    EXPECT_EQ(a.inq_net_link(), nullptr);
    EXPECT_TRUE(second.ops.empty());
}

TEST(DummyOpTest, ShowsInputZeroUnchanged)
{
    MetaDummyOp meta;
    EXPECT_EQ(meta.inq_type_id(), 1);
    EXPECT_EQ(meta.inq_name(), QStringLiteral("Dummy"));
    EXPECT_TRUE(meta.passes_effect_mask());
    EXPECT_FALSE(meta.is_listed());
    EXPECT_TRUE(MetaDummyOp(true).is_listed());
    EXPECT_EQ(meta.inq_category(), QStringLiteral("hidden"));

    // create_operation hands over a raw pointer that the caller has to delete.
    std::unique_ptr<PixelMapOperation> op(meta.create_operation());
    TestMetaOp source_kind(9001, 0, 1);
    auto s = make_small_source(source_kind, 10, 4);
    op->set_input(s.get(), 0, 0);
    ASSERT_NE(op->inq_output(0), nullptr);
    EXPECT_TRUE(op->is_pass_through(0));
    EXPECT_EQ(op->inq_output_rect(0), ZIntRect(0, 0, 10, 4));

    // A new picture upstream is shown at once.
    s->set_output(0, new_test_map(3, 3));
    EXPECT_TRUE(op->is_pass_through(0));
    EXPECT_EQ(op->inq_output(0)->inq_width(), 3);

    op->set_input(nullptr, 0, 0);
    EXPECT_EQ(op->inq_output(0), nullptr);
}
