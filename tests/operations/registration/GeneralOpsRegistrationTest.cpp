// The program's registration: the rows of the kinds that exist now, in
// registration order (the advanced kinds, then the general table), and a
// registration that happens once per process however often it is asked for.
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/registration/GeneralOpsRegistration.h"

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// One expected kind. The type id is unique in the table, but the class name is not:
// MetaColourCorrectOp stands for both 20 and 22. Lookups by class name therefore need the extra
// search in the first test.
struct Row {
    int type_id;
    const char* class_name;
    const char* name;
    // One category the kind must be filed under; the test asks for membership, so a kind may have
    // others as well.
    const char* category;
    int n_inputs;
    // Whether the kind appears in the registry's listed kinds; an unlisted one can still be found
    // by its id and through its category.
    bool listed;
};

// The rows of the kinds registered so far, in registration order: the
// advanced kinds first, then the general table's.
const Row rows[] = {
    {33, "MetaHSVColourMatchOp", "HSV Color Match", "histogram", 2, true},
    {35, "MetaMultiColourMatchOp", "Multi Color Match", "histogram", 2, true},
    {550, "MetaQuantiserOp", "Quantiser", "selection", 1, true},
    {800, "MetaDirectionFinderOp", "Direction Finder", "convolution", 1, true},
    {602, "MetaRemoveObjectOp", "Remove Object", "hidden", 1, false},
    {506, "MetaMakeCirclesSelectionOp", "Select Circles", "selection", 1, true},
    {900, "MetaSelectiveToneOp", "Selective Tone", "color", 1, false},
    {521, "MetaOutdoorRenderOp", "Outdoor Render", "", 3, false},
    {210, "MetaDeNoiserOp", "De Noiser", "convolution", 1, true},
    {6, "MetaStraightenOp", "Straighten", "transformation", 1, true},
    {11, "MetaPasteClipboardOp", "Paste Clipboard", "file", 0, false},
    {41, "MetaGradientOp", "Gradient", "drawing", 1, true},
    {400, "MetaDrawShapeOp", "Draw Shape", "drawing", 1, true},
    {401, "MetaBorderOp", "Border", "drawing", 1, true},
    {8, "MetaCropRotateOp", "Crop And Rotate", "transformation", 1, true},
    {5, "MetaRotationOp", "Rotation", "transformation", 1, true},
    {103, "MetaPlaceAndMergeOp", "Place And Merge", "combine", 2, true},
    {104, "MetaTextBoxOp", "Text Box", "drawing", 1, true},
    {10, "MetaLoadImageOp", "Load image", "file", 0, false},
    {2, "MetaCropOp", "Crop", "transformation", 1, true},
    {3, "MetaSolidColourOp", "Solid Color", "transformation", 1, true},
    {60, "MetaScaleOp", "Scale", "transformation", 2, true},
    {20, "MetaColourCorrectOp", "Level correct", "histogram", 1, true},
    {22, "MetaColourCorrectOp", "Color correct", "histogram", 1, true},
    {100, "MetaMergeOp", "Merge", "combine", 2, true},
    {101, "MetaCombineOp", "3 Way Combine", "combine", 3, true},
    {102, "MetaColourCombineOp", "Color Combine", "color", 2, true},
    {110, "MetaTileOp", "Tile", "combine", 3, true},
    {200, "MetaBlurOp", "Gaussian blur", "convolution", 1, true},
    {209, "MetaNoiseControlOp", "Noise Control", "convolution", 2, true},
    {205, "MetaSoftMaxOp", "Gaussian soft max", "convolution", 1, true},
    {211, "MetaLocalVarianceOp", "Local Variance", "convolution", 1, true},
    {202, "MetaSmartBlurOp", "Gaussian Smart Blur", "convolution", 1, true},
    {206, "MetaCrossSmartBlurOp", "Copy Shapes", "convolution", 2, true},
    {203, "MetaColourBlurOp", "Sparkle", "convolution", 2, true},
    {204, "MetaDepthOfFieldOp", "Depth Of Field", "convolution", 1, true},
    {300, "MetaChannelSplitOp", "RGB Split", "channel", 1, true},
    {301, "MetaChannelSplitOp", "HSV Split", "channel", 1, true},
    {302, "MetaChannelSplitOp", "HSL Split", "channel", 1, true},
    {303, "MetaChannelSplitOp", "YGB Split", "channel", 1, true},
    {304, "MetaChannelSplitOp", "YCrCb Split", "channel", 1, false},
    {350, "MetaChannelMergeOp", "RGB Merge", "channel", 3, true},
    {351, "MetaChannelMergeOp", "HSV Merge", "channel", 3, true},
    {352, "MetaChannelMergeOp", "HSL Merge", "channel", 3, true},
    {353, "MetaChannelMergeOp", "YGB Merge", "channel", 3, true},
    {354, "MetaChannelMergeOp", "YCrCb Merge", "channel", 3, false},
    {45, "MetaPosterizeOp", "Posterize", "color", 1, true},
    {21, "MetaBrightenOp", "Tone", "histogram", 1, true},
    {50, "MetaBlackAndWhiteOp", "Black And White", "color", 1, true},
    {46, "MetaHSVChangeOp", "Hue Saturation Brightness", "color", 1, true},
    {43, "MetaColourTransformOp", "Color Transform", "color", 1, true},
    {44, "MetaLinearColourTransformOp", "Linear Color Transform", "color", 1, true},
    {40, "MetaFilterOp", "Filter", "color", 1, true},
    {42, "MetaGradientMapOp", "Gradient Map", "histogram", 1, true},
    {501, "MetaMakeColourSelectionOp", "Select by color", "selection", 1, true},
    {502, "MetaInvertSelectionOp", "Invert Selection", "selection", 1, true},
    {503, "MetaSelectionToImageOp", "Selection To Image", "selection", 1, true},
    {504, "MetaImageToSelectionOp", "Image To Selection", "selection", 2, true},
    {111, "MetaHalftoneOp", "Halftone", "combine", 2, true},
    {7, "MetaFlipAndRotateOp", "Flip And Rotate", "transformation", 1, true},
    {207, "MetaDirectionBlurOp", "Direction Blur", "convolution", 1, true},
    {208, "MetaDirectedBlurOp", "Directed Blur", "convolution", 3, true},
    {530, "MetaSeparatorOp", "Selection Separator", "selection", 1, true},
    {500, "MetaMakeSelectionOp", "Make selection", "hidden", 1, false},
    {1000, "MetaSelectionVisualiserOp", "Selection Visualiser", "hidden", 1, false},
    {1001, "MetaSelectionVisualiserAllOp", "Visualise All Selections", "selection", 1, true},
    {34, "MetaRGBColourMatchOp", "RGB Color Match", "histogram", 2, true},
    {212, "MetaDifferentiateOp", "Differentiate", "convolution", 1, true},
    {507, "MetaCombineSelectionsOp", "Combine Selections", "selection", 1, true},
    {1, "MetaDummyOp", "Dummy", "hidden", 1, false},
};

// Registers the kinds before each test. The registry is a process-wide instance and nothing is
// torn down, so the tests share one set of kind objects and rely on repeated registration changing
// nothing.
class GeneralOpsRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override { register_operation_kinds(); }
};

// Looks each row up by its id and compares what the kind reports about itself with the table. It
// then looks up the row's class name and expects the very same kind object, not just an equal one.
TEST_F(GeneralOpsRegistrationTest, EveryRowIsFiledWithItsNameClassCategoryAndInputs)
{
    OpRegistry& registry = OpRegistry::instance();
    for (const Row& row : rows) {
        // Adds the type id to each failure message inside the loop, since the checks themselves do
        // not say which row they belong to.
        SCOPED_TRACE(row.type_id);
        MetaPixelMapOperation* meta = registry.find(OpTypeId(row.type_id));
        // A missing kind ends the test here, because the following lines use the pointer.
        ASSERT_NE(meta, nullptr);
        EXPECT_EQ(int(meta->inq_type_id()), row.type_id);
        // Both names become QStrings so that their text is compared; comparing the char pointers
        // would compare addresses.
        EXPECT_EQ(QString::fromLatin1(meta->metaObject()->className()), QString::fromLatin1(row.class_name));
        EXPECT_EQ(meta->inq_name(), QString::fromLatin1(row.name));
        EXPECT_TRUE(meta->inq_categories().contains(QString::fromLatin1(row.category)));
        EXPECT_EQ(meta->inq_n_inputs(), row.n_inputs);
        EXPECT_EQ(meta->is_listed(), row.listed);
        // A class filed several times (one kind per colour model) is found
        // by its class name as its last row.
        const Row* last = &row;
        // The search has no break, so the last match stays. For row 300 it ends at 304, the last
        // MetaChannelSplitOp; for a class filed once it ends at the row itself.
        for (const Row& other : rows)
            if (std::string(other.class_name) == row.class_name)
                last = &other;
        EXPECT_EQ(registry.find_by_class_name(QString::fromLatin1(row.class_name)),
                  registry.find(OpTypeId(last->type_id)));
    }
}

// Compares whole lists with the table, so a missing, extra or swapped kind fails. A newly
// registered kind needs its row at the matching position in the table, or this test breaks.
TEST_F(GeneralOpsRegistrationTest, KindListsKeepTheTableOrder)
{
    OpRegistry& registry = OpRegistry::instance();
    // Reduces kinds to their ids, so a failure prints readable numbers instead of pointers.
    auto ids = [](const QList<MetaPixelMapOperation*>& list) {
        std::vector<int> out;
        for (const MetaPixelMapOperation* meta : list)
            out.push_back(int(meta->inq_type_id()));
        return out;
    };
    // One pass over the table fills the three expected lists, which therefore keep its order.
    // Scale (60), listed with two inputs, enters all of them; Remove Object (602), unlisted with
    // one input, enters only with_inputs; Load image (10) enters none. With the present rows the
    // listed kinds all take inputs, so the first and last lists come out equal.
    std::vector<int> listed, with_inputs, listed_with_inputs;
    for (const Row& row : rows) {
        if (row.listed)
            listed.push_back(row.type_id);
        if (row.n_inputs != 0)
            with_inputs.push_back(row.type_id);
        if (row.listed && row.n_inputs != 0)
            listed_with_inputs.push_back(row.type_id);
    }
    EXPECT_EQ(ids(registry.inq_listed()), listed);
    EXPECT_EQ(ids(registry.inq_listed_with_inputs()), listed_with_inputs);
    EXPECT_EQ(ids(registry.inq_with_inputs()), with_inputs);
    // Paste clipboard and load image take no input; the YCrCb kinds, load
    // image, the visualiser, the dummy, Remove Object, Selective Tone and
    // Outdoor Render are never offered in a list.
    for (int id : {11, 10})
        EXPECT_EQ(std::count(with_inputs.begin(), with_inputs.end(), id), 0) << id;
    // These counts look at the lists built from the table, so they guard against a wrong edit of
    // the rows themselves. The comparisons above carry the result over to the registry.
    for (int id : {304, 354, 11, 10, 1000, 1, 602, 900, 521})
        EXPECT_EQ(std::count(listed.begin(), listed.end(), id), 0) << id;
}

// The category also holds the unlisted YCrCb kinds, 304 and 354, so filing does not depend on
// being listed.
TEST_F(GeneralOpsRegistrationTest, ChannelCategoryHoldsExactlyTheSplitAndMergeKinds)
{
    std::vector<int> ids;
    for (const MetaPixelMapOperation* meta : OpRegistry::instance().inq_ops_in_category(QStringLiteral("channel")))
        ids.push_back(int(meta->inq_type_id()));
    // Sorting leaves the order out of this check, while comparing whole vectors still catches a
    // kind that is missing, extra or filed twice.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{300, 301, 302, 303, 304, 350, 351, 352, 353, 354}));
}

TEST_F(GeneralOpsRegistrationTest, UnknownTypeGivesNull)
{
    // No row uses 999, though 1000 is taken. Should a kind ever get this id, the test needs
    // another free one.
    EXPECT_EQ(OpRegistry::instance().find(OpTypeId(999)), nullptr);
}

// Remembers the kind objects, repeats the registration from several threads and then from this
// one, and expects the same objects and the same number of listed kinds.
TEST_F(GeneralOpsRegistrationTest, LaterStartsRegisterNothingAgain)
{
    OpRegistry& registry = OpRegistry::instance();
    // SetUp has already registered the kinds, so these are the objects that existed before the
    // repeated calls. Comparing pointers later shows a replaced object even when its data is
    // identical.
    std::vector<MetaPixelMapOperation*> before;
    for (const Row& row : rows)
        before.push_back(registry.find(OpTypeId(row.type_id)));
    // The count catches a kind appended a second time, which a lookup by id could miss.
    const int listed = registry.inq_listed().size();

    // Restarts of the editor loop, also from several threads at once.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] { register_operation_kinds(); });
    // Joining comes before the checks so that no registration call is still running while the
    // registry is read. A std::thread destroyed while still joinable would also end the program.
    for (std::thread& t : threads)
        t.join();
    register_operation_kinds();

    // The index pairs each row with the pointer stored for it, since before was filled in row
    // order.
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(registry.find(OpTypeId(rows[i].type_id)), before[i]) << rows[i].type_id;
    EXPECT_EQ(registry.inq_listed().size(), listed);
}

} // namespace
