#include "operations/place/PlaceAndMergeOpsRegistration.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/place/PlaceAndMergeOp.h"

void register_place_and_merge_ops()
{
    // The metadata lives as long as the program: the registry refers to it.
    OpRegistry::instance().register_op(new MetaPlaceAndMergeOp);
}
