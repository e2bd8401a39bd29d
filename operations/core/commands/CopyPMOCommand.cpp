#include "operations/core/commands/CopyPMOCommand.h"

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"

CopyPMOCommand::CopyPMOCommand(QUndoCommand* parent, OperationNet* net, PixelMapOperation* op)
    : MergableCommand(parent), net(net), source_index(net && op ? net->inq_operation_index(op) : -1)
{
}

PixelMapOperation* CopyPMOCommand::inq_copy() const
{
    return net && copy_index >= 0 ? net->inq_operation(copy_index) : nullptr;
}

void CopyPMOCommand::redo()
{
    PixelMapOperation* original = net && source_index >= 0 ? net->inq_operation(source_index) : nullptr;
    if (!original || !original->inq_meta())
        return;
    PixelMapOperation* copy = original->inq_meta()->create_operation();
    if (!copy)
        return;
    copy->set_net(net, -1);
    copy->set_effect(original->inq_effect());
    copy->copy_from(original, true);
    copy_index = net->inq_operation_index(copy);
}

void CopyPMOCommand::undo()
{
    delete inq_copy();
    copy_index = -1;
}
