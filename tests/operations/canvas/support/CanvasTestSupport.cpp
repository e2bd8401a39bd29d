/*
 * Carries out editor requests one at a time on a worker thread, supplies two small operation
 * kinds, and turns scene positions into Qt mouse events. A setter puts a line in the log and a
 * closure in the queue at once; run() executes the closures later, in order, and the parameter
 * setters look up their net only then. Log, queue and the two flags share one mutex, which is
 * released while a closure runs. A test has to call wait_idle() before it looks at what a request
 * changed.
 */
#include "tests/operations/canvas/support/CanvasTestSupport.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterString.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QApplication>
#include <QMouseEvent>

// ---- QueueEditor ------------------------------------------------------------------------

QueueEditor::QueueEditor(OperationNet* main_net) : main_net(main_net), worker([this] { run(); }) {}

// Pending requests are still carried out here, since run() returns only on an empty queue;
// whatever they point at must therefore outlive the editor.
QueueEditor::~QueueEditor()
{
    {
        // Set under the mutex, or the worker could test the flag, miss the notification and then
        // sleep for good.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    worker.join();
}

void QueueEditor::run()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;
            work = std::move(queue.front());
            queue.pop_front();
            // Raised under the same lock as the pop, so wait_idle() can't see an empty queue while
            // the last request has yet to run.
            busy = true;
        }
        // The mutex is free here, so work may itself call post() or a setter.
        work();
        {
            std::lock_guard<std::mutex> lock(mutex);
            busy = false;
        }
        idle.notify_all();
    }
}

void QueueEditor::post(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(std::move(work));
    }
    wake.notify_all();
}

// Logs at the time of asking, so take_log() can hold requests that have not run yet; work given
// straight to post() leaves no entry.
void QueueEditor::request(const QString& what, std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.append(what);
    }
    post(std::move(work));
}

// Must not be called from work on the queue's thread: busy stays true until that work returns, so
// the wait would never end.
void QueueEditor::wait_idle()
{
    std::unique_lock<std::mutex> lock(mutex);
    idle.wait(lock, [this] { return queue.empty() && !busy; });
}

QStringList QueueEditor::take_log()
{
    std::lock_guard<std::mutex> lock(mutex);
    QStringList taken;
    taken.swap(log);
    return taken;
}

namespace {

// Gives null for a null parameter, one without an operation, or an operation in no net; the
// setters then do nothing.
OperationNet* net_of(Parameter* parameter)
{
    PixelMapOperation* op = parameter ? parameter->inq_operation() : nullptr;
    return op ? op->inq_net() : nullptr;
}

// The value is captured as a copy because the closure outlives the caller's argument; the
// parameter is only a pointer and must still exist when it runs.
template <typename P, typename V>
std::function<void()> set_typed(P* parameter, V value)
{
    return [parameter, value] {
        if (OperationNet* net = net_of(parameter))
            net->set_parameter(parameter, value);
    };
}

} // namespace

void QueueEditor::set_point_parameter(ParameterPoint* parameter, double x, double y)
{
    // The log rounds to six significant digits while the closure keeps the full value: 123.4567 is
    // logged as 123.457.
    request(QStringLiteral("point %1,%2").arg(x).arg(y), [parameter, x, y] {
        if (OperationNet* net = net_of(parameter))
            net->set_parameter(parameter, x, y, false);
    });
}

void QueueEditor::set_point_parameter_forced(ParameterPoint* parameter, double x, double y)
{
    request(QStringLiteral("forced point %1,%2").arg(x).arg(y), [parameter, x, y] {
        if (OperationNet* net = net_of(parameter))
            net->set_parameter(parameter, x, y, true);
    });
}

void QueueEditor::set_component_parameter_id(ParameterComponent* parameter, int id)
{
    request(QStringLiteral("component %1").arg(id), set_typed(parameter, id));
}

void QueueEditor::set_component_parameter(ParameterComponent* parameter, QObject* component)
{
    request(QStringLiteral("component object"), [parameter, component] {
        OperationNet* net = net_of(parameter);
        // Read when the request runs, on the queue's thread; a null component or one without a
        // name property gives an invalid QVariant and so id 0.
        const QVariant name = component ? component->property("name") : QVariant();
        if (net)
            net->set_parameter(parameter, name.isValid() ? net->inq_component_id(name.toString()) : 0);
    });
}

void QueueEditor::set_string_parameter(ParameterString* parameter, const QString& value)
{
    request(QStringLiteral("string %1").arg(value), set_typed(parameter, value));
}

void QueueEditor::set_gradient_parameter(ParameterTyped<ZGradientStops>* parameter, ZGradientStops value)
{
    request(QStringLiteral("gradient"), set_typed(parameter, value));
}

void QueueEditor::set_colour_parameter(ParameterTyped<ZF_Pixel>* parameter, const ZF_Pixel& value)
{
    request(QStringLiteral("colour"), set_typed(parameter, value));
}

void QueueEditor::set_bool_parameter(ParameterTyped<bool>* parameter, bool value)
{
    request(QStringLiteral("bool %1").arg(value), set_typed(parameter, value));
}

void QueueEditor::set_enum_parameter(ParameterEnum* parameter, int value)
{
    request(QStringLiteral("enum %1").arg(value), set_typed(parameter, value));
}

void QueueEditor::set_int_parameter(ParameterTyped<int>* parameter, int value)
{
    request(QStringLiteral("int %1").arg(value), set_typed(parameter, value));
}

void QueueEditor::set_float_parameter(ParameterTyped<float>* parameter, float value)
{
    request(QStringLiteral("float %1").arg(double(value)), set_typed(parameter, value));
}

void QueueEditor::set_input(PixelMapOperation* op, PixelMapOperation* source, int input, int source_output)
{
    request(QStringLiteral("input"), [op, source, input, source_output] {
        // The net is looked up only now, so an op that is in none by this time is left alone.
        if (op && op->inq_net())
            op->set_input(source, input, source_output);
    });
}

void QueueEditor::begin_undo_macro(OperationNet* net)
{
    // net must be non-null and still exist when the request runs, not just when it is made.
    request(QStringLiteral("begin macro"), [net] { net->begin_macro(QString()); });
}

void QueueEditor::end_undo_macro(OperationNet* net)
{
    request(QStringLiteral("end macro"), [net] { net->end_macro(); });
}

void QueueEditor::request_render()
{
    // Nothing is rendered; the empty closure only keeps the request's place in the queue, as in
    // the other requests that merely have to show up in the log.
    request(QStringLiteral("render"), [] {});
}

void QueueEditor::notify_parameters_changed()
{
    request(QStringLiteral("parameters changed"), [] {});
}

void QueueEditor::queue_invoke(QObject* object, const char* method, bool)
{
    // Only the pointer to the method name is kept, so the string must last until the request runs.
    // For an object living in another thread the automatic connection posts the call to that
    // thread's event loop, and wait_idle() does not wait for it.
    request(QStringLiteral("invoke %1").arg(QLatin1String(method)),
            [object, method] { QMetaObject::invokeMethod(object, method, Qt::AutoConnection); });
}

void QueueEditor::run_preset_queue()
{
    request(QStringLiteral("preset queue"), [] {});
}

void QueueEditor::begin_undo_group_named(const QString& text)
{
    request(QStringLiteral("begin %1").arg(text), [this, text] { main_net->begin_group(text); });
}

void QueueEditor::end_undo_group_named()
{
    request(QStringLiteral("end"), [this] { main_net->end_group(); });
}

// ---- The test kind ------------------------------------------------------------------------

MetaTestMeshOp::MetaTestMeshOp()
    : opacity_meta(QStringLiteral("Opacity"), QString(), false, 1.0f, 0.0f, 1.0f, 1.0f)
{
    // Fractions that the operation's constructor converts with denormalise(). They go round the
    // ring, so that joining each point with the next gives its outline.
    const double defaults[4][2] = {{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}};
    for (int i = 0; i < 4; ++i) {
        point_meta[i].name = QStringLiteral("Point %1").arg(i);
        point_meta[i].flag = i < 3;
        point_meta[i].default_x = defaults[i][0];
        point_meta[i].default_y = defaults[i][1];
    }
}

// The index order, four points and then the opacity, must stay the same as in
// TestMeshOp::inq_parameter().
const MetaParameter* MetaTestMeshOp::inq_parameter(int index) const
{
    if (index >= 0 && index < 4)
        return &point_meta[index];
    return index == 4 ? &opacity_meta : nullptr;
}

PixelMapOperation* MetaTestMeshOp::create_operation()
{
    return new TestMeshOp(this);
}

TestMeshOp::TestMeshOp(MetaTestMeshOp* meta)
    : MeshMouseInterface(meta),
      points{{1, &meta->point_meta[0], this},
             {1, &meta->point_meta[1], this},
             {1, &meta->point_meta[2], this},
             {1, &meta->point_meta[3], this}},
      opacity(1, &meta->opacity_meta, this)
{
    for (ParameterPoint& p : points)
        p.denormalise(600, 400);
}

Parameter* TestMeshOp::inq_parameter(int index)
{
    if (index >= 0 && index < 4)
        return &points[index];
    return index == 4 ? &opacity : nullptr;
}

int TestMeshOp::inq_n_points()
{
    ++n_count_questions;
    return n_points;
}

int TestMeshOp::inq_n_edges()
{
    return n_edges;
}

// The modulo closes the ring: with four points edge 3 joins points 3 and 0. A test that changes
// n_points has to change n_edges with it, and n_points must not be 0.
void TestMeshOp::inq_edge(int i, int* first, int* second)
{
    *first = i;
    *second = (i + 1) % n_points;
}

MetaTestCircleOp::MetaTestCircleOp()
    : centre_meta(QStringLiteral("Centre"), QString(), false, 0.5, 0.5),
      radius_meta(QStringLiteral("Radius"), QString(), false, 5.0f, 0.0f, 100.0f, 0.0f, false, false),
      softness_meta(QStringLiteral("Softness"), QString(), false, 0.5f, 0.0f, 1.0f, 0.0f)
{
}

const MetaParameter* MetaTestCircleOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &centre_meta;
    case 1:
        return &radius_meta;
    case 2:
        return &softness_meta;
    default:
        return nullptr;
    }
}

PixelMapOperation* MetaTestCircleOp::create_operation()
{
    return new TestCircleOp(this);
}

TestCircleOp::TestCircleOp(MetaTestCircleOp* meta)
    : PixelMapOperation(meta),
      centre(1, &meta->centre_meta, this),
      radius(1, &meta->radius_meta, this),
      softness(1, &meta->softness_meta, this),
      reference(new ZVirtualGeneralPixelMap(600, 400, 4, 0, 0))
{
    centre.denormalise(600, 400);
}

TestCircleOp::~TestCircleOp()
{
    delete reference;
}

Parameter* TestCircleOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &centre;
    case 1:
        return &radius;
    case 2:
        return &softness;
    default:
        return nullptr;
    }
}

void register_canvas_test_kinds()
{
    // Lets each fixture call this freely while the kinds are registered once. The flag is a plain
    // bool, so calls must not overlap on different threads.
    static bool done = false;
    if (done)
        return;
    done = true;
    OpRegistry::instance().register_op(new MetaTestMeshOp);
    OpRegistry::instance().register_op(new MetaTestCircleOp);
}

// ---- CanvasScene --------------------------------------------------------------------------

CanvasScene::CanvasScene() : top(new TestTopLevelItem(QRectF(0, 0, 600, 400)))
{
    // As large as the view, so at scale 1 there is nothing to scroll, and fixed, so that added
    // items can't enlarge it.
    scene.setSceneRect(-100, -100, 800, 600);
    // The scene takes ownership of the item, which is why the destructor doesn't delete it.
    scene.addItem(top);
    view.setScene(&scene);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
    view.resize(800, 600);
}

CanvasScene::~CanvasScene()
{
    view.setScene(nullptr);
}

namespace {

// Goes through the view's current transform, so scene positions stay right when a test zooms.
// mapFromScene() rounds to whole viewport pixels, and sendEvent() returns only after the handlers
// have run.
void send_mouse(QGraphicsView& view, QEvent::Type type, const QPointF& scene_pos, Qt::MouseButton button,
                Qt::MouseButtons buttons)
{
    const QPointF local = view.mapFromScene(scene_pos);
    const QPointF global = view.viewport()->mapToGlobal(local.toPoint());
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &event);
}

} // namespace

void CanvasScene::press(const QPointF& scene_pos)
{
    send_mouse(view, QEvent::MouseButtonPress, scene_pos, Qt::LeftButton, Qt::LeftButton);
}

void CanvasScene::move(const QPointF& scene_pos, bool button_held)
{
    // Qt's convention: a move has no button of its own, and a held one shows only in the button
    // state.
    send_mouse(view, QEvent::MouseMove, scene_pos, Qt::NoButton, button_held ? Qt::LeftButton : Qt::NoButton);
}

void CanvasScene::release(const QPointF& scene_pos)
{
    // The state is the one after the event, so the released button is no longer in it.
    send_mouse(view, QEvent::MouseButtonRelease, scene_pos, Qt::LeftButton, Qt::NoButton);
}

void CanvasScene::drag(const QPointF& from, const QPointF& to)
{
    press(from);
    move(to);
    release(to);
}
