// Taking an operation from another net: the first redo moves the operation
// itself and leaves a fresh copy behind; undo deletes the moved operation
// after writing it into a snapshot once; later redos re-create it from
// that snapshot at the same position of the destination.
#include "operations/core/commands/CopyPMOFromNetCommand.h"

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"

CopyPMOFromNetCommand::CopyPMOFromNetCommand(QUndoCommand* parent, OperationNet* destination, PixelMapOperation* op)
    : MergableCommand(parent), destination(destination), source(op ? op->inq_net() : nullptr),
      source_index(source ? source->inq_operation_index(op) : -1)
{
}

CopyPMOFromNetCommand::~CopyPMOFromNetCommand() = default;

PixelMapOperation* CopyPMOFromNetCommand::inq_copy() const
{
    return copy.data();
}

void CopyPMOFromNetCommand::redo()
{
    // Both nets outlive the commands on their stacks in every use; a net
    // that is gone leaves nothing to do.
    if (!destination)
        return;
    if (destination_index >= 0) {
        if (snapshot.inq_size() != 0)
            OpNetReader::restore_snapshot(destination, destination_index, snapshot);
        return;
    }
    if (!source)
        return;
    PixelMapOperation* taken = source->inq_operation(source_index);
    if (!taken)
        return;

    taken->set_net(destination, -1);
    destination_index = destination->inq_operation_index(taken);

    PixelMapOperation* made = taken->inq_meta()->create_operation();
    if (!made)
        return;
    copy = made;
    made->set_net(source, -1);
    made->set_effect(taken->inq_effect());
    made->copy_from(taken, false);
    source->move_operation(made, source_index);
}

void CopyPMOFromNetCommand::undo()
{
    if (!destination || destination_index < 0)
        return;
    PixelMapOperation* taken = destination->inq_operation(destination_index);
    if (!taken)
        return;
    if (snapshot.inq_size() == 0)
        OpWriter::write_snapshot(taken, snapshot);
    delete taken;
}
