/*
 * Changes parameters, inputs and undo macros of an operation net from whichever thread the caller
 * is on. On the editor's request thread a change goes through the editor's own setters as a
 * request; on another thread, or when there is no request thread, it is made on the net itself.
 * Parameter changes share one helper that makes this choice and finds the net through the
 * parameter's operation. Input and macro calls make the same choice themselves, since they start
 * from an operation or a net. For parameters and inputs, the editor is told of the net before a
 * direct change touches it.
 */
#include "operations/core/net/ThreadedOpNetEditor.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterApply.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <QThread>

#include <cmath>
#include <limits>

namespace {

// Null when the parameter is null, has no operation, or its operation is in no net; by_rule then
// makes no direct change.
OperationNet* net_of(const Parameter* parameter)
{
    PixelMapOperation* op = parameter ? parameter->inq_operation() : nullptr;
    return op ? op->inq_net() : nullptr;
}

// Toward zero, held inside the int range (a NaN gives 0).
int truncated(double value)
{
    if (std::isnan(value))
        return 0;
    // The limits are tested before the cast because converting a double outside the int range is
    // undefined behaviour. So 3e9 gives the largest int, while -2.7 gives -2.
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// The rule itself: on the request thread queue(), elsewhere direct(net)
// on the parameter's own net once the editor has been told of it.
template <typename P, typename Queue, typename Direct>
void by_rule(ThreadedOpNetEditor& editor, P* parameter, Queue&& queue, Direct&& direct)
{
    // This check also covers callers whose dynamic_cast failed, so neither callable has to test
    // the parameter. Both callables capture by reference, which holds because at most one of them
    // runs, and it does so before this function returns.
    if (!parameter)
        return;
    // The net is looked up only on the direct path; a queued change is passed on even if the
    // parameter belongs to no net at that moment.
    if (editor.is_queued_call()) {
        queue();
        return;
    }
    if (OperationNet* net = net_of(parameter)) {
        editor.direct_change(net);
        direct(*net);
    }
}

} // namespace

bool ThreadedOpNetEditor::is_queued_call() const
{
    QThread* queue_thread = inq_request_thread();
    // Without a request thread the answer is false, so every change is made directly.
    return queue_thread && QThread::currentThread() == queue_thread;
}

void ThreadedOpNetEditor::set_parameter_from_any_thread(Parameter* parameter, double value)
{
    // The cast selects the float overload; passing the double on would call this same function
    // again without end.
    set_parameter_from_any_thread(parameter, static_cast<float>(value));
}

void ThreadedOpNetEditor::set_parameter_from_any_thread(Parameter* parameter, float value)
{
    // A parameter that does not hold a float becomes null here and the call has no effect, even if
    // it holds an int and was passed as a plain Parameter.
    auto* typed = dynamic_cast<ParameterTyped<float>*>(parameter);
    by_rule(
        *this, typed, [&] { set_float_parameter(typed, value); },
        [&](OperationNet& net) { net.set_parameter(typed, value); });
}

void ThreadedOpNetEditor::set_parameter_from_any_thread(ParameterTyped<int>* parameter, double value)
{
    // Truncated before the choice of path, so both paths get the same whole number: 2.9 becomes 2.
    const int whole = truncated(value);
    by_rule(
        *this, parameter, [&] { set_int_parameter(parameter, whole); },
        [&](OperationNet& net) { net.set_parameter(parameter, whole); });
}

void ThreadedOpNetEditor::set_parameter_from_any_thread(ParameterTyped<bool>* parameter, bool value)
{
    by_rule(
        *this, parameter, [&] { set_bool_parameter(parameter, value); },
        [&](OperationNet& net) {
            // An apply switch has its own undoable change.
            if (auto* apply = dynamic_cast<ParameterApply*>(parameter))
                net.set_parameter(apply, value);
            else
                net.set_parameter(parameter, value);
        });
}

void ThreadedOpNetEditor::set_parameter_from_any_thread(ParameterEnum* parameter, int index)
{
    by_rule(
        *this, parameter, [&] { set_enum_parameter(parameter, index); },
        [&](OperationNet& net) { net.set_parameter(parameter, index); });
}

void ThreadedOpNetEditor::set_parameter_from_any_thread(ParameterTyped<ZF_Pixel>* parameter, const ZF_Pixel& value)
{
    by_rule(
        *this, parameter, [&] { set_colour_parameter(parameter, value); },
        [&](OperationNet& net) { net.set_parameter(parameter, value); });
}

void ThreadedOpNetEditor::set_parameter_from_any_thread(ParameterString* parameter, const QString& value)
{
    // An image loader drops its picture when its file name changes, so the
    // next render reads the new file.
    by_rule(
        *this, parameter, [&] { set_string_parameter(parameter, value); },
        [&](OperationNet& net) { net.set_parameter(parameter, value); });
}

void ThreadedOpNetEditor::set_parameter_from_any_thread(ParameterTyped<ZGradientStops>* parameter,
                                                        const ZGradientStops& value)
{
    by_rule(
        *this, parameter, [&] { set_gradient_parameter(parameter, value); },
        [&](OperationNet& net) { net.set_parameter(parameter, value); });
}

void ThreadedOpNetEditor::set_parameter_from_any_thread(ParameterPoint* parameter, double x, double y)
{
    by_rule(
        *this, parameter, [&] { set_point_parameter(parameter, x, y); },
        [&](OperationNet& net) { net.set_parameter(parameter, x, y, false); });
}

void ThreadedOpNetEditor::set_component_from_any_thread(ParameterComponent* parameter, int id)
{
    by_rule(
        *this, parameter, [&] { set_component_parameter_id(parameter, id); },
        [&](OperationNet& net) { net.set_parameter(parameter, id); });
}

void ThreadedOpNetEditor::copy_component_from_any_thread(ParameterComponent* parameter, ParameterComponent* holder)
{
    // Tested ahead of the rule because the direct path reads the holder's id at once.
    if (!holder)
        return;
    // Queued, the holder's id is read when the request is carried out.
    by_rule(
        *this, parameter, [&] { set_component_parameter(parameter, holder); },
        [&](OperationNet& net) { net.set_parameter(parameter, holder->inq_value()); });
}

void ThreadedOpNetEditor::set_input_from_any_thread(PixelMapOperation* op, PixelMapOperation* source, int input,
                                                    int source_output)
{
    // Only op has to exist. A null source is passed on as it is, and the net that is told and
    // changed is the one op belongs to, not the source's.
    if (!op)
        return;
    if (is_queued_call()) {
        set_input(op, source, input, source_output);
        return;
    }
    if (OperationNet* net = op->inq_net()) {
        direct_change(net);
        net->set_input(op, source, input, source_output);
    }
}

void ThreadedOpNetEditor::open_undo_macro(OperationNet* net)
{
    if (!net)
        return;
    if (is_queued_call()) {
        begin_undo_macro(net);
        return;
    }
    net->begin_macro(QStringLiteral("Undo macro"));
}

void ThreadedOpNetEditor::close_undo_macro(OperationNet* net)
{
    if (!net)
        return;
    if (is_queued_call()) {
        end_undo_macro(net);
        return;
    }
    // On the direct path, a close without an open macro is ignored: at depth 0 nothing happens, at
    // depth 2 one level is closed and the outer macro stays open. The queued path passes the close
    // on without looking at the depth.
    if (net->inq_macro_depth() > 0)
        net->end_macro();
}
