// CopyPMOCommand: appends to the net a copy of one of its operations, with
// the same parameters, data, effect and input connections.
#pragma once

#include "operations/core/commands/MergableCommand.h"

class OperationNet;
class PixelMapOperation;

class CopyPMOCommand : public MergableCommand {
public:
    CopyPMOCommand(QUndoCommand* parent, OperationNet* net, PixelMapOperation* op);

    void redo() override;
    void undo() override;

    // The copy; null before the first redo and after undo.
    PixelMapOperation* inq_copy() const;

private:
    OperationNet* net;
    int source_index;
    int copy_index = -1;
};
