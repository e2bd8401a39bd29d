// The smart brush's canvas side: circles, sample areas, fill markers, help
// and cursor on the GUI thread, and the requests of its pointer events.
#include "selection/BrushDisplay.h"

#include "selection/brush/SmartBrushFloodFill.h"
#include "selection/brush/SmartBrushHelpOverlay.h"

#include <QBitmap>
#include <QCursor>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QPainterPath>
#include <QPen>
#include <QThread>

#include <cmath>

// Each pointer event is answered twice: at once on the GUI thread, by moving or hiding circles,
// help, markers and cursor, and through a SelectionRequest handed on over the link shared with the
// other side. The handlers check the thread, read Shift, update the items, then send. press
// decides what the button does: on a lit marker it sets fill_click, elsewhere stroke_active, and
// drag and release follow those flags. The link's mutex guards the brush settings read at
// construction and the request queue.
std::atomic<int> BrushDisplay::n_off_thread_calls{0};

namespace {

QPen halo_pen()
{
    QPen pen(QBrush(QColor(0, 0, 0, 32)), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    // Cosmetic keeps the halo two device pixels wide at any view scale.
    pen.setCosmetic(true);
    return pen;
}

// A circle: a white line over a dark halo, hidden until placed.
QGraphicsEllipseItem* make_circle(QGraphicsItem* parent, const QColor& line_colour, QGraphicsEllipseItem*& line)
{
    auto* halo = new QGraphicsEllipseItem(parent);
    halo->setPen(halo_pen());
    halo->setVisible(false);
    // The line is a child of the halo, so it is drawn over it and shown or hidden with it; callers
    // switch only the halo's visibility.
    line = new QGraphicsEllipseItem(halo);
    line->setPen(QPen(line_colour));
    return halo;
}

void place_circle(QGraphicsEllipseItem* halo, QGraphicsEllipseItem* line, const QRectF& r)
{
    halo->setRect(r);
    line->setRect(r);
    halo->setVisible(true);
}

// The part of the area's circle that lies outside the limit circle or inside it, as outside_limit
// says. A centre of (50, 50) with radius 10 gives the box from 40 to 60 both ways before the cut.
QPainterPath sample_area_path(const SampleArea& a)
{
    QPainterPath outer;
    outer.addEllipse(QRectF(a.centre.x - a.radius, a.centre.y - a.radius, 2.0 * a.radius, 2.0 * a.radius));
    QPainterPath limit;
    limit.addEllipse(QRectF(a.limit_centre.x - a.limit_radius, a.limit_centre.y - a.limit_radius,
                            2.0 * a.limit_radius, 2.0 * a.limit_radius));
    return a.outside_limit ? outer.subtracted(limit) : outer.intersected(limit);
}

} // namespace

BrushDisplay::BrushDisplay(std::shared_ptr<SelectionCanvasLink> shared) : SelectionCanvasSide(std::move(shared))
{
    modifiers = [] { return QGuiApplication::keyboardModifiers(); };
    bool help = false;
    {
        // The settings are copied out under the lock, so the items below are built without holding
        // it.
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        parent_item = link->parent;
        radius = link->brush_radius;
        inner_radius = link->brush_inner_radius;
        smart = link->brush_smart;
        help = link->brush_help;
    }
    setParentItem(parent_item);
    // Siblings of equal z are drawn in the order they were added, so creation order matters:
    // sample areas lie over the inner circle and under the outer one.
    inner_halo = make_circle(this, Qt::white, inner_line);
    for (QGraphicsPathItem*& item : sample_area_items) {
        item = new QGraphicsPathItem(this);
        item->setPen(QPen(QColor(255, 255, 255, 16)));
        item->setVisible(false);
    }
    outer_halo = make_circle(this, QColor(255, 255, 255, 176), outer_line);
    if (help) {
        help_overlay = new SmartBrushHelpOverlay(this);
        help_overlay->set_radii(radius, inner_radius);
        help_overlay->setVisible(false);
    }
    set_blank_cursor();
}

BrushDisplay::~BrushDisplay()
{
    // The cursor was set on the parent, not on this item, so it would stay there if it were not
    // taken off here.
    if (parent_item)
        parent_item->unsetCursor();
}

void BrushDisplay::check_thread() const
{
    // Counted as well as asserted, because Q_ASSERT vanishes in release builds. The counter is
    // atomic since the calls it counts come from other threads.
    if (QThread::currentThread() != thread())
        ++n_off_thread_calls;
    Q_ASSERT(QThread::currentThread() == thread());
}

QRectF BrushDisplay::boundingRect() const
{
    // Empty because this item paints nothing itself; its children carry the drawing and have
    // rectangles of their own.
    return QRectF();
}

void BrushDisplay::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

void BrushDisplay::set_modifier_source(ModifierSource source)
{
    modifiers = std::move(source);
}

bool BrushDisplay::is_shift_held() const
{
    return (modifiers() & Qt::ShiftModifier) != 0;
}

void BrushDisplay::set_blank_cursor()
{
    // With its empty bounding rectangle this item could never show a cursor, so the parent carries
    // it.
    if (parent_item)
        parent_item->setCursor(QCursor(QBitmap(1, 1), QBitmap(1, 1), -1, -1));
}

void BrushDisplay::set_arrow_cursor()
{
    if (parent_item)
        parent_item->setCursor(Qt::ArrowCursor);
}

void BrushDisplay::send_pointer(SelectionRequest::Kind kind, const QPointF& p, bool shift)
{
    // The cast cuts towards zero: 12.9 becomes 12 and -0.5 becomes 0.
    const int x = static_cast<int>(p.x());
    const int y = static_cast<int>(p.y());
    if (kind == SelectionRequest::brush_hover_move) {
        // A hover position still waiting is only replaced.
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        if (!link->requests.empty()) {
            SelectionRequest& last = link->requests.back();
            // Only the newest request may be overwritten, and only a hover move from this same
            // side. With (10, 10) waiting, a move to (14, 12) changes that entry and queues
            // nothing; if a press came in between, a new request is sent, which keeps the order.
            // Drags are never merged, so each point of a stroke arrives.
            if (last.kind == kind && last.side_serial == inq_serial()) {
                last.x = x;
                last.y = y;
                last.shift = shift;
                return;
            }
        }
    }
    SelectionRequest request;
    request.kind = kind;
    request.x = x;
    request.y = y;
    request.shift = shift;
    send(std::move(request));
}

// ---- Circles, sample areas, help ----------------------------------------------------------------

void BrushDisplay::set_brush(double new_radius, int new_inner_radius, bool is_smart)
{
    check_thread();
    // The circles keep their old size until the next move_circles; only the help overlay changes
    // at once.
    radius = new_radius;
    inner_radius = new_inner_radius;
    smart = is_smart;
    if (help_overlay)
        help_overlay->set_radii(radius, inner_radius);
}

void BrushDisplay::move_circles(int x, int y, bool inner_follows)
{
    check_thread();
    // Written as a negated comparison so that a NaN radius is refused too; the circles then stay
    // as they were.
    if (inner_radius < 1 || !(radius > 0.0))
        return;
    // The pointer handlers pass false while Shift is held: the inner circle stays where it was and
    // the outer one goes on alone.
    if (inner_follows) {
        const int r = inner_radius;
        place_circle(inner_halo, inner_line, QRectF(x - r, y - r, (x + r) - (x - r), (y + r) - (y - r)));
    }
    const double left = x - radius;
    const double top = y - radius;
    place_circle(outer_halo, outer_line, QRectF(left, top, (x + radius) - left, (y + radius) - top));
    if (help_overlay)
        help_overlay->setPos(x, y);
}

void BrushDisplay::show_circles(bool shown)
{
    // A circle never placed has a rectangle of zero size, which is not valid, so showing leaves it
    // hidden.
    inner_halo->setVisible(shown && inner_halo->rect().isValid());
    outer_halo->setVisible(shown && outer_halo->rect().isValid());
    // Showing does not bring the sample areas back; the next set_sample_areas does.
    if (!shown)
        for (QGraphicsPathItem* item : sample_area_items)
            item->setVisible(false);
}

void BrushDisplay::set_sample_areas(const SampleArea& first, const SampleArea& second)
{
    check_thread();
    const SampleArea* areas[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        // A radius_sq of 0 means no area. Areas arriving while the outer circle is hidden, as over
        // a lit marker, stay hidden as well.
        const bool shown = areas[i]->radius_sq != 0 && outer_halo->isVisible();
        sample_area_items[i]->setVisible(shown);
        if (shown)
            sample_area_items[i]->setPath(sample_area_path(*areas[i]));
    }
}

void BrushDisplay::update_help_visibility(bool shown)
{
    if (help_overlay)
        help_overlay->setVisible(shown);
}

// ---- Fill markers -------------------------------------------------------------------------------

void BrushDisplay::set_fill_markers(const std::vector<ZIntPoint>& points)
{
    check_thread();
    for (SmartBrushFloodFill* marker : fill_markers)
        delete static_cast<QObject*>(marker);
    fill_markers.clear();
    // A single point gets no marker. From two points on, a marker's index equals its point's
    // index, and that is the number requests carry in part.
    if (points.size() < 2)
        return;
    for (const ZIntPoint& p : points)
        fill_markers.append(new SmartBrushFloodFill(p.x, p.y, this));
}

int BrushDisplay::lit_marker() const
{
    for (int i = 0; i < fill_markers.size(); ++i)
        if (fill_markers[i]->highlighted)
            return i;
    return -1;
}

// ---- Pointer events -----------------------------------------------------------------------------

void BrushDisplay::hover_enter(const QPointF& p, ZIntRect&)
{
    check_thread();
    const bool shift = is_shift_held();
    move_circles(static_cast<int>(p.x()), static_cast<int>(p.y()), !shift);
    if (!stroke_active)
        update_help_visibility(smart);
    send_pointer(SelectionRequest::brush_hover_enter, p, shift);
}

void BrushDisplay::hover_move(const QPointF& p, ZIntRect&)
{
    check_thread();
    // A plain hover ends any stroke, so a later drag without a press is treated as hovering.
    stroke_active = false;
    const bool shift = is_shift_held();
    // Markers are tested in scene coordinates, while circles and requests use the parent's.
    const QPointF in_scene = parent_item ? parent_item->mapToScene(p) : p;
    const int sx = static_cast<int>(in_scene.x());
    const int sy = static_cast<int>(in_scene.y());
    for (int i = 0; i < fill_markers.size(); ++i) {
        SmartBrushFloodFill* marker = fill_markers[i];
        const bool was_lit = marker->highlighted;
        const bool turned = marker->update_highlight(sx, sy);
        // This marker has just gone dark. The loop goes on because another may light up on the
        // same move: from marker 0 to marker 1 sends part 0 unlit, then part 1 lit. If none
        // lights, the ordinary hover move follows.
        if (turned && was_lit) {
            set_blank_cursor();
            move_circles(static_cast<int>(p.x()), static_cast<int>(p.y()), !shift);
            SelectionRequest request;
            request.kind = SelectionRequest::brush_marker_hover;
            request.part = i;
            request.lit = false;
            request.x = static_cast<int>(p.x());
            request.y = static_cast<int>(p.y());
            request.shift = shift;
            send(std::move(request));
            continue;
        }
        if (turned) {
            // The method takes the brush preview out with the fill's.
            show_circles(false);
            update_help_visibility(false);
            set_arrow_cursor();
            SelectionRequest request;
            request.kind = SelectionRequest::brush_marker_hover;
            request.part = i;
            request.lit = true;
            send(std::move(request));
            return;
        }
        // Still on the same lit marker: nothing is sent and the circles stay hidden.
        if (marker->highlighted)
            return;
    }
    move_circles(static_cast<int>(p.x()), static_cast<int>(p.y()), !shift);
    update_help_visibility(smart);
    send_pointer(SelectionRequest::brush_hover_move, p, shift);
}

void BrushDisplay::hover_leave(const QPointF& p, ZIntRect&)
{
    check_thread();
    show_circles(false);
    update_help_visibility(false);
    send_pointer(SelectionRequest::brush_hover_leave, p, is_shift_held());
}

void BrushDisplay::press(const QPointF& p, ZIntRect&)
{
    check_thread();
    // A lit marker takes the click, so no brush_press is sent and no stroke starts.
    const int lit = lit_marker();
    if (lit >= 0) {
        fill_click = true;
        set_blank_cursor();
        SelectionRequest request;
        request.kind = SelectionRequest::brush_marker_click;
        request.part = lit;
        send(std::move(request));
        return;
    }
    stroke_active = true;
    update_help_visibility(false);
    send_pointer(SelectionRequest::brush_press, p, is_shift_held());
}

void BrushDisplay::drag(const QPointF& p, ZIntRect& changed, bool& started)
{
    check_thread();
    // No stroke is running, for instance after a click on a marker, so the move counts as hovering
    // and started tells the caller so.
    if (!stroke_active) {
        started = false;
        hover_move(p, changed);
        return;
    }
    const bool shift = is_shift_held();
    move_circles(static_cast<int>(p.x()), static_cast<int>(p.y()), !shift);
    send_pointer(SelectionRequest::brush_drag, p, shift);
}

void BrushDisplay::release(const QPointF& p, ZIntRect&)
{
    check_thread();
    // Kept before the flag is cleared: after a marker click the help stays as it is until a later
    // hover, yet brush_release is sent in both cases.
    const bool after_fill = fill_click;
    fill_click = false;
    stroke_active = false;
    if (!after_fill)
        update_help_visibility(smart);
    send_pointer(SelectionRequest::brush_release, p, is_shift_held());
}
