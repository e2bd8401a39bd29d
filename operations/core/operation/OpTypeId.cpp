/*
 * Holds the fixed table of operation kinds and gives two ways into it: the whole array with its
 * count, and a binary search by type id. The rows are constants that nothing changes at run time,
 * so both functions hand out plain pointers into the array and need no lock. The search depends on
 * the rows standing in ascending order of type id with no number twice, so a new kind has to be
 * inserted at its place and not simply added at the end.
 */
#include "operations/core/operation/OpTypeId.h"


#include <algorithm>
#include <iterator>

namespace {

// Columns: id, meta class, mode, name, translated, category, second
// category, parameters, inputs, outputs, accepted (input 0, later inputs),
// listed, secondary id.
const OpKindInfo kinds[] = {
    {1, "MetaDummyOp", -1, "Dummy", false, "hidden", nullptr, 0, 1, 1, 5, 5, false, -1},
    {2, "MetaCropOp", -1, "Crop", false, "transformation", nullptr, 5, 1, 1, 5, 5, true, 31},
    {3, "MetaSolidColourOp", -1, "Solid Color", true, "transformation", nullptr, 4, 1, 1, 5, 5, true, 33},
    {5, "MetaRotationOp", -1, "Rotation", true, "transformation", nullptr, 1, 1, 1, 5, 5, true, 34},
    {6, "MetaStraightenOp", -1, "Straighten", false, "transformation", nullptr, 7, 1, 1, 5, 5, true, 80},
    {7, "MetaFlipAndRotateOp", -1, "Flip And Rotate", true, "transformation", nullptr, 1, 1, 1, 5, 5, true, 81},
    {8, "MetaCropRotateOp", -1, "Crop And Rotate", false, "transformation", nullptr, 5, 1, 1, 5, 5, true, 130},
    {10, "MetaLoadImageOp", -1, "Load image", true, "file", nullptr, 1, 0, 1, 0, 0, false, 28},
    {11, "MetaPasteClipboardOp", -1, "Paste Clipboard", true, "file", nullptr, 0, 0, 1, 0, 0, false, 30},
    {20, "MetaColourCorrectOp", 1, "Level correct", true, "histogram", nullptr, 3, 1, 1, 5, 5, true, 35},
    {21, "MetaBrightenOp", -1, "Tone", true, "histogram", nullptr, 25, 1, 1, 5, 5, true, 36},
    {22, "MetaColourCorrectOp", 3, "Color correct", true, "histogram", nullptr, 7, 1, 1, 5, 5, true, 39},
    {33, "MetaHSVColourMatchOp", -1, "HSV Color Match", true, "histogram", nullptr, 5, 2, 1, 4, 4, true, 38},
    {34, "MetaRGBColourMatchOp", -1, "RGB Color Match", true, "histogram", nullptr, 6, 2, 1, 4, 4, true, 37},
    {35, "MetaMultiColourMatchOp", -1, "Multi Color Match", true, "histogram", nullptr, 4, 2, 1, 4, 4, true, 82},
    {40, "MetaFilterOp", -1, "Filter", false, "color", nullptr, 4, 1, 1, 5, 5, true, 67},
    {41, "MetaGradientOp", -1, "Gradient", true, "drawing", nullptr, 7, 1, 1, 4, 4, true, 68},
    {42, "MetaGradientMapOp", -1, "Gradient Map", true, "color", "histogram", 7, 1, 1, 5, 5, true, 64},
    {43, "MetaColourTransformOp", -1, "Color Transform", true, "color", nullptr, 6, 1, 1, 4, 4, true, 66},
    {44, "MetaLinearColourTransformOp", -1, "Linear Color Transform", true, "color", nullptr, 5, 1, 1, 4, 4, true,
     63},
    {45, "MetaPosterizeOp", -1, "Posterize", true, "color", nullptr, 2, 1, 1, 5, 5, true, 61},
    {46, "MetaHSVChangeOp", -1, "Hue Saturation Brightness", true, "color", nullptr, 11, 1, 1, 4, 4, true, 62},
    {50, "MetaBlackAndWhiteOp", -1, "Black And White", true, "color", nullptr, 3, 1, 1, 4, 4, true, 65},
    {60, "MetaScaleOp", -1, "Scale", false, "transformation", nullptr, 5, 2, 1, 5, 5, true, 32},
    {100, "MetaMergeOp", -1, "Merge", false, "combine", nullptr, 6, 2, 1, 5, 5, true, 40},
    {101, "MetaCombineOp", -1, "3 Way Combine", false, "combine", nullptr, 3, 3, 1, 5, 5, true, 42},
    {102, "MetaColourCombineOp", -1, "Color Combine", false, "color", nullptr, 4, 2, 1, 5, 5, true, 60},
    {103, "MetaPlaceAndMergeOp", -1, "Place And Merge", false, "combine", nullptr, 8, 2, 1, 5, 5, true, 184},
    {104, "MetaTextBoxOp", -1, "Text Box", false, "drawing", nullptr, 7, 1, 1, 5, 5, true, 701},
    {110, "MetaTileOp", -1, "Tile", false, "combine", nullptr, 4, 3, 1, 5, 5, true, 41},
    {111, "MetaHalftoneOp", -1, "Halftone", false, "combine", nullptr, 5, 2, 1, 5, 5, true, 43},
    {200, "MetaBlurOp", -1, "Gaussian blur", true, "convolution", nullptr, 4, 1, 1, 5, 5, true, 44},
    {202, "MetaSmartBlurOp", -1, "Gaussian Smart Blur", true, "convolution", nullptr, 5, 1, 1, 5, 5, true, 45},
    {203, "MetaColourBlurOp", -1, "Sparkle", true, "convolution", nullptr, 7, 2, 1, 4, 4, true, 77},
    {204, "MetaDepthOfFieldOp", -1, "Depth Of Field", true, "convolution", nullptr, 2, 1, 1, 5, 5, true, 50},
    {205, "MetaSoftMaxOp", -1, "Gaussian soft max", true, "convolution", nullptr, 4, 1, 1, 5, 5, true, 48},
    {206, "MetaCrossSmartBlurOp", -1, "Copy Shapes", true, "convolution", nullptr, 4, 2, 1, 5, 5, true, 49},
    {207, "MetaDirectionBlurOp", -1, "Direction Blur", true, "convolution", nullptr, 4, 1, 1, 4, 4, true, 47},
    {208, "MetaDirectedBlurOp", -1, "Directed Blur", true, "convolution", nullptr, 5, 3, 1, 4, 1, true, 51},
    {209, "MetaNoiseControlOp", -1, "Noise Control", true, "convolution", nullptr, 2, 2, 1, 4, 4, true, 117},
    {210, "MetaDeNoiserOp", -1, "De Noiser", true, "convolution", nullptr, 5, 1, 1, 4, 4, true, -1},
    {211, "MetaLocalVarianceOp", -1, "Local Variance", true, "convolution", nullptr, 5, 1, 1, 5, 5, true, 196},
    {212, "MetaDifferentiateOp", -1, "Differentiate", true, "convolution", nullptr, 1, 1, 1, 1, 1, true, 9999},
    {300, "MetaChannelSplitOp", 0, "RGB Split", true, "channel", nullptr, 0, 1, 3, 4, 4, true, 52},
    {301, "MetaChannelSplitOp", 1, "HSV Split", true, "channel", nullptr, 0, 1, 3, 4, 4, true, 56},
    {302, "MetaChannelSplitOp", 2, "HSL Split", true, "channel", nullptr, 0, 1, 3, 4, 4, true, 54},
    {303, "MetaChannelSplitOp", 3, "YGB Split", true, "channel", nullptr, 0, 1, 3, 4, 4, true, 58},
    {304, "MetaChannelSplitOp", 4, "YCrCb Split", true, "channel", nullptr, 0, 1, 3, 4, 4, false, 1000},
    {350, "MetaChannelMergeOp", 0, "RGB Merge", true, "channel", nullptr, 0, 3, 1, 1, 1, true, 53},
    {351, "MetaChannelMergeOp", 1, "HSV Merge", true, "channel", nullptr, 0, 3, 1, 1, 1, true, 57},
    {352, "MetaChannelMergeOp", 2, "HSL Merge", true, "channel", nullptr, 0, 3, 1, 1, 1, true, 55},
    {353, "MetaChannelMergeOp", 3, "YGB Merge", true, "channel", nullptr, 0, 3, 1, 1, 1, true, 59},
    {354, "MetaChannelMergeOp", 4, "YCrCb Merge", true, "channel", nullptr, 0, 3, 1, 1, 1, false, 1001},
    {400, "MetaDrawShapeOp", -1, "Draw Shape", false, "drawing", nullptr, 8, 1, 1, 4, 4, true, 70},
    {401, "MetaBorderOp", -1, "Border", false, "drawing", nullptr, 3, 1, 1, 4, 4, true, 69},
    {500, "MetaMakeSelectionOp", -1, "Make selection", true, "hidden", nullptr, 2, 1, 1, 4, 1, false, -1},
    {501, "MetaMakeColourSelectionOp", -1, "Select by color", true, "selection", nullptr, 6, 1, 1, 4, 1, true, 71},
    {502, "MetaInvertSelectionOp", -1, "Invert Selection", true, "selection", nullptr, 3, 1, 1, 5, 5, true, 74},
    {503, "MetaSelectionToImageOp", -1, "Selection To Image", true, "selection", nullptr, 1, 1, 1, 5, 5, true, 72},
    {504, "MetaImageToSelectionOp", -1, "Image To Selection", true, "selection", nullptr, 2, 2, 1, 5, 1, true, 73},
    {506, "MetaMakeCirclesSelectionOp", -1, "Select Circles", true, "selection", nullptr, 195, 1, 1, 4, 1, true,
     92},
    {507, "MetaCombineSelectionsOp", -1, "Combine Selections", true, "selection", nullptr, 20, 1, 1, 5, 5, true, -1},
    {520, "MetaMake3DOp", -1, "Make 3D", true, "", nullptr, 20, 1, 2, 4, 4, false, -1},
    {521, "MetaOutdoorRenderOp", -1, "Outdoor Render", false, "", nullptr, 8, 3, 1, 5, 5, false, -1},
    {522, "MetaSkyOp", -1, "Sky", false, "", nullptr, 76, 1, 2, 4, 4, false, 1000},
    {530, "MetaSeparatorOp", -1, "Selection Separator", true, "selection", nullptr, 4, 1, 2, 4, 1, true, 78},
    {550, "MetaQuantiserOp", -1, "Quantiser", true, "selection", nullptr, 4, 1, 8, 4, 4, true, 75},
    {602, "MetaRemoveObjectOp", -1, "Remove Object", true, "hidden", nullptr, 0, 1, 1, 4, 1, false, -1},
    {800, "MetaDirectionFinderOp", -1, "Direction Finder", true, "convolution", nullptr, 1, 1, 2, 4, 4, true, 75},
    {900, "MetaSelectiveToneOp", -1, "Selective Tone", true, "color", nullptr, 0, 1, 1, 4, 4, false, 99},
    {901, "MetaSwatchOp", -1, "Recolor", true, "", nullptr, 53, 1, 1, 5, 5, false, -1},
    {1000, "MetaSelectionVisualiserOp", -1, "Selection Visualiser", false, "hidden", nullptr, 3, 1, 1, 4, 4, false,
     -1},
    {1001, "MetaSelectionVisualiserAllOp", -1, "Visualise All Selections", false, "selection", nullptr, 3, 1, 1, 4, 4,
     true, -1},
    {1100, "MetaSegmentationOp", -1, "Segmentation ", true, "", nullptr, 0, 1, 1, 4, 1, false, -1},
};

} // namespace

// Gives the table for walking from row 0 to row n - 1. There is no end marker, so a caller that
// walks it needs the count. Rows are kinds, not classes: a multi-mode class has one row per mode,
// as with MetaChannelSplitOp, whose modes 0 to 4 are the ids 300 to 304. Code that looks for a
// class by its name can therefore meet several rows and has to compare the mode as well.
const OpKindInfo* op_kind_table(int* n)
{
    // The count is optional: a caller that passes null still gets the table. std::size takes the
    // count from the array itself, so adding or removing a row needs no second number to be kept
    // in step.
    if (n)
        *n = static_cast<int>(std::size(kinds));
    // The pointer leads to static storage, so it stays valid for the whole run and the caller must
    // not free it. The same holds for the texts the rows point to.
    return kinds;
}

// Finds a row by halving the range, so it takes about seven comparisons at most for a table of
// this size. The row number is not the type id, because the ids have gaps: id 5 stands in row 3,
// since no kind has number 4. Indexing the array with an id would give the wrong row or run past
// the end.
const OpKindInfo* find_op_kind_info(OpTypeId id)
{
    // One past the last row. It serves both as the limit of the search and as the answer when the
    // id is larger than every id in the table, so it must not be read through.
    const OpKindInfo* end = kinds + std::size(kinds);
    // lower_bound gives the first row whose id is not less than the one asked for. For 22 that is
    // the row of 22 itself; for 4 it is the row of 5, the next larger id; for 1101 it is end, as
    // the last row is 1100. A row out of order would break the halving, and kinds that are in the
    // table could then be missed.
    const OpKindInfo* it =
        std::lower_bound(kinds, end, id, [](const OpKindInfo& k, OpTypeId v) { return k.type_id < v; });
    // The search alone does not prove a match, so the id is compared again: asking for 4 arrives
    // at the row of 5 and gives null. The test against end has to come first, because reading
    // type_id there would go beyond the array. Negative ids and 0 arrive at the first row, whose
    // id is 1, and also give null.
    return it != end && it->type_id == id ? it : nullptr;
}
