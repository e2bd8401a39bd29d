// RemoveObjectSourceAreaUi: one source area on the canvas, drawn from the
// copy the operation handed over: the red outline of the place it copies
// from (this item; its piece mapped vertex by vertex, curves left out), the
// blue dotted piece, the arrow from red to blue, and a pair of pins per warp
// pin.
//
// Dragging the red outline moves the copy source; dragging a pin moves it.
// Both change the copy at once, so the canvas follows the pointer, and send
// the change to the operation as a request.
//
// The outline, the arrow and the destination pins are children of the
// parent item, not of this one; the destructor deletes them, so no pin of a
// deleted source area is left on the canvas.
//
// Threads: the GUI thread, with the scene.
#pragma once

#include "operations/advanced/removal/RemoveObjectAreaCopy.h"

#include <QGraphicsPathItem>
#include <QObject>
#include <QPointer>

class RemoveObjectArrow;
class RemoveObjectDestAreaUi;
class RemoveObjectPinUi;

class RemoveObjectSourceAreaUi : public QObject, public QGraphicsPathItem {
public:
    RemoveObjectSourceAreaUi(const RemoveObjectSourceCopy& copy, QGraphicsItem* parent, RemoveObjectDestAreaUi* dest_ui,
                             RemoveObjectGestures* gestures, int area_index, int source_index, const QRectF& image_rect);
    ~RemoveObjectSourceAreaUi() override;

    const RemoveObjectSourceCopy& inq_copy() const { return copy; }
    int inq_source_index() const { return source_index; }

    void update_pin_uis();
    void update_geometry();
    void update_pin_positions();
    void update_arrow();
    // A pin dragged: the copy takes it (the source side fits the transform
    // again), the canvas follows, the operation is asked.
    void move_pin(int index, const QPointF& p, bool is_source);
    // A press and a release on one of this area's pins.
    void press_pin();
    void release_pin();
    void set_decorations_visible(bool visible);
    // The share of the copy source's box inside rect.
    float inq_fraction_inside(const QRectF& rect) const;

    QGraphicsPathItem* inq_outline() const { return outline; }
    RemoveObjectArrow* inq_arrow() const { return arrow; }
    const QList<RemoveObjectPinUi*>& inq_dest_pins() const { return dest_pins; }
    const QList<RemoveObjectPinUi*>& inq_source_pins() const { return source_pins; }

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    RemoveObjectSourceCopy copy;
    QPointer<RemoveObjectDestAreaUi> dest_ui;
    RemoveObjectGestures* gestures;
    int area_index;
    int source_index;
    QRectF image_rect;
    RemoveObjectArrow* arrow = nullptr;
    QGraphicsPathItem* outline = nullptr;
    QList<RemoveObjectPinUi*> dest_pins;
    QList<RemoveObjectPinUi*> source_pins;
    QPointF last_pos;
    bool dragging = false;
};

// The piece as the red side shows it: move-to and line-to elements mapped
// one by one through transform, curve elements left out.
QPainterPath map_piece_vertices(const QPainterPath& path, const QTransform& transform);
// The share of the transform's box of the piece that lies inside rect; 0
// for an empty box.
float source_fraction_inside(const RemoveObjectSourceCopy& copy, const QRectF& rect);
