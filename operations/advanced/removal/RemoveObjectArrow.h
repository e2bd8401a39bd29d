// RemoveObjectArrow: the white arrow from the centre of a red copy source to
// the centre of the blue piece it fills. Its head is ten screen pixels long
// and eight wide at every zoom; ends that meet on one device pixel draw
// nothing.
//
// Threads: the GUI thread, with the scene.
#pragma once

#include <QGraphicsItem>

class RemoveObjectArrow : public QGraphicsItem {
public:
    explicit RemoveObjectArrow(QGraphicsItem* parent);
    ~RemoveObjectArrow() override;

    void set_points(const QPointF& from, const QPointF& to);
    QPointF inq_from() const { return from; }
    QPointF inq_to() const { return to; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // The shaft and head in item coordinates when drawn through device
    // (item to device pixels); false when the ends fall on one pixel.
    bool inq_shape(const QTransform& device, QLineF* shaft, QPolygonF* head) const;

private:
    QPointF from;
    QPointF to;
};
