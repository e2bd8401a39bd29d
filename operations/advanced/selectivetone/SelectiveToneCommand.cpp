/*
 * Undo and redo are one and the same exchange: each writes out the operation's current record,
 * restores the stored one and keeps the former for the next call.
 */
#include "operations/advanced/selectivetone/SelectiveToneCommand.h"

#include "foundation/streams/ZWMemory.h"
#include "operations/advanced/selectivetone/SelectiveToneOp.h"
#include "operations/core/net/OperationNet.h"

SelectiveToneCommand::SelectiveToneCommand(QUndoCommand* parent, SelectiveToneOp* op, const ZData& before,
                                           const QString& text)
    : MergableCommand(text, parent),
      net(op ? op->inq_net() : nullptr),
      op_index(net ? net->inq_operation_index(op) : -1),
      stored(before)
{
}

SelectiveToneCommand::~SelectiveToneCommand() = default;

void SelectiveToneCommand::redo()
{
    // The push runs redo on a change already made.
    if (!pushed) {
        pushed = true;
        return;
    }
    swap();
}

void SelectiveToneCommand::undo()
{
    // An undone step was surely pushed, so the next redo must swap.
    pushed = true;
    swap();
}

void SelectiveToneCommand::swap()
{
    auto* op = net && op_index >= 0 ? dynamic_cast<SelectiveToneOp*>(net->inq_operation(op_index)) : nullptr;
    if (!op)
        return;
    // The current record is taken before the restore replaces it; the other order would store the
    // restored state twice and lose this one.
    ZData current;
    {
        ZWMemory out(current);
        op->write_data(out);
    }
    op->restore_record(stored);
    stored = current;
}
