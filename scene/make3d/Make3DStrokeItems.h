// Make3DStrokeItems: the canvas items of the Make 3D operation's lighting
// strokes, three per stroke (the path, a square across the stroke's end
// turned by its normal, and a line along the normal), under one item that
// covers the parent item and takes the pointer over it.
//
// The object lives on the GUI thread with the canvas scene, where it was
// made; the operation on the editor thread sends it what to show
// (Make3DStrokeItems::post), which runs queued on the GUI thread. Dropping
// the last link deletes the items there.
#pragma once

#include <QLineF>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QPolygonF>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class QGraphicsItem;
class QGraphicsObject;
class QGraphicsLineItem;
class QGraphicsPathItem;
class QGraphicsPolygonItem;

class Make3DOp;

// The pointer events the items caught, copied for the operation on the
// editor thread (Make3DOp::run_mouse_requests), and the operation they go
// to: null once it is gone.
struct Make3DMouseRequests {
    enum Kind { press, move, release, hover };
    struct Event {
        Kind kind;
        double x;
        double y;
    };
    std::mutex mutex;
    Make3DOp* op = nullptr;
    std::deque<Event> events;
};

// What one stroke's items show.
struct Make3DStrokeShape {
    QPainterPath path;
    // With has_normal false the square and the line keep their geometry.
    bool has_normal = false;
    QPolygonF square;
    QLineF line;
    bool current = false;
};

class Make3DStrokeItems : public QObject {
    Q_OBJECT

public:
    // requests: where the pointer events over the parent go.
    Make3DStrokeItems(QGraphicsItem* parent, std::shared_ptr<Make3DMouseRequests> requests);
    ~Make3DStrokeItems() override;

    // GUI thread: items for every shape (made as needed, the extra ones
    // deleted), in list order.
    void show(const std::vector<Make3DStrokeShape>& shapes);
    int inq_n_strokes() const { return int(strokes.size()); }
    QGraphicsPathItem* inq_path_item(int i) const { return strokes[size_t(i)].path; }
    QGraphicsPolygonItem* inq_polygon_item(int i) const { return strokes[size_t(i)].polygon; }
    QGraphicsLineItem* inq_line_item(int i) const { return strokes[size_t(i)].line; }

    // Any thread: show runs on the items' thread with the shapes (at once
    // when called there).
    static void post(const std::shared_ptr<Make3DStrokeItems>& items, std::vector<Make3DStrokeShape> shapes);
    // Any thread: drops the link; the items go on their own thread.
    static void release(std::shared_ptr<Make3DStrokeItems> items);

private:
    struct Items {
        QGraphicsPathItem* path = nullptr;
        QGraphicsPolygonItem* polygon = nullptr;
        QGraphicsLineItem* line = nullptr;
    };
    // Takes the pointer over the parent and holds the stroke items; gone
    // with the parent when the canvas drops it first.
    QPointer<QGraphicsObject> catcher;
    std::vector<Items> strokes;
};
