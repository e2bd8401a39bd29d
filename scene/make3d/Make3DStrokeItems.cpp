#include "scene/make3d/Make3DStrokeItems.h"

#include <QAbstractEventDispatcher>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QPen>
#include <QThread>

Make3DStrokeItems::Make3DStrokeItems(QGraphicsItem* parent) : parent(parent) {}

Make3DStrokeItems::~Make3DStrokeItems()
{
    for (Items& s : strokes) {
        delete s.path;
        delete s.polygon;
        delete s.line;
    }
}

void Make3DStrokeItems::show(const std::vector<Make3DStrokeShape>& shapes)
{
    while (strokes.size() > shapes.size()) {
        Items& s = strokes.back();
        delete s.path;
        delete s.polygon;
        delete s.line;
        strokes.pop_back();
    }
    while (strokes.size() < shapes.size())
        strokes.push_back(Items{new QGraphicsPathItem(parent), new QGraphicsPolygonItem(parent),
                                new QGraphicsLineItem(parent)});
    for (size_t i = 0; i < shapes.size(); ++i) {
        const Make3DStrokeShape& shape = shapes[i];
        Items& s = strokes[i];
        QPen pen(QColor(255, 255, 255, shape.current ? 255 : 128));
        pen.setCosmetic(true);
        s.path->setPen(pen);
        s.polygon->setPen(pen);
        s.line->setPen(pen);
        s.path->setPath(shape.path);
        if (shape.has_normal) {
            s.polygon->setPolygon(shape.square);
            s.line->setLine(shape.line);
        }
    }
}

void Make3DStrokeItems::post(const std::shared_ptr<Make3DStrokeItems>& items, std::vector<Make3DStrokeShape> shapes)
{
    if (!items)
        return;
    if (items->thread() == QThread::currentThread()) {
        items->show(shapes);
        return;
    }
    // The link keeps the items alive until the call has run.
    std::shared_ptr<Make3DStrokeItems> keep = items;
    QMetaObject::invokeMethod(
        items.get(), [keep, shapes = std::move(shapes)] { keep->show(shapes); }, Qt::QueuedConnection);
}

void Make3DStrokeItems::release(std::shared_ptr<Make3DStrokeItems> items)
{
    if (!items)
        return;
    QThread* home = items->thread();
    if (home == QThread::currentThread())
        return;  // the last link goes here, on the items' thread
    // Items in a scene belong to the GUI thread: the last link is dropped
    // there.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(home)) {
        QMetaObject::invokeMethod(
            dispatcher, [keep = std::move(items)]() mutable { keep.reset(); }, Qt::QueuedConnection);
    }
}
