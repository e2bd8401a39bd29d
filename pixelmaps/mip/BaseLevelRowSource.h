// BaseLevelRowSource: the full-size level of a virtual map component as a
// row source. Rows are copied from the level's container, from its page
// file while it is paged out, which stays out; the whole map is lent by
// locking the container, which brings it in. The component is held, so the
// container outlives the source.
#pragma once

#include "pixelmaps/map/PixelRowSource.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

class PixelMapContainer;

class BaseLevelRowSource : public PixelRowSource {
public:
    // A component without a full-size container gives a 0 x 0 source.
    explicit BaseLevelRowSource(ZVirtualGeneralPixelMapComponentPtr component);
    ~BaseLevelRowSource() override;
    BaseLevelRowSource(const BaseLevelRowSource&) = delete;
    BaseLevelRowSource& operator=(const BaseLevelRowSource&) = delete;

    int inq_width() const override;
    int inq_height() const override;
    int inq_pixel_type() const override;
    bool read_rows(int first, int n, ZGeneralPixelMap& into) const override;
    const ZGeneralPixelMap* lock_whole() override;
    void unlock_whole() override;

    PixelMapContainer* inq_container() const { return container; }

private:
    ZVirtualGeneralPixelMapComponentPtr component;
    PixelMapContainer* container = nullptr;
    // Locks taken by lock_whole and not yet given back.
    int locks = 0;
};
