/*
 * Answers size, row and whole-map requests by forwarding them to the container of one held
 * component. Without a container the sizes are 0, reads return false and locks return null. Each
 * lock that succeeds is counted, so unlock_whole and the destructor give back exactly the locks
 * taken through this object.
 */
#include "pixelmaps/mip/BaseLevelRowSource.h"

#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

// The null test reads the member, not the moved-from parameter, so component must stay declared
// before container.
BaseLevelRowSource::BaseLevelRowSource(ZVirtualGeneralPixelMapComponentPtr held)
    : component(std::move(held)), container(component ? component->inq_base_container() : nullptr)
{
}

BaseLevelRowSource::~BaseLevelRowSource()
{
    for (; locks > 0; --locks)
        container->unlock();
}

int BaseLevelRowSource::inq_width() const
{
    return container ? container->inq_width() : 0;
}

int BaseLevelRowSource::inq_height() const
{
    return container ? container->inq_height() : 0;
}

int BaseLevelRowSource::inq_pixel_type() const
{
    return container ? container->inq_pixel_type() : 0;
}

bool BaseLevelRowSource::read_rows(int first, int n, ZGeneralPixelMap& into) const
{
    return container && container->copy_rows(first, n, into);
}

const ZGeneralPixelMap* BaseLevelRowSource::lock_whole()
{
    if (!container)
        return nullptr;
    // A lock that throws is not counted by the container.
    ZGeneralPixelMap* map = container->lock();
    ++locks;
    return map;
}

void BaseLevelRowSource::unlock_whole()
{
    if (locks <= 0)
        return;
    --locks;
    container->unlock();
}
