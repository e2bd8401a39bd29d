// ParametersLoadedCommand: tells an operation that its stored parameters
// have been read, up to the highest index the record held.
#pragma once

#include "operations/core/commands/MergableCommand.h"

class OperationNet;
class PixelMapOperation;

class ParametersLoadedCommand : public MergableCommand {
public:
    ParametersLoadedCommand(QUndoCommand* parent, PixelMapOperation* op, int highest_index);

    void redo() override;
    void undo() override;

private:
    OperationNet* net;
    int op_index;
    int highest_index;
};
