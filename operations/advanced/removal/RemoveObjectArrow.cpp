/*
 * Draws an arrow that spans two scene points while its head and line widths keep their size in
 * device pixels. Only the two ends are stored; paint has inq_shape work out the rest from the
 * painter's current transform, so a change of zoom leaves nothing to update.
 */
#include "operations/advanced/removal/RemoveObjectArrow.h"

#include <QPainter>
#include <QPen>

#include <cmath>

RemoveObjectArrow::RemoveObjectArrow(QGraphicsItem* parent) : QGraphicsItem(parent) {}

RemoveObjectArrow::~RemoveObjectArrow() = default;

void RemoveObjectArrow::set_points(const QPointF& f, const QPointF& t)
{
    // Must come before the ends change, as the scene still needs the old rectangle.
    prepareGeometryChange();
    from = f;
    to = t;
}

QRectF RemoveObjectArrow::boundingRect() const
{
    // The unit squares keep the rectangle from being empty when the ends are level: (0, 0) to
    // (100, 0) gives 101 x 1 and a margin of about 5.
    QRectF r = QRectF(from, QSizeF(1, 1)).united(QRectF(to, QSizeF(1, 1)));
    const double m = 0.05 * std::sqrt(r.width() * r.width() + r.height() * r.height());
    return r.adjusted(-m, -m, m, m);
}

bool RemoveObjectArrow::inq_shape(const QTransform& device, QLineF* shaft, QPolygonF* head) const
{
    // Whole device pixels, as the view maps scene points.
    const QPoint q1 = device.map(from).toPoint();
    const QPoint q2 = device.map(to).toPoint();
    const double dx = q2.x() - q1.x();
    const double dy = q2.y() - q1.y();
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0.0)
        return false;
    // With ends 100 units apart at half size, length is 50 and u is 2 units long, so the head
    // takes 20 units, or ten pixels.
    const QPointF u = (to - from) / length;  // one device pixel along the arrow
    const QPointF n = 4.0 * QPointF(-u.y(), u.x());
    const QPointF base = to - 10.0 * u;
    *head = QPolygonF({to, base + n, base - n});
    *shaft = QLineF(from, base);
    return true;
}

void RemoveObjectArrow::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setRenderHint(QPainter::Antialiasing, true);
    QLineF shaft;
    QPolygonF head;
    if (!inq_shape(painter->worldTransform(), &shaft, &head))
        return;
    QPen rim(QColor(0, 0, 0, 128), 4);
    rim.setCosmetic(true);
    painter->setPen(rim);
    painter->setBrush(Qt::NoBrush);
    painter->drawLine(shaft);
    rim.setWidth(2);
    painter->setPen(rim);
    painter->drawPolygon(head, Qt::OddEvenFill);
    QPen white(QColor(255, 255, 255), 2);
    white.setCosmetic(true);
    painter->setPen(white);
    painter->drawLine(shaft);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(255, 255, 255));
    painter->drawPolygon(head, Qt::OddEvenFill);
}
