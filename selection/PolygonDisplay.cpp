/*
 * Draws, closes and edits polygons on the canvas, and asks for the mask to be redrawn from them
 * instead of touching its pixels. Pointer events drive a state that moves between idle, drawing
 * and editing: a polygon grows in polyline, is shown closed as outline, and moves into finished
 * with its mode when it is closed. The lists rendered and rendered_modes remember what the mask
 * was last asked to show, so a release sends a request only when something differs. Everything
 * that changes the shapes runs on the item's own thread, and calls prepareGeometryChange before
 * the bounding rectangle changes.
 */
#include "selection/PolygonDisplay.h"

#include "foundation/math/ZDoublePoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "selection/LassoGeometry.h"
#include "selection/PolygonSnapping.h"

#include <QBitmap>
#include <QCursor>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGuiApplication>
#include <QPainter>
#include <QPen>
#include <QThread>

#include <cmath>

namespace {

// The system pointer over the canvas: cleared 1 x 1 image and mask, so
// nothing of it is drawn (the marker stands in for it).
QCursor hidden_cursor()
{
    // A new QBitmap has undefined pixels, so both bitmaps are cleared before use.
    QBitmap image(1, 1);
    image.clear();
    QBitmap mask(1, 1);
    mask.clear();
    return QCursor(image, mask, -1, -1);
}

QPen marker_pen(const QColor& colour)
{
    QPen pen(colour, 1);
    // One screen pixel at every zoom.
    pen.setCosmetic(true);
    return pen;
}

// Left squared so that callers compare it with r * r and need no square root.
double squared_distance(const QPointF& a, const QPointF& b)
{
    const double dx = a.x() - b.x();
    const double dy = a.y() - b.y();
    return dx * dx + dy * dy;
}

}  // namespace

// Atomic because the calls it counts come, by definition, from other threads than the item's.
std::atomic<int> PolygonDisplay::n_off_thread_calls{0};

// The guide may be null: snapping then only cuts the pointer to whole pixels. The parent must not
// be null, as its cursor is replaced and the marker items are hung under it.
PolygonDisplay::PolygonDisplay(std::shared_ptr<MipPyramid> guide, QGraphicsItem* parent,
                               std::shared_ptr<SelectionCanvasLink> link)
    : SelectionCanvasSide(std::move(link)), pyramid(std::move(guide)), marker_parent(parent)
{
    if (pyramid) {
        image_width = pyramid->inq_width();
        image_height = pyramid->inq_height();
    }
    // Shown once the first polygon starts.
    setVisible(false);
    setParentItem(parent);
    parent->setCursor(hidden_cursor());
    // The circle and the cross are siblings of this item, not its children: Qt hides the children
    // of an invisible item, and the marker has to show before the first polygon makes this item
    // visible.
    circle_item = new QGraphicsEllipseItem();
    circle_item->setPen(marker_pen(Qt::white));
    circle_item->setParentItem(parent);
    for (QGraphicsLineItem*& line : cross_items) {
        line = new QGraphicsLineItem();
        line->setPen(marker_pen(Qt::white));
        line->setParentItem(parent);
    }
    set_marker_visible(false);
}

PolygonDisplay::~PolygonDisplay()
{
    // The marker items belong to the parent as well: when the parent is
    // being deleted it may have deleted them already.
    if (QGraphicsItem* parent = parentItem()) {
        // Gives the parent back the pointer that the constructor hid.
        parent->unsetCursor();
        // The stored pointers are only compared with the parent's current children; one that is no
        // longer in the list is not followed.
        const QList<QGraphicsItem*> children = parent->childItems();
        if (children.contains(circle_item))
            delete circle_item;
        for (QGraphicsLineItem* line : cross_items)
            if (children.contains(line))
                delete line;
    }
}

// The counter records a call from the wrong thread even in builds where Q_ASSERT compiles to
// nothing; with asserts on, the same call stops the program.
void PolygonDisplay::check_thread() const
{
    if (QThread::currentThread() != thread())
        ++n_off_thread_calls;
    Q_ASSERT(QThread::currentThread() == thread());
}

// ---- The operation's events ---------------------------------------------------------------------

void PolygonDisplay::hover_enter(const QPointF& p, ZIntRect&)
{
    // The rectangle is left as it came in this and the other event handlers: no mask pixel changes
    // here, and mask changes travel as requests.
    hover_enter(p);
}

void PolygonDisplay::hover_move(const QPointF& p, ZIntRect&)
{
    hover_move(p);
}

void PolygonDisplay::hover_leave(const QPointF&, ZIntRect&)
{
    hover_leave();
}

void PolygonDisplay::press(const QPointF& p, ZIntRect&)
{
    check_thread();
    // The undo step needs the polygons the mask was last rendered from. The finished list cannot
    // supply them, since mouse_press empties it when replace mode starts a new polygon.
    const QList<QPolygonF> before = rendered;
    const PolygonModes before_modes = rendered_modes;
    if (!mouse_press(p))
        return;
    // A new polygon in replace mode: the finished ones are gone and the mask
    // is cleared, one undo step.
    SelectionRequest start;
    start.kind = SelectionRequest::start_command;
    start.parts = before;
    start.kinds = polygon_kinds(before_modes);
    send(std::move(start));
    SelectionRequest reset;
    reset.kind = SelectionRequest::reset_mask;
    send(std::move(reset));
    // The mask is now asked to be empty, so the record must be empty too: closing the new polygon
    // then differs from it, and its area takes in no old polygon.
    rendered.clear();
    rendered_modes.clear();
}

void PolygonDisplay::drag(const QPointF& p, ZIntRect&, bool&)
{
    mouse_move(p);
}

void PolygonDisplay::release(const QPointF&, ZIntRect&)
{
    mouse_release();
    // While a polygon is open the state stays drawing and nothing is sent. The press that closes
    // it sets idle, so that press's release renders it; a release after moving a corner gets here
    // through mouse_release.
    if (current_state == polygon_idle)
        request_render();
}

void PolygonDisplay::request_render()
{
    check_thread();
    // Without this, a click on a corner that moves nothing would add an undo step with equal
    // polygons on both sides.
    if (finished == rendered && modes == rendered_modes)
        return;
    // The area covers the polygons as they were rendered last and as they
    // are now: a corner dragged inward uncovers pixels outside the new box.
    QRectF box;
    for (const QPolygonF& polygon : rendered)
        box |= polygon.boundingRect();
    box |= boundingRect();
    // The order matters: start_command carries the old polygons and modes, and update_mask then
    // carries the new ones with the area to redraw.
    SelectionRequest start;
    start.kind = SelectionRequest::start_command;
    start.parts = rendered;
    start.kinds = polygon_kinds(rendered_modes);
    send(std::move(start));
    SelectionRequest update;
    update.kind = SelectionRequest::update_mask;
    update.area = ZIntRect(ZIntPoint(static_cast<int>(box.x()), static_cast<int>(box.y())),
                           static_cast<int>(box.width()), static_cast<int>(box.height()));
    update.finish = true;
    update.parts = finished;
    update.kinds = polygon_kinds(modes);
    send(std::move(update));
    rendered = finished;
    rendered_modes = modes;
}

// Puts back polygons from an undo or redo. The mask is not requested again: rendered is set equal
// to finished, so the next release finds no difference. An open polygon is dropped and the hit
// indices are reset, because they may point past the new lists.
void PolygonDisplay::restore_parts(const LassoParts& new_parts, const LassoKinds& new_kinds)
{
    check_thread();
    prepareGeometryChange();
    finished = new_parts;
    modes = polygon_modes_of(new_kinds);
    // Both lists are cut to the shorter length, as paint reads modes[i] for each index of
    // finished. Three polygons with two modes leave two of each.
    while (modes.size() > finished.size())
        modes.removeLast();
    while (finished.size() > modes.size())
        finished.removeLast();
    rendered = finished;
    rendered_modes = modes;
    polyline.clear();
    outline.clear();
    current_state = polygon_idle;
    hit_polygon = -1;
    hit_vertex = -1;
    ++n_restores;
    update();
}

// ---- Pointer events -----------------------------------------------------------------------------

void PolygonDisplay::hover_enter(const QPointF& p)
{
    check_thread();
    marker_shown = true;
    set_marker_visible(true);
    hover_move(p);
}

void PolygonDisplay::hover_move(const QPointF& p)
{
    check_thread();
    QPointF s;
    // Called in every state, because it also moves the circle and the cross; the snapped point
    // itself is used only while drawing.
    snap_point(p, s);
    switch (current_state) {
    case polygon_drawing: {
        prepareGeometryChange();
        // The last point of polyline floats with the pointer and the ones before it are placed.
        // After a first press at A it holds A, A; hovering to B makes it A, B.
        const int n = polyline.size();
        const double r = snap_radius;
        if (n >= 2 && r * r > squared_distance(p, polyline[0]))
            // Near the first corner the rubber band collapses onto the last
            // placed corner: the polygon shows as it would close.
            polyline[n - 1] = polyline[n - 2];
        else
            // A lone point (the corners before it were taken back) has no
            // placed corner to collapse onto: it follows the pointer.
            polyline[n - 1] = s;
        update_outline();
        update();
        break;
    }
    case polygon_idle: {
        // Tested with the raw pointer position, as the press will be, so the cursor promises what
        // a press would do.
        const bool hit = hit_test(p);
        // An application-wide override cursor hides any cursor set here, so cursor and marker are
        // left alone until it is gone.
        if (QGuiApplication::overrideCursor())
            break;
        if (hit) {
            setCursor(Qt::SizeAllCursor);
            set_marker_visible(false);
        } else {
            unsetCursor();
            // Off the image the marker stays hidden.
            set_marker_visible(marker_shown);
        }
        break;
    }
    default:
        break;
    }
}

void PolygonDisplay::hover_leave()
{
    check_thread();
    marker_shown = false;
    set_marker_visible(false);
}

// Returns true only when the press starts a new polygon in replace mode, which tells press to send
// the undo step and the mask reset.
bool PolygonDisplay::mouse_press(const QPointF& p)
{
    check_thread();
    button_down = true;
    QPointF s;
    snap_point(p, s);
    switch (current_state) {
    case polygon_idle:
        // Editing comes first: a press near a finished outline grabs its corner even in replace
        // mode, so the polygons are not cleared by it.
        if (hit_test(p)) {
            current_state = polygon_editing;
            return false;
        }
        current_state = polygon_drawing;
        if (replace_mode)
            clear_polygons();
        add_point(s);
        setVisible(true);
        return replace_mode;
    case polygon_drawing: {
        const double r = snap_radius;
        // Closing is judged by the pointer, not the snapped point: with a radius of 10, a squared
        // distance below 100 from the first corner closes the polygon.
        if (r * r > squared_distance(p, polyline[0])) {
            // The outline moves into the finished polygons: the bounding
            // rectangle stays as it is.
            finished.append(outline);
            modes.append(add_mode ? polygon_add : polygon_subtract);
            polyline.clear();
            outline.clear();
            current_state = polygon_idle;
            update();
        } else {
            add_point(s);
        }
        return false;
    }
    default:
        return false;
    }
}

void PolygonDisplay::mouse_move(const QPointF& p)
{
    check_thread();
    // The cast cuts toward zero, so -0.5 becomes 0 and still counts as over the image, while -1
    // does not.
    const ZIntPoint pixel(static_cast<int>(p.x()), static_cast<int>(p.y()));
    const bool over = pixel.x >= 0 && pixel.x <= image_width && pixel.y >= 0 && pixel.y <= image_height;
    if (over && !marker_shown) {
        marker_shown = true;
        set_marker_visible(true);
        hover_move(p);
    }
    if (!over && marker_shown) {
        marker_shown = false;
        set_marker_visible(false);
    }
    if (!button_down) {
        hover_move(p);
        return;
    }
    QPointF s;
    snap_point(p, s);
    switch (current_state) {
    case polygon_idle:
        // The button can still be down in the idle state, for instance after the press that closed
        // a polygon; such moves place no corner.
        hover_move(p);
        break;
    case polygon_drawing:
        // Each move with the button held places a corner, so dragging draws a freehand line.
        add_point(s);
        break;
    case polygon_editing:
        prepareGeometryChange();
        // Only the mask request waits for the release; the outline follows at once. With polyline
        // empty here, the corner snaps to image corners, not along an edge.
        finished[hit_polygon][hit_vertex] = s;
        update();
        break;
    default:
        break;
    }
}

void PolygonDisplay::mouse_release()
{
    check_thread();
    button_down = false;
    if (current_state == polygon_editing)
        current_state = polygon_idle;
}

// Does what a press on a finished outline does, without marking the button as down. On a miss the
// state is unchanged, but the hit indices have been rewritten.
bool PolygonDisplay::begin_edit(const QPointF& p)
{
    check_thread();
    if (!hit_test(p))
        return false;
    current_state = polygon_editing;
    return true;
}

// ---- Commands -----------------------------------------------------------------------------------

void PolygonDisplay::set_radius(float r)
{
    check_thread();
    snap_radius = r;
    circle_item->setRect(QRectF(-r, -r, 2 * r, 2 * r));
    cross_items[0]->setLine(0, -r / 2, 0, r / 2);
    cross_items[1]->setLine(-r / 2, 0, r / 2, 0);
    QPointF snapped;
    // Called for its side effect of moving the marker to the middle of the image, where the new
    // size can be seen; the snapped point is dropped.
    snap_point(QPointF(image_width / 2, image_height / 2), snapped);
    set_marker_visible(true);
}

// A polygon still being drawn is abandoned; finished ones keep the modes they were closed with.
void PolygonDisplay::set_modes(bool add, bool replace)
{
    check_thread();
    add_mode = add;
    replace_mode = replace;
    if (current_state != polygon_drawing)
        return;
    prepareGeometryChange();
    polyline.clear();
    outline.clear();
    current_state = polygon_idle;
    update();
}

void PolygonDisplay::remove_last_point()
{
    check_thread();
    // The floating point is removed, and the corner placed before it becomes the floating one: A,
    // B, C, F turns into A, B, C with C following the pointer. One point must remain, since the
    // drawing state reads polyline[0].
    if (current_state != polygon_drawing || polyline.size() <= 1)
        return;
    prepareGeometryChange();
    polyline.removeLast();
    update_outline();
    update();
}

void PolygonDisplay::invert_selection()
{
    check_thread();
    // Both lists are flipped together so that they still compare equal; flipping modes alone would
    // make the next release request a render.
    for (PolygonModes* list : {&modes, &rendered_modes}) {
        for (PolygonMode& mode : *list) {
            if (mode == polygon_add)
                mode = polygon_subtract;
            else if (mode == polygon_subtract)
                mode = polygon_add;
        }
    }
    update();
}

// ---- Geometry -----------------------------------------------------------------------------------

void PolygonDisplay::add_point(const QPointF& s)
{
    prepareGeometryChange();
    if (polyline.isEmpty())
        polyline.append(s);
    else
        polyline.last() = s;
    polyline.append(s);
    update_outline();
    update();
}

void PolygonDisplay::clear_polygons()
{
    prepareGeometryChange();
    polyline.clear();
    outline.clear();
    finished.clear();
    modes.clear();
}

// Builds the closed shape that is shown, and later finished, from the points in polyline. It must
// run after every change to polyline, since the closing press stores outline as it stands.
void PolygonDisplay::update_outline()
{
    outline = polyline;
    if (polyline.isEmpty())
        return;
    const QPointF first = polyline.first();
    const QPointF last = polyline.last();
    const int shorter = std::min(image_width, image_height);
    // For an image of 800 x 640, m is 80 and n is 20: the border band is 80 wide inside the image,
    // and the outer rectangle reaches 20 beyond it on each side.
    const int m = shorter / 8;
    const int n = shorter / 32;
    const QRectF inner(m, m, image_width - 2 * m, image_height - 2 * m);
    if (inner.contains(first) || inner.contains(last))
        return;
    // Both ends lie in the border band: the outline closes around the
    // outside of the image, the shorter way round.
    const QRectF outer(-n, -n, image_width + 2 * n, image_height + 2 * n);
    const int zf = border_zone(first, inner);
    const int zl = border_zone(last, inner);
    if (zf != zl) {
        // Zones count round the image modulo 8, and adding 8 corrects C++'s negative remainder.
        // From zl = 7 to zf = 1, forward is 2 and backward 6, so zones 7 and 0 are visited in the
        // loop. Step 7 goes down by one modulo 8; a tie of 4 and 4 goes that way.
        const int forward = ((zf - zl) % 8 + 8) % 8;
        const int backward = ((zl - zf) % 8 + 8) % 8;
        const int step = forward < backward ? 1 : 7;
        int z = zl;
        do {
            outline.append(border_point(z, outline.last(), outer));
            z = (z + step) % 8;
        } while (z != zf);
    }
    // The last zone gets two points, one from the end of the path so far and one from the first
    // corner, so the outline returns to its start from outside.
    outline.append(border_point(zf, outline.last(), outer));
    outline.append(border_point(zf, first, outer));
}

// Finds the nearest edge of all finished polygons and picks the end of it nearer to p. The indices
// are set even when the edge is too far away, so they may be used only after a true result. With
// no polygons they stay -1.
bool PolygonDisplay::hit_test(const QPointF& p)
{
    check_thread();
    hit_polygon = -1;
    hit_vertex = -1;
    double best = 1e10;
    for (int i = 0; i < finished.size(); ++i) {
        const QPolygonF& polygon = finished[i];
        const int k = polygon.size();
        for (int j = 0; j < k; ++j) {
            const int next = (j + 1) % k;
            const double d = segment_distance_squared(p, polygon[j], polygon[next]);
            if (d < best) {
                best = d;
                hit_polygon = i;
                // When both ends are equally far, the edge's second end is taken.
                hit_vertex = distance_squared(polygon[next], p) > distance_squared(polygon[j], p) ? j : next;
            }
        }
    }
    return snap_radius * snap_radius > best;
}

void PolygonDisplay::set_marker_visible(bool visible)
{
    circle_item->setVisible(visible);
    for (QGraphicsLineItem* line : cross_items)
        line->setVisible(visible);
}

// Besides giving the snapped point, moves the circle to the pointer and the cross to the snapped
// point. From two points on, it snaps along an edge from polyline[size - 2], the last placed
// corner, not from the floating point.
void PolygonDisplay::snap_point(const QPointF& point, QPointF& snapped)
{
    circle_item->setPos(point);
    if (!pyramid)
        snapped = QPointF(static_cast<int>(point.x()), static_cast<int>(point.y()));
    else if (polyline.size() < 2)
        snapped = snap_to_corner(*pyramid, point, snap_radius);
    else
        snapped = snap_to_edge(*pyramid->inq_level(0), point, polyline[polyline.size() - 2], snap_radius);
    for (QGraphicsLineItem* line : cross_items)
        line->setPos(snapped);
}

// ---- Painting -----------------------------------------------------------------------------------

QRectF PolygonDisplay::boundingRect() const
{
    // Starts as a null rectangle, which adds nothing when united with another.
    QRectF box;
    if (current_state == polygon_drawing)
        box = outline.boundingRect();
    for (const QPolygonF& polygon : finished)
        box |= polygon.boundingRect();
    return box;
}

void PolygonDisplay::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    check_thread();
    painter->setBrush(Qt::NoBrush);
    if (current_state == polygon_drawing) {
        // The closed shape is drawn faintly, with the placed line solid over it, so the closing
        // part stands out as provisional.
        painter->setPen(marker_pen(QColor(255, 255, 255, 64)));
        painter->drawPolygon(outline, Qt::OddEvenFill);
        painter->setPen(marker_pen(QColor(255, 255, 255)));
        painter->drawPolyline(polyline);
    }
    for (int i = 0; i < finished.size(); ++i) {
        // Adding polygons are outlined in white, subtracting ones in black.
        if (modes[i] == polygon_add)
            painter->setPen(marker_pen(QColor(255, 255, 255)));
        else if (modes[i] == polygon_subtract)
            painter->setPen(marker_pen(QColor(0, 0, 0)));
        painter->drawPolygon(finished[i], Qt::OddEvenFill);
    }
}
