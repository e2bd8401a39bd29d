// Work for the current canvas side of a make-selection operation, run on
// the side's own thread: at once when the caller is there, queued
// otherwise. Nothing happens when the link has no side of type Side, or
// when the side is deleted before the queued call runs.
#pragma once

#include "selection/SelectionCanvasLink.h"
#include "selection/SelectionCanvasSide.h"

#include <QMetaObject>
#include <QPointer>

#include <functional>
#include <memory>

template <class Side>
void call_canvas_side(const std::shared_ptr<SelectionCanvasLink>& link, std::function<void(Side*)> work)
{
    if (!link)
        return;
    QPointer<Side> target;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        target = dynamic_cast<Side*>(link->side);
    }
    if (!target)
        return;
    QMetaObject::invokeMethod(
        target.data(),
        [target, work] {
            if (target)
                work(target.data());
        },
        Qt::AutoConnection);
}
