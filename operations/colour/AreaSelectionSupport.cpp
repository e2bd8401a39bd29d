/*
 * Fetches the pixel container of one selection of a map at a given level.
 */
#include "operations/colour/AreaSelectionSupport.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

namespace colour_area {

PixelMapContainerBase* selection_container(ZVirtualGeneralPixelMap* map, int id, int level, ZIntRect& covered)
{
    ZVirtualGeneralPixelMapComponent* layer = map && id != 0 ? map->inq_selection(id) : nullptr;
    if (!layer) {
        // Emptied along with the null result, so the caller cannot act on a rectangle from an
        // earlier call. Id 0 counts as no selection.
        covered.set_empty();
        return nullptr;
    }
    return layer->inq_level_container(level, covered, input_slot);
}

} // namespace colour_area
