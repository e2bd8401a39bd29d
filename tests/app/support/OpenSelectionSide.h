// The drawing method's canvas side of the selection open on a canvas (a
// LassoDisplay, BrushDisplay or PolygonDisplay): a method chosen in the
// Selections panel takes the pointer only once the editor thread has put
// its side in place, so a test waits for that side before it draws.
#pragma once

#include "app/item/QmlCanvasItem.h"
#include "selection/MakeSelectionOp.h"
#include "selection/SelectionCanvasLink.h"

#include <memory>
#include <mutex>

// The open selection's side when it is a T; null while none is open or its
// side is another method's.
template <typename T>
T* open_selection_side(const QmlCanvasItem* canvas)
{
    auto* stage = qobject_cast<MakeSelectionOp*>(canvas->inq_open_tool());
    if (!stage)
        return nullptr;
    std::shared_ptr<SelectionCanvasLink> link = stage->inq_canvas_link();
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return dynamic_cast<T*>(link->side);
}
