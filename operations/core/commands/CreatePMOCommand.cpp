/*
 * Makes an operation from its kind and hands it to the net; undo deletes it. Between runs only the
 * operation's position in the net is kept, so each redo yields a new object. The switch state that
 * undo reads before the delete decides whether the next redo turns the switches on.
 */
#include "operations/core/commands/CreatePMOCommand.h"

#include "operations/core/net/Effect.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/parameters/ParameterApply.h"
#include "operations/core/operation/PixelMapOperation.h"

#include <QObject>

// effect_index is declared before foreign_effect and so is already set when the latter reads it.
// An effect at place 2 of the list gives 2 and a null foreign_effect; a negative index leaves the
// effect to the guarded pointer.
CreatePMOCommand::CreatePMOCommand(QUndoCommand* parent, OperationNet* net, MetaPixelMapOperation* kind, int x,
                                   int y, Effect* effect)
    : MergableCommand(parent),
      net(net),
      kind(kind),
      x(x),
      y(y),
      effect_index(net && effect ? net->inq_effect_index(effect) : -1),
      foreign_effect(effect_index < 0 ? effect : nullptr)
{
    setText(QObject::tr("Add %1").arg(kind ? kind->inq_name() : QString()));
}

CreatePMOCommand::CreatePMOCommand(QUndoCommand* parent, OperationNet* net, OpTypeId type_id, int x, int y,
                                   Effect* effect)
    : CreatePMOCommand(parent, net, OpRegistry::instance().find(type_id), x, y, effect)
{
}

PixelMapOperation* CreatePMOCommand::inq_operation() const
{
    return net && index >= 0 ? net->inq_operation(index) : nullptr;
}

void CreatePMOCommand::redo()
{
    if (!net || !kind)
        return;
    PixelMapOperation* op = kind->create_operation();
    if (!op)
        return;
    op->set_net(net, -1);
    op->set_location(ZIntPoint(x, y));
    op->set_effect(effect_index >= 0 ? net->inq_effect(effect_index) : foreign_effect.data());
    // Asked for only once the operation is in the net; inq_operation() and undo() find it by this
    // number.
    index = net->inq_operation_index(op);
    // Still false at the first redo, so a new operation keeps the switch values it was made with.
    if (!switch_memory)
        return;
    const int n = op->inq_n_parameters();
    for (int i = 0; i < n; ++i) {
        if (auto* apply = dynamic_cast<ParameterApply*>(op->inq_parameter(i)))
            net->apply_switch_value(apply, true);
    }
}

void CreatePMOCommand::undo()
{
    PixelMapOperation* op = inq_operation();
    if (!op) {
        index = -1;
        return;
    }
    const int n = op->inq_n_parameters();
    for (int i = 0; i < n; ++i) {
        if (auto* apply = dynamic_cast<ParameterApply*>(op->inq_parameter(i)))
            switch_memory = apply->inq_value();
    }
    delete op;
    index = -1;
}
