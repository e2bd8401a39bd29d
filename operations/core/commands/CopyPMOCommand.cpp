#include "operations/core/commands/CopyPMOCommand.h"

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterComponent.h"

#include <QMap>

CopyPMOCommand::CopyPMOCommand(QUndoCommand* parent, OperationNet* net, PixelMapOperation* op)
    : MergableCommand(parent), net(net), source_index(net && op ? net->inq_operation_index(op) : -1)
{
}

PixelMapOperation* CopyPMOCommand::inq_copy() const
{
    return net && copy_index >= 0 ? net->inq_operation(copy_index) : nullptr;
}

void CopyPMOCommand::redo()
{
    PixelMapOperation* original = net && source_index >= 0 ? net->inq_operation(source_index) : nullptr;
    if (!original || !original->inq_meta())
        return;

    // The selection the original makes under a name of the net's table.
    const int original_id = original->makes_selection() ? original->inq_selection_component(0) : 0;
    const bool own_selection = original_id != 0 && net->inq_component_names().contains(original_id);
    if (own_selection && copy_selection_id == 0) {
        saved_next_id = net->inq_next_component_id();
        copy_selection_id = saved_next_id;
        copy_selection_name = net->inq_unique_component_name(net->inq_component_name(original_id));
    }

    PixelMapOperation* copy = original->inq_meta()->create_operation();
    if (!copy)
        return;
    copy->set_net(net, -1);
    copy->set_effect(original->inq_effect());
    if (!own_selection) {
        copy->copy_from(original, true);
    } else {
        // Entered before the copy is connected, so that it finds its name
        // taken by itself and adds nothing of its own through the history.
        net->insert_component(copy_selection_name, copy_selection_id, net->inq_component_flag(original_id));
        // Every selection the original reads keeps its id; only its own
        // id and name become the copy's.
        QMap<int, int> ids;
        for (int i = 0; i < original->inq_n_parameters(); ++i)
            if (const auto* component = dynamic_cast<const ParameterComponent*>(original->inq_parameter(i)))
                ids.insert(component->inq_value(), component->inq_value());
        ids.insert(original_id, copy_selection_id);
        const QMap<QString, QString> names{{net->inq_component_name(original_id), copy_selection_name}};
        copy->copy_mapped_from(original, {}, &ids, true, &names);
    }
    copy_index = net->inq_operation_index(copy);
}

void CopyPMOCommand::undo()
{
    PixelMapOperation* copy = inq_copy();
    // The entry goes first: the copy's destructor then finds nothing of its
    // own left to remove and pushes no step while the history is replayed.
    if (copy_selection_id != 0 && copy && net->inq_component_names().contains(copy_selection_id))
        net->erase_component(net->inq_component_name(copy_selection_id), copy_selection_id, saved_next_id);
    delete copy;
    copy_index = -1;
}
