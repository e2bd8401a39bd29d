// SetEffectOpCommand: changes which operation an effect starts from (its
// input) or delivers through (its output).
#pragma once

#include "operations/core/commands/MergableCommand.h"

#include <QPointer>

class OperationNet;
class PixelMapOperation;

class SetEffectOpCommand : public MergableCommand {
public:
    // op null clears that side of the effect.
    SetEffectOpCommand(QUndoCommand* parent, bool is_input, OperationNet* net, int effect_index, PixelMapOperation* op);

    void redo() override;
    void undo() override;

private:
    void apply(OperationNet* op_net, int op_index);

    OperationNet* net;
    bool is_input;
    int effect_index;
    QPointer<OperationNet> old_net;
    int old_index = -1;
    QPointer<OperationNet> new_net;
    int new_index = -1;
};
