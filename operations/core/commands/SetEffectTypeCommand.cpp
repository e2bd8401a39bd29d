/*
 * Gives an effect a new type number and puts back the number read at construction on undo. The
 * effect is looked up by index at each call, and nothing happens if it isn't found.
 */
#include "operations/core/commands/SetEffectTypeCommand.h"

#include "operations/core/net/Effect.h"
#include "operations/core/net/OperationNet.h"

SetEffectTypeCommand::SetEffectTypeCommand(QUndoCommand* parent, OperationNet* net, int effect_index, int type)
    : MergableCommand(parent), net(net), effect_index(effect_index), old_type(type), new_type(type)
{
    // Without an effect old_type keeps the new type it was initialised with.
    if (const Effect* effect = net ? net->inq_effect(effect_index) : nullptr)
        old_type = effect->inq_type();
}

void SetEffectTypeCommand::redo()
{
    if (net && net->inq_effect(effect_index))
        net->assign_effect_type(effect_index, new_type);
}

void SetEffectTypeCommand::undo()
{
    if (net && net->inq_effect(effect_index))
        net->assign_effect_type(effect_index, old_type);
}
