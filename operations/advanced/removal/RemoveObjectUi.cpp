/*
 * Turns pointer events on the canvas into closures for the operation and draws their immediate
 * feedback locally. The mouse handlers switch on the current tool, update a preview item or the
 * cursor rings, and hand a closure to post(), which appends it to the link's step list under the
 * link's mutex and has the owner run it. Results come back through receive_copy(), which compares
 * them with shown and rebuilds the area items when they differ. Requests from the area items take
 * the same way out, after shown has been brought level with what the item already displays. A
 * begin step must precede the dabs of a stroke and an end step must follow them.
 */
#include "operations/advanced/removal/RemoveObjectUi.h"

#include "operations/advanced/removal/RemoveObjectCanvasLink.h"
#include "operations/advanced/removal/RemoveObjectDestAreaUi.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/advanced/removal/RemoveObjectSourceAreaUi.h"
#include "operations/canvas/BaseTopLevelGraphicsItem.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/net/ThreadedOpNetEditor.h"

#include <QBitmap>
#include <QEvent>
#include <QGraphicsEllipseItem>
#include <QGraphicsItemGroup>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QPen>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

// Used as both bitmap and mask of blank_cursor. Qt draws a cursor pixel as transparent where both
// are 0, so the cleared pixel hides the system pointer while the rings stand in for it.
QBitmap one_pixel()
{
    QBitmap b(1, 1);
    b.clear();
    return b;
}

// A cosmetic pen keeps its width in screen pixels under any transform. The rings need this because
// their group is scaled by the brush radius, which would otherwise thicken their outlines too.
QPen ring_pen(const QColor& colour, int width, bool cosmetic = true)
{
    QPen pen(QBrush(colour), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(cosmetic);
    return pen;
}

}  // namespace

RemoveObjectUi::RemoveObjectUi(QGraphicsItem* parent, std::shared_ptr<RemoveObjectCanvasLink> link, float radius)
    : QGraphicsLineItem(parent),
      QObject(nullptr),
      blank_cursor(one_pixel(), one_pixel(), -1, -1),
      cross_cursor(Qt::CrossCursor),
      parent_item(parent),
      link(std::move(link)),
      brush_radius(radius)
{
    cursor_group = new QGraphicsItemGroup(this);
    cursor_group->setZValue(10);
    // The rings and previews only show; presses go to what lies beneath.
    cursor_group->setAcceptedMouseButtons(Qt::NoButton);
    cursor_group->hide();
    // Both rings are circles of radius 1, so the scale of the group is the radius on the canvas: a
    // scale of 20 gives a ring 40 across.
    cursor_outer = new QGraphicsEllipseItem(QRectF(-1, -1, 2, 2));
    cursor_inner = new QGraphicsEllipseItem(QRectF(-1, -1, 2, 2));
    cursor_inner->setZValue(10);
    cursor_outer->setAcceptedMouseButtons(Qt::NoButton);
    cursor_inner->setAcceptedMouseButtons(Qt::NoButton);
    cursor_group->addToGroup(cursor_outer);
    cursor_group->addToGroup(cursor_inner);
    cursor_group->setTransform(QTransform::fromScale(brush_radius, brush_radius));
    {
        // The parameter link was moved from in the initialiser list and is empty by now, so the
        // member has to be reached through this->.
        std::lock_guard<std::recursive_mutex> guard(this->link->mutex);
        this->link->ui = this;
        this->link->ui_thread = QThread::currentThread();
    }
    rebuild_area_uis();
    // This item and cursor_group are both hidden explicitly. Showing the parent does not bring
    // back a child hidden that way, so set_brush_radius() and hover_move() show the two
    // separately.
    hide();
}

RemoveObjectUi::~RemoveObjectUi()
{
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        // Another controller may have registered itself on the same link since; its entry must
        // survive this destructor.
        if (link->ui == this)
            link->ui = nullptr;
    }
    if (parent_item)
        parent_item->unsetCursor();
    // These three are children of the parent item, not of this one, so the base destructor would
    // not delete them.
    delete line_item;
    delete split_item;
    delete stroke_preview;
    // The area items go first, so their source items (children of this
    // item too) find their pins still there.
    for (const QPointer<RemoveObjectDestAreaUi>& a : area_uis)
        delete a.data();
}

// ---- Geometry helpers ------------------------------------------------------------------------

QPointF RemoveObjectUi::polar_point(float angle, float length)
{
    // Degrees, counted from the positive y axis towards positive x: angle 0 gives (0, length) and
    // angle 90 gives (length, 0).
    const double a = angle * 3.1415926 / 180.0;
    return QPointF(length * std::sin(a), length * std::cos(a));
}

// The count grows with the radius but levels off below 37. Radius 0.5 gives 4 corners, 10 gives 7
// (37 - 4096 / 137 = 7.1) and 129 gives 21 (37 - 4096 / 256).
int RemoveObjectUi::dab_corners(double r)
{
    r = std::max(r, 0.5);
    return static_cast<int>(37.0 - 4096.0 / (r + 127.0));
}

QPainterPath RemoveObjectUi::make_dab(const QPointF& centre, double r)
{
    // The same lower limit as in dab_corners(), so that the corner count and the drawn size belong
    // to one radius.
    r = std::max(r, 0.5);
    const int k = dab_corners(r);
    QPolygonF polygon;
    for (int j = 0; j < k; ++j) {
        const double a = j * 2.0 * 3.1415926 / k;
        polygon << centre + QPointF(r * std::sin(a), r * std::cos(a));
    }
    polygon << polygon.first();
    QPainterPath path;
    path.addPolygon(polygon);
    path.closeSubpath();
    return path;
}

QPainterPath RemoveObjectUi::line_preview(const QPainterPath& path, const QPointF& p)
{
    QVector<QPointF> v;
    // The path is one start point followed by cubic segments of three elements each, so the
    // indexes 0, 3, 6 and so on are the points on the curve. The control points between them are
    // dropped and worked out anew.
    for (int i = 0; i < path.elementCount(); i += 3) {
        const QPainterPath::Element e = path.elementAt(i);
        v << QPointF(e.x, e.y);
    }
    if (v.isEmpty())
        return path;
    // The small offset keeps the last segment from shrinking to a point when the pointer has not
    // left the previous vertex. Qt leaves out a cubic whose points all coincide, and the
    // three-element pattern read above would break.
    const QPointF end = p + QPointF(0.1, 0.1);
    v.last() = end;
    QPainterPath out(v.first());
    if (path.elementCount() <= 4) {
        out.cubicTo(p, p, end);
        return out;
    }
    auto length = [](const QPointF& d) { return std::sqrt(d.x() * d.x() + d.y() * d.y()); };
    // Each handle runs parallel to the line between the neighbours of its vertex and is about a
    // third of the segment long; at the ends the vertex stands in for its missing neighbour. With
    // a segment of 10 and neighbours 20 apart the factor is 10.1 / 60.1, so the handle is about
    // 3.4 long. The 0.1 in the divisor avoids a division by zero when both neighbours coincide.
    for (int i = 0; i + 1 < v.size(); ++i) {
        const QPointF b = v[i];
        const QPointF c = v[i + 1];
        const QPointF a = i > 0 ? v[i - 1] : b;
        const QPointF d = i + 2 < v.size() ? v[i + 2] : c;
        const double bc = length(c - b);
        const QPointF c1 = b + (c - a) * ((bc + 0.1) / (3.0 * length(c - a) + 0.1));
        const QPointF c2 = c + (b - d) * ((bc + 0.1) / (3.0 * length(b - d) + 0.1));
        out.cubicTo(c1, c2, c);
    }
    return out;
}

// ---- Requests ------------------------------------------------------------------------------

void RemoveObjectUi::post(std::function<void(RemoveObjectOp*)> step)
{
    ThreadedOpNetEditor* editor = BaseTopLevelGraphicsItem::find_editor(this);
    RemoveObjectOp* owner = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        owner = link->owner;
        if (!owner)
            return;
        link->steps.push_back(std::move(step));
    }
    if (editor) {
        // The queued call carries only a method name. The closure travels in link->steps, so it
        // has to be there before this call, and the render is requested after it.
        editor->queue_invoke(owner, "run_canvas_steps", false);
        editor->request_render();
    } else {
        // No editor thread: the canvas and the net share this thread.
        owner->run_canvas_steps();
    }
}

void RemoveObjectUi::post_refresh()
{
    post([](RemoveObjectOp* op) { op->send_canvas_copy(); });
}

// Copies the state the dragged or edited item already shows into shown. When the operation then
// sends back the same values, receive_copy() finds no difference and leaves the item alive instead
// of rebuilding it.
void RemoveObjectUi::sync_source(int area, int source)
{
    if (area < 0 || area >= area_uis.size() || area >= shown.areas.size() || !area_uis[area])
        return;
    for (RemoveObjectSourceAreaUi* s : area_uis[area]->inq_source_uis())
        if (s->inq_source_index() == source && source < shown.areas[area].sources.size())
            shown.areas[area].sources[source] = s->inq_copy();
}

void RemoveObjectUi::press_source(int area, int source)
{
    post([area, source](RemoveObjectOp* op) { op->press_source(area, source); });
}

void RemoveObjectUi::set_source_transform(int area, int source, const QTransform& transform)
{
    sync_source(area, source);
    post([area, source, transform](RemoveObjectOp* op) { op->set_source_transform(area, source, transform); });
}

void RemoveObjectUi::move_pin(int area, int source, int index, const QPointF& p, bool is_source)
{
    sync_source(area, source);
    // Capturing by value copies the point that p refers to, so the step may run after the caller's
    // argument is gone.
    post([=](RemoveObjectOp* op) { op->move_pin(area, source, index, p, is_source); });
}

void RemoveObjectUi::set_area_setting(int area, RemoveObjectSetting which, float value)
{
    if (area >= 0 && area < area_uis.size() && area < shown.areas.size() && area_uis[area]) {
        area_uis[area]->set_setting(which, value);
        // A setting other than contrast and unrelight is stored in edges.
        RemoveObjectAreaCopy& a = shown.areas[area];
        (which == RemoveObjectSetting::contrast ? a.contrast
                                                : which == RemoveObjectSetting::unrelight ? a.unrelight : a.edges) = value;
    }
    // Posted even when the index matches no item here; only the local update depends on that
    // check.
    post([=](RemoveObjectOp* op) { op->set_area_setting(area, which, value); });
}

void RemoveObjectUi::begin_item_drag()
{
    ++item_drags;
}

void RemoveObjectUi::end_item_drag()
{
    // An end without a begin is ignored, so the count cannot fall below zero and block later
    // copies.
    if (item_drags > 0)
        --item_drags;
    if (item_drags == 0 && has_pending) {
        // The flag is cleared first and item_drags is 0 by now, so receive_copy() handles the copy
        // at once and does not park it again. Copies parked during one drag overwrite one another,
        // so a single rebuild follows at most.
        has_pending = false;
        receive_copy(pending);
    }
}

// ---- Items -----------------------------------------------------------------------------------

QList<RemoveObjectDestAreaUi*> RemoveObjectUi::inq_area_uis() const
{
    // Deleted items are left out, so a position in this list need not be the index of the area.
    QList<RemoveObjectDestAreaUi*> alive;
    for (const auto& a : area_uis)
        if (a)
            alive << a.data();
    return alive;
}

void RemoveObjectUi::rebuild_area_uis()
{
    // Items are made and deleted on the scene's thread only.
    Q_ASSERT(!scene() || QThread::currentThread() == scene()->thread());
    for (const auto& a : area_uis)
        if (a)
            a->hide();
    for (const auto& a : area_uis)
        delete a.data();
    area_uis.clear();
    // The item at position i shows shown.areas[i] and is told that index. sync_source() and
    // set_area_setting() rely on both lists running in step.
    for (int i = 0; i < shown.areas.size(); ++i)
        area_uis << new RemoveObjectDestAreaUi(shown.areas[i], this, this, i, shown.image_rect);
}

void RemoveObjectUi::receive_copy(const RemoveObjectAreasCopy& copy)
{
    Q_ASSERT(!link->ui_thread || QThread::currentThread() == link->ui_thread);
    // Done before the comparison, so the preview goes even when the copy brings nothing new. While
    // a stroke is running, copies may arrive in the middle of it and the preview has to stay.
    if (!stroke_running && stroke_preview)
        stroke_preview->setPath(QPainterPath());
    if (copy == shown && area_uis.size() == copy.areas.size())
        return;
    if (item_drags > 0) {
        // The dragged item stays under the pointer; the copy waits.
        pending = copy;
        has_pending = true;
        return;
    }
    // shown must be set first, since rebuild_area_uis() builds from it.
    shown = copy;
    rebuild_area_uis();
}

// ---- Cursor ----------------------------------------------------------------------------------

void RemoveObjectUi::set_tool(int t, bool update)
{
    tool = t;
    if (update)
        update_cursor();
}

void RemoveObjectUi::set_brush_radius(float radius)
{
    // On the first call there is no pointer position yet, so the rings start at the centre of the
    // parent item.
    if (!isVisible()) {
        show();
        cursor_group->show();
        if (parent_item)
            cursor_group->setPos(parent_item->boundingRect().center());
    }
    brush_radius = radius;
    // The line tool works at a sixth of the brush: radius 30 shows a ring of radius 5, as wide as
    // the line's pen of 2 * 30 / 6 = 10.
    const double scale = tool == RT_LINE ? brush_radius / 6.0 : brush_radius;
    cursor_group->setTransform(QTransform::fromScale(scale, scale));
}

void RemoveObjectUi::update_cursor()
{
    switch (tool) {
    case RT_PAINT:
    case RT_RESTORE:
    case RT_LINE: {
        const bool paint = tool == RT_PAINT;
        // A ring of width 1 lies on one of width 3 in the opposite colour, which keeps the outline
        // visible on light and dark pictures. Paint has white inside; restore and line have black
        // inside.
        cursor_inner->setPen(ring_pen(paint ? Qt::white : Qt::black, 1));
        cursor_outer->setPen(ring_pen(paint ? Qt::black : Qt::white, 3));
        // Called for its scaling: the radius is unchanged, but a switch to or from the line tool
        // changes the factor.
        set_brush_radius(static_cast<float>(brush_radius));
        if (parent_item)
            parent_item->setCursor(blank_cursor);
        cursor_group->show();
        break;
    }
    case RT_SPLIT:
        cursor_group->hide();
        if (parent_item)
            parent_item->setCursor(cross_cursor);
        break;
    case RT_PIN:
        cursor_group->hide();
        if (parent_item)
            parent_item->setCursor(Qt::ArrowCursor);
        break;
    default:
        break;
    }
}

bool RemoveObjectUi::sceneEventFilter(QGraphicsItem*, QEvent* event)
{
    if (event->type() == QEvent::GraphicsSceneHoverEnter)
        cursor_group->hide();
    else if (event->type() == QEvent::GraphicsSceneHoverLeave)
        update_cursor();
    // The event is only observed here; false lets it go on to the watched item.
    return false;
}

// ---- Pointer events --------------------------------------------------------------------------

bool RemoveObjectUi::mouse_press(float x, float y, int extra)
{
    const QPointF p(x, y);
    switch (tool) {
    case RT_PAINT:
        stroke_running = true;
        post([](RemoveObjectOp* op) { op->begin_paint_stroke(); });
        // The call of mouse_move() at the end then finds a distance of 0, for which lay_dabs()
        // lays one dab. A click without movement therefore still paints.
        last_point = p;
        break;
    case RT_RESTORE:
        stroke_running = true;
        post([](RemoveObjectOp* op) { op->begin_restore_stroke(); });
        last_point = p;
        break;
    case RT_SPLIT:
        if (!split_item) {
            split_item = new QGraphicsPathItem(parent_item);
            split_item->setPen(ring_pen(QColor(0, 255, 0), 1));
            split_item->setAcceptedMouseButtons(Qt::NoButton);
            split_item->setPath(QPainterPath(p));
        }
        break;
    case RT_LINE:
        if (!line_item) {
            line_item = new QGraphicsPathItem(parent_item);
            QPen pen = ring_pen(QColor(255, 255, 0), 1, false);
            pen.setWidthF(brush_radius * 2.0 / 6.0);
            line_item->setPen(pen);
            line_item->setAcceptedMouseButtons(Qt::NoButton);
            QPainterPath path(p);
            // A placeholder segment. hover_move() passes the path to line_preview() straight away,
            // which ignores the two control points and puts the end at the pointer, so the zero
            // points are not shown.
            path.cubicTo(QPointF(), QPointF(), QPointF());
            line_item->setPath(path);
            hover_move(x, y);
            imaging_core.notify_user_message(QObject::tr("Double click to end"), true, nullptr);
        } else {
            QPainterPath path = line_item->path();
            // The vertex that followed the pointer becomes fixed by gaining a successor; the new
            // end point follows the pointer from here on.
            path.cubicTo(QPointF(), QPointF(), QPointF());
            line_item->setPath(path);
            hover_move(x, y);
        }
        break;
    case RT_PIN: {
        // Decides only whether a move follows. The pin step is posted in both cases.
        bool inside = false;
        for (const RemoveObjectAreaCopy& a : shown.areas)
            inside = inside || a.path.contains(p);
        post([p](RemoveObjectOp* op) { op->add_pin_at(p); });
        if (inside)
            return true;  // a pin was placed: no move follows
        break;
    }
    default:
        break;
    }
    mouse_move(x, y, extra);
    return true;
}

void RemoveObjectUi::lay_dabs(const QPointF& p)
{
    const double r = std::max(brush_radius, 0.5);
    const QPointF d = p - last_point;
    // Rounding down after adding 1 keeps neighbouring dabs less than one radius apart. A distance
    // of 25 at radius 10 gives 3.5, so 3 dabs about 8.3 apart.
    const int n = static_cast<int>(std::sqrt(d.x() * d.x() + d.y() * d.y()) / r + 1.0);
    if (!stroke_preview && parent_item) {
        stroke_preview = new QGraphicsPathItem(parent_item);
        stroke_preview->setPen(Qt::NoPen);
        stroke_preview->setBrush(QColor(0, 0, 255, 60));
        stroke_preview->setAcceptedMouseButtons(Qt::NoButton);
    }
    QPainterPath laid = stroke_preview ? stroke_preview->path() : QPainterPath();
    const bool paint = tool == RT_PAINT;
    // Starts at 1 because the point at last_point was covered by the previous call; the dab for i
    // = n lands on p.
    for (int i = 1; i <= n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        const QPointF c = t * p + (1.0f - t) * last_point;
        const QPainterPath dab = make_dab(c, r);
        if (paint) {
            laid.addPath(dab);
            post([dab](RemoveObjectOp* op) { op->paint_dab(dab); });
        } else {
            post([dab](RemoveObjectOp* op) { op->restore_dab(dab); });
        }
    }
    if (stroke_preview && paint)
        stroke_preview->setPath(laid);
}

bool RemoveObjectUi::mouse_move(float x, float y, int)
{
    const QPointF p(x, y);
    switch (tool) {
    case RT_PAINT:
    case RT_RESTORE:
        cursor_group->setPos(p);
        // stroke_running is not checked here, so each move with these tools lays dabs. Moves
        // without a pressed button belong in hover_move().
        lay_dabs(p);
        break;
    case RT_SPLIT:
        if (split_item) {
            QPainterPath path = split_item->path();
            path.lineTo(p);
            split_item->setPath(path);
        }
        break;
    default:
        break;
    }
    // Set after the switch, since lay_dabs() needs the previous position.
    last_point = p;
    return true;
}

bool RemoveObjectUi::mouse_release(float, float, int)
{
    switch (tool) {
    case RT_PAINT:
        // Cleared before the post: without an editor the step runs inside that call, and a copy
        // arriving then clears the preview only when no stroke is running.
        stroke_running = false;
        post([](RemoveObjectOp* op) { op->end_paint_stroke(); });
        break;
    case RT_RESTORE:
        stroke_running = false;
        post([](RemoveObjectOp* op) { op->end_restore_stroke(); });
        break;
    case RT_SPLIT:
        if (split_item) {
            const QPainterPath stroke = split_item->path();
            const QRectF rect = split_item->boundingRect();
            post([stroke, rect](RemoveObjectOp* op) { op->split_stroke(stroke, rect); });
            delete split_item;
            split_item = nullptr;
        }
        break;
    default:
        break;
    }
    return true;
}

bool RemoveObjectUi::mouse_double_click(float, float, int)
{
    // Without a line being drawn there is nothing to finish: no band, no
    // undo step.
    if (tool != RT_LINE || !line_item)
        return true;
    const QPainterPath path = line_item->path();
    const float size = static_cast<float>(std::max(line_item->boundingRect().width(), line_item->boundingRect().height()));
    const int n = std::min(1 + static_cast<int>(size / 50.0f), 6 * path.elementCount());
    const float w = static_cast<float>(brush_radius * 1.5 / 6.0);
    auto point = [&](float t) { return path.pointAtPercent(t); };
    auto normal = [&](float t) {
        // The angle comes in degrees, counter-clockwise, while y grows downwards. The direction is
        // then (cos a, -sin a) and (sin a, cos a) is perpendicular to it: angle 0 gives (0, 1).
        const float a = static_cast<float>(path.angleAtPercent(t)) * 0.017453279f;
        return QPointF(std::sin(a), std::cos(a));
    };
    QPainterPath band;
    band.moveTo(point(0.0f) + w * normal(0.0f));
    for (int i = 0; i <= n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        band.lineTo(point(t) + w * normal(t));
    }
    // The way back along the other side at the same positions; the two runs together enclose the
    // band, 2 * w across.
    for (int i = n; i >= 0; --i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        band.lineTo(point(t) - w * normal(t));
    }
    band.closeSubpath();
    post([band](RemoveObjectOp* op) { op->add_band(band); });
    delete line_item;
    line_item = nullptr;
    return true;
}

bool RemoveObjectUi::hover_move(float x, float y)
{
    const QPointF p(x, y);
    switch (tool) {
    case RT_PAINT:
    case RT_RESTORE:
        if (!isVisible()) {
            show();
            cursor_group->show();
            update_cursor();
        }
        cursor_group->setPos(p);
        break;
    case RT_LINE:
        if (line_item)
            line_item->setPath(line_preview(line_item->path(), p));
        else
            cursor_group->setPos(p);
        break;
    default:
        break;
    }
    // The loop runs over a copy, so a change to area_uis during a call cannot upset it, and the
    // QPointers turn null for items deleted meanwhile.
    for (const QPointer<RemoveObjectDestAreaUi>& a : QList<QPointer<RemoveObjectDestAreaUi>>(area_uis))
        if (a)
            a->update_more_button(p);
    return true;
}

// True means that the line tool was active, even if no line was being drawn. The double click
// handler ignores its coordinates, so zeros will do.
bool RemoveObjectUi::finish_line()
{
    if (tool != RT_LINE)
        return false;
    mouse_double_click(0, 0, 0);
    return true;
}
