/*
 * Checks where a parameter or input change made through the editor ends up, depending on the
 * calling thread. One shared sequence of calls is run twice: on the request thread, where each
 * editor call has to become a log entry and leave the net alone, and on a worker thread, where the
 * same calls have to change the net directly as undoable steps. A last case leaves the request
 * thread unset, so calls act directly there too, and feeds in nulls, a wrong parameter type and
 * out-of-range numbers. The fixture's net, its two operations and the recording editor are the
 * state that the calls and the checks share.
 */
#include "operations/core/net/ThreadedOpNetEditor.h"

#include "tests/operations/core/support/ParameterChangeTestKind.h"
#include "tests/operations/core/support/RecordingNetEditor.h"

#include "operations/core/net/OperationNet.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QThread>

#include <cmath>
#include <thread>

namespace {

class ThreadedOpNetEditorTest : public testing::Test {
protected:
    void SetUp() override
    {
        op = static_cast<ParameterChangeTestOp*>(net.add_operation(&meta, 0, 0, nullptr));
        other = static_cast<ParameterChangeTestOp*>(net.add_operation(&meta, 0, 0, nullptr));
        // Adding the operations must not count as undoable, so that a later undo meets only steps
        // made by the test itself.
        net.clear_undo_stack();
    }

    // Every form of the rule once, as a sequence of calls.
    void set_everything()
    {
        // The cast to the base class picks the form that takes any parameter with a floating
        // value; the line below uses the integer form, which cuts -2.9 to -2.
        editor.set_parameter_from_any_thread(static_cast<Parameter*>(op->gain()), 2.5);
        editor.set_parameter_from_any_thread(op->offset(), -2.9);
        editor.set_parameter_from_any_thread(op->invert(), true);
        editor.set_parameter_from_any_thread(op->apply(), false);
        editor.set_parameter_from_any_thread(op->mode(), 1);
        editor.set_parameter_from_any_thread(op->tint(), ZF_Pixel(0.5, 0, 0, 1));
        editor.set_parameter_from_any_thread(op->label(), QStringLiteral("Sky"));
        editor.set_parameter_from_any_thread(op->centre(), 0.25, 0.75);
        editor.set_component_from_any_thread(op->area(), 4);
        // Goes straight to the net, so it leaves no trace in the editor. The 6 differs from the 4
        // in the source, so the copy that follows has a visible effect on its target, the first
        // argument.
        net.set_parameter(other->area(), 6);
        editor.copy_component_from_any_thread(other->area(), op->area());
        editor.open_undo_macro(&net);
        editor.set_input_from_any_thread(op, other, 0, 0);
        editor.close_undo_macro(&net);
    }

    // Declared before the net so that it is destroyed after it: the net's operations are built
    // from this kind.
    MetaParameterChangeTestOp meta;
    OperationNet net{"rule-test", 1};
    ParameterChangeTestOp* op = nullptr;
    ParameterChangeTestOp* other = nullptr;
    RecordingNetEditor editor;
};

TEST_F(ThreadedOpNetEditorTest, OnTheRequestThreadEveryFormBecomesItsRequest)
{
    editor.request_thread = QThread::currentThread();
    set_everything();
    EXPECT_EQ(editor.log, (QStringList{"float Gain 2.5", "int Offset -2", "bool Invert 1", "bool Apply 0",
                                       "enum Mode 1", "colour Tint 0.5,0,0,1", "string Label Sky",
                                       "point Centre 0.25,0.75", "component Area 4", "component Area from Area",
                                       "begin macro", "input 0 0", "end macro"}));
    EXPECT_TRUE(editor.direct_nets.empty());
    // Still the starting values, since a request is only recorded here and nobody carries it out.
    EXPECT_EQ(op->gain()->inq_value(), 1.0f);
    EXPECT_EQ(op->label()->inq_value(), QStringLiteral("label"));
}

TEST_F(ThreadedOpNetEditorTest, ElsewhereEveryFormChangesTheNetAtOnceAsOneUndoableStepEach)
{
    editor.request_thread = QThread::currentThread();
    std::thread worker([&] { set_everything(); });
    // The join must come before the checks, because the worker writes to the same net and editor
    // without a lock here.
    worker.join();
    EXPECT_TRUE(editor.log.isEmpty());
    EXPECT_EQ(op->gain()->inq_value(), 2.5f);
    EXPECT_EQ(op->offset()->inq_value(), -2);
    EXPECT_TRUE(op->invert()->inq_value());
    EXPECT_FALSE(op->apply()->inq_value());
    EXPECT_EQ(op->mode()->inq_value(), 1);
    EXPECT_EQ(op->tint()->inq_value(), ZF_Pixel(0.5, 0, 0, 1));
    EXPECT_EQ(op->label()->inq_value(), QStringLiteral("Sky"));
    EXPECT_EQ(op->centre()->inq_value(), QPointF(0.25, 0.75));
    EXPECT_EQ(op->area()->inq_value(), 4);
    EXPECT_EQ(other->area()->inq_value(), 4);
    // Eight plain parameter calls, the component call, the copy and the input call add up to 11;
    // the macro calls and the direct net call add none.
    EXPECT_EQ(op->inq_input_source(0), other);
    // The net was named before each change (11 parameters and the input).
    EXPECT_EQ(editor.direct_nets.size(), 11u);
    for (OperationNet* named : editor.direct_nets)
        EXPECT_EQ(named, &net);
    // The macro made the input change one step of its own, closed.
    EXPECT_EQ(net.inq_macro_depth(), 0);
    // One undo takes back just the macro with the input change. The area keeps its 4 because it
    // was set in an earlier step.
    net.undo();
    EXPECT_NE(op->inq_input_source(0), other);
    EXPECT_EQ(op->area()->inq_value(), 4);
}

TEST_F(ThreadedOpNetEditorTest, WithoutARequestThreadEveryCallActsAtOnceAndNullsAreIgnored)
{
    editor.set_parameter_from_any_thread(static_cast<Parameter*>(op->gain()), 0.125f);
    EXPECT_EQ(op->gain()->inq_value(), 0.125f);
    // A parameter of another type under the float form, and nulls: nothing.
    editor.set_parameter_from_any_thread(static_cast<Parameter*>(op->offset()), 3.0);
    editor.set_parameter_from_any_thread(static_cast<ParameterTyped<int>*>(nullptr), 1.0);
    editor.copy_component_from_any_thread(op->area(), nullptr);
    editor.close_undo_macro(nullptr);
    EXPECT_EQ(op->offset()->inq_value(), 0);
    EXPECT_TRUE(editor.log.isEmpty());
    // Truncated toward zero, held inside the int range; a NaN is 0.
    struct Case {
        double given;
        int stored;
    };
    // Each expected value differs from the one stored before it, so a call that did nothing would
    // be noticed. The smallest int is written as a subtraction because 2147483648 itself does not
    // fit an int.
    for (const Case& c : {Case{2.9, 2}, Case{-2.9, -2}, Case{-0.5, 0}, Case{1e12, 2147483647},
                          Case{-1e12, -2147483647 - 1}, Case{std::nan(""), 0}}) {
        editor.set_parameter_from_any_thread(op->offset(), c.given);
        EXPECT_EQ(op->offset()->inq_value(), c.stored) << c.given;
    }
}

} // namespace
