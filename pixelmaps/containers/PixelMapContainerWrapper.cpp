// PixelMapContainerWrapper: a view of a rectangle of another holder.
#include "pixelmaps/containers/PixelMapContainerWrapper.h"

#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

// Lets a rectangle of another holder's map be locked as a map of its own, with no pixels copied.
// Both lock variants lock the wrapped holder first and pass its map to lock_with, which makes or
// repoints one shared view and then counts the lock; unlock undoes both. While the count is above
// 0, set_area and release_view refuse to run, because callers may still be using the view.
PixelMapContainerWrapper::PixelMapContainerWrapper() = default;

PixelMapContainerWrapper::PixelMapContainerWrapper(PixelMapContainerBase* container, const ZIntRect& area)
{
    set_area(container, area);
}

PixelMapContainerWrapper::~PixelMapContainerWrapper()
{
    delete view;
}

ZGeneralPixelMap* PixelMapContainerWrapper::lock()
{
    if (!container) {
        Z_PROGRAM_ERROR(ZWideString("PixelMapContainerWrapper locked without a container"));
        return nullptr;
    }
    return lock_with(container->lock());
}

ZGeneralPixelMap* PixelMapContainerWrapper::lock_without_refresh()
{
    if (!container) {
        Z_PROGRAM_ERROR(ZWideString("PixelMapContainerWrapper locked without a container"));
        return nullptr;
    }
    return lock_with(container->lock_without_refresh());
}

ZGeneralPixelMap* PixelMapContainerWrapper::lock_with(ZGeneralPixelMap* source)
{
    // Only a wrapper without a holder further down answers null; nothing was
    // locked then.
    if (!source)
        return nullptr;
    ZGeneralPixelMap* result = nullptr;
    try {
        std::lock_guard<std::mutex> guard(view_mutex);
        if (!view) {
            view = new ZGeneralPixelMap(*source, area);
        } else if (source != view_source || source->inq_data() != view_source_data) {
            // A view kept from an earlier lock would still point into the
            // pixels of a map the holder has since freed.
            view->set_view(*source, area);
        }
        view_source = source;
        view_source_data = source->inq_data();
        result = view;
    } catch (...) {
        // The holder was locked before this method ran, so an exception here must give that lock
        // back. The count has not been raised yet and needs no undoing.
        container->unlock();
        throw;
    }
    lock_count.fetch_add(1);
    return result;
}

void PixelMapContainerWrapper::unlock()
{
    if (!container)
        return;
    container->unlock();
    lock_count.fetch_sub(1);
}

bool PixelMapContainerWrapper::is_locked_now(const char* what) const
{
    if (lock_count.load() == 0)
        return false;
    Z_PROGRAM_ERROR(ZWideString(what));
    return true;
}

void PixelMapContainerWrapper::set_area(PixelMapContainerBase* new_container, const ZIntRect& new_area)
{
    if (is_locked_now("PixelMapContainerWrapper::set_area while locked"))
        return;
    container = new_container;
    area = new_area;
    // x1 and y1 are exclusive: x0 = 10 and x1 = 50 give a width of 40.
    width = new_area.x1 - new_area.x0;
    height = new_area.y1 - new_area.y0;
    pixel_type = new_container ? new_container->inq_pixel_type() : 0;
    // The view must go even if the holder is the same: lock_with compares only the source map and
    // its data, so it would not notice a changed area.
    release_view();
}

void PixelMapContainerWrapper::release_view()
{
    if (is_locked_now("PixelMapContainerWrapper::release_view while locked"))
        return;
    std::lock_guard<std::mutex> guard(view_mutex);
    delete view;
    view = nullptr;
    view_source = nullptr;
    view_source_data = nullptr;
}
