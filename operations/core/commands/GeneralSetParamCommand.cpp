#include "operations/core/commands/GeneralSetParamCommand.h"

#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/parameters/Parameter.h"
#include "operations/core/operation/PixelMapOperation.h"

GeneralSetParamCommand::GeneralSetParamCommand(QUndoCommand* parent, Parameter* parameter)
    : MergableCommand(parent), net(nullptr), op_index(-1), parameter_index(-1)
{
    PixelMapOperation* op = parameter ? parameter->inq_operation() : nullptr;
    net = op ? op->inq_net() : nullptr;
    if (!net)
        return;
    op_index = net->inq_operation_index(op);
    parameter_index = op->inq_parameter_index(parameter);
    ZWMemory memory(old_bytes);
    parameter->write(memory);
}

Parameter* GeneralSetParamCommand::find_parameter() const
{
    PixelMapOperation* op = net && op_index >= 0 ? net->inq_operation(op_index) : nullptr;
    return op && parameter_index >= 0 ? op->inq_parameter(parameter_index) : nullptr;
}

void GeneralSetParamCommand::restore(Parameter* parameter, const ZData& bytes)
{
    ZRMemory memory(bytes);
    parameter->read(memory);
    parameter->notify_changed();
    // Not held back by an open change: each restored value is announced
    // as it is put back.
    emit net->parameters_changed();
}

void GeneralSetParamCommand::redo()
{
    // The first run finds the caller's value not yet set; it is captured by
    // the first undo.
    if (!captured)
        return;
    if (Parameter* parameter = find_parameter())
        restore(parameter, new_bytes);
}

void GeneralSetParamCommand::undo()
{
    Parameter* parameter = find_parameter();
    if (!parameter)
        return;
    if (!captured) {
        ZWMemory memory(new_bytes);
        parameter->write(memory);
        captured = true;
    }
    restore(parameter, old_bytes);
}
