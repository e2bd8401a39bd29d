// LockedPixelMap: a rendered picture handed to a caller together with the
// lock that keeps it in memory. While the handle lives, the holder it came
// from stays locked, so the container manager cannot page the pixels out
// (or replace the map) under the caller; the lock is released when the
// handle goes. Move-only; an empty handle holds nothing.
//
// The holder must outlive the handle: do not change or render the net the
// picture came from while holding one.
#pragma once

class PixelMapContainerBase;
class ZGeneralPixelMap;

class LockedPixelMap {
public:
    LockedPixelMap() = default;
    // Locks holder (null gives an empty handle). The map stays valid until
    // the handle is destroyed, reset or moved from. With owns_holder the
    // handle deletes the holder after unlocking it (also when the lock
    // fails).
    explicit LockedPixelMap(PixelMapContainerBase* holder, bool owns_holder = false);
    ~LockedPixelMap();

    LockedPixelMap(LockedPixelMap&& other) noexcept;
    LockedPixelMap& operator=(LockedPixelMap&& other) noexcept;
    LockedPixelMap(const LockedPixelMap&) = delete;
    LockedPixelMap& operator=(const LockedPixelMap&) = delete;

    // The locked map, null for an empty handle.
    ZGeneralPixelMap* inq_map() const { return map; }
    explicit operator bool() const { return map != nullptr; }
    // Unlocks now; the handle becomes empty.
    void reset();

private:
    PixelMapContainerBase* holder = nullptr;
    ZGeneralPixelMap* map = nullptr;
    bool owns_holder = false;
};
