// The undo commands of the net: each one is pushed on a real net's undo
// stack (or run inside a group, as the net's editing entries do) and the net
// is examined after redo, undo and redo again. Operations are re-created by
// undo and redo, so the tests look them up again by index rather than keep
// pointers across those steps.
#include "tests/operations/core/support/NetTestKinds.h"
#include "tests/operations/core/support/PixelMapOperationTestKinds.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/commands/AddComponentCommand.h"
#include "operations/core/commands/BrushCommand.h"
#include "operations/core/commands/CopyPMOCommand.h"
#include "operations/core/commands/CreateEffectCommand.h"
#include "operations/core/commands/CreatePMOCommand.h"
#include "operations/core/commands/DeleteEffectCommand.h"
#include "operations/core/net/Effect.h"
#include "operations/core/commands/GeneralSetParamCommand.h"
#include "operations/core/commands/GroupCommand.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/commands/ParametersLoadedCommand.h"
#include "operations/core/commands/ReadNonParamDataCommand.h"
#include "operations/core/commands/ReadParamCommand.h"
#include "operations/core/commands/RemoveComponentCommand.h"
#include "operations/core/commands/SetEffectOpCommand.h"
#include "operations/core/commands/SetEffectSentinelLocationCommand.h"
#include "operations/core/commands/SetEffectTypeCommand.h"
#include "operations/core/commands/SetInitScriptCommand.h"
#include "operations/core/commands/SetInputCommand.h"
#include "operations/core/commands/SetOwningEffectCommand.h"
#include "operations/core/commands/SetPMOLocationCommand.h"
#include "operations/core/commands/SetParamCommand.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// ---- Local kinds ----------------------------------------------------------------------------------

// An adjusting kind with state outside its parameters and a record of
// parameters_loaded, for the record-reading commands.
class DataAdjustOp : public NetTestAdjustOp {
public:
    using NetTestAdjustOp::NetTestAdjustOp;

    // One int is all the data outside the parameters, so it takes 4 bytes of a record. read_data
    // must take back the same 4, or the parameters that follow would be read from the wrong place.
    bool write_data(ZWStream& stream) override
    {
        stream.write_int32(data);
        return true;
    }
    bool read_data(ZRStream& stream) override { return stream.read_int32(data); }
    // Appends instead of overwriting, so comparing the whole vector with a single index also
    // proves that this object was told just once.
    void parameters_loaded(int highest_index_read) override { loaded.push_back(highest_index_read); }

    int32_t data = 0;
    std::vector<int> loaded;
};

// The kind that makes DataAdjustOps. The record tests static_cast what it creates, which holds
// only while create_operation returns that type.
class MetaDataAdjustOp : public MetaNetTestAdjustOp {
public:
    QString inq_name() const override { return QStringLiteral("Data adjust"); }
    PixelMapOperation* create_operation() override { return new DataAdjustOp(this); }
};

// A selection maker that records the notify flag of every change report.
class RecordingSelectionOp : public NetTestSelectionOp {
public:
    using NetTestSelectionOp::NetTestSelectionOp;

    // The flag is stored before the base class acts, so the list keeps the order in which the
    // reports arrived, and the base behaviour stays as it was.
    void selection_changed(const ZIntRect& rect, bool notify) override
    {
        notifications.push_back(notify);
        NetTestSelectionOp::selection_changed(rect, notify);
    }

    std::vector<bool> notifications;
};

// A plain command that counts its runs; it never merges.
class CountingCommand : public MergableCommand {
public:
    // A group passed as parent takes the command in as its child and owns it. Running it changes
    // nothing in the net, so the two counters are the whole effect a test can see.
    explicit CountingCommand(QUndoCommand* parent) : MergableCommand(parent) {}
    void redo() override { ++n_redo; }
    void undo() override { ++n_undo; }
    int n_redo = 0;
    int n_undo = 0;
};

// The bytes of a rectangle of a grey8 map, row by row.
std::vector<uint8_t> grey_bytes(ZGeneralPixelMap* map, const ZIntRect& r)
{
    // The rectangle is half open: x1 and y1 are outside it. (0, 0, 8, 6) therefore gives 48 bytes,
    // and the coordinates must lie within the map because nothing is clipped here.
    std::vector<uint8_t> bytes;
    for (int y = r.y0; y < r.y1; ++y)
        bytes.insert(bytes.end(), map->inq_row(y) + r.x0, map->inq_row(y) + r.x1);
    return bytes;
}

std::vector<uint8_t> container_bytes(PixelMapContainer* container, const ZIntRect& r)
{
    // The bytes are copied out while the lock is held, so the result stays valid after the unlock.
    // The container must not be null.
    ZGeneralPixelMap* map = container->lock_without_refresh();
    std::vector<uint8_t> bytes = grey_bytes(map, r);
    container->unlock();
    return bytes;
}

void fill_grey(ZGeneralPixelMap* map, const ZIntRect& r, uint8_t value)
{
    // One byte per pixel is assumed, so the width in pixels is also the byte count for memset; a
    // wider pixel type would be filled only in part.
    for (int y = r.y0; y < r.y1; ++y)
        std::memset(map->inq_row(y) + r.x0, value, static_cast<size_t>(r.inq_width()));
}

// ---- Fixture --------------------------------------------------------------------------------------

class NetCommandsFixture : public ::testing::Test {
protected:
    // The kinds have to be registered before they are looked up. The switch kind gets its switch
    // first and its float second, and the tests rely on these positions when they ask for
    // parameter 0 and parameter 1.
    void SetUp() override
    {
        register_net_test_kinds();
        source_kind = OpRegistry::instance().find(NetTestIds::source);
        adjust_kind = OpRegistry::instance().find(NetTestIds::adjust);
        switch_kind.add_apply(false);
        switch_kind.add_float(false, 0.0f);
        switch_kind.name = QStringLiteral("Switch");
        net = std::make_unique<OperationNet>("commands", 1);
    }

    // The net goes here, while all members still exist. In BrushFixture the selection kind belongs
    // to the derived class and is destroyed before the base class's members, so a net left to the
    // destructor would outlive the kind of an operation it still holds.
    void TearDown() override { net.reset(); }

    // Asked from the net on each call, because several tests replace the net in a loop and the
    // stack goes with it.
    QUndoStack* stack() { return net->inq_undo_stack(); }

    // Adds an operation without a command, so no undo step takes it away again. The index -1 puts
    // it after the existing ones: the first call gives operation 0, the second operation 1.
    PixelMapOperation* add(MetaPixelMapOperation* kind, OperationNet* target = nullptr)
    {
        PixelMapOperation* op = kind->create_operation();
        op->set_net(target ? target : net.get(), -1);
        return op;
    }
    // The unchecked cast holds because adjust_kind creates NetTestAdjustOps. adjust_at uses a
    // checked cast instead, as an index can name an operation of another kind, and then gives
    // null.
    NetTestAdjustOp* add_adjust(OperationNet* target = nullptr)
    {
        return static_cast<NetTestAdjustOp*>(add(adjust_kind, target));
    }
    PixelMapOperation* op_at(int index) const { return net->inq_operation(index); }
    NetTestAdjustOp* adjust_at(int index) const { return dynamic_cast<NetTestAdjustOp*>(op_at(index)); }

    // Like add, this bypasses the undo stack: the effect is part of the starting state, and
    // undoing a test's commands leaves it in place.
    Effect* add_effect(const QString& name, PixelMapOperation* input, PixelMapOperation* output, int type)
    {
        auto* effect = new Effect(name, input, output, type);
        net->append_effect(effect);
        return effect;
    }

    MetaPixelMapOperation* source_kind = nullptr;
    MetaPixelMapOperation* adjust_kind = nullptr;
    // The kinds are declared before the net, so they are destroyed after it and operations never
    // outlive the kind they point to.
    TestMetaOp switch_kind{9310, 1, 1};
    MetaDataAdjustOp data_kind;
    std::unique_ptr<OperationNet> net;
};

using CreatePMOCommandTest = NetCommandsFixture;
using CopyPMOCommandTest = NetCommandsFixture;
using SetInputCommandTest = NetCommandsFixture;
using EffectCommandsTest = NetCommandsFixture;
using SetOwningEffectCommandTest = NetCommandsFixture;
using SetPMOLocationCommandTest = NetCommandsFixture;
using DeleteEffectCommandTest = NetCommandsFixture;
using ComponentCommandsTest = NetCommandsFixture;
using SetInitScriptCommandTest = NetCommandsFixture;
using RecordCommandsTest = NetCommandsFixture;
using GeneralSetParamCommandTest = NetCommandsFixture;
using GroupCommandTest = NetCommandsFixture;

// ---- CreatePMOCommand -----------------------------------------------------------------------------

TEST_F(CreatePMOCommandTest, AddsAtTheEndAndUndoDeletesIt)
{
    // An operation already in the net makes the end differ from the start, so the new one must
    // land at index 1.
    add(source_kind);
    auto* command = new CreatePMOCommand(nullptr, net.get(), adjust_kind, 30, 40, nullptr);
    EXPECT_EQ(command->text(), QStringLiteral("Add Test adjust"));
    // Building the command changes nothing yet. The push below runs its first redo, and only then
    // does it have an index and an operation.
    EXPECT_EQ(command->inq_index(), -1);
    stack()->push(command);

    ASSERT_EQ(net->inq_n_operations(), 2);
    EXPECT_EQ(command->inq_operation(), net->inq_last_operation());
    EXPECT_EQ(command->inq_operation()->inq_location(), ZIntPoint(30, 40));
    EXPECT_EQ(command->inq_operation()->inq_meta(), adjust_kind);

    // Undo deletes the operation, so the command must drop its pointer and its index too; a kept
    // pointer would dangle.
    stack()->undo();
    EXPECT_EQ(net->inq_n_operations(), 1);
    EXPECT_EQ(command->inq_index(), -1);
    EXPECT_EQ(command->inq_operation(), nullptr);

    // Redo makes a new object at the same place. The test therefore asks the command for the
    // operation again and compares it with the net's last one.
    stack()->redo();
    ASSERT_EQ(net->inq_n_operations(), 2);
    EXPECT_EQ(command->inq_operation(), net->inq_last_operation());
    EXPECT_EQ(command->inq_operation()->inq_location(), ZIntPoint(30, 40));
}

// Each case changes the switch, undoes the creation and checks that the recreated operation has
// the switch as it stood at the undo. The third case ends at false after having been true, so it
// is the final state that counts and not the fact that it was changed.
TEST_F(CreatePMOCommandTest, SwitchStateAtUndoDecidesTheRecreatedSwitch)
{
    struct Case {
        const char* name;
        std::vector<bool> switch_changes;
        bool expected_after_redo;
    };
    const Case cases[] = {
        {"switched on", {true}, true},
        {"left at the default", {}, false},
        {"switched on and off again", {true, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new net for each case also means a new undo stack, so no command of the case before is
        // left on it.
        net = std::make_unique<OperationNet>("switches", 1);
        auto* command = new CreatePMOCommand(nullptr, net.get(), &switch_kind, 0, 0, nullptr);
        stack()->push(command);
        auto* op = static_cast<TestOp*>(command->inq_operation());
        ASSERT_NE(op, nullptr);
        ASSERT_FALSE(op->param<ParameterApply>(0)->inq_value());
        // The changes go straight to the net and add no step of their own, so the single undo
        // below takes back the creation itself.
        for (bool on : c.switch_changes)
            net->apply_switch_value(op->param<ParameterApply>(0), on);

        stack()->undo();
        // The command reads the switch before the operation is deleted and keeps it, which is the
        // only way the value can reach the next redo.
        EXPECT_EQ(command->inq_switch_memory(), c.expected_after_redo);
        stack()->redo();
        auto* recreated = static_cast<TestOp*>(command->inq_operation());
        ASSERT_NE(recreated, nullptr);
        EXPECT_EQ(recreated->param<ParameterApply>(0)->inq_value(), c.expected_after_redo);
        // Only the switch travels: other values come back at the default.
        EXPECT_EQ(recreated->param<ParameterTyped<float>>(1)->inq_value(), 0.0f);
    }
}

TEST_F(CreatePMOCommandTest, TypeIdFormAndEffectSurviveTheEffectsRecreation)
{
    // The effect is re-created (a new object) by its own command's redo; the
    // operation must join the new one, not the deleted one.
    auto* make_effect = new CreateEffectCommand(nullptr, net.get(), QStringLiteral("Sky look"), 1);
    stack()->push(make_effect);
    // The second command can be built only after the first has been pushed, because it is given
    // the effect that the first one's redo creates.
    auto* command = new CreatePMOCommand(nullptr, net.get(), NetTestIds::adjust, 5, 6, make_effect->inq_effect());
    stack()->push(command);
    EXPECT_EQ(command->inq_operation()->inq_meta(), adjust_kind);
    EXPECT_EQ(command->inq_operation()->inq_effect(), net->inq_effect(0));

    // Steps are undone last first: the operation goes, then the effect. The redos run in the order
    // of creation, so the effect exists again by the time the operation has to join it.
    stack()->undo();
    stack()->undo();
    EXPECT_EQ(net->inq_n_effects(), 0);
    stack()->redo();
    stack()->redo();
    ASSERT_EQ(net->inq_n_effects(), 1);
    ASSERT_NE(command->inq_operation(), nullptr);
    EXPECT_EQ(command->inq_operation()->inq_effect(), net->inq_effect(0));
}

// ---- CopyPMOCommand -------------------------------------------------------------------------------

TEST_F(CopyPMOCommandTest, CopyTakesValuesInputsAndEffect)
{
    // The values set here differ from the kind's defaults, so finding them in the copy shows that
    // they were copied and not merely created afresh.
    PixelMapOperation* source = add(source_kind);
    NetTestAdjustOp* original = add_adjust();
    original->set_input(source, 0, 0);
    Effect* effect = add_effect(QStringLiteral("Look"), source, original, 1);
    original->set_effect(effect);
    net->apply_parameter_value(original->offset(), 17);
    net->apply_parameter_value(original->label(), QStringLiteral("kept"));

    auto* command = new CopyPMOCommand(nullptr, net.get(), original);
    stack()->push(command);
    auto* copy = dynamic_cast<NetTestAdjustOp*>(command->inq_copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, original);
    // The source has index 0 and the original index 1, so the copy comes last with index 2.
    EXPECT_EQ(net->inq_operation_index(copy), 2);
    EXPECT_EQ(copy->offset()->inq_value(), 17);
    EXPECT_EQ(copy->label()->inq_value(), QStringLiteral("kept"));
    EXPECT_EQ(copy->inq_input_source(0), source);
    EXPECT_EQ(copy->inq_effect(), effect);

    // Undo removes the copy alone; the original keeps its place at index 1.
    stack()->undo();
    EXPECT_EQ(command->inq_copy(), nullptr);
    EXPECT_EQ(net->inq_n_operations(), 2);
    EXPECT_EQ(op_at(1), original);

    stack()->redo();
    ASSERT_NE(command->inq_copy(), nullptr);
    // The copy pointer from the first run is gone by now, so the new copy is looked up by its
    // index.
    EXPECT_EQ(adjust_at(2)->offset()->inq_value(), 17);
}

// ---- SetInputCommand ------------------------------------------------------------------------------

TEST_F(SetInputCommandTest, TextNamesBothKindsOrTheDisconnection)
{
    PixelMapOperation* source = add(source_kind);
    NetTestAdjustOp* consumer = add_adjust();
    // Both commands live on the test's own stack and are never run: the text is settled by
    // construction, and the connection is still untouched.
    SetInputCommand connect(nullptr, consumer, source, 0, 0);
    SetInputCommand disconnect(nullptr, consumer, nullptr, 0, 0);
    EXPECT_EQ(connect.text(), QStringLiteral("Connect Test adjust to Test source"));
    EXPECT_EQ(disconnect.text(), QStringLiteral("Disconnect Test adjust"));
}

TEST_F(SetInputCommandTest, UndoReconnectsTheOldSourceAndOutput)
{
    // An operation with two outputs is needed so that the old connection can use output 1. With
    // output 0 on both sides, an undo that forgot the output number would pass unnoticed.
    TestMetaOp two_outputs(9311, 0, 2);
    PixelMapOperation* old_source = add(&two_outputs);
    PixelMapOperation* new_source = add(source_kind);
    NetTestAdjustOp* consumer = add_adjust();
    // The arguments are the source, the consumer's input and the source's output, so input 0 now
    // reads from output 1.
    consumer->set_input(old_source, 0, 1);
    ASSERT_EQ(consumer->inq_input_source_output(0), 1);

    stack()->push(new SetInputCommand(nullptr, consumer, new_source, 0, 0));
    EXPECT_EQ(consumer->inq_input_source(0), new_source);
    EXPECT_EQ(consumer->inq_input_source_output(0), 0);

    stack()->undo();
    EXPECT_EQ(consumer->inq_input_source(0), old_source);
    EXPECT_EQ(consumer->inq_input_source_output(0), 1);

    // A null source means disconnect. The push also discards the undone step above it, so the
    // following undo belongs to this command and must again restore both the source and output 1.
    stack()->push(new SetInputCommand(nullptr, consumer, nullptr, 0, 0));
    EXPECT_EQ(consumer->inq_input_source(0), nullptr);
    stack()->undo();
    EXPECT_EQ(consumer->inq_input_source(0), old_source);
    EXPECT_EQ(consumer->inq_input_source_output(0), 1);
}

// The old source is null here, so undo has to restore an unconnected input, and redo has to find
// the source again.
TEST_F(SetInputCommandTest, UndoOfAFirstConnectionDisconnects)
{
    PixelMapOperation* source = add(source_kind);
    NetTestAdjustOp* consumer = add_adjust();
    stack()->push(new SetInputCommand(nullptr, consumer, source, 0, 0));
    EXPECT_EQ(consumer->inq_input_source(0), source);
    stack()->undo();
    EXPECT_EQ(consumer->inq_input_source(0), nullptr);
    stack()->redo();
    EXPECT_EQ(consumer->inq_input_source(0), source);
}

TEST_F(SetInputCommandTest, NetsThatAreGoneReadAsNothing)
{
    // The source lives in a second net, so it can disappear while the command and the consumer
    // remain.
    auto other = std::make_unique<OperationNet>("other", 1);
    PixelMapOperation* foreign_source = add(source_kind, other.get());
    NetTestAdjustOp* consumer = add_adjust();
    SetInputCommand connect(nullptr, consumer, foreign_source, 0, 0);
    connect.redo();
    EXPECT_EQ(consumer->inq_input_source(0), foreign_source);

    // Destroying the other net already empties the input. The undo puts back the earlier state,
    // which was also unconnected, and the redo looks for a source that no longer exists and must
    // leave the input empty instead of using a stale pointer.
    other.reset();
    EXPECT_EQ(consumer->inq_input_source(0), nullptr);
    connect.undo();
    connect.redo();
    EXPECT_EQ(consumer->inq_input_source(0), nullptr);

    // The consumer's own net going: the command finds nothing to change.
    PixelMapOperation* source = add(source_kind);
    SetInputCommand reconnect(nullptr, consumer, source, 0, 0);
    // From here the consumer is gone as well, so there is nothing left to compare. The test passes
    // if redo and undo both return without touching the deleted operations.
    net.reset();
    reconnect.redo();
    reconnect.undo();
}

// ---- Effect sentinel, type and operation -----------------------------------------------------------

TEST_F(EffectCommandsTest, SentinelMovesAndComesBack)
{
    // Both sides run through the same steps. The four coordinates differ, so a command that moved
    // the wrong sentinel, or both, fails on the untouched point.
    for (bool is_input : {true, false}) {
        SCOPED_TRACE(is_input ? "input" : "output");
        net = std::make_unique<OperationNet>("sentinels", 1);
        Effect* effect = add_effect(QStringLiteral("Look"), nullptr, nullptr, 1);
        effect->set_input_sentinel(1, 2);
        effect->set_output_sentinel(3, 4);
        const ZIntPoint old_point = is_input ? ZIntPoint(1, 2) : ZIntPoint(3, 4);
        const ZIntPoint untouched = is_input ? ZIntPoint(3, 4) : ZIntPoint(1, 2);
        // Reads the effect anew at each call, so the same lambda serves before and after undo. Its
        // argument picks the side; !is_input is the side that must not move.
        auto point = [&](bool input_side) {
            return input_side ? effect->inq_input_sentinel() : effect->inq_output_sentinel();
        };

        stack()->push(new SetEffectSentinelLocationCommand(nullptr, net.get(), is_input, 0, 50, 60));
        EXPECT_EQ(point(is_input), ZIntPoint(50, 60));
        EXPECT_EQ(point(!is_input), untouched);
        stack()->undo();
        EXPECT_EQ(point(is_input), old_point);
        EXPECT_EQ(point(!is_input), untouched);
    }
}

TEST_F(EffectCommandsTest, TypeChangesAndComesBack)
{
    Effect* effect = add_effect(QStringLiteral("Look"), nullptr, nullptr, 3);
    stack()->push(new SetEffectTypeCommand(nullptr, net.get(), 0, Effect::custom_type));
    EXPECT_EQ(effect->inq_type(), Effect::custom_type);
    // The shown name follows the type: for the custom type it is a fixed text, although the effect
    // itself is named Look.
    EXPECT_EQ(effect->inq_display_name(), QStringLiteral("Custom Effect"));
    stack()->undo();
    EXPECT_EQ(effect->inq_type(), 3);
    stack()->redo();
    EXPECT_EQ(effect->inq_type(), Effect::custom_type);
}

TEST_F(EffectCommandsTest, EffectOperationFollowsRecreatedOperations)
{
    PixelMapOperation* first = add(source_kind);
    Effect* effect = add_effect(QStringLiteral("Sky look"), nullptr, first, 1);

    auto* create = new CreatePMOCommand(nullptr, net.get(), adjust_kind, 0, 0, nullptr);
    stack()->push(create);
    // Built after the creation has been pushed, since the operation it is to name does not exist
    // before that.
    auto* change = new SetEffectOpCommand(nullptr, false, net.get(), 0, create->inq_operation());
    EXPECT_EQ(change->text(), QStringLiteral("Change Sky look effect's output"));
    stack()->push(change);
    EXPECT_EQ(effect->inq_output(), create->inq_operation());

    stack()->undo();
    EXPECT_EQ(effect->inq_output(), first);
    // This second undo deletes the operation that the change command was given. The two redos then
    // create a new one and set it as the output, so the command has to find the operation again
    // and cannot keep the pointer.
    stack()->undo();
    stack()->redo();
    stack()->redo();
    ASSERT_NE(create->inq_operation(), nullptr);
    EXPECT_EQ(effect->inq_output(), create->inq_operation());

    // Built only for its text and never run; a null operation is enough for that.
    SetEffectOpCommand input_side(nullptr, true, net.get(), 0, nullptr);
    EXPECT_EQ(input_side.text(), QStringLiteral("Change Sky look effect's input"));
}

TEST_F(EffectCommandsTest, CreateEffectAppendsAndUndoRemovesTheLast)
{
    // With one effect already present, the new one must appear at index 1, and undo must leave
    // index 0 alone.
    add_effect(QStringLiteral("First"), nullptr, nullptr, 1);
    auto* command = new CreateEffectCommand(nullptr, net.get(), QStringLiteral("Sky look"), 4);
    EXPECT_EQ(command->text(), QStringLiteral("Add Sky look"));
    stack()->push(command);
    ASSERT_EQ(net->inq_n_effects(), 2);
    Effect* created = net->inq_effect(1);
    EXPECT_EQ(created, command->inq_effect());
    EXPECT_EQ(created->inq_name(), QStringLiteral("Sky look"));
    EXPECT_EQ(created->inq_type(), 4);
    EXPECT_EQ(created->inq_input(), nullptr);
    EXPECT_EQ(created->inq_output(), nullptr);

    stack()->undo();
    ASSERT_EQ(net->inq_n_effects(), 1);
    EXPECT_EQ(net->inq_effect(0)->inq_name(), QStringLiteral("First"));
    EXPECT_EQ(command->inq_effect(), nullptr);
    stack()->redo();
    ASSERT_EQ(net->inq_n_effects(), 2);
    EXPECT_EQ(net->inq_effect(1)->inq_name(), QStringLiteral("Sky look"));

    // An effect appended outside the history is not the command's to take.
    Effect* outside = add_effect(QStringLiteral("Outside"), nullptr, nullptr, 1);
    stack()->undo();
    ASSERT_EQ(net->inq_n_effects(), 2);
    EXPECT_EQ(net->inq_effect(0)->inq_name(), QStringLiteral("First"));
    EXPECT_EQ(net->inq_effect(1), outside);
}

// ---- SetOwningEffectCommand -----------------------------------------------------------------------

TEST_F(SetOwningEffectCommandTest, MovesBetweenEffectsAndOut)
{
    Effect* first = add_effect(QStringLiteral("First"), nullptr, nullptr, 1);
    Effect* second = add_effect(QStringLiteral("Second"), nullptr, nullptr, 1);
    NetTestAdjustOp* op = add_adjust();
    op->set_effect(first);

    auto* command = new SetOwningEffectCommand(nullptr, op, second);
    EXPECT_EQ(command->text(), QStringLiteral("Set Owning Effect"));
    stack()->push(command);
    EXPECT_EQ(op->inq_effect(), second);
    stack()->undo();
    EXPECT_EQ(op->inq_effect(), first);

    // A null effect takes the operation out of any effect. The push replaces the undone step, so
    // this undo returns to the first effect and not the second.
    stack()->push(new SetOwningEffectCommand(nullptr, op, nullptr));
    EXPECT_EQ(op->inq_effect(), nullptr);
    stack()->undo();
    EXPECT_EQ(op->inq_effect(), first);
}

// ---- SetPMOLocationCommand ------------------------------------------------------------------------

TEST_F(SetPMOLocationCommandTest, UndoReturnsToTheLocationFromJustBeforeRedo)
{
    NetTestAdjustOp* op = add_adjust();
    op->set_location(ZIntPoint(1, 1));
    // Built while the operation is at (1, 1), but undo leads to (7, 7): the old location is taken
    // when redo runs, not when the command is constructed.
    auto* command = new SetPMOLocationCommand(nullptr, op, 5, 5);
    // Moved by someone else between construction and the first run.
    net->assign_location(op, 7, 7);
    stack()->push(command);
    EXPECT_EQ(op->inq_location(), ZIntPoint(5, 5));
    stack()->undo();
    EXPECT_EQ(op->inq_location(), ZIntPoint(7, 7));

    // The move to (9, 9) is made without a command, so the undone step can still be redone. That
    // redo takes (9, 9) as the location to return to and replaces the (7, 7) of the first run.
    net->assign_location(op, 9, 9);
    stack()->redo();
    EXPECT_EQ(op->inq_location(), ZIntPoint(5, 5));
    stack()->undo();
    EXPECT_EQ(op->inq_location(), ZIntPoint(9, 9));
}

// ---- DeleteEffectCommand --------------------------------------------------------------------------

TEST_F(DeleteEffectCommandTest, CustomEffectComesBackAtItsPlace)
{
    PixelMapOperation* in = add(source_kind);
    NetTestAdjustOp* out = add_adjust();
    NetTestAdjustOp* other = add_adjust();
    // An effect on either side of the deleted one makes its index matter: undo must insert it at 1
    // and not append it.
    add_effect(QStringLiteral("Before"), nullptr, nullptr, 1);
    Effect* sky = add_effect(QStringLiteral("Sky look"), in, out, Effect::custom_type);
    add_effect(QStringLiteral("After"), nullptr, nullptr, 1);
    sky->set_input_sentinel(10, 11);
    sky->set_output_sentinel(20, 21);
    out->set_effect(sky);
    // An operation in another effect shows that only the members of the deleted effect lose their
    // owner, here and after undo.
    other->set_effect(net->inq_effect(0));

    auto* command = new DeleteEffectCommand(nullptr, net.get(), sky, 1);
    // The text uses the display name, so for a custom effect it reads Custom Effect and not the
    // name it was given.
    EXPECT_EQ(command->text(), QStringLiteral("Delete Custom Effect effect"));
    stack()->push(command);
    ASSERT_EQ(net->inq_n_effects(), 2);
    EXPECT_EQ(net->inq_effect(1)->inq_name(), QStringLiteral("After"));
    // No operation is left naming the deleted effect.
    EXPECT_EQ(out->inq_effect(), nullptr);
    EXPECT_EQ(other->inq_effect(), net->inq_effect(0));

    stack()->undo();
    ASSERT_EQ(net->inq_n_effects(), 3);
    // The old Effect object was deleted, so all checks go through the new one. It carries the
    // display name from now on; the type, both operations, both sentinels and the membership of
    // out return as they were.
    Effect* back = net->inq_effect(1);
    EXPECT_EQ(back->inq_name(), QStringLiteral("Custom Effect"));
    EXPECT_EQ(back->inq_type(), Effect::custom_type);
    EXPECT_EQ(back->inq_input(), in);
    EXPECT_EQ(back->inq_output(), out);
    EXPECT_EQ(back->inq_input_sentinel(), ZIntPoint(10, 11));
    EXPECT_EQ(back->inq_output_sentinel(), ZIntPoint(20, 21));
    EXPECT_EQ(out->inq_effect(), back);
    EXPECT_EQ(other->inq_effect(), net->inq_effect(0));

    stack()->redo();
    EXPECT_EQ(net->inq_n_effects(), 2);
    EXPECT_EQ(out->inq_effect(), nullptr);
}

TEST_F(DeleteEffectCommandTest, EffectWithoutOperationsComesBackWithout)
{
    // Without input and output there is nothing to find again, so undo must bring back null on
    // both sides. This type keeps the effect's own name, unlike the custom type above.
    Effect* effect = add_effect(QStringLiteral("Bare"), nullptr, nullptr, 2);
    stack()->push(new DeleteEffectCommand(nullptr, net.get(), effect, 0));
    EXPECT_EQ(net->inq_n_effects(), 0);
    stack()->undo();
    ASSERT_EQ(net->inq_n_effects(), 1);
    EXPECT_EQ(net->inq_effect(0)->inq_name(), QStringLiteral("Bare"));
    EXPECT_EQ(net->inq_effect(0)->inq_input(), nullptr);
    EXPECT_EQ(net->inq_effect(0)->inq_output(), nullptr);
}

// ---- Component commands ---------------------------------------------------------------------------

TEST_F(ComponentCommandsTest, AddTakesOrRaisesTheNextId)
{
    struct Case {
        int id_argument;
        int expected_id;
        int expected_next_after_redo;
    };
    const Case cases[] = {
        {0, 5, 6},   // a new id: the net's next one
        {9, 9, 10},  // above the counter: the counter follows
        {3, 3, 5},   // below the counter: the counter stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id_argument);
        // Each case starts with 5 as the next id, so the three arguments are a request for a new
        // id, one above the counter and one below it.
        net = std::make_unique<OperationNet>("components", 5);
        auto* command = new AddComponentCommand(nullptr, net.get(), QStringLiteral("Sky"), true, c.id_argument);
        // The id is settled when the command is built, before the push, so a caller can use it at
        // once.
        EXPECT_EQ(command->inq_id(), c.expected_id);
        stack()->push(command);
        EXPECT_EQ(net->inq_component_name(c.expected_id), QStringLiteral("Sky"));
        EXPECT_TRUE(net->inq_component_flag(c.expected_id));
        EXPECT_EQ(net->inq_next_component_id(), c.expected_next_after_redo);

        stack()->undo();
        EXPECT_FALSE(net->inq_component_names().contains(c.expected_id));
        // Undo resets the counter to 5 even where id 9 had raised it to 10. Otherwise an undone
        // component would leave a gap in the ids.
        EXPECT_EQ(net->inq_next_component_id(), 5);
        stack()->redo();
        EXPECT_EQ(net->inq_component_name(c.expected_id), QStringLiteral("Sky"));
    }
}

TEST_F(ComponentCommandsTest, RemovedComponentComesBackWithItsFlag)
{
    net->insert_component(QStringLiteral("Sky"), 3, true);
    net->insert_component(QStringLiteral("Ground"), 4, false);
    // Set apart from the ids in use, 3 and 4, so that the check at the end shows the counter
    // survives removing and restoring a component.
    net->set_next_component_id(6);

    auto* command = new RemoveComponentCommand(nullptr, net.get(), QStringLiteral("Sky"), 3);
    stack()->push(command);
    EXPECT_FALSE(net->inq_component_names().contains(3));
    EXPECT_EQ(net->inq_component_id(QStringLiteral("Ground")), 4);

    stack()->undo();
    EXPECT_EQ(net->inq_component_name(3), QStringLiteral("Sky"));
    // Looked up in both directions, by id and by name, since the component has to return under its
    // old id for anything that refers to it by number.
    EXPECT_EQ(net->inq_component_id(QStringLiteral("Sky")), 3);
    EXPECT_TRUE(net->inq_component_flag(3));
    EXPECT_EQ(net->inq_next_component_id(), 6);
}

// ---- SetInitScriptCommand -------------------------------------------------------------------------

TEST_F(SetInitScriptCommandTest, ExchangesAndClearsTheTakenMark)
{
    NetTestAdjustOp* op = add_adjust();
    op->set_init_script(QStringLiteral("old"));
    // Marked as taken beforehand, so the check after the push can tell that storing a new script
    // cleared the mark.
    op->set_init_script_taken(true);

    auto* command = new SetInitScriptCommand(nullptr, op, QStringLiteral("new"));
    EXPECT_EQ(command->text(), GroupCommand::inq_hidden_child_text());
    EXPECT_EQ(command->text(),
              QStringLiteral("Internal error: delete command should always be in a macro, so this shouldn't be seen"));
    EXPECT_EQ(command->text().size(), 85);
    stack()->push(command);
    EXPECT_EQ(op->inq_init_script(), QStringLiteral("new"));
    EXPECT_FALSE(op->is_init_script_taken());

    // Marked again so that undo is tested as well: a script put back by undo counts as not yet
    // taken, just like a new one.
    op->set_init_script_taken(true);
    stack()->undo();
    EXPECT_EQ(op->inq_init_script(), QStringLiteral("old"));
    EXPECT_FALSE(op->is_init_script_taken());
    stack()->redo();
    EXPECT_EQ(op->inq_init_script(), QStringLiteral("new"));
}

// ---- Record-reading commands ----------------------------------------------------------------------

// What the op-net reader does for one record in its undoable mode: a group
// holding the creation and the reads, each run as it is made.
TEST_F(RecordCommandsTest, RecordIsReadOnceAndReplayedIntoTheRecreatedOperation)
{
    ZData record;
    {
        // The inner block ends the writer and the prototype before the reader is opened on the
        // same data.
        ZWMemory out(record);
        // The order of writing is the order in which the commands read below: the own data first,
        // then the gain. A swap on one side alone would make each read the other's bytes.
        out.write_int32(4242);  // the operation's own data
        DataAdjustOp prototype(&data_kind);
        prototype.gain()->set_value(2.5f);
        prototype.gain()->write(out);
        out.write_int32(0x5EED);  // the next record starts here
    }
    ZRMemory in(record);

    auto* group = new GroupCommand(QStringLiteral("Load"));
    auto* create = new CreatePMOCommand(group, net.get(), &data_kind, 0, 0, nullptr);
    // Each command runs as soon as it is made, because the next one needs its result: the reads
    // need the operation, and each read leaves the stream where the next begins.
    create->redo();
    auto* op = static_cast<DataAdjustOp*>(create->inq_operation());
    (new ReadNonParamDataCommand(group, op, &in))->redo();
    // The last parameter read is the gain, so its stored index is the highest one and is what
    // parameters_loaded must receive.
    const int gain_index = op->inq_stored_parameter_index(op->gain());
    ASSERT_GE(gain_index, 0);
    (new ReadParamCommand(group, op->gain(), &in))->redo();
    (new ParametersLoadedCommand(group, op, gain_index))->redo();
    // The children have already run. The group's first redo, made by this push, must skip them, or
    // the reads would eat into the next record.
    stack()->push(group);

    EXPECT_EQ(op->data, 4242);
    EXPECT_EQ(op->gain()->inq_value(), 2.5f);
    EXPECT_EQ(op->loaded, std::vector<int>{gain_index});
    // Exactly the record's bytes were taken, and only once: the push ran nothing again.
    EXPECT_EQ(in.inq_available(), 4);

    // The first undo is the moment when the read commands save what they will replay, so it has to
    // happen before the creation is undone and the operation deleted.
    stack()->undo();
    EXPECT_EQ(net->inq_n_operations(), 0);
    stack()->redo();
    // A new object, whose loaded list starts empty. A single entry in it therefore means that the
    // redo announced the parameters exactly once.
    auto* again = static_cast<DataAdjustOp*>(create->inq_operation());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->data, 4242);
    EXPECT_EQ(again->gain()->inq_value(), 2.5f);
    EXPECT_EQ(again->loaded, std::vector<int>{gain_index});
    // The 4 bytes of the next record are still unread, so the redo took its values from the
    // commands and not from the stream.
    EXPECT_EQ(in.inq_available(), 4);
}

TEST_F(RecordCommandsTest, FirstUndoCapturesAndLaterUndosKeepTheCapture)
{
    ZData record;
    {
        ZWMemory out(record);
        DataAdjustOp prototype(&data_kind);
        prototype.offset()->set_value(11);
        prototype.offset()->write(out);
        // This int serves twice: it shows that the parameter read stops at its own end, and later
        // it is the data that the second command reads.
        out.write_int32(4242);
    }
    ZRMemory in(record);
    auto* op = static_cast<DataAdjustOp*>(add(&data_kind));

    stack()->push(new ReadParamCommand(nullptr, op->offset(), &in));
    EXPECT_EQ(op->offset()->inq_value(), 11);
    ASSERT_EQ(in.inq_available(), 4);

    // Undo does not restore the 11 that was read, nor the default; it saves the 21 it finds and
    // leaves it in place. Redo then writes the 21 back.
    net->apply_parameter_value(op->offset(), 21);
    stack()->undo();
    EXPECT_EQ(op->offset()->inq_value(), 21);  // nothing restored
    stack()->redo();
    EXPECT_EQ(op->offset()->inq_value(), 21);

    // Neither 31 nor 41 may survive. The second undo keeps the 21 already saved, and the redo
    // writes it over the 41.
    net->apply_parameter_value(op->offset(), 31);
    stack()->undo();  // keeps the 21 captured first
    net->apply_parameter_value(op->offset(), 41);
    stack()->redo();
    EXPECT_EQ(op->offset()->inq_value(), 21);
    EXPECT_EQ(in.inq_available(), 4);

    // The same rule for the operation's own data.
    stack()->push(new ReadNonParamDataCommand(nullptr, op, &in));
    EXPECT_EQ(op->data, 4242);
    EXPECT_EQ(in.inq_available(), 0);
    // The numbers follow the same path as above: 7 is saved by the first undo, 8 is overwritten by
    // the redo, and 9 and 10 are not kept because a copy already exists.
    op->data = 7;
    stack()->undo();
    EXPECT_EQ(op->data, 7);
    op->data = 8;
    stack()->redo();
    EXPECT_EQ(op->data, 7);
    op->data = 9;
    stack()->undo();
    op->data = 10;
    stack()->redo();
    EXPECT_EQ(op->data, 7);
}

// ---- GeneralSetParamCommand -----------------------------------------------------------------------

TEST_F(GeneralSetParamCommandTest, RestoresCreationValueAndTheLaterChange)
{
    // The members are functions of the operation and not pointers into it, because each case
    // builds its own net and operation long after this table was made.
    struct Case {
        const char* name;
        std::function<Parameter*(NetTestAdjustOp*)> parameter;
        std::function<void(OperationNet*, NetTestAdjustOp*)> change;
        std::function<bool(NetTestAdjustOp*)> is_original;
        std::function<bool(NetTestAdjustOp*)> is_changed;
    };
    const std::vector<Case> cases = {
        {"int",
         [](NetTestAdjustOp* op) { return op->offset(); },
         [](OperationNet* n, NetTestAdjustOp* op) { n->apply_parameter_value(op->offset(), 42); },
         [](NetTestAdjustOp* op) { return op->offset()->inq_value() == 0; },
         [](NetTestAdjustOp* op) { return op->offset()->inq_value() == 42; }},
        {"string",
         [](NetTestAdjustOp* op) { return op->label(); },
         [](OperationNet* n, NetTestAdjustOp* op) { n->apply_parameter_value(op->label(), QStringLiteral("sky")); },
         [](NetTestAdjustOp* op) { return op->label()->inq_value() == QStringLiteral("label"); },
         [](NetTestAdjustOp* op) { return op->label()->inq_value() == QStringLiteral("sky"); }},
        {"colour",
         [](NetTestAdjustOp* op) { return op->tint(); },
         [](OperationNet* n, NetTestAdjustOp* op) { n->apply_parameter_value(op->tint(), ZF_Pixel(0.25f, 0.5f, 0.75f, 1)); },
         [](NetTestAdjustOp* op) { return !(op->tint()->inq_value() == ZF_Pixel(0.25f, 0.5f, 0.75f, 1)); },
         [](NetTestAdjustOp* op) { return op->tint()->inq_value() == ZF_Pixel(0.25f, 0.5f, 0.75f, 1); }},
        {"switch",
         [](NetTestAdjustOp* op) { return op->apply(); },
         [](OperationNet* n, NetTestAdjustOp* op) { n->apply_parameter_value(op->apply(), false); },
         [](NetTestAdjustOp* op) { return op->apply()->inq_value(); },
         [](NetTestAdjustOp* op) { return !op->apply()->inq_value(); }},
    };
    // For each kind of value the command is built before the change and pushed after it. This
    // order matters: the constructor records the value to return to, and the first undo records
    // the changed value for redo.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net = std::make_unique<OperationNet>("general", 1);
        NetTestAdjustOp* op = add_adjust();
        // Guards the case itself: if the default already equalled the new value, the later checks
        // could not tell undo from redo.
        ASSERT_TRUE(c.is_original(op));
        auto* command = new GeneralSetParamCommand(nullptr, c.parameter(op));
        c.change(net.get(), op);
        stack()->push(command);
        EXPECT_TRUE(c.is_changed(op)) << "the first redo must leave the caller's value";

        stack()->undo();
        EXPECT_TRUE(c.is_original(op));
        stack()->redo();
        EXPECT_TRUE(c.is_changed(op));
        // A second undo shows that the values exchanged by the first round are kept and not used
        // up.
        stack()->undo();
        EXPECT_TRUE(c.is_original(op));
    }
}

// A string's read stores silently, so the observers hear of the restored
// value only through the command's own notification.
TEST_F(GeneralSetParamCommandTest, AnnouncesAtOnceEvenInsideAChange)
{
    NetTestAdjustOp* op = add_adjust();
    auto* command = new GeneralSetParamCommand(nullptr, op->label());
    net->apply_parameter_value(op->label(), QStringLiteral("sky"));
    stack()->push(command);

    // Counted from here on, after the push, so the signals of the change and of the first redo are
    // not included.
    int n_net_signals = 0;
    QObject::connect(net.get(), &OperationNet::parameters_changed, [&n_net_signals] { ++n_net_signals; });
    int n_parameter_signals = 0;
    QObject::connect(op->label(), &Parameter::parameter_changed, [&n_parameter_signals] { ++n_parameter_signals; });
    // With a change open, the net's own reports would wait for end_change. The undo is made inside
    // it, so a count of 1 before the end shows that the command reports directly.
    net->begin_change();
    stack()->undo();
    EXPECT_EQ(op->label()->inq_value(), QStringLiteral("label"));
    EXPECT_EQ(n_parameter_signals, 1);
    EXPECT_EQ(n_net_signals, 1) << "not held back by the open change";
    net->end_change();
}

// ---- BrushCommand ---------------------------------------------------------------------------------

class BrushFixture : public NetCommandsFixture {
protected:
    // The base part comes first, since it makes the net and the source kind used here. The maker
    // is created by hand and not through the kind, because it must be the recording subclass.
    void SetUp() override
    {
        NetCommandsFixture::SetUp();
        PixelMapOperation* source = add(source_kind);
        maker = new RecordingSelectionOp(&selection_kind);
        maker->set_net(net.get(), -1);
        maker->set_input(source, 0, 0);
        net->apply_parameter_value(maker->id(), 3);
        // The brush tests use the container without further checks; a fatal failure in SetUp keeps
        // their bodies from running at all.
        ASSERT_NE(maker->inq_selection_container(), nullptr);
        // Connecting and setting the id may already have caused reports, and the tests compare the
        // whole list.
        maker->notifications.clear();
    }

    std::vector<uint8_t> selection(const ZIntRect& r)
    {
        return container_bytes(maker->inq_selection_container(), r);
    }

    MetaNetTestSelectionOp selection_kind;
    RecordingSelectionOp* maker = nullptr;
};

using BrushCommandTest = BrushFixture;

TEST_F(BrushCommandTest, UndoAndRedoSwapTheStrokeAndAlternateTheFlag)
{
    const ZIntRect rect(4, 4, 12, 10);
    const ZIntRect around(0, 0, 20, 16);
    // A background of 9 over the whole selection lets the test tell restored pixels from cleared
    // ones, which would be 0.
    maker->paint(ZIntRect(0, 0, 64, 48), 9);  // a selection before the stroke
    const std::vector<uint8_t> before = selection(around);

    auto* command = new BrushCommand(nullptr, maker, rect, false, false, QString());
    EXPECT_EQ(command->text(), QStringLiteral("Brush stroke"));
    // The push comes before the painting: its first redo only saves the pixels under the
    // rectangle. Painting first would save the stroke as the state to return to.
    stack()->push(command);
    ASSERT_NE(command->inq_saved(), nullptr);
    maker->paint(rect, 200);
    const std::vector<uint8_t> stroked = selection(around);
    maker->notifications.clear();

    stack()->undo();
    EXPECT_EQ(selection(around), before);
    // After undo the saved map holds the stroke, since the two exchange their pixels. It has its
    // own origin, so the rectangle (4, 4)-(12, 10) is found there at (0, 0)-(8, 6), 48 pixels of
    // 200.
    EXPECT_EQ(container_bytes(command->inq_saved(), ZIntRect(0, 0, 8, 6)), std::vector<uint8_t>(48, 200));
    stack()->redo();
    EXPECT_EQ(selection(around), stroked);
    stack()->undo();
    EXPECT_EQ(selection(around), before);
    // With notify off at construction the flag starts at false and flips with each run: undo
    // false, redo true, undo false.
    EXPECT_EQ(maker->notifications, (std::vector<bool>{false, true, false}));
}

TEST_F(BrushCommandTest, NotifyingStrokeAndOwnText)
{
    const ZIntRect rect(0, 0, 3, 3);
    auto* command = new BrushCommand(nullptr, maker, rect, true, false, QStringLiteral("Erase"));
    EXPECT_EQ(command->text(), QStringLiteral("Erase"));
    stack()->push(command);
    maker->paint(rect, 255);
    maker->notifications.clear();
    stack()->undo();
    stack()->redo();
    // A stroke built with notify on reports true in both directions; there is no alternation as in
    // the test above.
    EXPECT_EQ(maker->notifications, (std::vector<bool>{true, true}));
    EXPECT_EQ(selection(rect), std::vector<uint8_t>(9, 255));
}

TEST_F(BrushCommandTest, LiveMapGivesThePixelsToComeBackTo)
{
    const ZIntRect rect(10, 10, 14, 12);
    // The 77 is written to the live map alone. If undo brings it back, the command, built with its
    // live flag set, saved its pixels from there and not from the selection.
    fill_grey(maker->inq_live_stroke_map(), rect, 77);
    auto* command = new BrushCommand(nullptr, maker, rect, false, true, QString());
    stack()->push(command);
    maker->paint(rect, 200);
    stack()->undo();
    EXPECT_EQ(selection(rect), std::vector<uint8_t>(8, 77));
    stack()->redo();
    EXPECT_EQ(selection(rect), std::vector<uint8_t>(8, 200));
}

TEST_F(BrushCommandTest, RectangleReachingOutsideTheSelectionIsClipped)
{
    // The selection is 64 x 48, so of the 10 x 8 rectangle only 4 x 4 pixels lie inside. Saving
    // and swapping must stay within these 16, or they would reach past the rows of the map.
    const ZIntRect rect(60, 44, 70, 52);
    const ZIntRect inside(60, 44, 64, 48);
    auto* command = new BrushCommand(nullptr, maker, rect, false, false, QString());
    stack()->push(command);
    maker->paint(inside, 120);
    stack()->undo();
    EXPECT_EQ(selection(inside), std::vector<uint8_t>(16, 0));
    stack()->redo();
    EXPECT_EQ(selection(inside), std::vector<uint8_t>(16, 120));
}

// ---- GroupCommand ---------------------------------------------------------------------------------

TEST_F(GroupCommandTest, PushDoesNotRunTheChildrenAgain)
{
    auto* group = new GroupCommand(QStringLiteral("Drag"));
    // QUndoStack tries to merge two commands only if their ids are equal and not -1, so all groups
    // need this one shared id.
    EXPECT_EQ(group->id(), 2);
    auto* first = new CountingCommand(group);
    auto* second = new CountingCommand(group);
    // Run by hand, as an edit in progress does it. The counts of 1 after the push prove that the
    // group's first redo left the children alone, while the later redo runs them and gives 2.
    first->redo();
    second->redo();
    stack()->push(group);
    EXPECT_EQ(first->n_redo, 1);
    EXPECT_EQ(second->n_redo, 1);

    stack()->undo();
    EXPECT_EQ(first->n_undo, 1);
    EXPECT_EQ(second->n_undo, 1);
    stack()->redo();
    EXPECT_EQ(first->n_redo, 2);
    EXPECT_EQ(second->n_redo, 2);
}

TEST_F(GroupCommandTest, MergeRules)
{
    NetTestAdjustOp* op = add_adjust();
    using IntCommand = SetParamCommand<ParameterTyped<int>, int>;
    using FloatCommand = SetParamCommand<ParameterTyped<float>, float>;

    // Builds a group whose children are made by the given steps (never run).
    auto group = [](const QString& text, const std::vector<std::function<void(QUndoCommand*)>>& children) {
        // The steps attach their commands to the group through the parent argument, so the group
        // owns them and they need no further handling here.
        auto* g = new GroupCommand(text);
        for (const auto& make : children)
            make(g);
        return std::unique_ptr<GroupCommand>(g);
    };
    // Returns a step and not a command, because the command needs its parent at construction. The
    // outer call fixes the value, the inner one receives the group.
    auto offset = [op](int v) { return [op, v](QUndoCommand* g) { new IntCommand(op->offset(), v, g); }; };
    auto gain = [op](float v) { return [op, v](QUndoCommand* g) { new FloatCommand(op->gain(), v, g); }; };
    auto moved = [op](QUndoCommand* g) { new SetPMOLocationCommand(g, op, 1, 1); };
    // A group whose drag was released: nothing merges into it any more.
    auto released = [](std::unique_ptr<GroupCommand> g) {
        g->end_merging();
        return g;
    };
    const QString drag = QStringLiteral("Drag");

    struct Case {
        const char* name;
        std::unique_ptr<GroupCommand> a;
        std::unique_ptr<GroupCommand> b;
        bool merges;
    };
    // Merging goes child by child: the text, the count and the order must match, and each pair
    // must be able to merge. Two empty groups have no pair that could object.
    Case cases[] = {
        {"same parameters in order", group(drag, {offset(1), gain(2)}), group(drag, {offset(3), gain(4)}), true},
        {"two empty groups", group(drag, {}), group(drag, {}), true},
        {"other text", group(drag, {offset(1)}), group(QStringLiteral("Move"), {offset(3)}), false},
        {"other child count", group(drag, {offset(1), gain(2)}), group(drag, {offset(3)}), false},
        {"children in another order", group(drag, {offset(1), gain(2)}), group(drag, {gain(4), offset(3)}), false},
        {"child that never merges", group(drag, {moved}), group(drag, {moved}), false},
        {"not a group", group(drag, {}), nullptr, false},
        {"after the earlier drag's release", released(group(drag, {offset(1)})), group(drag, {offset(3)}), false},
        {"two released drags", released(group(drag, {offset(1)})), released(group(drag, {offset(3)})), false},
        {"a released drag after moves", group(drag, {offset(1)}), released(group(drag, {offset(3)})), true},
    };
    const IntCommand lone(op->offset(), 1, nullptr);
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case without a second group is compared with a lone parameter command, which must be
        // refused although it has the kind of a child that would merge.
        const QUndoCommand* other = c.b ? static_cast<const QUndoCommand*>(c.b.get()) : &lone;
        // Read before the merge, because mergeWith may change it and the last check needs the
        // earlier state. That check looks at c.b only if the case merges, so the null one is never
        // used.
        const bool ended_before = c.a->has_merging_ended();
        // The question is asked first and must give the same answer as the merge itself, which a
        // caller may rely on to decide beforehand.
        EXPECT_EQ(c.a->can_merge_with(other), c.merges);
        EXPECT_EQ(c.a->mergeWith(other), c.merges);
        // Taking in a released drag ends the merging of the step it joins.
        EXPECT_EQ(c.a->has_merging_ended(), ended_before || (c.merges && c.b->has_merging_ended()));
    }
}

TEST_F(GroupCommandTest, MergedGroupsUndoToTheFirstAndRedoToTheLast)
{
    NetTestAdjustOp* op = add_adjust();
    using IntCommand = SetParamCommand<ParameterTyped<int>, int>;
    using FloatCommand = SetParamCommand<ParameterTyped<float>, float>;
    const float gain_before = op->gain()->inq_value();

    for (int step = 1; step <= 3; ++step) {
        auto* group = new GroupCommand(QStringLiteral("Drag"));
        (new IntCommand(op->offset(), step * 10, group))->redo();
        (new FloatCommand(op->gain(), gain_before + static_cast<float>(step), group))->redo();
        // From the second round on, the stack merges the group into the one on top and deletes it,
        // so the pointer must not be used after the push.
        stack()->push(group);
    }
    EXPECT_EQ(stack()->count(), 1);
    // Still two children, not six: each new value was taken over by the child that already stood
    // at its place.
    EXPECT_EQ(stack()->command(0)->childCount(), 2);
    EXPECT_EQ(op->offset()->inq_value(), 30);

    // One undo goes back past all three steps, to the offset 0 and the gain from before the first.
    // The redo jumps to the last values, 30 and the gain plus 3, without passing through 10 and
    // 20.
    stack()->undo();
    EXPECT_EQ(op->offset()->inq_value(), 0);
    EXPECT_EQ(op->gain()->inq_value(), gain_before);
    stack()->redo();
    EXPECT_EQ(op->offset()->inq_value(), 30);
    EXPECT_EQ(op->gain()->inq_value(), gain_before + 3.0f);
}

}  // namespace

// ---- Serial numbers -----------------------------------------------------------------------------

TEST(MergableCommandSerialTest, EveryCommandHasANewerSerialThanTheOnesBefore)
{
    // The null operation is enough, since the commands are built and never run; the serial number
    // is given out during construction.
    BrushCommand first(nullptr, nullptr, ZIntRect(0, 0, 1, 1), false, false, QString());
    BrushCommand second(nullptr, nullptr, ZIntRect(0, 0, 1, 1), false, false, QString());
    MergableCommand third;
    EXPECT_GT(first.inq_serial(), 0u);
    EXPECT_GT(second.inq_serial(), first.inq_serial());
    // The third command is of the base class, so the growing number shows that one counter serves
    // all kinds of command and not one for each class.
    EXPECT_GT(third.inq_serial(), second.inq_serial());
}
