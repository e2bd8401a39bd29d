/*
 * Exercises Effect, the span of operations between an input and an output operation in a net,
 * through switching, fading, masking, area limits and listing its operations. The fixture builds a
 * net with one source, and make_chain strings operations from that source to a closing dummy.
 * Tests then call the effect and check three things: how the inputs are wired, what the dummy
 * renders, and how many undo steps were pushed. Tests that loop over cases call SetUp again, which
 * replaces the net, so pointers from an earlier round must not be used after it.
 */
#include "tests/operations/core/support/EffectTestKinds.h"

#include "operations/core/operation/DummyOp.h"
#include "operations/core/net/Effect.h"
#include "operations/core/net/OperationNet.h"

#include <gtest/gtest.h>

#include <QUndoStack>

#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// Shared fixture with a fresh net and one source operation. The operations and effects it hands
// out are raw pointers into the net, which the tests use but do not delete, apart from the one
// test that deletes an output on purpose.
class EffectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The kinds have to be registered before the net is asked to create operations by id,
        // which already happens two lines further down. Looping tests run this repeatedly, so
        // registering has to tolerate being called again.
        register_effect_test_kinds();
        net = std::make_unique<OperationNet>("main", 1);
        src = add<NetTestSourceOp>(NetTestIds::source);
    }

    // Creates an operation by kind id and, if a source is given, connects it to input 0. A wrong T
    // fails the expectation but does not end the test, and the caller then gets null. T therefore
    // has to match the class that the id creates.
    template <typename T = PixelMapOperation>
    T* add(OpTypeId id, PixelMapOperation* source = nullptr)
    {
        PixelMapOperation* op = net->add_operation(id, 0, 0, nullptr);
        if (source) {
            EXPECT_TRUE(net->set_input(op, source, 0, 0));
        }
        auto* typed = dynamic_cast<T*>(op);
        EXPECT_NE(typed, nullptr);
        return typed;
    }

    // src -> the operations made by the kinds, in order -> a dummy; the effect
    // spans src to the dummy.
    Effect* make_chain(const std::vector<OpTypeId>& kinds, std::vector<PixelMapOperation*>* made = nullptr)
    {
        // Each new operation reads from the one made before it. With an empty list of kinds the
        // dummy reads src directly.
        PixelMapOperation* last = src;
        for (OpTypeId id : kinds) {
            last = add(id, last);
            // Collected in chain order, so front() is next to src and back() feeds the dummy. The
            // dummy itself is not collected; tests reach it through inq_output().
            if (made)
                made->push_back(last);
        }
        PixelMapOperation* dummy = add<DummyOp>(OpTypeIds::dummy, last);
        return net->add_effect(QStringLiteral("Look"), src, dummy, 1);
    }

    // QUndoStack::count() includes steps that were undone but can still be redone, and a finished
    // macro counts as one. An undo therefore leaves this number as it is; checks made after an
    // undo need index() instead.
    int undo_count() const { return net->inq_undo_stack()->count(); }
    QString top_text() const
    {
        // Reads the newest command on the stack whether or not it is undone, and gives an empty
        // string when nothing was pushed.
        const QUndoStack* stack = net->inq_undo_stack();
        return stack->count() > 0 ? stack->command(stack->count() - 1)->text() : QString();
    }

    // Output 0 of op rendered whole at level 0.
    static QByteArray rendered(PixelMapOperation* op)
    {
        // The render has to come first, because the bytes are read from the output that it fills.
        op->render_output(0, 0, nullptr);
        return net_test_output_bytes(op, 0);
    }

    // Assigning a new net in SetUp destroys the previous one, after which src is set again to a
    // source of the new net.
    std::unique_ptr<OperationNet> net;
    NetTestSourceOp* src = nullptr;
};

// ---- The object ----------------------------------------------------------------------------------------

TEST_F(EffectTest, TypeDecidesTheDisplayNameAndSignalsOnlyRealChanges)
{
    PixelMapOperation* out = add(OpTypeIds::dummy, src);
    // Built directly on the stack instead of through add_effect, so this effect belongs to the
    // test and not to the net.
    Effect effect(QStringLiteral("Sky look"), src, out, 3);
    int type_signals = 0;
    QObject::connect(&effect, &Effect::type_changed, [&type_signals] { ++type_signals; });

    EXPECT_EQ(effect.inq_net(), net.get());
    EXPECT_EQ(effect.inq_display_name(), QStringLiteral("Sky look"));
    // The second call sets the type it already has, so the two calls together may emit one signal.
    effect.set_type(Effect::custom_type);
    effect.set_type(Effect::custom_type);
    EXPECT_EQ(type_signals, 1);
    // The given name survives the change of type. The display name alone switches, from "Sky look"
    // to the text of the type.
    EXPECT_EQ(effect.inq_name(), QStringLiteral("Sky look"));
    EXPECT_EQ(effect.inq_display_name(), QStringLiteral("Custom Effect"));
}

TEST_F(EffectTest, OutlivesItsOperations)
{
    PixelMapOperation* adjust = add(NetTestIds::adjust, src);
    PixelMapOperation* out = add(OpTypeIds::dummy, adjust);
    Effect effect(QStringLiteral("Look"), src, out, 1);
    ASSERT_TRUE(effect.is_complete());

    // Deleting the operation while the effect still refers to it must clear the effect's output
    // pointer. Otherwise the queries below would read freed memory.
    delete out;
    EXPECT_EQ(effect.inq_output(), nullptr);
    EXPECT_FALSE(effect.is_complete());
    // An effect that has lost its output still reports itself as on, since nothing is bypassed.
    EXPECT_TRUE(effect.is_enabled());
    EXPECT_TRUE(effect.inq_area_components().empty());
    EXPECT_TRUE(effect.inq_operations(true).isEmpty());

    // With one end gone, each of the three changes has to return without pushing an undo step.
    const int before = undo_count();
    effect.set_enabled(false);
    effect.fade(0.5f);
    effect.set_area_component(3);
    EXPECT_EQ(undo_count(), before);
}

// ---- Switching on and off -------------------------------------------------------------------------------

TEST_F(EffectTest, SwitchingOffAndOnRestoresTheOutputConnection)
{
    std::vector<PixelMapOperation*> made;
    Effect* effect = make_chain({NetTestIds::adjust}, &made);
    auto* adjust = dynamic_cast<NetTestAdjustOp*>(made[0]);
    // The offset makes the adjusted image differ from the source image. Without a difference, the
    // byte comparisons below could not tell the bypassed state from the normal one.
    net->set_parameter(adjust->offset(), 40);
    PixelMapOperation* dummy = effect->inq_output();
    const QByteArray source_bytes = rendered(src);
    const QByteArray adjusted_bytes = rendered(dummy);
    ASSERT_FALSE(source_bytes.isEmpty());
    ASSERT_NE(adjusted_bytes, source_bytes);
    // Read after the offset is set, so that only the switching is counted from here on.
    const int base = undo_count();

    // Switching off connects the dummy straight to src and remembers adjust, its former source, as
    // the bypassed operation. Switching on needs that to restore the connection.
    effect->set_enabled(false);
    EXPECT_FALSE(effect->is_enabled());
    EXPECT_EQ(dummy->inq_input_source(0), src);
    EXPECT_EQ(effect->inq_bypassed(), adjust);
    EXPECT_EQ(rendered(dummy), source_bytes);

    effect->set_enabled(true);
    EXPECT_TRUE(effect->is_enabled());
    EXPECT_EQ(dummy->inq_input_source(0), adjust);
    EXPECT_EQ(rendered(dummy), adjusted_bytes);
    EXPECT_EQ(undo_count(), base + 2);

    // The first undo takes back the switching on, so the effect is off again; the second takes
    // back the switching off.
    net->undo();
    EXPECT_FALSE(effect->is_enabled());
    EXPECT_EQ(dummy->inq_input_source(0), src);
    net->undo();
    EXPECT_TRUE(effect->is_enabled());
    EXPECT_EQ(dummy->inq_input_source(0), adjust);
    EXPECT_EQ(rendered(dummy), adjusted_bytes);

    // Already on after the undo: nothing to switch.
    effect->set_enabled(true);
    // Both undone steps are still on the stack, so count() would remain base + 2. Pushing another
    // step would discard them and move the index to base + 1, which is what this check would
    // notice.
    EXPECT_EQ(net->inq_undo_stack()->index(), base);
}

TEST_F(EffectTest, SwitchingNeedsADummyOutput)
{
    PixelMapOperation* first = add(NetTestIds::adjust, src);
    PixelMapOperation* second = add(NetTestIds::adjust, first);
    // The output here is an adjust operation and not a dummy. Bypassing rewires the output's own
    // input, so with this output the request has to be ignored: the effect stays on, the wiring
    // stays and no step is pushed.
    Effect effect(QStringLiteral("Look"), src, second, 1);
    const int before = undo_count();

    effect.set_enabled(false);
    EXPECT_TRUE(effect.is_enabled());
    EXPECT_EQ(second->inq_input_source(0), first);
    EXPECT_EQ(undo_count(), before);
}

// ---- Fading ----------------------------------------------------------------------------------------------

TEST_F(EffectTest, FadeMovesCheckedParametersTowardsNeutralWithinTheRange)
{
    // Each expected value is neutral + (start - neutral) * amount, then clamped to the range. For
    // amount 0.5, centred gives 0 + 4 * 0.5 = 2, and outside gives 20 - 15 * 0.5 = 12.5, clamped
    // to 10. For amount 3, centred gives 12, clamped to 10, and outside gives 20 - 45 = -25,
    // clamped to 0. Alpha is 0.25 + 0.75 * 3 = 2.5 and stays unclamped.
    struct Case {
        float amount;
        float centred;   // neutral 0, range -10..10, starts at 4
        float outside;   // neutral 20 outside the range 0..10, starts at 5
        ZF_Pixel colour; // neutral (0.5, 0.5, 0.5, 0.25), starts at (1, 0.2, 0.5, 1)
    };
    const Case cases[] = {
        {0.0f, 0.0f, 10.0f, ZF_Pixel(0.5, 0.5, 0.5, 0.25)},
        {0.5f, 2.0f, 10.0f, ZF_Pixel(0.75, 0.35, 0.5, 0.625)},
        // Exaggerated: clamped to the range, except alpha.
        {3.0f, 10.0f, 0.0f, ZF_Pixel(1.0, 0.0, 0.5, 2.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        // Gives every case its own net, so that values and undo steps of the previous amount do
        // not carry over. The effect and the operation have to be fetched anew afterwards.
        SetUp();
        std::vector<PixelMapOperation*> made;
        Effect* effect = make_chain({EffectTestIds::fade}, &made);
        auto* op = dynamic_cast<EffectFadeTestOp*>(made[0]);
        op->centred()->set_value(4.0f);
        op->outside()->set_value(5.0f);
        op->unchecked()->set_value(3.0f);
        op->colour()->set_value(ZF_Pixel(1.0, 0.2, 0.5, 1.0));
        op->count()->set_value(7);
        ASSERT_TRUE(effect->is_fadable());
        // Read after the start values are set, so the difference below comes from the fade alone.
        const int before = undo_count();

        effect->fade(c.amount);
        // Several parameters change, yet they have to form a single step, so that one undo brings
        // them all back.
        EXPECT_EQ(undo_count(), before + 1);
        EXPECT_EQ(top_text(), QStringLiteral("Fade effect"));
        EXPECT_FLOAT_EQ(op->centred()->inq_value(), c.centred);
        EXPECT_FLOAT_EQ(op->outside()->inq_value(), c.outside);
        // The unchecked parameter and the count keep their start values of 3 and 7 at every
        // amount, including 0, where the others go fully to neutral.
        EXPECT_FLOAT_EQ(op->unchecked()->inq_value(), 3.0f);
        EXPECT_EQ(op->count()->inq_value(), 7);
        const ZF_Pixel colour = op->colour()->inq_value();
        EXPECT_NEAR(colour.red, c.colour.red, 1e-6);
        EXPECT_NEAR(colour.green, c.colour.green, 1e-6);
        EXPECT_NEAR(colour.blue, c.colour.blue, 1e-6);
        EXPECT_NEAR(colour.alpha, c.colour.alpha, 1e-6);

        net->undo();
        EXPECT_FLOAT_EQ(op->centred()->inq_value(), 4.0f);
        EXPECT_FLOAT_EQ(op->outside()->inq_value(), 5.0f);
        EXPECT_NEAR(op->colour()->inq_value().red, 1.0, 1e-6);
    }
}

TEST_F(EffectTest, FadeOfOneOrOfNoNumberChangesNothing)
{
    std::vector<PixelMapOperation*> made;
    Effect* effect = make_chain({EffectTestIds::fade}, &made);
    auto* op = dynamic_cast<EffectFadeTestOp*>(made[0]);
    op->centred()->set_value(4.0f);
    const int before = undo_count();

    // An amount of 1 would give every parameter its current value again. NaN and infinity have no
    // usable result, and NaN would also slip through ordinary range comparisons. None of the three
    // may push a step.
    for (float amount : {1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(amount);
        effect->fade(amount);
        EXPECT_EQ(undo_count(), before);
        EXPECT_FLOAT_EQ(op->centred()->inq_value(), 4.0f);
    }
}

TEST_F(EffectTest, AFailedFadeLeavesNoStepOpen)
{
    std::vector<PixelMapOperation*> made;
    Effect* effect = make_chain({EffectTestIds::fade}, &made);
    auto* op = dynamic_cast<EffectFadeTestOp*>(made[0]);
    op->centred()->set_value(4.0f);
    const int before = undo_count();

    // Makes the operation throw while the fade is changing its parameters, that is, with the
    // fade's undo macro and change bracket already open.
    op->throw_on_change = true;
    EXPECT_THROW(effect->fade(0.0f), std::runtime_error);
    // Both depths have to be back at 0 after the exception. A macro left open would swallow later
    // steps, and an open change would hold back later signals.
    EXPECT_EQ(net->inq_macro_depth(), 0);
    EXPECT_EQ(net->inq_change_depth(), 0);

    op->throw_on_change = false;
    effect->fade(0.5f);
    // Shows that the next fade lands as one separate step of its own and not inside a leftover
    // macro.
    EXPECT_EQ(net->inq_undo_stack()->index(), before + 1);
    EXPECT_EQ(top_text(), QStringLiteral("Fade effect"));
}

TEST_F(EffectTest, FadeOfAnUnfadableChainGoesThroughAnInsertedMerge)
{
    std::vector<PixelMapOperation*> made;
    // This kind has no parameters to fade, so is_fadable() is false at first, while can_fade() is
    // true because a merge can be inserted instead.
    Effect* effect = make_chain({EffectTestIds::plain}, &made);
    auto* plain = dynamic_cast<NetTestAdjustOp*>(made[0]);
    net->set_parameter(plain->offset(), 40);
    PixelMapOperation* dummy = effect->inq_output();
    const QByteArray source_bytes = rendered(src);
    const QByteArray plain_bytes = rendered(plain);
    EXPECT_FALSE(effect->is_fadable());
    EXPECT_TRUE(effect->can_fade());
    const int n_operations = net->inq_n_operations();
    const int before = undo_count();

    effect->fade(0.25f);
    EXPECT_EQ(undo_count(), before + 1);
    EXPECT_EQ(top_text(), QStringLiteral("Fade effect"));
    // The merge sits between the chain and the dummy. Input 0 is the untouched source, input 1 the
    // result of the chain, and the opacity is the fade amount, so 0.25 takes a quarter from the
    // effect.
    auto* merge = dynamic_cast<NetTestMergeOp*>(dummy->inq_input_source(0));
    ASSERT_NE(merge, nullptr);
    EXPECT_EQ(merge->inq_input_source(0), src);
    EXPECT_EQ(merge->inq_input_source(1), plain);
    // The inserted merge lies within the span but is not owned by the effect.
    EXPECT_EQ(merge->inq_effect(), nullptr);
    EXPECT_FLOAT_EQ(merge->opacity()->inq_value(), 0.25f);
    // With the merge's opacity now in the chain, a further fade has a parameter to work on.
    EXPECT_TRUE(effect->is_fadable());

    // Computes the mix byte by byte with the merge operation's own formula, so the rendered result
    // can be compared exactly.
    QByteArray expected = source_bytes;
    for (int k = 0; k < expected.size(); ++k)
        expected[k] = static_cast<char>(NetTestMergeOp::merge_byte(static_cast<uint8_t>(source_bytes[k]),
                                                                   static_cast<uint8_t>(plain_bytes[k]), 0.25f));
    EXPECT_EQ(rendered(dummy), expected);

    // Inserting, wiring and setting the opacity are one step, so a single undo also removes the
    // merge from the net.
    net->undo();
    EXPECT_EQ(dummy->inq_input_source(0), plain);
    EXPECT_EQ(net->inq_n_operations(), n_operations);
    EXPECT_EQ(rendered(dummy), plain_bytes);
}

TEST_F(EffectTest, ImagesOfDifferentSizesCannotBeFadedThroughAMerge)
{
    auto* other = add<NetTestSourceOp>(NetTestIds::source);
    other->set_size(16, 16);
    PixelMapOperation* plain = add(EffectTestIds::plain, src);
    PixelMapOperation* dummy = add(OpTypeIds::dummy, plain);
    // The effect's input is the 16 by 16 source, while its output comes from src. A merge would
    // have to mix images of two sizes, so fade must neither insert one nor change the wiring.
    Effect* effect = net->add_effect(QStringLiteral("Look"), other, dummy, 1);
    const int n_operations = net->inq_n_operations();

    EXPECT_FALSE(effect->can_fade());
    effect->fade(0.5f);
    EXPECT_EQ(net->inq_n_operations(), n_operations);
    EXPECT_EQ(dummy->inq_input_source(0), plain);
}

// ---- Masking -----------------------------------------------------------------------------------------------

class EffectMaskTest : public EffectTest {
protected:
    // SetUp is virtual, so the masking tests that call it in a loop get a new selection along with
    // the new net.
    void SetUp() override
    {
        // The base goes first because the selection needs both the net and src.
        EffectTest::SetUp();
        selection = add<NetTestSelectionOp>(NetTestIds::make_selection, src);
        // This id is the value that area parameters take when they are limited to the selection;
        // the tests below look for 5.
        net->set_parameter(selection->id(), 5);
    }

    // Requires an operation that has an area parameter, since the pointer is used without a check.
    static int area_of(PixelMapOperation* op) { return op->inq_area_parameter()->inq_value(); }

    NetTestSelectionOp* selection = nullptr;
};

TEST_F(EffectMaskTest, ShortChainsCarryTheMaskLongOnesGetAMaskedMerge)
{
    // Blurs before the output dummy: up to five operations in all carry it.
    for (int n_blurs : {1, 4, 5}) {
        SCOPED_TRACE(n_blurs);
        SetUp();
        std::vector<PixelMapOperation*> blurs;
        Effect* effect = make_chain(std::vector<OpTypeId>(static_cast<size_t>(n_blurs), EffectTestIds::blur), &blurs);
        PixelMapOperation* dummy = effect->inq_output();
        const int n_operations = net->inq_n_operations();
        const int before = undo_count();
        // The 1 stands for the dummy, which counts as an operation of the effect. Four blurs make
        // 5 and still carry the mask; five blurs make 6 and get a merge.
        const bool carries = n_blurs + 1 <= 5;

        EXPECT_TRUE(effect->mask_with(selection));
        EXPECT_EQ(undo_count(), before + 1);
        EXPECT_EQ(top_text(), QStringLiteral("Mask Effect"));
        // The selection has to go on reading src in both variants; wiring it behind the chain
        // would form a loop.
        EXPECT_EQ(selection->inq_input_source(0), src);
        if (carries) {
            EXPECT_EQ(net->inq_n_operations(), n_operations);
            // The selection is inserted between src and the first blur, so the area travels down
            // the chain, and every blur is limited to it. No operation is added.
            EXPECT_EQ(blurs.front()->inq_input_source(0), selection);
            for (PixelMapOperation* blur : blurs)
                EXPECT_EQ(area_of(blur), 5);
        } else {
            auto* merge = dynamic_cast<NetTestMergeOp*>(dummy->inq_input_source(0));
            ASSERT_NE(merge, nullptr);
            // The long chain stays as it was, unlimited and reading src. The merge limits the
            // result instead, with the selection as its base and the last blur on top.
            EXPECT_EQ(merge->inq_input_source(0), selection);
            EXPECT_EQ(merge->inq_input_source(1), blurs.back());
            EXPECT_EQ(area_of(merge), 5);
            EXPECT_EQ(blurs.front()->inq_input_source(0), src);
            for (PixelMapOperation* blur : blurs)
                EXPECT_EQ(area_of(blur), 0);
        }

        // One undo has to restore wiring, area values and the number of operations, whichever way
        // the mask was applied.
        net->undo();
        EXPECT_EQ(net->inq_n_operations(), n_operations);
        EXPECT_EQ(blurs.front()->inq_input_source(0), src);
        EXPECT_EQ(dummy->inq_input_source(0), blurs.back());
        for (PixelMapOperation* blur : blurs)
            EXPECT_EQ(area_of(blur), 0);
    }
}

TEST_F(EffectMaskTest, AnOperationThatCannotBeLimitedGetsAMaskedMerge)
{
    // Two reasons for falling back to a merge: the kind cannot be limited although it has an area
    // parameter, or the parameter already names a different selection, here 3, which must not be
    // overwritten.
    struct Case {
        const char* what;
        OpTypeId kind;
        int area;
    };
    const Case cases[] = {
        {"not area limited", NetTestIds::adjust, 0},
        {"already limited to another selection", EffectTestIds::blur, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::vector<PixelMapOperation*> made;
        Effect* effect = make_chain({c.kind}, &made);
        net->set_parameter(made[0]->inq_area_parameter(), c.area);

        EXPECT_TRUE(effect->mask_with(selection));
        auto* merge = dynamic_cast<NetTestMergeOp*>(effect->inq_output()->inq_input_source(0));
        ASSERT_NE(merge, nullptr);
        EXPECT_EQ(merge->inq_input_source(0), selection);
        EXPECT_EQ(merge->inq_input_source(1), made[0]);
        EXPECT_EQ(area_of(merge), 5);
        EXPECT_EQ(area_of(made[0]), c.area);
        EXPECT_EQ(made[0]->inq_input_source(0), src);
    }
}

// ---- Area components -----------------------------------------------------------------------------------------

TEST_F(EffectTest, AreaComponentsOfAChain)
{
    // An area of -1 marks a kind without an area parameter, so nothing is set on it. In the
    // expected set, 0 means that some operation in the chain is unlimited.
    struct Case {
        const char* what;
        OpTypeId kind;
        int area;
        std::set<int> expected;
    };
    const Case cases[] = {
        {"flagged component", EffectTestIds::blur, 5, {5}},
        {"component without the flag", EffectTestIds::blur, 6, {}},
        {"maskable and unlimited", EffectTestIds::blur, 0, {0}},
        {"any area parameter at 0", NetTestIds::adjust, 0, {0}},
        {"no area parameter", EffectTestIds::fade, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // The third argument is the component's flag. Component 5 has it and is reported;
        // component 6 lacks it and is left out, giving an empty set.
        net->insert_component(QStringLiteral("Sky"), 5, true);
        net->insert_component(QStringLiteral("Wall"), 6, false);
        std::vector<PixelMapOperation*> made;
        Effect* effect = make_chain({c.kind}, &made);
        if (c.area >= 0)
            net->set_parameter(made[0]->inq_area_parameter(), c.area);

        EXPECT_EQ(effect->inq_area_components(), c.expected);
        // The chain counts as unmasked exactly when 0 is among its area components.
        EXPECT_EQ(effect->has_unmasked_chain(), c.expected.count(0) == 1);
    }
}

TEST_F(EffectTest, AreaComponentsNeedBothEnds)
{
    PixelMapOperation* blur = add(EffectTestIds::blur, src);
    PixelMapOperation* dummy = add(OpTypeIds::dummy, blur);
    // A missing input has to give an empty set, although the blur before the dummy is unlimited
    // and would otherwise contribute 0.
    Effect without_input(QStringLiteral("Look"), nullptr, dummy, 1);
    EXPECT_TRUE(without_input.inq_area_components().empty());
    EXPECT_FALSE(without_input.has_unmasked_chain());
}

TEST_F(EffectTest, SetAreaComponentLimitsTheChainOrAddsAMerge)
{
    // Three outcomes of setting component 7: an unlimited chain takes it over, a chain without
    // area parameters gets a merge that carries it, and a chain already limited to 5 is left
    // alone.
    struct Case {
        const char* what;
        OpTypeId kind;
        int area;
        bool limits_chain;
        bool adds_merge;
    };
    const Case cases[] = {
        {"unlimited chain", EffectTestIds::blur, 0, true, false},
        {"chain that cannot be limited", EffectTestIds::fade, -1, false, true},
        {"chain using another component", EffectTestIds::blur, 5, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        net->insert_component(QStringLiteral("Sky"), 5, true);
        std::vector<PixelMapOperation*> made;
        Effect* effect = make_chain({c.kind}, &made);
        if (c.area >= 0)
            net->set_parameter(made[0]->inq_area_parameter(), c.area);
        const int n_operations = net->inq_n_operations();

        effect->set_area_component(7);
        // Skipped for the kind without an area parameter, where there is no parameter to read.
        if (c.area >= 0) {
            EXPECT_EQ(made[0]->inq_area_parameter()->inq_value(), c.limits_chain ? 7 : c.area);
        }
        EXPECT_EQ(net->inq_n_operations(), n_operations + (c.adds_merge ? 1 : 0));
        auto* merge = dynamic_cast<NetTestMergeOp*>(effect->inq_output()->inq_input_source(0));
        EXPECT_EQ(merge != nullptr, c.adds_merge);
        if (merge) {
            EXPECT_EQ(merge->inq_input_source(0), src);
            EXPECT_EQ(merge->area()->inq_value(), 7);
        }
    }
}

// ---- The effect's operations -------------------------------------------------------------------------------

TEST_F(EffectTest, OperationsOfABranchingEffect)
{
    PixelMapOperation* left = add(NetTestIds::adjust, src);
    PixelMapOperation* right = add(NetTestIds::adjust, src);
    PixelMapOperation* merge = add(OpTypeIds::merge, left);
    // Gives the merge a second branch on input 1; both branches start at src.
    ASSERT_TRUE(net->set_input(merge, right, 1, 0));
    PixelMapOperation* dummy = add(OpTypeIds::dummy, merge);
    Effect* effect = net->add_effect(QStringLiteral("Look"), src, dummy, 1);

    // The list runs upstream from the output and stops before src. With true it follows every
    // input; with false it follows input 0 alone, so right is missing.
    EXPECT_EQ(effect->inq_operations(true), (QList<PixelMapOperation*>{dummy, merge, left, right}));
    EXPECT_EQ(effect->inq_operations(false), (QList<PixelMapOperation*>{dummy, merge, left}));

    // Ownership is set per operation and is separate from the wiring: two operations are owned
    // although four lie in the span.
    net->set_owning_effect(left, effect);
    net->set_owning_effect(merge, effect);
    EXPECT_EQ(effect->inq_n_owned_operations(), 2);

    for (PixelMapOperation* op : {static_cast<PixelMapOperation*>(src), left, right, merge})
        op->set_init_script_taken(true);
    // The reset follows the span and not the ownership, so right is cleared although it is not
    // owned. src lies outside the effect's operations and keeps its mark.
    effect->reset_init_scripts();
    EXPECT_FALSE(left->is_init_script_taken());
    EXPECT_FALSE(right->is_init_script_taken());
    EXPECT_FALSE(merge->is_init_script_taken());
    EXPECT_TRUE(src->is_init_script_taken());
}

} // namespace
