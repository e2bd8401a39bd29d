/*
 * Keeps up to 64 soft-edged circles as parameters and puts them out as a selection layer on top of
 * the input picture. Mouse presses, drags, deletions and a red-eye search change the parameters,
 * and handle_parameter_change turns a change into the area to redraw. create_outputs must have
 * made the kernel and the output before compute_area can load the circles into the kernel and run
 * it. Canvas items may belong to another thread, so the item list, the waiting deletions and a
 * pointer back to the operation are guarded by the mutex of a shared CanvasLink.
 */
#include "operations/advanced/MakeCirclesSelectionOp.h"

#include "operations/advanced/MetaMakeCirclesSelectionOp.h"
#include "operations/canvas/BaseTopLevelGraphicsItem.h"
#include "operations/canvas/CircleSelectionUi.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/selections/SelectionOpSupport.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

// What the items and queued calls share with the operation: the lock over
// the item list and whether the operation still exists.
struct MakeCirclesSelectionOp::CanvasLink {
    // Recursive because rebuild_canvas_items holds it while calling delete_canvas_items and
    // create_canvas_items, which lock it again.
    std::recursive_mutex mutex;
    // Null once the operation is being destroyed; queued work must test it under the mutex before
    // touching the operation.
    MakeCirclesSelectionOp* owner = nullptr;
    // Circle indexes in the order they were requested, emptied by run_pending_deletions.
    std::deque<int> deletions;
};

namespace {

// The softness a circle drawn with the mouse (or found as a red eye) gets.
constexpr float new_circle_softness = 0.25f;

// Converting a double outside the range of int is undefined in C++, so the value is held to that
// range first. The fraction is dropped towards zero.
int to_int(double v)
{
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

} // namespace

MakeCirclesSelectionOp::MakeCirclesSelectionOp(MetaMakeCirclesSelectionOp* meta)
    : MouseInterface(meta),
      name(1, &meta->name_meta, this),
      component(1, &meta->id_meta, this),
      n_circles(1, &meta->n_circles_meta, this),
      link(std::make_shared<CanvasLink>())
{
    // Parameters for all 64 circles exist from the start and n_circles alone says how many count,
    // so adding or deleting a circle just moves values and changes the count.
    for (int i = 0; i < max_circles; ++i) {
        centres[i] = std::make_unique<ParameterPoint>(1, &meta->centre_meta[i], this);
        radii[i] = std::make_unique<ParameterPixels>(1, &meta->radius_meta[i], this);
        softnesses[i] = std::make_unique<ParameterTyped<float>>(1, &meta->softness_meta[i], this);
    }
    link->owner = this;
}

MakeCirclesSelectionOp::~MakeCirclesSelectionOp()
{
    {
        // The owner is cleared under the lock before anything else goes, so queued work either
        // finishes first or finds null.
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        link->owner = nullptr;
        link->deletions.clear();
    }
    delete_canvas_items();
    if (OperationNet* net = inq_net()) {
        // A press that was never followed by a release would otherwise leave its undo group open
        // in the net.
        if (press_group_open)
            net->end_group();
        if (component.inq_value() != 0)
            net->remove_component(name.inq_value(), component.inq_value());
    }
}

// ---- Parameters -----------------------------------------------------------------------------------

int MakeCirclesSelectionOp::inq_n_circles() const
{
    // A damaged record may hold any count; the tables hold 64 circles.
    return std::clamp(n_circles.inq_value(), 0, static_cast<int>(max_circles));
}

// Name, component and count come first, then three parameters per circle in use: 2 circles make 9.
int MakeCirclesSelectionOp::inq_n_parameters() const
{
    return 3 + 3 * inq_n_circles();
}

// The parameters are numbered as the meta-operation's.
static_assert(MakeCirclesSelectionOp::max_circles == MetaMakeCirclesSelectionOp::max_circles);

// Indexes from 3 on are split by the meta-operation into a circle k and a member (0 centre, 1
// radius, otherwise softness); an index it refuses gives null.
Parameter* MakeCirclesSelectionOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &name;
    case 1:
        return &component;
    case 2:
        return &n_circles;
    default:
        break;
    }
    int k = 0;
    int member = 0;
    if (!MetaMakeCirclesSelectionOp::inq_circle_parameter(index, k, member))
        return nullptr;
    switch (member) {
    case 0:
        return centres[k].get();
    case 1:
        return radii[k].get();
    default:
        return softnesses[k].get();
    }
}

int MakeCirclesSelectionOp::inq_selection_component(int) const
{
    return component.inq_value();
}

// With a net the change goes through it, so that the macros and groups opened further down can
// collect it. An operation outside a net sets the value directly.
void MakeCirclesSelectionOp::set_int(ParameterTyped<int>* p, int value)
{
    if (OperationNet* net = inq_net())
        net->set_parameter(p, value);
    else
        p->set_value(value);
}

void MakeCirclesSelectionOp::set_float(ParameterTyped<float>* p, float value)
{
    if (OperationNet* net = inq_net())
        net->set_parameter(p, value);
    else
        p->set_value(value);
}

void MakeCirclesSelectionOp::set_point(ParameterPoint* p, double x, double y)
{
    if (OperationNet* net = inq_net())
        net->set_parameter(p, x, y, false);
    else
        p->set_value(x, y);
}

// The square around circle i in full-resolution pixels, with one pixel to spare on each side for
// rounding. Centre (100, 80) and radius 10 give a corner at (89, 69) and a side of 22. Without an
// input or with a bad index it is empty.
ZIntRect MakeCirclesSelectionOp::calc_circle_extent(int i)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in || i < 0 || i >= max_circles)
        return ZIntRect();
    const QPointF c = centres[i]->inq_value();
    const double r = radii[i]->inq_pixels(*in);
    const double reach = r + 1.0;
    const int side = to_int(2.0 * reach);
    return ZIntRect(ZIntPoint(to_int(c.x() - reach), to_int(c.y() - reach)), side, side);
}

// The extents remember where each circle was last, which handle_parameter_change needs as the old
// area once the parameter already holds its new value.
void MakeCirclesSelectionOp::refresh_extents()
{
    for (int i = 0; i < max_circles; ++i)
        extents[i] = calc_circle_extent(i);
}

void MakeCirclesSelectionOp::handle_parameter_change(Parameter* parameter)
{
    if (parameter == &name) {
        if (OperationNet* net = inq_net(); net && component.inq_value() != 0) {
            QString text = name.inq_value();
            net->set_component_name(component.inq_value(), text);
        }
        return;
    }
    // A new component number by itself redraws nothing.
    if (parameter == &component)
        return;
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    ZIntRect dirty;
    const bool count_changed = parameter == &n_circles;
    // A new count changes which circles are drawn and how many items are needed, so the items are
    // rebuilt and the whole picture is marked.
    if (count_changed) {
        rebuild_canvas_items();
        refresh_extents();
        dirty = out->inq_rect();
    } else {
        int circle = -1;
        // The parameter is recognised by its address; one that belongs to no circle ends the call
        // below.
        for (int i = 0; i < max_circles && circle < 0; ++i)
            if (parameter == centres[i].get() || parameter == radii[i].get() || parameter == softnesses[i].get())
                circle = i;
        if (circle < 0)
            return;
        // Old and new squares come from the parameter values, so undo, redo
        // and presets redraw the circle whether or not items show it.
        const ZIntRect now = calc_circle_extent(circle);
        // A circle beyond the count is not in the mask, so just its extent is updated. For one in
        // use, the old square must be redrawn as well as the new, or a moved or shrunken circle
        // would leave its former pixels behind.
        if (circle < inq_n_circles()) {
            dirty = extents[circle];
            if (dirty.is_empty())
                dirty = now;
            else if (!now.is_empty())
                dirty.unite(now);
            dirty.intersect(out->inq_rect());
        }
        extents[circle] = now;
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        // The rebuild may still be queued on the canvas thread, so the list can be shorter than
        // the count.
        if (circle < canvas_items.size())
            canvas_items[circle]->update_geometry();
    }
    OutputAreaMap areas;
    // Just this operation's own selection component is marked; the picture's pixels do not depend
    // on the circles.
    areas.unite(component.inq_value(), dirty);
    invalidate_output(areas, -1, -1);
    if (count_changed)
        emit n_parameters_changed();
}

// ---- Outputs and mask -----------------------------------------------------------------------------

void MakeCirclesSelectionOp::create_outputs(int, PixelMapOperation*)
{
    // Dropped first, so that if no output can be made compute_area finds no kernel and returns
    // false.
    kernel.reset();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in || in->inq_n_channels() != 4) {
        clear_output(0);
        return;
    }
    // The kernel writes values of the picture's depth; a depth without a kernel leaves the output
    // cleared.
    kernel.reset(create_typed_kernel<MakeCirclesSelectionInternal, MakeCirclesSelectionInternalTyped>(
        in->inq_depth()));
    if (!kernel) {
        clear_output(0);
        return;
    }
    auto* out = new ZVirtualGeneralPixelMap(*in);
    if (OperationNet* net = inq_net()) {
        // Zero means that no component has been registered yet. A later call keeps the existing
        // number and just suggests the name. This has to come before insert_selection, which files
        // the layer under that number.
        if (component.inq_value() == 0)
            net->add_component(&name, &component, false);
        else
            net->suggest_component_name(&name, &component, false);
    }
    // Inserted (tracked) so that invalidations through the output reach it.
    out->insert_selection(ZVirtualGeneralPixelMapComponentPtr(selection_ops::new_selection_layer(*in)),
                          component.inq_value());
    set_output(0, out);
    // Radii are relative to the input's size, so a new input changes the pixel extents.
    refresh_extents();
}

PixelMapContainerBase* MakeCirclesSelectionOp::request_output_area(int, const ZIntRect& area, int level,
                                                                   const ZIntRect& limit, ZIntRect missing[5],
                                                                   ZIntRect& covered)
{
    return selection_ops::request_selection_area(inq_output(0), component.inq_value(), area, level, limit, missing,
                                                 covered);
}

// Loads the circles into the kernel at the requested level, then runs it over the part of the
// selection that was asked for. The tables must be complete before run_kernel, since the kernel
// reads them for every region.
bool MakeCirclesSelectionOp::compute_area(int level, int, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!kernel || !out || !in || level < 0 || level > 30)
        return false;
    const int n = std::clamp(n_circles.read_value(0), 0, static_cast<int>(max_circles));
    kernel->set_n_circles(n);
    // One pixel of the level spans 2^level full-resolution pixels: at level 2 a centre at x = 402
    // becomes 100 and a radius of 50 becomes 12, both truncated.
    const double scale = std::ldexp(1.0, level);
    for (int i = 0; i < n; ++i) {
        const QPointF c = centres[i]->read_value(0);
        radii[i]->read_value(0);
        const float pixels = radii[i]->inq_pixels(*in);
        const float s = softnesses[i]->read_value(0);
        const int r = to_int(pixels / static_cast<float>(scale));
        kernel->set_circle(i, to_int(c.x() / scale), to_int(c.y() / scale), std::max(r, 0), s);
    }
    // If the request does not include this component the rectangle is empty, and having nothing to
    // compute counts as success.
    ZIntRect r = area.inq_selection_area(component.inq_value(), ZIntRect());
    r.intersect(out->inq_rect());
    if (r.is_empty())
        return true;
    // Clipping happens at full resolution; the rectangle is then converted to the level, the unit
    // the circles were just put in.
    out->expand_rect_to_level(r, level);
    run_kernel(kernel.get(), r, level, 0, nullptr);
    return true;
}

void MakeCirclesSelectionOp::map_input_area(int input, int& level, OutputAreaMap& area)
{
    // The mask does not depend on the input's pixels.
    area.selection_areas.erase(component.inq_value());
    // What remains of the request, such as the picture or other selections, is mapped by the base
    // class.
    PixelMapOperation::map_input_area(input, level, area);
}

// ---- Mouse ------------------------------------------------------------------------------------------

bool MakeCirclesSelectionOp::mouse_press(float x, float y, int32_t)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return false;
    const int i = inq_n_circles();
    // With all 64 in use the press is accepted but adds nothing.
    if (i >= max_circles)
        return true;
    OperationNet* net = inq_net();
    if (net) {
        // The press and the drags after it undo as one step, unless the
        // caller already collects them in a group of its own.
        if (!net->inq_open_group()) {
            // The group stays open for the drags that follow; press_group_open records that it was
            // opened here, so that mouse_release or the destructor ends this one and not a
            // caller's.
            net->begin_group(tr("Add Circle Selection"));
            press_group_open = true;
        }
        net->begin_macro(tr("Add Circle Selection"));
    }
    // A new circle starts with the radius of the one before it, or 1 for the first. The unit is
    // per cent of the picture's width, as mouse_move computes it.
    const float radius = i == 0 ? 1.0f : radii[i - 1]->inq_value();
    // The count goes up first, so that the changes below concern a circle in use and mark its area
    // for redrawing.
    set_int(&n_circles, i + 1);
    centres[i]->set_reference_size(*in);
    set_point(centres[i].get(), x, y);
    set_float(radii[i].get(), radius);
    set_float(softnesses[i].get(), new_circle_softness);
    if (net)
        net->end_macro();
    return true;
}

bool MakeCirclesSelectionOp::mouse_move(float x, float y, int32_t)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return false;
    // A drag works on the last circle in use.
    const int i = inq_n_circles() - 1;
    if (i < 0 || in->inq_width() <= 0)
        return true;
    const QPointF c = centres[i]->inq_value();
    const double distance = std::sqrt((y - c.y()) * (y - c.y()) + (x - c.x()) * (x - c.x()));
    // The pointer's distance from the centre becomes the radius: 50 pixels in a picture 1000 wide
    // are stored as 5.
    set_float(radii[i].get(), static_cast<float>(distance * 100.0 / in->inq_width()));
    return true;
}

bool MakeCirclesSelectionOp::mouse_release(float, float, int32_t)
{
    // The flag is cleared before the group ends, so the destructor cannot end it a second time.
    if (press_group_open) {
        press_group_open = false;
        if (OperationNet* net = inq_net())
            net->end_group();
    }
    return false;
}

bool MakeCirclesSelectionOp::hover_enter(float, float)
{
    // The work captures the link and not this, because it may run after the operation is gone; the
    // owner test then makes it do nothing.
    std::shared_ptr<CanvasLink> shared = link;
    run_on_canvas_thread([shared] {
        std::lock_guard<std::recursive_mutex> guard(shared->mutex);
        if (shared->owner)
            for (CircleSelectionUi* item : shared->owner->canvas_items)
                item->setVisible(true);
    });
    return true;
}

bool MakeCirclesSelectionOp::hover_leave(float, float)
{
    std::shared_ptr<CanvasLink> shared = link;
    run_on_canvas_thread([shared] {
        std::lock_guard<std::recursive_mutex> guard(shared->mutex);
        if (shared->owner)
            for (CircleSelectionUi* item : shared->owner->canvas_items)
                item->setVisible(false);
    });
    return true;
}

// ---- Deleting -------------------------------------------------------------------------------------

void MakeCirclesSelectionOp::delete_circle(int index)
{
    ThreadedOpNetEditor* editor = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        link->deletions.push_back(index);
        editor = canvas_parent ? BaseTopLevelGraphicsItem::find_editor(canvas_parent) : nullptr;
    }
    // With an editor the deletion is queued there by method name and a render requested. Without
    // one it runs at once, provided the caller is on the operation's own thread.
    if (editor) {
        editor->queue_invoke(this, "run_pending_deletions", false);
        editor->request_render();
    } else if (thread() == QThread::currentThread()) {
        run_pending_deletions();
    } else {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        link->deletions.pop_back();
    }
}

void MakeCirclesSelectionOp::run_pending_deletions()
{
    // The lock is held just long enough to take one index, so the canvas thread is not kept
    // waiting while parameters change. One call empties the whole queue; further queued calls find
    // nothing and return.
    for (;;) {
        int index = -1;
        {
            std::lock_guard<std::recursive_mutex> guard(link->mutex);
            if (link->deletions.empty() || !link->owner)
                return;
            index = link->deletions.front();
            link->deletions.pop_front();
        }
        remove_circle(index);
    }
}

bool MakeCirclesSelectionOp::remove_circle(int index)
{
    const int n = inq_n_circles();
    // A request may have waited while other circles were deleted, so the index is checked against
    // the present count.
    if (index < 0 || index >= n)
        return false;
    OperationNet* net = inq_net();
    if (net)
        net->begin_macro(tr("Delete circle"));
    // The later circles move down one place: deleting 1 of 4 copies 2 to 1 and 3 to 2, then the
    // count drops to 3. Copying upwards from index reads each source before it is overwritten.
    for (int i = index; i < n - 1; ++i) {
        set_float(radii[i].get(), radii[i + 1]->inq_value());
        set_float(softnesses[i].get(), softnesses[i + 1]->inq_value());
        const QPointF c = centres[i + 1]->inq_value();
        set_point(centres[i].get(), c.x(), c.y());
    }
    set_int(&n_circles, n - 1);
    return net ? net->end_macro() : true;
}

// ---- Red eyes ---------------------------------------------------------------------------------------

bool MakeCirclesSelectionOp::initialise_red_eye(const ZGeneralPixelMap& picture, int level)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    const int type = picture.inq_pixel_type();
    // The picture must be 8- or 16-bit BGRA; level says which mip level of the input it shows, so
    // that what is found can be scaled back to full resolution.
    if (!in || in->inq_width() <= 0 || (type != bgra8 && type != bgra16) || level < 0 || level > 24)
        return false;
    const int pw = picture.inq_width();
    const int ph = picture.inq_height();
    if (pw <= 0 || ph <= 0)
        return false;

    // How close each pixel is to red 191, green 0, blue 0.
    ZGeneralPixelMap redness(pw, ph, grey8);
    for (int y = 0; y < ph; ++y) {
        uint8_t* d = redness.inq_row(y);
        const uint8_t* row = picture.inq_row(y);
        for (int x = 0; x < pw; ++x) {
            int b, g, r;
            if (type == bgra8) {
                b = row[4 * x];
                g = row[4 * x + 1];
                r = row[4 * x + 2];
            } else {
                // The high byte is enough here and lets both depths share the thresholds below.
                const auto* p = reinterpret_cast<const uint16_t*>(row) + 4 * x;
                b = p[0] >> 8;
                g = p[1] >> 8;
                r = p[2] >> 8;
            }
            const int d2 = b * b + (191 - r) * (191 - r) + g * g;
            // These are squared distances: under 64 counts as fully red, from 133 (17689 = 133 x
            // 133) on as not red, with a straight fall over the 69 between. A distance of 100
            // gives 255 - 36 x 255 / 69, stored as 121.
            if (d2 < 4096)
                d[x] = 255;
            else if (d2 >= 17689)
                d[x] = 0;
            else
                d[x] = static_cast<uint8_t>(
                    255.0f - (std::sqrt(static_cast<float>(d2)) - 64.0f) * 255.0f / 69.0f);
        }
    }
    MipPyramid pyramid(&redness, true, false);

    OperationNet* net = inq_net();
    if (net)
        net->begin_macro(tr("Initialize Red Eye"));
    const double picture_width = in->inq_width();
    bool full = false;
    // The same small windows cover larger eyes on coarser levels: 8 pixels at depth 3 span 64 of
    // the picture's. A coarser level is tried just while there are no circles, so circles present
    // before the call also stop the search.
    for (int depth = 0; depth < 4 && !full && depth < pyramid.inq_n_levels(); ++depth) {
        if (inq_n_circles() > 0)
            break;
        const ZGeneralPixelMap* map = pyramid.inq_level(depth);
        const int w = map->inq_width();
        const int h = map->inq_height();
        // Levels add up: unit is the number of full-resolution pixels per pixel of this map, 4 for
        // level 0 and depth 2.
        const int L = level + depth;
        const double unit = std::ldexp(1.0, L);
        auto at = [map](int x, int y) { return static_cast<int>(map->inq_row(y)[x]); };
        for (int E = 5; E <= 8 && !full; ++E) {
            for (int y = 0; y < h - E && !full; ++y) {
                for (int x = 0; x < w - E && !full;) {
                    // A window over a circle already placed is left alone.
                    const double sx0 = x * unit;
                    const double sy0 = y * unit;
                    const double side = E * unit;
                    bool taken = false;
                    for (int k = 0; k < inq_n_circles() && !taken; ++k) {
                        const QPointF c = centres[k]->inq_value();
                        taken = c.x() >= sx0 && c.x() <= sx0 + side && c.y() >= sy0 && c.y() <= sy0 + side;
                    }
                    if (taken) {
                        ++x;
                        continue;
                    }
                    // A dark border all round...
                    int border = 0;
                    bool dark = true;
                    for (int t = 0; t < E && dark; ++t) {
                        // One pixel from each side per step, so E steps add 4 x E values, the
                        // corners twice; the mean below divides by the same number.
                        const int v[4] = {at(x + t, y), at(x + t, y + E - 1), at(x, y + t), at(x + E - 1, y + t)};
                        for (int s : v) {
                            dark = dark && s <= 64;
                            border += s;
                        }
                    }
                    const int border_mean = dark ? border / (4 * E) : 0;
                    // No border pixel may exceed 64, and their mean must also stay below 32.
                    if (!dark || border_mean >= 32) {
                        ++x;
                        continue;
                    }
                    // ...around a brighter red inside.
                    int64_t m = 0, mu = 0, mv = 0, muu = 0, mvv = 0;
                    bool bright = false;
                    // Sums over the inner (E - 2) x (E - 2) pixels, weighted by redness: the
                    // total, then the first and second moments that give the centre and the
                    // spread.
                    for (int v = y + 1; v < y + E - 1; ++v)
                        for (int u = x + 1; u < x + E - 1; ++u) {
                            const int64_t value = at(u, v);
                            m += value;
                            mu += value * u;
                            mv += value * v;
                            muu += value * u * u;
                            mvv += value * v * v;
                            bright = bright || value > 191;
                        }
                    // At least one pixel above 191 is required, and a mean more than 32 above the
                    // border's. Passing also means that m is positive, so the divisions below are
                    // sound.
                    if (!bright || m / ((E - 2) * (E - 2)) <= border_mean + 32) {
                        ++x;
                        continue;
                    }
                    const float fm = static_cast<float>(m);
                    const float cx = static_cast<float>(mu) / fm;
                    const float cy = static_cast<float>(mv) / fm;
                    // Rounding can make a variance a hair below zero.
                    const float vx = std::max(0.0f, static_cast<float>(muu) / fm - cx * cx);
                    const float vy = std::max(0.0f, static_cast<float>(mvv) / fm - cy * cy);
                    // Twice the sum of the two standard deviations, scaled to full resolution:
                    // deviations of 1 and 1 at unit 2 give a radius of 8 pixels.
                    const float radius = (std::sqrt(vx) + std::sqrt(vy)) * 0.5f * 4.0f * static_cast<float>(unit);
                    const int k = inq_n_circles();
                    set_int(&n_circles, k + 1);
                    centres[k]->set_reference_size(*in);
                    set_point(centres[k].get(), cx * unit, cy * unit);
                    set_float(radii[k].get(), static_cast<float>(radius * 100.0 / picture_width));
                    set_float(softnesses[k].get(), new_circle_softness);
                    // Ends every loop once the tables are full, before an index of 64 could be
                    // used.
                    full = k + 1 >= max_circles;
                    // Steps past the eye just found; the test for taken windows handles those that
                    // still hold its centre.
                    x += 4;
                }
            }
        }
    }
    if (net)
        net->end_macro();
    // True if any circle is in use, including circles that were there before the search.
    return inq_n_circles() > 0;
}

bool MakeCirclesSelectionOp::initialise_red_eye_from_input()
{
    OperationNet* net = inq_net();
    PixelMapOperation* source = inq_input_source(0);
    if (!net || !source || !inq_input_map(0))
        return false;
    // The search runs on the full-resolution picture.
    LockedPixelMap picture = net->render_to_pixel_map(0, source, 0);
    if (!picture)
        return false;
    return initialise_red_eye(*picture.inq_map(), 0);
}

// ---- Canvas items -----------------------------------------------------------------------------------

QList<CircleSelectionUi*> MakeCirclesSelectionOp::inq_canvas_items() const
{
    // The caller gets a copy of the list made under the lock. It holds plain pointers, so it does
    // not keep the items alive.
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return canvas_items;
}

void MakeCirclesSelectionOp::run_on_canvas_thread(std::function<void()> work)
{
    QThread* thread = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        thread = canvas_thread;
    }
    // Runs the work at once on the canvas thread, or when no canvas has been seen yet; otherwise
    // it is queued.
    if (!thread || thread == QThread::currentThread()) {
        work();
        return;
    }
    // A queued call needs an object living in the target thread, and the thread's event dispatcher
    // is one. If the thread has no dispatcher the work is dropped.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread))
        QMetaObject::invokeMethod(dispatcher, std::move(work), Qt::QueuedConnection);
}

void MakeCirclesSelectionOp::create_canvas_items(QGraphicsItem* parent)
{
    if (!parent) {
        delete_canvas_items();
        return;
    }
    // The calling thread becomes the canvas thread. Items are appended in circle order, so
    // canvas_items[i] shows circle i, as handle_parameter_change expects. Old items are not
    // removed here, so they must be deleted beforehand.
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    canvas_parent = parent;
    canvas_thread = QThread::currentThread();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    for (int i = 0; i < inq_n_circles(); ++i)
        canvas_items.append(new CircleSelectionUi(parent, centres[i].get(), radii[i].get(), softnesses[i].get(), in,
                                                  i, this, true, true));
}

void MakeCirclesSelectionOp::delete_canvas_items()
{
    QList<CircleSelectionUi*> items;
    {
        // The list is emptied under the lock before any item is deleted, so other threads do not
        // find dead pointers in it.
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        items.swap(canvas_items);
        canvas_parent = nullptr;
    }
    for (CircleSelectionUi* item : items) {
        // Items belong to the canvas's thread: elsewhere they go when its
        // loop runs.
        if (item->thread() == QThread::currentThread())
            delete item;
        else
            item->deleteLater();
    }
}

void MakeCirclesSelectionOp::rebuild_canvas_items()
{
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        // Without a canvas there are no items to rebuild.
        if (!canvas_parent)
            return;
    }
    std::shared_ptr<CanvasLink> shared = link;
    run_on_canvas_thread([shared] {
        std::lock_guard<std::recursive_mutex> guard(shared->mutex);
        MakeCirclesSelectionOp* op = shared->owner;
        // Tested again because the operation or its canvas may have gone while the call was
        // queued.
        if (!op || !op->canvas_parent)
            return;
        // Saved first, since delete_canvas_items sets canvas_parent to null.
        QGraphicsItem* parent = op->canvas_parent;
        op->delete_canvas_items();
        op->create_canvas_items(parent);
    });
}
