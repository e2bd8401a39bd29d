// The operations of the open photo that the canvas opens with a click, and
// where their items stand.
#include "app/editor/VistelEditor.h"

#include "app/editor/CanvasOperationOutline.h"
#include "app/sections/EditorSection.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/canvas/MouseInterface.h"
#include "operations/core/net/OperationNet.h"
#include "operations/source/LoadImageOp.h"
#include "scene/make3d/Make3DOp.h"
#include "selection/MakeSelectionOp.h"

#include <QSet>

QList<VistelEditor::CanvasOperation> VistelEditor::inq_canvas_operations()
{
    QList<CanvasOperation> found;
    if (!main_net)
        return found;
    // The sections' operations: everything a section's output reads, back
    // to where the section's input comes in (the output of the section
    // before it; for the first, the chain start).
    const QSet<PixelMapOperation*> picture{main_chain_start, picture_dummy(), static_cast<PixelMapOperation*>(load_op)};
    QSet<PixelMapOperation*> in_sections;
    QMutexLocker sections_lock(&section_mutex);
    for (EditorSection* section : main_sections) {
        if (!section)
            continue;
        PixelMapOperation* input = section->inq_input_op();
        QSet<PixelMapOperation*> seen;
        QList<PixelMapOperation*> pending{section->inq_output_op()};
        while (!pending.isEmpty()) {
            PixelMapOperation* op = pending.takeLast();
            if (!op || op == input || picture.contains(op) || seen.contains(op))
                continue;
            seen.insert(op);
            for (int i = 0; i < op->inq_n_inputs(); ++i)
                pending << op->inq_input_source(i);
        }
        in_sections.unite(seen);
    }
    sections_lock.unlock();
    for (PixelMapOperation* op : main_net->inq_operations()) {
        if (!op || !op->has_canvas_items() || in_sections.contains(op) || !qobject_cast<MouseInterface*>(op) ||
            qobject_cast<Make3DOp*>(op) || qobject_cast<RemoveObjectOp*>(op) || qobject_cast<MakeSelectionOp*>(op))
            continue;
        QPainterPath outline = canvas_operation_outline(op);
        if (outline.isEmpty())
            continue;
        found.append(CanvasOperation{op, outline, op->inq_name()});
    }
    return found;
}
