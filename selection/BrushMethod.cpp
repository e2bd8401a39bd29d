// The smart brush method's editor side: previews, strokes, fills, inversion
// and the fill markers' points.
#include "selection/BrushMethod.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "pixelmaps/filters/IntSqrt.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "selection/BrushDisplay.h"
#include "selection/CanvasSideCall.h"
#include "selection/MakeSelectionOp.h"
#include "selection/brush/UsageRecords.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

// Runs work on the operation's brush display, on its thread.
void call_display(MakeSelectionOp* operation, std::function<void(BrushDisplay*)> work)
{
    // A null operation makes this a no-op, so callers need no check of their own. The work may run
    // later on the GUI thread, so it must capture values and not references into the method.
    if (operation)
        call_canvas_side<BrushDisplay>(operation->inq_canvas_link(), std::move(work));
}

} // namespace

BrushMethod::BrushMethod(MakeSelectionOp* op, ZGeneralPixelMap* mask, MipPyramid* ygb_pyramid, QGraphicsItem* parent)
    : SegmenterMethod(mask), operation(op)
{
    engine = std::make_unique<BrushSegmentationEngine>(mask, reference.get(), ygb_pyramid);
    {
        QSettings settings;
        const int uses = settings.value(QLatin1String(help_count_key), 0).toInt() + 1;
        settings.setValue(QLatin1String(help_count_key), uses);
        // The counter goes up on every construction, whether or not the help shows. With help_uses
        // at 5, a stored 3 becomes 4 and the help shows; a stored 4 becomes 5 and it does not.
        show_help = uses < help_uses;
    }
    if (operation) {
        const std::shared_ptr<SelectionCanvasLink> link = operation->inq_canvas_link();
        // The display takes its first settings from these link fields, so they are written before
        // create_canvas_items builds it. The radii stay 0 until set_brush_parameters supplies real
        // ones.
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        link->brush_help = show_help;
        link->brush_radius = 0;
        link->brush_inner_radius = 0;
        link->brush_smart = engine->smart;
    }
    create_canvas_items(parent);
}

BrushMethod::~BrushMethod()
{
    // The display, with its markers and help, goes with the method (on its
    // own thread).
    if (operation)
        operation->remove_canvas_side();
}

void BrushMethod::create_canvas_items(QGraphicsItem* parent)
{
    if (!operation)
        return;
    // A null parent also takes down a display that is already there, so this call serves for both
    // building and removing.
    if (parent)
        operation->show_canvas_side(method_brush, parent);
    else
        operation->remove_canvas_side();
}

bool BrushMethod::contains(int x, int y) const
{
    return x >= 0 && y >= 0 && x <= mask->inq_width() && y <= mask->inq_height();
}

// ---- Parameters -------------------------------------------------------------------------------

void BrushMethod::set_brush_parameters(float radius, float inner_fraction, float strength, bool smart,
                                       bool graph_cut_refine, ZIntRect& changed)
{
    // The preview is taken back while the engine still has the parameters it was laid with. No new
    // dab is laid here; update_at_last_position does that.
    if (position_known)
        erase_preview(changed);
    brush_radius = radius;
    engine->set_parameters(radius, inner_fraction, strength, smart, graph_cut_refine);
    // Read back after set_parameters, because the engine holds the inner radius as whole pixels
    // and the display has to draw that same value.
    const int inner = inq_inner_radius();
    if (operation) {
        const std::shared_ptr<SelectionCanvasLink> link = operation->inq_canvas_link();
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        link->brush_radius = radius;
        link->brush_inner_radius = inner;
        link->brush_smart = smart;
    }
    call_display(operation, [radius, inner, smart](BrushDisplay* d) { d->set_brush(radius, inner, smart); });
}

void BrushMethod::set_mode(int mode)
{
    engine->set_mode(mode);
}

// ---- Dabs -------------------------------------------------------------------------------------

void BrushMethod::update_at_last_position(ZIntRect& changed)
{
    // Without a known position the dab goes to the middle: a mask of 800 by 600 gives (400, 300),
    // which then counts as the last position for the next erase.
    if (!position_known) {
        last_x = mask->inq_width() / 2;
        last_y = mask->inq_height() / 2;
        position_known = true;
    }
    update_at(last_x, last_y, changed, true);
}

void BrushMethod::update_at(int x, int y, ZIntRect& changed, bool move_cursor)
{
    // Too small a brush lays no dab, is not counted and leaves the circles alone. The negated
    // comparison also turns away a NaN radius.
    if (inq_inner_radius() < 1 || !(brush_radius > 0.0f))
        return;
    SampleArea records[2];
    engine->stroke_step(x, y, changed, !shift_held, records);
    ++n_dabs;
    if (move_cursor) {
        // The areas are copied out of the local array because the queued call can run after this
        // function has returned.
        const SampleArea a = records[0];
        const SampleArea b = records[1];
        const bool inner_follows = !shift_held;
        call_display(operation, [x, y, inner_follows, a, b](BrushDisplay* d) {
            d->move_circles(x, y, inner_follows);
            d->set_sample_areas(a, b);
        });
    }
}

void BrushMethod::erase_preview(ZIntRect& changed)
{
    // Works at the stored last position, so callers must erase before they overwrite last_x and
    // last_y.
    engine->erase_at(changed, last_x, last_y);
}

// ---- Hover ------------------------------------------------------------------------------------

void BrushMethod::hover_enter(int x, int y, ZIntRect& changed)
{
    // Set by mouse_release: the first enter after a stroke is swallowed, so no preview is laid
    // over the freshly committed result at that event.
    if (skip_next_enter) {
        skip_next_enter = false;
        return;
    }
    if (position_known)
        erase_preview(changed);
    last_x = x;
    last_y = y;
    position_known = true;
    update_at(x, y, changed, true);
}

void BrushMethod::hover_move(int x, int y, ZIntRect& changed)
{
    // A stroke whose release went astray ends here as a release would.
    if (stroke_active)
        mouse_release(x, y, changed);
    if (position_known)
        erase_preview(changed);
    hover_enter(x, y, changed);
    position_known = true;
}

void BrushMethod::hover_leave(int, int, ZIntRect& changed)
{
    if (!position_known)
        return;
    position_known = false;
    // During a stroke the dabs belong to the stroke and must stay when the pointer leaves the
    // mask; only a hover preview is taken back.
    if (!stroke_active)
        erase_preview(changed);
}

void BrushMethod::marker_hover(int part, bool lit, int x, int y, ZIntRect& changed)
{
    // The filled area can lie anywhere in the mask, so the whole of it is reported as changed.
    changed.unite(mask->inq_rect());
    if (lit) {
        // Takes the brush preview out before the fill goes in, so that the two never lie in the
        // mask together. This happens even when part is out of range.
        hover_leave(x, y, changed);
        if (part >= 0 && part < engine->n_fill_regions) {
            engine->apply_fill_region(part);
            previewed_part = part;
        }
        return;
    }
    // The fill preview goes first, so the brush preview laid after it stays.
    engine->revert_all();
    previewed_part = -1;
    // revert_all has already removed everything, so hover_enter must not try to erase an old brush
    // preview.
    position_known = false;
    hover_enter(x, y, changed);
}

// ---- Strokes ----------------------------------------------------------------------------------

void BrushMethod::mouse_press(int x, int y, ZIntRect& changed)
{
    imaging_core.notify_user_message(
        QCoreApplication::translate(
            "BrushMethod",
            "<meta countslow>Hold <b>Shift</b> to freeze the inner detection circle, in order to get into "
            "narrow areas. "),
        true, nullptr);
    if (position_known)
        erase_preview(changed);
    position_known = true;
    stroke_active = true;
    last_x = x;
    last_y = y;
    // Read before the stroke's first dab and kept until the release, which passes it on with the
    // undo step.
    if (operation)
        started_at_press = operation->is_started();
    update_at(x, y, changed, false);
    // Starts the stroke's rectangle from this press; mouse_move extends it after each dab, and the
    // release records the result.
    engine->set_stroke_rect(changed);
}

void BrushMethod::mouse_move(int x, int y, ZIntRect& changed, bool& started)
{
    const bool inside = contains(x, y);
    // Coming back inside in mid-stroke, hover_enter normally moves the last position to (x, y).
    // The distance below is then 0, and a single dab is laid there.
    if (inside && !position_known)
        hover_enter(x, y, changed);
    else if (!inside && position_known)
        hover_leave(x, y, changed);
    if (!stroke_active) {
        started = false;
        hover_move(x, y, changed);
        return;
    }
    // Widened to 64 bits before subtracting, so that neither the differences nor their squares
    // overflow an int.
    const int64_t dx = int64_t(x) - last_x;
    const int64_t dy = int64_t(y) - last_y;
    const int64_t d = int_sqrt64(dx * dx + dy * dy);
    const int reach = inq_outer_reach();
    // With a reach of 40 and an inner radius of 15, the step is 15 for the smart brush and 10
    // otherwise. The floor of 1 prevents a division by zero for a reach below 4.
    const int step = std::max(1, is_smart() ? std::max(reach / 4, inq_inner_radius()) : reach / 4);
    // Rounding down makes the real spacing at least the step but less than twice it, once the
    // distance reaches a step: 100 pixels at step 15 give 6 dabs about 16.7 apart. Shorter moves
    // still lay one dab.
    const int64_t n = std::max<int64_t>(1, d / step);
    for (int64_t i = 1; i <= n; ++i) {
        // At i == n, t is exactly 1, so the last dab lands on (x, y), and only that one moves the
        // circles. last_x and last_y must stay unchanged until the loop ends.
        const float t = static_cast<float>(i) / static_cast<float>(n);
        const int px = static_cast<int>(std::trunc((1.0 - t) * last_x + double(t) * x));
        const int py = static_cast<int>(std::trunc((1.0 - t) * last_y + double(t) * y));
        update_at(px, py, changed, i == n);
        engine->extend_stroke_rect(changed);
    }
    last_x = x;
    last_y = y;
}

void BrushMethod::mouse_release(int, int, ZIntRect&)
{
    // This release belongs to a click on a fill marker, which marker_click has already committed;
    // going on would record a second undo step.
    if (fill_click) {
        fill_click = false;
        return;
    }
    const ZIntRect rect = inq_stroke_rect();
    if (operation)
        if (OperationNet* net = operation->inq_net())
            net->add_brush_stroke(operation, rect, started_at_press, true, QString());
    engine->commit_stroke();
    // The stroke is now part of the selection, so the position is forgotten; otherwise the next
    // hover would erase at the stroke's end as if a preview lay there.
    position_known = false;
    skip_next_enter = true;
    stroke_active = false;
    update_fill_markers();
    fill_click = false;
}

// ---- Fills and inversion ------------------------------------------------------------------------

void BrushMethod::marker_click(int part, ZIntRect& changed)
{
    // The markers live on another thread and may lag behind the latest search, so the index is
    // checked against the current count.
    if (part < 0 || part >= engine->n_fill_regions)
        return;
    // The click normally follows the preview of the same area.
    if (previewed_part != part) {
        engine->revert_all();
        engine->apply_fill_region(part);
    }
    previewed_part = -1;
    record_usage("area_filled");
    const ZIntRect rect = mask->inq_rect();
    changed.unite(rect);
    if (operation)
        if (OperationNet* net = operation->inq_net())
            net->add_brush_stroke(operation, rect, true, true, QCoreApplication::translate("BrushMethod", "Flood fill"));
    engine->commit_all();
    update_fill_markers();
    fill_click = true;
}

void BrushMethod::invert()
{
    const ZIntRect rect = engine->inq_mask_rect();
    if (operation)
        if (OperationNet* net = operation->inq_net())
            net->add_brush_stroke(operation, rect, operation->is_started(), true, QString());
    engine->invert_masks();
    if (operation)
        operation->area_changed(rect, false, true);
}

void BrushMethod::mask_changed(const ZIntRect& area)
{
    // The base class goes first so that the reference copy is up to date before the cut-off areas
    // are searched again.
    SegmenterMethod::mask_changed(area);
    update_fill_markers();
}

void BrushMethod::update_fill_markers()
{
    part_points.clear();
    engine->prepare_stroke();
    // A single area means nothing is cut off; the empty list is still sent, which clears markers
    // left from the previous search.
    if (engine->n_fill_regions >= 2) {
        record_usage("area_partitioned");
        for (int i = 0; i < engine->n_fill_regions; ++i) {
            ZIntPoint p;
            engine->inq_fill_point(i, p.x, p.y);
            part_points.push_back(p);
        }
    }
    const std::vector<ZIntPoint> points = part_points;
    call_display(operation, [points](BrushDisplay* d) { d->set_fill_markers(points); });
}
