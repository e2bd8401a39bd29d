// MeshMouseInterface: the base of the operations whose point parameters the
// user drags on the picture (crop corners, gradient and shape ends, merge
// offset, straighten lines). A derived operation answers which
// ParameterPoints are handles and which pairs of them are joined by lines;
// the base owns the on-canvas items: one Point handle per point and one Edge
// line per pair, created under a parent item of the canvas.
//
// Threads. The items live on the GUI thread with the canvas scene; the
// operation and its parameters belong to the editor thread.
// - create_canvas_items and rebuild_canvas_items run on the GUI thread
//   (rebuild_canvas_items called elsewhere queues itself there).
// - Dragging a Point or an Edge never touches the net: the new point goes to
//   the editor thread as a request, bracketed as the undo group
//   "Drag Point", through the editor interface of the canvas's top-level
//   item (BaseTopLevelGraphicsItem).
// - The handle moves only when the parameter has changed: update_handles,
//   called on the editor thread by every parameter change, reads the new
//   value there and sends it to the handle through a queued call, which
//   moves the handle and its lines on the GUI thread.
// The item lists are guarded, so update_handles on the editor thread and
// create_canvas_items on the GUI thread may run at once.
#pragma once

#include "operations/canvas/MouseInterface.h"

#include <QGraphicsLineItem>
#include <QGraphicsObject>
#include <QPainterPath>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QString>
#include <QVector>

#include <memory>
#include <mutex>

class OperationNet;
class ParameterPoint;
class QGraphicsTextItem;
class QThread;

class MeshMouseInterface : public MouseInterface {
    Q_OBJECT

public:
    class Edge;
    // What the items of one operation share with it: the lock over the item
    // lists and whether the operation still exists (items that outlive it,
    // waiting for their deletion on the GUI thread, send nothing).
    struct CanvasLink;

    // A round handle of one point parameter. Constant size on screen; the
    // whole 26 x 26 square around it catches the mouse.
    class Point : public QGraphicsObject {
    public:
        enum { Type = QGraphicsItem::UserType + 1 };

        Point(ParameterPoint* parameter, QGraphicsItem* parent, OperationNet* net);
        ~Point() override;

        int type() const override { return Type; }
        QRectF boundingRect() const override;
        void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

        // The edit entry: (x, y) in the parent's coordinates, clamped to the
        // reference picture when the parameter's metadata restricts it, is
        // sent to the editor as one "Drag Point" group. The handle does not
        // move here.
        void set_position(double x, double y);
        // Re-attaches the ends of every attached line to the handle.
        void update_edges();
        void add_edge(Edge* edge, bool first_end);
        void update_edge_end(Edge* edge, bool first_end);
        // Moves the handle to its parameter's value, read on the calling
        // thread (the items read it once when they are made).
        void refresh_position();
        // Moves the handle to a value read on the editor thread, with the
        // reference size that clamps later drags; tells the top-level item.
        void move_to(const QPointF& position, int reference_width, int reference_height);

        ParameterPoint* inq_parameter() const { return parameter; }
        OperationNet* inq_net() const { return net; }
        bool is_hovered() const { return hovered; }
        bool is_pressed() const { return pressed; }
        const QList<QPair<Edge*, bool>>& inq_edges() const { return edges; }

    protected:
        void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
        void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
        void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
        void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
        void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

    private:
        friend class MeshMouseInterface;
        friend class Edge;
        void set_labels_visible(bool visible);
        void remove_edge(Edge* edge);

        QList<QPair<Edge*, bool>> edges;
        ParameterPoint* parameter;
        OperationNet* net;
        bool hovered = false;
        bool pressed = false;
        int reference_width = 1;
        int reference_height = 1;
        bool restricted = false;
        std::shared_ptr<CanvasLink> link;
        // One flag for every handle: while one move is handled, moves of
        // every handle are ignored.
        static bool in_move;
    };

    // A line between two handles, drawn as a light line over a dark shadow,
    // optionally labelled along its middle. Dragging it moves both ends.
    class Edge : public QGraphicsLineItem {
    public:
        enum { Type = QGraphicsItem::UserType + 2 };

        Edge(Point* first, Point* second, QGraphicsItem* parent, OperationNet* net, const QString& label);
        ~Edge() override;

        int type() const override { return Type; }
        // The band around the line that catches the mouse, 50 screen pixels
        // wide at every zoom (the line's own pen draws nothing).
        QRectF boundingRect() const override;
        QPainterPath shape() const override;
        // Copies the line to the two drawn lines and places the label.
        void update_layout();
        void update_pen();
        void set_label_visible(bool visible);

        Point* inq_first() const { return first; }
        Point* inq_second() const { return second; }
        bool is_hovered() const { return hovered; }
        bool has_label() const { return label != nullptr; }
        QGraphicsTextItem* inq_label() const { return label; }
        QGraphicsTextItem* inq_label_shadow() const { return label_shadow; }
        QGraphicsLineItem* inq_light_line() const { return light_line; }
        QGraphicsLineItem* inq_shadow_line() const { return shadow_line; }

    protected:
        void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
        void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
        QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

    private:
        friend class MeshMouseInterface;
        friend class Point;

        Point* first;
        Point* second;
        OperationNet* net;
        bool hovered = false;
        QGraphicsLineItem* shadow_line;
        QGraphicsLineItem* light_line;
        QGraphicsTextItem* label = nullptr;
        QGraphicsTextItem* label_shadow = nullptr;
        QGraphicsLineItem* label_anchor = nullptr;
        std::shared_ptr<CanvasLink> link;
    };

    explicit MeshMouseInterface(MetaPixelMapOperation* meta);
    ~MeshMouseInterface() override;

    // parent non-null: builds the items once (ignored while items exist);
    // null: deletes them.
    void create_canvas_items(QGraphicsItem* parent) override;
    // Moves the handles bound to the changed parameter (queued to the GUI
    // thread).
    void update_handles(Parameter* changed) override;
    // Deletes the items and makes them again under the same parent, asking
    // the counts and pairs anew; nothing without a parent.
    void rebuild_canvas_items();

    virtual int inq_n_points() = 0;
    virtual ParameterPoint* inq_point_parameter(int i) = 0;
    virtual int inq_n_edges() = 0;
    virtual void inq_edge(int i, int* first, int* second) = 0;
    virtual QString inq_edge_label(int i);
    virtual double inq_scale_factor();

    // The items while they exist (GUI thread).
    const QVector<Point*>& inq_point_items() const { return point_items; }
    const QVector<Edge*>& inq_edge_items() const { return edge_items; }
    QGraphicsItem* inq_canvas_parent() const { return canvas_parent; }

protected:
    // The lock over the canvas items. A derived operation that keeps items
    // of its own (the gradient's circle) holds it while it makes, deletes or
    // updates them, since update_handles runs on the editor thread while
    // create_canvas_items runs on the GUI thread.
    std::recursive_mutex& inq_canvas_mutex();

    QVector<Point*> point_items;
    QVector<Edge*> edge_items;
    QGraphicsItem* canvas_parent = nullptr;

private:
    void delete_canvas_items();

    std::shared_ptr<CanvasLink> link;
    QThread* canvas_thread = nullptr;
};
