/*
 * Loads one stored parameter's value from a stream and keeps the load repeatable once the stream
 * is gone. The constructor turns the parameter pointer into a net, an operation index and a stored
 * index, which redo and undo resolve again through find_parameter. The value passes from the
 * stream into the parameter, from there into snapshot at the first undo, and back from snapshot at
 * later redos.
 */
#include "operations/core/commands/ReadParamCommand.h"

#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/commands/GroupCommand.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/parameters/Parameter.h"
#include "operations/core/operation/PixelMapOperation.h"

ReadParamCommand::ReadParamCommand(QUndoCommand* parent, Parameter* parameter, ZRStream* stream)
    : MergableCommand(GroupCommand::inq_hidden_child_text(), parent), net(nullptr), op_index(-1), stored_index(-1),
      stream(stream)
{
    PixelMapOperation* op = parameter ? parameter->inq_operation() : nullptr;
    net = op ? op->inq_net() : nullptr;
    if (net) {
        op_index = net->inq_operation_index(op);
        stored_index = op->inq_stored_parameter_index(parameter);
    }
}

Parameter* ReadParamCommand::find_parameter() const
{
    PixelMapOperation* op = net && op_index >= 0 ? net->inq_operation(op_index) : nullptr;
    return op && stored_index >= 0 ? op->inq_stored_parameter(stored_index) : nullptr;
}

void ReadParamCommand::redo()
{
    Parameter* parameter = find_parameter();
    // The pointer is dropped even when no parameter is found, so a later redo can't read from a
    // stream that may no longer exist.
    ZRStream* source = stream;
    stream = nullptr;
    if (!parameter)
        return;
    if (source) {
        parameter->read(*source);
    } else if (captured) {
        ZRMemory memory(snapshot);
        parameter->read(memory);
    }
}

void ReadParamCommand::undo()
{
    if (captured)
        return;
    Parameter* parameter = find_parameter();
    if (!parameter)
        return;
    ZWMemory memory(snapshot);
    parameter->write(memory);
    captured = true;
}
