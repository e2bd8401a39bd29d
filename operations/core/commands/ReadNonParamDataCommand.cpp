/*
 * Fills an operation with its non-parameter data, from the loader's stream at first and from a
 * memory snapshot afterwards. Undo must run while the operation still exists, before the command
 * that created it is undone, or there is nothing to capture.
 */
#include "operations/core/commands/ReadNonParamDataCommand.h"

#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/commands/GroupCommand.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"

ReadNonParamDataCommand::ReadNonParamDataCommand(QUndoCommand* parent, PixelMapOperation* op, ZRStream* stream)
    : MergableCommand(GroupCommand::inq_hidden_child_text(), parent),
      net(op ? op->inq_net() : nullptr),
      op_index(net ? net->inq_operation_index(op) : -1),
      stream(stream)
{
}

void ReadNonParamDataCommand::redo()
{
    PixelMapOperation* op = net && op_index >= 0 ? net->inq_operation(op_index) : nullptr;
    // The loader's stream belongs to the first run only; it is forgotten
    // before reading so that a failing read never leaves it held.
    ZRStream* source = stream;
    stream = nullptr;
    if (!op)
        return;
    // A redo that has neither a stream nor a snapshot reads nothing.
    if (source) {
        op->read_data(*source);
    } else if (captured) {
        ZRMemory memory(snapshot);
        op->read_data(memory);
    }
}

void ReadNonParamDataCommand::undo()
{
    // The snapshot is written once; later undos keep it, and each later redo reads the same bytes.
    if (captured)
        return;
    PixelMapOperation* op = net && op_index >= 0 ? net->inq_operation(op_index) : nullptr;
    if (!op)
        return;
    ZWMemory memory(snapshot);
    op->write_data(memory);
    captured = true;
}
