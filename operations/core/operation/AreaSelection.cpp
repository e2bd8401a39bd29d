/*
 * Finds where a selection's marked pixels lie and clears Area parameters whose selection is gone.
 * Both resets look the id up in the maps first and share one helper for the change itself.
 */
#include "operations/core/operation/AreaSelection.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

namespace {

void reset_area(PixelMapOperation* op, ParameterComponent& area)
{
    if (OperationNet* net = op->inq_net())
        net->set_parameter(&area, 0);
    else
        area.set_value(0);
}

} // namespace

ZIntRect selection_bounds(ZVirtualGeneralPixelMap* map, int id, int level)
{
    ZIntRect r;
    r.set_empty();
    // The condition groups as (map && id != 0), so a null map or id 0 never reaches the lookup and
    // the bounds stay empty.
    if (ZVirtualGeneralPixelMapComponent* layer = map && id != 0 ? map->inq_selection(id) : nullptr)
        layer->inq_mass_bounds(r, level);
    return r;
}

void reset_missing_area(PixelMapOperation* op, ParameterComponent& area, ZVirtualGeneralPixelMap* map)
{
    const int id = area.inq_value();
    if (id == 0 || !map || map->inq_selection(id))
        return;
    reset_area(op, area);
}

void reset_missing_area(PixelMapOperation* op, ParameterComponent& area, ZVirtualGeneralPixelMap* first,
                        ZVirtualGeneralPixelMap* second)
{
    const int id = area.inq_value();
    // With id 3 carried by the second map alone, the Area stays 3.
    if (id == 0 || !first || !second || first->inq_selection(id) || second->inq_selection(id))
        return;
    reset_area(op, area);
}
