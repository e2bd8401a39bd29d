/*
 * Pairs one lock() on a pixel map container with one unlock(): the constructor takes the lock,
 * moves hand it on by emptying the source, and reset() gives it back.
 */
#include "operations/core/net/LockedPixelMap.h"

#include "pixelmaps/containers/PixelMapContainerBase.h"

#include <memory>
#include <utility>

LockedPixelMap::LockedPixelMap(PixelMapContainerBase* holder_to_lock, bool owns)
{
    if (!holder_to_lock)
        return;
    // Deletes an owned holder on the early return and when lock() throws; release() below ends
    // that duty once the handle's fields are set.
    std::unique_ptr<PixelMapContainerBase> owned(owns ? holder_to_lock : nullptr);
    // A lock that throws is not counted; a null map means nothing was
    // locked (a wrapper without a holder behind it).
    ZGeneralPixelMap* locked = holder_to_lock->lock();
    if (!locked)
        return;
    holder = holder_to_lock;
    map = locked;
    owns_holder = owns;
    owned.release();
}

LockedPixelMap::~LockedPixelMap()
{
    reset();
}

LockedPixelMap::LockedPixelMap(LockedPixelMap&& other) noexcept
    : holder(std::exchange(other.holder, nullptr)),
      map(std::exchange(other.map, nullptr)),
      owns_holder(std::exchange(other.owns_holder, false))
{
}

LockedPixelMap& LockedPixelMap::operator=(LockedPixelMap&& other) noexcept
{
    if (this != &other) {
        reset();
        holder = std::exchange(other.holder, nullptr);
        map = std::exchange(other.map, nullptr);
        owns_holder = std::exchange(other.owns_holder, false);
    }
    return *this;
}

void LockedPixelMap::reset()
{
    // The fields are emptied before unlock(), so a second reset() or the destructor finds no
    // holder and cannot unlock or delete twice.
    PixelMapContainerBase* locked = std::exchange(holder, nullptr);
    const bool owned = std::exchange(owns_holder, false);
    map = nullptr;
    if (!locked)
        return;
    locked->unlock();
    if (owned)
        delete locked;
}
