/*
 * Turns single-stop edits and whole replacements into Edit records and writes them to one gradient
 * parameter. On a queued call submit stores the record and has the editor invoke apply_pending;
 * otherwise it applies it directly, and both ways end in apply_now.
 */
#include "app/sections/GradientStopEditor.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <QMutexLocker>

GradientStopEditor::GradientStopEditor(ThreadedOpNetEditor* editor, ParameterTyped<ZGradientStops>* parameter)
    : editor(editor), parameter(parameter)
{
}

GradientStopEditor::~GradientStopEditor() = default;

void GradientStopEditor::edit_stop(int index, double position, const QColor& colour)
{
    // apply_edits takes a negative index as a whole replacement, so letting one through would swap
    // the gradient for this edit's unset stops.
    if (index < 0)
        return;
    Edit edit;
    edit.index = index;
    edit.position = position;
    edit.colour = colour;
    submit(edit);
}

void GradientStopEditor::replace_stops(const ZGradientStops& stops)
{
    Edit edit;
    edit.stops = stops;
    submit(edit);
}

// Edits apply in order, each on the result of the last. With three stops, index 3 is skipped, and
// index 1 at position -1 changes only the colour.
ZGradientStops GradientStopEditor::apply_edits(ZGradientStops value, const QVector<Edit>& edits)
{
    for (const Edit& edit : edits) {
        if (edit.index < 0) {
            value = edit.stops;
            continue;
        }
        if (edit.index >= value.size())
            continue;
        QPair<double, QColor>& stop = value[edit.index];
        if (edit.position >= 0.0)
            stop.first = edit.position;
        if (edit.colour.isValid())
            stop.second = edit.colour;
    }
    return value;
}

void GradientStopEditor::submit(const Edit& edit)
{
    if (!parameter)
        return;
    if (editor && editor->is_queued_call()) {
        {
            QMutexLocker lock(&pending_mutex);
            pending.append(edit);
        }
        editor->queue_invoke(this, "apply_pending", false);
        return;
    }
    apply_now(QVector<Edit>{edit});
}

void GradientStopEditor::apply_pending()
{
    QVector<Edit> edits;
    {
        QMutexLocker lock(&pending_mutex);
        edits.swap(pending);
    }
    // One run takes every waiting edit, so later queued runs may find none.
    if (!edits.isEmpty())
        apply_now(edits);
}

void GradientStopEditor::apply_now(const QVector<Edit>& edits)
{
    PixelMapOperation* op = parameter->inq_operation();
    OperationNet* net = op ? op->inq_net() : nullptr;
    if (!net)
        return;
    if (editor)
        editor->direct_change(net);
    net->set_parameter(parameter, apply_edits(parameter->inq_value(), edits));
}
