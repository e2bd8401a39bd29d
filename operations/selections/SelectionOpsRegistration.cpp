/*
 * Creates the metadata object of each selection kind and hands it to the shared operation
 * registry. A new kind needs its header and a line of its own here.
 */
#include "operations/selections/SelectionOpsRegistration.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/selections/CombineSelectionsOp.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/selections/InvertSelectionOp.h"
#include "operations/selections/MakeColourSelectionOp.h"
#include "operations/selections/SelectionToImageOp.h"
#include "operations/selections/SelectionVisualiserAllOp.h"
#include "operations/selections/SelectionVisualiserOp.h"
#include "operations/selections/SeparatorOp.h"

// Each call builds a fresh set of metadata objects and passes on their bare pointers, with no test
// for an earlier call, so call it once per registry.
void register_selection_ops()
{
    // The metadata lives as long as the program: the registry refers to it.
    OpRegistry& registry = OpRegistry::instance();
    registry.register_op(new MetaMakeColourSelectionOp);
    registry.register_op(new MetaInvertSelectionOp);
    registry.register_op(new MetaSelectionToImageOp);
    registry.register_op(new MetaImageToSelectionOp);
    registry.register_op(new MetaCombineSelectionsOp);
    registry.register_op(new MetaSelectionVisualiserOp);
    registry.register_op(new MetaSelectionVisualiserAllOp);
    registry.register_op(new MetaSeparatorOp);
}
