// DirectNetEditor: the net editor of a program without a window. No thread
// asks for requests, so every change of a widget node, a section or a
// preset is made at once, undoable, through the net that holds it.
#pragma once

#include "operations/core/net/OperationNet.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <QMetaObject>

namespace project_variants {

// Carries out edits on the calling thread: the parameter setters find the net through net_of and
// hand it the new value, set_input asks the operation for its net, and queue_invoke calls the
// method directly. Since nothing is left waiting, the render, notification and preset-queue calls
// have empty bodies. Undo macros go to the net they are given, while the named undo groups do
// nothing. The class adds no state of its own.
class DirectNetEditor : public ThreadedOpNetEditor {
public:
    void set_point_parameter(ParameterPoint* p, double x, double y) override { net_of(p)->set_parameter(p, x, y, false); }
    void set_component_parameter_id(ParameterComponent* p, int id) override { net_of(p)->set_parameter(p, id); }
    void set_component_parameter(ParameterComponent* p, QObject* component) override
    {
        // Takes over the value held by another component parameter. A null pointer or an object of
        // another kind fails the cast, and the parameter keeps its value.
        if (auto* holder = dynamic_cast<ParameterComponent*>(component))
            net_of(p)->set_parameter(p, holder->inq_value());
    }
    void set_string_parameter(ParameterString* p, const QString& v) override { net_of(p)->set_parameter(p, v); }
    void set_gradient_parameter(ParameterTyped<ZGradientStops>* p, ZGradientStops v) override
    {
        net_of(p)->set_parameter(p, v);
    }
    void set_colour_parameter(ParameterTyped<ZF_Pixel>* p, const ZF_Pixel& v) override { net_of(p)->set_parameter(p, v); }
    void set_bool_parameter(ParameterTyped<bool>* p, bool v) override { net_of(p)->set_parameter(p, v); }
    void set_enum_parameter(ParameterEnum* p, int v) override { net_of(p)->set_parameter(p, v); }
    void set_int_parameter(ParameterTyped<int>* p, int v) override { net_of(p)->set_parameter(p, v); }
    void set_float_parameter(ParameterTyped<float>* p, float v) override { net_of(p)->set_parameter(p, v); }
    void set_input(PixelMapOperation* op, PixelMapOperation* source, int input, int source_output) override
    {
        op->inq_net()->set_input(op, source, input, source_output);
    }
    void begin_undo_macro(OperationNet* net) override { net->begin_macro(QStringLiteral("Undo macro")); }
    void end_undo_macro(OperationNet* net) override
    {
        // An end without a matching begin is dropped here, so the net is never asked to close a
        // macro at depth 0.
        if (net->inq_macro_depth() > 0)
            net->end_macro();
    }
    void request_render() override {}
    void notify_parameters_changed() override {}
    void queue_invoke(QObject* object, const char* method, bool) override
    {
        // A direct connection runs the method before this returns; the bool is ignored.
        QMetaObject::invokeMethod(object, method, Qt::DirectConnection);
    }
    void run_preset_queue() override {}
    void begin_undo_group_named(const QString&) override {}
    void end_undo_group_named() override {}

private:
    // Nothing is checked on the way: the parameter must have an operation, and that operation a
    // net.
    static OperationNet* net_of(Parameter* p) { return p->inq_operation()->inq_net(); }
};

} // namespace project_variants
