/*
 * Stores each editor call as a request, and changes nothing until carry_out runs the stored
 * closures in the order of the calls. The parameter setters look up the net only at that moment,
 * through net_of, and do nothing when there is no operation or no net. Calls with no change to
 * make here, such as request_render, get an empty closure, so inq_kinds and count_for still see
 * them. The closures hold plain pointers, so the objects they use must live until the requests are
 * carried out or cleared.
 */
#include "tests/app/support/RecordingEditor.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"

namespace {

// A template because the parameter classes differ; a null parameter, or one without an operation,
// gives null, which the setters take as nothing to do.
template <typename P>
OperationNet* net_of(P* parameter)
{
    PixelMapOperation* op = parameter ? parameter->inq_operation() : nullptr;
    return op ? op->inq_net() : nullptr;
}

} // namespace

void RecordingEditor::record(const QString& kind, void* target, std::function<void()> apply)
{
    requests.append({kind, target, std::move(apply)});
}

// Requests are not merged: calls with (1, 2) and then (3, 4) leave two entries, and carry_out
// applies both in turn.
void RecordingEditor::set_point_parameter(ParameterPoint* p, double x, double y)
{
    record(QStringLiteral("point"), p, [p, x, y] {
        if (OperationNet* net = net_of(p))
            net->set_parameter(p, x, y, false);
    });
}

void RecordingEditor::set_component_parameter_id(ParameterComponent* p, int id)
{
    record(QStringLiteral("component"), p, [p, id] {
        if (OperationNet* net = net_of(p))
            net->set_parameter(p, id);
    });
}

// The object is not kept and nothing is applied; the separate kind tells this call from
// set_component_parameter_id.
void RecordingEditor::set_component_parameter(ParameterComponent* p, QObject*)
{
    record(QStringLiteral("component object"), p, [] {});
}

void RecordingEditor::set_string_parameter(ParameterString* p, const QString& value)
{
    record(QStringLiteral("string"), p, [p, value] {
        if (OperationNet* net = net_of(p))
            net->set_parameter(p, value);
    });
}

// The closure keeps its own copy of the stops, as the argument is gone by the time carry_out runs.
void RecordingEditor::set_gradient_parameter(ParameterTyped<ZGradientStops>* p, ZGradientStops value)
{
    record(QStringLiteral("gradient"), p, [p, value] {
        if (OperationNet* net = net_of(p))
            net->set_parameter(p, value);
    });
}

void RecordingEditor::set_colour_parameter(ParameterTyped<ZF_Pixel>* p, const ZF_Pixel& value)
{
    record(QStringLiteral("colour"), p, [p, value] {
        if (OperationNet* net = net_of(p))
            net->set_parameter(p, value);
    });
}

void RecordingEditor::set_bool_parameter(ParameterTyped<bool>* p, bool value)
{
    record(QStringLiteral("bool"), p, [p, value] {
        if (OperationNet* net = net_of(p))
            net->set_parameter(p, value);
    });
}

void RecordingEditor::set_enum_parameter(ParameterEnum* p, int value)
{
    record(QStringLiteral("enum"), p, [p, value] {
        if (OperationNet* net = net_of(p))
            net->set_parameter(p, value);
    });
}

void RecordingEditor::set_int_parameter(ParameterTyped<int>* p, int value)
{
    record(QStringLiteral("int"), p, [p, value] {
        if (OperationNet* net = net_of(p))
            net->set_parameter(p, value);
    });
}

void RecordingEditor::set_float_parameter(ParameterTyped<float>* p, float value)
{
    record(QStringLiteral("float"), p, [p, value] {
        if (OperationNet* net = net_of(p))
            net->set_parameter(p, value);
    });
}

void RecordingEditor::set_input(PixelMapOperation* op, PixelMapOperation* source, int input, int source_output)
{
    record(QStringLiteral("input"), op, [op, source, input, source_output] {
        if (OperationNet* net = op->inq_net())
            net->set_input(op, source, input, source_output);
    });
}

// The macro opens only when carry_out reaches this entry, so the changes recorded between it and
// the matching end are made inside the macro.
void RecordingEditor::begin_undo_macro(OperationNet* net)
{
    record(QStringLiteral("begin macro"), net, [net] { net->begin_macro(QStringLiteral("Undo macro")); });
}

void RecordingEditor::end_undo_macro(OperationNet* net)
{
    record(QStringLiteral("end macro"), net, [net] { net->end_macro(); });
}

void RecordingEditor::request_render()
{
    record(QStringLiteral("render"), nullptr, [] {});
}

void RecordingEditor::notify_parameters_changed()
{
    record(QStringLiteral("parameters changed"), nullptr, [] {});
}

// Only the object is noted; the method is not invoked, and neither its name nor the choice of
// queue is kept.
void RecordingEditor::queue_invoke(QObject* object, const char*, bool)
{
    record(QStringLiteral("invoke"), object, [] {});
}

void RecordingEditor::begin_undo_group_named(const QString& text)
{
    record(QStringLiteral("begin group"), nullptr, [text] { Q_UNUSED(text); });
}

void RecordingEditor::end_undo_group_named()
{
    record(QStringLiteral("end group"), nullptr, [] {});
}

void RecordingEditor::carry_out()
{
    // Works from a copy with the list already cleared, so a call that a change makes back into
    // this editor is recorded for the next carry_out and does not disturb the loop.
    const QList<Request> work = requests;
    requests.clear();
    for (const Request& r : work)
        r.apply();
    // Sent after the last change, and also when nothing was recorded, so listeners find the
    // changes made.
    emit signaler.process_queue_emptied();
}

QStringList RecordingEditor::inq_kinds() const
{
    QStringList kinds;
    for (const Request& r : requests)
        kinds << r.kind;
    return kinds;
}

// Compares addresses only. After request_render() and set_bool_parameter(p, true), count_for(p) is
// 1 and count_for(nullptr) is 1 too, since a render request has no target.
int RecordingEditor::count_for(const void* target) const
{
    int n = 0;
    for (const Request& r : requests)
        n += r.target == target;
    return n;
}
