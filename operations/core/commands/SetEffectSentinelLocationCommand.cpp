/*
 * Moves an effect's input or output marker to a new point and back again. The old point is read
 * once, in the constructor, so the command must be built before the marker moves; redo and undo
 * share apply, which looks the effect up by index each time.
 */
#include "operations/core/commands/SetEffectSentinelLocationCommand.h"

#include "operations/core/net/Effect.h"
#include "operations/core/net/OperationNet.h"

SetEffectSentinelLocationCommand::SetEffectSentinelLocationCommand(QUndoCommand* parent, OperationNet* net,
                                                                   bool is_input, int effect_index, int x, int y)
    : MergableCommand(parent), net(net), is_input(is_input), effect_index(effect_index), new_point(x, y)
{
    const Effect* effect = net ? net->inq_effect(effect_index) : nullptr;
    // Without an effect there is no old point to read, so both points are made equal.
    if (effect)
        old_point = is_input ? effect->inq_input_sentinel() : effect->inq_output_sentinel();
    else
        old_point = new_point;
}

void SetEffectSentinelLocationCommand::apply(const ZIntPoint& p)
{
    if (net && net->inq_effect(effect_index))
        net->assign_effect_sentinel(is_input, effect_index, p.x, p.y);
}

void SetEffectSentinelLocationCommand::redo()
{
    apply(new_point);
}

void SetEffectSentinelLocationCommand::undo()
{
    apply(old_point);
}
