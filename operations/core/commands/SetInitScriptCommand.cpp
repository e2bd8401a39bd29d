/*
 * Swaps an operation's init script with the text held here. With "A" in the operation and "B"
 * held, redo leaves "B" in the operation and holds "A", and undo swaps them back, so the calls
 * must alternate.
 */
#include "operations/core/commands/SetInitScriptCommand.h"

#include "operations/core/commands/GroupCommand.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"

SetInitScriptCommand::SetInitScriptCommand(QUndoCommand* parent, PixelMapOperation* op, const QString& script)
    : MergableCommand(GroupCommand::inq_hidden_child_text(), parent),
      net(op ? op->inq_net() : nullptr),
      op_index(net ? net->inq_operation_index(op) : -1),
      script(script)
{
}

void SetInitScriptCommand::exchange()
{
    PixelMapOperation* op = net && op_index >= 0 ? net->inq_operation(op_index) : nullptr;
    if (!op)
        return;
    const QString previous = op->inq_init_script();
    op->set_init_script(script);
    // The mark belonged to the text just replaced, so it is cleared in both directions.
    op->set_init_script_taken(false);
    script = previous;
}

void SetInitScriptCommand::redo()
{
    exchange();
}

void SetInitScriptCommand::undo()
{
    exchange();
}
