/*
 * Paints the finished polygons into the selection mask and wraps each edit in one undo step. For
 * an edit, start_command keeps the polygon lists as they were, set_parts brings the new ones, and
 * reset_mask or update_mask completes the command, hands it to the net and changes the mask.
 * Painting starts again from the base under the area and goes through the whole list, so no
 * earlier result is needed. Fields of the canvas link are shared with the GUI thread and are
 * accessed here with its mutex held.
 */
#include "selection/PolygonMethod.h"

#include "operations/core/net/OperationNet.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "selection/CanvasSideCall.h"
#include "selection/LassoCommand.h"
#include "selection/MakeSelectionOp.h"
#include "selection/PolygonDisplay.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace {

// The fringe an anti-aliased edge reaches beyond the polygons' box.
constexpr int fringe = 2;

}  // namespace

PolygonMethod::PolygonMethod(MakeSelectionOp* operation, ZGeneralPixelMap* mask, bool with_display,
                             std::shared_ptr<MipPyramid> pyramid, QGraphicsItem* parent, bool keep_existing)
    : SegmenterMethod(mask), operation(operation), ygb_pyramid(std::move(pyramid)), keep_existing(keep_existing)
{
    // Without an operation there is no link and no display; has_display then answers false, which
    // keeps the requests from dereferencing the null pointer.
    if (!operation)
        return;
    {
        // The guide is in the link before the display is asked for below, and the lock is released
        // by then.
        std::shared_ptr<SelectionCanvasLink> link = operation->inq_canvas_link();
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        link->guide = ygb_pyramid;
    }
    // The display is built on the canvas's thread, at once when there is a
    // parent item.
    if (with_display)
        operation->show_canvas_side(method_polygon, parent);
}

PolygonMethod::~PolygonMethod()
{
    if (operation)
        operation->remove_canvas_side();
}

bool PolygonMethod::has_display() const
{
    // The side may be absent or belong to another tool; the cast gives null for both. The answer
    // holds only while the lock is held.
    std::shared_ptr<SelectionCanvasLink> link = operation ? operation->inq_canvas_link() : nullptr;
    if (!link)
        return false;
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return dynamic_cast<PolygonDisplay*>(link->side) != nullptr;
}

void PolygonMethod::create_canvas_items(QGraphicsItem* parent)
{
    if (!operation)
        return;
    if (parent)
        operation->show_canvas_side(method_polygon, parent);
    else
        operation->remove_canvas_side();
}

// ---- Requests -----------------------------------------------------------------------------------

void PolygonMethod::set_parts(const LassoParts& new_parts, const LassoKinds& new_kinds)
{
    // Both lists are cut to the shorter length, because painting pairs them by index: three parts
    // with two kinds leave two of each.
    parts = new_parts;
    kinds = new_kinds;
    while (kinds.size() > parts.size())
        kinds.removeLast();
    while (parts.size() > kinds.size())
        parts.removeLast();
}

void PolygonMethod::parts_restored(const LassoParts& new_parts, const LassoKinds& new_kinds)
{
    // Only the lists are replaced; no pixels are painted and no undo step is made.
    set_parts(new_parts, new_kinds);
}

void PolygonMethod::start_command(uint64_t side_serial)
{
    // Must run before set_parts, or the command would take the new polygons as its earlier state.
    // A command still pending is destroyed.
    pending = std::make_unique<LassoCommand>(operation ? operation->inq_canvas_link() : nullptr, side_serial,
                                             parts, kinds);
}

void PolygonMethod::reset_mask()
{
    if (!has_display()) {
        pending.reset();
        return;
    }
    // Emptied before set_after, so that redo leads to no polygons.
    parts.clear();
    kinds.clear();
    const ZIntRect whole = mask->inq_rect();
    if (pending)
        pending->set_after(parts, kinds);
    // The net is told while the mask still has its old pixels; clearing comes after. release gives
    // up ownership of the command, and without a net the reset below deletes it.
    if (OperationNet* net = operation->inq_net())
        net->change_selection(operation, whole, operation->is_started(), pending.release());
    pending.reset();
    mask->clear();
    reference->clear();
    // Back to the fresh state: if the next first polygon subtracts, it may again start from a
    // fully selected base.
    whole_reported = false;
    base_from_reference = false;
    operation->area_changed(whole, true, true);
}

void PolygonMethod::update_mask(const ZIntRect& area)
{
    if (!has_display()) {
        pending.reset();
        return;
    }
    const ZIntRect whole = mask->inq_rect();
    ZIntRect r = area;
    // An empty area is not grown, since the fringe would give it pixels.
    if (!r.is_empty()) {
        r.inflate(fringe);
        r.intersect(whole);
    }
    // render would widen the area to the whole mask only after the net has been told, so the same
    // condition is tested here first; otherwise the undo step would cover too little.
    if (uses_full_base() && !whole_reported)
        r = whole;
    if (pending)
        pending->set_after(parts, kinds);
    OperationNet* net = operation->inq_net();
    // With an empty area no step is recorded, and the pending command is dropped below.
    if (net && !r.is_empty())
        net->change_selection(operation, r, operation->is_started(), pending.release());
    pending.reset();
    render_area(r);
    operation->area_changed(r, true, true);
}

// ---- Commands -----------------------------------------------------------------------------------

void PolygonMethod::erase_last()
{
    call_canvas_side<PolygonDisplay>(operation ? operation->inq_canvas_link() : nullptr,
                                     [](PolygonDisplay* display) { display->remove_last_point(); });
}

void PolygonMethod::set_modes(bool add, bool replace)
{
    if (operation) {
        // Stored in the link as well as sent, so the values are kept even while no display exists.
        std::shared_ptr<SelectionCanvasLink> link = operation->inq_canvas_link();
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        link->polygon_add = add;
        link->polygon_replace = replace;
    }
    call_canvas_side<PolygonDisplay>(operation ? operation->inq_canvas_link() : nullptr,
                                     [add, replace](PolygonDisplay* display) { display->set_modes(add, replace); });
}

void PolygonMethod::set_radius(float r)
{
    if (operation) {
        std::shared_ptr<SelectionCanvasLink> link = operation->inq_canvas_link();
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        link->polygon_radius = r;
    }
    call_canvas_side<PolygonDisplay>(operation ? operation->inq_canvas_link() : nullptr,
                                     [r](PolygonDisplay* display) { display->set_radius(r); });
}

void PolygonMethod::invert()
{
    if (!has_display())
        return;
    const ZIntRect whole = mask->inq_rect();
    uint64_t serial = 0;
    {
        std::shared_ptr<SelectionCanvasLink> link = operation->inq_canvas_link();
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        serial = link->side_serial;
    }
    // Taken before the kinds are swapped, so that undo returns to the present modes.
    start_command(serial);
    // The base the polygons stand on becomes its own inverse, so that the
    // swapped polygons render as the exact inverse of the selection.
    if (uses_full_base())
        reference->clear();
    else
        reference->invert();
    // Set only after uses_full_base was asked, because it turns that answer to false. Without it,
    // a first polygon that now subtracts would select the full base instead of the inverted one.
    base_from_reference = true;
    for (LassoPartKind& kind : kinds) {
        if (kind == lasso_inside)
            kind = lasso_outside;
        else if (kind == lasso_outside)
            kind = lasso_inside;
    }
    pending->set_after(parts, kinds);
    if (OperationNet* net = operation->inq_net())
        net->change_selection(operation, whole, operation->is_started(), pending.release());
    pending.reset();
    // The display swaps its own list in the same way, so both sides agree without a new request.
    call_canvas_side<PolygonDisplay>(operation->inq_canvas_link(),
                                     [](PolygonDisplay* display) { display->invert_selection(); });
    ZIntRect area = whole;
    render(area);
    operation->area_changed(whole, true, true);
}

// ---- Rendering ----------------------------------------------------------------------------------

bool PolygonMethod::uses_full_base() const
{
    // A first polygon that subtracts would have nothing to remove from an empty selection, so it
    // cuts its hole into a full one.
    return !keep_existing && !base_from_reference && !kinds.isEmpty() && kinds.first() == lasso_outside;
}

bool PolygonMethod::render_area(ZIntRect& area)
{
    const bool whole = render(area);
    if (whole)
        area = mask->inq_rect();
    return whole;
}

bool PolygonMethod::render(ZIntRect& area)
{
    if (!has_display())
        return false;
    const ZIntRect whole = mask->inq_rect();
    // Needed before rasterise, which computes row pointers from the area without checking them.
    area.intersect(whole);
    const bool full = uses_full_base();
    bool result = false;
    if (full && !whole_reported) {
        // The first render from the fully selected base selects everything
        // outside the polygons: all of the mask changes.
        whole_reported = true;
        result = true;
        area = whole;
    }
    if (area.is_empty())
        return result;
    rasterise(parts, kinds, full ? nullptr : reference.get(), *mask, area, scratch_image);
    return result;
}

void PolygonMethod::rasterise(const LassoParts& parts, const LassoKinds& kinds, const ZGeneralPixelMap* base,
                              ZGeneralPixelMap& mask, const ZIntRect& area, QImage& scratch)
{
    const int w = area.inq_width();
    const int h = area.inq_height();
    if (w <= 0 || h <= 0)
        return;
    // A grey8 mask is painted in place; a grey16 one through the grey8
    // working copy, which takes the base's high bytes.
    const bool wide = mask.inq_pixel_type() == grey16;
    QImage target;
    if (wide) {
        // A copy large enough in both directions is reused, and only its top left w x h pixels
        // count.
        if (scratch.isNull() || scratch.format() != QImage::Format_Grayscale8 || scratch.width() < w ||
            scratch.height() < h)
            scratch = QImage(w, h, QImage::Format_Grayscale8);
        for (int j = 0; j < h; ++j) {
            uchar* line = scratch.scanLine(j);
            if (!base) {
                std::memset(line, 255, static_cast<size_t>(w));
                continue;
            }
            // x0 is added after the cast, so it counts 16-bit pixels, not bytes.
            const auto* src = reinterpret_cast<const uint16_t*>(base->inq_row(area.y0 + j)) + area.x0;
            for (int k = 0; k < w; ++k)
                line[k] = static_cast<uchar>(src[k] >> 8);
        }
        // Wraps the working copy's memory without copying, so painting on target fills scratch.
        // The size w x h clips the painter, while the stride stays that of the larger image.
        target = QImage(scratch.bits(), w, h, scratch.bytesPerLine(), QImage::Format_Grayscale8);
    } else {
        for (int j = 0; j < h; ++j) {
            uint8_t* line = mask.inq_row(area.y0 + j) + area.x0;
            if (!base)
                std::memset(line, 255, static_cast<size_t>(w));
            else if (base != &mask)
                std::memcpy(line, base->inq_row(area.y0 + j) + area.x0, static_cast<size_t>(w));
        }
        // Wraps the mask's own rows; the width w keeps the painter off pixels beside the area.
        target = QImage(mask.inq_row(area.y0) + area.x0, w, h, mask.inq_row_stride(), QImage::Format_Grayscale8);
    }
    {
        // The block ends the painter before the working copy is read back.
        QPainter painter(&target);
        painter.setPen(Qt::NoPen);
        // Polygons are in image pixels, while target starts at the area's corner: (x0, y0) lands
        // on (0, 0).
        painter.translate(-area.x0, -area.y0);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const int n = std::min(parts.size(), kinds.size());
        // Later polygons cover earlier ones: where a subtracting polygon overlaps an adding one
        // closed before it, the result is 0.
        for (int i = 0; i < n; ++i) {
            if (kinds[i] == lasso_inside)
                painter.setBrush(QColor(255, 255, 255, 255));
            else if (kinds[i] == lasso_outside)
                painter.setBrush(QColor(0, 0, 0, 255));
            // With the odd-even rule, a region that a self-crossing outline encloses twice stays
            // unpainted.
            painter.drawPolygon(parts[i], Qt::OddEvenFill);
        }
    }
    if (!wide)
        return;
    // Back from the working copy, times 257.
    for (int j = 0; j < h; ++j) {
        // The factor spreads 8 bits over the full range: 255 becomes 65535 and 128 becomes 32896.
        // A base value of 0x1234 comes back as 0x1212.
        const uchar* line = scratch.constScanLine(j);
        auto* dst = reinterpret_cast<uint16_t*>(mask.inq_row(area.y0 + j)) + area.x0;
        for (int k = 0; k < w; ++k)
            dst[k] = static_cast<uint16_t>(line[k] * 257u);
    }
}
