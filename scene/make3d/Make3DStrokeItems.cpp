/*
 * Carries pointer events from the canvas to the operation and stroke shapes back to the canvas,
 * across two threads. An invisible item over the parent puts each event into a shared queue and
 * asks the canvas's editor to run the operation's handler. In the other direction, post brings a
 * full list of shapes to the items' own thread, where show matches the graphics items to it. The
 * stroke items are children of the invisible item, so they share its coordinates and are deleted
 * with it.
 */
#include "scene/make3d/Make3DStrokeItems.h"

#include "operations/canvas/BaseTopLevelGraphicsItem.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "scene/make3d/Make3DOp.h"

#include <QAbstractEventDispatcher>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QPen>
#include <QThread>

namespace {

// Covers the parent and turns the pointer over it into requests for the
// operation, run on the editor thread through the canvas's editor.
class PointerCatcher : public QGraphicsObject {
public:
    // Graphics items get no hover events unless they ask for them, and without them strokes could
    // be neither picked nor aimed with the button up.
    PointerCatcher(QGraphicsItem* parent, std::shared_ptr<Make3DMouseRequests> requests)
        : QGraphicsObject(parent), requests(std::move(requests))
    {
        setAcceptHoverEvents(true);
        setAcceptedMouseButtons(Qt::LeftButton);
    }
    QRectF boundingRect() const override { return parentItem() ? parentItem()->boundingRect() : QRectF(); }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

protected:
    // The event is not ignored, so this item becomes the mouse grabber and also receives the moves
    // and the release of the drag.
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override { send(Make3DMouseRequests::press, event->pos()); }
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override { send(Make3DMouseRequests::move, event->pos()); }
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override
    {
        send(Make3DMouseRequests::release, event->pos());
    }
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override { send(Make3DMouseRequests::hover, event->pos()); }

private:
    void send(Make3DMouseRequests::Kind kind, const QPointF& p)
    {
        // With no editor to run the handler the event is dropped.
        ThreadedOpNetEditor* editor = BaseTopLevelGraphicsItem::find_editor(this);
        if (!editor)
            return;
        std::lock_guard<std::mutex> guard(requests->mutex);
        // The lock is held from this test until the call is queued, so op cannot be cleared in
        // between by code that takes the same mutex. The event is stored first, so the queued call
        // finds it.
        if (!requests->op)
            return;
        requests->events.push_back({kind, p.x(), p.y()});
        editor->queue_invoke(requests->op, "run_mouse_requests", false);
        editor->request_render();
    }
    std::shared_ptr<Make3DMouseRequests> requests;
};

}  // namespace

Make3DStrokeItems::Make3DStrokeItems(QGraphicsItem* parent, std::shared_ptr<Make3DMouseRequests> requests)
    : catcher(new PointerCatcher(parent, std::move(requests)))
{
}

Make3DStrokeItems::~Make3DStrokeItems()
{
    // The stroke items go with it.
    delete catcher.data();
}

void Make3DStrokeItems::show(const std::vector<Make3DStrokeShape>& shapes)
{
    // The parent has deleted the catcher and the stroke items with it, so the pointers left here
    // are dangling and are forgotten, not deleted.
    if (!catcher) {
        strokes.clear();
        return;
    }
    QGraphicsItem* parent = catcher.data();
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
        // The receiver is the thread's dispatcher and not the items, as this call may destroy
        // them. A queued post may still hold a link; the items then go when that one has run.
        QMetaObject::invokeMethod(
            dispatcher, [keep = std::move(items)]() mutable { keep.reset(); }, Qt::QueuedConnection);
    }
}
