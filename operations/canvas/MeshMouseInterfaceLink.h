// What the canvas items of one MeshMouseInterface share with it.
#pragma once

#include "operations/canvas/MeshMouseInterface.h"

#include <mutex>
#include <set>

struct MeshMouseInterface::CanvasLink {
    // Guards the operation's item lists and owner.
    std::recursive_mutex mutex;
    // Null once the operation is being destroyed.
    MeshMouseInterface* owner = nullptr;
    // The items not yet deleted: the canvas may delete them with their
    // parent before the operation does.
    std::set<const QGraphicsItem*> live;
};
