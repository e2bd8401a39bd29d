/*
 * Checks what happens to a net's operations, connections and undo stack when effects are added,
 * retargeted, deleted and merged. A test builds a short chain with the fixture's add(), takes its
 * base counts once the chain stands, edits effects through the net and compares the result, in
 * most tests again after undo. An operation that was deleted comes back from undo as another
 * object, so the tests note its index beforehand and look it up by that index afterwards. Tests
 * with a table of cases call SetUp() again in their loop to give each case a fresh net.
 */
#include "tests/operations/core/support/EffectTestKinds.h"

#include "operations/core/operation/DummyOp.h"
#include "operations/core/net/Effect.h"
#include "operations/core/net/OperationNet.h"

#include <gtest/gtest.h>

#include <QUndoStack>

#include <memory>
#include <vector>

namespace {

// The operation pointers held here and in the tests are borrowed from the net. An edit that
// deletes an operation leaves them dangling, so after such an edit they may be compared but not
// followed.
class OperationNetEffectsTest : public ::testing::Test {
protected:
    // May be called again inside a test. Assigning net destroys the former net, so pointers to its
    // operations and effects must not be used after the call; src is renewed here for that reason.
    void SetUp() override
    {
        register_effect_test_kinds();
        net = std::make_unique<OperationNet>("main", 1);
        src = add(NetTestIds::source);
    }

    // Connects input 0 of the new operation to output 0 of the source, or leaves it unconnected
    // when no source is given. The expectation makes a refused connection show up here instead of
    // as a puzzling result later in the test.
    PixelMapOperation* add(OpTypeId id, PixelMapOperation* source = nullptr)
    {
        PixelMapOperation* op = net->add_operation(id, 0, 0, nullptr);
        if (source) {
            EXPECT_TRUE(net->set_input(op, source, 0, 0));
        }
        return op;
    }

    int undo_count() const { return net->inq_undo_stack()->count(); }
    // Reads the last command of the stack, which is the newest edit only as long as nothing has
    // been undone. An empty stack gives an empty string, since there is no command to ask for its
    // text.
    QString top_text() const
    {
        const QUndoStack* stack = net->inq_undo_stack();
        return stack->count() > 0 ? stack->command(stack->count() - 1)->text() : QString();
    }
    int index_of(const PixelMapOperation* op) const { return net->inq_operation_index(op); }

    // Records the order in which operations are destroyed.
    void watch_deletion(PixelMapOperation* op)
    {
        // Qt sends destroyed from the QObject destructor, when the derived part is already gone,
        // so the recorded pointer serves only for comparing addresses.
        QObject::connect(op, &QObject::destroyed, [this](QObject* gone) { deleted.push_back(gone); });
    }

    std::unique_ptr<OperationNet> net;
    PixelMapOperation* src = nullptr;
    // SetUp() does not empty this list, so a test that loops over cases has to clear it before
    // each deletion it wants to count.
    std::vector<QObject*> deleted;
};

// ---- add_effect ----------------------------------------------------------------------------------------

TEST_F(OperationNetEffectsTest, AddEffectEndsTheEffectOnADummy)
{
    // An effect ends on a dummy: a dummy given as output is used as it is, any other operation
    // gets a new dummy behind it, and without an output none is made. For the adjust case the
    // operation count therefore goes from n to n + 1, for the other two it stays n.
    struct Case {
        const char* what;
        OpTypeId output_kind; // 0: no output operation
        bool adds_dummy;
    };
    const Case cases[] = {
        {"dummy output", OpTypeIds::dummy, false},
        {"other output", NetTestIds::adjust, true},
        {"no output", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs its own net, because the expectations below count effects from zero.
        SetUp();
        PixelMapOperation* given = c.output_kind ? add(c.output_kind, src) : nullptr;
        if (given)
            net->set_location(given, 40, 50);
        const int n_operations = net->inq_n_operations();
        const int before = undo_count();

        Effect* effect = net->add_effect(QStringLiteral("Sky"), src, given, 4);
        ASSERT_NE(effect, nullptr);
        // New effects go to the end of the list.
        EXPECT_EQ(net->inq_effect_index(effect), net->inq_n_effects() - 1);
        EXPECT_EQ(effect->inq_name(), QStringLiteral("Sky"));
        EXPECT_EQ(effect->inq_type(), 4);
        EXPECT_EQ(effect->inq_input(), src);
        // The dummy that may be added is part of the same undo step as the effect, so the count
        // grows by one in every case.
        EXPECT_EQ(undo_count(), before + 1);
        EXPECT_EQ(top_text(), QStringLiteral("Add Sky effect"));
        EXPECT_EQ(net->inq_n_operations(), n_operations + (c.adds_dummy ? 1 : 0));
        PixelMapOperation* out = effect->inq_output();
        if (!given) {
            EXPECT_EQ(out, nullptr);
        } else if (c.adds_dummy) {
            ASSERT_NE(qobject_cast<DummyOp*>(out), nullptr);
            EXPECT_EQ(out->inq_input_source(0), given);
            // The given operation was moved to 40,50 above, so this shows that the new dummy does
            // not take over the location of the operation it reads.
            EXPECT_EQ(out->inq_location(), ZIntPoint(0, 0));
            // Ending an effect does not make the dummy one of the effect's own operations.
            EXPECT_EQ(out->inq_effect(), nullptr);
        } else {
            EXPECT_EQ(out, given);
        }

        // A single undo has to remove the dummy together with the effect, which brings the
        // operation count back to the one taken before the call.
        net->undo();
        EXPECT_EQ(net->inq_n_effects(), 0);
        EXPECT_EQ(net->inq_n_operations(), n_operations);
    }
}

// ---- set_effect_op ----------------------------------------------------------------------------------------

TEST_F(OperationNetEffectsTest, SetEffectOpToTheCurrentOperationPushesNothing)
{
    // Input, output and type are each set to the value they already have. None of the three calls
    // may leave a command behind, or the user would meet undo steps that change nothing.
    PixelMapOperation* dummy = add(OpTypeIds::dummy, src);
    Effect* effect = net->add_effect(QStringLiteral("Look"), src, dummy, 1);
    const int before = undo_count();

    net->set_effect_op(true, effect, src);
    net->set_effect_op(false, effect, dummy);
    net->set_effect_type(effect, 1);
    EXPECT_EQ(undo_count(), before);
}

// Two effects start where the first one ends. Moving that end must move both starts, and all three
// changes have to share one command so that a single undo restores them.
TEST_F(OperationNetEffectsTest, FollowersOfAnOutputMoveWithItInOneStep)
{
    PixelMapOperation* first_out = add(OpTypeIds::dummy, src);
    PixelMapOperation* second_out = add(OpTypeIds::dummy, first_out);
    PixelMapOperation* third_out = add(OpTypeIds::dummy, first_out);
    PixelMapOperation* replacement = add(OpTypeIds::dummy, src);
    Effect* first = net->add_effect(QStringLiteral("A"), src, first_out, 1);
    Effect* second = net->add_effect(QStringLiteral("B"), first_out, second_out, 1);
    Effect* third = net->add_effect(QStringLiteral("C"), first_out, third_out, 1);
    const int before = undo_count();

    net->set_effect_op(false, first, replacement);
    EXPECT_EQ(first->inq_output(), replacement);
    EXPECT_EQ(second->inq_input(), replacement);
    EXPECT_EQ(third->inq_input(), replacement);
    EXPECT_EQ(undo_count(), before + 1);

    net->undo();
    EXPECT_EQ(first->inq_output(), first_out);
    EXPECT_EQ(second->inq_input(), first_out);
    EXPECT_EQ(third->inq_input(), first_out);
}

TEST_F(OperationNetEffectsTest, OnlyLaterEffectsWithThatInputFollow)
{
    // The order of the add_effect calls matters here, since followers are sought by position in
    // the list: Head gets index 0 and Moved index 1.
    PixelMapOperation* out = add(OpTypeIds::dummy, src);
    PixelMapOperation* replacement = add(OpTypeIds::dummy, src);
    // The first effect of the list reads the second one's output but is
    // never taken for a follower.
    Effect* head = net->add_effect(QStringLiteral("Head"), out, nullptr, 1);
    Effect* moved = net->add_effect(QStringLiteral("Moved"), src, out, 1);
    // An unset output has no followers, not even effects with no input.
    Effect* unfinished = net->add_effect(QStringLiteral("Unfinished"), src, nullptr, 1);
    Effect* unstarted = net->add_effect(QStringLiteral("Unstarted"), nullptr, nullptr, 1);

    net->set_effect_op(false, moved, replacement);
    EXPECT_EQ(moved->inq_output(), replacement);
    EXPECT_EQ(head->inq_input(), out);

    // The old output is null and Unstarted, which comes later in the list, has a null input.
    // Comparing the two without a check for null would take them for a match and give Unstarted an
    // input.
    net->set_effect_op(false, unfinished, replacement);
    EXPECT_EQ(unfinished->inq_output(), replacement);
    EXPECT_EQ(unstarted->inq_input(), nullptr);
}

// ---- Type and sentinels ---------------------------------------------------------------------------------------

TEST_F(OperationNetEffectsTest, TypeAndSentinelsAreUndoable)
{
    Effect* effect = net->add_effect(QStringLiteral("Sky look"), src, add(OpTypeIds::dummy, src), 2);
    const int before = undo_count();

    net->set_effect_type(effect, Effect::custom_type);
    // A custom effect shows this fixed text instead of the name it was given, "Sky look".
    EXPECT_EQ(effect->inq_display_name(), QStringLiteral("Custom Effect"));
    net->set_effect_sentinel_location(true, effect, 10, 20);
    net->set_effect_sentinel_location(false, effect, 30, 40);
    // No test for an unchanged point: it is a step of its own.
    net->set_effect_sentinel_location(false, effect, 30, 40);
    EXPECT_EQ(effect->inq_input_sentinel(), ZIntPoint(10, 20));
    EXPECT_EQ(effect->inq_output_sentinel(), ZIntPoint(30, 40));
    // One step for the type, one for the input sentinel and two for the output sentinel, whose
    // second call repeats 30,40. The four undos below rely on this count.
    EXPECT_EQ(undo_count(), before + 4);

    for (int i = 0; i < 4; ++i)
        net->undo();
    EXPECT_EQ(effect->inq_type(), 2);
    EXPECT_EQ(effect->inq_input_sentinel(), ZIntPoint(0, 0));
    EXPECT_EQ(effect->inq_output_sentinel(), ZIntPoint(0, 0));
}

// ---- delete_effect -----------------------------------------------------------------------------------------------

class DeleteEffectTest : public OperationNetEffectsTest {
protected:
    // src -> a -> b -> out (dummy) -> reader; a and b belong to the effect.
    void SetUp() override
    {
        // The base fixture has to run first, since it creates the net and src that the chain is
        // built on.
        OperationNetEffectsTest::SetUp();
        a = add(NetTestIds::adjust, src);
        b = add(NetTestIds::adjust, a);
        out = add(OpTypeIds::dummy, b);
        reader = add(NetTestIds::adjust, out);
        // out is already a dummy, so add_effect uses it directly and the chain keeps the shape
        // given above. Only a and b get an owner; out stays without one although the effect ends
        // there.
        effect = net->add_effect(QStringLiteral("Look"), src, out, 1);
        net->set_owning_effect(a, effect);
        net->set_owning_effect(b, effect);
    }

    PixelMapOperation* a = nullptr;
    PixelMapOperation* b = nullptr;
    PixelMapOperation* out = nullptr;
    PixelMapOperation* reader = nullptr;
    Effect* effect = nullptr;
};

TEST_F(DeleteEffectTest, WithoutOperationsOnlyTheEffectGoes)
{
    // Later starts at out, and because the operations are kept, its input has to stay there
    // instead of moving to the deleted effect's input.
    Effect* later = net->add_effect(QStringLiteral("Later"), out, add(OpTypeIds::dummy, out), 1);
    const int n_operations = net->inq_n_operations();

    net->delete_effect(effect, false);
    EXPECT_EQ(net->inq_n_effects(), 1);
    EXPECT_EQ(net->inq_effect(0), later);
    EXPECT_EQ(net->inq_n_operations(), n_operations);
    EXPECT_EQ(reader->inq_input_source(0), out);
    EXPECT_EQ(out->inq_input_source(0), b);
    EXPECT_EQ(later->inq_input(), out);
    EXPECT_EQ(top_text(), QStringLiteral("Delete Look effect"));

    net->undo();
    ASSERT_EQ(net->inq_n_effects(), 2);
    // The effect is fetched by index, as undo may bring it back as another object; a and b must
    // name whichever object now stands in the list.
    Effect* back = net->inq_effect(0);
    EXPECT_EQ(back->inq_input(), src);
    EXPECT_EQ(back->inq_output(), out);
    EXPECT_EQ(a->inq_effect(), back);
    EXPECT_EQ(b->inq_effect(), back);
}

TEST_F(DeleteEffectTest, WithOperationsTheStretchGoesFromItsEndAndOneUndoBringsItBack)
{
    const int n_operations = net->inq_n_operations();
    // Indices survive the deletion and its undo while the pointers do not, so these are the only
    // way to find the restored operations.
    const int ia = index_of(a), ib = index_of(b), iout = index_of(out);
    for (PixelMapOperation* op : {a, b, out})
        watch_deletion(op);
    // The deletion runs against the data flow, from the dummy at the end back towards the effect's
    // input.
    const std::vector<QObject*> expected_order{out, b, a};
    const int before = undo_count();

    net->delete_effect(effect, true);
    EXPECT_EQ(net->inq_n_effects(), 0);
    EXPECT_EQ(net->inq_n_operations(), n_operations - 3);
    EXPECT_EQ(deleted, expected_order);
    // The reader of the effect's output is connected to the effect's input, so the picture flows
    // on as if the effect had never been there.
    EXPECT_EQ(reader->inq_input_source(0), src);
    EXPECT_EQ(undo_count(), before + 1);
    EXPECT_EQ(top_text(), QStringLiteral("Delete Look effect"));

    net->undo();
    ASSERT_EQ(net->inq_n_operations(), n_operations);
    ASSERT_EQ(net->inq_n_effects(), 1);
    PixelMapOperation* a2 = net->inq_operation(ia);
    PixelMapOperation* b2 = net->inq_operation(ib);
    PixelMapOperation* out2 = net->inq_operation(iout);
    Effect* back = net->inq_effect(0);
    // Shows that the restored operation really is a dummy: for another kind the cast gives null,
    // which differs from out2.
    EXPECT_EQ(qobject_cast<DummyOp*>(out2), out2);
    EXPECT_EQ(a2->inq_input_source(0), src);
    EXPECT_EQ(b2->inq_input_source(0), a2);
    EXPECT_EQ(out2->inq_input_source(0), b2);
    EXPECT_EQ(reader->inq_input_source(0), out2);
    EXPECT_EQ(back->inq_input(), src);
    EXPECT_EQ(back->inq_output(), out2);
    EXPECT_EQ(a2->inq_effect(), back);
    EXPECT_EQ(b2->inq_effect(), back);
    // out had no owner before the deletion, and the undo must not give it one just because it was
    // deleted along with owned operations.
    EXPECT_EQ(out2->inq_effect(), nullptr);
}

TEST_F(DeleteEffectTest, OwnedOperationsOffTheStretchGoToo)
{
    // This source has no connection to the chain, so only its owner links it to the effect. The
    // count falls by four: out, b and a from the stretch, and this one.
    PixelMapOperation* aside = add(NetTestIds::source);
    net->set_owning_effect(aside, effect);
    const int n_operations = net->inq_n_operations();
    const int iaside = index_of(aside);
    watch_deletion(aside);

    net->delete_effect(effect, true);
    EXPECT_EQ(deleted.size(), 1u);
    EXPECT_EQ(net->inq_n_operations(), n_operations - 4);

    net->undo();
    ASSERT_EQ(net->inq_n_operations(), n_operations);
    EXPECT_EQ(net->inq_operation(iaside)->inq_effect(), net->inq_effect(0));
}

TEST_F(DeleteEffectTest, EffectsThatFollowedTakeItsInput)
{
    PixelMapOperation* next_out = add(OpTypeIds::dummy, reader);
    Effect* next = net->add_effect(QStringLiteral("Next"), out, next_out, 1);

    net->delete_effect(effect, true);
    ASSERT_EQ(net->inq_n_effects(), 1);
    // Next started at the deleted output. It takes over the deleted effect's input, src, instead
    // of being left without one.
    EXPECT_EQ(next->inq_input(), src);
    EXPECT_EQ(next->inq_output(), next_out);

    net->undo();
    ASSERT_EQ(net->inq_n_effects(), 2);
    EXPECT_EQ(net->inq_effect(1), next);
    // Compares with the output as it is now, since the dummy was built anew. The check for null
    // below is needed because two null pointers would also be equal.
    EXPECT_EQ(next->inq_input(), net->inq_effect(0)->inq_output());
    EXPECT_NE(next->inq_input(), nullptr);
}

TEST_F(DeleteEffectTest, WithoutAnInputUpstreamOnlyTheEffectsOwnOperationsGo)
{
    struct Case {
        const char* what;
        bool other_source; // else no input at all
    };
    const Case cases[] = {{"no input", false}, {"input off the stretch", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        PixelMapOperation* other = c.other_source ? add(NetTestIds::source) : nullptr;
        // The operations still run from src to out, but the effect no longer names src as its
        // input. Going upstream from out passes b, a and src without meeting the input, so there
        // is no stretch to follow and ownership has to decide what goes.
        net->set_effect_op(true, effect, other);
        const int n_operations = net->inq_n_operations();
        // Drops the addresses recorded by the previous case, which would otherwise be counted
        // again.
        deleted.clear();
        for (PixelMapOperation* op : {a, b, out})
            watch_deletion(op);

        net->delete_effect(effect, true);
        EXPECT_EQ(deleted.size(), 3u);
        EXPECT_EQ(net->inq_n_operations(), n_operations - 3);
        // src must still be in the net before it is followed on the next line; a wrong walk
        // upstream could have deleted it.
        ASSERT_EQ(index_of(src), 0);
        EXPECT_TRUE(src->inq_watchers(0).empty());
        // The reader takes the effect's input whatever it is: null in the first case, the
        // unrelated source in the second.
        EXPECT_EQ(reader->inq_input_source(0), other);

        net->undo();
        EXPECT_EQ(net->inq_n_operations(), n_operations);
        ASSERT_EQ(src->inq_watchers(0).size(), 1u);
        // Three steps upstream from the reader lead over out and b to a, which must be the one
        // operation reading src again.
        EXPECT_EQ(reader->inq_input_source(0)->inq_input_source(0)->inq_input_source(0),
                  src->inq_watchers(0)[0].operation);
    }
}

TEST_F(DeleteEffectTest, UndoReconnectsReadersOutsideTheStretch)
{
    // side reads a from the middle of the stretch. Only readers of the effect's output are led to
    // its input, so side loses its source until undo connects it to the restored a.
    PixelMapOperation* side = add(NetTestIds::adjust, a);
    const int ia = index_of(a);

    net->delete_effect(effect, true);
    EXPECT_EQ(side->inq_input_source(0), nullptr);

    net->undo();
    EXPECT_EQ(side->inq_input_source(0), net->inq_operation(ia));
    EXPECT_EQ(net->inq_operation(ia)->inq_input_source(0), src);
}

// An effect that starts and ends at the same operation has no stretch: its
// operations are deleted, but nothing is taken away from the readers of
// that operation, which stays.
TEST_F(OperationNetEffectsTest, DeletingAnEmptyEffectLeavesItsOperationAndItsReaders)
{
    PixelMapOperation* at = add(OpTypeIds::dummy, src);
    PixelMapOperation* reader = add(NetTestIds::adjust, at);
    Effect* effect = net->add_effect(QStringLiteral("Empty"), at, at, 1);
    ASSERT_NE(effect, nullptr);
    const int n_operations = net->inq_n_operations();

    net->delete_effect(effect, true);
    EXPECT_EQ(net->inq_n_effects(), 0);
    EXPECT_EQ(net->inq_n_operations(), n_operations);
    EXPECT_EQ(reader->inq_input_source(0), at);
    EXPECT_EQ(at->inq_input_source(0), src);

    net->undo();
    ASSERT_EQ(net->inq_n_effects(), 1);
    EXPECT_EQ(net->inq_effect(0)->inq_input(), at);
    EXPECT_EQ(net->inq_effect(0)->inq_output(), at);
    EXPECT_EQ(reader->inq_input_source(0), at);
}

// An operation deleted with one effect may be where another effect starts
// or ends; undo must point that effect at it again.
TEST_F(OperationNetEffectsTest, DeletingAStretchGivesOtherEffectsTheirEndsBackOnUndo)
{
    PixelMapOperation* x = add(NetTestIds::adjust, src);
    Effect* a = net->add_effect(QStringLiteral("A"), src, nullptr, 0);
    // The output is set in a second call because add_effect would put a dummy behind x;
    // set_effect_op makes x itself the end of the effect.
    net->set_effect_op(false, a, x);
    Effect* c = net->add_effect(QStringLiteral("C"), x, nullptr, 0);
    // Here add_effect does add a dummy that reads x, so x lies inside the stretch of B and is
    // deleted with it. B gets index 2.
    net->add_effect(QStringLiteral("B"), src, x, 0);
    const int ix = index_of(x);

    net->delete_effect(net->inq_effect(2), true);
    EXPECT_EQ(a->inq_output(), nullptr);
    EXPECT_EQ(c->inq_input(), nullptr);

    net->undo();
    ASSERT_EQ(net->inq_n_effects(), 3);
    EXPECT_EQ(net->inq_effect(0)->inq_output(), net->inq_operation(ix));
    EXPECT_EQ(net->inq_effect(1)->inq_input(), net->inq_operation(ix));
    // Redo deletes x again, so the end that undo gave back has to be cleared a second time.
    net->redo();
    EXPECT_EQ(net->inq_effect(0)->inq_output(), nullptr);
}

// ---- merge_effects -----------------------------------------------------------------------------------------------

TEST_F(OperationNetEffectsTest, MergingChainedEffectsGivesOneCustomEffect)
{
    PixelMapOperation* a = add(NetTestIds::adjust, src);
    PixelMapOperation* first_out = add(OpTypeIds::dummy, a);
    PixelMapOperation* b = add(NetTestIds::adjust, first_out);
    PixelMapOperation* second_out = add(OpTypeIds::dummy, b);
    Effect* first = net->add_effect(QStringLiteral("Sky"), src, first_out, 2);
    Effect* second = net->add_effect(QStringLiteral("Tone"), first_out, second_out, 3);
    net->set_owning_effect(a, first);
    net->set_owning_effect(b, second);
    const int n_operations = net->inq_n_operations();
    const int ifirst_out = index_of(first_out);
    const int before = undo_count();

    net->merge_effects(first, second);
    ASSERT_EQ(net->inq_n_effects(), 1);
    EXPECT_EQ(net->inq_effect(0), first);
    EXPECT_EQ(first->inq_type(), Effect::custom_type);
    EXPECT_EQ(first->inq_display_name(), QStringLiteral("Custom Effect"));
    EXPECT_EQ(first->inq_input(), src);
    // The merged effect spans both: it keeps the input of the first and takes the output of the
    // second.
    EXPECT_EQ(first->inq_output(), second_out);
    EXPECT_EQ(net->inq_n_operations(), n_operations - 1);
    // The dummy between the two effects is the one operation that goes, so b reads a directly.
    EXPECT_EQ(b->inq_input_source(0), a);
    EXPECT_EQ(a->inq_effect(), first);
    EXPECT_EQ(b->inq_effect(), first);
    EXPECT_EQ(undo_count(), before + 1);
    EXPECT_EQ(top_text(), QStringLiteral("Merge effects"));

    net->undo();
    ASSERT_EQ(net->inq_n_effects(), 2);
    ASSERT_EQ(net->inq_n_operations(), n_operations);
    // The dummy was deleted by the merge, so the restored one is found by index. a, b and
    // second_out stayed in the net and their pointers are still good.
    PixelMapOperation* restored_out = net->inq_operation(ifirst_out);
    Effect* restored_second = net->inq_effect(1);
    EXPECT_EQ(first->inq_type(), 2);
    EXPECT_EQ(first->inq_output(), restored_out);
    EXPECT_EQ(restored_out->inq_input_source(0), a);
    EXPECT_EQ(b->inq_input_source(0), restored_out);
    EXPECT_EQ(restored_second->inq_input(), restored_out);
    EXPECT_EQ(restored_second->inq_output(), second_out);
    EXPECT_EQ(b->inq_effect(), restored_second);
}

} // namespace
