#include "operations/core/commands/SetPMOLocationCommand.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"

SetPMOLocationCommand::SetPMOLocationCommand(QUndoCommand* parent, PixelMapOperation* op, int x, int y)
    : MergableCommand(parent),
      net(op ? op->inq_net() : nullptr),
      op_index(net ? net->inq_operation_index(op) : -1),
      new_point(x, y),
      old_point(op ? op->inq_location() : ZIntPoint())
{
}

void SetPMOLocationCommand::redo()
{
    PixelMapOperation* op = net && op_index >= 0 ? net->inq_operation(op_index) : nullptr;
    if (!op)
        return;
    // Taken now rather than at construction: another command may have moved
    // the operation since, and undo must return to where it was just before.
    old_point = op->inq_location();
    net->assign_location(op, new_point.x, new_point.y);
}

void SetPMOLocationCommand::undo()
{
    PixelMapOperation* op = net && op_index >= 0 ? net->inq_operation(op_index) : nullptr;
    if (op)
        net->assign_location(op, old_point.x, old_point.y);
}
