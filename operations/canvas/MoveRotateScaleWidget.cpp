/*
 * Turns mouse drags on a frame into calls on its operation, and draws the frame, its handles and
 * its ring. The items compute no new geometry from a drag: events pass scene coordinates through
 * with_owner, and the operation answers by moving, turning and resizing the items, with new sizes
 * arriving through set_size. The link shared by the items and the operation outlives both, so an
 * item can check under its lock whether the operation still exists. set_size then passes the new
 * size on to the ring and the eight handles.
 */
#include "operations/canvas/MoveRotateScaleWidget.h"

#include "operations/canvas/BaseTopLevelGraphicsItem.h"

#include <QBrush>
#include <QCursor>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPen>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>

namespace {

QColor handle_brush_colour(bool hovered)
{
    // At rest a handle is one quarter opaque (64 of 255), so the picture stays visible through it.
    return QColor(255, 255, 255, hovered ? 255 : 64);
}

QPen handle_pen()
{
    QPen pen(QColor(0, 0, 0, 128), 1);
    // A cosmetic pen keeps its width of one device pixel at every zoom.
    pen.setCosmetic(true);
    return pen;
}

// Runs f on the operation under the frame's lock; nothing once the
// operation is gone.
template <typename F>
void with_owner(const std::shared_ptr<MoveRotateScalePMO::FrameLink>& link, F f)
{
    if (!link)
        return;
    // The lock is held for the whole of f, so the owner cannot be cleared halfway by code that
    // takes the same lock. It is recursive, so f may call operation methods that lock again.
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    if (link->owner)
        f(link->owner);
}

} // namespace

// ---- BaseMoveRotateScaleWidget ---------------------------------------------------------------

BaseMoveRotateScaleWidget::BaseMoveRotateScaleWidget(QGraphicsItem* parent, MoveRotateScalePMO* pmo)
    : QGraphicsItem(parent), pmo(pmo), link(pmo ? pmo->inq_frame_link() : nullptr)
{
    if (link) {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        link->live.insert(this);
    }
}

BaseMoveRotateScaleWidget::~BaseMoveRotateScaleWidget()
{
    if (!link)
        return;
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    link->live.erase(this);
    // Only the current item clears the pointer. An item that was already replaced may be deleted
    // later and must leave its successor's entry alone.
    if (link->widget == this)
        link->widget = nullptr;
}

MoveRotateScalePMO* BaseMoveRotateScaleWidget::inq_pmo() const
{
    if (!link)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return link->owner;
}

// ---- RotateWidget ---------------------------------------------------------------------------

RotateWidget::RotateWidget(QGraphicsItem* parent, MoveRotateScalePMO* pmo)
    : QGraphicsPathItem(parent), pmo(pmo), link(pmo ? pmo->inq_frame_link() : nullptr)
{
    setBrush(handle_brush_colour(false));
    setAcceptHoverEvents(true);
    setPen(handle_pen());
}

void RotateWidget::set_radius(double r)
{
    if (r == radius)
        return;
    radius = r;
    rebuild_path();
}

void RotateWidget::rebuild_path()
{
    const double r = radius;
    // A level of detail of zero would divide by zero below, so it counts as 1.
    const double lod = level_of_detail > 0.0 ? level_of_detail : 1.0;
    // t and k are 20 and 3 device pixels at every zoom.
    const double t = 20.0 / lod;
    // At level of detail 2, t is 10 and k is 1.5 item units, so the ring runs from r - 1.5 to r +
    // 1.5 and covers 6 device pixels.
    const double k = 3.0 / lod;
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    // With odd-even filling, the area inside both circles is empty and only the band between them
    // is painted.
    ring.addEllipse(QPointF(0.0, 0.0), r + k, r + k);
    ring.addEllipse(QPointF(0.0, 0.0), r - k, r - k);
    QPainterPath gap;
    gap.addRect(QRectF(r - t, -t / 2.0, 2.0 * t, t));
    QPainterPath path = ring.subtracted(gap);
    // The arrow head sits in the gap, shifted inwards by g. With r = 100 and t = 20 its corners
    // are about (89.3, -10), (99.3, 10) and (109.3, -10), so it points towards positive y, the way
    // the angle grows.
    const double g = t / 30.0;
    QPainterPath arrow;
    arrow.moveTo(r - t / 2.0 - g, -t / 2.0);
    arrow.lineTo(r - g, t / 2.0);
    arrow.lineTo(r + t / 2.0 - g, -t / 2.0);
    arrow.closeSubpath();
    path = path.united(arrow);
    setPath(path);
}

void RotateWidget::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    // The zoom is taken from the painter, so a zoom change reaches the path at the next paint. The
    // tolerance keeps repaints at the same zoom from rebuilding it.
    const double lod = QStyleOptionGraphicsItem::levelOfDetailFromTransform(painter->worldTransform());
    if (std::fabs(lod - level_of_detail) > 1e-8) {
        level_of_detail = lod;
        rebuild_path();
    }
    QGraphicsPathItem::paint(painter, option, widget);
}

void RotateWidget::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    setBrush(handle_brush_colour(true));
    QGraphicsPathItem::hoverEnterEvent(event);
}

void RotateWidget::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    setBrush(handle_brush_colour(false));
    QGraphicsPathItem::hoverLeaveEvent(event);
}

void RotateWidget::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // The ring sits at the origin of the frame item, so its scene position is the frame centre.
    const QPointF pivot = scenePos();
    const QPointF pointer = event->scenePos();
    with_owner(link, [&](MoveRotateScalePMO* owner) {
        // Keeps the frame from jumping to the pointer at the press. With the frame at 0.5 and the
        // pointer at 0.2 radians, the offset is 0.3 for the whole drag.
        grab_offset = owner->inq_angle() - vector_angle(pointer - pivot);
    });
    event->accept();
}

void RotateWidget::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    const QPointF pivot = scenePos();
    const QPointF pointer = event->scenePos();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    with_owner(link, [&](MoveRotateScalePMO* owner) {
        // Passes the absolute pointer position rather than a step, so rounding does not add up
        // over a long drag.
        owner->rotate_frame_to(grab_offset, pointer, pivot, modifiers);
    });
}

void RotateWidget::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    event->accept();
}

// ---- ScaleWidget ----------------------------------------------------------------------------

bool ScaleWidget::in_move = false;

ScaleWidget::ScaleWidget(QGraphicsItem* parent, MoveRotateScalePMO* pmo, bool is_corner, int index)
    : QGraphicsRectItem(parent), pmo(pmo), link(pmo ? pmo->inq_frame_link() : nullptr), is_corner(is_corner),
      index(index)
{
    // The handle follows its parent's position but not its zoom or rotation, so it stays an
    // upright square on screen.
    setFlag(QGraphicsItem::ItemIgnoresTransformations);
    setAcceptHoverEvents(true);
    setBrush(handle_brush_colour(false));
    setPen(handle_pen());
    // Centred on the handle's own origin, so setPos puts its middle exactly on the corner or edge
    // point.
    setRect(QRectF(-5.0, -5.0, 10.0, 10.0));
    // Corners 0 and 2 are top left and bottom right on screen, edges 0 and 2 top and bottom, as
    // seen on an unturned frame.
    const bool even = (index % 2) == 0;
    if (is_corner)
        setCursor(even ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    else
        setCursor(even ? Qt::SizeVerCursor : Qt::SizeHorCursor);
}

void ScaleWidget::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    setBrush(handle_brush_colour(true));
    QGraphicsRectItem::hoverEnterEvent(event);
}

void ScaleWidget::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    setBrush(handle_brush_colour(false));
    QGraphicsRectItem::hoverLeaveEvent(event);
}

void ScaleWidget::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    event->accept();
}

void ScaleWidget::scale_by(const QPointF& delta)
{
    with_owner(link, [&](MoveRotateScalePMO* owner) {
        owner->scale_frame_by(delta.x(), delta.y(), is_corner, index);
    });
}

void ScaleWidget::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (in_move)
        return;
    in_move = true;
    // Clears the flag on every way out, exceptions included. It is created after the early return,
    // so a nested move that is dropped cannot clear the flag of the outer one.
    struct Reset {
        ~Reset() { ScaleWidget::in_move = false; }
    } reset;
    scale_by(event->scenePos() - event->lastScenePos());
}

void ScaleWidget::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    // Applies whatever distance remains since the last move event.
    scale_by(event->scenePos() - event->lastScenePos());
}

// ---- MoveRotateScaleWidget ------------------------------------------------------------------

MoveRotateScaleWidget::MoveRotateScaleWidget(QGraphicsItem* parent, MoveRotateScalePMO* pmo)
    : BaseMoveRotateScaleWidget(parent, pmo), rotate_handle(this, pmo)
{
    setCursor(Qt::ArrowCursor);
    for (int i = 0; i < 4; ++i) {
        corner_handles[i] = new ScaleWidget(this, pmo, true, i);
        edge_handles[i] = new ScaleWidget(this, pmo, false, i);
    }
}

// The ring is a member: it leaves the child list as it is destroyed, before
// the base deletes the handles.
MoveRotateScaleWidget::~MoveRotateScaleWidget() = default;

QRectF MoveRotateScaleWidget::boundingRect() const
{
    // Without a shape of its own, the item takes hits over this whole rectangle, so the body can
    // be dragged from anywhere inside that no handle or ring covers.
    return QRectF(-width / 2.0, -height / 2.0, width, height);
}

void MoveRotateScaleWidget::set_size(double w, double h)
{
    if (std::fabs(w - width) <= 1e-8 && std::fabs(h - height) <= 1e-8)
        return;
    // Must come before the size changes, because the scene still needs the old bounding rectangle.
    prepareGeometryChange();
    width = w;
    height = h;
    // For a frame of 300 by 200 the radius is 80, which leaves the ring inside the shorter side's
    // half of 100.
    rotate_handle.set_radius(0.4 * std::min(w, h));
    place_handles();
}

void MoveRotateScaleWidget::place_handles()
{
    const double hw = width / 2.0;
    const double hh = height / 2.0;
    // The order matches the operation's corner numbers, and edge i lies between corner i and the
    // next one. The handles send these indices with each drag.
    const QPointF corners[4] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
    const QPointF edges[4] = {{0.0, -hh}, {hw, 0.0}, {0.0, hh}, {-hw, 0.0}};
    for (int i = 0; i < 4; ++i) {
        corner_handles[i]->setPos(corners[i]);
        edge_handles[i]->setPos(edges[i]);
    }
}

void MoveRotateScaleWidget::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    QPen pen(QColor(0, 0, 0, 128), 2);
    pen.setCosmetic(true);
    // The default square cap would extend each line into the gaps.
    pen.setCapStyle(Qt::FlatCap);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    const double w = width;
    const double h = height;
    // Gaps where the handles sit: the handle's 10-unit square and its pen.
    const double c = static_cast<int>(corner_handles[0]->boundingRect().width());
    // The handle's rectangle with its pen is 11 wide, so at w = 200 the horizontal lines run from
    // -89 to -11 and from 11 to 89.
    const QLineF lines[8] = {
        {c - w / 2.0, -h / 2.0, -c, -h / 2.0}, {c, -h / 2.0, w / 2.0 - c, -h / 2.0},
        {c - w / 2.0, h / 2.0, -c, h / 2.0},   {c, h / 2.0, w / 2.0 - c, h / 2.0},
        {-w / 2.0, c - h / 2.0, -w / 2.0, -c}, {-w / 2.0, c, -w / 2.0, h / 2.0 - c},
        {w / 2.0, c - h / 2.0, w / 2.0, -c},   {w / 2.0, c, w / 2.0, h / 2.0 - c},
    };
    painter->drawLines(lines, 8);
    with_owner(link, [&](MoveRotateScalePMO* owner) { owner->paint_frame_decoration(painter, w, h); });
}

void MoveRotateScaleWidget::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // Accepting the press makes this item the mouse grabber, so the moves and the release come
    // here.
    event->accept();
}

void MoveRotateScaleWidget::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    const QPointF delta = event->scenePos() - event->lastScenePos();
    with_owner(link, [&](MoveRotateScalePMO* owner) { owner->move_frame_by(delta.x(), delta.y()); });
}

void MoveRotateScaleWidget::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    mouseMoveEvent(event);
}

// ---- PlaceHolderWidget -----------------------------------------------------------------------

PlaceHolderWidget::PlaceHolderWidget(QGraphicsItem* parent, MoveRotateScalePMO* pmo)
    : BaseMoveRotateScaleWidget(parent, pmo)
{
}

QRectF PlaceHolderWidget::boundingRect() const
{
    // Nothing is painted, but the rectangle still makes the item receive presses over the frame's
    // area.
    return QRectF(-width / 2.0, -height / 2.0, width, height);
}

void PlaceHolderWidget::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

void PlaceHolderWidget::set_size(double w, double h)
{
    if (std::fabs(w - width) <= 1e-8 && std::fabs(h - height) <= 1e-8)
        return;
    prepareGeometryChange();
    width = w;
    height = h;
}

void PlaceHolderWidget::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // The press goes on to the items beneath; the top-level item may select
    // the operation when it ends there.
    event->ignore();
    if (BaseTopLevelGraphicsItem* top = BaseTopLevelGraphicsItem::find_for(this))
        top->set_pending_selection(inq_pmo(), event);
}
