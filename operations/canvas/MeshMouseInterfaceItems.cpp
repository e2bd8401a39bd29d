// The handle and line items of MeshMouseInterface.
#include "operations/canvas/BaseTopLevelGraphicsItem.h"
#include "operations/canvas/MeshMouseInterface.h"
#include "operations/canvas/MeshMouseInterfaceLink.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/parameters/ParameterPoint.h"

#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPen>

#include <algorithm>
#include <cmath>

// One flag for all points. While one point carries out a move, mouseMoveEvent returns at once on
// whichever point receives it, so a nested move event cannot start a second write.
bool MeshMouseInterface::Point::in_move = false;

// ---- Point ---------------------------------------------------------------------------

MeshMouseInterface::Point::Point(ParameterPoint* parameter, QGraphicsItem* parent, OperationNet* net)
    : QGraphicsObject(parent), parameter(parameter), net(net)
{
    // The handle keeps its size on screen at every zoom, so the numbers in boundingRect and paint
    // are screen pixels, while pos() stays in the parent's coordinates.
    setFlag(QGraphicsItem::ItemIgnoresTransformations);
    // The painted handle is kept in a cache, so a change of look such as hovering shows only after
    // update().
    setCacheMode(QGraphicsItem::DeviceCoordinateCache);
    setAcceptHoverEvents(true);
    setZValue(1);
    // Read once here: a later change of the flag does not reach an existing point.
    restricted = parameter && parameter->inq_meta() && parameter->inq_meta()->flag;
    refresh_position();
}

MeshMouseInterface::Point::~Point()
{
    // The canvas may delete the items with their parent, in any order.
    for (const auto& pair : edges) {
        // The edge outlives this point for now. With its end nulled, its destructor and itemChange
        // skip the point instead of following a dead pointer.
        if (pair.first->first == this)
            pair.first->first = nullptr;
        if (pair.first->second == this)
            pair.first->second = nullptr;
    }
    if (!link)
        return;
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    // The slot in the owner's list is nulled rather than removed, so the indices of the other
    // points do not shift.
    link->live.erase(this);
    if (link->owner)
        std::replace(link->owner->point_items.begin(), link->owner->point_items.end(), this,
                     static_cast<Point*>(nullptr));
}

void MeshMouseInterface::Point::remove_edge(Edge* edge)
{
    // Runs from the back, so removeAt never shifts an entry that is still to be checked.
    for (int i = edges.size() - 1; i >= 0; --i)
        if (edges[i].first == edge)
            edges.removeAt(i);
}

QRectF MeshMouseInterface::Point::boundingRect() const
{
    // The disc reaches 7 pixels from the centre plus half a pixel of outline, so this box leaves a
    // margin of 5.5 around it.
    return QRectF(-13, -13, 26, 26);
}

void MeshMouseInterface::Point::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setBrush(QColor(255, 255, 255, hovered ? 255 : 128));
    painter->setPen(QPen(QColor(0, 0, 0, 128), 1));
    painter->drawEllipse(QRect(-7, -7, 14, 14));
}

// Asks the editor to change the parameter and does not move the item itself; that is done by
// move_to.
void MeshMouseInterface::Point::set_position(double x, double y)
{
    if (restricted) {
        // Keeps the point on the reference picture: with a width of 100, an x of 120 becomes 99
        // and an x of -3 becomes 0.
        x = std::min(std::max(x, 0.0), double(reference_width - 1));
        y = std::min(std::max(y, 0.0), double(reference_height - 1));
    }
    ThreadedOpNetEditor* editor = BaseTopLevelGraphicsItem::find_editor(this);
    if (!editor || !parameter || !link)
        return;
    {
        // The operation may be gone while its items wait for deletion.
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        if (!link->owner)
            return;
    }
    editor->begin_undo_group_named(QStringLiteral("Drag Point"));
    editor->set_point_parameter(parameter, x, y);
    editor->end_undo_group_named();
}

void MeshMouseInterface::Point::update_edges()
{
    for (const auto& pair : edges)
        update_edge_end(pair.first, pair.second);
}

void MeshMouseInterface::Point::add_edge(Edge* edge, bool first_end)
{
    // first_end records which end of the line this point holds. The end is set at once, so the
    // edge is right before the point first moves.
    edges.append(qMakePair(edge, first_end));
    update_edge_end(edge, first_end);
}

void MeshMouseInterface::Point::update_edge_end(Edge* edge, bool first_end)
{
    QLineF line = edge->line();
    // The line is in the edge's own coordinates and pos() in the parent's, so both items need the
    // same parent. With the point at (30, 10) and the edge dragged to (5, 0), the end is (25, 10).
    const QPointF end = pos() - edge->pos();
    if (first_end)
        line.setP1(end);
    else
        line.setP2(end);
    edge->setLine(line);
    edge->update_layout();
}

void MeshMouseInterface::Point::refresh_position()
{
    if (!parameter)
        return;
    move_to(parameter->inq_value(), parameter->inq_reference_width(), parameter->inq_reference_height());
}

void MeshMouseInterface::Point::move_to(const QPointF& position, int reference_width, int reference_height)
{
    // A size of at least 1 keeps the upper bound in set_position from going below 0.
    this->reference_width = std::max(1, reference_width);
    this->reference_height = std::max(1, reference_height);
    // The position has to be set before the edges are updated, because update_edge_end reads
    // pos().
    setPos(position);
    update_edges();
    if (BaseTopLevelGraphicsItem* top = BaseTopLevelGraphicsItem::find_for(this))
        top->handles_changed();
}

void MeshMouseInterface::Point::set_labels_visible(bool visible)
{
    for (const auto& pair : edges)
        if (pair.first->has_label())
            pair.first->set_label_visible(visible);
}

void MeshMouseInterface::Point::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
    set_labels_visible(false);
    hovered = true;
    update();
}

void MeshMouseInterface::Point::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    set_labels_visible(true);
    hovered = false;
    update();
}

void MeshMouseInterface::Point::mousePressEvent(QGraphicsSceneMouseEvent*)
{
    // Since the event is not ignored, Qt makes this item the mouse grabber, and the moves and the
    // release come here too.
    pressed = true;
}

void MeshMouseInterface::Point::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (!pressed || in_move)
        return;
    in_move = true;
    // The centre goes to the cursor: no offset is kept from the press.
    const QPointF target = mapToParent(mapFromScene(event->scenePos()));
    // The target is in the parent's coordinates, the same ones that move_to takes from the
    // parameter.
    set_position(target.x(), target.y());
    update_edges();
    in_move = false;
}

void MeshMouseInterface::Point::mouseReleaseEvent(QGraphicsSceneMouseEvent*)
{
    pressed = false;
}

// ---- Edge ----------------------------------------------------------------------------

namespace {

// Half the width, in screen pixels, of the band around a line that catches
// the mouse.
constexpr double edge_grab_half_width = 25.0;

} // namespace

MeshMouseInterface::Edge::Edge(Point* first, Point* second, QGraphicsItem* parent, OperationNet* net,
                               const QString& label_text)
    : QGraphicsLineItem(parent), first(first), second(second), net(net)
{
    // This pen draws nothing; the visible line is made of the two child items below, and shape()
    // supplies the area for the mouse.
    QPen grab_pen(Qt::NoPen);
    grab_pen.setWidth(50);
    grab_pen.setCosmetic(true);
    setPen(grab_pen);
    setAcceptHoverEvents(true);
    setFlag(QGraphicsItem::ItemIsMovable);
    // With this flag setPos reports to itemChange, through which a dragged edge takes its points
    // along.
    setFlag(QGraphicsItem::ItemSendsScenePositionChanges);

    // Children of equal Z are drawn in the order they were made, so the dark line, 5 wide, lies
    // under the light one, 2 wide, and shows as a rim.
    shadow_line = new QGraphicsLineItem(this);
    QPen shadow_pen(QColor(0, 0, 0, 128), 5, Qt::SolidLine);
    shadow_pen.setCosmetic(true);
    shadow_line->setPen(shadow_pen);
    light_line = new QGraphicsLineItem(this);
    update_pen();

    if (!label_text.isEmpty()) {
        // The anchor carries the position in picture coordinates. The texts under it ignore the
        // zoom, so their own transforms count in screen pixels.
        label_anchor = new QGraphicsLineItem(this);
        label_shadow = new QGraphicsTextItem(label_text, label_anchor);
        label = new QGraphicsTextItem(label_text, label_anchor);
        label->setDefaultTextColor(Qt::white);
        for (QGraphicsTextItem* text : {label, label_shadow}) {
            text->setFlag(QGraphicsItem::ItemIgnoresTransformations);
            QFont font = text->font();
            font.setPointSizeF(font.pointSizeF() * 1.5);
            text->setFont(font);
        }
        label->setZValue(1);
    }
    update_layout();
}

MeshMouseInterface::Edge::~Edge()
{
    // An end is null when its point was deleted first.
    if (first)
        first->remove_edge(this);
    if (second)
        second->remove_edge(this);
    if (!link)
        return;
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    link->live.erase(this);
    if (link->owner)
        std::replace(link->owner->edge_items.begin(), link->owner->edge_items.end(), this,
                     static_cast<Edge*>(nullptr));
}

QRectF MeshMouseInterface::Edge::boundingRect() const
{
    return shape().boundingRect();
}

QPainterPath MeshMouseInterface::Edge::shape() const
{
    // The pen draws nothing, so Qt's own shape of the line has no area; the
    // band is as wide on screen at every zoom.
    double scale = 1.0;
    if (QGraphicsScene* s = scene()) {
        const QList<QGraphicsView*> views = s->views();
        if (!views.isEmpty()) {
            // The root of the determinant is the zoom: at a zoom of 2 it is the root of 4, and the
            // band becomes 50 / 2 = 25 units wide, which is 50 pixels on screen.
            const QTransform t = views.first()->transform();
            scale = std::sqrt(std::abs(t.determinant()));
        }
    }
    // Written as a negation so that NaN, as well as a collapsed transform, falls back to 1.
    if (!(scale > 1e-9))
        scale = 1.0;
    QPainterPath path;
    path.moveTo(line().p1());
    path.lineTo(line().p2());
    QPainterPathStroker stroker;
    stroker.setWidth(2.0 * edge_grab_half_width / scale);
    // Flat ends stop the band at the points instead of letting it reach beyond them.
    stroker.setCapStyle(Qt::FlatCap);
    return stroker.createStroke(path);
}

void MeshMouseInterface::Edge::update_layout()
{
    const QLineF l = line();
    shadow_line->setLine(l);
    light_line->setLine(l);
    if (!label)
        return;
    const QRectF r = label->boundingRect();
    // The spot of the text that sits on the middle of the line: for a text box at 0, 0 of 60 by 30
    // it is (20, 20).
    const double ax = (2.0 * r.x() + r.width()) / 3.0;
    const double ay = 2.0 * (r.y() + r.height()) / 3.0;
    label_anchor->setTransform(QTransform::fromTranslate((l.p1().x() + l.p2().x()) * 0.5,
                                                         (l.p1().y() + l.p2().y()) * 0.5));
    const double angle = l.angle();
    // QLineF counts angles counter-clockwise and QTransform turns clockwise with y down, hence the
    // minus. The last call acts first on a point: the text is shifted to its spot, then turned.
    label->setTransform(QTransform().rotate(-angle).translate(-ax, -ay));
    // The shift by (1, 1) comes first in the chain and so acts last, which keeps the shadow one
    // pixel right and down at every angle.
    label_shadow->setTransform(QTransform().translate(1, 1).rotate(-angle).translate(-ax, -ay));
}

void MeshMouseInterface::Edge::update_pen()
{
    QPen pen(QColor(255, 255, 255, hovered ? 255 : 128), 2);
    pen.setCosmetic(true);
    light_line->setPen(pen);
}

void MeshMouseInterface::Edge::set_label_visible(bool visible)
{
    if (!label)
        return;
    label->setVisible(visible);
    label_shadow->setVisible(visible);
}

void MeshMouseInterface::Edge::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
    set_label_visible(false);
    hovered = true;
    update_pen();
}

void MeshMouseInterface::Edge::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    set_label_visible(true);
    hovered = false;
    update_pen();
}

QVariant MeshMouseInterface::Edge::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == QGraphicsItem::ItemPositionHasChanged) {
        // The edge keeps its dragged position and its line stays relative to it. A line from (0,
        // 0) to (10, 0) moved by (5, 0) sends its points to (5, 0) and (15, 0). When a point
        // follows, update_edge_end subtracts the position again and the line stays as it was.
        const QLineF l = line();
        const QPointF p1 = l.p1() + pos();
        const QPointF p2 = l.p2() + pos();
        if (first)
            first->set_position(p1.x(), p1.y());
        if (second)
            second->set_position(p2.x(), p2.y());
        update_layout();
    }
    return QGraphicsLineItem::itemChange(change, value);
}
