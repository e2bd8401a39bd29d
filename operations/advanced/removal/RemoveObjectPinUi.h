// RemoveObjectPinUi: one side of a warp pin of a source area, shown as a
// numbered pin image (warp_pin1.png to warp_pin4.png) whose bottom centre is
// the pin's point, the same size at every zoom. The destination pin stands
// on the blue piece, the source pin at its image on the red side.
//
// Dragging moves the pin half as far as the pointer (less twice the grab
// offset); the owner applies the move to what it shows and asks the
// operation for it. Once the owner is gone the pin ignores every event.
//
// Threads: the GUI thread, with the scene.
#pragma once

#include <QGraphicsPixmapItem>
#include <QPointer>

class RemoveObjectSourceAreaUi;

class RemoveObjectPinUi : public QGraphicsPixmapItem {
public:
    RemoveObjectPinUi(QGraphicsItem* parent, RemoveObjectSourceAreaUi* area_ui, int index, bool is_source);
    ~RemoveObjectPinUi() override;

    // Moves the item to the pin's point (through the transform on the
    // source side).
    void update_position();

    int inq_index() const { return index; }
    bool inq_is_source() const { return is_source; }
    // The resource name of the image of pin index (0 .. 3).
    static QString image_name(int index);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QPointer<RemoveObjectSourceAreaUi> area_ui;
    int index;
    bool is_source;
    QPointF press_scene_pos;
    QPointF press_pos;
    bool pressed = false;
};
