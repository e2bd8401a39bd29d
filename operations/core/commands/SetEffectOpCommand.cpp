/*
 * Points one side of an effect at another operation and restores the former one on undo. Old and
 * new operation are each kept as a net and an index, and apply looks them up at every call, so no
 * operation pointer can go stale between redo and undo.
 */
#include "operations/core/commands/SetEffectOpCommand.h"

#include "operations/core/net/Effect.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"

#include <QObject>

SetEffectOpCommand::SetEffectOpCommand(QUndoCommand* parent, bool is_input, OperationNet* net, int effect_index,
                                       PixelMapOperation* op)
    : MergableCommand(parent), net(net), is_input(is_input), effect_index(effect_index)
{
    const Effect* effect = net ? net->inq_effect(effect_index) : nullptr;
    PixelMapOperation* current = effect ? (is_input ? effect->inq_input() : effect->inq_output()) : nullptr;
    // An operation outside a net has no index to be found by; old_index then stays -1 and undo
    // clears that side.
    if (current && current->inq_net()) {
        old_net = current->inq_net();
        old_index = old_net->inq_operation_index(current);
    }
    if (op && op->inq_net()) {
        new_net = op->inq_net();
        new_index = new_net->inq_operation_index(op);
    }
    setText(QObject::tr("Change %1 effect's %2")
                .arg(effect ? effect->inq_display_name() : QString(),
                     is_input ? QObject::tr("input") : QObject::tr("output")));
}

void SetEffectOpCommand::apply(OperationNet* op_net, int op_index)
{
    if (!net || !net->inq_effect(effect_index))
        return;
    // A net that is gone or an index of -1 gives null, which is still assigned and clears the
    // side.
    PixelMapOperation* op = op_net && op_index >= 0 ? op_net->inq_operation(op_index) : nullptr;
    net->assign_effect_operation(is_input, effect_index, op);
}

void SetEffectOpCommand::redo()
{
    apply(new_net, new_index);
}

void SetEffectOpCommand::undo()
{
    apply(old_net, old_index);
}
