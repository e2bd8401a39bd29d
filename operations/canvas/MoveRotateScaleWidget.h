// The canvas items of a move/rotate/scale frame (MoveRotateScalePMO).
//
// The frame item sits at the frame centre, turned by the frame angle, so
// its own coordinates have the origin at the centre and the axes along the
// frame's edges. MoveRotateScaleWidget is the visible frame: thin lines with
// gaps for eight square scale handles (ScaleWidget, four on the corners and
// four on the edges) and a rotation ring (RotateWidget) about the centre.
// PlaceHolderWidget is an invisible stand-in that lets clicks through.
//
// The items keep no frame state but their size: every drag goes to the
// operation, which changes its frame, writes the corners and moves, turns
// and resizes the items. Dragging the body moves the frame, a handle scales
// it, the ring turns it; each mouse move and each release of a move or
// scale drag is one step.
#pragma once

#include <QGraphicsItem>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QPainterPath>

#include "operations/canvas/MoveRotateScalePMO.h"

#include <memory>

class BaseMoveRotateScaleWidget : public QGraphicsItem {
public:
    BaseMoveRotateScaleWidget(QGraphicsItem* parent, MoveRotateScalePMO* pmo);
    ~BaseMoveRotateScaleWidget() override;

    virtual void set_size(double width, double height) = 0;

    // The operation, null once it is gone (an item waiting for its deletion
    // on the GUI thread then sends nothing).
    MoveRotateScalePMO* inq_pmo() const;

protected:
    MoveRotateScalePMO* pmo;
    std::shared_ptr<MoveRotateScalePMO::FrameLink> link;
};

// A rotation ring about the frame centre, 2 x 3 screen pixels wide, with a
// gap and an arrow head where it crosses the frame's x axis.
class RotateWidget : public QGraphicsPathItem {
public:
    RotateWidget(QGraphicsItem* parent, MoveRotateScalePMO* pmo);

    void set_radius(double r);
    double inq_radius() const { return radius; }
    double inq_level_of_detail() const { return level_of_detail; }
    double inq_grab_offset() const { return grab_offset; }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void rebuild_path();

    double radius = 0.0;
    double level_of_detail = 1.0;
    double grab_offset = 0.0;
    MoveRotateScalePMO* pmo;
    std::shared_ptr<MoveRotateScalePMO::FrameLink> link;
};

// A 10 x 10 square handle of constant size on screen on a corner or an edge.
class ScaleWidget : public QGraphicsRectItem {
public:
    ScaleWidget(QGraphicsItem* parent, MoveRotateScalePMO* pmo, bool is_corner, int index);

    bool inq_is_corner() const { return is_corner; }
    int inq_index() const { return index; }

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void scale_by(const QPointF& delta);

    MoveRotateScalePMO* pmo;
    std::shared_ptr<MoveRotateScalePMO::FrameLink> link;
    bool is_corner;
    int index;
    // One flag for every scale handle: while one move is handled, further
    // moves of any handle are dropped.
    static bool in_move;
};

class MoveRotateScaleWidget : public BaseMoveRotateScaleWidget {
public:
    MoveRotateScaleWidget(QGraphicsItem* parent, MoveRotateScalePMO* pmo);
    ~MoveRotateScaleWidget() override;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    void set_size(double width, double height) override;

    double inq_width() const { return width; }
    double inq_height() const { return height; }
    RotateWidget* inq_rotate_handle() { return &rotate_handle; }
    ScaleWidget* inq_corner_handle(int i) const { return corner_handles[i]; }
    ScaleWidget* inq_edge_handle(int i) const { return edge_handles[i]; }

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void place_handles();

    RotateWidget rotate_handle;
    ScaleWidget* corner_handles[4];
    ScaleWidget* edge_handles[4];
    double width = 0.0;
    double height = 0.0;
};

class PlaceHolderWidget : public BaseMoveRotateScaleWidget {
public:
    PlaceHolderWidget(QGraphicsItem* parent, MoveRotateScalePMO* pmo);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    void set_size(double width, double height) override;

    double inq_width() const { return width; }
    double inq_height() const { return height; }

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

private:
    double width = 0.0;
    double height = 0.0;
};
