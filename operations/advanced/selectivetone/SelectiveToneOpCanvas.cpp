// The brush of Selective Tone: the circle on the canvas (GUI thread), the
// pointer events that move it and queue brush steps, and the steps
// themselves on the editor thread.
#include "operations/advanced/selectivetone/SelectiveToneLink.h"
#include "operations/advanced/selectivetone/SelectiveToneOp.h"

#include "operations/canvas/BaseTopLevelGraphicsItem.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/notify/ImagingCore.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <functional>

SelectiveToneCircle::SelectiveToneCircle(const std::shared_ptr<SelectiveToneOp::CanvasLink>& link,
                                         QGraphicsItem* parent)
    : QGraphicsEllipseItem(parent), link(link)
{
}

// The parent item deletes its children, so the circle can go away without the operation asking for
// it. Clearing the link here keeps later events and queued work from touching a dead item, and the
// comparison leaves the entry of a newer circle alone.
SelectiveToneCircle::~SelectiveToneCircle()
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    if (link->circle == this) {
        link->circle = nullptr;
        link->parent = nullptr;
    }
}

namespace {

// Runs work on the canvas's thread: at once when that is this thread (or
// there is none), else queued there.
void run_on_canvas_thread(QThread* thread, std::function<void()> work)
{
    // A functor queued with invokeMethod runs in the thread of its receiver, so another thread is
    // reached through its event dispatcher. When that thread has no dispatcher, neither branch
    // below applies and the work is not run.
    QAbstractEventDispatcher* dispatcher =
        thread && thread != QThread::currentThread() ? QAbstractEventDispatcher::instance(thread) : nullptr;
    if (dispatcher)
        QMetaObject::invokeMethod(dispatcher, std::move(work), Qt::QueuedConnection);
    else if (!thread || thread == QThread::currentThread())
        work();
}

QRectF circle_rect(float radius)
{
    // Centred on the item's own origin, so that setPos puts the middle of the circle at the
    // pointer: radius 32 gives (-32, -32, 64, 64).
    return QRectF(-radius, -radius, 2.0 * radius, 2.0 * radius);
}

} // namespace

// With a parent, makes one circle and remembers the calling thread as the canvas thread; while a
// circle exists, a further call changes nothing. With null, forgets parent and thread first and
// then has the circle deleted on the thread that was remembered.
void SelectiveToneOp::create_canvas_items(QGraphicsItem* parent)
{
    std::unique_lock<std::recursive_mutex> guard(link->mutex);
    if (parent) {
        if (link->circle)
            return;
        link->circle = new SelectiveToneCircle(link, parent);
        link->circle->setRect(circle_rect(link->radius));
        link->parent = parent;
        link->canvas_thread = QThread::currentThread();
        return;
    }
    SelectiveToneCircle* circle = link->circle;
    QThread* thread = link->canvas_thread;
    link->parent = nullptr;
    link->canvas_thread = nullptr;
    if (!circle)
        return;
    // Released before the hand-over, because the work may run at once in this call and should not
    // delete the item with the mutex held.
    guard.unlock();
    // Items in a scene belong to the GUI thread.
    std::shared_ptr<CanvasLink> shared = link;
    run_on_canvas_thread(thread, [shared, circle] {
        std::unique_lock<std::recursive_mutex> relock(shared->mutex);
        // The parent may have deleted the circle before this runs. Its destructor has then cleared
        // the link, and the mismatch prevents a second delete.
        if (shared->circle != circle)
            return;
        relock.unlock();
        delete circle;
    });
}

QGraphicsEllipseItem* SelectiveToneOp::inq_brush_circle() const
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return link->circle;
}

void SelectiveToneOp::set_brush_radius(float radius)
{
    QThread* thread = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        link->radius = radius;
        thread = link->canvas_thread;
    }
    std::shared_ptr<CanvasLink> shared = link;
    // The lambda holds the shared link and not this, so it stays valid when the operation is gone
    // by the time it runs. It reads the radius only then: after 10 and 20 are set in quick
    // succession, both queued runs may draw 20.
    run_on_canvas_thread(thread, [shared] {
        std::lock_guard<std::recursive_mutex> guard(shared->mutex);
        if (!shared->circle)
            return;
        shared->circle->setRect(circle_rect(shared->radius));
        shared->circle->setPos(shared->input_width / 2, shared->input_height / 2);
        shared->circle->show();
    });
}

float SelectiveToneOp::inq_brush_radius() const
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return link->radius;
}

void SelectiveToneOp::update_canvas()
{
    QThread* thread = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        if (!link->circle)
            return;
        thread = link->canvas_thread;
    }
    std::shared_ptr<CanvasLink> shared = link;
    // Sets the size alone, leaving position and visibility as they are, unlike set_brush_radius.
    // The circle is tested again because it may disappear between the check above and the queued
    // run.
    run_on_canvas_thread(thread, [shared] {
        std::lock_guard<std::recursive_mutex> guard(shared->mutex);
        if (shared->circle)
            shared->circle->setRect(circle_rect(shared->radius));
    });
}

// ---- Pointer events (GUI thread) --------------------------------------------------------------------

bool SelectiveToneOp::hover_move(float x, float y)
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    if (link->circle)
        link->circle->setPos(x, y);
    return true;
}

bool SelectiveToneOp::hover_enter(float, float)
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    if (link->circle)
        link->circle->show();
    return true;
}

bool SelectiveToneOp::hover_leave(float, float)
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    if (link->circle)
        link->circle->hide();
    return true;
}

bool SelectiveToneOp::mouse_press(float x, float y, int32_t)
{
    hover_move(x, y);
    queue_request(SelectiveToneRequest::press, x, y);
    return true;
}

bool SelectiveToneOp::mouse_move(float x, float y, int32_t)
{
    hover_move(x, y);
    queue_request(SelectiveToneRequest::drag, x, y);
    return true;
}

bool SelectiveToneOp::mouse_release(float x, float y, int32_t)
{
    // The circle stays where the last move put it. The position only fills the request, since
    // brush_release takes none.
    queue_request(SelectiveToneRequest::release, x, y);
    return true;
}

void SelectiveToneOp::queue_request(int kind, float x, float y)
{
    bool direct = false;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        SelectiveToneRequest request;
        request.kind = kind;
        request.x = x;
        request.y = y;
        // Copied into the step, so a radius changed while the step waits does not alter it.
        request.radius = link->radius;
        link->requests.push_back(request);
        ThreadedOpNetEditor* editor = link->circle ? BaseTopLevelGraphicsItem::find_editor(link->circle) : nullptr;
        if (editor) {
            editor->queue_invoke(this, "run_canvas_requests", false);
            editor->request_render();
        } else if (thread() == QThread::currentThread()) {
            direct = true;
        } else {
            // Nowhere to run it: the step is dropped.
            link->requests.pop_back();
        }
    }
    // Done outside the block above, so the mutex is not held through a whole brush step.
    if (direct)
        run_canvas_requests();
}

// One call drains the queue: with three steps waiting, the first call can carry out all three, and
// a later call finds nothing and returns. The mutex covers only the taking of a request, so
// pointer events can move the circle while a step is being worked out.
void SelectiveToneOp::run_canvas_requests()
{
    for (;;) {
        SelectiveToneRequest request;
        {
            std::lock_guard<std::recursive_mutex> guard(link->mutex);
            if (link->requests.empty() || !link->owner)
                return;
            request = link->requests.front();
            link->requests.pop_front();
        }
        switch (request.kind) {
        case SelectiveToneRequest::press:
            brush_press(request.x, request.y, request.radius);
            break;
        case SelectiveToneRequest::drag:
            brush_drag(request.x, request.y, request.radius);
            break;
        default:
            brush_release();
            break;
        }
    }
}

// ---- Brush steps (editor thread) -----------------------------------------------------------------------

bool SelectiveToneOp::brush_step(float x, float y, float radius)
{
    PixelMapOperation* source = inq_input_source(0);
    if (!kernel || !source)
        return false;
    // The picture under the brush is the whole input at full resolution.
    LockedPixelMap picture(source->render_output(inq_input_source_output(0), 0, nullptr));
    if (!picture)
        return false;
    // The answer matters to brush_press, which may start a new edit on false. brush_drag ignores
    // it, so dragging over refused clusters leaves the edit list alone.
    return kernel->brush_clusters(*picture.inq_map(), x, y, radius, brush_adds,
                                  edits[static_cast<size_t>(current_edit)].get());
}

bool SelectiveToneOp::brush_press(float x, float y, float radius)
{
    // A stroke still open here has had no release. Closing it first gives each stroke its own undo
    // step and keeps begin_step and end_step paired.
    if (in_stroke)
        brush_release();
    // Opened before anything changes, so an edit appended by new_edit falls into the same undo
    // step as the clusters brushed into it.
    begin_step();
    in_stroke = true;
    imaging_core.notify_set_n_concurrent_views(4);
    bool marked = false;
    if (kernel) {
        marked = brush_step(x, y, radius);
        if (!marked && auto_create) {
            new_edit();
            // The current edit is now the new, empty one, so the same spot is offered again. The
            // result can still be false, for instance without an input source.
            marked = brush_step(x, y, radius);
            imaging_core.notify_user_message(
                tr("<meta dontcount>Automatically started a new edit (in the history) with this new color "
                   "set.<br>To turn this off un-check Auto Create."),
                true, nullptr);
        }
    }
    refresh_output();
    return marked;
}

void SelectiveToneOp::brush_drag(float x, float y, float radius)
{
    // A drag without a press opens the undo step itself; brush_release closes it.
    if (!in_stroke) {
        begin_step();
        in_stroke = true;
    }
    brush_step(x, y, radius);
    refresh_output();
}

void SelectiveToneOp::brush_release()
{
    // Without an open stroke, a step is begun here just so that end_step below has its partner.
    if (!in_stroke)
        begin_step();
    in_stroke = false;
    // Comes before end_step, so whatever the edit changes in its record here still belongs to the
    // stroke's undo step.
    edits[static_cast<size_t>(current_edit)]->stroke_finished();
    imaging_core.notify_set_n_concurrent_views(1);
    emit edits_changed();
    emit brush_mouse_up();
    end_step(tr("Brush"));
}
