/*
 * Checks how operations are wired together and what a change of wiring sets off. Each test
 * describes small kinds by type id, number of inputs and number of outputs, creates operations on
 * them, links these with set_input and reads the result back from both ends: the source of the
 * input and the watchers of the output. Connecting also drives the outputs, so a reader either
 * shares the map of its input or rebuilds its own, and later tests count those rebuilds and record
 * their order. The last tests ask questions of a finished graph: paths, downstream sets, link
 * counts and equivalence. Kinds are passed by address and are declared before the operations that
 * use them, so they are destroyed after them.
 */
#include "operations/core/operation/PixelMapOperation.h"

#include "tests/operations/core/support/PixelMapOperationTestKinds.h"

#include <gtest/gtest.h>

namespace {

// The source has a map on output 0 from the start, so a reader connected to it can get an output
// at once. Only the address of the kind is passed on, so the kind must outlive the returned
// operation.
std::unique_ptr<TestOp> make_connected_source(TestMetaOp& kind, int width = 8, int height = 6, int channels = 4)
{
    auto op = std::make_unique<TestOp>(&kind);
    op->set_output(0, new_test_map(width, height, channels));
    return op;
}

} // namespace

TEST(PixelMapOperationConnectionsTest, ChannelTypesDecideWhatMayConnect)
{
    struct Case {
        int channels; // 0: the source has no map yet
        int accepted;
        bool allowed;
    };
    // The accepted value is a bit mask: one channel needs the 1 in it and four channels need the
    // 4, so 5 admits both and 0 admits neither. A source without a map has no type to judge yet
    // and passes even with mask 0.
    const Case cases[] = {
        {1, 4, false}, {1, 5, true}, {4, 5, true}, {4, 4, true}, {4, 1, false},
        {1, 1, true},  {1, 0, false}, {4, 0, false}, {0, 0, true}, {0, 4, true},
    };
    for (const Case& c : cases) {
        TestMetaOp source_kind(9001, 0, 1);
        TestMetaOp reader_kind(9002, 1, 1, c.accepted);
        TestOp source(&source_kind);
        if (c.channels)
            source.set_output(0, new_test_map(4, 4, c.channels));
        TestOp reader(&reader_kind);
        EXPECT_EQ(reader.can_connect_input(&source, 0, 0), c.allowed)
            << "channels " << c.channels << " mask " << c.accepted;
        // set_input must reach the same verdict as can_connect_input. A refused source is not
        // stored, so the input still reads null in those cases.
        reader.set_input(&source, 0, 0);
        EXPECT_EQ(reader.inq_input_source(0) == &source, c.allowed);
        // A null source means disconnecting, which is allowed whatever the mask holds, 0 included.
        EXPECT_TRUE(reader.can_connect_input(nullptr, 0, 0));
    }
}

TEST(PixelMapOperationConnectionsTest, CyclesAndBadIndicesAreRefused)
{
    TestMetaOp kind(9001, 2, 1);
    TestOp a(&kind), b(&kind), c(&kind);
    b.set_input(&a, 0, 0);
    c.set_input(&b, 0, 0);
    // The chain is a to b to c. Reading itself, b or c would each close a loop for a, and c is
    // found only by walking upstream past b.
    EXPECT_FALSE(a.can_connect_input(&a, 0, 0));
    EXPECT_FALSE(a.can_connect_input(&b, 0, 0));
    EXPECT_FALSE(a.can_connect_input(&c, 1, 0));
    // c already depends on a through b. A second, direct path is no loop, so it is allowed.
    EXPECT_TRUE(c.can_connect_input(&a, 1, 0));
    EXPECT_FALSE(c.can_connect_input(&a, 2, 0));  // no input 2
    EXPECT_FALSE(c.can_connect_input(&a, 1, 1));  // no output 1
    EXPECT_FALSE(c.can_connect_input(&a, 1, -1));

    int swaps = 0;
    QObject::connect(&a, &PixelMapOperation::input_swapped, [&](int) { ++swaps; });
    // A refused connection must leave no trace at either end: a keeps its null source, does not
    // signal input_swapped, and c gets no watcher.
    a.set_input(&c, 0, 0);
    EXPECT_EQ(a.inq_input_source(0), nullptr);
    EXPECT_EQ(swaps, 0);
    EXPECT_TRUE(c.inq_watchers(0).empty());
}

TEST(PixelMapOperationConnectionsTest, DisconnectingKeepsTheOutputIndex)
{
    TestMetaOp kind(9001, 1, 2);
    TestOp a(&kind), b(&kind);
    b.set_input(&a, 0, 1);
    ASSERT_EQ(a.inq_watchers(1).size(), 1u);

    // The counters are connected after the first set_input, so they count only what the
    // disconnection sends.
    int a_changed = 0, b_swaps = 0;
    QObject::connect(&a, &PixelMapOperation::output_watchers_changed, [&] { ++a_changed; });
    // The comparison adds 1 for input 0 and 0 for another index, so a signal with the wrong index
    // would show as a missing count.
    QObject::connect(&b, &PixelMapOperation::input_swapped, [&](int idx) { b_swaps += idx == 0; });
    // The source goes away but the index 1 passed with it stays readable on the input, while the
    // watcher entry on a is removed.
    b.set_input(nullptr, 0, 1);
    EXPECT_EQ(b.inq_input_source(0), nullptr);
    EXPECT_EQ(b.inq_input_source_output(0), 1);
    EXPECT_TRUE(a.inq_watchers(1).empty());
    EXPECT_EQ(a_changed, 1);
    EXPECT_EQ(b_swaps, 1);
}

TEST(PixelMapOperationConnectionsTest, SettingTheSameOutputDoesNothing)
{
    TestMetaOp kind(9001, 0, 1);
    TestOp a(&kind);
    ZVirtualGeneralPixelMap* map = new_test_map(4, 4);
    a.set_output(0, map);
    int swaps = 0;
    QObject::connect(&a, &PixelMapOperation::output_swapped, [&](int) { ++swaps; });
    // Passing the pointer that the output already holds must neither signal nor drop the map. The
    // output still has to return that same pointer afterwards.
    a.set_output(0, map);
    EXPECT_EQ(swaps, 0);
    EXPECT_EQ(a.inq_output(0), map);
    // Going from a map to null is a real change and signals once.
    a.clear_output(0);
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(a.inq_output(0), nullptr);
}

TEST(PixelMapOperationConnectionsTest, NeutralParametersPassTheInputThrough)
{
    TestMetaOp source_kind(9001, 0, 1);
    auto s = make_connected_source(source_kind);
    TestMetaOp kind;
    // Float 0 takes part in the neutral test and float 1 does not, as the first argument tells.
    // Both start at 0, where the operation is neutral.
    kind.add_float(true, 0.0f);
    kind.add_float(false, 0.0f);
    TestOp op(&kind);
    op.set_input(s.get(), 0, 0);
    ASSERT_NE(op.inq_output(0), nullptr);
    EXPECT_TRUE(op.is_pass_through(0));
    EXPECT_EQ(op.n_rebuilds, 0);

    // Leaving the neutral value ends the sharing: one rebuild gives the operation a map that owns
    // its component.
    op.param<ParameterTyped<float>>(0)->set_value(5.0f);
    EXPECT_EQ(op.n_rebuilds, 1);
    EXPECT_FALSE(op.is_pass_through(0));
    EXPECT_TRUE(op.inq_output(0)->is_owning_component());

    // Moving again while not neutral keeps the own image.
    ZVirtualGeneralPixelMap* own = op.inq_output(0);
    op.param<ParameterTyped<float>>(0)->set_value(6.0f);
    EXPECT_EQ(op.n_rebuilds, 1);
    EXPECT_EQ(op.inq_output(0), own);

    // Back at neutral the output shares the input again. That takes no rebuild, which is why the
    // count is still 1 at the end.
    op.param<ParameterTyped<float>>(0)->set_value(0.0f);
    EXPECT_TRUE(op.is_pass_through(0));
    ZVirtualGeneralPixelMap* shared = op.inq_output(0);
    // A parameter outside the neutral test changes nothing about it.
    op.param<ParameterTyped<float>>(1)->set_value(9.0f);
    EXPECT_EQ(op.inq_output(0), shared);
    EXPECT_EQ(op.n_rebuilds, 1);
}

TEST(PixelMapOperationConnectionsTest, RewiringRebuildsEachReaderOnceInOrder)
{
    TestMetaOp source_kind(9001, 0, 1);
    auto a1 = make_connected_source(source_kind, 8, 6);
    auto a2 = make_connected_source(source_kind, 16, 12);
    TestMetaOp pass_kind;
    pass_kind.add_float(true, 0.0f);
    TestMetaOp rebuild_kind(9003, 2, 1);
    std::vector<PixelMapOperation*> log;

    TestOp b(&pass_kind);
    TestOp c(&rebuild_kind), d(&rebuild_kind);
    c.rebuild_log = &log;
    d.rebuild_log = &log;
    b.set_input(a1.get(), 0, 0);
    c.set_input(&b, 0, 0);
    d.set_input(&b, 0, 0);
    d.set_input(&b, 1, 0);
    ASSERT_NE(d.inq_output(0), nullptr);
    // Connecting has already rebuilt c and d, so the log and counters start afresh here and hold
    // only what the rewiring causes.
    log.clear();
    c.n_rebuilds = d.n_rebuilds = 0;

    // b passes its input through, so its output changes with its source and the new width of 16
    // instead of 8 must reach c and d behind it.
    b.set_input(a2.get(), 0, 0);
    EXPECT_TRUE(b.is_pass_through(0));
    EXPECT_EQ(b.inq_output(0)->inq_width(), 16);
    // D reads B twice but is rebuilt once, after C.
    EXPECT_EQ(c.n_rebuilds, 1);
    EXPECT_EQ(d.n_rebuilds, 1);
    EXPECT_EQ(log, (std::vector<PixelMapOperation*>{&c, &d}));
    EXPECT_EQ(d.inq_output(0)->inq_width(), 16);
}

TEST(PixelMapOperationConnectionsTest, AFailedRebuildDoesNotStopLaterOnes)
{
    TestMetaOp source_kind(9001, 0, 1);
    auto s = make_connected_source(source_kind);
    TestMetaOp kind(9003, 1, 1);
    TestOp op(&kind);
    op.throw_on_rebuild = true;
    // The exception leaves set_input and reaches the caller, and the output stays null rather than
    // half built.
    EXPECT_THROW(op.set_input(s.get(), 0, 0), std::runtime_error);
    EXPECT_EQ(op.inq_output(0), nullptr);

    // The same source is set again and the rebuild is tried again, this time with success although
    // the flag is not reset here. The count of 2 includes the attempt that threw.
    op.set_input(s.get(), 0, 0);
    EXPECT_EQ(op.n_rebuilds, 2);
    EXPECT_NE(op.inq_output(0), nullptr);
}

TEST(PixelMapOperationConnectionsTest, PointsFollowInputZeroOnly)
{
    TestMetaOp source_kind(9001, 0, 1);
    auto narrow = make_connected_source(source_kind, 100, 50);
    auto wide = make_connected_source(source_kind, 200, 50);
    TestMetaOp kind(9003, 2, 1);
    kind.add_point();
    TestOp op(&kind);
    op.auxiliary_from_1 = true;
    op.set_input(narrow.get(), 0, 0);
    auto* point = op.param<ParameterPoint>(0);
    ASSERT_NE(point, nullptr);
    point->set_value(30.0, 20.0);

    // Input 1 is 200 wide, but the point must not follow it and x stays 30.
    op.set_input(wide.get(), 1, 0);
    EXPECT_DOUBLE_EQ(point->inq_value().x(), 30.0);

    // The width of input 0 goes from 100 to 200, so x becomes 30 * 200 / 100 = 60. The height is
    // 50 in both, so y stays 20.
    op.set_input(wide.get(), 0, 0);
    EXPECT_NEAR(point->inq_value().x(), 60.0, 1e-9);
    EXPECT_NEAR(point->inq_value().y(), 20.0, 1e-9);

    // Without a picture the point keeps its relative place: 60 / 200 = 0.3.
    op.set_input(nullptr, 0, 0);
    EXPECT_NEAR(point->inq_value().x(), 0.3, 1e-9); // a fraction while there is no picture
}

TEST(PixelMapOperationConnectionsTest, GraphQueries)
{
    TestMetaOp kind(9001, 3, 2);
    TestOp target(&kind), b(&kind), top(&kind), other(&kind);
    b.set_input(&target, 2, 1);
    top.set_input(&b, 0, 0);
    // The path lists the input indices from top towards the target: input 0 of top leads to b, and
    // input 2 of b leads to the target. The output must match too, so asking for output 0 finds
    // nothing.
    EXPECT_EQ(top.find_input_path(&target, 1), (QList<int>{0, 2}));
    EXPECT_TRUE(top.find_input_path(&target, 0).isEmpty());
    EXPECT_TRUE(top.find_input_path(&other, 0).isEmpty());

    std::set<PixelMapOperation*> down;
    // The starting operation is not part of its own downstream set.
    target.collect_downstream(down);
    EXPECT_EQ(down, (std::set<PixelMapOperation*>{&b, &top}));
    QList<PixelMapOperation*> down_list;
    target.collect_downstream_list(down_list);
    EXPECT_EQ(down_list, (QList<PixelMapOperation*>{&b, &top}));

    TestOp a(&kind), bb(&kind), cc(&kind);
    bb.set_input(&a, 0, 0);
    bb.set_input(&a, 1, 0);
    // Links are counted, not operations: bb reads a twice and so has 2. cc adds its own 2 links to
    // the 2 of bb, which makes 4.
    EXPECT_EQ(bb.count_upstream_links(), 2);
    cc.set_input(&bb, 0, 0);
    cc.set_input(&a, 1, 0);
    EXPECT_EQ(cc.count_upstream_links(), 4);
}

TEST(PixelMapOperationConnectionsTest, LastSelectionConsumerFollowsSingleSelectionMakers)
{
    TestMetaOp kind(9001, 1, 1);
    TestMetaOp selection_kind(OpTypeIds::make_selection, 1, 1);
    TestOp start(&kind), first(&selection_kind), second(&selection_kind), plain(&kind);
    // With no reader to follow, the operation itself is the answer.
    EXPECT_EQ(start.last_selection_consumer(), &start);
    first.set_input(&start, 0, 0);
    second.set_input(&first, 0, 0);
    EXPECT_EQ(start.last_selection_consumer(), &second);
    plain.set_input(&first, 0, 0); // two readers: the chain stops at first
    EXPECT_EQ(start.last_selection_consumer(), &first);
}

TEST(PixelMapOperationConnectionsTest, EquivalenceComparesKindsWiringAndParameters)
{
    TestMetaOp source_kind(9001, 0, 1);
    TestMetaOp kind(9003, 1, 1);
    kind.add_float(false, 0.0f);
    // Has the same shape and parameter as the other kind and differs only in its id, so the id
    // alone must make a and c unequal.
    TestMetaOp other_kind(9004, 1, 1);
    other_kind.add_float(false, 0.0f);
    TestOp s(&source_kind);
    TestOp a(&kind), b(&kind), c(&other_kind);
    // a and b read from different operations that are equal in content, so the comparison has to
    // go upstream instead of comparing source pointers.
    TestOp up_a(&kind), up_b(&kind);
    up_a.set_input(&s, 0, 0);
    up_b.set_input(&s, 0, 0);
    a.set_input(&up_a, 0, 0);
    b.set_input(&up_b, 0, 0);
    EXPECT_TRUE(a.is_equivalent(&a, true));
    EXPECT_TRUE(a.is_equivalent(&b, true));
    EXPECT_FALSE(a.is_equivalent(&c, false));

    // The difference lies one step upstream of b. It counts when parameters are compared and is
    // ignored when the flag is false.
    up_b.param<ParameterTyped<float>>(0)->set_value(50.0f);
    EXPECT_FALSE(a.is_equivalent(&b, true));
    EXPECT_TRUE(a.is_equivalent(&b, false));

    // Wiring counts even without parameters: a has a source here and b has none.
    b.set_input(nullptr, 0, 0);
    EXPECT_FALSE(a.is_equivalent(&b, false));
}
