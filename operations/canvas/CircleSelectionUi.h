// CircleSelectionUi: the canvas item of one circle whose centre, radius and
// (optionally) soft edge are operation parameters. It draws the circle with
// a shadowed outline, an inner circle for the soft edge and optionally a
// trash-can button; hovering shows move and resize cursors; dragging moves
// the centre or changes the radius or the softness.
//
// Threads: the item lives on the GUI thread. Its drags go to the editor
// thread as requests through the editor interface of the canvas's top-level
// item. update_geometry may be called on the editor thread after a
// parameter change: it reads the parameters there and the item takes the
// new geometry when the GUI thread runs the queued call; the drags work on
// that copy, so the GUI thread never reads a parameter or a picture of the
// net after construction. The owner keeps the item from being deleted while
// it calls update_geometry on another thread (MeshMouseInterface owners hold
// their canvas lock for both).
#pragma once

#include "foundation/math/ZIntRect.h"

#include <QGraphicsObject>
#include <QPixmap>

class CircleDeleter;
class ParameterPixels;
class ParameterPoint;
class ZVirtualGeneralPixelMap;
template <typename T>
class ParameterTyped;

class CircleSelectionUi : public QGraphicsObject {
public:
    enum Part { PART_NONE = 0, PART_MOVE = 1, PART_RADIUS = 2, PART_SOFTNESS = 3 };

    // softness, deleter: may be null. whole_disc: the whole disc catches the
    // mouse, not only a ring at the edge. width_flag: the radius percentage
    // is of the reference picture's width, else of its height.
    CircleSelectionUi(QGraphicsItem* parent, ParameterPoint* centre, ParameterPixels* radius,
                      ParameterTyped<float>* softness, ZVirtualGeneralPixelMap* reference, int index,
                      CircleDeleter* deleter, bool whole_disc, bool width_flag);
    ~CircleSelectionUi() override;

    // Takes the centre, radius and softness anew (see Threads).
    void update_geometry();
    // The integer square the circle covers, one pixel beyond it; owners
    // redraw their selection there before and after a change.
    ZIntRect inq_affected_rect() const { return affected_rect; }

    double inq_radius() const { return radius_pixels; }
    // max(r / 10, 3): the half width of the rings that catch the mouse.
    double inq_ring_tolerance() const;
    // (1 - softness) x r with a softness parameter, else 0.
    double inq_inner_radius() const;
    Part inq_part() const { return part; }
    Part hit_test(const QPointF& scene_pos) const;
    // The trash-can icon and its frame in item coordinates, placed at a
    // fixed pixel size above and left of the circle in the first view;
    // false (and empty rectangles) when the item is in no viewed scene.
    bool trash_can_rects(QRectF& icon, QRectF& frame) const;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    struct Geometry {
        QPointF centre;
        double radius = 0.0;
        double softness = 0.0;
        int reference_width = 0;
        int reference_height = 0;
    };
    Geometry read_geometry() const;
    void apply_geometry(const Geometry& geometry);

    ParameterPoint* centre;
    ParameterPixels* radius;
    ParameterTyped<float>* softness;
    ZVirtualGeneralPixelMap* reference;
    ZIntRect affected_rect;
    double radius_pixels = 0.0;
    QPixmap trash_can;
    CircleDeleter* deleter;
    int index;
    bool whole_disc;
    bool width_flag;
    Part part = PART_NONE;
    // The last values taken from the parameters.
    double softness_value = 0.0;
    int reference_width = 0;
    int reference_height = 0;
};
