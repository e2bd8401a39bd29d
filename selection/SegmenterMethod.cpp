/*
 * Holds a copy of the mask as the base for rendering, refreshed by area when the mask changes.
 */
#include "selection/SegmenterMethod.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

SegmenterMethod::SegmenterMethod(ZGeneralPixelMap* mask)
    : mask(mask), reference(std::make_unique<ZGeneralPixelMap>(*mask))
{
}

SegmenterMethod::~SegmenterMethod() = default;

void SegmenterMethod::mask_changed(const ZIntRect& area)
{
    // Clipped first, so that copying stays inside both maps.
    const ZIntRect r = area.intersected(mask->inq_rect());
    if (!r.is_empty())
        reference->copy_area(*mask, r, r.inq_top_left());
}

void SegmenterMethod::parts_restored(const LassoParts&, const LassoKinds&) {}
