/*
 * Ties one switch to a list of bool parameters through the editor. A write goes to the editor for
 * each parameter and comes back as parameter_changed of the first one, which refreshes copy and
 * then emits toggle_value_changed. Until that signal arrives, a reader whose calls are queued
 * still gets the old value from copy.
 */
#include "app/nodes/RVEToggleNode.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/parameters/ParameterTyped.h"

// Only a null name is replaced; an empty but non-null one is kept.
RVEToggleNode::RVEToggleNode(QObject* parent, ThreadedOpNetEditor* editor, ParameterTyped<bool>* parameter,
                             int unique_section_id, int indentation, const QString& name)
    : BaseWidgetNode(parent, name.isNull() && parameter ? parameter->inq_name() : name, unique_section_id,
                     indentation, QString()),
      editor(editor)
{
    if (!parameter)
        return;
    parameters.append(parameter);
    copy = parameter->inq_value();
    // The copy is taken on the thread that changed the parameter; the
    // announcement reaches QML on the GUI thread.
    guard.connect(parameter, &Parameter::parameter_changed, this, [this, parameter] {
        copy = parameter->inq_value();
        emit toggle_value_changed_internal();
    });
}

RVEToggleNode::~RVEToggleNode()
{
    // Closed before the members go, because the connected lambda writes copy.
    guard.close();
}

bool RVEToggleNode::inq_toggle_value() const
{
    if (parameters.isEmpty())
        return false;
    if (editor && editor->is_queued_call())
        return copy.load();
    return parameters.first()->inq_value();
}

void RVEToggleNode::set_toggle_value(bool value)
{
    if (!editor)
        return;
    for (ParameterTyped<bool>* parameter : parameters)
        editor->set_parameter_from_any_thread(parameter, value);
}

void RVEToggleNode::toggle_value_changed_internal()
{
    emit toggle_value_changed(copy.load());
}

void RVEToggleNode::add_parameter(ParameterTyped<bool>* parameter)
{
    if (!parameter)
        return;
    parameters.append(parameter);
    // Writes the whole list again, not just the new entry, so parameters that had drifted apart
    // agree afterwards.
    set_toggle_value(inq_toggle_value());
}

void RVEToggleNode::write_to_stream(ZWMemory& stream)
{
    stream.write_uint8(inq_toggle_value() ? 1 : 0);
}

bool RVEToggleNode::read_from_stream(ZRStream& stream)
{
    uint8_t byte = 0;
    if (!stream.read_uint8(byte))
        return false;
    // Reached only after a successful read, so a short stream changes no parameter.
    set_toggle_value(byte != 0);
    return true;
}
