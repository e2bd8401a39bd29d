// Helpers shared by the selection kinds of this folder and the operations
// elsewhere that make or carry selection layers.
#pragma once

#include "foundation/math/ZIntRect.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

class PixelMapContainerBase;

namespace selection_ops {

// The view slot input layers are fetched with (as the base does for images).
constexpr int input_view_slot = 1;

// A new selection layer of the picture's size and depth: one channel, tag 6,
// each level its maker's render (derived from a finer one only for a
// reader). Output handles insert it (so they
// track it): untracked layers are neither invalidated nor computed through
// the handle.
inline ZVirtualGeneralPixelMapComponent* new_selection_layer(const ZVirtualGeneralPixelMap& like)
{
    return new ZVirtualGeneralPixelMapComponent(like.inq_width(), like.inq_height(), 1, like.inq_depth(), 6,
                                                ZVirtualGeneralPixelMapComponent::derive_when_read);
}

// The selection layer under id brought up to date at the level; null (and
// covered empty) without a map or such a selection.
inline PixelMapContainerBase* selection_level_container(ZVirtualGeneralPixelMap* map, int id, int level,
                                                        ZIntRect& covered, int slot = input_view_slot)
{
    ZVirtualGeneralPixelMapComponent* layer = map && id != 0 ? map->inq_selection(id) : nullptr;
    if (!layer) {
        covered.set_empty();
        return nullptr;
    }
    PixelMapContainerBase* view = layer->inq_level_container(level, covered, slot);
    // A layer without valid pixels gives a view of nothing, which no kernel
    // could lock.
    return covered.is_empty() ? nullptr : view;
}

// The output's selection layer under id asked for an area (see
// ZVirtualGeneralPixelMapComponent::request_area); null with everything
// empty when there is no such layer.
inline PixelMapContainerBase* request_selection_area(ZVirtualGeneralPixelMap* map, int id, const ZIntRect& area,
                                                     int level, const ZIntRect& limit, ZIntRect missing[5],
                                                     ZIntRect& covered)
{
    ZVirtualGeneralPixelMapComponent* layer = map && id != 0 ? map->inq_selection(id) : nullptr;
    if (!layer) {
        for (int k = 0; k < 5; ++k)
            missing[k].set_empty();
        covered.set_empty();
        return nullptr;
    }
    return layer->request_area(area, level, limit, missing, covered);
}

} // namespace selection_ops
