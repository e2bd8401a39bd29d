/*
 * Takes an effect out of the net and destroys it, and builds an equal one again on undo. The
 * constructor copies the effect's name, type, end connections and sentinels while it still exists;
 * redo adds which operations it owned. Operations are remembered by net and position, since other
 * commands may delete and re-create them in between.
 */
#include "operations/core/commands/DeleteEffectCommand.h"

#include "operations/core/net/Effect.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"

#include <QObject>

namespace {

// Gives null when the guarded net has been deleted or nothing was recorded.
PixelMapOperation* look_up(const QPointer<OperationNet>& net, int index)
{
    return net && index >= 0 ? net->inq_operation(index) : nullptr;
}

}  // namespace

DeleteEffectCommand::DeleteEffectCommand(QUndoCommand* parent, OperationNet* net, Effect* effect, int index)
    : MergableCommand(parent), net(net), index(index), type(effect ? effect->inq_type() : 0)
{
    if (effect) {
        display_name = effect->inq_display_name();
        // An end is recorded with the net it lies in, which need not be the net that lists the
        // effect. An end that belongs to no net leaves its index at -1, and undo then skips it.
        if (PixelMapOperation* input = effect->inq_input(); input && input->inq_net()) {
            input_net = input->inq_net();
            input_index = input_net->inq_operation_index(input);
        }
        if (PixelMapOperation* output = effect->inq_output(); output && output->inq_net()) {
            output_net = output->inq_net();
            output_index = output_net->inq_operation_index(output);
        }
        input_sentinel = effect->inq_input_sentinel();
        output_sentinel = effect->inq_output_sentinel();
    }
    setText(QObject::tr("Delete %1 effect").arg(display_name));
}

void DeleteEffectCommand::redo()
{
    if (!net)
        return;
    Effect* effect = net->take_effect(index);
    if (!effect)
        return;
    // Operations name their effect by plain pointer: release the ones still
    // owned before the effect goes, so none is left pointing at freed memory.
    owned_indices.clear();
    const QList<PixelMapOperation*> ops = net->inq_operations();
    for (int i = 0; i < ops.size(); ++i) {
        if (ops[i]->inq_effect() == effect) {
            // Positions in the net's operation list: if the second and fourth operations belong to
            // the effect, this ends as 1, 3.
            owned_indices.append(i);
            net->assign_owning_effect(ops[i], nullptr);
        }
    }
    delete effect;
}

void DeleteEffectCommand::undo()
{
    if (!net)
        return;
    auto* effect = new Effect(display_name, nullptr, nullptr, type);
    if (input_index >= 0)
        effect->set_input_operation(look_up(input_net, input_index));
    if (output_index >= 0)
        effect->set_output_operation(look_up(output_net, output_index));
    effect->set_input_sentinel(input_sentinel.x, input_sentinel.y);
    effect->set_output_sentinel(output_sentinel.x, output_sentinel.y);
    // The effect must return to its old index, because commands such as CreatePMOCommand name
    // effects by their place in the list.
    net->insert_effect(effect, index);
    for (int i : owned_indices) {
        if (PixelMapOperation* op = net->inq_operation(i))
            net->assign_owning_effect(op, effect);
    }
    // The next redo collects the owners afresh.
    owned_indices.clear();
}
