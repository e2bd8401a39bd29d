// A net layered on another: component ids and queries that fall back to the
// parent, the parent's final operation as the source image, applying the
// net's work to the parent as one undo step, and re-pointing the net at
// another source.
#include "tests/operations/core/support/NetTestKinds.h"

#include "operations/core/net/Effect.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/SecondaryOperationNet.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// An adjusting kind that can be told to fail when the next operation of
// it is made.
class MetaFailingAdjustOp : public MetaNetTestAdjustOp {
public:
    // The failure check comes before the base call, so a failing call throws without having made
    // an operation. The flag is read on each call and the throw does not clear it.
    PixelMapOperation* create_operation() override
    {
        if (fail_next)
            throw std::runtime_error("no memory for the copy");
        return MetaNetTestAdjustOp::create_operation();
    }
    // Stays set until the test resets it. A test raises it after its own setup, so that only the
    // operation made later, inside the call under test, fails.
    bool fail_next = false;
};

// Fixture for tests that build small operation graphs by hand. Its helpers create an operation
// through the registry, put it into a net and wire its first input, so a test body shows only the
// shape of the graph.
class SecondaryOperationNetTest : public ::testing::Test {
protected:
    // Has to run before add(), which uses the registry's lookup result directly and so relies on
    // the kinds being registered.
    void SetUp() override { register_net_test_kinds(); }

    // Creates an operation of the registered kind and appends it: index -1 puts it at the end of
    // the net's list, so the order of add() calls is the order of the list. The result is null if
    // the kind does not produce an Op.
    template <class Op = PixelMapOperation>
    static Op* add(OperationNet& net, OpTypeId id)
    {
        PixelMapOperation* op = OpRegistry::instance().find(id)->create_operation();
        op->set_net(&net, -1);
        return dynamic_cast<Op*>(op);
    }
    // A null input leaves input 0 unwired, which lets a test add a reader before the operation it
    // reads. The offset is a recognisable value by which a copy can later be matched to its
    // original.
    static NetTestAdjustOp* adjust(OperationNet& net, PixelMapOperation* input, int offset)
    {
        auto* op = add<NetTestAdjustOp>(net, NetTestIds::adjust);
        if (input)
            op->set_input(input, 0, 0);
        op->offset()->set_value(offset);
        return op;
    }
};

} // namespace

TEST_F(SecondaryOperationNetTest, NewComponentsTakeIdsAThousandAboveTheParents)
{
    OperationNet main_net("Main", 1);
    // Fixes the base the new net counts from: 7 + 1000 = 1007.
    main_net.set_next_component_id(7);
    SecondaryOperationNet secondary("Secondary", &main_net);
    EXPECT_EQ(secondary.inq_parent_net(), &main_net);
    EXPECT_EQ(secondary.inq_next_component_id(), 1007);

    secondary.add_component(QStringLiteral("Sky"), 0, true);
    EXPECT_EQ(secondary.inq_component_id(QStringLiteral("Sky")), 1007);
    // Adding to the secondary net uses up only its own counter. The parent neither moves past 7
    // nor learns of 1007.
    EXPECT_EQ(main_net.inq_next_component_id(), 7);
    EXPECT_EQ(main_net.inq_component_name(1007), QString());
}

TEST_F(SecondaryOperationNetTest, ComponentQueriesFallBackThroughEveryParent)
{
    OperationNet main_net("Main", 1);
    main_net.insert_component(QStringLiteral("Sky"), 3, true);
    main_net.insert_component(QStringLiteral("Water"), 4, true);
    main_net.insert_component(QStringLiteral("Hills"), 6, true);

    SecondaryOperationNet secondary("Secondary", &main_net);
    // The same name has id 4 in the main net. A lookup by name must stop at the nearest net that
    // has it, so Water gives 1500 here and 4 is never reached.
    secondary.insert_component(QStringLiteral("Water"), 1500, false);
    // Known here without a name, and with the flag off.
    secondary.insert_component(QString(), 3, false);

    // A chain: the next net asks the secondary, which asks the main net.
    SecondaryOperationNet tertiary("Tertiary", &secondary);
    tertiary.insert_component(QStringLiteral("Hills"), 2600, true);

    struct IdCase {
        const OperationNet* net;
        const char* name;
        int id;
    };
    // Water asked of the tertiary net is not found there and resolves to the secondary's 1500.
    // Hills shows the direction of the search: 2600 from the tertiary net, but 6 from the
    // secondary, which never looks at nets layered above it. An unknown name gives 0.
    const IdCase id_cases[] = {
        {&secondary, "Water", 1500}, {&secondary, "Sky", 3},   {&secondary, "Fog", 0},
        {&tertiary, "Water", 1500},  {&tertiary, "Sky", 3},    {&tertiary, "Hills", 2600},
        {&secondary, "Hills", 6},
    };
    for (const IdCase& c : id_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.net->inq_component_id(QString::fromLatin1(c.name)), c.id);
    }

    struct IdQueryCase {
        const OperationNet* net;
        int id;
        const char* name;
        bool flag;
    };
    // Name and flag fall back separately. Id 3 has an entry without a name in the secondary net,
    // so the name Sky comes from the main net while the flag stays the secondary's false. Id 4 is
    // unknown there, so both its name and its flag come from the main net, even though the
    // secondary has its own Water.
    const IdQueryCase query_cases[] = {
        {&secondary, 3, "Sky", false},    {&secondary, 4, "Water", true},  {&secondary, 1500, "Water", false},
        {&secondary, 99, "", false},      {&tertiary, 3, "Sky", false},    {&tertiary, 4, "Water", true},
        {&tertiary, 2600, "Hills", true},
    };
    for (const IdQueryCase& c : query_cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.net->inq_component_name(c.id), QString::fromLatin1(c.name));
        EXPECT_EQ(c.net->inq_component_flag(c.id), c.flag);
    }
}

TEST_F(SecondaryOperationNetTest, SourceImageIsTheParentsFinalOperation)
{
    OperationNet main_net("Main", 1);
    PixelMapOperation* source = add(main_net, NetTestIds::source);
    NetTestAdjustOp* last = adjust(main_net, source, 3);

    SecondaryOperationNet secondary("Secondary", &main_net);
    // Reading the parent's last operation from another net must not change which operation counts
    // as the parent's final one.
    NetTestAdjustOp* own = adjust(secondary, last, 5);
    EXPECT_EQ(secondary.inq_first_operation(), last);
    EXPECT_NE(secondary.inq_first_operation(), own);
    EXPECT_EQ(main_net.inq_first_operation(), source);
}

TEST_F(SecondaryOperationNetTest, AParentDeletedFirstLeavesANetWithoutParent)
{
    // Held by pointer so that the parent can be destroyed while the net layered on it is still
    // alive.
    auto main_net = std::make_unique<OperationNet>("Main", 1);
    main_net->insert_component(QStringLiteral("Sky"), 3, true);
    PixelMapOperation* source = add(*main_net, NetTestIds::source);
    SecondaryOperationNet secondary("Secondary", main_net.get());
    NetTestAdjustOp* own = adjust(secondary, source, 2);

    main_net.reset();
    EXPECT_EQ(secondary.inq_parent_net(), nullptr);
    EXPECT_EQ(secondary.inq_first_operation(), nullptr);
    EXPECT_EQ(secondary.inq_component_id(QStringLiteral("Sky")), 0);
    EXPECT_EQ(secondary.inq_component_name(3), QString());
    EXPECT_FALSE(secondary.inq_component_flag(3));
    // The input that pointed into the destroyed parent is cleared, so no dangling pointer is left
    // behind.
    EXPECT_EQ(own->inq_input_source(0), nullptr);
    // Without a parent there is nowhere to move operations to, so applying must leave the list as
    // it was.
    const int before = secondary.inq_n_operations();
    secondary.apply_effect();
    EXPECT_EQ(secondary.inq_n_operations(), before);
}

TEST_F(SecondaryOperationNetTest, ApplyingMovesOperationsInDependencyOrderAndLeavesWiredCopies)
{
    OperationNet main_net("Main", 1);
    PixelMapOperation* p = add(main_net, NetTestIds::source);
    main_net.clear_undo_stack();

    SecondaryOperationNet secondary("Secondary", &main_net);
    // B sits before A in the list although it reads A.
    NetTestAdjustOp* b = adjust(secondary, nullptr, 20);
    NetTestAdjustOp* a = adjust(secondary, p, 10);
    b->set_input(a, 0, 0);
    Effect* effect = secondary.add_effect(QStringLiteral("Fx"), a, b, 0);
    ASSERT_NE(effect, nullptr);
    PixelMapOperation* out = effect->inq_output();
    ASSERT_EQ(secondary.inq_n_operations(), 3);
    ASSERT_EQ(out, secondary.inq_operation(2));
    secondary.add_component(QStringLiteral("Mask"), 0, true);
    secondary.add_component(QStringLiteral("Haze"), 0, false);
    // Taken after all edits to the secondary net, so the difference measured later comes from the
    // apply alone.
    const int undo_index = main_net.inq_undo_stack()->index();

    secondary.apply_effect();

    // The parent holds the moved operations, in the order they were moved,
    // wired as before: P -> A -> B -> output.
    ASSERT_EQ(main_net.inq_n_operations(), 4);
    // The secondary's list was B, A, output. A arrives first because B reads it, so each operation
    // enters the parent after its input.
    EXPECT_EQ(main_net.inq_operation(1), a);
    EXPECT_EQ(main_net.inq_operation(2), b);
    EXPECT_EQ(main_net.inq_operation(3), out);
    EXPECT_EQ(a->inq_input_source(0), p);
    EXPECT_EQ(b->inq_input_source(0), a);
    EXPECT_EQ(out->inq_input_source(0), b);
    EXPECT_EQ(main_net.inq_component_name(1001), QStringLiteral("Mask"));
    EXPECT_TRUE(main_net.inq_component_flag(1001));
    EXPECT_EQ(main_net.inq_component_name(1002), QStringLiteral("Haze"));
    EXPECT_FALSE(main_net.inq_component_flag(1002));
    EXPECT_EQ(main_net.inq_undo_stack()->index(), undo_index + 1);
    EXPECT_EQ(main_net.inq_undo_stack()->text(undo_index), QStringLiteral("Apply effect"));

    // The secondary net holds copies at the same places, wired the same way.
    ASSERT_EQ(secondary.inq_n_operations(), 3);
    // Copies are found by position: index 0 held B and index 1 held A before the apply, and the
    // offsets 20 and 10 confirm it.
    auto* b_copy = dynamic_cast<NetTestAdjustOp*>(secondary.inq_operation(0));
    auto* a_copy = dynamic_cast<NetTestAdjustOp*>(secondary.inq_operation(1));
    PixelMapOperation* out_copy = secondary.inq_operation(2);
    ASSERT_NE(b_copy, nullptr);
    ASSERT_NE(a_copy, nullptr);
    EXPECT_NE(b_copy, b);
    EXPECT_NE(a_copy, a);
    EXPECT_NE(out_copy, out);
    EXPECT_EQ(b_copy->offset()->inq_value(), 20);
    EXPECT_EQ(a_copy->offset()->inq_value(), 10);
    // P belongs to the parent and was not copied, so the copy of A reads the same P as the
    // original does. Only inputs inside the secondary net are redirected to copies.
    EXPECT_EQ(a_copy->inq_input_source(0), p);
    EXPECT_EQ(b_copy->inq_input_source(0), a_copy);
    EXPECT_EQ(out_copy->inq_input_source(0), b_copy);
    // The effect object stays in the secondary net and is re-pointed, since its former ends now
    // belong to the parent.
    EXPECT_EQ(effect->inq_input(), a_copy);
    EXPECT_EQ(effect->inq_output(), out_copy);

    // One undo on the parent takes the moved operations and the components
    // out of it again; the secondary net keeps its copies.
    main_net.undo();
    EXPECT_EQ(main_net.inq_n_operations(), 1);
    EXPECT_EQ(main_net.inq_component_name(1001), QString());
    EXPECT_EQ(main_net.inq_component_name(1002), QString());
    ASSERT_EQ(secondary.inq_n_operations(), 3);
    EXPECT_EQ(secondary.inq_operation(0), b_copy);
    EXPECT_EQ(secondary.inq_operation(1), a_copy);
    EXPECT_EQ(a_copy->inq_input_source(0), p);
    EXPECT_EQ(b_copy->inq_input_source(0), a_copy);
    EXPECT_EQ(effect->inq_output(), out_copy);
    EXPECT_EQ(main_net.inq_macro_depth(), 0);
    EXPECT_EQ(main_net.inq_change_depth(), 0);

    // The copies can be applied again.
    secondary.apply_effect();
    // P plus the three copies makes four again. The copies are now the ones that move.
    EXPECT_EQ(main_net.inq_n_operations(), 4);
    EXPECT_EQ(main_net.inq_operation(1), a_copy);
    EXPECT_EQ(b_copy->inq_input_source(0), a_copy);
}

TEST_F(SecondaryOperationNetTest, ChainedEffectsFollowTheCopiesOfTheirEnds)
{
    OperationNet main_net("Main", 1);
    PixelMapOperation* p = add(main_net, NetTestIds::source);

    // First: P -> A -> D1 (dummy); Second starts at D1: D1 -> B -> D2.
    SecondaryOperationNet secondary("Secondary", &main_net);
    NetTestAdjustOp* a = adjust(secondary, p, 1);
    Effect* first = secondary.add_effect(QStringLiteral("First"), p, a, 0);
    ASSERT_NE(first, nullptr);
    PixelMapOperation* d1 = first->inq_output();
    NetTestAdjustOp* b = adjust(secondary, d1, 2);
    Effect* second = secondary.add_effect(QStringLiteral("Second"), d1, b, 0);
    ASSERT_NE(second, nullptr);
    PixelMapOperation* d2 = second->inq_output();
    // Positions are noted before the apply because d1 and d2 themselves move to the parent; their
    // copies take the same places.
    const int d1_index = secondary.inq_operation_index(d1);
    const int d2_index = secondary.inq_operation_index(d2);

    secondary.apply_effect();

    PixelMapOperation* d1_copy = secondary.inq_operation(d1_index);
    PixelMapOperation* d2_copy = secondary.inq_operation(d2_index);
    ASSERT_NE(d1_copy, nullptr);
    EXPECT_NE(d1_copy, d1);
    // P lies outside the secondary net and has no copy, so this end of the effect stays put while
    // the others follow their copies.
    EXPECT_EQ(first->inq_input(), p);
    EXPECT_EQ(first->inq_output(), d1_copy);
    EXPECT_EQ(second->inq_input(), d1_copy) << "the second effect must keep starting where the first ends";
    EXPECT_EQ(second->inq_output(), d2_copy);
}

TEST_F(SecondaryOperationNetTest, ANewSourceRewiresOutsideInputsAndMapsComponentIds)
{
    OperationNet old_parent("Old", 1);
    PixelMapOperation* old_source = add(old_parent, NetTestIds::source);
    NetTestAdjustOp* old_final = adjust(old_parent, old_source, 1);

    OperationNet new_parent("New", 1);
    PixelMapOperation* new_source = add(new_parent, NetTestIds::source);

    SecondaryOperationNet secondary("Secondary", &old_parent);
    NetTestAdjustOp* x = adjust(secondary, old_final, 4);
    NetTestAdjustOp* y = adjust(secondary, x, 5);
    auto* joined = add<NetTestMergeOp>(secondary, NetTestIds::merge);
    joined->set_input(y, 0, 0);
    // A second input from outside the net, reading a different parent operation than x does. Both
    // have to end up at the new source.
    joined->set_input(old_source, 1, 0);
    x->area()->set_value(3);
    y->area()->set_value(5);
    joined->area()->set_value(3);

    // The map turns area 3 into 8. The value 5 has no entry and is kept.
    secondary.set_source_operation(new_source, QMap<int, int>{{3, 8}});

    EXPECT_EQ(x->area()->inq_value(), 8);
    EXPECT_EQ(y->area()->inq_value(), 5);
    EXPECT_EQ(joined->area()->inq_value(), 8);
    EXPECT_EQ(x->inq_input_source(0), new_source);
    EXPECT_EQ(x->inq_input_source_output(0), 0);
    EXPECT_EQ(y->inq_input_source(0), x);
    EXPECT_EQ(joined->inq_input_source(0), y);
    EXPECT_EQ(joined->inq_input_source(1), new_source);
    // The new parent is not passed in; it follows from the net the new source belongs to.
    EXPECT_EQ(secondary.inq_parent_net(), &new_parent);
    EXPECT_EQ(secondary.inq_first_operation(), new_source);
    EXPECT_TRUE(old_final->inq_watchers(0).empty());
    // The one watcher left is old_final, inside the old parent. The merge operation no longer
    // counts here.
    EXPECT_EQ(old_source->inq_watchers(0).size(), 1u);
}

TEST_F(SecondaryOperationNetTest, AFailedApplyClosesTheParentsUndoStep)
{
    // Declared before the nets and therefore destroyed after them, so it outlives the operation it
    // makes.
    MetaFailingAdjustOp failing;
    OperationNet main_net("Main", 1);
    PixelMapOperation* p = add(main_net, NetTestIds::source);
    main_net.clear_undo_stack();

    SecondaryOperationNet secondary("Secondary", &main_net);
    PixelMapOperation* a = failing.create_operation();
    a->set_net(&secondary, -1);
    a->set_input(p, 0, 0);
    secondary.add_component(QStringLiteral("Mask"), 0, true);

    // Set only now, so that A is created normally and the failure strikes when the apply makes A's
    // copy.
    failing.fail_next = true;
    EXPECT_THROW(secondary.apply_effect(), std::runtime_error);
    failing.fail_next = false;

    // The step was rolled back and closed: nothing of it is left to undo,
    // and the parent's next change is a step of its own.
    EXPECT_EQ(main_net.inq_macro_depth(), 0);
    EXPECT_EQ(main_net.inq_change_depth(), 0);
    EXPECT_EQ(main_net.inq_component_name(1001), QString());
    EXPECT_EQ(main_net.inq_undo_stack()->index(), 0);
    main_net.add_component(QStringLiteral("Later"), 0, true);
    // If the failed step were still open, this change would be folded into it instead of raising
    // the index from 0 to 1.
    ASSERT_EQ(main_net.inq_undo_stack()->index(), 1);
    EXPECT_NE(main_net.inq_undo_stack()->text(0), QStringLiteral("Apply effect"));
}
