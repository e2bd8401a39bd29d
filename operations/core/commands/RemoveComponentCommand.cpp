/*
 * Erases a component from the net's table by name and id, and inserts it again on undo. Its flag
 * has to be read in the constructor, because after redo the entry is gone.
 */
#include "operations/core/commands/RemoveComponentCommand.h"

#include "operations/core/net/OperationNet.h"

RemoveComponentCommand::RemoveComponentCommand(QUndoCommand* parent, OperationNet* net, const QString& component_name,
                                               int id)
    : MergableCommand(parent),
      net(net),
      id(id),
      component_name(component_name),
      flag(net ? net->inq_component_flag(id) : false)
{
}

void RemoveComponentCommand::redo()
{
    if (net)
        net->erase_component(component_name, id);
}

void RemoveComponentCommand::undo()
{
    if (net)
        net->insert_component(component_name, id, flag);
}
