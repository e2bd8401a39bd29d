// CreatePMOCommand: adds one operation of a kind to a net at a canvas
// location. Undo deletes the operation again; the on/off state of its
// switches is remembered across undo and redo so that a re-created
// operation comes back switched on when it was on.
#pragma once

#include "operations/core/commands/MergableCommand.h"
#include "operations/core/operation/OpTypeId.h"

#include <QPointer>

class Effect;
class MetaPixelMapOperation;
class OperationNet;
class PixelMapOperation;

class CreatePMOCommand : public MergableCommand {
public:
    // effect may be null; it must be in net's effect list otherwise.
    CreatePMOCommand(QUndoCommand* parent, OperationNet* net, MetaPixelMapOperation* kind, int x, int y,
                     Effect* effect);
    // The kind is looked up in the registry and must be registered.
    CreatePMOCommand(QUndoCommand* parent, OperationNet* net, OpTypeId type_id, int x, int y, Effect* effect);

    void redo() override;
    void undo() override;

    // The created operation; null before the first redo and after undo.
    PixelMapOperation* inq_operation() const;
    int inq_index() const { return index; }
    bool inq_switch_memory() const { return switch_memory; }

private:
    OperationNet* net;
    MetaPixelMapOperation* kind;
    int x;
    int y;
    // Effects are re-created by their own commands, so the effect is named
    // by its place in the net's list, not by pointer.
    int effect_index;
    // An effect outside the net's list can only be held guarded.
    QPointer<Effect> foreign_effect;
    int index = -1;
    bool switch_memory = false;
};
