/*
 * Keeps several point parameters on one position by sending change requests to the editor and
 * listening for their parameter_changed signals. A drag enters through set_position, which raises
 * the setting flag; notifications are ignored until the editor's emptied queue lowers it. Outside
 * a drag, a change in the leading operation's parameter is copied to the others and announced.
 */
#include "app/sections/RVEPoint.h"

#include "app/item/GuiThread.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterPoint.h"

#include <cmath>

std::atomic<PixelMapOperation*> RVEPoint::leading_op{nullptr};

RVEPoint::RVEPoint(QObject* parent, ThreadedOpNetEditor* editor, ParameterPoint* first) : editor(editor)
{
    parameters.append(first);
    hand_to_gui_thread(this, parent);
    connect(first, &Parameter::parameter_changed, this, &RVEPoint::notify_position_changed);
    if (editor)
        connect(&editor->signaler, &ThreadedOpNetEditorSignaler::process_queue_emptied, this,
                &RVEPoint::process_queue_emptied);
    // The field is static, so each newly constructed point replaces the leading operation for all
    // points.
    leading_op = first->inq_operation();
}

void RVEPoint::bind_parameter(ParameterPoint* p)
{
    if (!p || !editor)
        return;
    const QPointF position = inq_position();
    editor->set_parameter_from_any_thread(p, position.x(), position.y());
    connect(p, &Parameter::parameter_changed, this, &RVEPoint::notify_position_changed);
    parameters.append(p);
}

QPointF RVEPoint::inq_position() const
{
    return parameters.first()->inq_value();
}

void RVEPoint::set_position(QPointF point)
{
    if (!editor)
        return;
    // Raised before the first request, so that no notification these requests cause is taken for
    // an outside change.
    setting = true;
    for (ParameterPoint* p : parameters)
        editor->set_parameter_from_any_thread(p, point.x(), point.y());
}

void RVEPoint::notify_position_changed()
{
    if (setting || !editor)
        return;
    ParameterPoint* source = nullptr;
    for (ParameterPoint* p : parameters)
        if (static_cast<QObject*>(p) == sender())
            source = p;
    if (!source || source->inq_operation() != leading_op.load())
        return;
    const QPointF at = source->inq_value();
    for (ParameterPoint* p : parameters) {
        if (p == source)
            continue;
        const QPointF here = p->inq_value();
        // Parameters already in place get no request, which keeps a followed change from causing
        // needless edits.
        if (std::abs(here.x() - at.x()) > 1e-12 || std::abs(here.y() - at.y()) > 1e-12)
            editor->set_parameter_from_any_thread(p, at.x(), at.y());
    }
    emit position_changed(this);
}

void RVEPoint::process_queue_emptied()
{
    setting = false;
}
