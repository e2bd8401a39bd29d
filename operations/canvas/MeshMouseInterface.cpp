/*
 * Builds, replaces and deletes the handles and lines of an operation, and passes parameter changes
 * on to the handles. The mutex in CanvasLink guards the item lists and the set of live items;
 * items and queued calls share that object, so it can outlast the operation. Deletion and
 * rebuilding are queued to the thread that made the items when called from another, while
 * update_handles reads the values where it is called and queues only the move.
 */
#include "operations/canvas/MeshMouseInterface.h"

#include "operations/canvas/MeshMouseInterfaceLink.h"
#include "operations/core/parameters/ParameterPoint.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QThread>

MeshMouseInterface::MeshMouseInterface(MetaPixelMapOperation* meta)
    : MouseInterface(meta), link(std::make_shared<CanvasLink>())
{
    link->owner = this;
}

MeshMouseInterface::~MeshMouseInterface()
{
    {
        // A queued rebuild checks owner under this same lock, so it either finishes first or finds
        // null.
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        link->owner = nullptr;
    }
    // Our own version: a derived class's override is already gone.
    MeshMouseInterface::create_canvas_items(nullptr);
}

std::recursive_mutex& MeshMouseInterface::inq_canvas_mutex()
{
    return link->mutex;
}

QString MeshMouseInterface::inq_edge_label(int)
{
    return QString();
}

double MeshMouseInterface::inq_scale_factor()
{
    return 1.0;
}

void MeshMouseInterface::create_canvas_items(QGraphicsItem* parent)
{
    if (!parent) {
        delete_canvas_items();
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    // With no live items left the build goes ahead, even though canvas_parent is still set.
    if (canvas_parent && !link->live.empty())
        return;
    // Items the canvas deleted with their parent leave only empty places.
    point_items.clear();
    edge_items.clear();
    OperationNet* net = inq_net();
    const int n = std::max(0, inq_n_points());
    point_items.resize(n);
    for (int i = 0; i < n; ++i) {
        ParameterPoint* parameter = inq_point_parameter(i);
        if (!parameter) {
            // The null keeps list positions equal to the operation's point numbers, which the edge
            // pairs use as indices.
            point_items[i] = nullptr;
            continue;
        }
        auto* point = new Point(parameter, parent, net);
        point->link = link;
        link->live.insert(point);
        point_items[i] = point;
    }
    const int m = std::max(0, inq_n_edges());
    edge_items.resize(m);
    for (int i = 0; i < m; ++i) {
        // Starting at -1 makes a pair that inq_edge leaves unset fail the check below. With four
        // points, the pair (3, 4) is skipped too.
        int a = -1;
        int b = -1;
        inq_edge(i, &a, &b);
        // A pair outside the points would leave a line with a dangling end.
        if (a < 0 || a >= n || b < 0 || b >= n || !point_items[a] || !point_items[b]) {
            edge_items[i] = nullptr;
            continue;
        }
        auto* edge = new Edge(point_items[a], point_items[b], parent, net, inq_edge_label(i));
        edge->link = link;
        link->live.insert(edge);
        point_items[a]->add_edge(edge, true);
        point_items[b]->add_edge(edge, false);
        edge_items[i] = edge;
    }
    canvas_parent = parent;
    canvas_thread = QThread::currentThread();
}

void MeshMouseInterface::delete_canvas_items()
{
    QVector<Point*> points;
    QVector<Edge*> edges;
    QThread* thread = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        // Emptied under the lock before anything is deleted, so update_handles on another thread
        // cannot pick up an item about to go.
        points.swap(point_items);
        edges.swap(edge_items);
        canvas_parent = nullptr;
        thread = canvas_thread;
        canvas_thread = nullptr;
    }
    if (points.isEmpty() && edges.isEmpty())
        return;
    std::shared_ptr<CanvasLink> shared = link;
    // Holds copies of the lists and of the shared link, not this, since it may run after the
    // operation is gone.
    auto destroy = [points, edges, shared] {
        // Only what the canvas has not deleted already.
        auto is_live = [&shared](const QGraphicsItem* item) {
            // Looks up the address alone and never reads through a pointer whose item may be gone.
            std::lock_guard<std::recursive_mutex> guard(shared->mutex);
            return item && shared->live.count(item) > 0;
        };
        // Lines go first, as they hold plain pointers to their points.
        for (Edge* edge : edges)
            if (is_live(edge))
                delete edge;
        for (Point* point : points)
            if (is_live(point))
                delete point;
    };
    // Items in a scene belong to the GUI thread: an operation destroyed on
    // the editor thread has them deleted there.
    QAbstractEventDispatcher* dispatcher =
        thread && thread != QThread::currentThread() ? QAbstractEventDispatcher::instance(thread) : nullptr;
    // On the items' own thread, or when the other thread has no dispatcher, they are deleted right
    // here.
    if (dispatcher)
        QMetaObject::invokeMethod(dispatcher, destroy, Qt::QueuedConnection);
    else
        destroy();
}

void MeshMouseInterface::rebuild_canvas_items()
{
    // Stays held across the delete and create calls below, which lock it again, so the mutex has
    // to be recursive.
    std::unique_lock<std::recursive_mutex> guard(link->mutex);
    if (!canvas_parent)
        return;
    if (canvas_thread && canvas_thread != QThread::currentThread()) {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(canvas_thread);
        if (!dispatcher)
            return;
        std::shared_ptr<CanvasLink> shared = link;
        QMetaObject::invokeMethod(
            dispatcher,
            [shared] {
                std::lock_guard<std::recursive_mutex> relock(shared->mutex);
                if (shared->owner)
                    shared->owner->rebuild_canvas_items();
            },
            Qt::QueuedConnection);
        return;
    }
    // Saved first, because the deletion resets canvas_parent to null.
    QGraphicsItem* parent = canvas_parent;
    create_canvas_items(nullptr);
    create_canvas_items(parent);
}

void MeshMouseInterface::update_handles(Parameter* changed)
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    for (Point* point : point_items) {
        if (!point || static_cast<Parameter*>(point->inq_parameter()) != changed)
            continue;
        // Read here, on the thread that changed the parameter; the handle
        // moves when the GUI thread runs the call.
        const ParameterPoint* parameter = point->inq_parameter();
        const QPointF value = parameter->inq_value();
        const int width = parameter->inq_reference_width();
        const int height = parameter->inq_reference_height();
        // Becomes null if the handle is deleted before the queued call runs.
        QPointer<Point> target(point);
        QMetaObject::invokeMethod(
            point,
            [target, value, width, height] {
                if (target)
                    target->move_to(value, width, height);
            },
            Qt::QueuedConnection);
    }
}
