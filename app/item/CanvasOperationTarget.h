// CanvasOperationTarget: the stand-in on the canvas for an operation whose
// items are not shown (its tool is not open). It draws nothing; a press
// inside its outline is passed on to the top-level item, which turns it
// into the operation's selected signal: the canvas then opens the
// operation. The outline is level-0 picture pixels, the scene's
// coordinates; lines and single handles are widened so that a click a few
// screen pixels beside them still counts, at every zoom.
//
// GUI thread. The operation is only named, never read.
#pragma once

#include <QGraphicsItem>
#include <QPainterPath>
#include <QPointer>

class PixelMapOperation;

class CanvasOperationTarget : public QGraphicsItem {
public:
    // How far beside a line or a handle a click still counts, in screen pixels.
    static constexpr double reach = 8.0;

    // scale: screen pixels per picture pixel of the view it is shown in.
    CanvasOperationTarget(QGraphicsItem* parent, PixelMapOperation* op, const QPainterPath& outline, double scale);

    PixelMapOperation* inq_operation() const;
    const QPainterPath& inq_outline() const { return outline; }
    // The view's zoom changed: the reach around lines and handles follows
    // (the scene is told before the item's rectangle changes).
    void set_scale(double scale);

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QPointer<PixelMapOperation> op;
    QPainterPath outline;
    // The reach in picture pixels at the view's zoom.
    double scene_reach = reach;
};
