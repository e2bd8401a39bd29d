/*
 * Connects or disconnects one input of an operation and restores the former link on undo. The
 * constructor records the consumer, the new source and the old source as net and index pairs; redo
 * and undo turn these back into operations through look_up and hand them to set_input.
 */
#include "operations/core/commands/SetInputCommand.h"

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"

#include <QObject>

namespace {

// Gives -1 for a null operation or one without a net, which look_up later reads as no operation.
int index_in_own_net(const PixelMapOperation* op)
{
    OperationNet* net = op ? op->inq_net() : nullptr;
    return net ? net->inq_operation_index(op) : -1;
}

// A net that has gone reads as no operation.
PixelMapOperation* look_up(const QPointer<OperationNet>& net, int index)
{
    return net && index >= 0 ? net->inq_operation(index) : nullptr;
}

QString kind_name(const PixelMapOperation* op)
{
    return op && op->inq_meta() ? op->inq_meta()->inq_name() : QString();
}

}  // namespace

SetInputCommand::SetInputCommand(QUndoCommand* parent, PixelMapOperation* consumer, PixelMapOperation* source,
                                 int input, int source_output)
    : MergableCommand(parent),
      consumer_net(consumer ? consumer->inq_net() : nullptr),
      consumer_index(index_in_own_net(consumer)),
      source_net(source ? source->inq_net() : nullptr),
      source_index(index_in_own_net(source)),
      input(input),
      source_output(source_output)
{
    // The former link has to be read before the first redo replaces it. An input without a source
    // is stored as a null net and index -1, so undo disconnects it again.
    PixelMapOperation* old_source = consumer ? consumer->inq_input_source(input) : nullptr;
    old_source_net = old_source ? old_source->inq_net() : nullptr;
    old_source_index = index_in_own_net(old_source);
    old_source_output = consumer ? consumer->inq_input_source_output(input) : -1;
    if (source)
        setText(QObject::tr("Connect %1 to %2").arg(kind_name(consumer), kind_name(source)));
    else
        setText(QObject::tr("Disconnect %1").arg(kind_name(consumer)));
}

void SetInputCommand::redo()
{
    // A missing consumer ends the redo without effect, while a missing source is passed on as null
    // and disconnects the input.
    if (PixelMapOperation* consumer = look_up(consumer_net, consumer_index))
        consumer->set_input(look_up(source_net, source_index), input, source_output);
}

void SetInputCommand::undo()
{
    if (PixelMapOperation* consumer = look_up(consumer_net, consumer_index))
        consumer->set_input(look_up(old_source_net, old_source_index), input, old_source_output);
}
