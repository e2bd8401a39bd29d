/*
 * Ties a canvas display to the shared link and carries its wishes to the editor thread.
 * Construction draws the next serial and makes the side current. send stamps that serial on a
 * request, queues it under the link's mutex and has the operation drain the queue, through the net
 * editor or directly when the caller is already on the operation's thread.
 */
#include "selection/SelectionCanvasSide.h"

#include "operations/core/net/ThreadedOpNetEditor.h"
#include "selection/MakeSelectionOp.h"

#include <QThread>

SelectionCanvasSide::SelectionCanvasSide(std::shared_ptr<SelectionCanvasLink> shared) : link(std::move(shared))
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    serial = ++link->last_serial;
    link->side = this;
    link->side_serial = serial;
}

SelectionCanvasSide::~SelectionCanvasSide()
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    // A newer side may have registered before this one dies; its entry must stay.
    if (link->side == this) {
        link->side = nullptr;
        link->side_serial = 0;
    }
}

void SelectionCanvasSide::hover_enter(const QPointF&, ZIntRect&) {}
void SelectionCanvasSide::hover_move(const QPointF&, ZIntRect&) {}
void SelectionCanvasSide::hover_leave(const QPointF&, ZIntRect&) {}
void SelectionCanvasSide::press(const QPointF&, ZIntRect&) {}
void SelectionCanvasSide::drag(const QPointF&, ZIntRect&, bool&) {}
void SelectionCanvasSide::release(const QPointF&, ZIntRect&) {}
void SelectionCanvasSide::restore_parts(const LassoParts&, const LassoKinds&) {}

void SelectionCanvasSide::send(SelectionRequest request)
{
    request.side_serial = serial;
    MakeSelectionOp* direct = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        if (!link->owner)
            return;
        link->requests.push_back(std::move(request));
        if (link->editor) {
            // The owner cannot finish its destruction while the lock is held,
            // so the pointer handed on is alive when the request is made.
            link->editor->queue_invoke(link->owner, "run_canvas_requests", false);
            link->editor->request_render();
            return;
        }
        // Without an editor, a request from another thread has nobody to drain it, so it is taken
        // off again. The lock is still held, so the last entry is the one just pushed.
        if (link->owner->thread() == QThread::currentThread())
            direct = link->owner;
        else
            link->requests.pop_back();
    }
    if (direct)
        direct->run_canvas_requests();
}
