/*
 * Applies and reverts label and scribble edits on the engine of an operation that is looked up
 * afresh for each step. Redo lets the engine fill the command's own change record, and undo hands
 * that same record back to undo_changes, so an undo relies on the redo before it. The edit
 * commands then have the operation refresh or update its picture, while the output command
 * publishes in one direction only. When the lookup fails, a step returns before it touches the
 * engine or its own state.
 */
#include "scene/segmentation/SegmentationCommands.h"

#include "operations/core/net/OperationNet.h"
#include "scene/segmentation/SegmentationOp.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/segmentation/scribbled/VScribbledSegmentationChanges.h"

using TavikVisionLib::VScribbledSegmentationChanges;

// The index is taken once, here. An operation without a net leaves a null net and index -1, so
// every later find reports and returns null.
SegmentationOpRef::SegmentationOpRef(SegmentationOp* op)
    : net(op->inq_net()), index(op->inq_net() ? op->inq_net()->inq_operation_index(op) : -1)
{
}

SegmentationOp* SegmentationOpRef::find(const char* command) const
{
    // qobject_cast also turns an object of another class into null, so a missing net and a wrong
    // kind of operation end in the same report.
    SegmentationOp* op = net ? qobject_cast<SegmentationOp*>(net->inq_operation(index)) : nullptr;
    if (!op)
        TavikVisionLib::VError("%s -- operation %d of the net is no segmentation operation; the step is skipped\n",
                               command, index);
    return op;
}

// ---- AddLabelCommand --------------------------------------------------------------------------

AddLabelCommand::AddLabelCommand(int x, int y, int type, SegmentationOp* op)
    : x(x), y(y), type(type), op(op), changes(new VScribbledSegmentationChanges(0))
{
}

// Defined here, where VScribbledSegmentationChanges is complete: the header only declares it, and
// unique_ptr needs the full type to delete it.
AddLabelCommand::~AddLabelCommand() = default;

void AddLabelCommand::redo()
{
    SegmentationOp* target = op.find("AddLabelCommand");
    if (!target)
        return;
    SimpleSegmentation& engine = target->inq_engine();
    // -1 means the engine has given no number yet, so a refused label is tried again at the next
    // redo. Once there is a number, redo enables that same label instead of adding another, and
    // later commands that stored the number still mean the right one.
    if (label == -1) {
        label = engine.add_label(x, y, type);
        if (label != -1)
            engine.apply_label_seed(label, *changes);
    } else {
        engine.enable_label(label);
        engine.apply_label_seed(label, *changes);
    }
    target->refresh();
}

void AddLabelCommand::undo()
{
    SegmentationOp* target = op.find("AddLabelCommand");
    if (!target)
        return;
    if (label != -1) {
        // Reverses redo's order: the seed changes go first, then the label is disabled. A refused
        // label has nothing to revert.
        target->inq_engine().undo_changes(*changes, -1);
        target->inq_engine().disable_label(label);
    }
    target->refresh();
}

// ---- MoveLabelCommand -------------------------------------------------------------------------

MoveLabelCommand::MoveLabelCommand(int label, int x, int y, SegmentationOp* op)
    : label(label), new_x(x), new_y(y), op(op), changes(new VScribbledSegmentationChanges(0))
{
}

MoveLabelCommand::~MoveLabelCommand() = default;

void MoveLabelCommand::redo()
{
    SegmentationOp* target = op.find("MoveLabelCommand");
    if (!target)
        return;
    SimpleSegmentation& engine = target->inq_engine();
    // The position must be read before set_label_pos overwrites it, since both move_label_seed and
    // undo need the old one.
    const ZIntPoint old = engine.inq_label_pos(label);
    old_x = old.x;
    old_y = old.y;
    engine.set_label_pos(label, new_x, new_y);
    engine.move_label_seed(label, old_x, old_y, *changes);
    target->refresh();
}

void MoveLabelCommand::undo()
{
    SegmentationOp* target = op.find("MoveLabelCommand");
    if (!target)
        return;
    SimpleSegmentation& engine = target->inq_engine();
    engine.undo_changes(*changes, label);
    engine.set_label_pos(label, old_x, old_y);
    // The record lists no seed pixels for a move: the seeds are put back
    // here, or the label would keep its seed where it was moved to.
    engine.restore_label_seed(label, new_x, new_y);
    target->refresh();
}

// ---- DeleteLabelCommand -----------------------------------------------------------------------

DeleteLabelCommand::DeleteLabelCommand(int label, SegmentationOp* op)
    : label(label), op(op), changes(new VScribbledSegmentationChanges(0))
{
}

DeleteLabelCommand::~DeleteLabelCommand() = default;

void DeleteLabelCommand::redo()
{
    SegmentationOp* target = op.find("DeleteLabelCommand");
    if (!target)
        return;
    target->inq_engine().disable_label(label);
    target->inq_engine().remove_label_seeds(label, *changes);
    target->refresh();
}

void DeleteLabelCommand::undo()
{
    SegmentationOp* target = op.find("DeleteLabelCommand");
    if (!target)
        return;
    // Takes redo's two steps backwards: the recorded seed removal is reverted, then the label
    // enabled.
    target->inq_engine().undo_changes(*changes, label);
    target->inq_engine().enable_label(label);
    target->refresh();
}

// ---- AddScribbleCommand -----------------------------------------------------------------------

AddScribbleCommand::AddScribbleCommand(SegmentationOp* op) : op(op), changes(new VScribbledSegmentationChanges(0)) {}

AddScribbleCommand::~AddScribbleCommand() = default;

void AddScribbleCommand::redo()
{
    SegmentationOp* target = op.find("AddScribbleCommand");
    if (!target)
        return;
    target->inq_engine().commit_scribble(*changes);
    // QUndoStack calls redo once when a command is pushed, and that call takes the update for a
    // fresh scribble. Redos after an undo update the whole picture, as undo does. The flag stays
    // set while the operation is not found.
    if (first)
        target->update_after_scribble();
    else
        target->update_whole_picture();
    first = false;
}

void AddScribbleCommand::undo()
{
    SegmentationOp* target = op.find("AddScribbleCommand");
    if (!target)
        return;
    target->inq_engine().undo_changes(*changes, -1);
    target->update_whole_picture();
}

// ---- UpdateSegmentationOutputCommand ----------------------------------------------------------

UpdateSegmentationOutputCommand::UpdateSegmentationOutputCommand(SegmentationOp* op, bool after)
    : op(op), after(after)
{
}

// Take a macro of this command with after = false, an edit, and this command with after = true.
// Redo publishes at the third, once the edit is in; undo runs from the third back to the first,
// which publishes once the edit is out.
void UpdateSegmentationOutputCommand::redo()
{
    if (after)
        if (SegmentationOp* target = op.find("UpdateSegmentationOutputCommand"))
            target->publish_output_if_classes_changed();
}

void UpdateSegmentationOutputCommand::undo()
{
    if (!after)
        if (SegmentationOp* target = op.find("UpdateSegmentationOutputCommand"))
            target->publish_output_if_classes_changed();
}
