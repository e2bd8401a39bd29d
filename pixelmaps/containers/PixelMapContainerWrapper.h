// PixelMapContainerWrapper: a rectangle of another holder (a container or
// another wrapper) seen through the holder interface, so that code working
// on part of a mip level gets a map of just that part without copying
// pixels. Locking the wrapper locks the wrapped holder and returns a view
// map (not owning its pixels) of the rectangle; unlocking unlocks it.
//
// The wrapper is not registered with the manager and owns no pixels; the
// wrapped holder is not owned and must outlive the wrapper's locks. Arrays of
// wrappers are made with new[] and freed with delete[].
#pragma once

#include "foundation/math/ZIntRect.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class PixelMapContainerWrapper : public PixelMapContainerBase {
public:
    // 0 x 0, pixel type 0, no holder.
    PixelMapContainerWrapper();
    PixelMapContainerWrapper(PixelMapContainerBase* container, const ZIntRect& area);
    // Deletes the view.
    ~PixelMapContainerWrapper() override;

    // The wrapped holder's lock, then the view of the area on the map it
    // returned. The view is made on the first lock after set_area and
    // follows the holder's map when that was replaced in between (paged out
    // and in, for instance). A wrapper without a holder is a program error
    // and gives null.
    ZGeneralPixelMap* lock() override;
    ZGeneralPixelMap* lock_without_refresh() override;
    // The wrapped holder's unlock.
    void unlock() override;

    // Points the wrapper at a holder and a rectangle of its map (in that
    // map's pixels): width and height become the rectangle's, the pixel type
    // the holder's; the view is deleted. Refused, as a program error, while
    // the wrapper is locked.
    void set_area(PixelMapContainerBase* container, const ZIntRect& area);
    // Deletes the view (refused while locked, as above).
    void release_view();

    PixelMapContainerBase* inq_container() const { return container; }
    const ZIntRect& inq_area() const { return area; }
    int inq_lock_count() const { return lock_count.load(); }

private:
    ZGeneralPixelMap* lock_with(ZGeneralPixelMap* source);
    bool is_locked_now(const char* what) const;

    PixelMapContainerBase* container = nullptr;
    ZIntRect area;
    std::atomic<int32_t> lock_count{0};
    // Guards the view, which concurrent lockers of one wrapper share.
    std::mutex view_mutex;
    ZGeneralPixelMap* view = nullptr;
    // The map and pixel block the view was made on; when the holder's map
    // differs on a later lock, the view is pointed at the new one.
    const ZGeneralPixelMap* view_source = nullptr;
    const uint8_t* view_source_data = nullptr;
};
