// OperationNetLink: what an operation needs of the net that holds it. The
// operation net implements it; the operation side of wiring and evaluation
// reaches its net only through these calls, so operations can be built and
// tested without a net.
//
// The net owns its operations: it lists them (a position in that list is
// the index that undo commands and net files use), places them in its grid,
// records every change of wiring, and renders areas of their outputs.
#pragma once

class OperationNet;
class OutputAreaMap;
class PixelMapOperation;
class RenderProgress;
class ZVirtualGeneralPixelMap;

class OperationNetLink {
public:
    virtual ~OperationNetLink() = default;

    // The concrete net behind the link (null for a link that is not one).
    virtual OperationNet* inq_operation_net() = 0;

    // Puts op into the operation list at index (-1 appends) and places it,
    // at the top left when reset_placement is set, else at its placement.
    virtual void attach_operation(PixelMapOperation* op, bool reset_placement, int index) = 0;
    // Frees op's cell, resets its placement and drops it from the list.
    virtual void detach_operation(PixelMapOperation* op) = 0;
    // Input `input` of op was rewired from (old_source, old_output) to
    // (new_source, new_output); sources may be null.
    virtual void note_input_connection(PixelMapOperation* op, int input, PixelMapOperation* old_source,
                                       int old_output, PixelMapOperation* new_source, int new_output) = 0;
    // Position of op in the operation list, -1 when it is not there.
    virtual int inq_operation_index(const PixelMapOperation* op) const = 0;
    // Makes area of op's output valid at level; op's output map on success,
    // null when the render failed or was cancelled.
    virtual ZVirtualGeneralPixelMap* render_output(int level, PixelMapOperation* op, int output,
                                                   const OutputAreaMap& area, RenderProgress* progress) = 0;

protected:
    OperationNetLink() = default;
    OperationNetLink(const OperationNetLink&) = default;
    OperationNetLink& operator=(const OperationNetLink&) = default;
};
