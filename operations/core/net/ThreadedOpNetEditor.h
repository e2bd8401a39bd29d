// ThreadedOpNetEditor: the door through which code on the GUI thread (widget
// nodes, sections, canvas items, mediators) changes an operation net that
// only the editor thread may touch. Every call records a request and returns
// at once; the editor thread carries the requests out in the order they were
// made and then redraws. The image item of the window implements it.
//
// Pointers handed in (parameters, operations, nets, objects) must belong to
// the editor that is open when the call is made; requests of an editor that
// has since been replaced are dropped, never carried out.
#pragma once

#include "foundation/colour/ZPixel.h"
#include "operations/core/parameters/MetaParameterTyped.h"

#include <QObject>
#include <QString>

class OperationNet;
class Parameter;
class ParameterComponent;
class ParameterEnum;
class ParameterPoint;
class ParameterString;
class PixelMapOperation;
class QThread;
class VistelEditor;
template <typename T>
class ParameterTyped;

// Tells listeners on other threads that the editor thread has run out of
// requests (they get the signal queued).
class ThreadedOpNetEditorSignaler : public QObject {
    Q_OBJECT

signals:
    void process_queue_emptied();
};

class ThreadedOpNetEditor {
public:
    virtual ~ThreadedOpNetEditor() = default;

    virtual void set_point_parameter(ParameterPoint* parameter, double x, double y) = 0;
    // As set_point_parameter, but recorded even when the point does not
    // change, so every step of a frame drag holds the same corners and
    // consecutive steps merge into one undo entry. The default records only
    // changes.
    virtual void set_point_parameter_forced(ParameterPoint* parameter, double x, double y)
    {
        set_point_parameter(parameter, x, y);
    }
    virtual void set_component_parameter_id(ParameterComponent* parameter, int id) = 0;
    // component: the object standing for a named component of the net; its
    // id is read when the request is carried out.
    virtual void set_component_parameter(ParameterComponent* parameter, QObject* component) = 0;
    virtual void set_string_parameter(ParameterString* parameter, const QString& value) = 0;
    virtual void set_gradient_parameter(ParameterTyped<ZGradientStops>* parameter, ZGradientStops value) = 0;
    virtual void set_colour_parameter(ParameterTyped<ZF_Pixel>* parameter, const ZF_Pixel& value) = 0;
    virtual void set_bool_parameter(ParameterTyped<bool>* parameter, bool value) = 0;
    virtual void set_enum_parameter(ParameterEnum* parameter, int value) = 0;
    virtual void set_int_parameter(ParameterTyped<int>* parameter, int value) = 0;
    virtual void set_float_parameter(ParameterTyped<float>* parameter, float value) = 0;
    virtual void set_input(PixelMapOperation* op, PixelMapOperation* source, int input, int source_output) = 0;
    virtual void begin_undo_macro(OperationNet* net) = 0;
    virtual void end_undo_macro(OperationNet* net) = 0;
    virtual void request_render() = 0;
    virtual void notify_parameters_changed() = 0;
    // method must outlive the request (a string literal): it is not copied.
    virtual void queue_invoke(QObject* object, const char* method, bool to_preset_queue) = 0;
    virtual void run_preset_queue() = 0;
    // A named undo group of the open editor's main net, for canvas drags:
    // every change between begin and end becomes one undo step.
    virtual void begin_undo_group_named(const QString& text) = 0;
    virtual void end_undo_group_named() = 0;

    // ---- The parameter-setting rule (any thread) ---------------------------------------------
    // Called on the request thread (inq_request_thread, the GUI thread),
    // each change becomes the typed request above and returns at once;
    // called on any other thread (the editor thread applying a preset or
    // drawing previews), it is made at once, undoable, through the net that
    // owns the parameter, after direct_change has been told of that net.
    // Null parameters and parameters of no net are ignored.
    // A float parameter from a double (to the nearest float) or a float.
    void set_parameter_from_any_thread(Parameter* parameter, double value);
    void set_parameter_from_any_thread(Parameter* parameter, float value);
    // An int parameter from a double, truncated toward zero.
    void set_parameter_from_any_thread(ParameterTyped<int>* parameter, double value);
    void set_parameter_from_any_thread(ParameterTyped<bool>* parameter, bool value);
    // index: the item's index.
    void set_parameter_from_any_thread(ParameterEnum* parameter, int index);
    void set_parameter_from_any_thread(ParameterTyped<ZF_Pixel>* parameter, const ZF_Pixel& value);
    void set_parameter_from_any_thread(ParameterString* parameter, const QString& value);
    void set_parameter_from_any_thread(ParameterTyped<ZGradientStops>* parameter, const ZGradientStops& value);
    void set_parameter_from_any_thread(ParameterPoint* parameter, double x, double y);
    // The same rule for component ids, for a component copied from the
    // current id of holder (read where the change is made), for inputs and
    // for undo macros.
    void set_component_from_any_thread(ParameterComponent* parameter, int id);
    void copy_component_from_any_thread(ParameterComponent* parameter, ParameterComponent* holder);
    void set_input_from_any_thread(PixelMapOperation* op, PixelMapOperation* source, int input, int source_output);
    void open_undo_macro(OperationNet* net);
    void close_undo_macro(OperationNet* net);
    // True on the request thread: changes made now become requests.
    bool is_queued_call() const;

    // The thread whose changes become requests (the GUI thread of the
    // window); null: there is none and every change is made at once.
    virtual QThread* inq_request_thread() const { return nullptr; }
    // A change is about to be made at once, off the request thread, on a
    // parameter or input of net.
    virtual void direct_change(OperationNet* net) { (void)net; }

    ThreadedOpNetEditorSignaler signaler;
    // The open editor; null until the first load.
    VistelEditor* editor = nullptr;
};
