// Make3DStrokeItems: the canvas items of the Make 3D operation's lighting
// strokes, three per stroke (the path, a square across the stroke's end
// turned by its normal, and a line along the normal), under one parent item.
//
// The object lives on the GUI thread with the canvas scene, where it was
// made; the operation on the editor thread sends it what to show
// (Make3DStrokeItems::post), which runs queued on the GUI thread. Dropping
// the last link deletes the items there.
#pragma once

#include <QLineF>
#include <QObject>
#include <QPainterPath>
#include <QPolygonF>

#include <memory>
#include <mutex>
#include <vector>

class QGraphicsItem;
class QGraphicsLineItem;
class QGraphicsPathItem;
class QGraphicsPolygonItem;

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
    explicit Make3DStrokeItems(QGraphicsItem* parent);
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
    QGraphicsItem* parent;
    std::vector<Items> strokes;
};
