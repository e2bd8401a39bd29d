// OperationProgressScope: hands a progress sink to an operation for the
// length of one step of its work (a render's computation, the read of a
// loader's picture for output), and takes it back however the step ends.
#pragma once

#include "operations/core/operation/PixelMapOperation.h"

class RenderProgress;

class OperationProgressScope {
public:
    // first and span: the sink's progress at the start of the step and the
    // share the step takes. A null sink hands over nothing.
    OperationProgressScope(PixelMapOperation* op, RenderProgress* progress, double first, double span) : op(op)
    {
        if (progress)
            op->set_render_progress(progress, first, span);
        else
            this->op = nullptr;
    }
    ~OperationProgressScope()
    {
        if (op)
            op->set_render_progress(nullptr, 0.0, 0.0);
    }
    OperationProgressScope(const OperationProgressScope&) = delete;
    OperationProgressScope& operator=(const OperationProgressScope&) = delete;

private:
    PixelMapOperation* op;
};
