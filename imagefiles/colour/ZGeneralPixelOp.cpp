/*
 * Supplies two defaults built on each other, so a subclass needs to write just one; a null
 * applied_copy leaves apply's map unchanged.
 */
#include "imagefiles/colour/ZGeneralPixelOp.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

ZGeneralPixelOp::~ZGeneralPixelOp() = default;

void ZGeneralPixelOp::apply(ZGeneralPixelMap& map)
{
    const std::unique_ptr<ZGeneralPixelMap> result = applied_copy(map);
    if (result)
        map.copy_from(*result);
}

std::unique_ptr<ZGeneralPixelMap> ZGeneralPixelOp::applied_copy(const ZGeneralPixelMap& map)
{
    auto copy = std::make_unique<ZGeneralPixelMap>(map);
    apply(*copy);
    return copy;
}
