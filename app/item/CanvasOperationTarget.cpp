/*
 * Gives an operation without visible items a clickable area on the canvas, made of its filled
 * outline plus a margin that keeps the same width on screen at every zoom. set_scale turns that
 * margin into picture pixels, and boundingRect and shape both derive from it, so they change
 * together. A left press is left unaccepted and the operation is registered with the top-level
 * item as the pending selection.
 */
#include "app/item/CanvasOperationTarget.h"

#include "operations/canvas/BaseTopLevelGraphicsItem.h"
#include "operations/core/operation/PixelMapOperation.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainterPathStroker>

CanvasOperationTarget::CanvasOperationTarget(QGraphicsItem* parent, PixelMapOperation* op,
                                             const QPainterPath& outline, double scale)
    : QGraphicsItem(parent), op(op), outline(outline)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    set_scale(scale);
}

PixelMapOperation* CanvasOperationTarget::inq_operation() const
{
    // Null once the operation has been destroyed, since the pointer is guarded.
    return op.data();
}

void CanvasOperationTarget::set_scale(double scale)
{
    // At scale 2 the 8 screen pixels are 4 picture pixels, at 0.5 they are 16; a zero or negative
    // scale counts as 1.
    const double wanted = reach / (scale > 1e-9 ? scale : 1.0);
    if (wanted == scene_reach)
        return;
    prepareGeometryChange();
    scene_reach = wanted;
}

QRectF CanvasOperationTarget::boundingRect() const
{
    const double r = scene_reach;
    return outline.boundingRect().adjusted(-r, -r, r, r);
}

QPainterPath CanvasOperationTarget::shape() const
{
    QPainterPathStroker stroker;
    // The stroke is centred on the outline, so twice the reach gives the full reach on either
    // side. Round caps and joins stay within that distance, and so inside boundingRect; mitred
    // corners could stick out.
    stroker.setWidth(2.0 * scene_reach);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    QPainterPath filled = outline;
    filled.setFillRule(Qt::WindingFill);
    return filled.united(stroker.createStroke(outline));
}

void CanvasOperationTarget::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // The press goes on to the items beneath; it selects the operation when
    // it reaches the top-level item.
    event->ignore();
    if (BaseTopLevelGraphicsItem* top = BaseTopLevelGraphicsItem::find_for(this))
        top->set_pending_selection(op.data(), event);
}
