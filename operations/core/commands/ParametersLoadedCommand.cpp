/*
 * Passes the highest stored parameter index on to an operation once its parameters have been read.
 * The operation is looked up by position at each redo, because the one known at construction may
 * have been deleted and re-created since.
 */
#include "operations/core/commands/ParametersLoadedCommand.h"

#include "operations/core/commands/GroupCommand.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"

ParametersLoadedCommand::ParametersLoadedCommand(QUndoCommand* parent, PixelMapOperation* op, int highest_index)
    : MergableCommand(GroupCommand::inq_hidden_child_text(), parent),
      net(op ? op->inq_net() : nullptr),
      op_index(net ? net->inq_operation_index(op) : -1),
      highest_index(highest_index)
{
}

void ParametersLoadedCommand::redo()
{
    if (PixelMapOperation* op = net && op_index >= 0 ? net->inq_operation(op_index) : nullptr)
        op->parameters_loaded(highest_index);
}

void ParametersLoadedCommand::undo()
{
    // The operation goes with the undo of the command that created it.
}
