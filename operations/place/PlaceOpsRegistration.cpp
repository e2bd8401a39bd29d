#include "operations/place/PlaceOpsRegistration.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/place/CropRotateOp.h"
#include "operations/place/PlaceAndMergeOp.h"
#include "operations/place/TextBoxOp.h"

#include <mutex>

void register_place_ops()
{
    // Filing a kind twice would retire the first copy that earlier
    // operations still point at. The metadata lives as long as the program:
    // the registry refers to it.
    static std::once_flag once;
    std::call_once(once, [] {
        OpRegistry& registry = OpRegistry::instance();
        registry.register_op(new MetaCropRotateOp);
        registry.register_op(new MetaPlaceAndMergeOp);
        registry.register_op(new MetaTextBoxOp);
    });
}
