// The editing entries of OperationNet and the bracket guards: what lands in
// the undo history, which signals listeners hear and when, and that the net
// and its history still agree after an exception passes an open bracket.
#include "tests/operations/core/support/NetTestKinds.h"

#include "foundation/errors/ZException.h"
#include "operations/core/net/Effect.h"
#include "operations/core/commands/GroupCommand.h"
#include "operations/core/operation/ImageLoaderLink.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/OperationNetGuards.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QUndoCommand>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// A command that records what ran and can be told to throw in redo, after
// doing its work, as a command that fails half-way would.
struct CommandLog {
    // Counted before the probe throws, so a redo that failed shows up here too.
    int redos = 0;
    int undos = 0;
    // Raised by the probe's destructor. It lets a test prove that a command was freed exactly
    // once, whether the net, a group or the undo stack held it at the time.
    int deleted = 0;
};

// The probe changes nothing in the net. Tests read from its log whether the net ran it, reversed
// it and freed it, and a throwing probe stands for any command that fails in redo.
class ProbeCommand : public QUndoCommand {
public:
    // A non-null parent makes the probe a child of that command by the rules of QUndoCommand, so
    // the parent then owns it. Tests pass the open group here, or null for a command that stands
    // on its own.
    ProbeCommand(QUndoCommand* parent, CommandLog* log, bool throw_in_redo)
        : QUndoCommand(parent), log(log), throw_in_redo(throw_in_redo)
    {
    }
    ~ProbeCommand() override { ++log->deleted; }
    void redo() override
    {
        // The count comes before the throw, so the log tells "ran and failed" (redos 1, undos 0)
        // from "never ran" (redos 0).
        ++log->redos;
        if (throw_in_redo)
            throw std::runtime_error("probe failed");
    }
    void undo() override { ++log->undos; }

private:
    // Not owned. The destructor writes through this pointer, so the log has to live until the
    // command has been deleted, including by the undo stack.
    CommandLog* log;
    bool throw_in_redo;
};

// Stand-ins for the image loader and the scale kind that add_image builds:
// a loader whose file name is the adjust kind's text parameter, and a
// two-input kind under the scale kind's id.
class MetaEditLoaderOp : public MetaNetTestAdjustOp {
public:
    // The same id that the net uses for its image loader. Once the kind is registered, add_image
    // creates an EditLoaderOp, which is what makes the cast in the add_image test valid.
    OpTypeId inq_type_id() const override { return OpTypeIds::load_image; }
    QString inq_name() const override { return QStringLiteral("Edit loader"); }
    // Only declared here, because the body needs EditLoaderOp to be a complete type and that class
    // in turn takes a pointer to this one.
    PixelMapOperation* create_operation() override;
};

// Joins a plain test operation with the loader interface. The file name is the label parameter, so
// a test can read back the text that add_image stored without any file being opened.
class EditLoaderOp : public NetTestAdjustOp, public ImageLoaderLink {
public:
    explicit EditLoaderOp(MetaEditLoaderOp* meta) : NetTestAdjustOp(meta) {}
    ParameterString* inq_file_name_parameter() override { return label(); }
    // Both reload entries do nothing, since there is no image behind this loader.
    void reload_if_pending() override {}
    void refresh_image() override {}
};

PixelMapOperation* MetaEditLoaderOp::create_operation()
{
    return new EditLoaderOp(this);
}

// Two inputs are needed because add_image connects the loader to input 0 and the effect's own
// input operation to input 1. Creation is inherited from the merge kind.
class MetaEditScaleOp : public MetaNetTestMergeOp {
public:
    OpTypeId inq_type_id() const override { return OpTypeIds::scale; }
    QString inq_name() const override { return QStringLiteral("Edit scale"); }
};

// Googletest builds a new fixture for each test, so each starts with its own net and an empty
// history. The helpers build small graphs through the undoable entries, but write parameter values
// directly with set_value, which adds no undo step. Tests therefore take their reference point
// (count, index or current command) after the setup and compare against that.
class OperationNetEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The kinds have to be registered before the net can create operations by id;
        // add_operation throws a ZException for an id it does not know.
        register_net_test_kinds();
        // The second argument is the first component id the net gives out: with 1 the first
        // component becomes 1, and the component test passes 5 and gets 5.
        net = std::make_unique<OperationNet>("edit test", 1);
    }

    NetTestSourceOp* add_source(int seed = 1)
    {
        // The cast is unchecked and holds only because this id was registered for the matching
        // test kind. The same goes for the two helpers below.
        auto* op = static_cast<NetTestSourceOp*>(net->add_operation(NetTestIds::source, 0, 0, nullptr));
        // Written directly, so the seed is part of the starting state and no undo step can take it
        // back on its own.
        op->seed()->set_value(seed);
        return op;
    }
    // With a source this makes separate steps for adding and connecting; with null it only adds,
    // and the input stays open. In add_adjust(add_source()) the source is created first, so on a
    // fresh net it has index 0 and the adjust operation index 1, the index many tests use after an
    // undo.
    NetTestAdjustOp* add_adjust(PixelMapOperation* source)
    {
        auto* op = static_cast<NetTestAdjustOp*>(net->add_operation(NetTestIds::adjust, 0, 0, nullptr));
        if (source)
            net->set_input(op, source, 0, 0);
        return op;
    }
    NetTestSelectionOp* add_selection(PixelMapOperation* source, int id)
    {
        auto* op = static_cast<NetTestSelectionOp*>(net->add_operation(NetTestIds::make_selection, 0, 0, nullptr));
        op->id()->set_value(id);
        if (source)
            net->set_input(op, source, 0, 0);
        return op;
    }
    // Operations are numbered in the order they were added. Tests look them up again by index
    // after an undo instead of relying on a pointer taken before it.
    PixelMapOperation* op_at(int index) const { return net->inq_operation(index); }
    // Unchecked cast: the caller must know that an adjust operation sits at this index.
    NetTestAdjustOp* adjust_at(int index) const { return static_cast<NetTestAdjustOp*>(op_at(index)); }
    // Comparing this pointer before and after an action shows whether the action left a step. The
    // stack's count alone cannot, because it also includes steps that were undone and wait for
    // redo.
    const QUndoCommand* current() const { return net->inq_current_command(); }
    QUndoStack* stack() const { return net->inq_undo_stack(); }

    // A bracket left open would spoil whatever follows: an open change holds signals back, an open
    // group swallows commands, and an open macro keeps later commands out of steps of their own.
    // Tests that throw or nest therefore end with this check.
    void expect_brackets_closed() const
    {
        EXPECT_EQ(net->inq_change_depth(), 0);
        EXPECT_EQ(net->inq_macro_depth(), 0);
        EXPECT_EQ(net->inq_open_group(), nullptr);
    }

    std::unique_ptr<OperationNet> net;
};

// ---- Groups and macros ------------------------------------------------------------------------

TEST_F(OperationNetEditTest, GroupRunsAtOnceAndEntersTheHistoryAtEndGroup)
{
    NetTestAdjustOp* adjust = add_adjust(add_source());
    // The setup has pushed steps of its own, so the expectations are relative to this count.
    const int count = stack()->count();

    net->begin_group(QStringLiteral("Drag"));
    net->set_parameter(adjust->offset(), 5);
    net->set_parameter(adjust->offset(), 9);
    EXPECT_EQ(adjust->offset()->inq_value(), 9) << "commands inside a group run at once";
    EXPECT_EQ(stack()->count(), count) << "nothing reaches the stack while the group is open";

    EXPECT_TRUE(net->end_group());
    // An assertion rather than an expectation, because the next line dereferences the command at
    // zero-based index count, which exists only if the group was pushed.
    ASSERT_EQ(stack()->count(), count + 1);
    EXPECT_EQ(stack()->command(count)->text(), QStringLiteral("Drag"));
    EXPECT_EQ(adjust->offset()->inq_value(), 9) << "pushing the group must not run its commands again";

    // Both settings (0 to 5, then 5 to 9) belong to the one step, so a single undo lands on 0 and
    // not on 5.
    net->undo();
    EXPECT_EQ(adjust_at(1)->offset()->inq_value(), 0);
    net->redo();
    EXPECT_EQ(adjust_at(1)->offset()->inq_value(), 9);

    // A macro opened inside a group receives nothing (the group takes the
    // commands), so it ends empty while the group carries the change.
    adjust = adjust_at(1);
    net->begin_group(QStringLiteral("Drag"));
    net->begin_macro(QStringLiteral("Inner"));
    net->set_parameter(adjust->offset(), 3);
    EXPECT_FALSE(net->end_macro());
    EXPECT_TRUE(net->end_group());
    EXPECT_EQ(adjust->offset()->inq_value(), 3);
    net->undo();
    EXPECT_EQ(adjust_at(1)->offset()->inq_value(), 9);

    // Beginning a group while one is open keeps the first one's work as a
    // step of its own instead of orphaning it.
    adjust = adjust_at(1);
    const int index_before = stack()->index();
    net->begin_group(QStringLiteral("First"));
    net->set_parameter(adjust->offset(), 1);
    // This second begin closes and pushes the group named First. That is why one end_group is
    // enough for two begins, and why the index still rises by 2.
    net->begin_group(QStringLiteral("Second"));
    net->set_parameter(adjust->gain(), 2.0f);
    EXPECT_TRUE(net->end_group());
    EXPECT_EQ(stack()->index(), index_before + 2);
    // The first undo takes back the gain (2 to 1), the second the offset (1 to 9).
    net->undo();
    net->undo();
    EXPECT_EQ(adjust_at(1)->offset()->inq_value(), 9);
    EXPECT_EQ(adjust_at(1)->gain()->inq_value(), 1.0f);
    expect_brackets_closed();
}

TEST_F(OperationNetEditTest, EachReleasedDragIsAStepOfItsOwnWhileGroupsPerMoveMerge)
{
    NetTestAdjustOp* adjust = add_adjust(add_source());
    const QString drag = QStringLiteral("Undo group");
    // A group that brackets a whole drag, from its press to its release.
    auto begin_drag = [&] {
        net->begin_group(drag);
        // Called before the group has received any command. It stops later groups from joining
        // this one, but this one may still join an unfinished step before it, as the second half
        // of the test shows.
        net->inq_open_group()->end_merging();
    };
    // Two drags of one slider: two steps, and one undo goes back to the
    // first drag's end.
    const int count = stack()->count();
    // The loop sends 1, 2, 3, 4 in the first drag and 5, 6, 7, 8 in the second. If the second
    // merged into the first, one undo would go from 8 to 0 instead of to 4.
    for (const int end : {4, 8}) {
        begin_drag();
        for (int v = end - 3; v <= end; ++v)
            net->set_parameter(adjust->offset(), v);
        EXPECT_TRUE(net->end_group());
    }
    ASSERT_EQ(stack()->count(), count + 2);
    net->undo();
    EXPECT_EQ(adjust_at(1)->offset()->inq_value(), 4);
    net->undo();
    EXPECT_EQ(adjust_at(1)->offset()->inq_value(), 0);
    net->redo();
    net->redo();
    EXPECT_EQ(adjust_at(1)->offset()->inq_value(), 8);

    // A drag sent as one group per move (as the canvas handles send it)
    // is one step; a released drag after it joins that step and ends it.
    adjust = adjust_at(1);
    const int per_move = stack()->count();
    // Three separate groups set 11, 12 and 13 and end up as one step. None of them calls
    // end_merging, so each can take in the next. The drag that ended at 8 was closed to merging,
    // so 11 starts a new step.
    for (int v = 11; v <= 13; ++v) {
        net->begin_group(drag);
        net->set_parameter(adjust->offset(), v);
        EXPECT_TRUE(net->end_group());
    }
    EXPECT_EQ(stack()->count(), per_move + 1);
    begin_drag();
    net->set_parameter(adjust->offset(), 14);
    EXPECT_TRUE(net->end_group());
    // The count has not moved, so the group that set 14 went into the step of 11 to 13 and closed
    // it. The next group, with 15, can no longer join and makes the second step.
    EXPECT_EQ(stack()->count(), per_move + 1);
    net->begin_group(drag);
    net->set_parameter(adjust->offset(), 15);
    EXPECT_TRUE(net->end_group());
    EXPECT_EQ(stack()->count(), per_move + 2);
    net->undo();
    EXPECT_EQ(adjust_at(1)->offset()->inq_value(), 14);
    // Takes back the merged step as a whole, from 14 past 13, 12 and 11 to 8.
    net->undo();
    EXPECT_EQ(adjust_at(1)->offset()->inq_value(), 8);
    expect_brackets_closed();
}

TEST_F(OperationNetEditTest, BracketsThatReceiveNothingLeaveNoStep)
{
    NetTestSourceOp* source = add_source();
    NetTestAdjustOp* adjust = add_adjust(source);

    struct Case {
        const char* name;
        // Opens the bracket, runs the case and returns what the closing call returned. False means
        // that the bracket received nothing and left no step.
        std::function<bool()> run;
    };
    const std::vector<Case> cases = {
        {"empty group", [&] {
             net->begin_group(QStringLiteral("G"));
             return net->end_group();
         }},
        {"empty macro", [&] {
             net->begin_macro(QStringLiteral("M"));
             return net->end_macro();
         }},
        {"macro of no-op entries", [&] {
             net->begin_macro(QStringLiteral("M"));
             // Each of these entries is called with what is already true: a connection that
             // exists, the value the parameter has, no effect for an operation without one, and a
             // component id nobody uses. None may push a command, or the macro would count as
             // filled.
             EXPECT_FALSE(net->set_input(adjust, source, 0, 0)) << "already connected";
             net->set_parameter(adjust->offset(), adjust->offset()->inq_value());
             net->set_owning_effect(adjust, nullptr);
             net->remove_component(QStringLiteral("none"), 42);
             return net->end_macro();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, so a step left behind by one case cannot hide the result of
        // the next.
        const QUndoCommand* before = current();
        const bool result = c.run();
        EXPECT_FALSE(result);
        EXPECT_EQ(current(), before) << "the state before the bracket must still be the current one";
        expect_brackets_closed();
    }
}

// Entries open macros of their own, nested ones too; inside a group their
// commands go to the group, and the macros must not linger as steps that
// undo nothing.
TEST_F(OperationNetEditTest, EntriesInsideAGroupLeaveOnlyTheGroup)
{
    NetTestSourceOp* source = add_source();
    NetTestAdjustOp* b = add_adjust(source);
    NetTestAdjustOp* n = add_adjust(nullptr);
    NetTestSelectionOp* maker = add_selection(source, 4);
    const int index = stack()->index();

    net->begin_group(QStringLiteral("Gesture"));
    // Puts n between the source and b. Outside a group this entry would make a step named "Insert
    // Test adjust"; here its commands have to end up in the group.
    net->insert_operation(n, b);
    net->change_selection(maker, ZIntRect(0, 0, 5, 5), true, nullptr);
    EXPECT_TRUE(net->end_group());

    EXPECT_EQ(stack()->index(), index + 1);
    // Index and count agree, so no leftover macro sits above the group as something to redo.
    EXPECT_EQ(stack()->count(), index + 1);
    EXPECT_EQ(current()->text(), QStringLiteral("Gesture"));
    net->undo();
    EXPECT_EQ(stack()->index(), index);
    // Index 1 is b, back on the source, and index 2 is n, open again: undoing the group reversed
    // the whole insertion.
    EXPECT_EQ(adjust_at(1)->inq_input_source(0), op_at(0));
    EXPECT_EQ(adjust_at(2)->inq_input_source(0), nullptr);
}

TEST_F(OperationNetEditTest, NestedMacrosFormOneStep)
{
    NetTestAdjustOp* adjust = add_adjust(add_source());
    const int count = stack()->count();
    net->begin_macro(QStringLiteral("Outer"));
    net->set_parameter(adjust->offset(), 4);
    net->begin_macro(QStringLiteral("Inner"));
    net->set_parameter(adjust->gain(), 2.0f);
    // The inner macro reports true because it received a command, although it adds nothing to the
    // stack by itself. Only the outermost macro becomes a step, which is why its text is the one
    // shown afterwards.
    EXPECT_TRUE(net->end_macro());
    EXPECT_TRUE(net->end_macro());
    ASSERT_EQ(stack()->count(), count + 1);
    EXPECT_EQ(current()->text(), QStringLiteral("Outer"));
    net->undo();
    EXPECT_EQ(adjust_at(1)->offset()->inq_value(), 0);
    EXPECT_EQ(adjust_at(1)->gain()->inq_value(), 1.0f);
}

// ---- Change brackets and signals ------------------------------------------------------------

// Counts the six change signals of a net.
struct SignalCounts {
    explicit SignalCounts(OperationNet* net)
    {
        watch(net, &OperationNet::net_topology_changed, topology);
        watch(net, &OperationNet::parameters_changed, parameters);
        watch(net, &OperationNet::net_placement_changed, placement);
        watch(net, &OperationNet::location_changed, location);
        watch(net, &OperationNet::component_names_changed, components);
        watch(net, &OperationNet::effect_list_changed, effects);
    }
    // The lambdas hold references to the counters of this object, while the net belongs to the
    // fixture and outlives the test body. Without the disconnect, a signal sent during teardown
    // would write to counters that are gone.
    ~SignalCounts()
    {
        for (const QMetaObject::Connection& c : connections)
            QObject::disconnect(c);
    }
    // Resets the numbers only; the connections stay, so counting goes on for the next phase of a
    // test.
    void clear() { topology = parameters = placement = location = components = effects = 0; }

    int topology = 0, parameters = 0, placement = 0, location = 0, components = 0, effects = 0;

private:
    void watch(OperationNet* net, void (OperationNet::*signal)(), int& counter)
    {
        // Connected without a receiver object, so Qt would end the connection only along with the
        // net. The handle is kept so that the destructor can end it sooner. The counter is
        // captured by reference, hence a SignalCounts must not be copied or moved while connected.
        connections.push_back(QObject::connect(net, signal, [&counter] { ++counter; }));
    }
    std::vector<QMetaObject::Connection> connections;
};

TEST_F(OperationNetEditTest, NestedChangesEmitTopologyOnceAndNothingItStandsFor)
{
    SignalCounts spy(net.get());
    // The depth goes 1, 2, 1, 0 through this test. Whatever is raised in between is only noted,
    // and the signals go out when the depth returns to 0.
    net->begin_change();
    net->raise_topology_changed();
    net->raise_parameters_changed();
    net->begin_change();
    net->raise_topology_changed();
    net->raise_location_changed();
    net->raise_placement_changed();
    net->end_change();
    EXPECT_EQ(spy.topology, 0) << "held back until the outermost change ends";
    net->raise_component_names_changed();
    net->end_change();

    EXPECT_EQ(spy.topology, 1);
    // Parameters, placement and location were each raised once, yet stay silent: listeners that
    // hear of a topology change are expected to refresh these too.
    EXPECT_EQ(spy.parameters, 0);
    EXPECT_EQ(spy.placement, 0);
    EXPECT_EQ(spy.location, 0);
    EXPECT_EQ(spy.components, 1) << "a topology change does not stand for component names";
}

TEST_F(OperationNetEditTest, PendingLocationDoesNotLeakIntoALaterAction)
{
    NetTestAdjustOp* adjust = add_adjust(add_source());
    SignalCounts spy(net.get());

    // A location change that a topology change stood for...
    net->begin_macro(QStringLiteral("Place"));
    // Raises the topology change that the location change on the next line is folded into. The
    // macro holds both back until it ends.
    net->add_operation(NetTestIds::adjust, 5, 5, nullptr);
    net->set_location(adjust, 40, 50);
    net->end_macro();
    EXPECT_EQ(spy.topology, 1);
    EXPECT_EQ(spy.location, 0);

    // ...must not surface at the end of the next action.
    spy.clear();
    // If the noted location change had only been skipped and not cleared, it would come out here,
    // together with the parameter change.
    net->set_parameter(adjust->offset(), 7);
    EXPECT_EQ(spy.parameters, 1);
    EXPECT_EQ(spy.location, 0);
    EXPECT_EQ(spy.topology, 0);

    // And a plain location change at depth 0 is heard at once, alone.
    spy.clear();
    net->set_location(adjust, 1, 2);
    EXPECT_EQ(spy.location, 1);
    EXPECT_EQ(spy.parameters, 0);
    EXPECT_EQ(adjust->inq_location(), ZIntPoint(1, 2));
}

TEST_F(OperationNetEditTest, AddOperationEmitsTopologyOnceAndReturnsThePlacedOperation)
{
    SignalCounts spy(net.get());
    PixelMapOperation* op = net->add_operation(NetTestIds::adjust, 17, 23, nullptr);
    ASSERT_NE(op, nullptr);
    // The operation returned is the one that ended up in the net, already at its location, so a
    // caller can use the pointer without searching for it.
    EXPECT_EQ(net->inq_last_operation(), op);
    EXPECT_EQ(op->inq_location(), ZIntPoint(17, 23));
    EXPECT_EQ(spy.topology, 1);
    EXPECT_EQ(spy.parameters, 0);
    EXPECT_EQ(current()->text(), QStringLiteral("Add Test adjust"));

    // An unknown kind is reported by an exception. The check after it makes sure that whatever the
    // entry opened before failing was closed on the way out.
    EXPECT_THROW(net->add_operation(OpTypeId(987654), 0, 0, nullptr), ZException);
    expect_brackets_closed();
}

TEST_F(OperationNetEditTest, UndoAndRedoAnnounceThemselvesAroundTheChangeSignals)
{
    NetTestAdjustOp* adjust = add_adjust(add_source());
    net->set_parameter(adjust->offset(), 12);

    // Direct connections run their slots at the moment of emission, so the list records the order
    // in which the signals were sent. Listeners get a warning before anything changes and a last
    // call once the change signals are out.
    QStringList order;
    QObject::connect(net.get(), &OperationNet::undo_about_to_happen, [&] { order << "about"; });
    QObject::connect(net.get(), &OperationNet::parameters_changed, [&] { order << "parameters"; });
    QObject::connect(net.get(), &OperationNet::undo_happened, [&] { order << "done"; });
    net->undo();
    EXPECT_EQ(order, (QStringList{"about", "parameters", "done"}));
    EXPECT_EQ(adjust_at(1)->offset()->inq_value(), 0);
}

// ---- Connections ------------------------------------------------------------------------------

TEST_F(OperationNetEditTest, SetInputPushesOnlyRealChanges)
{
    NetTestSourceOp* a = add_source(1);
    NetTestSourceOp* b = add_source(2);
    NetTestAdjustOp* adjust = add_adjust(a);
    // The operations have the indices a 0, b 1, adjust 2, downstream 3. Downstream reads adjust,
    // so letting adjust read downstream would close a loop.
    NetTestAdjustOp* downstream = add_adjust(adjust);
    const QUndoCommand* before = current();

    EXPECT_FALSE(net->set_input(adjust, a, 0, 0)) << "already in place";
    EXPECT_FALSE(net->set_input(adjust, downstream, 0, 0)) << "a cycle is refused";
    EXPECT_EQ(current(), before);

    EXPECT_TRUE(net->set_input(adjust, b, 0, 0));
    EXPECT_EQ(current()->text(), QStringLiteral("Test adjust input changed"));
    EXPECT_EQ(adjust->inq_input_source(0), b);

    EXPECT_TRUE(net->set_input(adjust, nullptr, 0, 0));
    // The output index has a meaning only with a source. If it were compared on its own, setting
    // null with index 5 would push a step that changes nothing.
    EXPECT_FALSE(net->set_input(adjust, nullptr, 0, 5)) << "an empty input stays empty whatever the output index";

    // Only two real changes were pushed, a to b and b to null. The first undo therefore gives b at
    // index 1 and the second gives a at index 0; a step from a refused call would shift both
    // results.
    net->undo();
    EXPECT_EQ(adjust_at(2)->inq_input_source(0), op_at(1));
    net->undo();
    EXPECT_EQ(adjust_at(2)->inq_input_source(0), op_at(0));
}

TEST_F(OperationNetEditTest, InsertOperationTakesThePlaceBehindTheFormerSource)
{
    struct Case {
        const char* name;
        bool b_has_source;
    };
    for (const Case& c : {Case{"fed", true}, Case{"empty input", false}}) {
        SCOPED_TRACE(c.name);
        // Restarts the numbering, so in both passes the source has index 0, b index 1 and n index
        // 2.
        net->clear();
        NetTestSourceOp* source = add_source();
        NetTestAdjustOp* b = add_adjust(c.b_has_source ? source : nullptr);
        NetTestAdjustOp* n = add_adjust(nullptr);
        const QUndoCommand* before = current();

        net->insert_operation(n, b);
        // n takes over exactly what b was reading, so with an empty input on b it stays
        // unconnected while b still reads n.
        EXPECT_EQ(n->inq_input_source(0), c.b_has_source ? source : nullptr);
        EXPECT_EQ(b->inq_input_source(0), n);
        EXPECT_EQ(current()->text(), QStringLiteral("Insert Test adjust"));

        net->undo();
        EXPECT_EQ(current(), before) << "one step";
        EXPECT_EQ(adjust_at(1)->inq_input_source(0), c.b_has_source ? op_at(0) : nullptr);
        EXPECT_EQ(adjust_at(2)->inq_input_source(0), nullptr);
    }
}

TEST_F(OperationNetEditTest, InsertAfterMovesEveryReaderOfTheAnchor)
{
    NetTestSourceOp* anchor = add_source();
    NetTestAdjustOp* r1 = add_adjust(anchor);
    auto* merge = static_cast<NetTestMergeOp*>(net->add_operation(NetTestIds::merge, 0, 0, nullptr));
    // The reader uses input 1 and leaves input 0 open, so moving only first inputs would fail the
    // test.
    net->set_input(merge, anchor, 1, 0);
    NetTestAdjustOp* n = add_adjust(nullptr);

    net->insert_after(n, anchor);
    EXPECT_EQ(r1->inq_input_source(0), n);
    EXPECT_EQ(merge->inq_input_source(1), n);
    // n itself has to read the anchor after the move. If it were treated as one more reader to
    // redirect, it would end up reading itself.
    EXPECT_EQ(n->inq_input_source(0), anchor);
}

// remove_operation bridges the readers of a stroke kind to its own source
// and disconnects those of any other kind; effects that start or end at
// the operation move the same way. One undo puts everything back.
TEST_F(OperationNetEditTest, RemoveOperationBridgesOrDisconnectsReadersAndEffects)
{
    struct Case {
        const char* name;
        bool strokes;
    };
    for (const Case& c : {Case{"stroke kind", true}, Case{"other kind", false}}) {
        SCOPED_TRACE(c.name);
        net->clear();
        NetTestSourceOp* source = add_source();
        // The casts give both branches of the conditional the same type. The operations then have
        // the indices source 0, middle 1, reader 2, merge 3, on which the checks after the undo
        // depend.
        PixelMapOperation* middle = c.strokes ? static_cast<PixelMapOperation*>(add_selection(source, 0))
                                              : static_cast<PixelMapOperation*>(add_adjust(source));
        NetTestAdjustOp* reader = add_adjust(middle);
        auto* merge = static_cast<NetTestMergeOp*>(net->add_operation(NetTestIds::merge, 0, 0, nullptr));
        net->set_input(merge, source, 0, 0);
        net->set_input(merge, middle, 1, 0);
        // One effect starts at the operation, another ends there.
        ASSERT_NE(net->add_effect(QStringLiteral("In"), middle, nullptr, 0), nullptr);
        Effect* ending = net->add_effect(QStringLiteral("Out"), source, nullptr, 0);
        ASSERT_NE(ending, nullptr);
        // False selects the output side of the effect, as the assertion below confirms.
        net->set_effect_op(false, ending, middle);
        ASSERT_EQ(ending->inq_output(), middle);
        const int n_ops = net->inq_n_operations();
        const QUndoCommand* before = current();

        net->remove_operation(middle);
        // For a stroke kind the readers move up to the source, so merge then reads the source on
        // both inputs. For the other kind they are left open.
        PixelMapOperation* expected = c.strokes ? source : nullptr;
        EXPECT_EQ(net->inq_n_operations(), n_ops - 1);
        EXPECT_EQ(reader->inq_input_source(0), expected);
        EXPECT_EQ(merge->inq_input_source(1), expected);
        EXPECT_EQ(merge->inq_input_source(0), source) << "other inputs stay";
        EXPECT_EQ(net->inq_effect(0)->inq_input(), expected);
        EXPECT_EQ(net->inq_effect(1)->inq_output(), expected);
        EXPECT_EQ(net->inq_effect(1)->inq_input(), source) << "the other side stays";
        EXPECT_EQ(current()->text(), c.strokes ? QStringLiteral("Remove Test selection")
                                               : QStringLiteral("Remove Test adjust"));

        net->undo();
        EXPECT_EQ(current(), before);
        ASSERT_EQ(net->inq_n_operations(), n_ops);
        // The operation has to return to index 1, its former place, and not to the end of the
        // list; the reader and merge are then found at 2 and 3 again.
        PixelMapOperation* restored = op_at(1);
        EXPECT_EQ(restored->inq_type_id(), c.strokes ? NetTestIds::make_selection : NetTestIds::adjust);
        EXPECT_EQ(restored->inq_input_source(0), op_at(0));
        EXPECT_EQ(op_at(2)->inq_input_source(0), restored);
        EXPECT_EQ(op_at(3)->inq_input_source(1), restored);
        EXPECT_EQ(net->inq_effect(0)->inq_input(), restored);
        EXPECT_EQ(net->inq_effect(1)->inq_output(), restored);

        net->redo();
        EXPECT_EQ(net->inq_n_operations(), n_ops - 1);
        // With the operation gone the reader has moved from index 2 to 1, so this looks at the
        // reader.
        EXPECT_EQ(op_at(1)->inq_input_source(0), c.strokes ? op_at(0) : nullptr);
        expect_brackets_closed();
    }
    // Removing null is accepted and must not leave a bracket open.
    net->remove_operation(nullptr);
    expect_brackets_closed();
}

TEST_F(OperationNetEditTest, RemovingBothEndsOfAnEffectIsUndoneWithBothEnds)
{
    for (bool strokes : {true, false}) {
        SCOPED_TRACE(strokes ? "stroke kind" : "other kind");
        net->clear();
        NetTestSourceOp* source = add_source();
        PixelMapOperation* middle = strokes ? static_cast<PixelMapOperation*>(add_selection(source, 0))
                                            : static_cast<PixelMapOperation*>(add_adjust(source));
        Effect* effect = net->add_effect(QStringLiteral("Both"), middle, nullptr, 0);
        ASSERT_NE(effect, nullptr);
        // The same operation is now both input and output of one effect, so removing it has to
        // change both sides and the undo has to know both former values.
        net->set_effect_op(false, effect, middle);
        ASSERT_EQ(effect->inq_output(), middle);

        net->remove_operation(middle);
        EXPECT_EQ(net->inq_effect(0)->inq_input(), strokes ? source : nullptr);
        // The output becomes empty even for a stroke kind, unlike an effect that merely ends at
        // the operation, whose output is bridged to the source.
        EXPECT_EQ(net->inq_effect(0)->inq_output(), nullptr);

        net->undo();
        PixelMapOperation* restored = op_at(1);
        ASSERT_NE(restored, nullptr);
        EXPECT_EQ(net->inq_effect(0)->inq_input(), restored);
        EXPECT_EQ(net->inq_effect(0)->inq_output(), restored) << "the output must come back with the operation";

        // A second round of redo and undo checks that the saved output survives being applied more
        // than once.
        net->redo();
        EXPECT_EQ(net->inq_effect(0)->inq_output(), nullptr);
        net->undo();
        EXPECT_EQ(net->inq_effect(0)->inq_output(), op_at(1));
        expect_brackets_closed();
    }
}

TEST_F(OperationNetEditTest, CopyOperationFromNetMovesTheOperationAndLeavesACopy)
{
    OperationNet other("other", 1000);
    auto* a = static_cast<NetTestAdjustOp*>(other.add_operation(NetTestIds::adjust, 0, 0, nullptr));
    // A second operation gives the index check below its weight: a copy simply appended after the
    // removal would get index 1, not 0.
    other.add_operation(NetTestIds::adjust, 0, 0, nullptr);
    other.set_parameter(a->offset(), 33);

    EXPECT_EQ(net->copy_operation_from_net(nullptr), nullptr);
    auto* copy = static_cast<NetTestAdjustOp*>(net->copy_operation_from_net(a));
    ASSERT_NE(copy, nullptr);
    // The original object itself changes nets, so the pointer a stays valid and now belongs to
    // this net, while the new object stays behind in the other one.
    EXPECT_EQ(a->inq_net(), net.get());
    EXPECT_EQ(copy->inq_net(), &other);
    EXPECT_EQ(other.inq_operation_index(copy), 0) << "the copy takes the taken operation's place";
    EXPECT_EQ(copy->offset()->inq_value(), 33);
    EXPECT_EQ(net->copy_operation_from_net(a), nullptr) << "already in this net";

    PixelMapOperation* dup = net->copy_operation(a);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(static_cast<NetTestAdjustOp*>(dup)->offset()->inq_value(), 33);
    // The copy belongs to the other net, and copy_operation accepts only operations of its own
    // net. Between nets, copy_operation_from_net is the entry to use.
    EXPECT_EQ(net->copy_operation(copy), nullptr) << "an operation of another net";
}

// ---- Components -------------------------------------------------------------------------------

TEST_F(OperationNetEditTest, AddComponentInsideABracketIsOneStepOutsideTwo)
{
    struct Case {
        const char* name;
        int bracket; // 0 none, 1 macro, 2 group
    };
    for (const Case& c : {Case{"macro", 1}, Case{"group", 2}, Case{"no bracket", 0}}) {
        SCOPED_TRACE(c.name);
        // A new net per pass, with 5 as the first component id, so each case expects the same ids:
        // 5 for the component and 6 as the next one.
        net = std::make_unique<OperationNet>("component test", 5);
        NetTestAdjustOp* adjust = add_adjust(add_source());
        // Set directly to a value other than the default and other than the new id, so an undo
        // that restores the parameter can be told from one that resets it.
        adjust->area()->set_value(77);
        const QUndoCommand* before = current();

        if (c.bracket == 1)
            net->begin_macro(QStringLiteral("Make"));
        if (c.bracket == 2)
            net->begin_group(QStringLiteral("Make"));
        // Does two things: it enters the name under the net's next id, and writes that id into the
        // parameter (77 becomes 5). Whether these form one step or two depends on the bracket
        // around the call.
        net->add_component(QStringLiteral("Sky"), adjust->area(), true);
        if (c.bracket == 1) {
            EXPECT_TRUE(net->end_macro());
        } else if (c.bracket == 2) {
            EXPECT_TRUE(net->end_group());
        }

        EXPECT_EQ(adjust->area()->inq_value(), 5);
        EXPECT_EQ(net->inq_component_id(QStringLiteral("Sky")), 5);
        EXPECT_TRUE(net->inq_component_flag(5));
        EXPECT_EQ(net->inq_next_component_id(), 6);

        net->undo();
        // Without a bracket the first undo removes only the name and leaves 5 in the parameter.
        // The second undo reverses "Change Area" and brings back 77. In a macro or group the
        // single undo above has done both.
        if (c.bracket == 0) {
            // The component went in as a step after the parameter's own.
            EXPECT_EQ(net->inq_component_id(QStringLiteral("Sky")), 0);
            EXPECT_EQ(adjust_at(1)->area()->inq_value(), 5);
            EXPECT_EQ(current()->text(), QStringLiteral("Change Area"));
            net->undo();
        }
        EXPECT_EQ(current(), before);
        EXPECT_EQ(net->inq_component_id(QStringLiteral("Sky")), 0);
        EXPECT_EQ(adjust_at(1)->area()->inq_value(), 77);
        // Undo also gives the id back, so adding the component again would use 5 once more instead
        // of leaving a gap.
        EXPECT_EQ(net->inq_next_component_id(), 5);
        expect_brackets_closed();
    }
}

TEST_F(OperationNetEditTest, RemoveComponentIsUndoableAndIgnoresUnknownIds)
{
    // No parameter is passed, so the call only enters a name. The net numbers them Sky 1 and Water
    // 2, which leaves 3 as the next id.
    net->add_component(QStringLiteral("Sky"), 0, true);
    net->add_component(QStringLiteral("Water"), 0, false);
    const QUndoCommand* before = current();
    // The id decides, not the name: Sky exists, but not under id 0, so nothing is removed and no
    // step is pushed.
    net->remove_component(QStringLiteral("Sky"), 0);
    net->remove_component(QStringLiteral("Ghost"), 9);
    EXPECT_EQ(current(), before);

    net->remove_component(QStringLiteral("Sky"), 1);
    EXPECT_EQ(net->inq_component_name(1), QString());
    net->undo();
    EXPECT_EQ(net->inq_component_name(1), QStringLiteral("Sky"));
    EXPECT_TRUE(net->inq_component_flag(1));
    // Removing and restoring a component leaves the counter alone, so the ids already given out
    // stay unique.
    EXPECT_EQ(net->inq_next_component_id(), 3);
}

TEST_F(OperationNetEditTest, SuggestComponentNameEntersOnlyFreeNamesAndNeverAStep)
{
    NetTestAdjustOp* adjust = add_adjust(nullptr);
    net->insert_component(QStringLiteral("Sky"), 1, true);
    SignalCounts spy(net.get());
    const QUndoCommand* before = current();

    // The name Sky already belongs to id 1, so suggesting it for id 4 must neither move the name
    // nor name id 4.
    adjust->area()->set_value(4);
    net->suggest_component_name(QStringLiteral("Sky"), adjust->area(), false);
    EXPECT_EQ(net->inq_component_name(4), QString()) << "taken name: nothing changes";
    EXPECT_EQ(spy.components, 0);

    adjust->area()->set_value(0);
    net->suggest_component_name(QStringLiteral("Nothing"), adjust->area(), false);
    EXPECT_EQ(net->inq_component_id(QStringLiteral("Nothing")), 0) << "id 0 is no component";

    adjust->area()->set_value(4);
    net->suggest_component_name(QStringLiteral("Water"), adjust->area(), true);
    EXPECT_EQ(net->inq_component_name(4), QStringLiteral("Water"));
    // The entered id was above the counter, so the counter moves past it to 5. Otherwise a later
    // component could be given id 4 a second time.
    EXPECT_EQ(net->inq_next_component_id(), 5);
    // The two refused suggestions sent nothing; the one signal comes from Water.
    EXPECT_EQ(spy.components, 1);
    EXPECT_EQ(current(), before) << "never an undo step";
}

TEST_F(OperationNetEditTest, AddImageBuildsTheLoaderAndScaleAsOneStep)
{
    OpRegistry::instance().register_op(new MetaEditLoaderOp);
    OpRegistry::instance().register_op(new MetaEditScaleOp);
    NetTestSourceOp* source = add_source();
    Effect* effect = net->add_effect(QStringLiteral("Place"), source, nullptr, 0);
    ASSERT_NE(effect, nullptr);

    struct Case {
        const char* name;
        bool with_scale;
        bool with_effect;
    };
    for (const Case& c : {Case{"loader only", false, true}, Case{"with scale", true, true},
                          Case{"scale without effect", true, false}}) {
        SCOPED_TRACE(c.name);
        // The net is not cleared between the passes, so the reference values are taken anew each
        // time. The undo at the end of a pass brings the net back for the next.
        const int n_ops = net->inq_n_operations();
        const QUndoCommand* before = current();
        net->add_image(c.with_effect ? effect : nullptr, QStringLiteral("picture.tif"), c.with_scale);

        // Must hold before the operations are fetched by index: the loader is appended first, at
        // the old count, and the scale operation directly after it.
        ASSERT_EQ(net->inq_n_operations(), n_ops + (c.with_scale ? 2 : 1));
        auto* loader = static_cast<EditLoaderOp*>(op_at(n_ops));
        EXPECT_EQ(loader->inq_type_id(), OpTypeIds::load_image);
        EXPECT_EQ(loader->inq_file_name_parameter()->inq_value(), QStringLiteral("picture.tif"));
        EXPECT_EQ(loader->inq_location(), ZIntPoint(20, 120));
        EXPECT_EQ(loader->inq_effect(), c.with_effect ? effect : nullptr);
        if (c.with_scale) {
            PixelMapOperation* scale = op_at(n_ops + 1);
            // The scale operation stands 110 to the right of the loader (20 to 130) at the same
            // height.
            EXPECT_EQ(scale->inq_location(), ZIntPoint(130, 120));
            EXPECT_EQ(scale->inq_input_source(0), loader);
            // The second input takes the operation the effect reads from. Without an effect there
            // is nothing to connect and it stays open.
            EXPECT_EQ(scale->inq_input_source(1), c.with_effect ? source : nullptr);
        }
        EXPECT_EQ(current()->text(), QStringLiteral("Add Image"));
        net->undo();
        EXPECT_EQ(current(), before);
        EXPECT_EQ(net->inq_n_operations(), n_ops);
    }
}

// ---- Selection strokes ------------------------------------------------------------------------

TEST_F(OperationNetEditTest, ChangeSelectionIsOneStepWithItsExtraCommand)
{
    NetTestSelectionOp* maker = add_selection(add_source(), 3);
    ASSERT_NE(maker->inq_selection_container(), nullptr);
    const ZIntRect rect(2, 2, 10, 8);
    const QByteArray before_bytes = net_test_selection_bytes(maker, 0, 3);

    CommandLog log;
    net->change_selection(maker, rect, true, new ProbeCommand(nullptr, &log, false));
    // Painting goes straight to the pixels and not through the history. The undo works because
    // change_selection came first and kept the old contents of the same rectangle; painting before
    // that call, or outside the rectangle, would not be reversed.
    maker->paint(rect, 200);
    EXPECT_EQ(current()->text(), QStringLiteral("Change selection"));
    EXPECT_EQ(log.redos, 1);

    net->undo();
    EXPECT_EQ(log.undos, 1);
    auto* restored = static_cast<NetTestSelectionOp*>(op_at(1));
    EXPECT_EQ(net_test_selection_bytes(restored, 0, 3), before_bytes);

    // A new step pushed after an undo makes the undo stack drop the undone one. That also deletes
    // the probe while its log still exists.
    net->add_brush_stroke(restored, rect, false, false, QString());
    EXPECT_EQ(current()->text(), QStringLiteral("Brush stroke"));
    expect_brackets_closed();
}

// ---- Parameter snapshots ----------------------------------------------------------------------

TEST_F(OperationNetEditTest, ParameterSnapshotMakesDirectChangesOneStep)
{
    NetTestAdjustOp* adjust = add_adjust(add_source(3));
    const QUndoCommand* before = current();

    net->begin_parameter_snapshot(QStringLiteral("Preset"));
    EXPECT_TRUE(net->is_parameter_snapshot_open());
    adjust->offset()->set_value(20);
    adjust->label()->set_value(QStringLiteral("changed"));
    // A different operation from the one above: the snapshot covers the parameters of the whole
    // net, so no list of the touched ones has to be given.
    static_cast<NetTestSourceOp*>(op_at(0))->seed()->set_value(8);
    net->end_parameter_snapshot();
    EXPECT_FALSE(net->is_parameter_snapshot_open());
    EXPECT_EQ(current()->text(), QStringLiteral("Preset"));

    net->undo();
    EXPECT_EQ(current(), before);
    EXPECT_EQ(adjust_at(1)->offset()->inq_value(), 0);
    // "label" is the starting text of this parameter, never set by the test itself.
    EXPECT_EQ(adjust_at(1)->label()->inq_value(), QStringLiteral("label"));
    EXPECT_EQ(static_cast<NetTestSourceOp*>(op_at(0))->seed()->inq_value(), 3);
    net->redo();
    EXPECT_EQ(adjust_at(1)->offset()->inq_value(), 20);
    EXPECT_EQ(adjust_at(1)->label()->inq_value(), QStringLiteral("changed"));
    EXPECT_EQ(static_cast<NetTestSourceOp*>(op_at(0))->seed()->inq_value(), 8);

    // A snapshot of a net without parameters leaves no step; a stray end
    // does not close someone else's macro.
    OperationNet empty("empty", 1);
    empty.begin_parameter_snapshot(QStringLiteral("Nothing"));
    empty.end_parameter_snapshot();
    EXPECT_FALSE(empty.inq_undo_stack()->canUndo());
    EXPECT_FALSE(empty.inq_undo_stack()->canRedo()) << "not even as an empty redo";
    net->begin_macro(QStringLiteral("Outer"));
    // No snapshot is open at this point, only a plain macro. The depth of 1 checked next shows
    // that the call left it alone.
    net->end_parameter_snapshot();
    EXPECT_EQ(net->inq_macro_depth(), 1);
    net->end_macro();
    expect_brackets_closed();
}

TEST_F(OperationNetEditTest, CopyParametersFromAnotherNetIsOneStep)
{
    OperationNet other("other", 1000);
    auto* other_source = static_cast<NetTestSourceOp*>(other.add_operation(NetTestIds::source, 0, 0, nullptr));
    auto* other_adjust = static_cast<NetTestAdjustOp*>(other.add_operation(NetTestIds::adjust, 0, 0, nullptr));
    other.set_input(other_adjust, other_source, 0, 0);
    // The values are written directly into the other net, so they are not steps there. Only the
    // receiving net gets a step from the copy.
    other_adjust->offset()->set_value(-40);
    other_source->seed()->set_value(77);

    NetTestAdjustOp* adjust = add_adjust(add_source(1));
    // Starts at the two given operations and goes up the inputs of both sides in parallel, so
    // adjust is matched with adjust and source with source. One step then holds -40 for the offset
    // and 77 for the seed.
    net->copy_parameters_from(QStringLiteral("Apply look"), other_adjust, adjust);
    EXPECT_EQ(adjust->offset()->inq_value(), -40);
    EXPECT_EQ(static_cast<NetTestSourceOp*>(op_at(0))->seed()->inq_value(), 77) << "the walk follows the inputs";
    EXPECT_EQ(current()->text(), QStringLiteral("Apply look"));

    net->undo();
    EXPECT_EQ(adjust_at(1)->offset()->inq_value(), 0);
    EXPECT_EQ(static_cast<NetTestSourceOp*>(op_at(0))->seed()->inq_value(), 1);
    expect_brackets_closed();
}

// ---- Exceptions passing open brackets ---------------------------------------------------------

TEST_F(OperationNetEditTest, AThrowingCommandOutsideBracketsNeverReachesTheStack)
{
    add_adjust(add_source());
    const QUndoCommand* before = current();
    const int count = stack()->count();
    CommandLog log;
    // Outside any bracket the command runs before it is handed to the stack. If it throws, the
    // stack has never owned it, so push_command has to delete it before the exception goes on.
    EXPECT_THROW(net->push_command(new ProbeCommand(nullptr, &log, true)), std::runtime_error);
    EXPECT_EQ(log.deleted, 1) << "nobody else would free it";
    EXPECT_EQ(stack()->count(), count);
    EXPECT_EQ(current(), before);
}

// The outermost macro of an entry that fails is undone and dropped: the
// net is back where it was and there is nothing to undo or redo for it.
TEST_F(OperationNetEditTest, MacroGuardRollsTheWholeEntryBackWhenAnExceptionPasses)
{
    NetTestAdjustOp* adjust = add_adjust(add_source());
    const int n_ops = net->inq_n_operations();
    const QUndoCommand* before = current();
    const int count = stack()->count();
    SignalCounts spy(net.get());
    CommandLog log;

    try {
        // Nothing here calls end(). The guard's destructor runs while the exception unwinds the
        // scope, and since this is the outermost macro, that is where the rollback happens.
        NetMacroGuard macro(net.get(), QStringLiteral("Failing entry"));
        net->set_parameter(adjust->offset(), 50);
        net->add_operation(NetTestIds::adjust, 0, 0, nullptr);
        {
            // Destroyed before the outer guard, so the brackets close from the inside out. The
            // inner macro is then part of the outer one and is rolled back with it, including the
            // gain of 3.
            NetMacroGuard inner(net.get(), QStringLiteral("Nested"));
            net->set_parameter(adjust->gain(), 3.0f);
            net->push_command(new ProbeCommand(nullptr, &log, true));
        }
        // Reached only if the probe did not throw. Without it the test could go on as though an
        // exception had passed.
        ADD_FAILURE() << "the probe should have thrown";
    } catch (const std::runtime_error&) {
    }

    expect_brackets_closed();
    EXPECT_EQ(adjust->offset()->inq_value(), 0);
    EXPECT_EQ(adjust->gain()->inq_value(), 1.0f);
    EXPECT_EQ(net->inq_n_operations(), n_ops);
    EXPECT_EQ(current(), before);
    EXPECT_EQ(stack()->count(), count);
    EXPECT_FALSE(stack()->canRedo()) << "a failed entry must not be redoable";
    EXPECT_EQ(log.deleted, 1);
    EXPECT_GE(spy.topology, 1) << "listeners hear that the net changed and changed back";

    // The history goes on normally afterwards.
    net->set_parameter(adjust->offset(), 6);
    // The failed entry left nothing behind, so this step sits directly on the earlier ones and the
    // count rises by exactly 1.
    EXPECT_EQ(stack()->count(), count + 1);
    net->undo();
    EXPECT_EQ(adjust->offset()->inq_value(), 0);
}

// A nested macro whose exception is caught inside the enclosing entry stays
// part of that entry: the history holds exactly what ran.
TEST_F(OperationNetEditTest, CaughtExceptionInANestedMacroKeepsWhatRanInTheEnclosingStep)
{
    NetTestAdjustOp* adjust = add_adjust(add_source());
    const QUndoCommand* before = current();
    CommandLog log;
    {
        NetMacroGuard outer(net.get(), QStringLiteral("Outer"));
        try {
            NetMacroGuard inner(net.get(), QStringLiteral("Inner"));
            net->set_parameter(adjust->offset(), 8);
            net->push_command(new ProbeCommand(nullptr, &log, true));
        } catch (const std::runtime_error&) {
        }
        // The unwinding closed the inner bracket only. The outer macro is still open and goes on
        // collecting commands.
        EXPECT_EQ(net->inq_macro_depth(), 1);
        net->set_parameter(adjust->gain(), 2.0f);
        // Ends the macro explicitly to get its result. The guard still leaves its scope after this
        // and must not close anything a second time.
        EXPECT_TRUE(outer.end());
    }
    EXPECT_EQ(adjust->offset()->inq_value(), 8);
    EXPECT_EQ(current()->text(), QStringLiteral("Outer"));
    net->undo();
    EXPECT_EQ(current(), before);
    EXPECT_EQ(adjust_at(1)->offset()->inq_value(), 0);
    EXPECT_EQ(adjust_at(1)->gain()->inq_value(), 1.0f);
    // Redo replays what is in the step. If the failed probe had been kept in it, its redo would
    // run again and throw here.
    net->redo();
    EXPECT_EQ(adjust_at(1)->offset()->inq_value(), 8);
    EXPECT_EQ(adjust_at(1)->gain()->inq_value(), 2.0f);
}

TEST_F(OperationNetEditTest, GroupGuardUndoesWhatRanAndSkipsTheCommandThatFailed)
{
    NetTestAdjustOp* adjust = add_adjust(add_source());
    const QUndoCommand* before = current();
    const int count = stack()->count();
    CommandLog ok_log;
    CommandLog failed_log;
    try {
        NetGroupGuard group(net.get(), QStringLiteral("Drag"));
        net->set_parameter(adjust->offset(), 30);
        // The open group is passed as the parent, so the probe becomes a child of the group and is
        // freed together with it.
        net->push_command(new ProbeCommand(net->inq_open_group(), &ok_log, false));
        net->push_command(new ProbeCommand(net->inq_open_group(), &failed_log, true));
        ADD_FAILURE() << "the probe should have thrown";
    } catch (const std::runtime_error&) {
    }
    expect_brackets_closed();
    EXPECT_EQ(adjust->offset()->inq_value(), 0);
    // The completed probe is undone once, and the offset goes back from 30 to 0. The failed probe
    // is freed as well, but not undone, because undoing work that was never finished could damage
    // the state.
    EXPECT_EQ(ok_log.undos, 1);
    EXPECT_EQ(failed_log.undos, 0) << "its redo never completed";
    EXPECT_EQ(ok_log.deleted, 1);
    EXPECT_EQ(failed_log.deleted, 1);
    EXPECT_EQ(current(), before);
    EXPECT_EQ(stack()->count(), count);
}

TEST_F(OperationNetEditTest, ChangeGuardEmitsWhatHappenedWhenAnExceptionPasses)
{
    SignalCounts spy(net.get());
    try {
        // Closes the bracket when the exception leaves the scope. Without the guard the depth
        // would stay at 1 and the net would send no further change signals.
        NetChangeGuard change(net.get());
        net->raise_topology_changed();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(net->inq_change_depth(), 0);
    EXPECT_EQ(spy.topology, 1);
    // Later changes are heard again.
    net->raise_parameters_changed();
    EXPECT_EQ(spy.parameters, 1);
}

TEST_F(OperationNetEditTest, EntriesCloseTheirOwnBracketsWhenACommandThrows)
{
    NetTestSelectionOp* maker = add_selection(add_source(), 2);
    NetTestAdjustOp* adjust = add_adjust(maker);
    const QUndoCommand* before = current();
    CommandLog log;

    // change_selection's macro lives directly on the stack.
    EXPECT_THROW(net->change_selection(maker, ZIntRect(0, 0, 4, 4), true, new ProbeCommand(nullptr, &log, true)),
                 std::runtime_error);
    // The test opened no bracket itself, so what is checked here is that change_selection closes
    // its own macro when the extra command throws. The extra command is freed by the net even
    // then.
    expect_brackets_closed();
    EXPECT_EQ(current(), before);
    EXPECT_EQ(log.deleted, 1);

    // And the stack is usable: a later entry is its own step.
    net->set_parameter(adjust->offset(), 1);
    // The text is that of the plain parameter change, so the command did not end up in a macro
    // left over from the failed entry.
    EXPECT_EQ(current()->text(), QStringLiteral("Change Offset"));
}

} // namespace

// ---- Clearing ---------------------------------------------------------------------------------

TEST_F(OperationNetEditTest, ClearingIsKnownWhileTheOperationsAreDeleted)
{
    PixelMapOperation* op = net->add_operation(NetTestIds::adjust, 0, 0, nullptr);
    // One entry per deletion, holding what is_clearing() said at that moment. The net has a single
    // operation, so exactly one true is expected: deleted once, and while the flag was set.
    std::vector<bool> seen;
    OperationNet* the_net = net.get();
    QObject::connect(op, &PixelMapOperation::deleted,
                     [&seen, the_net](PixelMapOperation*) { seen.push_back(the_net->is_clearing()); });
    EXPECT_FALSE(net->is_clearing());
    net->clear();
    EXPECT_EQ(seen, std::vector<bool>{true});
    // The flag has to drop again after the clearing, or listeners would go on treating ordinary
    // deletions as part of it.
    EXPECT_FALSE(net->is_clearing());
}
