// SetOwningEffectCommand: moves an operation into another effect (or out of
// every effect).
#pragma once

#include "operations/core/commands/MergableCommand.h"

class Effect;
class OperationNet;
class PixelMapOperation;

class SetOwningEffectCommand : public MergableCommand {
public:
    // effect null leaves the operation without an effect.
    SetOwningEffectCommand(QUndoCommand* parent, PixelMapOperation* op, Effect* effect);

    void redo() override;
    void undo() override;

private:
    void apply(int effect_index);

    OperationNet* net;
    int op_index;
    int old_effect_index;
    int new_effect_index;
};
