// ReadNonParamDataCommand: reads an operation's data other than its
// parameters from a record being loaded. The first redo reads from the
// loader's stream; the first undo captures the data so that later redos
// can put it into the re-created operation. Undo restores nothing: the
// operation itself is removed by the command that created it.
#pragma once

#include "foundation/streams/ZData.h"
#include "operations/core/commands/MergableCommand.h"

class OperationNet;
class PixelMapOperation;
class ZRStream;

class ReadNonParamDataCommand : public MergableCommand {
public:
    // The stream must stay valid until the first redo has run.
    ReadNonParamDataCommand(QUndoCommand* parent, PixelMapOperation* op, ZRStream* stream);

    void redo() override;
    void undo() override;

private:
    OperationNet* net;
    int op_index;
    ZData snapshot;
    ZRStream* stream;
    bool captured = false;
};
