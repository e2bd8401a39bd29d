// ReadParamCommand: reads one stored parameter's value from a record being
// loaded. The first redo reads from the loader's stream; the first undo
// captures the value so that later redos can put it into the re-created
// operation. Undo restores nothing: the operation itself is removed by the
// command that created it.
#pragma once

#include "foundation/streams/ZData.h"
#include "operations/core/commands/MergableCommand.h"

class OperationNet;
class Parameter;
class ZRStream;

class ReadParamCommand : public MergableCommand {
public:
    // The stream must stay valid until the first redo has run.
    ReadParamCommand(QUndoCommand* parent, Parameter* parameter, ZRStream* stream);

    void redo() override;
    void undo() override;

private:
    Parameter* find_parameter() const;

    OperationNet* net;
    int op_index;
    int stored_index;
    ZData snapshot;
    ZRStream* stream;
    bool captured = false;
};
