// Deleting an operation undoably: the operation is written into a memory
// snapshot once, at the first redo, and re-created from it at each undo.
#include "operations/core/commands/DeletePMOCommand.h"

#include "operations/core/files/OpNetReader.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"

namespace {

// Shown only if the command ever stood alone on a stack; its macro's text is
// what the user sees.
const char* const outside_macro_text =
    "Internal error: delete command should always be in a macro, so this shouldn't be seen";

} // namespace

DeletePMOCommand::DeletePMOCommand(QUndoCommand* parent, PixelMapOperation* op)
    : MergableCommand(parent), net(op ? op->inq_net() : nullptr), index(net ? net->inq_operation_index(op) : -1)
{
    setText(QString::fromLatin1(outside_macro_text));
}

void DeletePMOCommand::redo()
{
    if (!net)
        return;
    PixelMapOperation* op = net->inq_operation(index);
    if (!op)
        return;
    if (snapshot.inq_size() == 0)
        OpWriter::write_snapshot(op, snapshot);
    delete op;
}

void DeletePMOCommand::undo()
{
    if (!net || index < 0 || snapshot.inq_size() == 0)
        return;
    OpNetReader::restore_snapshot(net, index, snapshot);
}
