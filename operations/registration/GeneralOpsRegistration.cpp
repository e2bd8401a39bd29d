/*
 * Fills the operation registry with one metadata object for each row of operation kinds.
 * register_operation_kinds is the guarded way in: it runs the advanced registration and then
 * register_general_ops inside a single std::call_once. register_general_ops creates each metadata
 * object with new and hands the bare pointer to the registry singleton, so the order of its
 * statements is the order in which the kinds are filed.
 */
#include "operations/registration/GeneralOpsRegistration.h"

#include "operations/advanced/AdvancedOpsRegistration.h"
#include "operations/blur/BlurOp.h"
#include "operations/canvas/MetaMakeSelectionOp.h"
#include "operations/blur/CrossSmartBlurOp.h"
#include "operations/blur/DepthOfFieldOp.h"
#include "operations/blur/DifferentiateOp.h"
#include "operations/blur/DirectedBlurOp.h"
#include "operations/blur/DirectionBlurOp.h"
#include "operations/blur/LocalVarianceOp.h"
#include "operations/blur/NoiseControlOp.h"
#include "operations/blur/SmartBlurOp.h"
#include "operations/blur/SoftMaxOp.h"
#include "operations/channels/ChannelMergeOp.h"
#include "operations/channels/ChannelSplitOp.h"
#include "operations/colour/BlackAndWhiteOp.h"
#include "operations/colour/BrightenOp.h"
#include "operations/colour/ColourCombineOp.h"
#include "operations/colour/ColourCorrectOp.h"
#include "operations/colour/ColourTransformOp.h"
#include "operations/colour/FilterOp.h"
#include "operations/colour/GradientMapOp.h"
#include "operations/colour/HSVChangeOp.h"
#include "operations/colour/LinearColourTransformOp.h"
#include "operations/colour/PosterizeOp.h"
#include "operations/colour/RGBColourMatchOp.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/drawing/BorderOp.h"
#include "operations/drawing/DrawShapeOp.h"
#include "operations/drawing/GradientOp.h"
#include "operations/merge/MergeOp.h"
#include "operations/place/CropRotateOp.h"
#include "operations/place/PlaceAndMergeOp.h"
#include "operations/place/TextBoxOp.h"
#include "operations/selections/CombineSelectionsOp.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/selections/InvertSelectionOp.h"
#include "operations/selections/MakeColourSelectionOp.h"
#include "operations/selections/SelectionToImageOp.h"
#include "operations/selections/SelectionVisualiserAllOp.h"
#include "operations/selections/SelectionVisualiserOp.h"
#include "operations/selections/SeparatorOp.h"
#include "operations/source/CropOp.h"
#include "operations/source/FlipAndRotateOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/PasteClipboardOp.h"
#include "operations/source/RotationOp.h"
#include "operations/source/ScaleOp.h"
#include "operations/source/SolidColourOp.h"
#include "operations/sparkle/ColourBlurOp.h"
#include "operations/tile/CombineOp.h"
#include "operations/tile/HalftoneOp.h"
#include "operations/tile/TileOp.h"

#include <mutex>

// Has no guard of its own: each direct call creates and files a new set of metadata objects. The
// once flag that prevents this sits in register_operation_kinds, so start-up code should go
// through that function.
void register_general_ops()
{
    // One row per kind in the program's fixed order: the registry's kind
    // lists keep it, and a class filed several times is found by its class
    // name as its last row. The metadata lives as long as the program: the
    // registry refers to it. Families still to come take their rows' places
    // when they are built.
    OpRegistry& registry = OpRegistry::instance();
    registry.register_op(new MetaPasteClipboardOp);
    registry.register_op(new MetaGradientOp);
    registry.register_op(new MetaDrawShapeOp);
    registry.register_op(new MetaBorderOp);
    registry.register_op(new MetaCropRotateOp);
    registry.register_op(new MetaRotationOp);
    registry.register_op(new MetaPlaceAndMergeOp);
    registry.register_op(new MetaTextBoxOp);
    registry.register_op(new MetaLoadImageOp);
    registry.register_op(new MetaCropOp);
    registry.register_op(new MetaSolidColourOp);
    registry.register_op(new MetaScaleOp);
    // One class fills two rows here, told apart by the constructor argument, 1 and then 3. As a
    // look-up by class name answers with the last row, it finds the one built with 3; swapping the
    // two lines would change that answer.
    registry.register_op(new MetaColourCorrectOp(1));
    registry.register_op(new MetaColourCorrectOp(3));
    registry.register_op(new MetaMergeOp);
    registry.register_op(new MetaCombineOp);
    registry.register_op(new MetaColourCombineOp);
    registry.register_op(new MetaTileOp);
    registry.register_op(new MetaBlurOp);
    registry.register_op(new MetaNoiseControlOp);
    registry.register_op(new MetaSoftMaxOp);
    registry.register_op(new MetaLocalVarianceOp);
    registry.register_op(new MetaSmartBlurOp);
    registry.register_op(new MetaCrossSmartBlurOp);
    registry.register_op(new MetaColourBlurOp);
    registry.register_op(new MetaDepthOfFieldOp);
    // Models are numbered from 0 to ChannelModel::count - 1. A larger count adds split and merge
    // rows without an edit here, moves the rows below further down, and makes the new highest
    // model the one found by class name.
    for (int model = 0; model < ChannelModel::count; ++model)
        registry.register_op(new MetaChannelSplitOp(model));
    // A second loop keeps all split rows ahead of the first merge row. With two models the order
    // is split 0, split 1, merge 0, merge 1; a shared loop would give split 0, merge 0, split 1,
    // merge 1.
    for (int model = 0; model < ChannelModel::count; ++model)
        registry.register_op(new MetaChannelMergeOp(model));
    registry.register_op(new MetaPosterizeOp);
    registry.register_op(new MetaBrightenOp);
    registry.register_op(new MetaBlackAndWhiteOp);
    registry.register_op(new MetaHSVChangeOp);
    registry.register_op(new MetaColourTransformOp);
    registry.register_op(new MetaLinearColourTransformOp);
    registry.register_op(new MetaFilterOp);
    registry.register_op(new MetaGradientMapOp);
    registry.register_op(new MetaMakeColourSelectionOp);
    registry.register_op(new MetaInvertSelectionOp);
    registry.register_op(new MetaSelectionToImageOp);
    registry.register_op(new MetaImageToSelectionOp);
    registry.register_op(new MetaHalftoneOp);
    registry.register_op(new MetaFlipAndRotateOp);
    registry.register_op(new MetaDirectionBlurOp);
    registry.register_op(new MetaDirectedBlurOp);
    registry.register_op(new MetaSeparatorOp);
    // Filed here to hold its place in the order; its factory comes later, from register_all_ops.
    registry.register_op(new MetaMakeSelectionOp);
    registry.register_op(new MetaSelectionVisualiserOp);
    registry.register_op(new MetaSelectionVisualiserAllOp);
    registry.register_op(new MetaRGBColourMatchOp);
    registry.register_op(new MetaDifferentiateOp);
    registry.register_op(new MetaCombineSelectionsOp);
    // The Dummy row closes the general kinds, so a new row belongs above it.
    registry.register_op(new MetaDummyOp(false));
}

// A thread that arrives while another is still registering waits in call_once until that run has
// finished, so the kinds are filed for it too when it returns. If the registration throws, the
// flag stays unset and the next call starts again from the first row.
void register_operation_kinds()
{
    // Registering twice would retire every kind and file a fresh copy:
    // operations made from the first copies would then point at kinds no
    // look-up returns any more.
    static std::once_flag once;
    // Nothing called from this lambda may call register_operation_kinds itself: entering call_once
    // again on the same flag from inside its own run can deadlock.
    std::call_once(once, [] {
        register_advanced_ops();
        register_general_ops();
    });
}
