// SetEffectSentinelLocationCommand: moves the input or output marker of an
// effect on the canvas.
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "operations/core/commands/MergableCommand.h"

class OperationNet;

class SetEffectSentinelLocationCommand : public MergableCommand {
public:
    SetEffectSentinelLocationCommand(QUndoCommand* parent, OperationNet* net, bool is_input, int effect_index, int x,
                                     int y);

    void redo() override;
    void undo() override;

private:
    void apply(const ZIntPoint& p);

    OperationNet* net;
    bool is_input;
    int effect_index;
    ZIntPoint old_point;
    ZIntPoint new_point;
};
