/*
 * Inserts a named component into the net on redo and erases it on undo, passing along the next
 * free id recorded at construction; without a net both do nothing.
 */
#include "operations/core/commands/AddComponentCommand.h"

#include "operations/core/net/OperationNet.h"

AddComponentCommand::AddComponentCommand(QUndoCommand* parent, OperationNet* net, const QString& component_name,
                                         bool flag, int id)
    : MergableCommand(parent),
      net(net),
      id(id),
      component_name(component_name),
      flag(flag),
      saved_next_id(net ? net->inq_next_component_id() : 0)
{
    // Settling the id once makes each redo insert under the same id, whatever the net's counter
    // says by then.
    if (this->id == 0)
        this->id = saved_next_id;
}

void AddComponentCommand::redo()
{
    if (net)
        net->insert_component(component_name, id, flag);
}

void AddComponentCommand::undo()
{
    if (net)
        net->erase_component(component_name, id, saved_next_id);
}
