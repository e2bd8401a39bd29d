/*
 * Checks the undo command that changes one parameter of an operation, across ten instances that
 * pair a parameter class with its value type. Each test starts from a fresh net with two
 * operations of the same kind. A command built from one of their parameters notes where that
 * parameter sits and the value it has at that moment; redo and undo then run by hand or through a
 * QUndoStack, and the result is read back from the parameters. Counters fed by the parameter and
 * net signals show when a change is announced. The old value is taken at construction, so the
 * order of building and running matters.
 */
#include "tests/operations/core/support/ParameterChangeTestKind.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/commands/SetParamCommand.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QUndoStack>

#include <memory>

namespace {

using IntCommand = SetParamCommand<ParameterTyped<int>, int>;
using FloatCommand = SetParamCommand<ParameterTyped<float>, float>;
using BoolCommand = SetParamCommand<ParameterTyped<bool>, bool>;
using ApplyCommand = SetParamCommand<ParameterApply, bool>;
using ColourCommand = SetParamCommand<ParameterTyped<ZF_Pixel>, ZF_Pixel>;
using GradientCommand = SetParamCommand<ParameterTyped<ZGradientStops>, ZGradientStops>;
using EnumCommand = SetParamCommand<ParameterEnum, int>;
using ComponentCommand = SetParamCommand<ParameterComponent, int>;
using PointCommand = SetParamCommand<ParameterPoint, QPointF>;
using StringCommand = SetParamCommand<ParameterString, QString>;

class SetParamCommandTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The order of the two calls fixes the indices the tests rely on: first is operation 0,
        // second is operation 1.
        first = add();
        second = add();
        QObject::connect(&net, &OperationNet::parameters_changed, [this] { ++n_parameters_changed; });
    }

    ParameterChangeTestOp* add()
    {
        // The cast holds as long as meta creates a ParameterChangeTestOp. The tests never delete
        // the result themselves.
        return static_cast<ParameterChangeTestOp*>(net.add_operation(&meta, 0, 0, nullptr));
    }

    // Counts parameter_changed of one parameter from now on.
    int* watch(Parameter* parameter)
    {
        // Each counter has its own heap allocation because the lambda below keeps its address.
        // Plain ints in the vector would move when it grows, and the lambda would write to freed
        // memory.
        counters.push_back(std::make_unique<int>(0));
        int* counter = counters.back().get();
        QObject::connect(parameter, &Parameter::parameter_changed, [counter] { ++*counter; });
        return counter;
    }

    // Declared before net, so it is destroyed after the net that was given its address.
    MetaParameterChangeTestOp meta;
    OperationNet net{"set-param-test", 1};
    ParameterChangeTestOp* first = nullptr;
    ParameterChangeTestOp* second = nullptr;
    int n_parameters_changed = 0;
    std::vector<std::unique_ptr<int>> counters;
};

} // namespace

TEST_F(SetParamCommandTest, RecordsPositionOldValueAndMetadataName)
{
    // Both the value 17 and the use of the second operation keep the expected fields away from
    // zero, so a field that was never filled in cannot pass by chance.
    ASSERT_TRUE(second->offset()->set_value(17));

    IntCommand command(second->offset(), 40, nullptr);
    EXPECT_EQ(command.inq_net(), &net);
    EXPECT_EQ(command.inq_operation_index(), 1);
    EXPECT_EQ(command.inq_parameter_index(), int(MetaNetTestAdjustOp::offset));
    EXPECT_EQ(command.inq_old_value(), 17);
    EXPECT_EQ(command.inq_new_value(), 40);
    // QUndoStack tries mergeWith only between commands whose ids are equal and not -1, so the
    // stack merge tested further down depends on this id.
    EXPECT_EQ(command.id(), 1);

    // The kind's name for the parameter, not the custom name it shows.
    second->offset()->set_custom_name(QStringLiteral("Shift"));
    IntCommand named(second->offset(), 3, nullptr);
    EXPECT_EQ(named.text(), QObject::tr("Change %1").arg(QStringLiteral("Offset")));
    StringCommand label(first->label(), QStringLiteral("x"), nullptr);
    EXPECT_EQ(label.text(), QObject::tr("Change %1").arg(QStringLiteral("Label")));
}

TEST_F(SetParamCommandTest, CommandWithParentBecomesItsChild)
{
    QUndoCommand parent;
    // A command with a parent belongs to that parent, which deletes it. That is why the raw
    // pointer is never freed here.
    auto* child = new FloatCommand(first->gain(), 2.0f, &parent);
    ASSERT_EQ(parent.childCount(), 1);
    EXPECT_EQ(parent.child(0), child);
    // The parent has no work of its own: QUndoCommand runs its children, so the gain goes from 1.0
    // to 2.0 and back.
    parent.redo();
    EXPECT_EQ(first->gain()->inq_value(), 2.0f);
    parent.undo();
    EXPECT_EQ(first->gain()->inq_value(), 1.0f);
}

TEST_F(SetParamCommandTest, EveryInstanceAppliesNewAndOldValues)
{
    // Runs one instance through redo and undo. For the int case the parameter reads 0 before, 12
    // after redo and 0 after undo, and both signals must arrive once per step, which makes two.
    // The new value must differ from the current one, since a change to a value already in place
    // is silent.
    auto check = [this](auto* parameter, auto make, auto read, auto new_value) {
        const auto before = read(parameter);
        std::unique_ptr<QUndoCommand> command(make(parameter, new_value));
        int n_parameter = 0;
        auto connection =
            QObject::connect(parameter, &Parameter::parameter_changed, [&n_parameter] { ++n_parameter; });
        // The net counter runs on through all the instances, so only the difference is compared.
        const int net_before = n_parameters_changed;
        command->redo();
        EXPECT_EQ(read(parameter), new_value);
        command->undo();
        EXPECT_EQ(read(parameter), before);
        EXPECT_EQ(n_parameter, 2);
        EXPECT_EQ(n_parameters_changed - net_before, 2);
        // The connected lambda refers to the local n_parameter. Left connected, it would write to
        // a dead variable on the next change of this parameter.
        QObject::disconnect(connection);
    };
    auto value = [](auto* p) { return p->inq_value(); };

    {
        SCOPED_TRACE("int");
        check(second->offset(), [](auto* p, int v) { return new IntCommand(p, v, nullptr); }, value, 12);
    }
    {
        SCOPED_TRACE("float");
        check(second->gain(), [](auto* p, float v) { return new FloatCommand(p, v, nullptr); }, value, 2.5f);
    }
    {
        SCOPED_TRACE("bool");
        check(second->invert(), [](auto* p, bool v) { return new BoolCommand(p, v, nullptr); }, value, true);
    }
    {
        SCOPED_TRACE("apply");
        // False is the new value here because this switch starts out on; true would change nothing
        // and raise no signal.
        check(second->apply(), [](auto* p, bool v) { return new ApplyCommand(p, v, nullptr); }, value, false);
    }
    {
        SCOPED_TRACE("colour");
        // The negative component shows that colours are not clamped on the way through the
        // command.
        check(second->tint(), [](auto* p, ZF_Pixel v) { return new ColourCommand(p, v, nullptr); }, value,
              ZF_Pixel(0.25, -0.5, 0.75, 1.0));
    }
    {
        SCOPED_TRACE("gradient");
        const ZGradientStops stops{{0.0, QColor(10, 20, 30)}, {0.5, QColor(200, 0, 0)}, {1.0, QColor(1, 2, 3)}};
        check(second->gradient(), [](auto* p, ZGradientStops v) { return new GradientCommand(p, v, nullptr); },
              value, stops);
    }
    {
        SCOPED_TRACE("enum");
        check(second->mode(), [](auto* p, int v) { return new EnumCommand(p, v, nullptr); }, value, 1);
    }
    {
        SCOPED_TRACE("component");
        check(second->area(), [](auto* p, int v) { return new ComponentCommand(p, v, nullptr); }, value, 7);
    }
    {
        SCOPED_TRACE("point");
        check(second->centre(), [](auto* p, QPointF v) { return new PointCommand(p, v, nullptr); }, value,
              QPointF(0.125, 0.75));
    }
    {
        SCOPED_TRACE("string");
        check(second->label(), [](auto* p, QString v) { return new StringCommand(p, v, nullptr); }, value,
              QStringLiteral("Sky"));
    }
    // Nothing leaked onto the first operation.
    EXPECT_EQ(first->offset()->inq_value(), 0);
    EXPECT_EQ(first->label()->inq_value(), QStringLiteral("label"));
}

TEST_F(SetParamCommandTest, MergeRules)
{
    OperationNet other_net("other", 1);
    // An operation at index 0 of another net: its gain has the same operation and parameter index
    // as that of first, so the net alone tells the two commands apart.
    auto* foreign = static_cast<ParameterChangeTestOp*>(other_net.add_operation(&meta, 0, 0, nullptr));

    FloatCommand base(first->gain(), 2.0f, nullptr);
    struct Case {
        const char* what;
        std::unique_ptr<QUndoCommand> other;
        bool merges;
    };
    Case cases[] = {
        {"same parameter", std::make_unique<FloatCommand>(first->gain(), 3.0f, nullptr), true},
        {"same kind, other operation", std::make_unique<FloatCommand>(second->gain(), 3.0f, nullptr), false},
        {"same index, other net", std::make_unique<FloatCommand>(foreign->gain(), 3.0f, nullptr), false},
        {"other parameter of the operation", std::make_unique<IntCommand>(first->offset(), 3, nullptr), false},
        {"not a parameter command", std::make_unique<QUndoCommand>(), false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(base.can_merge_with(c.other.get()), c.merges);
        EXPECT_EQ(base.inq_new_value(), 2.0f); // asking takes nothing
    }
    // A null command is answered with false.
    EXPECT_FALSE(base.can_merge_with(nullptr));

    // Same value type, same operation and index, other instance: a switch
    // command never merges with an apply-switch command and back.
    BoolCommand as_switch(first->apply(), false, nullptr);
    ApplyCommand as_apply(first->apply(), false, nullptr);
    ASSERT_EQ(as_switch.inq_parameter_index(), as_apply.inq_parameter_index());
    EXPECT_FALSE(as_switch.can_merge_with(&as_apply));
    EXPECT_FALSE(as_apply.can_merge_with(&as_switch));
    // The stack calls mergeWith directly, so it has to refuse by itself and not rely on the caller
    // having asked can_merge_with.
    EXPECT_FALSE(as_switch.mergeWith(&as_apply));
    EXPECT_FALSE(as_apply.mergeWith(&as_switch));

    // Two int-valued instances on different classes never merge either.
    EnumCommand as_enum(first->mode(), 1, nullptr);
    ComponentCommand as_component(first->area(), 1, nullptr);
    EXPECT_FALSE(as_enum.can_merge_with(&as_component));
}

TEST_F(SetParamCommandTest, MergedCommandSpansFromFirstOldToLastNew)
{
    FloatCommand earlier(first->gain(), 2.0f, nullptr);
    // The first command must run before the second is built: later takes its old value from the
    // parameter, which reads 2.0 only after this redo.
    earlier.redo();
    FloatCommand later(first->gain(), 3.5f, nullptr);
    later.redo();
    ASSERT_EQ(later.inq_old_value(), 2.0f);

    // Merging takes over the new value and keeps the old one. The steps 1.0 to 2.0 and 2.0 to 3.5
    // become a single step from 1.0 to 3.5.
    ASSERT_TRUE(earlier.mergeWith(&later));
    EXPECT_EQ(earlier.inq_old_value(), 1.0f);
    EXPECT_EQ(earlier.inq_new_value(), 3.5f);
    earlier.undo();
    EXPECT_EQ(first->gain()->inq_value(), 1.0f);
    earlier.redo();
    EXPECT_EQ(first->gain()->inq_value(), 3.5f);

    FloatCommand unrelated(second->gain(), 0.5f, nullptr);
    // A refused merge must leave the command as it was, so the new value stays 3.5.
    EXPECT_FALSE(earlier.mergeWith(&unrelated));
    EXPECT_EQ(earlier.inq_new_value(), 3.5f);
}

TEST_F(SetParamCommandTest, StackMergesConsecutiveChangesOfOneParameter)
{
    QUndoStack stack;
    stack.push(new FloatCommand(first->gain(), 2.0f, nullptr));
    // The push runs redo first and then offers the command to the one on top, which absorbs it.
    // The stack deletes an absorbed command, so the count stays at 1.
    stack.push(new FloatCommand(first->gain(), 3.0f, nullptr));
    EXPECT_EQ(stack.count(), 1);
    stack.push(new FloatCommand(second->gain(), 3.0f, nullptr));
    EXPECT_EQ(stack.count(), 2);
    stack.undo();
    // This undo covers both gain changes at once and lands on 1.0 without stopping at 2.0.
    stack.undo();
    EXPECT_EQ(first->gain()->inq_value(), 1.0f);
    EXPECT_EQ(second->gain()->inq_value(), 1.0f);
}

TEST_F(SetParamCommandTest, RedoOfValueAlreadyInPlaceIsSilent)
{
    // Built while the offset is still 0, then overtaken by a direct set to 9, so redo finds its
    // new value already in place.
    IntCommand command(first->offset(), 9, nullptr);
    ASSERT_TRUE(first->offset()->set_value(9));
    int* n_offset = watch(first->offset());
    const int before = n_parameters_changed;
    command.redo();
    EXPECT_EQ(*n_offset, 0);
    EXPECT_EQ(n_parameters_changed, before);

    // Below the colour tolerance counts as in place too.
    ASSERT_TRUE(first->tint()->set_value(ZF_Pixel(0.5, 0.5, 0.5, 1.0)));
    // The red component differs from the stored one by 1e-7, which is less than the tolerance of
    // the colour comparison.
    ColourCommand colour(first->tint(), ZF_Pixel(0.5 + 1e-7, 0.5, 0.5, 1.0), nullptr);
    int* n_tint = watch(first->tint());
    colour.redo();
    EXPECT_EQ(*n_tint, 0);
    EXPECT_EQ(n_parameters_changed, before);
}

TEST_F(SetParamCommandTest, UndoInsideChangeRaisesParametersChangedOnceAtItsEnd)
{
    IntCommand a(first->offset(), 5, nullptr);
    StringCommand b(second->label(), QStringLiteral("Hills"), nullptr);
    a.redo();
    b.redo();
    const int before = n_parameters_changed;

    // Between begin_change and end_change the net holds back its signal, so the two undos are
    // announced together as one change.
    net.begin_change();
    a.undo();
    b.undo();
    EXPECT_EQ(n_parameters_changed, before);
    net.end_change();
    EXPECT_EQ(n_parameters_changed, before + 1);
    EXPECT_EQ(first->offset()->inq_value(), 0);
    EXPECT_EQ(second->label()->inq_value(), QStringLiteral("label"));
}

TEST_F(SetParamCommandTest, PointUndoRestoresPixelsAgainstCurrentReference)
{
    ParameterPoint* centre = first->centre();
    // The centre starts in the middle, so a picture of 400 by 300 gives the pixel position (200,
    // 150).
    centre->denormalise(400, 300);
    ASSERT_EQ(centre->inq_value(), QPointF(200, 150));

    PointCommand command(centre, QPointF(300, 100), nullptr);
    EXPECT_EQ(command.inq_old_value(), QPointF(200, 150));
    command.redo();
    EXPECT_EQ(centre->inq_value(), QPointF(300, 100));

    // The picture doubles in size; the point follows it.
    centre->normalise();
    // In fractions the point is at 300/400 and 100/300, which is (600, 200) in a picture of 800 by
    // 600.
    centre->denormalise(800, 600);
    ASSERT_EQ(centre->inq_value(), QPointF(600, 200));

    command.undo();
    // Undo puts back the recorded pixels (200, 150) as they are. It does not scale them to (400,
    // 300), and the reference size stays the current one.
    EXPECT_EQ(centre->inq_value(), QPointF(200, 150));
    EXPECT_EQ(centre->inq_reference_width(), 800);
    EXPECT_EQ(centre->inq_reference_height(), 600);
}

TEST_F(SetParamCommandTest, CommandsFollowOperationByIndexNotPointer)
{
    IntCommand command(second->offset(), 33, nullptr);
    // Another operation now sits at the command's index, as after a
    // delete-and-recreate by another command.
    net.move_operation(first, 1);
    ASSERT_EQ(net.inq_operation(1), first);
    // The command looks up index 1 when it runs and finds first there. A stored pointer would have
    // changed second instead.
    command.redo();
    EXPECT_EQ(first->offset()->inq_value(), 33);
    EXPECT_EQ(second->offset()->inq_value(), 0);
}
