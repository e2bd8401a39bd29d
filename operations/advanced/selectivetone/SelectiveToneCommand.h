// SelectiveToneCommand: one undo step of Selective Tone (a brush stroke, a
// change of the edit list or of an edit's settings). The operation keeps no
// parameters, so the step keeps its whole record: made with the record from
// before the change, pushed after it; the push's redo changes nothing, and
// every later undo or redo swaps the stored record with the operation's
// current one. The command finds its operation by its place in the net, so
// it survives the operation being deleted and made again by other undo
// steps; an entry that is missing or of another kind is left alone.
//
// Threads: the editor thread, like the net's undo stack.
#pragma once

#include "foundation/streams/ZData.h"
#include "operations/core/commands/MergableCommand.h"

class OperationNet;
class SelectiveToneOp;

class SelectiveToneCommand : public MergableCommand {
public:
    SelectiveToneCommand(QUndoCommand* parent, SelectiveToneOp* op, const ZData& before, const QString& text);
    ~SelectiveToneCommand() override;

    void redo() override;
    void undo() override;

private:
    void swap();

    OperationNet* net;
    int op_index;
    ZData stored;
    bool pushed = false;
};
