// SetPMOLocationCommand: moves an operation on the canvas. The old location
// is read at every redo, so undo returns to wherever the operation was just
// before.
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "operations/core/commands/MergableCommand.h"

class OperationNet;
class PixelMapOperation;

class SetPMOLocationCommand : public MergableCommand {
public:
    SetPMOLocationCommand(QUndoCommand* parent, PixelMapOperation* op, int x, int y);

    void redo() override;
    void undo() override;

private:
    OperationNet* net;
    int op_index;
    ZIntPoint new_point;
    ZIntPoint old_point;
};
