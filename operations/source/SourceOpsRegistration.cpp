#include "operations/source/SourceOpsRegistration.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/source/CropOp.h"
#include "operations/source/FlipAndRotateOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/PasteClipboardOp.h"
#include "operations/source/RotationOp.h"
#include "operations/source/ScaleOp.h"
#include "operations/source/SolidColourOp.h"

void register_source_ops()
{
    // The metadata lives as long as the program: the registry refers to it.
    OpRegistry& registry = OpRegistry::instance();
    // The order of the program's general table: the registry's kind lists
    // keep it.
    registry.register_op(new MetaPasteClipboardOp);
    registry.register_op(new MetaRotationOp);
    registry.register_op(new MetaLoadImageOp);
    registry.register_op(new MetaCropOp);
    registry.register_op(new MetaSolidColourOp);
    registry.register_op(new MetaScaleOp);
    registry.register_op(new MetaFlipAndRotateOp);
}
