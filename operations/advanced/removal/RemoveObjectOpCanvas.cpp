// RemoveObjectOp's canvas side: the controller it makes, the pointer events
// it hands over, and the gesture steps the editor thread carries out on the
// records, after which the controller gets a fresh copy of the areas.
#include "operations/advanced/removal/RemoveObjectOp.h"

#include "operations/advanced/removal/RemoveObjectCanvasLink.h"
#include "operations/advanced/removal/RemoveObjectDestArea.h"
#include "operations/advanced/removal/RemoveObjectDestAreaUi.h"
#include "operations/advanced/removal/RemoveObjectSourceArea.h"
#include "operations/advanced/removal/RemoveObjectUi.h"
#include "operations/core/notify/ImagingCore.h"

#include <QAbstractEventDispatcher>
#include <QThread>

namespace {

// Shows a translated message to the user; the gesture steps below use it to say why a gesture had
// no effect or what to do next.
void hint(const char* text)
{
    imaging_core.notify_user_message(QObject::tr(text), true, nullptr);
}

}  // namespace

// ---- The controller ------------------------------------------------------------------------

void RemoveObjectOp::create_canvas_items(QGraphicsItem* parent)
{
    // A parent asks for the items and null takes them away. A second call with a parent keeps the
    // items already there, even when the parent given is another one.
    if (parent) {
        if (ui)
            return;
        ui = new RemoveObjectUi(parent, canvas_link, brush_radius);
        ui->set_tool(tool, false);
        // The areas reach the new items from the operation's thread.
        ui->post_refresh();
        return;
    }
    if (ui) {
        // The pointer is not cleared by hand after the delete: the other methods test ui before
        // using it and count on it reading null once the object is gone.
        ui->clear_parent_item();
        delete ui.data();
    }
}

void RemoveObjectOp::detach_canvas()
{
    // Owner and waiting steps go under one lock, so that nobody holding the mutex sees steps left
    // for an operation that has detached.
    std::lock_guard<std::recursive_mutex> guard(canvas_link->mutex);
    canvas_link->owner = nullptr;
    canvas_link->steps.clear();
}

bool RemoveObjectOp::mouse_press(float x, float y, int32_t extra)
{
    // Without canvas items nobody can take the event, so this handler and the other pointer
    // handlers answer false.
    return ui ? ui->mouse_press(x, y, extra) : false;
}

bool RemoveObjectOp::mouse_double_click(float x, float y, int32_t extra)
{
    return ui ? ui->mouse_double_click(x, y, extra) : false;
}

bool RemoveObjectOp::mouse_release(float x, float y, int32_t extra)
{
    return ui ? ui->mouse_release(x, y, extra) : false;
}

bool RemoveObjectOp::mouse_move(float x, float y, int32_t extra)
{
    return ui ? ui->mouse_move(x, y, extra) : false;
}

bool RemoveObjectOp::hover_move(float x, float y)
{
    return ui ? ui->hover_move(x, y) : false;
}

void RemoveObjectOp::set_brush_radius(float radius)
{
    // The radius is kept here as well as in the items, because create_canvas_items hands it to
    // items made later. set_tool keeps its value for the same reason.
    brush_radius = radius;
    if (ui)
        ui->set_brush_radius(radius);
}

void RemoveObjectOp::set_tool(int t)
{
    tool = t;
    if (ui)
        ui->set_tool(t, true);
}

bool RemoveObjectOp::finish_line()
{
    return ui ? ui->finish_line() : false;
}

// ---- Steps and copies --------------------------------------------------------------------

void RemoveObjectOp::run_canvas_steps()
{
    // The records change only on the operation's own thread.
    Q_ASSERT(QThread::currentThread() == thread());
    // Takes the whole queue in one swap and runs it after the lock is released, so that a long
    // step does not hold up whoever queues the next one. Steps queued meanwhile wait for the next
    // run.
    std::deque<std::function<void(RemoveObjectOp*)>> steps;
    {
        std::lock_guard<std::recursive_mutex> guard(canvas_link->mutex);
        steps.swap(canvas_link->steps);
    }
    // With no step run the records are as they were, so no copy is sent.
    if (steps.empty())
        return;
    for (auto& step : steps)
        step(this);
    // One copy follows the whole batch, not one per step, so the items see the records after the
    // last step.
    send_canvas_copy();
}

RemoveObjectAreasCopy RemoveObjectOp::make_areas_copy() const
{
    // Turns the records into plain values that another thread can read while the records go on
    // changing. Areas and sources keep their order, so an index into the copy names the same
    // record until the list changes; split_stroke relies on this.
    RemoveObjectAreasCopy copy;
    copy.image_rect = inq_image_rect();
    for (const RemoveObjectDestArea* a : areas) {
        RemoveObjectAreaCopy area;
        area.path = a->inq_path();
        area.unrelight = a->inq_unrelight();
        area.contrast = a->inq_contrast();
        area.edges = a->inq_edges();
        for (int i = 0; i < a->inq_n_sources(); ++i) {
            const RemoveObjectSourceArea* s = a->inq_source(i);
            RemoveObjectSourceCopy source;
            source.path = s->inq_path();
            source.transform = s->inq_transform();
            source.n_pins = s->inq_n_pins();
            for (int k = 0; k < source.n_pins; ++k)
                source.pins[k] = s->inq_pin(k);
            area.sources << source;
        }
        copy.areas << area;
    }
    return copy;
}

void RemoveObjectOp::send_canvas_copy()
{
    // The delivery holds the link through a shared pointer of its own and does not touch the
    // operation, so it may still run after the operation is gone.
    std::shared_ptr<RemoveObjectCanvasLink> link = canvas_link;
    QThread* target = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        if (!link->ui)
            return;
        target = link->ui_thread;
    }
    // The areas are copied outside the lock, which is held just long enough to learn whether there
    // are items and which thread they live on.
    const RemoveObjectAreasCopy copy = make_areas_copy();
    auto deliver = [link, copy] {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        // The items may have gone between the first check and this call, so they are looked up
        // again under the lock.
        if (link->ui)
            link->ui->receive_copy(copy);
    };
    // With no thread recorded, or already on the right one, the copy is delivered at once.
    // Otherwise it is queued; a thread without an event dispatcher gets no copy.
    if (!target || target == QThread::currentThread()) {
        deliver();
        return;
    }
    // Always through the items' own thread; nothing here waits for it.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(target))
        QMetaObject::invokeMethod(dispatcher, deliver, Qt::QueuedConnection);
}

RemoveObjectSourceArea* RemoveObjectOp::find_source_record(int area, int source) const
{
    // The indices may come from an older copy of the areas, so callers must be ready for null.
    RemoveObjectDestArea* a = inq_area(area);
    return a ? a->inq_source(source) : nullptr;
}

// ---- Paint and restore ---------------------------------------------------------------------

void RemoveObjectOp::begin_paint_stroke()
{
    // The undo step is taken before the first dab changes a record, so the whole stroke is undone
    // as one. Clearing the current area lets the first dab choose or make the one that the later
    // dabs build on.
    push_undo_step();
    current_area = nullptr;
    current_source = -1;
}

void RemoveObjectOp::paint_dab(const QPainterPath& dab)
{
    add_painted_region(dab, true);
}

void RemoveObjectOp::end_paint_stroke()
{
    // No dab came between begin and end, so there is nothing to place and no hint to give.
    if (!current_area)
        return;
    const bool placing = current_area->auto_place_first_source();
    const RemoveObjectSourceArea* first = current_area->inq_source(0);
    // Placing was carried out, yet the first source still has the identity transform: it would
    // copy the area onto itself, which means the search gave no usable offset.
    const bool nowhere = placing && first && first->inq_transform().isIdentity();
    current_area = nullptr;
    current_source = -1;
    if (nowhere)
        hint("No good place to copy from was found; drag the source to a clean area");
    else
        hint("The red area is copied over the blue area.<meta movie=:/Orvenna/Resources/object_removal.gif >");
}

void RemoveObjectOp::add_painted_region(const QPainterPath& region, bool painted)
{
    // Collects the areas the region hits into one. Say it hits the first and third of three and no
    // area is current: the first becomes current, the third absorbs it and takes over as current,
    // the list shrinks to two and i is set to 1, where the third now stands. The area latest in
    // the list survives.
    for (int i = 0; i < areas.size(); ++i) {
        RemoveObjectDestArea* a = areas[i];
        // The area in hand takes the region after the loop anyway and must not be merged with
        // itself.
        if (a == current_area)
            continue;
        int s = 0;
        if (!a->find_source(region, &s))
            continue;
        if (current_area) {
            a->merge(current_area, current_source, s);
            // The pointer is moved to a local first, so that current_area does not point at a
            // record while it is being removed.
            RemoveObjectDestArea* merged = current_area;
            current_area = nullptr;
            remove_area(merged);
            // The list moved up past the removed record.
            i = areas.indexOf(a);
        }
        current_area = a;
        current_source = s;
    }
    if (!current_area) {
        // When no more areas fit, the region goes to the first one, even if it lies far from it.
        // Either way it joins source 0.
        if (is_full() && !areas.isEmpty())
            current_area = areas.first();
        else
            current_area = add_area(painted);
        current_source = 0;
    }
    // The region is added once, after the merging, to the area that survived.
    current_area->add_region(region, current_source);
}

void RemoveObjectOp::begin_restore_stroke()
{
    push_undo_step();
    restored_any = false;
}

void RemoveObjectOp::restore_dab(const QPainterPath& dab)
{
    // Runs from the end, so that removing areas[i] leaves the indices still to be visited
    // unchanged. The dab is cut from each area that find_source matches, and an area left with an
    // empty path goes from the list.
    for (int i = areas.size() - 1; i >= 0; --i) {
        RemoveObjectDestArea* a = areas[i];
        int s = 0;
        if (!a->find_source(dab, &s))
            continue;
        restored_any = true;
        a->remove_region(dab);
        if (a->inq_path().isEmpty())
            remove_area(a);
    }
}

void RemoveObjectOp::end_restore_stroke()
{
    // The flag gathers over the whole stroke, so one dab that hit an area is enough to keep the
    // hint away.
    if (!restored_any)
        hint("Draw within the blue destination area to restore to the original photo.");
}

// ---- Split, line, pins ---------------------------------------------------------------------

void RemoveObjectOp::split_stroke(const QPainterPath& stroke, const QRectF& rect)
{
    const RemoveObjectAreasCopy copy = make_areas_copy();
    float best = 0.0f;
    int winner = -1;
    for (int i = 0; i < copy.areas.size(); ++i) {
        const float f = area_best_fraction_inside(copy.areas[i], rect);
        // Starting from zero with a strict comparison, an area with no part inside cannot win and
        // a tie goes to the earlier one: fractions 0.2, 0.6 and 0.6 give index 1.
        if (f > best) {
            best = f;
            winner = i;
        }
    }
    if (winner < 0) {
        hint("Draw within any area to split it in two, to give more control over regions copied.");
        return;
    }
    areas[winner]->split(stroke);
}

void RemoveObjectOp::add_band(const QPainterPath& band)
{
    // A band is a complete gesture in a single call: undo step, region, and the current area
    // cleared again so that the next gesture does not build on this one.
    push_undo_step();
    add_painted_region(band, false);
    current_area = nullptr;
    current_source = -1;
}

void RemoveObjectOp::add_pin_at(const QPointF& p)
{
    // The first area whose path contains the point decides; later areas are not tried, even when
    // none of its sources contains the point.
    for (RemoveObjectDestArea* a : areas) {
        if (!a->inq_path().contains(p))
            continue;
        push_undo_step();
        for (int i = 0; i < a->inq_n_sources(); ++i) {
            RemoveObjectSourceArea* s = a->inq_source(i);
            if (!s->inq_path().contains(p))
                continue;
            if (!s->add_pin(p))
                hint("You can add a maximum of 4 pins per source area.");
            return;
        }
        return;
    }
    hint("You must click inside a blue destination area to add a pin");
}

void RemoveObjectOp::press_source(int area, int source)
{
    // Pressing takes the undo step, while set_source_transform and move_pin take none, so the many
    // moves of one drag are undone together.
    if (find_source_record(area, source))
        push_undo_step();
}

void RemoveObjectOp::set_source_transform(int area, int source, const QTransform& transform)
{
    if (RemoveObjectSourceArea* s = find_source_record(area, source))
        s->set_transform(transform);
}

void RemoveObjectOp::move_pin(int area, int source, int index, const QPointF& p, bool is_source)
{
    RemoveObjectSourceArea* s = find_source_record(area, source);
    // The index is checked against the pins in use, which is stricter than the destination branch
    // of set_pin, where the limit is max_pins.
    if (s && index >= 0 && index < s->inq_n_pins())
        s->set_pin(index, p, is_source);
}

void RemoveObjectOp::set_area_setting(int area, RemoveObjectSetting which, float value)
{
    RemoveObjectDestArea* a = inq_area(area);
    // The area may have been removed since the setting was sent; the change is then dropped.
    if (!a)
        return;
    switch (which) {
    case RemoveObjectSetting::contrast: a->set_contrast(value); break;
    case RemoveObjectSetting::unrelight: a->set_unrelight(value); break;
    case RemoveObjectSetting::edges: a->set_edges(value); break;
    }
}

RemoveObjectUi* RemoveObjectOp::inq_ui() const
{
    return ui.data();
}
