// A container locked for the length of a scope, as the operations' compute
// paths hold their input views and output areas.
#pragma once

#include "pixelmaps/containers/PixelMapContainerBase.h"

class ZGeneralPixelMap;

// Locks a container for the scope (refreshing it first unless asked not to);
// unlocks on every way out. A null holder gives a null map.
class HeldMap {
public:
    explicit HeldMap(PixelMapContainerBase* holder, bool refresh = true)
        : holder(holder), map(holder ? (refresh ? holder->lock() : holder->lock_without_refresh()) : nullptr)
    {
    }
    ~HeldMap()
    {
        if (holder)
            holder->unlock();
    }
    HeldMap(const HeldMap&) = delete;
    HeldMap& operator=(const HeldMap&) = delete;

    PixelMapContainerBase* holder;
    ZGeneralPixelMap* map;
};
