// Operation snapshots: deleting an operation and taking one from another
// net, undone and redone, must bring the operation back exactly as it was.
#include "tests/operations/core/support/NoteTestKind.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/commands/CopyPMOFromNetCommand.h"
#include "operations/core/commands/DeletePMOCommand.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/net/Effect.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"

#include <QPointer>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

// Creates an operation through the registry and puts it in the net. Index -1 appends, so the order
// of the add_op calls in a fixture decides the indices the tests check later. The id must be
// registered as an Op: with any other type the cast yields nullptr, which the callers dereference
// without checking.
template <typename Op>
Op* add_op(OperationNet& net, OpTypeId id)
{
    PixelMapOperation* op = OpRegistry::instance().find(id)->create_operation();
    op->set_net(&net, -1);
    return dynamic_cast<Op*>(op);
}

// The QByteArray constructor makes a deep copy, so the result stays valid after the ZData is
// rewritten or destroyed. The tests rely on this when they compare bytes taken before a deletion
// with bytes taken after it.
QByteArray to_bytes(const ZData& data)
{
    return QByteArray(reinterpret_cast<const char*>(data.inq_data()), data.inq_size());
}

// What the operation's own record holds: kind, placement, script, data and
// stored parameters, its links, effect membership and location.
QByteArray snapshot_of(PixelMapOperation* op)
{
    ZData buffer;
    OpWriter::write_snapshot(op, buffer);
    return to_bytes(buffer);
}

// Empty stands for a null operation or a failed render. Two failed renders would therefore compare
// equal, so a caller must check that its reference bytes are not empty before comparing against
// them.
QByteArray rendered_bytes(PixelMapOperation* op)
{
    if (!op || !op->render_output(0, 0, nullptr))
        return {};
    return net_test_output_bytes(op, 0);
}

// A note with everything an operation can carry.
void fill_note(NoteTestOp* note, int seed)
{
    // The seed makes one note recognisable from another: seed 30 gives offset 30, "label 30",
    // "data 30" and "script 30". Apply and gain are the same for every seed.
    note->apply()->set_value(true);
    note->offset()->set_value(seed);
    note->gain()->set_value(0.75f);
    note->label()->set_value(QStringLiteral("label %1").arg(seed));
    note->note = QStringLiteral("data %1").arg(seed);
    note->set_stamp(4, 3, seed);
    note->set_init_script(QStringLiteral("script %1").arg(seed));
}

// Depth-first search that tests the command itself before its children, so it works on a macro as
// well as on a bare command. It returns the first match, or nullptr when the tree holds none.
template <typename Command>
Command* find_child(const QUndoCommand* command)
{
    if (auto* found = dynamic_cast<const Command*>(command))
        return const_cast<Command*>(found);
    for (int i = 0; i < command->childCount(); ++i)
        if (Command* found = find_child<Command>(command->child(i)))
            return found;
    return nullptr;
}

class OperationSnapshotTest : public ::testing::Test {
protected:
    // Runs before each test, because add_op can only create kinds the registry already knows.
    // Registration must therefore tolerate being repeated within one process.
    void SetUp() override { register_note_test_kinds(); }
};

// Five operations: a source (0), an adjust (1), the note (2) that gets
// deleted, an adjust (3) reading the note, and a merge (4) reading 3 and the
// note; one effect from 0 to 4 whose members are 1 to 4.
struct FiveOperations {
    // Builds the graph directly on the net. The struct keeps a reference and raw pointers, so it
    // must not outlive the net, and a pointer to a deleted operation dangles: after a deletion,
    // look the note up again by index.
    explicit FiveOperations(OperationNet& net) : net(net)
    {
        source = add_op<NetTestSourceOp>(net, NetTestIds::source);
        first = add_op<NetTestAdjustOp>(net, NetTestIds::adjust);
        note = add_op<NoteTestOp>(net, NoteTestIds::note);
        after = add_op<NetTestAdjustOp>(net, NetTestIds::adjust);
        merge = add_op<NetTestMergeOp>(net, NetTestIds::merge);
        first->set_input(source, 0, 0);
        first->apply()->set_value(true);
        first->offset()->set_value(9);
        note->set_input(first, 0, 0);
        fill_note(note, 30);
        after->set_input(note, 0, 0);
        after->apply()->set_value(true);
        after->invert()->set_value(true);
        merge->set_input(after, 0, 0);
        // The note feeds the merge directly as input 1 and also through the inverting adjust as
        // input 0, so a deletion has two readers to disconnect and an undo has two to reconnect.
        merge->set_input(note, 1, 0);
        merge->opacity()->set_value(0.5f);
        effect = new Effect(QStringLiteral("Look"), source, merge, 0);
        net.append_effect(effect);
        // The source is where the effect starts but is not a member, so it is left out here.
        for (PixelMapOperation* op : net.inq_operations())
            if (op != source)
                net.assign_owning_effect(op, effect);
        net.assign_location(note, 44, -12);
    }

    OperationNet& net;
    NetTestSourceOp* source;
    NetTestAdjustOp* first;
    NoteTestOp* note;
    NetTestAdjustOp* after;
    NetTestMergeOp* merge;
    Effect* effect;
};

TEST_F(OperationSnapshotTest, UndoingTheDeletionBringsTheOperationBackAtItsIndex)
{
    OperationNet net("Five", 1);
    FiveOperations five(net);
    const QByteArray before = snapshot_of(five.note);
    const ZIntPoint placement = five.note->inq_placement();
    const QByteArray pixels = rendered_bytes(five.merge);
    // Guards the pixel comparison at the end, which would pass without meaning if both renders
    // came out empty.
    ASSERT_FALSE(pixels.isEmpty());
    QUndoStack* stack = net.inq_undo_stack();
    // Marks the state before the deletion as the saved one. Undoing the deletion must lead back to
    // exactly this position on the stack.
    stack->setClean();

    // A QPointer turns null when its object is destroyed. This shows that the deletion really
    // frees the note, so what undo brings back has to be a new object built from the record.
    QPointer<PixelMapOperation> deleted = five.note;
    net.remove_operation(five.note);
    ASSERT_TRUE(deleted.isNull());
    ASSERT_EQ(net.inq_n_operations(), 4);
    EXPECT_EQ(net.inq_operation(2), five.after);
    EXPECT_EQ(net.inq_operation(3), five.merge);
    // Undo only moves the position in the stack and leaves the count alone, so a different count
    // afterwards would mean that restoring had pushed a command of its own.
    const int n_commands = stack->count();

    net.undo();
    ASSERT_EQ(net.inq_n_operations(), 5);
    auto* back = dynamic_cast<NoteTestOp*>(net.inq_operation(2));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(net.inq_operation(3), five.after);
    EXPECT_EQ(net.inq_operation(4), five.merge);
    // Kind, placement, script, data, stored parameters, sources, effect and
    // location are all in the operation's own record.
    EXPECT_EQ(snapshot_of(back), before);
    EXPECT_EQ(back->inq_placement(), placement);
    EXPECT_EQ(back->inq_input_source(0), five.first);
    EXPECT_EQ(back->inq_effect(), five.effect);
    EXPECT_EQ(back->note, QStringLiteral("data 30"));
    EXPECT_EQ(back->inq_init_script(), QStringLiteral("script 30"));
    // The macro's other commands reconnected the readers to it.
    EXPECT_EQ(five.after->inq_input_source(0), back);
    EXPECT_EQ(five.merge->inq_input_source(1), back);
    EXPECT_EQ(rendered_bytes(five.merge), pixels);
    // Membership came back with the record, not through a new command, and
    // the restore did not claim that the state it left is a saved one.
    EXPECT_EQ(stack->count(), n_commands);
    EXPECT_TRUE(stack->isClean());
    EXPECT_EQ(stack->cleanIndex(), 0);
}

TEST_F(OperationSnapshotTest, SnapshotIsTakenOnceAndServesEveryUndo)
{
    OperationNet net("Five", 1);
    FiveOperations five(net);
    const QByteArray before = snapshot_of(five.note);
    net.remove_operation(five.note);
    // The deletion was pushed last, so its macro is the top entry. The stack owns it and keeps it
    // through undo and redo, which keeps the pointers taken from it valid as long as nothing new
    // is pushed after an undo.
    const QUndoCommand* macro = net.inq_undo_stack()->command(net.inq_undo_stack()->count() - 1);
    ASSERT_NE(macro, nullptr);
    DeletePMOCommand* command = find_child<DeletePMOCommand>(macro);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->inq_index(), 2);
    EXPECT_EQ(to_bytes(command->inq_snapshot()), before);
    // Remembers where the buffer lies, so that a snapshot written again into new memory is
    // noticed.
    const uint8_t* kept = command->inq_snapshot().inq_data();

    net.undo();
    PixelMapOperation* first_back = net.inq_operation(2);
    // Changing the restored operation must not reach the snapshot: a redo
    // deletes it without writing it again.
    dynamic_cast<NoteTestOp*>(first_back)->offset()->set_value(-40);
    net.redo();
    EXPECT_EQ(net.inq_n_operations(), 4);
    // Address and content are checked together: rewriting in place could keep the address, but
    // would then store the offset -40 instead of 30.
    EXPECT_EQ(command->inq_snapshot().inq_data(), kept);
    EXPECT_EQ(to_bytes(command->inq_snapshot()), before);

    // The redo destroyed the object behind first_back, so the note is fetched by index again. Its
    // offset is 30 from the snapshot, not the -40 set in between.
    net.undo();
    EXPECT_EQ(snapshot_of(net.inq_operation(2)), before);
    EXPECT_EQ(dynamic_cast<NoteTestOp*>(net.inq_operation(2))->offset()->inq_value(), 30);
}

TEST_F(OperationSnapshotTest, DeleteCommandOnItsOwnRestoresSourcesButNotReaders)
{
    OperationNet net("Five", 1);
    FiveOperations five(net);
    const QByteArray before = snapshot_of(five.note);
    net.begin_macro(QStringLiteral("Remove"));
    // Pushed without the commands that remove_operation adds for the readers, so the macro holds
    // nothing that could reconnect them on undo.
    net.push_command(new DeletePMOCommand(nullptr, five.note));
    net.end_macro();
    ASSERT_EQ(net.inq_n_operations(), 4);
    EXPECT_EQ(five.after->inq_input_source(0), nullptr);

    net.undo();
    ASSERT_EQ(net.inq_n_operations(), 5);
    // The note's link to its source is in its own record and returns with it; the link from the
    // adjust to the note belongs to the adjust and stays empty.
    EXPECT_EQ(snapshot_of(net.inq_operation(2)), before);
    EXPECT_EQ(five.after->inq_input_source(0), nullptr);
}

// The other net: a source (0), two adjusts (1, 2), the note (3) that is
// taken, and a dummy (4) reading it; one effect over all but the source.
struct OtherNet {
    explicit OtherNet(OperationNet& net) : net(net)
    {
        auto* source = add_op<NetTestSourceOp>(net, NetTestIds::source);
        auto* a = add_op<NetTestAdjustOp>(net, NetTestIds::adjust);
        auto* b = add_op<NetTestAdjustOp>(net, NetTestIds::adjust);
        note = add_op<NoteTestOp>(net, NoteTestIds::note);
        reader = add_op<DummyOp>(net, OpTypeIds::dummy);
        a->set_input(source, 0, 0);
        b->set_input(a, 0, 0);
        feeding = b;
        note->set_input(b, 0, 0);
        fill_note(note, 55);
        reader->set_input(note, 0, 0);
        effect = new Effect(QStringLiteral("Parallel look"), a, reader, 0);
        net.append_effect(effect);
        // The casts give the braced list a single element type, which the loop needs to deduce it.
        for (PixelMapOperation* op : {static_cast<PixelMapOperation*>(a), static_cast<PixelMapOperation*>(b),
                                      static_cast<PixelMapOperation*>(note), static_cast<PixelMapOperation*>(reader)})
            net.assign_owning_effect(op, effect);
        net.assign_location(note, 7, 8);
    }

    OperationNet& net;
    NoteTestOp* note;
    DummyOp* reader;
    PixelMapOperation* feeding;
    Effect* effect;
};

// Compares parameters alone. A full snapshot also covers links, effect and location, which need
// not agree between an operation that changed nets and the copy left behind.
QByteArray stored_parameter_bytes(PixelMapOperation* op)
{
    ZData buffer;
    ZWMemory out(buffer);
    for (int i = 0; i < op->inq_n_stored_parameters(); ++i)
        if (const Parameter* p = op->inq_stored_parameter(i))
            p->write(out);
    return to_bytes(buffer);
}

TEST_F(OperationSnapshotTest, TakingAnOperationFromAnotherNetLeavesACopyAndUndoesAndRedoes)
{
    OperationNet destination("Main", 1);
    // Occupies index 0, so the operation taken from the other net lands at index 1.
    add_op<NetTestSourceOp>(destination, NetTestIds::source);
    OperationNet other("Parallel", 1001);
    OtherNet parallel(other);
    QPointer<NoteTestOp> taken = parallel.note;
    const QByteArray parameters = stored_parameter_bytes(taken);

    auto* command = new CopyPMOFromNetCommand(nullptr, &destination, taken);
    // Constructing the command changes nothing yet; the copy is made when pushing runs it.
    EXPECT_EQ(command->inq_copy(), nullptr);
    destination.push_command(command);

    // The operation itself moved, its connections now crossing the nets.
    ASSERT_EQ(destination.inq_n_operations(), 2);
    EXPECT_EQ(destination.inq_operation(1), taken.data());
    EXPECT_EQ(command->inq_destination_index(), 1);
    EXPECT_EQ(taken->inq_input_source(0), parallel.feeding);
    EXPECT_EQ(parallel.reader->inq_input_source(0), taken.data());
    // A copy without inputs took its place.
    ASSERT_EQ(other.inq_n_operations(), 5);
    auto* copy = dynamic_cast<NoteTestOp*>(command->inq_copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(other.inq_operation(3), copy);
    EXPECT_EQ(copy->inq_input_source(0), nullptr);
    EXPECT_EQ(copy->inq_effect(), parallel.effect);
    EXPECT_EQ(stored_parameter_bytes(copy), parameters);
    EXPECT_EQ(copy->note, QStringLiteral("data 55"));
    EXPECT_EQ(copy->stamp_bytes(), taken->stamp_bytes());
    // While the operation itself lives in the destination there is nothing to restore, so the
    // snapshot stays empty until the first undo.
    EXPECT_EQ(command->inq_snapshot().inq_size(), 0);

    destination.undo();
    // Undo destroys the operation instead of handing it back. The copy keeps its place in the
    // other net, and the reader is left without an input rather than connected to the copy.
    EXPECT_TRUE(taken.isNull());
    EXPECT_EQ(destination.inq_n_operations(), 1);
    EXPECT_EQ(parallel.reader->inq_input_source(0), nullptr);
    EXPECT_EQ(other.inq_operation(3), copy);
    const ZData& snapshot = command->inq_snapshot();
    ASSERT_GT(snapshot.inq_size(), 0);
    const uint8_t* kept = snapshot.inq_data();

    destination.redo();
    ASSERT_EQ(destination.inq_n_operations(), 2);
    // The redo cannot move the original again, as that is gone; it builds a new object from the
    // snapshot and makes no second copy in the other net.
    auto* again = dynamic_cast<NoteTestOp*>(destination.inq_operation(1));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(stored_parameter_bytes(again), parameters);
    EXPECT_EQ(again->note, QStringLiteral("data 55"));
    // The copy serves as the reference here because the original no longer exists.
    EXPECT_EQ(again->stamp_bytes(), copy->stamp_bytes());
    EXPECT_EQ(again->inq_init_script(), QStringLiteral("script 55"));
    EXPECT_EQ(again->inq_location(), (ZIntPoint{7, 8}));
    // Its input came from the other net and is not part of the snapshot.
    EXPECT_EQ(again->inq_input_source(0), nullptr);
    EXPECT_EQ(other.inq_n_operations(), 5);
    EXPECT_EQ(other.inq_operation(3), copy);

    // A second undo deletes the rebuilt operation but keeps the first snapshot buffer and the same
    // copy, so the cycle can be repeated.
    destination.undo();
    EXPECT_EQ(destination.inq_n_operations(), 1);
    EXPECT_EQ(command->inq_snapshot().inq_data(), kept);
    EXPECT_EQ(command->inq_copy(), copy);
}

} // namespace
