/*
 * Checks how a net changes operation parameters and what each change leaves behind. Changes
 * through set_parameter become undo steps and call the operation's hook, while
 * apply_parameter_value and apply_switch_value change the value without touching the history. The
 * tests share a fixture with one net and two operations of the same kind, and judge a change by
 * four traces: the value, the undo stack, the count of parameters_changed signals and the count of
 * hook calls. Further tests cover macros, groups, throwing hooks and null parameters.
 */
#include "tests/operations/core/support/ParameterChangeTestKind.h"

#include "operations/core/net/OperationNet.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QUndoStack>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace {

// GoogleTest builds a new fixture for each TEST_F, so the counters and the stack start fresh per
// test, but within one test every change carries over to the checks below it.
class OperationNetParametersTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The cast is unchecked and relies on meta creating operations of exactly this type.
        op = static_cast<ParameterChangeTestOp*>(net.add_operation(&meta, 0, 0, nullptr));
        other = static_cast<ParameterChangeTestOp*>(net.add_operation(&meta, 0, 0, nullptr));
        // Several tests expect absolute stack counts such as 0 or 1, so nothing from adding the
        // operations may remain in the history.
        net.clear_undo_stack();
        // Connected last, so signals raised while the operations are added are not counted.
        QObject::connect(&net, &OperationNet::parameters_changed, [this] { ++n_parameters_changed; });
    }

    QUndoStack& stack() { return *net.inq_undo_stack(); }
    // Picks the last command by count, not by the undo position, so an undone step is still
    // returned until something replaces it. Needs a non-empty stack.
    const QUndoCommand* top() { return stack().command(stack().count() - 1); }
    // Builds the expected text in the translation context of OperationNet, so the comparison does
    // not depend on the language loaded.
    static QString change_text(const char* name)
    {
        return OperationNet::tr("Change %1").arg(QString::fromLatin1(name));
    }

    // Declared before net and so destroyed after it, because net is handed a pointer to it when
    // operations are added.
    MetaParameterChangeTestOp meta;
    OperationNet net{"parameters-test", 1};
    ParameterChangeTestOp* op = nullptr;
    // Second operation from the same meta. It shows that a change stays with one instance and that
    // merging does not cross instances.
    ParameterChangeTestOp* other = nullptr;
    int n_parameters_changed = 0;
};

// One entry per parameter class: a change, and a check that it is in place.
struct ClassCase {
    // Serves both as the trace label and as the parameter name expected in the undo text.
    const char* name;
    // Must move the parameter away from its default, or no step would be pushed.
    std::function<void(OperationNet&, ParameterChangeTestOp*)> change;
    std::function<bool(ParameterChangeTestOp*)> changed;
    // Not simply the negation of changed: an undo that left some third value would fail here.
    std::function<bool(ParameterChangeTestOp*)> original;
};

// The gradient lambdas capture their stops by value because the returned cases outlive this
// function's locals.
std::vector<ClassCase> class_cases()
{
    const ZGradientStops stops{{0.0, QColor(1, 2, 3)}, {1.0, QColor(4, 5, 6)}};
    const ZGradientStops default_stops{{0.0, QColor(0, 0, 0)}, {1.0, QColor(255, 255, 255)}};
    return {
        {"Offset", [](OperationNet& n, ParameterChangeTestOp* o) { n.set_parameter(o->offset(), -20); },
         [](ParameterChangeTestOp* o) { return o->offset()->inq_value() == -20; },
         [](ParameterChangeTestOp* o) { return o->offset()->inq_value() == 0; }},
        {"Gain", [](OperationNet& n, ParameterChangeTestOp* o) { n.set_parameter(o->gain(), 1.5f); },
         [](ParameterChangeTestOp* o) { return o->gain()->inq_value() == 1.5f; },
         [](ParameterChangeTestOp* o) { return o->gain()->inq_value() == 1.0f; }},
        {"Tint",
         [](OperationNet& n, ParameterChangeTestOp* o) { n.set_parameter(o->tint(), ZF_Pixel(0.5, 0, 0, 0)); },
         [](ParameterChangeTestOp* o) { return o->tint()->inq_value() == ZF_Pixel(0.5, 0, 0, 0); },
         [](ParameterChangeTestOp* o) { return o->tint()->inq_value() == ZF_Pixel(0, 0, 0, 0); }},
        {"Invert", [](OperationNet& n, ParameterChangeTestOp* o) { n.set_parameter(o->invert(), true); },
         [](ParameterChangeTestOp* o) { return o->invert()->inq_value(); },
         [](ParameterChangeTestOp* o) { return !o->invert()->inq_value(); }},
        {"Apply", [](OperationNet& n, ParameterChangeTestOp* o) { n.set_parameter(o->apply(), false); },
         [](ParameterChangeTestOp* o) { return !o->apply()->inq_value(); },
         [](ParameterChangeTestOp* o) { return o->apply()->inq_value(); }},
        {"Mode", [](OperationNet& n, ParameterChangeTestOp* o) { n.set_parameter(o->mode(), 1); },
         [](ParameterChangeTestOp* o) { return o->mode()->inq_value() == 1; },
         [](ParameterChangeTestOp* o) { return o->mode()->inq_value() == 0; }},
        {"Centre", [](OperationNet& n, ParameterChangeTestOp* o) { n.set_parameter(o->centre(), 0.25, 0.75, false); },
         [](ParameterChangeTestOp* o) { return o->centre()->inq_value() == QPointF(0.25, 0.75); },
         [](ParameterChangeTestOp* o) { return o->centre()->inq_value() == QPointF(0.5, 0.5); }},
        {"Label", [](OperationNet& n, ParameterChangeTestOp* o) { n.set_parameter(o->label(), QStringLiteral("Sky")); },
         [](ParameterChangeTestOp* o) { return o->label()->inq_value() == QStringLiteral("Sky"); },
         [](ParameterChangeTestOp* o) { return o->label()->inq_value() == QStringLiteral("label"); }},
        {"Area", [](OperationNet& n, ParameterChangeTestOp* o) { n.set_parameter(o->area(), 4); },
         [](ParameterChangeTestOp* o) { return o->area()->inq_value() == 4; },
         [](ParameterChangeTestOp* o) { return o->area()->inq_value() == 0; }},
        {"Gradient", [stops](OperationNet& n, ParameterChangeTestOp* o) { n.set_parameter(o->gradient(), stops); },
         [stops](ParameterChangeTestOp* o) { return o->gradient()->inq_value() == stops; },
         [default_stops](ParameterChangeTestOp* o) { return o->gradient()->inq_value() == default_stops; }},
    };
}

} // namespace

// The rows run one after another on the same operation, and each leaves its change in place with
// one more entry on the stack. Counts are therefore compared with values taken at the start of the
// row; the tenth row begins with 9 entries and ends with 10.
TEST_F(OperationNetParametersTest, ChangeWithNothingOpenIsOneMacroStepOfItsOwn)
{
    for (const ClassCase& c : class_cases()) {
        SCOPED_TRACE(c.name);
        const int entries = stack().count();
        const int signals_before = n_parameters_changed;
        const int hooks_before = op->n_set_by_user;

        c.change(net, op);
        ASSERT_TRUE(c.changed(op));
        ASSERT_EQ(stack().count(), entries + 1);
        EXPECT_EQ(top()->text(), change_text(c.name));
        // The step is a macro wrapping the single value change, hence one child.
        EXPECT_EQ(top()->childCount(), 1);
        EXPECT_EQ(n_parameters_changed, signals_before + 1);
        EXPECT_EQ(op->n_set_by_user, hooks_before + 1);
        EXPECT_EQ(net.inq_macro_depth(), 0);
        EXPECT_EQ(net.inq_change_depth(), 0);

        // The redo matters for the rest of the row: the repeat below is only a no-op if the
        // changed value is back in place.
        net.undo();
        EXPECT_TRUE(c.original(op));
        net.redo();
        EXPECT_TRUE(c.changed(op));
        // The same value again is no step, no signal and no hook.
        const int signals_after = n_parameters_changed;
        // The signal count was read again after undo and redo, so whatever those raise is left
        // out. The hook count is still measured from the start of the row, so it also shows that
        // neither undo nor redo calls the hook.
        c.change(net, op);
        EXPECT_EQ(stack().count(), entries + 1);
        EXPECT_EQ(n_parameters_changed, signals_after);
        EXPECT_EQ(op->n_set_by_user, hooks_before + 1);
    }
    EXPECT_TRUE(other->offset()->inq_value() == 0 && other->label()->inq_value() == QStringLiteral("label"));
}

TEST_F(OperationNetParametersTest, NearValuesFollowEachClassesRule)
{
    // set_value goes past the net, so it sets up the starting values without a step or a hook
    // call.
    ASSERT_TRUE(op->tint()->set_value(ZF_Pixel(0.2, 0.4, 0.6, 1.0)));
    ASSERT_TRUE(op->centre()->set_value(10.0, 20.0));
    const int entries = stack().count();
    const int signals_before = n_parameters_changed;

    // Below the colour tolerance and within 1e-12 of the point: no change.
    net.set_parameter(op->tint(), ZF_Pixel(0.2 + 4e-6, 0.4 - 4e-6, 0.6, 1.0));
    // Each coordinate moves by 5e-13, half the tolerance, yet far more than the rounding of a
    // double near 10 or 20, so the values really differ.
    net.set_parameter(op->centre(), 10.0 + 5e-13, 20.0 - 5e-13, false);
    EXPECT_EQ(stack().count(), entries);
    EXPECT_EQ(n_parameters_changed, signals_before);
    EXPECT_EQ(op->n_set_by_user, 0);

    // A float step below any tolerance still counts.
    net.set_parameter(op->gain(), std::nextafter(1.0f, 2.0f));
    // The next float after 1 is about 1.00000012. That step is much smaller than the 4e-6 ignored
    // for the tint, so gain has to be compared exactly.
    EXPECT_EQ(stack().count(), entries + 1);
}

TEST_F(OperationNetParametersTest, ForcedPointIsPushedEvenWhenInPlace)
{
    ASSERT_TRUE(op->centre()->set_value(10.0, 20.0));
    const int entries = stack().count();
    // The last argument forces the step; with false, the same coordinates would be dropped as
    // unchanged.
    net.set_parameter(op->centre(), 10.0, 20.0, true);
    ASSERT_EQ(stack().count(), entries + 1);
    EXPECT_EQ(top()->text(), change_text("Centre"));
    // A forced point counts as set by the user, although its value stays the same.
    EXPECT_EQ(op->n_set_by_user, 1);
    EXPECT_EQ(op->last_set_by_user, op->centre());
    // The step holds no real change, so undoing it leaves the point.
    net.undo();
    EXPECT_EQ(op->centre()->inq_value(), QPointF(10.0, 20.0));
}

// NaN compares unequal to itself, so setting it twice gives two steps.
TEST_F(OperationNetParametersTest, NaNIsNeverTheValueAlreadyThere)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    net.set_parameter(op->gain(), nan);
    ASSERT_TRUE(std::isnan(op->gain()->inq_value()));
    const int entries = stack().count();
    net.set_parameter(op->gain(), nan);
    EXPECT_EQ(stack().count(), entries + 1);
    // The first undo goes from NaN back to NaN, the second from NaN to the default 1.
    net.undo();
    net.undo();
    EXPECT_EQ(op->gain()->inq_value(), 1.0f);
}

// With no macro open, each call closes its own step before the next begins, so one undo goes from
// 3 back to 2 and not to 1.
TEST_F(OperationNetParametersTest, OwnMacrosNeverMerge)
{
    net.set_parameter(op->gain(), 2.0f);
    net.set_parameter(op->gain(), 3.0f);
    EXPECT_EQ(stack().count(), 2);
    net.undo();
    EXPECT_EQ(op->gain()->inq_value(), 2.0f);
}

TEST_F(OperationNetParametersTest, ChangesInsideCallersMacroMergeWhileTheyFollowEachOther)
{
    net.begin_macro(QStringLiteral("Drag"));
    net.set_parameter(op->gain(), 2.0f);
    net.set_parameter(op->gain(), 3.0f);
    // The changes join the macro already open, so the depth stays at 1 and closing it is left to
    // the caller.
    EXPECT_EQ(net.inq_macro_depth(), 1);
    net.end_macro();
    ASSERT_EQ(stack().count(), 1);
    EXPECT_EQ(top()->text(), QStringLiteral("Drag"));
    // 1 to 2 and 2 to 3 were merged into a single child, 1 to 3, which is why undo gives 1 and
    // redo gives 3.
    EXPECT_EQ(top()->childCount(), 1);
    net.undo();
    EXPECT_EQ(op->gain()->inq_value(), 1.0f);
    net.redo();
    EXPECT_EQ(op->gain()->inq_value(), 3.0f);

    // A change of another parameter in between ends the merging; so does
    // the same parameter of another operation of the kind.
    net.begin_macro(QStringLiteral("Edit"));
    net.set_parameter(op->gain(), 2.5f);
    net.set_parameter(op->offset(), 9);
    net.set_parameter(op->gain(), 2.0f);
    net.set_parameter(other->gain(), 2.0f);
    net.end_macro();
    ASSERT_EQ(stack().count(), 2);
    // The children are gain 3 to 2.5, offset 0 to 9, gain 2.5 to 2, and the other operation's gain
    // 1 to 2. Merging gain across the offset change would leave three.
    EXPECT_EQ(top()->childCount(), 4);
    net.undo();
    EXPECT_EQ(op->gain()->inq_value(), 3.0f);
    EXPECT_EQ(op->offset()->inq_value(), 0);
    EXPECT_EQ(other->gain()->inq_value(), 1.0f);
}

TEST_F(OperationNetParametersTest, ChangeInsideGroupRunsAtOnceAndEntersHistoryWithTheGroup)
{
    const int signals_before = n_parameters_changed;
    net.begin_group(QStringLiteral("Slide"));
    net.set_parameter(op->gain(), 2.0f);
    // The value is visible at once; only the history entry and the signal wait for end_group.
    EXPECT_EQ(op->gain()->inq_value(), 2.0f);
    EXPECT_EQ(stack().count(), 0);
    EXPECT_EQ(net.inq_macro_depth(), 0);
    EXPECT_EQ(n_parameters_changed, signals_before); // pending until the group ends
    // The result tells whether the group recorded anything: true here, false for the group of
    // no-ops at the end.
    EXPECT_TRUE(net.end_group());
    EXPECT_EQ(n_parameters_changed, signals_before + 1);
    ASSERT_EQ(stack().count(), 1);
    EXPECT_EQ(top()->text(), QStringLiteral("Slide"));

    // A slider drag: groups of the same text over the same parameter merge
    // into the one step, from the first old value to the last new one.
    net.begin_group(QStringLiteral("Slide"));
    net.set_parameter(op->gain(), 3.0f);
    net.end_group();
    // The second group, 2 to 3, was absorbed into the first, 1 to 2, so the one entry now spans 1
    // to 3.
    EXPECT_EQ(stack().count(), 1);
    net.undo();
    EXPECT_EQ(op->gain()->inq_value(), 1.0f);
    net.redo();
    EXPECT_EQ(op->gain()->inq_value(), 3.0f);

    // A group that got only no-ops leaves the history alone.
    net.begin_group(QStringLiteral("Slide"));
    net.set_parameter(op->gain(), 3.0f);
    EXPECT_FALSE(net.end_group());
    EXPECT_EQ(stack().count(), 1);
}

TEST_F(OperationNetParametersTest, HookChangingSecondParameterIsUndoneInTheSameStep)
{
    // Setting offset from here re-enters set_parameter, which calls this hook again for offset.
    // The test for gain ends the recursion.
    op->on_set_by_user = [this](Parameter* changed) {
        if (changed == op->gain())
            net.set_parameter(op->offset(), 50);
    };
    const int signals_before = n_parameters_changed;
    net.set_parameter(op->gain(), 2.0f);
    EXPECT_EQ(op->offset()->inq_value(), 50);
    ASSERT_EQ(stack().count(), 1);
    EXPECT_EQ(top()->text(), change_text("Gain"));
    // Gain and offset are both children of the step opened for gain, which also gives the step its
    // text. The nested change adds neither an entry nor a signal of its own.
    EXPECT_EQ(top()->childCount(), 2);
    EXPECT_EQ(n_parameters_changed, signals_before + 1);

    net.undo();
    EXPECT_EQ(op->gain()->inq_value(), 1.0f);
    EXPECT_EQ(op->offset()->inq_value(), 0);
    net.redo();
    EXPECT_EQ(op->gain()->inq_value(), 2.0f);
    EXPECT_EQ(op->offset()->inq_value(), 50);
}

TEST_F(OperationNetParametersTest, ThrowingHookLeavesNoMacroOpenAndNoHalfStep)
{
    op->on_set_by_user = [](Parameter*) { throw std::runtime_error("hook failed"); };
    // The exception reaches the caller, but only after the macro and change depths are back at
    // zero, the stack is empty and gain has its old value again.
    EXPECT_THROW(net.set_parameter(op->gain(), 2.0f), std::runtime_error);
    EXPECT_EQ(net.inq_macro_depth(), 0);
    EXPECT_EQ(net.inq_change_depth(), 0);
    EXPECT_EQ(stack().count(), 0);
    EXPECT_EQ(op->gain()->inq_value(), 1.0f);

    // The net takes the next change as usual.
    op->on_set_by_user = nullptr;
    net.set_parameter(op->gain(), 2.0f);
    EXPECT_EQ(stack().count(), 1);
    // The text shows the change got a step of its own and was not taken in by something left open
    // from the failed one.
    EXPECT_EQ(top()->text(), change_text("Gain"));
}

TEST_F(OperationNetParametersTest, DirectSettersRaiseUnderTheNetsRule)
{
    net.apply_parameter_value(op->offset(), 0); // unchanged: nothing
    EXPECT_EQ(n_parameters_changed, 0);
    net.apply_parameter_value(op->offset(), 3);
    EXPECT_EQ(n_parameters_changed, 1);

    // Between begin_change and end_change signals are held back, so the two changes raise one
    // signal at the closing call, taking the count from 1 to 2.
    net.begin_change();
    net.apply_parameter_value(op->label(), QStringLiteral("a"));
    net.apply_parameter_value(op->centre(), QPointF(3, 4));
    EXPECT_EQ(n_parameters_changed, 1);
    net.end_change();
    EXPECT_EQ(n_parameters_changed, 2);
    // Direct setters raise the signal but leave no undo step and do not call the hook.
    EXPECT_EQ(stack().count(), 0);
    EXPECT_EQ(op->n_set_by_user, 0);
}

TEST_F(OperationNetParametersTest, SwitchSetterTellsTheOperationOnlyOfRealChanges)
{
    struct Case {
        const char* what;
        ParameterTyped<bool>* parameter;
        bool value;
        bool changes;
    };
    // The order matters: invert starts off, and the second row is a no-op only because the first
    // has switched it on. Apply starts on, so its no-op comes first.
    const Case cases[] = {
        {"switch on", op->invert(), true, true},
        {"switch already on", op->invert(), true, false},
        {"apply already on", op->apply(), true, false},
        {"apply off", op->apply(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int hooks = op->n_set_by_user;
        const int signals_before = n_parameters_changed;
        // Unlike apply_parameter_value, this setter also calls the operation's hook, though still
        // without an undo step.
        net.apply_switch_value(c.parameter, c.value);
        EXPECT_EQ(c.parameter->inq_value(), c.value);
        EXPECT_EQ(op->n_set_by_user - hooks, c.changes ? 1 : 0);
        EXPECT_EQ(n_parameters_changed - signals_before, c.changes ? 1 : 0);
        // For a no-op row, last_set_by_user still holds whatever an earlier row left there, so it
        // is only checked after a real change.
        if (c.changes) {
            EXPECT_EQ(op->last_set_by_user, c.parameter);
        }
    }
    EXPECT_EQ(stack().count(), 0);
}

// The casts choose the overload, since a bare nullptr would fit several of them. This way each
// parameter class has its own null handling exercised.
TEST_F(OperationNetParametersTest, NullParameterIsIgnoredByEveryEntryAndSetter)
{
    // What a caller gets for a gap in an operation's parameter list.
    net.set_parameter(static_cast<ParameterTyped<int>*>(nullptr), 1);
    net.set_parameter(static_cast<ParameterTyped<float>*>(nullptr), 1.0f);
    net.set_parameter(static_cast<ParameterTyped<ZGradientStops>*>(nullptr), ZGradientStops{});
    net.set_parameter(static_cast<ParameterTyped<ZF_Pixel>*>(nullptr), ZF_Pixel(1, 0, 0, 0));
    net.set_parameter(static_cast<ParameterTyped<bool>*>(nullptr), true);
    net.set_parameter(static_cast<ParameterApply*>(nullptr), false);
    net.set_parameter(static_cast<ParameterComponent*>(nullptr), 3);
    net.set_parameter(static_cast<ParameterEnum*>(nullptr), 1);
    // Even with force set, a null point pushes nothing.
    net.set_parameter(static_cast<ParameterPoint*>(nullptr), 1.0, 2.0, true);
    net.set_parameter(static_cast<ParameterString*>(nullptr), QStringLiteral("Sky"));
    net.apply_parameter_value(static_cast<ParameterTyped<int>*>(nullptr), 1);
    net.apply_parameter_value(static_cast<ParameterTyped<float>*>(nullptr), 1.0f);
    net.apply_parameter_value(static_cast<ParameterTyped<ZGradientStops>*>(nullptr), ZGradientStops{});
    net.apply_parameter_value(static_cast<ParameterTyped<ZF_Pixel>*>(nullptr), ZF_Pixel(1, 0, 0, 0));
    net.apply_parameter_value(static_cast<ParameterTyped<bool>*>(nullptr), true);
    net.apply_parameter_value(static_cast<ParameterApply*>(nullptr), false);
    net.apply_parameter_value(static_cast<ParameterComponent*>(nullptr), 3);
    net.apply_parameter_value(static_cast<ParameterEnum*>(nullptr), 1);
    net.apply_parameter_value(static_cast<ParameterPoint*>(nullptr), QPointF(1, 2));
    net.apply_parameter_value(static_cast<ParameterString*>(nullptr), QStringLiteral("Sky"));
    net.apply_switch_value(nullptr, true);

    EXPECT_EQ(stack().count(), 0);
    EXPECT_EQ(n_parameters_changed, 0);
    EXPECT_EQ(net.inq_macro_depth(), 0);
    EXPECT_EQ(net.inq_change_depth(), 0);
}
