// The undo steps of the segmentation operation's label and scribble edits.
// The label commands run inside the operation's macros ("Add Label", "Move
// Label", "remove Label") between two output updates; a finished label
// scribble is one AddScribbleCommand. Labels are never erased: deleting
// disables a label, and undoing an addition disables it again.
//
// No command keeps a pointer to its operation: each stores the net and the
// operation's index in it and finds the operation there at every redo and
// undo. Something else at that index (the net was edited behind the
// history's back) is reported and the step does nothing.
#pragma once

#include "operations/core/commands/MergableCommand.h"

#include <QUndoCommand>

#include <memory>

class OperationNet;
class SegmentationOp;

namespace TavikVisionLib {
class VScribbledSegmentationChanges;
}

// What every segmentation command keeps of its operation.
class SegmentationOpRef {
public:
    explicit SegmentationOpRef(SegmentationOp* op);
    // The operation at the stored index, or null (reported) when the index
    // holds no segmentation operation.
    SegmentationOp* find(const char* command) const;

private:
    OperationNet* net;
    int index;
};

class AddLabelCommand : public MergableCommand {
public:
    AddLabelCommand(int x, int y, int type, SegmentationOp* op);
    ~AddLabelCommand() override;
    void redo() override;
    void undo() override;
    // -1 until the first redo, and while the engine refuses the label.
    int inq_label() const { return label; }

private:
    int label = -1;
    int x, y, type;
    SegmentationOpRef op;
    std::unique_ptr<TavikVisionLib::VScribbledSegmentationChanges> changes;
};

class MoveLabelCommand : public MergableCommand {
public:
    MoveLabelCommand(int label, int x, int y, SegmentationOp* op);
    ~MoveLabelCommand() override;
    void redo() override;
    void undo() override;

private:
    int label;
    int new_x, new_y;
    int old_x = -1, old_y = -1;
    SegmentationOpRef op;
    std::unique_ptr<TavikVisionLib::VScribbledSegmentationChanges> changes;
};

class DeleteLabelCommand : public MergableCommand {
public:
    DeleteLabelCommand(int label, SegmentationOp* op);
    ~DeleteLabelCommand() override;
    void redo() override;
    void undo() override;

private:
    int label;
    SegmentationOpRef op;
    std::unique_ptr<TavikVisionLib::VScribbledSegmentationChanges> changes;
};

class AddScribbleCommand : public MergableCommand {
public:
    explicit AddScribbleCommand(SegmentationOp* op);
    ~AddScribbleCommand() override;
    void redo() override;
    void undo() override;

private:
    SegmentationOpRef op;
    std::unique_ptr<TavikVisionLib::VScribbledSegmentationChanges> changes;
    bool first = true;
};

// Publishes the operation's output when the classes' components changed: on
// redo after the edit (after = true), on undo before it, so the output
// follows the components as they stand last either way.
class UpdateSegmentationOutputCommand : public QUndoCommand {
public:
    UpdateSegmentationOutputCommand(SegmentationOp* op, bool after);
    void redo() override;
    void undo() override;

private:
    SegmentationOpRef op;
    bool after;
};
