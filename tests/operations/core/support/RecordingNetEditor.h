// A ThreadedOpNetEditor for tests of the code that changes nets through it
// (widget nodes, mediators, presets): every request is logged and kept, and
// run_requests carries the kept ones out in order through the nets, as the
// editor thread would. request_thread says which thread's calls become
// requests (null: none, every change is made at once).
#pragma once

#include "operations/core/net/OperationNet.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <QStringList>
#include <QThread>

#include <functional>
#include <vector>

// Every change goes through keep, which writes one log line and stores a closure. Nothing reaches
// a net until run_requests is called. The closures capture by value, so a string, colour or list
// of stops is the one given at the call, but parameters, operations and nets are held as plain
// pointers and must still exist when the requests run.
class RecordingNetEditor : public ThreadedOpNetEditor {
public:
    QThread* inq_request_thread() const override { return request_thread; }
    // Only notes the net, once per call, so repeated changes to one net give repeated entries.
    void direct_change(OperationNet* net) override { direct_nets.push_back(net); }

    void set_point_parameter(ParameterPoint* p, double x, double y) override
    {
        keep(QStringLiteral("point %1 %2,%3").arg(name(p)).arg(x).arg(y),
             [=] { net_of(p)->set_parameter(p, x, y, false); });
    }
    void set_component_parameter_id(ParameterComponent* p, int id) override
    {
        keep(QStringLiteral("component %1 %2").arg(name(p)).arg(id), [=] { net_of(p)->set_parameter(p, id); });
    }
    void set_component_parameter(ParameterComponent* p, QObject* component) override
    {
        // The source parameter's value is read when the request runs, not when it is made, so
        // earlier requests in the queue can still change it. An object of another type is logged
        // with an empty name and its request does nothing.
        auto* holder = dynamic_cast<ParameterComponent*>(component);
        keep(QStringLiteral("component %1 from %2").arg(name(p)).arg(holder ? name(holder) : QString()), [=] {
            if (holder)
                net_of(p)->set_parameter(p, holder->inq_value());
        });
    }
    void set_string_parameter(ParameterString* p, const QString& v) override
    {
        // The two-argument form of arg fills both places in one pass, so a value that itself
        // contains %1 or %2 is logged unchanged.
        keep(QStringLiteral("string %1 %2").arg(name(p), v), [=] { net_of(p)->set_parameter(p, v); });
    }
    void set_gradient_parameter(ParameterTyped<ZGradientStops>* p, ZGradientStops v) override
    {
        keep(QStringLiteral("gradient %1").arg(name(p)), [=] { net_of(p)->set_parameter(p, v); });
    }
    void set_colour_parameter(ParameterTyped<ZF_Pixel>* p, const ZF_Pixel& v) override
    {
        keep(QStringLiteral("colour %1 %2,%3,%4,%5").arg(name(p)).arg(v.red).arg(v.green).arg(v.blue).arg(v.alpha),
             [=] { net_of(p)->set_parameter(p, v); });
    }
    void set_bool_parameter(ParameterTyped<bool>* p, bool v) override
    {
        // A bool is logged as 1 or 0.
        keep(QStringLiteral("bool %1 %2").arg(name(p)).arg(v), [=] { net_of(p)->set_parameter(p, v); });
    }
    void set_enum_parameter(ParameterEnum* p, int v) override
    {
        keep(QStringLiteral("enum %1 %2").arg(name(p)).arg(v), [=] { net_of(p)->set_parameter(p, v); });
    }
    void set_int_parameter(ParameterTyped<int>* p, int v) override
    {
        keep(QStringLiteral("int %1 %2").arg(name(p)).arg(v), [=] { net_of(p)->set_parameter(p, v); });
    }
    void set_float_parameter(ParameterTyped<float>* p, float v) override
    {
        keep(QStringLiteral("float %1 %2").arg(name(p)).arg(v), [=] { net_of(p)->set_parameter(p, v); });
    }
    void set_input(PixelMapOperation* op, PixelMapOperation* source, int input, int source_output) override
    {
        keep(QStringLiteral("input %1 %2").arg(input).arg(source_output),
             [=] { op->inq_net()->set_input(op, source, input, source_output); });
    }
    void begin_undo_macro(OperationNet* net) override
    {
        keep(QStringLiteral("begin macro"), [=] { net->begin_macro(QStringLiteral("Undo macro")); });
    }
    void end_undo_macro(OperationNet* net) override
    {
        keep(QStringLiteral("end macro"), [=] {
            // The depth is checked when the request runs, so an end without an open macro is
            // skipped instead of closing something that was never begun.
            if (net->inq_macro_depth() > 0)
                net->end_macro();
        });
    }
    // The empty overrides here and below leave no log line, so a test that compares the whole log
    // sees only changes, macros and invokes.
    void request_render() override {}
    void notify_parameters_changed() override {}
    void queue_invoke(QObject* object, const char* method, bool) override
    {
        // The method name is kept as a bare pointer and must outlive the queue, as a string
        // literal does. The direct connection runs the method inside run_requests, on the caller's
        // thread.
        keep(QStringLiteral("invoke %1").arg(QLatin1String(method)),
             [object, method] { QMetaObject::invokeMethod(object, method, Qt::DirectConnection); });
    }
    void run_preset_queue() override {}
    void begin_undo_group_named(const QString&) override {}
    void end_undo_group_named() override {}

    // Carries out the kept requests in order, then tells listeners that the
    // queue ran empty, as the editor thread does after each cycle.
    void run_requests()
    {
        // The swap empties pending before anything runs. A request that causes another one adds it
        // to the fresh list, where it waits for the next run, and the loop's iterators stay valid.
        std::vector<std::function<void()>> now;
        now.swap(pending);
        for (auto& request : now)
            request();
        // Emitted even when nothing was pending.
        emit signaler.process_queue_emptied();
    }

    QThread* request_thread = nullptr;
    // Running the requests does not clear the log, so it grows over the whole life of the editor.
    QStringList log;
    std::vector<std::function<void()>> pending;
    std::vector<OperationNet*> direct_nets;

private:
    // Called inside the closures, so the net is looked up at run time and the operation must still
    // belong to one then.
    static OperationNet* net_of(Parameter* p) { return p->inq_operation()->inq_net(); }
    static QString name(Parameter* p) { return p ? p->inq_name() : QString(); }
    void keep(const QString& entry, std::function<void()> request)
    {
        log << entry;
        pending.push_back(std::move(request));
    }
};
