/*
 * Assigns an operation to another effect and back to the former one on undo. The operation and
 * both effects are held as indices into the same net, which apply resolves at each call.
 */
#include "operations/core/commands/SetOwningEffectCommand.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"

SetOwningEffectCommand::SetOwningEffectCommand(QUndoCommand* parent, PixelMapOperation* op, Effect* effect)
    : MergableCommand(QStringLiteral("Set Owning Effect"), parent),
      net(op ? op->inq_net() : nullptr),
      op_index(net ? net->inq_operation_index(op) : -1),
      old_effect_index(net && op->inq_effect() ? net->inq_effect_index(op->inq_effect()) : -1),
      new_effect_index(net && effect ? net->inq_effect_index(effect) : -1)
{
}

// An effect_index of -1 stands for no effect and is assigned as null, so undoing a first
// assignment takes the operation out of the effect again.
void SetOwningEffectCommand::apply(int effect_index)
{
    PixelMapOperation* op = net && op_index >= 0 ? net->inq_operation(op_index) : nullptr;
    if (op)
        net->assign_owning_effect(op, effect_index >= 0 ? net->inq_effect(effect_index) : nullptr);
}

void SetOwningEffectCommand::redo()
{
    apply(new_effect_index);
}

void SetOwningEffectCommand::undo()
{
    apply(old_effect_index);
}
