// DeletePMOCommand: the last step of removing an operation from its net.
// The command keeps no pointer to the operation: at its first redo it
// writes the operation into a memory snapshot and deletes it; every undo
// re-creates it from that snapshot at its old position in the list. The
// commands that ran before it in the same macro reconnect readers and
// effects when they are undone, after this one has put the operation back.
#pragma once

#include "foundation/streams/ZData.h"
#include "operations/core/commands/MergableCommand.h"

class OperationNet;
class PixelMapOperation;

class DeletePMOCommand : public MergableCommand {
public:
    // op must belong to a net; the command is meant to run inside a macro.
    DeletePMOCommand(QUndoCommand* parent, PixelMapOperation* op);

    void redo() override;
    void undo() override;

    int inq_index() const { return index; }
    const ZData& inq_snapshot() const { return snapshot; }

private:
    OperationNet* net;
    int index;
    ZData snapshot;
};
