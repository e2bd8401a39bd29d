// A stand-in for the image item's request queue: every call is recorded in
// order, and carry_out() makes the recorded changes through their nets on
// the calling thread, as the editor thread would, then reports the queue
// empty.
#pragma once

#include "operations/core/net/ThreadedOpNetEditor.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <functional>

class RecordingEditor : public ThreadedOpNetEditor {
public:
    // One recorded call: its kind ("point", "float", ...), the parameter or
    // operation it names, and the change to make.
    struct Request {
        QString kind;
        void* target = nullptr;
        std::function<void()> apply;
    };

    void set_point_parameter(ParameterPoint* parameter, double x, double y) override;
    void set_component_parameter_id(ParameterComponent* parameter, int id) override;
    void set_component_parameter(ParameterComponent* parameter, QObject* component) override;
    void set_string_parameter(ParameterString* parameter, const QString& value) override;
    void set_gradient_parameter(ParameterTyped<ZGradientStops>* parameter, ZGradientStops value) override;
    void set_colour_parameter(ParameterTyped<ZF_Pixel>* parameter, const ZF_Pixel& value) override;
    void set_bool_parameter(ParameterTyped<bool>* parameter, bool value) override;
    void set_enum_parameter(ParameterEnum* parameter, int value) override;
    void set_int_parameter(ParameterTyped<int>* parameter, int value) override;
    void set_float_parameter(ParameterTyped<float>* parameter, float value) override;
    void set_input(PixelMapOperation* op, PixelMapOperation* source, int input, int source_output) override;
    void begin_undo_macro(OperationNet* net) override;
    void end_undo_macro(OperationNet* net) override;
    void request_render() override;
    void notify_parameters_changed() override;
    void queue_invoke(QObject* object, const char* method, bool to_preset_queue) override;
    void run_preset_queue() override {}
    void begin_undo_group_named(const QString& text) override;
    void end_undo_group_named() override;

    // Makes every recorded change in order, forgets them, then emits
    // process_queue_emptied.
    void carry_out();
    // The kinds recorded so far, in order.
    QStringList inq_kinds() const;
    // How many recorded requests name target.
    int count_for(const void* target) const;

    QList<Request> requests;

private:
    void record(const QString& kind, void* target, std::function<void()> apply);
};
