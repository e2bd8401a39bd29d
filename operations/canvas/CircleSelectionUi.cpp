/*
 * Draws one circle on the canvas and edits it, working from a local copy of its parameters.
 * update_geometry reads the parameters on the calling thread, and apply_geometry stores them on
 * the item's own thread for painting, hit testing and drags. Hovering or pressing picks a part
 * through hit_test; mouse moves then turn the pointer position into a parameter request for that
 * part. A drag does not alter the copy itself, so the circle follows only once update_geometry is
 * called after the parameter has changed.
 */
#include "operations/canvas/CircleSelectionUi.h"

#include "operations/canvas/BaseTopLevelGraphicsItem.h"
#include "operations/canvas/CircleDeleter.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QCursor>
#include <QGraphicsScene>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cmath>

// The canvas images live in this library's resource file, which a static
// library must register itself.
static void init_canvas_resources()
{
    // The macro declares an external function, so this helper has to stay outside the anonymous
    // namespace.
    Q_INIT_RESOURCE(canvas_resources);
}

namespace {

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

CircleSelectionUi::CircleSelectionUi(QGraphicsItem* parent, ParameterPoint* centre, ParameterPixels* radius,
                                     ParameterTyped<float>* softness, ZVirtualGeneralPixelMap* reference,
                                     int index, CircleDeleter* deleter, bool whole_disc, bool width_flag)
    : QGraphicsObject(parent),
      centre(centre),
      radius(radius),
      softness(softness),
      reference(reference),
      deleter(deleter),
      index(index),
      whole_disc(whole_disc),
      width_flag(width_flag)
{
    // Registration comes before the load, since the path below is looked up in those resources.
    init_canvas_resources();
    trash_can = QPixmap(QStringLiteral(":/Orvenna/Resources/trashcan.png"));
    update_geometry();
    setAcceptHoverEvents(true);
}

CircleSelectionUi::~CircleSelectionUi() = default;

CircleSelectionUi::Geometry CircleSelectionUi::read_geometry() const
{
    Geometry g;
    if (centre)
        g.centre = centre->inq_value();
    // Without a reference picture the radius stays 0, because its pixel value is worked out
    // against that picture.
    if (reference) {
        g.reference_width = reference->inq_width();
        g.reference_height = reference->inq_height();
        if (radius)
            g.radius = radius->inq_pixels(*reference);
    }
    if (softness)
        g.softness = softness->inq_value();
    return g;
}

void CircleSelectionUi::update_geometry()
{
    const Geometry g = read_geometry();
    // On the item's own thread the values are taken at once, so the constructor ends with usable
    // geometry. From elsewhere g travels by value into the queued call.
    if (QThread::currentThread() == thread()) {
        apply_geometry(g);
        return;
    }
    // Dropped by Qt when the item is deleted before the call runs.
    QMetaObject::invokeMethod(
        this, [this, g] { apply_geometry(g); }, Qt::QueuedConnection);
}

void CircleSelectionUi::apply_geometry(const Geometry& g)
{
    // The scene must hear of the change while boundingRect still gives the old area, so this
    // precedes the new affected_rect.
    prepareGeometryChange();
    setPos(g.centre);
    radius_pixels = g.radius;
    softness_value = g.softness;
    reference_width = g.reference_width;
    reference_height = g.reference_height;
    update();
    const double reach = radius_pixels + 1.0;
    const QPointF c = pos();
    // With radius 10 at (50, 40) the reach is 11, so the square starts at (39, 29) and has side
    // 22.
    const int side = int(std::trunc(2.0 * reach));
    affected_rect = ZIntRect(ZIntPoint(int(std::trunc(c.x() - reach)), int(std::trunc(c.y() - reach))), side, side);
}

double CircleSelectionUi::inq_ring_tolerance() const
{
    // Radius 100 gives 10; below 30 the floor of 3 applies, which keeps small circles easy to
    // grab.
    return std::max(radius_pixels / 10.0, 3.0);
}

double CircleSelectionUi::inq_inner_radius() const
{
    return softness ? (1.0 - softness_value) * radius_pixels : 0.0;
}

CircleSelectionUi::Part CircleSelectionUi::hit_test(const QPointF& scene_pos) const
{
    // With radius 100 and softness 0.4 the tolerance is 10 and the inner ring lies at 60: distance
    // 95 hits the radius, 65 the softness, and 30 moves the circle. The outer ring is tested
    // first, so it wins where the two bands overlap.
    const double c = distance(mapFromScene(scene_pos), QPointF(0, 0));
    const double f = inq_ring_tolerance();
    if (f > std::abs(c - radius_pixels))
        return PART_RADIUS;
    if (softness && f > std::abs(c - inq_inner_radius()))
        return PART_SOFTNESS;
    return PART_MOVE;
}

bool CircleSelectionUi::trash_can_rects(QRectF& icon, QRectF& frame) const
{
    icon = QRectF();
    frame = QRectF();
    QGraphicsScene* s = scene();
    if (!s || s->views().isEmpty())
        return false;
    QGraphicsView* view = s->views().first();
    // Into the view and back: a fixed pixel offset and size become canvas
    // units at the current zoom, wherever the view is scrolled.
    const QRect corner = view->mapFromScene(QRectF(-radius_pixels, -radius_pixels, 1, 1)).boundingRect();
    const int w = trash_can.width();
    const int h = trash_can.height();
    // The icon ends where the circle's bounding square begins, at its top left. The frame adds two
    // pixels on each side, so a 16 x 16 icon gets a 20 x 20 frame.
    const QRect icon_pixels(corner.left() - w, corner.top() - h, w, h);
    const QRect frame_pixels = icon_pixels.adjusted(-2, -2, 2, 2);
    icon = view->mapToScene(icon_pixels).boundingRect();
    frame = view->mapToScene(frame_pixels).boundingRect();
    return true;
}

QRectF CircleSelectionUi::boundingRect() const
{
    const int w = affected_rect.inq_width();
    const int h = affected_rect.inq_height();
    // Integer division: side 22 spans -11 to 11, while an odd side of 23 spans -11 to 12.
    QRectF rect(w / -2, h / -2, w, h);
    QRectF icon;
    QRectF frame;
    // The button lies outside the circle's square and would be clipped or left behind on redraw if
    // the rectangle did not include it.
    if (deleter && trash_can_rects(icon, frame))
        rect = rect.united(frame);
    return rect;
}

QPainterPath CircleSelectionUi::shape() const
{
    const double r = radius_pixels;
    const double f = inq_ring_tolerance();
    QPainterPath path;
    path.addEllipse(QRectF(-r, -r, 2 * r, 2 * r));
    // Cutting out the middle leaves a band just inside the edge, from 90 to 100 for radius 100, so
    // presses further in reach the items below.
    if (!whole_disc) {
        QPainterPath hole;
        hole.addEllipse(QRectF(f - r, f - r, 2 * (r - f), 2 * (r - f)));
        path = path.subtracted(hole);
    }
    QRectF icon;
    QRectF frame;
    if (deleter && trash_can_rects(icon, frame)) {
        QPainterPath button;
        button.addRect(frame);
        path = path.united(button);
    }
    return path;
}

void CircleSelectionUi::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    QPen shadow_pen(QColor(0, 0, 0, 128), 3);
    // Cosmetic pens keep their width in screen pixels at every zoom; the wider shadow is drawn
    // first and shows on both sides of the line.
    shadow_pen.setCosmetic(true);
    const int outer_grey = part == PART_RADIUS ? 255 : 191;
    QPen outer_pen(QColor(outer_grey, outer_grey, outer_grey, outer_grey), 1);
    outer_pen.setCosmetic(true);
    const int inner_grey = part == PART_SOFTNESS ? 255 : 127;
    QPen inner_pen(QColor(inner_grey, inner_grey, inner_grey, inner_grey), 1);
    inner_pen.setCosmetic(true);

    painter->setBrush(Qt::NoBrush);
    auto circle = [&](double r, const QPen& pen) {
        const int n = int(std::trunc(-r));
        const int s = int(std::trunc(2.0 * r));
        const QRect square(n, n, s, s);
        painter->setPen(shadow_pen);
        painter->drawEllipse(square);
        painter->setPen(pen);
        painter->drawEllipse(square);
    };
    circle(radius_pixels, outer_pen);
    if (softness)
        circle(inq_inner_radius(), inner_pen);

    QRectF icon;
    QRectF frame;
    if (deleter && trash_can_rects(icon, frame)) {
        painter->setPen(QPen(Qt::black, 1));
        painter->setBrush(Qt::white);
        painter->drawRect(frame);
        painter->drawPixmap(icon, trash_can, QRectF(trash_can.rect()));
    }
}

void CircleSelectionUi::hoverMoveEvent(QGraphicsSceneHoverEvent* event)
{
    part = hit_test(event->scenePos());
    if (part == PART_MOVE) {
        setCursor(Qt::SizeAllCursor);
    } else if (part == PART_RADIUS || part == PART_SOFTNESS) {
        const QPointF d = event->scenePos() - mapToScene(QPointF(0, 0));
        const double a = std::atan2(d.y(), d.x());
        // Splits the turn into eight sectors centred on the main directions. Right of the centre
        // the angle is 0, giving 3.5 and case 3, horizontal; lower right gives 4.5 and case 4, a
        // diagonal; straight below gives 5.5 and case 5, vertical, since y grows downwards.
        const int k = int(std::trunc(float(a / 3.1415926 * 4) + 3.5));
        switch (k) {
        case 0:
        case 4:
        case 8:
            setCursor(Qt::SizeFDiagCursor);
            break;
        case 1:
        case 5:
            setCursor(Qt::SizeVerCursor);
            break;
        case 2:
        case 6:
            setCursor(Qt::SizeBDiagCursor);
            break;
        case 3:
        case 7:
            setCursor(Qt::SizeHorCursor);
            break;
        default:
            break;
        }
    }
    update();
}

void CircleSelectionUi::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    QRectF icon;
    QRectF frame;
    // The frame is in item coordinates and is compared with pos(), whereas hit_test takes scene
    // coordinates.
    if (deleter && trash_can_rects(icon, frame) && frame.contains(event->pos())) {
        deleter->delete_circle(index);
        return;
    }
    // Moves do not test again, so a radius drag stays one even when the pointer crosses the inner
    // ring.
    part = hit_test(event->scenePos());
}

void CircleSelectionUi::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    ThreadedOpNetEditor* editor = BaseTopLevelGraphicsItem::find_editor(this);
    if (!editor)
        return;
    const double d = distance(mapFromScene(event->scenePos()), QPointF(0, 0));
    switch (part) {
    case PART_MOVE: {
        if (!centre)
            break;
        // The centre jumps to the pointer: no grab offset is kept.
        const QPointF target = mapToParent(mapFromScene(event->scenePos()));
        // Mapped to the parent's coordinates, the ones setPos receives the centre in.
        editor->set_point_parameter(centre, target.x(), target.y());
        break;
    }
    case PART_RADIUS: {
        const int side = width_flag ? reference_width : reference_height;
        if (!radius || side <= 0)
            break;
        // The parameter is a percentage of the chosen side: a distance of 150 on a side of 600
        // sends 25. The check above keeps a missing picture size from dividing by zero.
        editor->set_float_parameter(radius, float(d * 100.0 / side));
        break;
    }
    case PART_SOFTNESS: {
        const float r = float(radius_pixels);
        if (!softness || !(r > 0.0f))
            break;
        // Reverses inq_inner_radius: with radius 100, distance 60 gives 0.4. The limits keep the
        // inner ring between a tenth and nine tenths of the radius, so a pointer outside the
        // circle sends 0.1.
        const float value = std::min(std::max(float(1.0 - d / r), 0.1f), 0.9f);
        editor->set_float_parameter(softness, value);
        break;
    }
    case PART_NONE:
        break;
    }
}

void CircleSelectionUi::mouseReleaseEvent(QGraphicsSceneMouseEvent*) {}
