// Shared fixtures of the canvas tests: a stand-in for the editor's request
// queue (drained on a thread of its own, like the editor thread), a concrete
// top-level item, a small mesh-handle kind, and a scene with a hidden view
// that takes synthetic mouse events.
#pragma once

#include "operations/canvas/BaseTopLevelGraphicsItem.h"
#include "operations/canvas/MeshMouseInterface.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/parameters/MetaParameterPixels.h"
#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The editor interface as the image item implements it: every call becomes
// a request carried out later, in order, on the queue's own thread.
class QueueEditor : public ThreadedOpNetEditor {
public:
    // main_net: where the named undo groups open (the open photo's net).
    explicit QueueEditor(OperationNet* main_net);
    ~QueueEditor() override;

    // Runs work on the queue's thread after the requests before it.
    void post(std::function<void()> work);
    // Waits until every request made so far has been carried out.
    void wait_idle();
    // What was asked, in order ("begin Drag Point", "point 10,20", ...).
    QStringList take_log();
    bool is_queue_thread() const { return std::this_thread::get_id() == worker.get_id(); }

    void set_point_parameter(ParameterPoint* parameter, double x, double y) override;
    void set_point_parameter_forced(ParameterPoint* parameter, double x, double y) override;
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
    void run_preset_queue() override;
    void begin_undo_group_named(const QString& text) override;
    void end_undo_group_named() override;

private:
    void request(const QString& what, std::function<void()> work);
    void run();

    OperationNet* main_net;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> queue;
    bool busy = false;
    bool stopping = false;
    QStringList log;
    std::thread worker;
};

// The canvas's top-level item: covers the picture and counts the handle
// moves it is told of.
class TestTopLevelItem : public BaseTopLevelGraphicsItem {
public:
    explicit TestTopLevelItem(const QRectF& area) : area(area) {}
    QRectF boundingRect() const override { return area; }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}
    void handles_changed() override { ++n_handles_changed; }

    QRectF area;
    int n_handles_changed = 0;
};

// A mesh-handle kind: four point parameters (the first three kept inside the
// picture, the fourth free) on a 600 x 400 reference picture, joined in a
// ring by four lines, and a float parameter that no handle shows.
class MetaTestMeshOp : public MetaPixelMapOperation {
public:
    MetaTestMeshOp();
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_parameters() const override { return 5; }
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return type_id; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Test mesh"); }
    QStringList inq_categories() const override { return {QStringLiteral("hidden")}; }
    PixelMapOperation* create_operation() override;

    static constexpr OpTypeId type_id = 9301;
    MetaParameterPoint point_meta[4];
    MetaParameterTyped<float> opacity_meta;
};

class TestMeshOp : public MeshMouseInterface {
public:
    explicit TestMeshOp(MetaTestMeshOp* meta);

    Parameter* inq_parameter(int index) override;
    bool compute_area(int, int, const OutputAreaMap&) override { return true; }

    int inq_n_points() override;
    ParameterPoint* inq_point_parameter(int i) override { return &points[i]; }
    int inq_n_edges() override;
    void inq_edge(int i, int* first, int* second) override;
    QString inq_edge_label(int i) override { return labels.value(i); }

    ParameterPoint points[4];
    ParameterTyped<float> opacity;
    int n_points = 4;
    int n_edges = 4;
    QStringList labels;
    // How often the counts were asked.
    int n_count_questions = 0;
};

// A circle's parameters as the select-circles and gradient kinds hold them:
// a centre on a 600 x 400 picture, a radius in per cent of its width and a
// softness; the reference picture is 600 x 400.
class MetaTestCircleOp : public MetaPixelMapOperation {
public:
    MetaTestCircleOp();
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_parameters() const override { return 3; }
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return type_id; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Test circle"); }
    QStringList inq_categories() const override { return {QStringLiteral("hidden")}; }
    PixelMapOperation* create_operation() override;

    static constexpr OpTypeId type_id = 9302;
    MetaParameterPoint centre_meta;
    MetaParameterPixels radius_meta;
    MetaParameterTyped<float> softness_meta;
};

class TestCircleOp : public PixelMapOperation {
public:
    explicit TestCircleOp(MetaTestCircleOp* meta);
    ~TestCircleOp() override;

    Parameter* inq_parameter(int index) override;
    bool compute_area(int, int, const OutputAreaMap&) override { return true; }

    ParameterPoint centre;
    ParameterPixels radius;
    ParameterTyped<float> softness;
    ZVirtualGeneralPixelMap* reference;
};

// Registers the test kinds (once).
void register_canvas_test_kinds();

// A scene with the top-level item over a 600 x 400 picture, shown through a
// view that is never shown, at scale 1 unless a test zooms.
class CanvasScene {
public:
    CanvasScene();
    ~CanvasScene();

    // Synthetic pointer events at a scene position, through the view.
    void press(const QPointF& scene_pos);
    void move(const QPointF& scene_pos, bool button_held = true);
    void release(const QPointF& scene_pos);
    void drag(const QPointF& from, const QPointF& to);

    QGraphicsScene scene;
    QGraphicsView view;
    TestTopLevelItem* top;
};
