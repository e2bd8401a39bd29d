// SetEffectTypeCommand: changes the type number of an effect.
#pragma once

#include "operations/core/commands/MergableCommand.h"

class OperationNet;

class SetEffectTypeCommand : public MergableCommand {
public:
    SetEffectTypeCommand(QUndoCommand* parent, OperationNet* net, int effect_index, int type);

    void redo() override;
    void undo() override;

private:
    OperationNet* net;
    // Position in the net's effects, resolved again at each redo and undo.
    int effect_index;
    // Read from the effect at construction; equals new_type if there was no effect.
    int old_type;
    int new_type;
};
