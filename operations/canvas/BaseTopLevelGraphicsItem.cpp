/*
 * Turns a mouse press that a child item ignored into the selected signal of the operation the
 * child named. The child stores operation and event through set_pending_selection and then ignores
 * the press; when Qt passes the same event up to this item, mousePressEvent matches the two and
 * emits. The static finders climb from an item to this top-level item and its editor.
 */
#include "operations/canvas/BaseTopLevelGraphicsItem.h"

#include "operations/core/operation/PixelMapOperation.h"

#include <QGraphicsSceneMouseEvent>
#include <QWindow>

BaseTopLevelGraphicsItem::BaseTopLevelGraphicsItem(QGraphicsItem* parent) : QGraphicsObject(parent) {}

BaseTopLevelGraphicsItem::~BaseTopLevelGraphicsItem() = default;

void BaseTopLevelGraphicsItem::set_pending_selection(PixelMapOperation* operation, QGraphicsSceneMouseEvent* event)
{
    pending_operation = operation;
    pending_event = event;
}

void BaseTopLevelGraphicsItem::set_host_window(QWindow* window)
{
    host_window = window;
}

QWindow* BaseTopLevelGraphicsItem::inq_host_window() const
{
    return host_window.data();
}

BaseTopLevelGraphicsItem* BaseTopLevelGraphicsItem::find_for(QGraphicsItem* item)
{
    if (!item)
        return nullptr;
    QGraphicsObject* top = item->topLevelItem()->toGraphicsObject();
    return top ? qobject_cast<BaseTopLevelGraphicsItem*>(top) : nullptr;
}

ThreadedOpNetEditor* BaseTopLevelGraphicsItem::find_editor(QGraphicsItem* item)
{
    BaseTopLevelGraphicsItem* top = find_for(item);
    return top ? top->inq_editor() : nullptr;
}

void BaseTopLevelGraphicsItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    PixelMapOperation* operation = pending_operation.data();
    const bool is_pending = event && event == pending_event && operation;
    // Both fields are cleared before the signal, so a press handled from within a slot starts with
    // no selection pending.
    pending_operation.clear();
    pending_event = nullptr;
    if (is_pending)
        emit operation->selected(operation);
    else if (event)
        event->ignore();
}

void BaseTopLevelGraphicsItem::mouseReleaseEvent(QGraphicsSceneMouseEvent*) {}
