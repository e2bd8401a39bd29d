/*
 * Keeps one undo step as the serialized areas of an operation, with undo and redo sharing one
 * exchange.
 */
#include "operations/advanced/removal/RemoveObjectCommand.h"

#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/core/net/OperationNet.h"

#include <QBuffer>

RemoveObjectCommand::RemoveObjectCommand(RemoveObjectOp* op)
    : net(op ? op->inq_net() : nullptr), op_index(op ? op->inq_index_in_net() : -1)
{
}

RemoveObjectCommand::~RemoveObjectCommand() = default;

void RemoveObjectCommand::redo()
{
    swap();
}

void RemoveObjectCommand::undo()
{
    swap();
}

void RemoveObjectCommand::swap()
{
    if (!net)
        return;
    auto* op = dynamic_cast<RemoveObjectOp*>(net->inq_operation(op_index));
    if (!op)
        return;
    // The current areas are saved before the stored ones replace them; on the first call the
    // snapshot is empty and the operation stays unchanged.
    QBuffer current;
    op->write_areas(&current);
    if (!snapshot.isEmpty()) {
        QBuffer stored(&snapshot);
        op->read_areas(&stored);
    }
    snapshot = current.data();
}
