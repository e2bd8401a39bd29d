/*
 * Keeps a selection mask as one component on the output of a four-channel picture and turns canvas
 * input into edits of that mask. create_outputs chooses or builds the mask container;
 * ensure_segmenter later binds the drawing methods to it. Edits come back through area_changed,
 * which invalidates the derived levels that compute_area brings up to date on demand. The canvas
 * and the editor meet in the shared link, whose mutex guards the canvas side, the owner pointer
 * and the request queue. Mouse events go to the canvas side, and the requests that result are run
 * in order by run_canvas_requests.
 */
#include "selection/MakeSelectionOp.h"

#include "operations/canvas/BaseTopLevelGraphicsItem.h"
#include "operations/core/files/PixelMapStream.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "selection/BrushDisplay.h"
#include "selection/BrushMethod.h"
#include "selection/LassoDisplay.h"
#include "selection/LassoMethod.h"
#include "selection/PolygonDisplay.h"
#include "selection/PolygonMethod.h"
#include "selection/ZGeneralPixelMapSegmenter.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <cmath>
#include <functional>

namespace {

// Scoped hold on a container's map: the destructor unlocks, so early returns need no unlock of
// their own. The container has to outlive the lock, which is why callers close the scope before
// they replace a container.
class ContainerLock {
public:
    // With refresh false the map comes from lock_without_refresh; create_outputs uses that for a
    // container it has just made and clears at once.
    ContainerLock(PixelMapContainerBase* container, bool refresh)
        : container(container), map(refresh ? container->lock() : container->lock_without_refresh())
    {
    }
    ~ContainerLock() { container->unlock(); }
    // A copy would unlock the container a second time for a single lock.
    ContainerLock(const ContainerLock&) = delete;
    ContainerLock& operator=(const ContainerLock&) = delete;
    ZGeneralPixelMap* inq_map() const { return map; }

private:
    PixelMapContainerBase* container;
    ZGeneralPixelMap* map;
};

// Runs work on the thread of the canvas (now when that is this thread).
void run_on_canvas_thread(QThread* thread, std::function<void()> work)
{
    // A null thread counts as this one, so the work runs before the call returns.
    if (!thread || thread == QThread::currentThread()) {
        work();
        return;
    }
    // A thread without an event dispatcher drops the work. Otherwise it is only queued and the
    // caller goes on at once, so work must own whatever it uses; the callers here capture the
    // shared link by value.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread))
        QMetaObject::invokeMethod(dispatcher, std::move(work), Qt::QueuedConnection);
}

}  // namespace

PixelMapOperation* MakeSelectionOp::create(MetaMakeSelectionOp* meta)
{
    return new MakeSelectionOp(meta);
}

MakeSelectionOp::MakeSelectionOp(MetaMakeSelectionOp* meta)
    : MouseInterface(meta),
      name(1, &meta->name_meta, this),
      id(1, &meta->id_meta, this),
      link(std::make_shared<SelectionCanvasLink>())
{
    // The link is shared because queued canvas work can outlive the operation. Such work reaches
    // the operation through owner, under the mutex, and finds it null once the operation is gone.
    link->owner = this;
}

MakeSelectionOp::~MakeSelectionOp()
{
    {
        // This comes first: post_request, run_canvas_requests and the queued rebuild all test
        // owner under this mutex, so after this block none of them starts new work on an operation
        // that is being taken apart.
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        link->owner = nullptr;
        link->requests.clear();
    }
    // The method takes its canvas side with it.
    segmenter.reset();
    remove_canvas_side();
    // While the net is being cleared its history goes too: a command pushed
    // now would only outlive the operation it names on a dying stack.
    if (OperationNet* net = inq_net(); net && id.inq_value() != 0 && !net->is_clearing())
        net->remove_component(name.inq_value(), id.inq_value());
    kept_mask.reset();
    shared_component.reset();
}

QString MakeSelectionOp::inq_name() const
{
    return tr("Select ") + name.inq_value();
}

int MakeSelectionOp::inq_selection_component(int) const
{
    return id.inq_value();
}

Parameter* MakeSelectionOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &name;
    case 1:
        return &id;
    default:
        return nullptr;
    }
}

// An id of 0 means the net has not registered the component yet, so there is nothing to rename;
// create_outputs registers it under the name it has by then.
void MakeSelectionOp::parameter_set_by_user(Parameter* parameter)
{
    if (parameter != &name)
        return;
    OperationNet* net = inq_net();
    if (!net || id.inq_value() == 0)
        return;
    // A copy, since set_component_name may alter the text it is given. The parameter is written
    // again only when the text came back different.
    QString text = name.inq_value();
    net->set_component_name(id.inq_value(), text);
    // The net numbered the name to keep it apart from another component's.
    if (text != name.inq_value())
        net->set_parameter(&name, text);
}

// ---- Data ---------------------------------------------------------------------------------------

bool MakeSelectionOp::write_data(ZWStream& stream)
{
    // The live mask wins over a kept one. With neither, a null map is written, which read_data
    // accepts as a valid state without a mask.
    PixelMapContainer* source = mask_container ? mask_container : kept_mask.get();
    if (!source) {
        write_pixel_map(nullptr, stream);
        return true;
    }
    ContainerLock lock(source, true);
    write_pixel_map(lock.inq_map(), stream);
    return true;
}

bool MakeSelectionOp::read_data(ZRStream& stream)
{
    // A failed read or a wrong pixel type returns before any member is touched, so the present
    // mask survives. A stream that holds no map is a success and changes nothing either.
    std::unique_ptr<ZGeneralPixelMap> map;
    if (!read_pixel_map(stream, map))
        return false;
    // A mask is one grey channel; anything else is no selection of ours.
    if (map && map->inq_pixel_type() != grey8 && map->inq_pixel_type() != grey16)
        return false;
    if (!map)
        return true;
    // A mask read while the operation already shows one of the same size (a
    // copy is connected to its inputs before its data comes) goes into that
    // mask at once: kept aside, it would wait for the next rebuild.
    if (mask_container && own_component && !shared_component && mask_container->inq_width() == map->inq_width() &&
        mask_container->inq_height() == map->inq_height()) {
        {
            // The inner scope ends the lock before the segmenter and the readers are told of the
            // new pixels.
            ContainerLock lock(mask_container, true);
            ZGeneralPixelMap* mask = lock.inq_map();
            if (!mask)
                return false;
            // Only the sizes were compared, so a grey8 map may go into a grey16 mask here;
            // create_outputs relies on the same copy_from to change the type.
            mask->copy_from(*map);
        }
        // ensure_segmenter gave the segmenter the address of this flag, so it is changed in place
        // rather than handed over again.
        keep_existing = 1;
        const ZIntRect whole(0, 0, map->inq_width(), map->inq_height());
        if (segmenter)
            segmenter->mask_changed(whole);
        area_changed(whole, false, false);
        return true;
    }
    // Waits for create_outputs, which adopts it when the picture has the same size; a mask of
    // another size stays kept.
    kept_mask = std::make_unique<PixelMapContainer>(map.release(), true);
    return true;
}

// ---- Outputs ------------------------------------------------------------------------------------

ZIntRect MakeSelectionOp::inq_input_rect() const
{
    // The picture's rectangle, or the mask's when no input is connected, or an empty one with
    // neither. area_changed clips its areas to this.
    if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
        return in->inq_rect();
    return mask_container ? ZIntRect(0, 0, mask_container->inq_width(), mask_container->inq_height()) : ZIntRect();
}

void MakeSelectionOp::map_input_area(int, int&, OutputAreaMap& area)
{
    // The output carries this operation's own mask under this id, so a change to an input
    // selection of the same id does not reach it. Other selections and the rest of the area pass
    // through unchanged.
    area.selection_areas.erase(id.inq_value());
}

void MakeSelectionOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    // map_input_area edits its arguments in place, hence the copies.
    OutputAreaMap mapped = area;
    int mapped_level = level;
    map_input_area(input, mapped_level, mapped);
    MouseInterface::input_invalidated(input, mapped_level, mapped);
}

// Picks the mask in a fixed order: a kept mask of the picture's size, then the shared component,
// then the present own mask if it still fits, and last a new one. Whatever is chosen is inserted
// into a copy of the input map under this operation's id.
void MakeSelectionOp::create_outputs(int, PixelMapOperation*)
{
    // The segmenter was built on the old mask container and the old input, either of which may be
    // replaced below. ensure_segmenter builds another when a method is next set.
    segmenter.reset();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in || in->inq_n_channels() != 4) {
        // Without a usable picture the mask is copied aside, so that reconnecting a picture of the
        // same size brings it back. The copy has to be made before the component and the pointer
        // are dropped below. A mask already kept is not overwritten.
        if (mask_container && !kept_mask) {
            ContainerLock lock(mask_container, true);
            if (ZGeneralPixelMap* map = lock.inq_map())
                kept_mask = std::make_unique<PixelMapContainer>(new ZGeneralPixelMap(*map), true);
        }
        clear_output(0);
        own_component.reset();
        mask_container = nullptr;
        return;
    }
    const int type = in->inq_depth() == 0 ? grey8 : grey16;
    const int width = in->inq_width();
    const int height = in->inq_height();
    // The pixel type counts as much as the size: a picture of equal size that goes from 8 to 16
    // bits does not fit the old grey8 mask.
    const bool own_fits = own_component && mask_container && mask_container->inq_width() == width &&
                          mask_container->inq_height() == height && mask_container->inq_pixel_type() == type;
    if (kept_mask && kept_mask->inq_width() == width && kept_mask->inq_height() == height) {
        if (kept_mask->inq_pixel_type() != type) {
            auto converted = std::make_unique<ZGeneralPixelMap>(width, height, type);
            {
                // The lock must end before kept_mask is replaced, because its destructor still
                // calls unlock on the old container.
                ContainerLock lock(kept_mask.get(), true);
                converted->copy_from(*lock.inq_map());
            }
            kept_mask = std::make_unique<PixelMapContainer>(converted.release(), true);
        }
        own_component = std::make_shared<ZVirtualGeneralPixelMapComponent>(kept_mask.get(), 0);
        // release leaves kept_mask empty, so the next rebuild goes on to the own mask and what was
        // drawn since is retained. The component is made first, while get still returns the
        // container.
        mask_container = kept_mask.release();
        keep_existing = 1;
    } else if (shared_component) {
        // The mask is the one behind the shared component, so edits made here are edits of that
        // selection.
        mask_container = shared_component->inq_base_container();
    } else if (!own_fits) {
        // A rebuild with the same picture size keeps the mask the user drew;
        // a new size starts a new mask.
        auto* container = new PixelMapContainer(width, height, type);
        {
            ContainerLock lock(container, false);
            ZGeneralPixelMap* mask = lock.inq_map();
            mask->clear();
            const int selection_id = id.inq_value();
            // A selection that the input already carries under this id seeds the new mask. With id
            // 0 there is none to look for and the mask stays clear.
            if (ZVirtualGeneralPixelMapComponent* earlier = selection_id ? in->inq_selection(selection_id) : nullptr) {
                if (PixelMapContainerBase* view = earlier->inq_area_container(earlier->inq_rect(), 0, 0)) {
                    ContainerLock source(view, true);
                    if (const ZGeneralPixelMap* pixels = source.inq_map()) {
                        // Centres the earlier mask in the new one. For a new width of 1000, an
                        // earlier width of 800 gives an offset of 100, and one of 1200 gives -100.
                        const ZIntPoint offset((width - pixels->inq_width()) / 2, (height - pixels->inq_height()) / 2);
                        mask->copy_from_at(*pixels, offset);
                    }
                }
            }
        }
        own_component = std::make_shared<ZVirtualGeneralPixelMapComponent>(container, 0);
        mask_container = container;
    }

    auto* out = new ZVirtualGeneralPixelMap(*in);
    // Registered only while the id is 0, so later rebuilds keep their component. The id is tested
    // again afterwards because without a net it stays 0, and the output then gets no selection
    // from here.
    if (id.inq_value() == 0)
        if (OperationNet* net = inq_net())
            net->add_component(&name, &id, false);
    if (id.inq_value() != 0)
        out->insert_selection(shared_component ? shared_component : own_component, id.inq_value());
    set_output(0, out);
}

// Only this operation's selection is worked on here. An area that does not name it succeeds at
// once, and the call fails only when there is no output.
bool MakeSelectionOp::compute_area(int level, int, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return false;
    const int selection_id = id.inq_value();
    if (selection_id != 0 && area.has_selection(selection_id))
        if (ZVirtualGeneralPixelMapComponent* selection = out->inq_selection(selection_id)) {
            // Level 0 is the mask itself and always current; a reader that
            // carries the selection through on its own output (a tinted
            // view) may have marked it stale, which would leave it unread
            // and the coarser levels underived.
            const ZIntRect whole = selection->inq_rect();
            if (!selection->is_area_valid(0, whole)) {
                ZIntRect parts[5];
                ZIntRect valid;
                // The returned pieces are not read: level 0 already holds the mask, so there is
                // nothing to paint into them.
                selection->request_area(whole, 0, whole, parts, valid);
            }
            selection->update_level(level);
        }
    return true;
}

// Null until create_outputs has made an output and the component has an id.
ZVirtualGeneralPixelMapComponentPtr MakeSelectionOp::inq_shared_selection()
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out || id.inq_value() == 0)
        return nullptr;
    return out->inq_shared_selection(id.inq_value());
}

void MakeSelectionOp::set_shared_selection(ZVirtualGeneralPixelMapComponentPtr component)
{
    // Only stored here; the mask container changes at the next create_outputs.
    shared_component = std::move(component);
}

// The active method's reference copy, or null while no method is set.
ZGeneralPixelMap* MakeSelectionOp::inq_live_stroke_map()
{
    SegmenterMethod* method = segmenter ? segmenter->inq_method() : nullptr;
    return method ? method->inq_reference_copy() : nullptr;
}

// ---- Selection tools ----------------------------------------------------------------------------

void MakeSelectionOp::set_method(int type, RenderProgress* progress)
{
    if (type == method_none) {
        if (!segmenter)
            return;
        ZIntRect changed;
        // The method leaves the canvas while it still exists, so the area it reports, such as that
        // of a hover preview, can be redrawn before the segmenter goes.
        segmenter->hover_leave(0, 0, changed);
        area_changed(changed, false, true);
        segmenter.reset();
        return;
    }
    ensure_segmenter(progress);
    if (!segmenter)
        return;
    QGraphicsItem* parent = nullptr;
    {
        // parent belongs to the canvas side, so it is read under the mutex; the lock is let go
        // again before the method is built.
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        parent = link->parent;
    }
    ZIntRect changed;
    segmenter->set_method(this, parent, type, changed);
    area_changed(changed, true, true);
}

// Builds the segmenter at the first use of a method. Any missing piece, be it mask, source or
// rendered input, leaves it null without an error, and callers have to test for that.
void MakeSelectionOp::ensure_segmenter(RenderProgress* progress)
{
    if (segmenter || !mask_container)
        return;
    PixelMapOperation* source = inq_input_source(0);
    if (!source)
        return;
    // The methods read the picture at level 0, so this may have to render the whole input; a null
    // result ends the attempt and the next set_method tries again.
    PixelMapContainerBase* input = source->render_output(inq_input_source_output(0), 0, progress);
    if (!input)
        return;
    // The segmenter receives the address of keep_existing, so it must not outlive this operation;
    // the destructor resets it explicitly.
    segmenter = std::make_unique<ZGeneralPixelMapSegmenter>(input, mask_container, lasso_parameters, &keep_existing);
}

// Like the setters that follow, this is dropped when there is no segmenter yet, so set_method has
// to come before the settings.
void MakeSelectionOp::set_lasso_mode(bool add, bool replace)
{
    if (segmenter)
        segmenter->set_lasso_mode(add, replace);
}

void MakeSelectionOp::set_polygon_mode(bool add, bool replace)
{
    if (segmenter)
        segmenter->set_polygon_mode(add, replace);
}

void MakeSelectionOp::set_polygon_value(float radius)
{
    if (segmenter)
        segmenter->set_polygon_value(radius);
}

void MakeSelectionOp::set_lasso_value(float factor)
{
    if (segmenter)
        segmenter->set_lasso_value(factor);
}

void MakeSelectionOp::invert()
{
    if (segmenter && segmenter->inq_method())
        segmenter->invert();
}

void MakeSelectionOp::erase_last()
{
    if (segmenter)
        segmenter->erase_last();
}

void MakeSelectionOp::set_brush_mode(int mode)
{
    if (segmenter)
        segmenter->set_brush_mode(mode);
}

void MakeSelectionOp::set_brush_parameters(float radius, float inner_fraction, float strength, bool smart,
                                           bool graph_cut)
{
    BrushMethod* brush = segmenter ? segmenter->inq_brush() : nullptr;
    if (!brush)
        return;
    ZIntRect changed;
    brush->set_brush_parameters(radius, inner_fraction, strength, smart, graph_cut, changed);
    // A change of brush settings redraws the area the brush reports but does not mark the
    // selection as started.
    area_changed(changed, false, false);
}

void MakeSelectionOp::update_brush()
{
    BrushMethod* brush = segmenter ? segmenter->inq_brush() : nullptr;
    if (!brush)
        return;
    ZIntRect changed;
    brush->update_at_last_position(changed);
    area_changed(changed, false, false);
}

// The common way back from an edit to the readers. An empty area returns at once and leaves
// started as it was, whatever the flags say.
void MakeSelectionOp::area_changed(const ZIntRect& changed, bool set_started, bool new_started)
{
    if (changed.is_empty())
        return;
    // A brush or lasso may reach over the picture's edge; only the part inside is passed on.
    const ZIntRect r = changed.intersected(inq_input_rect());
    OutputAreaMap area;
    area.unite(id.inq_value(), r);
    invalidate_derived_levels(area, -1);
    // The signal goes out only on a real change of state. Once started is true,
    // run_setting_request sets keep_existing with the next request.
    if (set_started && new_started != started) {
        started = new_started;
        emit selection_started_changed(started);
    }
}

void MakeSelectionOp::mask_changed(const ZIntRect& area, bool new_started)
{
    // The segmenter is told first, so that a method with working copies of the mask can follow it
    // before readers ask for new pixels.
    if (segmenter)
        segmenter->mask_changed(area);
    area_changed(area, true, new_started);
}

void MakeSelectionOp::parts_restored(const LassoParts& parts, const LassoKinds& kinds)
{
    if (SegmenterMethod* method = segmenter ? segmenter->inq_method() : nullptr)
        method->parts_restored(parts, kinds);
}

// Fills the middle of the mask and writes pixels only; it records no undo step and invalidates
// nothing.
void MakeSelectionOp::select_centre()
{
    if (!mask_container)
        return;
    ContainerLock lock(mask_container, true);
    ZGeneralPixelMap* mask = lock.inq_map();
    if (!mask)
        return;
    const int w = mask->inq_width();
    const int h = mask->inq_height();
    // The right edge is w - w / 4 so that both margins are equal under integer division: for w =
    // 103 the edges are 25 and 78, leaving 25 on each side, where 3 * w / 4 would give 77.
    const ZIntRect centre(w / 4, h / 4, w - w / 4, h - h / 4);
    if (mask->inq_pixel_type() == grey16)
        mask->fill_grey16(65535, centre);
    else
        mask->fill_grey(255, centre);
}

// ---- Canvas side --------------------------------------------------------------------------------

void MakeSelectionOp::create_canvas_items(QGraphicsItem* parent)
{
    // Must be called on the thread that owns the canvas, as that thread is recorded here for later
    // work. A null parent clears the thread and the editor, and the rebuild then removes the old
    // side without making a new one. The mutex is recursive because the rebuild takes it again.
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    link->parent = parent;
    link->canvas_thread = parent ? QThread::currentThread() : nullptr;
    link->editor = parent ? BaseTopLevelGraphicsItem::find_editor(parent) : nullptr;
    rebuild_canvas_side();
}

// Replaces the canvas side with the one for the link's current method type. It works from the link
// alone, so it can run on the canvas thread without touching the editor's mask. The new displays
// are not stored here; each is given the link instead.
void MakeSelectionOp::rebuild_canvas_side()
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    delete link->side;
    if (link->parent && link->method_type == method_lasso && link->mask_width > 0) {
        auto* display = new LassoDisplay(link->mask_width, link->mask_height, link);
        display->setParentItem(link->parent);
    } else if (link->parent && link->method_type == method_polygon && link->guide) {
        // The settings given before the display was built.
        auto* display = new PolygonDisplay(link->guide, link->parent, link);
        display->set_modes(link->polygon_add, link->polygon_replace);
        // A radius of 0 is not passed on, and the display keeps its own.
        if (link->polygon_radius != 0)
            display->set_radius(link->polygon_radius);
    } else if (link->parent && link->method_type == method_brush) {
        new BrushDisplay(link);
    }
}

void MakeSelectionOp::show_canvas_side(int type, QGraphicsItem*)
{
    QThread* thread = nullptr;
    {
        // Type and mask size are recorded even without a parent, so a later create_canvas_items
        // builds the right display. The size is copied because the canvas thread must not read
        // mask_container.
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        link->method_type = type;
        link->mask_width = mask_container ? mask_container->inq_width() : 0;
        link->mask_height = mask_container ? mask_container->inq_height() : 0;
        if (!link->parent)
            return;
        thread = link->canvas_thread;
    }
    // The queued work holds the link, not this operation. It tests owner when it runs and keeps
    // the mutex through the rebuild, so the destructor cannot get past clearing owner in the
    // meantime.
    std::shared_ptr<SelectionCanvasLink> shared = link;
    run_on_canvas_thread(thread, [shared] {
        std::lock_guard<std::recursive_mutex> guard(shared->mutex);
        if (shared->owner)
            shared->owner->rebuild_canvas_side();
    });
}

void MakeSelectionOp::remove_canvas_side()
{
    QThread* thread = nullptr;
    uint64_t serial = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        // Cleared at once, so a rebuild that runs before the queued removal does not bring the old
        // method's display back.
        link->method_type = method_none;
        if (!link->side)
            return;
        thread = link->canvas_thread;
        // Remembered because the removal may run late: if side 5 has replaced side 4 by then, the
        // work asked for side 4 leaves 5 alone.
        serial = link->side_serial;
    }
    std::shared_ptr<SelectionCanvasLink> shared = link;
    run_on_canvas_thread(thread, [shared, serial] {
        std::lock_guard<std::recursive_mutex> guard(shared->mutex);
        // Only the side that was current when this was asked.
        if (shared->side && shared->side_serial == serial)
            delete shared->side;
    });
}

// The canvas counterpart of area_changed: the area travels as a request and is applied in order
// with the drawing requests around it.
void MakeSelectionOp::report_changed(const ZIntRect& changed, bool set_started, bool new_started)
{
    if (changed.is_empty())
        return;
    SelectionRequest request;
    request.kind = SelectionRequest::area_changed;
    request.area = changed;
    request.set_started = set_started;
    request.started = new_started;
    post_request(request);
}

// With an editor, the request is queued and the editor is asked to run the queue. Without one it
// is run directly, provided this is the operation's own thread; on another thread it is taken
// back, since nothing would run it.
void MakeSelectionOp::post_request(const SelectionRequest& request)
{
    bool direct = false;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        if (!link->owner)
            return;
        link->requests.push_back(request);
        if (link->editor) {
            // The method is called by its name as text, so renaming run_canvas_requests means
            // changing this string too. One run empties the queue, and further queued calls then
            // find nothing to do.
            link->editor->queue_invoke(this, "run_canvas_requests", false);
            link->editor->request_render();
        } else if (thread() == QThread::currentThread()) {
            direct = true;
        } else {
            link->requests.pop_back();
        }
    }
    if (direct)
        run_canvas_requests();
}

namespace {

// For example 12.9 becomes 12, and -0.7 becomes 0 rather than -1.
QPointF pixel_point(float x, float y)
{
    // The methods take whole pixels, truncated toward zero.
    return QPointF(static_cast<int>(x), static_cast<int>(y));
}

}  // namespace

// The side works under the mutex, so it cannot be deleted by a rebuild halfway through. Its area
// is reported after the lock ends. The event counts as handled even when there is no side.
bool MakeSelectionOp::mouse_press(float x, float y, int32_t)
{
    ZIntRect changed;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        if (link->side)
            link->side->press(pixel_point(x, y), changed);
    }
    report_changed(changed, true, true);
    return true;
}

bool MakeSelectionOp::mouse_release(float x, float y, int32_t)
{
    ZIntRect changed;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        if (link->side)
            link->side->release(pixel_point(x, y), changed);
    }
    report_changed(changed, true, true);
    return true;
}

bool MakeSelectionOp::mouse_move(float x, float y, int32_t)
{
    ZIntRect changed;
    // The side may clear this; the drag then redraws its area but leaves the started state alone.
    bool flag = true;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        if (link->side)
            link->side->drag(pixel_point(x, y), changed, flag);
    }
    report_changed(changed, flag, true);
    return true;
}

// Hovering redraws what the side reports and, with both flags false, does not count as drawing.
bool MakeSelectionOp::hover_move(float x, float y)
{
    ZIntRect changed;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        if (link->side)
            link->side->hover_move(pixel_point(x, y), changed);
    }
    report_changed(changed, false, false);
    return true;
}

bool MakeSelectionOp::hover_enter(float x, float y)
{
    ZIntRect changed;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        if (link->side)
            link->side->hover_enter(pixel_point(x, y), changed);
    }
    report_changed(changed, false, false);
    return true;
}

bool MakeSelectionOp::hover_leave(float x, float y)
{
    ZIntRect changed;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        if (link->side)
            link->side->hover_leave(pixel_point(x, y), changed);
    }
    report_changed(changed, false, false);
    return true;
}

// ---- Requests -----------------------------------------------------------------------------------

void MakeSelectionOp::run_canvas_requests()
{
    // Takes one request at a time and runs it without holding the mutex here, so the canvas can
    // post more meanwhile; those are picked up by this same loop. The owner is tested again on
    // each round.
    for (;;) {
        SelectionRequest request;
        {
            std::lock_guard<std::recursive_mutex> guard(link->mutex);
            if (link->requests.empty() || !link->owner)
                return;
            request = std::move(link->requests.front());
            link->requests.pop_front();
        }
        run_request(request);
    }
}

// Area reports and settings are handled first, whatever the method. The rest depends on the active
// method, because kinds such as start_command and update_mask are shared between tools; without a
// method they are dropped.
void MakeSelectionOp::run_request(const SelectionRequest& request)
{
    if (request.kind == SelectionRequest::area_changed) {
        area_changed(request.area, request.set_started, request.started);
        return;
    }
    if (run_setting_request(request))
        return;
    if (BrushMethod* brush = segmenter ? segmenter->inq_brush() : nullptr) {
        run_brush_request(brush, request);
        return;
    }
    if (PolygonMethod* polygon = segmenter ? segmenter->inq_polygon() : nullptr) {
        run_polygon_request(polygon, request);
        return;
    }
    LassoMethod* lasso = segmenter ? segmenter->inq_lasso() : nullptr;
    if (!lasso)
        return;
    switch (request.kind) {
    case SelectionRequest::start_command:
        // The parts go in before the command is started, because the undo command records the
        // parts as the method holds them at that moment.
        lasso->set_parts(request.parts, request.kinds);
        lasso->start_command(request.side_serial);
        break;
    case SelectionRequest::update_mask:
        lasso->set_parts(request.parts, request.kinds);
        lasso->update_mask(request.area, request.preview, request.finish);
        break;
    case SelectionRequest::revert:
        lasso->revert();
        break;
    case SelectionRequest::invert:
        // Inverting works on the parts the method holds, so the display's latest ones must be set
        // first.
        lasso->set_parts(request.parts, request.kinds);
        segmenter->invert();
        break;
    default:
        break;
    }
}

// Returns true when the request was a setting and is done with. Drawing requests pass through here
// as well, so the keep_existing step below precedes them too.
bool MakeSelectionOp::run_setting_request(const SelectionRequest& request)
{
    // Once drawn on, the selection is edited, not drawn afresh: switching
    // to Subtract then takes away from what was drawn.
    if (started)
        keep_existing = 1;
    switch (request.kind) {
    case SelectionRequest::set_method:
        // The methods build and remove their canvas sides themselves.
        set_method(request.x);
        return true;
    case SelectionRequest::lasso_mode:
        set_lasso_mode(request.add, request.replace);
        return true;
    case SelectionRequest::polygon_mode:
        set_polygon_mode(request.add, request.replace);
        return true;
    case SelectionRequest::brush_mode:
        set_brush_mode(request.x);
        return true;
    case SelectionRequest::brush_parameters:
        set_brush_parameters(request.values[0], request.values[1], request.values[2], request.smart,
                             request.graph_cut);
        return true;
    case SelectionRequest::update_brush:
        update_brush();
        return true;
    case SelectionRequest::polygon_value:
        set_polygon_value(request.values[0]);
        return true;
    case SelectionRequest::lasso_value:
        set_lasso_value(request.values[0]);
        return true;
    case SelectionRequest::erase_last:
        erase_last();
        return true;
    case SelectionRequest::invert_selection:
        invert();
        return true;
    default:
        return false;
    }
}

void MakeSelectionOp::run_polygon_request(PolygonMethod* polygon, const SelectionRequest& request)
{
    // A request of an earlier canvas side names polygons this method never
    // had.
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        // Settings such as polygon_mode do not reach this check, as run_setting_request has
        // already dealt with them.
        if (request.side_serial != link->side_serial)
            return;
    }
    switch (request.kind) {
    case SelectionRequest::start_command:
        polygon->set_parts(request.parts, request.kinds);
        polygon->start_command(request.side_serial);
        break;
    case SelectionRequest::reset_mask:
        polygon->reset_mask();
        break;
    case SelectionRequest::update_mask:
        polygon->set_parts(request.parts, request.kinds);
        polygon->update_mask(request.area);
        break;
    // Unlike the lasso's invert, this takes no parts from the request and works with those the
    // method already has.
    case SelectionRequest::invert:
        polygon->invert();
        break;
    default:
        break;
    }
}

// Hover events only redraw, while press, release and a marker click also mark the selection as
// started, provided the brush reports a changed area.
void MakeSelectionOp::run_brush_request(BrushMethod* brush, const SelectionRequest& request)
{
    ZIntRect changed;
    // Set before each event, so the brush acts on the key state the event was posted with and not
    // on that of an earlier one.
    brush->set_shift(request.shift);
    switch (request.kind) {
    case SelectionRequest::brush_hover_enter:
        brush->hover_enter(request.x, request.y, changed);
        area_changed(changed, false, false);
        break;
    case SelectionRequest::brush_hover_move:
        brush->hover_move(request.x, request.y, changed);
        area_changed(changed, false, false);
        break;
    case SelectionRequest::brush_hover_leave:
        brush->hover_leave(request.x, request.y, changed);
        area_changed(changed, false, false);
        break;
    case SelectionRequest::brush_press:
        brush->mouse_press(request.x, request.y, changed);
        area_changed(changed, true, true);
        break;
    case SelectionRequest::brush_drag: {
        bool flag = true;
        brush->mouse_move(request.x, request.y, changed, flag);
        area_changed(changed, true, flag);
        break;
    }
    case SelectionRequest::brush_release:
        brush->mouse_release(request.x, request.y, changed);
        area_changed(changed, true, true);
        break;
    case SelectionRequest::brush_marker_hover:
        brush->marker_hover(request.part, request.lit, request.x, request.y, changed);
        area_changed(changed, false, false);
        break;
    case SelectionRequest::brush_marker_click:
        brush->marker_click(request.part, changed);
        area_changed(changed, true, true);
        break;
    case SelectionRequest::invert:
        segmenter->invert();
        break;
    default:
        break;
    }
}
